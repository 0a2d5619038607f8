#include "skelmo/src/skeler.h"

#include <stdint.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "skelmo/src/bit_reader.h"
#include "skelmo/src/deflate_streams_for_testing.h"
#include "skelmo/src/huffer.h"
#include "skelmo/src/skel_reader.h"
#include "skelmo/src/skel_writer.h"
#include "skelmo/src/test_lines_for_testing.h"
#include "testing/file_bytes.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"

namespace skelmo {
namespace {

using test::Bits;
using test::Bytes;
using Lines = std::vector<std::string>;

// A stream that must come back bit for bit: Skel, then Huff behind the
// same leading bits, gives the stream's bytes again; and the skel form
// stands for what zlib inflates.
void ExpectRoundTrip(const Bytes& stream, const std::string& what, size_t start_bit = 0) {
  SCOPED_TRACE(what);
  Bytes skel;
  ASSERT_TRUE(test::Skel(stream, start_bit, &skel));
  Bytes rebuilt;
  const uint8_t lead = stream.empty() ? 0 : stream[0];
  ASSERT_TRUE(test::Huff(skel, start_bit, lead, stream.size(), &rebuilt));
  ASSERT_EQ(stream.size(), rebuilt.size());
  EXPECT_TRUE(stream == rebuilt)
      << "first difference at byte "
      << (std::mismatch(stream.begin(), stream.end(), rebuilt.begin()).first - stream.begin());
  if (start_bit == 0) {
    Bytes plain, inflated;
    ASSERT_TRUE(test::ExpandSkel(skel, &plain));
    ASSERT_TRUE(test::RawInflate(stream, &inflated));
    EXPECT_TRUE(plain == inflated);
  }
}

Bytes TextFile() {
  return winsys::test::ReadFileBytes("/usr/share/common-licenses/GPL-3");
}

// A slice of a binary of this build: code, tables and strings.
Bytes ProgramSlice() {
  Bytes program = winsys::test::ReadFileBytes("/proc/self/exe");
  if (program.size() > (1 << 20) + 4096)
    program = Bytes(program.begin() + 4096, program.begin() + 4096 + (1 << 20));
  return program;
}

TEST(SkelerTest, ZlibStreamsOfRealFilesComeBackBitForBit) {
  const Bytes text = TextFile();
  const Bytes program = ProgramSlice();
  ASSERT_GT(text.size(), 10000u);
  ASSERT_GT(program.size(), 100000u);
  struct Case {
    int level;
    int strategy;
    const char* name;
  };
  std::vector<Case> cases;
  for (int level = 0; level <= 9; ++level)
    cases.push_back({level, Z_DEFAULT_STRATEGY, "default"});
  cases.push_back({6, Z_FIXED, "fixed"});
  cases.push_back({6, Z_HUFFMAN_ONLY, "huffman only"});
  cases.push_back({6, Z_FILTERED, "filtered"});
  cases.push_back({6, Z_RLE, "rle"});
  cases.push_back({1, Z_FIXED, "fixed level 1"});
  for (const Case& c : cases) {
    for (const Bytes* input : {&text, &program}) {
      const std::string what = std::string(c.name) + " level " + std::to_string(c.level) +
                               (input == &text ? " text" : " binary");
      ExpectRoundTrip(test::RawDeflate(*input, c.level, c.strategy), what);
    }
  }
}

// The payload of a one-member gzip file: the raw deflate stream after the
// header; empty when the header is not one.
Bytes GzipPayload(const Bytes& gz) {
  if (gz.size() < 18 || gz[0] != 0x1F || gz[1] != 0x8B || gz[2] != 8)
    return {};
  const uint8_t flags = gz[3];
  size_t at = 10;
  if (flags & 0x04) {  // extra field
    if (at + 2 > gz.size())
      return {};
    at += 2 + (gz[at] | gz[at + 1] << 8);
  }
  for (uint8_t zero_ended : {uint8_t{0x08}, uint8_t{0x10}}) {  // name, comment
    if (flags & zero_ended) {
      while (at < gz.size() && gz[at] != 0)
        ++at;
      ++at;
    }
  }
  if (flags & 0x02)  // header CRC
    at += 2;
  if (at >= gz.size())
    return {};
  return Bytes(gz.begin() + at, gz.end());
}

// The raw deflate stream of a gzip file: its payload cut where zlib's
// inflate says the stream ends.
bool GzipDeflateStream(const Bytes& gz, Bytes* stream) {
  Bytes payload = GzipPayload(gz);
  Bytes inflated;
  size_t consumed = 0;
  if (payload.empty() || !test::RawInflate(payload, &inflated, &consumed))
    return false;
  payload.resize(consumed);
  *stream = std::move(payload);
  return true;
}

TEST(SkelerTest, StreamsOfOtherEncodersComeBackBitForBit) {
  winsys::test::TempFolder folder;
  const std::string text = folder.path() + "/text";
  const std::string program = folder.path() + "/program";
  ASSERT_TRUE(winsys::test::WriteFileBytes(text, TextFile()));
  Bytes slice = ProgramSlice();
  slice.resize(64 * 1024);  // the exhaustive encoders are slow
  ASSERT_TRUE(winsys::test::WriteFileBytes(program, slice));
  for (const std::string& file : {text, program}) {
    // pigz's level 11 runs the exhaustive encoder inside a gzip member.
    const winsys::test::CommandResult pigz = winsys::test::RunCommand({"pigz", "-11", "-c", file});
    ASSERT_EQ(0, pigz.exit_code) << pigz.err;
    Bytes stream;
    ASSERT_TRUE(GzipDeflateStream(Bytes(pigz.out.begin(), pigz.out.end()), &stream));
    ExpectRoundTrip(stream, "pigz -11 " + file);

    const winsys::test::CommandResult zopfli =
        winsys::test::RunCommand({"zopfli", "--deflate", "-c", file});
    ASSERT_EQ(0, zopfli.exit_code) << zopfli.err;
    ExpectRoundTrip(Bytes(zopfli.out.begin(), zopfli.out.end()), "zopfli " + file);
  }
}

TEST(SkelerTest, StreamsThatStartInsideAByteComeBack) {
  const Bytes text = TextFile();
  for (int prime_bits = 1; prime_bits < 8; ++prime_bits) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
      for (int level : {0, 6}) {
        const Bytes stream = test::RawDeflate(text, level, strategy, prime_bits, 0x55);
        ExpectRoundTrip(stream,
                        "prime " + std::to_string(prime_bits) + " strategy " +
                            std::to_string(strategy) + " level " + std::to_string(level),
                        prime_bits);
      }
    }
  }
}

// A first stream that ends inside a byte (Z_BLOCK leaves its last bits
// pending) and a second one that starts right after it in the same byte,
// each converted on its own as the writing side puts them back together:
// the second behind the bits of the first that share its byte.
TEST(SkelerTest, AStreamThatEndsInsideAByteAndTheNextInTheSameByte) {
  const Bytes text = TextFile();
  for (int level : {0, 1, 6, 9}) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
      SCOPED_TRACE("level " + std::to_string(level) + " strategy " + std::to_string(strategy));
      z_stream zs = {};
      ASSERT_EQ(Z_OK, deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy));
      Bytes out(deflateBound(&zs, text.size()) + 1024);
      const size_t split = text.size() / 3;
      zs.next_in = const_cast<Bytef*>(text.data());
      zs.avail_in = static_cast<uInt>(split);
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      ASSERT_EQ(Z_OK, deflate(&zs, Z_BLOCK));
      unsigned pending = 0;
      int bits = 0;
      ASSERT_EQ(Z_OK, deflatePending(&zs, &pending, &bits));
      ASSERT_EQ(0u, pending);
      const size_t end_bit = 8 * zs.total_out + bits;
      zs.next_in = const_cast<Bytef*>(text.data() + split);
      zs.avail_in = static_cast<uInt>(text.size() - split);
      ASSERT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
      out.resize(zs.total_out);
      deflateEnd(&zs);

      // The first part: its bytes, the bits past its end cleared.
      Bytes first(out.begin(), out.begin() + (end_bit + 7) / 8);
      if (end_bit % 8 != 0)
        first.back() &= static_cast<uint8_t>((1u << (end_bit % 8)) - 1);
      Bytes skel_first;
      ASSERT_TRUE(test::Skel(first, 0, &skel_first));
      Bytes rebuilt_first;
      ASSERT_TRUE(test::Huff(skel_first, 0, 0, first.size(), &rebuilt_first));
      EXPECT_TRUE(first == rebuilt_first);

      // The second part from the byte that holds its first bit.
      const Bytes second(out.begin() + end_bit / 8, out.end());
      Bytes skel_second;
      ASSERT_TRUE(test::Skel(second, end_bit % 8, &skel_second));
      Bytes rebuilt_second;
      ASSERT_TRUE(test::Huff(skel_second, end_bit % 8, second[0], second.size(), &rebuilt_second));
      EXPECT_TRUE(second == rebuilt_second);

      // Together they stand for the whole input (the second part's matches
      // reach back into the first).
      Bytes plain_first, plain;
      ASSERT_TRUE(test::ExpandSkel(skel_first, &plain_first));
      EXPECT_EQ(split, plain_first.size());
      Bytes skel_both = skel_first;
      skel_both.insert(skel_both.end(), skel_second.begin(), skel_second.end());
      ASSERT_TRUE(test::ExpandSkel(skel_both, &plain));
      EXPECT_TRUE(text == plain);
    }
  }
}

// A seeded sample of the gzip files of this machine. Each stream either
// comes back bit for bit or is refused with an ERROR line; never anything
// else.
TEST(SkelerTest, ASampleOfRealGzipFilesRoundTripsOrIsRefused) {
  std::vector<std::string> paths;
  for (const char* root : {"/usr/share/doc", "/usr/share/man"}) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file(error) && it->path().extension() == ".gz")
        paths.push_back(it->path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  ASSERT_GT(paths.size(), 100u);
  std::mt19937 rng(20240611);
  std::shuffle(paths.begin(), paths.end(), rng);

  // KV_SKEL_ALL_GZIP=1 takes every file instead of the sample.
  const bool all = getenv("KV_SKEL_ALL_GZIP") != nullptr;
  const size_t sample_files = all ? SIZE_MAX : 300;
  const size_t sample_bytes = all ? SIZE_MAX : 6 << 20;
  const size_t largest_file = all ? SIZE_MAX : 512 * 1024;
  size_t files = 0, bytes = 0, round_trips = 0, refused = 0, not_gzip = 0;
  std::map<std::string, size_t> refusals;
  for (const std::string& path : paths) {
    if (files == sample_files)
      break;
    const Bytes gz = winsys::test::ReadFileBytes(path);
    if (gz.size() > largest_file || bytes + gz.size() > sample_bytes)
      continue;
    ++files;
    bytes += gz.size();
    Bytes stream;
    if (!GzipDeflateStream(gz, &stream)) {
      ++not_gzip;
      continue;
    }
    SCOPED_TRACE(path);
    base::test::ScopedLogCapture capture;
    Bytes skel;
    if (!test::Skel(stream, 0, &skel)) {
      ++refused;
      const std::vector<std::string> lines = test::ErrorLines(capture);
      EXPECT_FALSE(lines.empty());
      if (!lines.empty())
        ++refusals[lines.front()];
      continue;
    }
    Bytes rebuilt;
    ASSERT_TRUE(test::Huff(skel, 0, 0, stream.size(), &rebuilt));
    EXPECT_TRUE(stream == rebuilt);
    Bytes plain, inflated;
    ASSERT_TRUE(test::ExpandSkel(skel, &plain));
    ASSERT_TRUE(test::RawInflate(stream, &inflated));
    EXPECT_TRUE(plain == inflated);
    ++round_trips;
  }
  std::cout << "gzip sample: " << files << " files, " << bytes << " bytes, " << round_trips
            << " round trips, " << refused << " refused, " << not_gzip << " not single gzip\n";
  for (const auto& [line, count] : refusals)
    std::cout << "  refused " << count << "x: " << line << "\n";
  EXPECT_EQ(files, round_trips + refused + not_gzip);
  EXPECT_GT(round_trips, files / 2);
}

TEST(SkelerTest, SmallStreamsHaveTheirExactSkelForm) {
  struct Case {
    const char* name;
    Bytes deflate;
    Bytes skel;
    size_t start_bit = 0;
  };
  const Case kCases[] = {
      {"fixed block abc",
       Bits().Value(0, 1).Value(1, 2).Fixed('a').Fixed('b').Fixed('c').Fixed(256).Packed(),
       {0x00, 0x00, 0x20, 0x02, 0x61, 0x62, 0x63, 0xFF, 0x81}},
      {"final fixed block abc",
       Bits().Value(1, 1).Value(1, 2).Fixed('a').Fixed('b').Fixed('c').Fixed(256).Packed(),
       {0x00, 0x00, 0xA0, 0x02, 0x61, 0x62, 0x63, 0xFF, 0x81}},
      {"empty stored block",
       Bits().Value(1, 1).Value(0, 2).Value(0, 5).Value(0, 16).Value(0xFFFF, 16).Packed(),
       {0x00, 0x00, 0x80, 0xFF, 0x81}},
      {"stored block with padding bits 0x15",
       Bits()
           .Value(1, 1)
           .Value(0, 2)
           .Value(0x15, 5)
           .Value(2, 16)
           .Value(0xFFFD, 16)
           .Value(0x7A79, 16)
           .Packed(),
       {0x00, 0x00, 0x95, 0x01, 0x79, 0x7A, 0xFF, 0x81}},
      {"match of length 258 at distance 1",
       Bits().Value(1, 1).Value(1, 2).Fixed('a').Fixed(285).Code("00000").Fixed(256).Packed(),
       {0x00, 0x00, 0xA0, 0x00, 0x61, 0xFF, 0x80, 0x00, 0x00, 0xFF, 0x81}},
      {"fewer than 8 bits", Bytes{0x01}, {}, 1},
      {"no bits", Bytes{}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes skel;
    ASSERT_TRUE(test::Skel(c.deflate, c.start_bit, &skel));
    EXPECT_EQ(c.skel, skel);
    Bytes rebuilt;
    const uint8_t lead = c.deflate.empty() ? 0 : c.deflate[0];
    ASSERT_TRUE(test::Huff(skel, c.start_bit, lead, c.deflate.size() + 4, &rebuilt));
    EXPECT_EQ(c.deflate, rebuilt);
  }
}

// 258 may also be sent as symbol 284 with extra value 31: it reads as 258
// and is written back the usual way, so such a stream does not come back.
TEST(SkelerTest, LengthTwoFiftyEightSentTheLongWayIsReadButNotKept) {
  const Bytes odd = Bits()
                        .Value(1, 1)
                        .Value(1, 2)
                        .Fixed('a')
                        .Fixed(284)
                        .Value(31, 5)
                        .Code("00000")
                        .Fixed(256)
                        .Packed();
  Bytes inflated;
  ASSERT_TRUE(test::RawInflate(odd, &inflated));
  ASSERT_EQ(259u, inflated.size());
  Bytes skel;
  ASSERT_TRUE(test::Skel(odd, 0, &skel));
  EXPECT_EQ(Bytes({0x00, 0x00, 0xA0, 0x00, 0x61, 0xFF, 0x80, 0x00, 0x00, 0xFF, 0x81}), skel);
  Bytes rebuilt;
  ASSERT_TRUE(test::Huff(skel, 0, 0, odd.size() + 4, &rebuilt));
  EXPECT_NE(odd, rebuilt);
  Bytes reinflated;
  ASSERT_TRUE(test::RawInflate(rebuilt, &reinflated));
  EXPECT_EQ(inflated, reinflated);
}

TEST(SkelerTest, ExtentsCoverEachHuffmanBlockAndStopAfterTheFinalOne) {
  // Stored, fixed and dynamic blocks (zlib switches strategy between
  // flushes) and a final stored block, so that the stream ends on a byte
  // boundary; then a second stream right behind it.
  const Bytes text = TextFile();
  z_stream zs = {};
  ASSERT_EQ(Z_OK, deflateInit2(&zs, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  Bytes first(3 * text.size() + 1024);
  zs.next_out = first.data();
  zs.avail_out = static_cast<uInt>(first.size());
  const int kParams[3][2] = {{0, Z_DEFAULT_STRATEGY}, {6, Z_FIXED}, {6, Z_DEFAULT_STRATEGY}};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Z_OK, deflateParams(&zs, kParams[i][0], kParams[i][1]));
    zs.next_in = const_cast<Bytef*>(text.data());
    zs.avail_in = 2000;
    ASSERT_EQ(Z_OK, deflate(&zs, Z_BLOCK));
  }
  ASSERT_EQ(Z_OK, deflateParams(&zs, 0, Z_DEFAULT_STRATEGY));
  ASSERT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
  first.resize(zs.total_out);
  deflateEnd(&zs);

  const Bytes second = test::RawDeflate(text, 9);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());

  std::vector<BitExtent> extents;
  Bytes skel;
  BufferBitReader br(both.data(), both.size());
  BufferSkelWriter counter(nullptr, 0);
  Skeler skeler;
  ASSERT_TRUE(skeler.SkelDeflate(&br, &counter, &extents));
  EXPECT_EQ(first.size(), br.Offset());

  // One extent per fixed or dynamic block of the first stream; the stored
  // blocks at either end have none, so the extents follow each other
  // without a gap.
  Bytes skel_first;
  ASSERT_TRUE(test::Skel(first, 0, &skel_first));
  int stored = 0, huffman = 0;
  BufferSkelReader reader(skel_first.data(), skel_first.size());
  SkelData pd;
  while (reader.BytesLeft() != 0) {
    ASSERT_TRUE(reader.GetNext(&pd));
    if (pd.type == SkelData::Type::kBlockMetadata)
      ++((pd.block_metadata[0] & 0x60) == 0 ? stored : huffman);
    if (pd.type == SkelData::Type::kLiteralRun) {
      ASSERT_TRUE(pd.read_fn(nullptr, pd.length));
    }
  }
  EXPECT_EQ(2, stored);
  ASSERT_EQ(2, huffman);
  ASSERT_EQ(2u, extents.size());
  EXPECT_GT(extents[0].offset, 8u * 2000);
  EXPECT_EQ(extents[0].offset + extents[0].length, extents[1].offset);
  // The final stored block: 3 header bits, padding, LEN and NLEN.
  EXPECT_LE(extents[1].offset + extents[1].length + 35, 8 * first.size());
  EXPECT_GE(extents[1].offset + extents[1].length + 42, 8 * first.size());

  // Without a list both streams convert, and come back together.
  Bytes skel_both;
  ASSERT_TRUE(test::Skel(both, 0, &skel_both));
  Bytes rebuilt;
  ASSERT_TRUE(test::Huff(skel_both, 0, 0, both.size(), &rebuilt));
  EXPECT_TRUE(both == rebuilt);
  Bytes plain;
  ASSERT_TRUE(test::ExpandSkel(skel_both, &plain));
  EXPECT_EQ(6000 + text.size(), plain.size());
}

TEST(SkelerTest, RefusesBadStreamsWithTheFailedCondition) {
  // A block header at bit 6 leaves 7 padding bits before a stored block's
  // LEN; 5 of them fit the header byte.
  struct Case {
    const char* name;
    Bytes deflate;
    size_t start_bit;
    Lines lines;
  };
  const Case kCases[] = {
      {"block type 3",
       Bits().Value(1, 1).Value(3, 2).Value(0, 13).Packed(),
       0,
       {"skeler.cc: type != 3 failed."}},
      {"stored LEN and NLEN disagree",
       Bits()
           .Value(1, 1)
           .Value(0, 2)
           .Value(0, 5)
           .Value(1, 16)
           .Value(0xFFFF, 16)
           .Value(0, 8)
           .Packed(),
       0,
       {"skeler.cc: (len ^ nlen) == 0xFFFF failed."}},
      {"stored padding bits that do not fit the header byte",
       Bits()
           .Value(0, 6)
           .Value(1, 1)
           .Value(0, 2)
           .Value(0x60, 7)
           .Value(0, 16)
           .Value(0xFFFF, 16)
           .Packed(),
       6,
       {"skeler.cc: skipped_bits < 32 failed."}},
      {"stored block longer than the input",
       Bits()
           .Value(1, 1)
           .Value(0, 2)
           .Value(0, 5)
           .Value(9, 16)
           .Value(0xFFF6, 16)
           .Value(0, 16)
           .Packed(),
       0,
       {"bit_reader.cc: length <= in_size_ - index_ failed.",
        "skeler.cc: br->GetByteReaderFn(pd.length, &pd.read_fn) failed."}},
      {"stored header cut",
       Bits().Value(1, 1).Value(0, 2).Value(0, 5).Value(9, 16).Packed(),
       0,
       {"skeler.cc: br->CacheBits(32) failed."}},
      {"fixed literal/length symbol 286",
       Bits().Value(1, 1).Value(1, 2).Fixed(286).Fixed(256).Packed(),
       0,
       {"skeler.cc: lit_len_alphabet <= 285 failed."}},
      {"fixed distance code 30",
       Bits().Value(1, 1).Value(1, 2).Fixed('a').Fixed(257).Code("11110").Fixed(256).Packed(),
       0,
       {"huffman_table.cc: hc & 0x8000 failed.",
        "skeler.cc: cur_ht->DistanceAlphabet(read_bits, &distance_alphabet, &nbits) failed."}},
      // 8 bits after the header: the end-of-block code's 7 are looked up and
      // lead to a 9-bit literal whose last bit is not there.
      {"literal code cut by the end of the input",
       Bits().Value(0, 5).Value(1, 1).Value(1, 2).Code("11001000").Packed(),
       5,
       {"skeler.cc: drop_nbits <= max_bits failed."}},
      {"fewer bits than the end-of-block code",
       Bits().Value(1, 1).Value(1, 2).Value(0, 5).Packed(),
       0,
       {"skeler.cc: br->CacheBits(max_bits) failed."}},
      {"distance code cut by the end of the input",
       Bits().Value(0, 3).Value(1, 1).Value(1, 2).Fixed(257).Code("001").Packed(),
       3,
       {"skeler.cc: nbits <= bits_to_cache failed."}},
      {"length extra bits cut",
       Bits().Value(0, 2).Value(1, 1).Value(1, 2).Fixed('a').Fixed(284).Packed(),
       2,
       {"skeler.cc: br->CacheBits(extra_bits_len) failed."}},
      {"dynamic header with HLIT 30",
       Bits().Value(1, 1).Value(2, 2).Value(30, 5).Value(0, 5).Value(0, 4).Value(0, 16).Packed(),
       0,
       {"huffman_table.cc: CheckHuffmanArrayLengths(num_lit_len, num_distance, num_codes) "
        "failed.",
        "skeler.cc: dyn_ht_->BuildDynamicHuffmanTable( br, &pd.block_metadata[1], &pd.length) "
        "failed."}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::test::ScopedLogCapture capture;
    Bytes skel;
    EXPECT_FALSE(test::Skel(c.deflate, c.start_bit, &skel));
    EXPECT_EQ(c.lines, test::ErrorLines(capture));
  }
}

// Every cut of a real stream is refused with a line, never converted into
// something it does not hold, and never read past its end.
TEST(SkelerTest, EveryCutOfARealStreamIsRefused) {
  Bytes text = TextFile();
  text.resize(6000);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    const Bytes stream = test::RawDeflate(text, 9, strategy);
    for (size_t cut = 1; cut < stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      // A private copy, so that the sanitizer sees a read past the cut.
      const Bytes head(stream.begin(), stream.begin() + cut);
      base::test::ScopedLogCapture capture;
      Bytes skel;
      EXPECT_FALSE(test::Skel(head, 0, &skel));
      const Lines lines = test::ErrorLines(capture);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(0u, lines.back().rfind("skeler.cc: ", 0)) << lines.back();
    }
  }
}

}  // namespace
}  // namespace skelmo
