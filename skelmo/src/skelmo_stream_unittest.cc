/*
 * Tests SkelmoStream against files that Layout builds bit by bit, placing raw zlib deflate streams
 * at any bit offset among random raw bits and working out the expected skel stream and both extent
 * lists. The round-trip test reads that skel stream through the reading form in odd chunks and at
 * random seeks under several cache limits. It then writes the skel stream back through the writing
 * form and compares the result with the original file. Other tests use CountingStream to count
 * reads below for the cache, and match ERROR lines for out-of-range calls, hostile extents, a
 * writer extent one bit off and an extent that is not deflate data.
 */
#include "skelmo/src/skelmo_stream.h"

#include <stdint.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "skelmo/src/byte_stream.h"
#include "skelmo/src/deflate_streams_for_testing.h"
#include "skelmo/src/extents.h"
#include "skelmo/src/file_stream.h"
#include "skelmo/src/huffer.h"
#include "skelmo/src/memory_stream.h"
#include "skelmo/src/skeler.h"
#include "skelmo/src/test_lines_for_testing.h"
#include "testing/file_bytes.h"
#include "testing/temp_folder.h"

namespace skelmo {
namespace {

using test::Bytes;
using Lines = std::vector<std::string>;

// Text-like bytes that compress into dynamic blocks with matches.
Bytes Plain(size_t n, uint32_t seed) {
  // Ten words, picked by rng() % 10 below, so the count in that expression must match this table.
  static const char* const kWords[] = {"stream ", "skel ", "deflate ", "byte ", "extent ",
                                       "the ",    "of ",   "and ",     "\n",    "0123 "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* word = kWords[rng() % 10];
    out.insert(out.end(), word, word + strlen(word));
    // After about one word in seven, a random byte is added, so the plain text is not made only of
    // the listed words.
    if (rng() % 7 == 0)
      out.push_back(static_cast<uint8_t>(rng()));
  }
  // The last word can run past n, so the output is cut back to exactly n bytes.
  out.resize(n);
  return out;
}

// Where zlib's inflate finds the end of the raw deflate stream that starts
// at bit `start_bit` of `bytes`: the bit after its last bit.
uint64_t EndBit(const Bytes& bytes, int start_bit) {
  z_stream zs = {};
  EXPECT_EQ(Z_OK, inflateInit2(&zs, -15));
  size_t skip = 0;
  // A stream that starts at bit 3 leaves 5 of its bits in bytes[0]. inflatePrime feeds those 5
  // bits, bytes[0] >> 3, and the loop then starts inflating at bytes[1].
  if (start_bit > 0) {
    EXPECT_EQ(Z_OK, inflatePrime(&zs, 8 - start_bit, bytes[0] >> start_bit));
    skip = 1;
  }
  zs.next_in = const_cast<Bytef*>(bytes.data() + skip);
  zs.avail_in = static_cast<uInt>(bytes.size() - skip);
  // Stopping at block boundaries, zlib tells the unused bits of the last
  // byte it took; past the end of the last block it would drop them.
  Bytes out(1 << 16);
  int ret = Z_OK;
  // With Z_BLOCK, inflate returns at block boundaries. Bits 64 and 128 both set in data_type means
  // it has just finished the last block, so the loop stops exactly at the stream's end.
  while (ret == Z_OK && (zs.data_type & (64 | 128)) != (64 | 128)) {
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    ret = inflate(&zs, Z_BLOCK);
  }
  EXPECT_EQ(Z_OK, ret);
  // The result counts from bit 0 of bytes[0], so it includes start_bit. Example: skip 1, total_in
  // 10 and 3 unused bits give 8 * 11 - 3 = 85.
  const uint64_t end = 8 * (skip + zs.total_in) - (zs.data_type & 7);
  inflateEnd(&zs);
  return end;
}

// A file built bit by bit from raw runs and zlib streams.
class Layout {
 public:
  // Appends nbits random bits. The same seed always gives the same bits.
  Layout& Raw(size_t nbits, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < nbits; ++i)
      bits_.push_back(rng() & 1);
    return *this;
  }
  // A zlib stream of `plain` placed at the current bit, made there so that
  // its stored blocks pad to the file's byte boundaries.
  Layout& Deflate(const Bytes& plain, int level, int strategy = Z_DEFAULT_STRATEGY) {
    // The file's bit position within its current byte. The stream is made to begin at that bit of
    // its own first byte, so the two line up bit for bit.
    const int start = static_cast<int>(bits_.size() % 8);
    const Bytes stream = test::RawDeflate(plain, level, strategy, start, 0);
    const uint64_t end = EndBit(stream, start);
    // offset is the file's bit count before the stream. length is end - start, because EndBit
    // counts from bit 0 of the stream's first byte.
    deflates_.push_back({bits_.size(), end - start});
    Bytes skel;
    EXPECT_TRUE(test::Skel(stream, start, &skel));
    skel_forms_.push_back(skel);
    plains_.push_back(plain);
    // Only bits start through end - 1 are copied. The unused low bits of stream[0] and the padding
    // after the end never reach the file.
    for (uint64_t i = start; i < end; ++i)
      bits_.push_back((stream[i / 8] >> (i % 8)) & 1);
    return *this;
  }

  // Packs bit i into bit i % 8 of byte i / 8, least significant bit first, which matches deflate's
  // bit order. A partial last byte is padded with zeros.
  Bytes File() const {
    Bytes out((bits_.size() + 7) / 8);
    for (size_t i = 0; i < bits_.size(); ++i)
      out[i / 8] |= static_cast<uint8_t>(bits_[i] << (i % 8));
    return out;
  }
  const std::vector<BitExtent>& deflates() const { return deflates_; }
  const std::vector<Bytes>& skel_forms() const { return skel_forms_; }
  const std::vector<Bytes>& plains() const { return plains_; }

  // The skel stream: between extents the file's bytes, the ones shared with
  // an extent keeping only the other bits, moved down; `skels` gets where
  // each skel form lies.
  Bytes SkelStream(std::vector<ByteExtent>* skels) const {
    const Bytes file = File();
    Bytes out;
    skels->clear();
    uint64_t e = 0;
    auto gap = [&](uint64_t from_bit, uint64_t to_bit) {
      // Walks every file byte that the bit range touches, partial bytes included. Example: gap(85,
      // 96) gives two bytes, file[10] >> 5 and file[11].
      for (uint64_t byte = from_bit / 8; byte < (to_bit + 7) / 8; ++byte) {
        uint8_t value = file[byte];
        // The last byte is shared with the next extent, so it keeps only the bits below to_bit.
        if (byte == to_bit / 8 && to_bit % 8 != 0)
          value &= static_cast<uint8_t>((1u << (to_bit % 8)) - 1);
        // The first byte is shared with the previous extent, so its bits are shifted down by
        // from_bit % 8 to drop the extent's bits. If both conditions hit one byte, the mask is
        // applied before the shift.
        if (byte == from_bit / 8)
          value = static_cast<uint8_t>(value >> (from_bit % 8));
        out.push_back(value);
      }
    };
    for (size_t i = 0; i < deflates_.size(); ++i) {
      // Extents that meet at the same bit have no gap and emit no byte between their skel forms,
      // even when they meet inside a byte.
      if (e != deflates_[i].offset)
        gap(e, deflates_[i].offset);
      // Each skel extent starts at the skel stream's length at that moment, so gaps and skel forms
      // follow each other without holes.
      skels->push_back({out.size(), skel_forms_[i].size()});
      out.insert(out.end(), skel_forms_[i].begin(), skel_forms_[i].end());
      e = deflates_[i].offset + deflates_[i].length;
    }
    // The tail after the last extent. With no extents, this is the whole file, byte for byte.
    if (e < 8 * file.size())
      gap(e, 8 * file.size());
    return out;
  }

 private:
  std::vector<int> bits_;
  std::vector<BitExtent> deflates_;
  std::vector<Bytes> skel_forms_;
  std::vector<Bytes> plains_;
};

struct LayoutCase {
  const char* name;
  Layout layout;
};

std::vector<LayoutCase> Layouts() {
  const Bytes a = Plain(20000, 1);
  const Bytes b = Plain(3000, 2);
  const Bytes c = Plain(700, 3);
  std::vector<LayoutCase> cases;
  // Raw(800) keeps both streams byte-aligned. In the next case, 8 * 13 + 3 raw bits make the first
  // stream start at bit 3 of byte 13.
  cases.push_back({"byte-aligned streams between raw bytes",
                   Layout().Raw(800, 1).Deflate(a, 6).Raw(400, 2).Deflate(b, 9).Raw(80, 3)});
  cases.push_back(
      {"streams starting at bit 3 and ending inside a byte, raw bytes after",
       Layout().Raw(8 * 13 + 3, 4).Deflate(b, 6).Raw(8 * 5, 5).Deflate(c, 1).Raw(8 * 7 + 2, 6)});
  cases.push_back({"two streams meeting inside one byte, no bits between",
                   Layout().Raw(5, 7).Deflate(c, 6).Deflate(b, 9, Z_FIXED).Raw(8 * 3, 8)});
  cases.push_back({"streams a few bits apart in one byte",
                   Layout().Raw(16, 9).Deflate(c, 9).Raw(2, 10).Deflate(c, 2).Raw(1, 11)});
  // Level 0 makes stored blocks. The first stream starts at file bit 0 and the last one runs to
  // the file's last bit, so there is neither a head gap nor a tail gap.
  cases.push_back({"stored, fixed and Huffman-only streams from the first to the last bit",
                   Layout()
                       .Deflate(c, 0)
                       .Raw(3, 12)
                       .Deflate(b, 6, Z_FIXED)
                       .Deflate(b, 6, Z_HUFFMAN_ONLY)
                       .Raw(6, 13)
                       .Deflate(a, 0)});
  cases.push_back({"no deflate streams", Layout().Raw(8 * 1000, 14)});
  return cases;
}

base::File OpenForRead(const std::string& path) {
  return base::File(base::FilePath::FromUTF8Unsafe(path),
                    base::File::OPEN_IF_EXISTS | base::File::OPEN_READ);
}

base::File OpenForWrite(const std::string& path) {
  return base::File(base::FilePath::FromUTF8Unsafe(path),
                    base::File::OPEN_CREATE_OR_REPLACE | base::File::OPEN_WRITE);
}

// A real stream below that counts the reads and the close it sees.
class CountingStream final : public ByteStream {
 public:
  CountingStream(std::unique_ptr<ByteStream> below, int* reads, bool* closed)
      : below_(std::move(below)), reads_(reads), closed_(closed) {}
  bool GetSize(uint64_t* size) override { return below_->GetSize(size); }
  bool GetOffset(uint64_t* offset) override { return below_->GetOffset(offset); }
  bool Seek(uint64_t offset) override { return below_->Seek(offset); }
  bool Read(void* buffer, uint64_t length) override {
    // Counts calls, not bytes, so tests compare the number of reads the SkelmoStream makes below.
    ++*reads_;
    return below_->Read(buffer, length);
  }
  bool Write(const void* buffer, uint64_t length) override { return below_->Write(buffer, length); }
  bool Close() override {
    *closed_ = true;
    return below_->Close();
  }

 private:
  std::unique_ptr<ByteStream> below_;
  int* reads_;
  bool* closed_;
};

// A limit of 0 keeps no expanded extent. kBigCache, 50 MiB, holds every extent in these tests.
constexpr uint64_t kNoCache = 0;
constexpr uint64_t kBigCache = 50 << 20;

TEST(SkelmoStream, ReadsTheSkelFormOfARealFileAndWritesItBack) {
  winsys::test::TempFolder folder;
  for (const LayoutCase& c : Layouts()) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.layout.File();
    std::vector<ByteExtent> skels;
    const Bytes expected = c.layout.SkelStream(&skels);
    // zlib's own view of each skel form: it stands for what was deflated.
    for (size_t i = 0; i < skels.size(); ++i) {
      Bytes plain;
      ASSERT_TRUE(test::ExpandSkel(Bytes(expected.begin() + skels[i].offset,
                                         expected.begin() + skels[i].offset + skels[i].length),
                                   &plain));
      EXPECT_EQ(c.layout.plains()[i], plain) << "extent " << i;
    }
    ASSERT_TRUE(winsys::test::WriteFileBytes(folder.File("old"), file));

    uint64_t largest = 0;
    for (const ByteExtent& s : skels)
      largest = std::max(largest, s.length);
    // The limit largest - 1 is just too small for the largest extent, so that extent is never
    // kept. The limit largest is just enough. With no extents, 0 avoids wrapping below zero.
    const uint64_t kLimits[] = {kNoCache, kBigCache, largest == 0 ? 0 : largest - 1, largest};
    for (uint64_t limit : kLimits) {
      SCOPED_TRACE(testing::Message() << "cache limit " << limit);
      std::unique_ptr<SkelmoStream> reader = SkelmoStream::CreateReader(
          std::make_unique<FileStream>(OpenForRead(folder.File("old"))), std::make_shared<Skeler>(),
          expected.size(), c.layout.deflates(), skels, limit);
      ASSERT_TRUE(reader);
      uint64_t size = 0;
      ASSERT_TRUE(reader->GetSize(&size));
      EXPECT_EQ(expected.size(), size);
      // Odd chunk sizes, so reads stop and start inside extents and gaps.
      Bytes got(expected.size());
      // Steps run 1, 4, 13, 40, 121, 364, 72, and so on, always between 1 and 1021. After each
      // read the offset must equal the bytes taken so far.
      for (size_t at = 0, step = 1; at < got.size(); step = step * 3 % 1021 + 1) {
        const size_t n = std::min(step, got.size() - at);
        ASSERT_TRUE(reader->Read(got.data() + at, n)) << "at " << at;
        at += n;
        uint64_t offset = 0;
        ASSERT_TRUE(reader->GetOffset(&offset));
        ASSERT_EQ(at, offset);
      }
      EXPECT_EQ(expected, got);
      // Seeks anywhere, then reads.
      std::mt19937 rng(5);
      for (int i = 0; i < 40; ++i) {
        // at can equal the size, and n can be 0, so seeks to the end and empty reads are covered.
        const uint64_t at = rng() % (expected.size() + 1);
        const uint64_t n = std::min<uint64_t>(rng() % 3000, expected.size() - at);
        ASSERT_TRUE(reader->Seek(at));
        Bytes part(n);
        ASSERT_TRUE(reader->Read(part.data(), n)) << at << "+" << n;
        ASSERT_EQ(Bytes(expected.begin() + at, expected.begin() + at + n), part) << at << "+" << n;
      }
      EXPECT_TRUE(reader->Close());
    }

    // The writing form rebuilds the file byte for byte, from one write or
    // from many odd ones.
    for (size_t first_step : {expected.size(), size_t{1}, size_t{7}}) {
      SCOPED_TRACE(testing::Message() << "first write " << first_step);
      std::unique_ptr<SkelmoStream> writer = SkelmoStream::CreateWriter(
          std::make_unique<FileStream>(OpenForWrite(folder.File("new"))),
          std::make_shared<Huffer>(), expected.size(), c.layout.deflates(), skels);
      ASSERT_TRUE(writer);
      for (size_t at = 0, step = first_step; at < expected.size(); step = step * 5 % 997 + 1) {
        const size_t n = std::min(step, expected.size() - at);
        ASSERT_TRUE(writer->Write(expected.data() + at, n)) << "at " << at;
        at += n;
      }
      uint64_t offset = 0;
      ASSERT_TRUE(writer->GetOffset(&offset));
      EXPECT_EQ(expected.size(), offset);
      EXPECT_TRUE(writer->Close());
      EXPECT_EQ(file, winsys::test::ReadFileBytes(folder.File("new")));
    }
  }
}

TEST(SkelmoStream, TheCacheSavesASecondExpansion) {
  const Bytes plain = Plain(5000, 21);
  Layout layout;
  layout.Raw(8, 1).Deflate(plain, 6).Raw(8, 2);
  const Bytes file = layout.File();
  std::vector<ByteExtent> skels;
  const Bytes expected = layout.SkelStream(&skels);
  // A skel position in the middle of the only extent, so the first read stops inside it.
  const uint64_t half = skels[0].offset + skels[0].length / 2;
  // Reading an extent in two halves: with the cache the deflate bytes are
  // read once; without it, or with a cache too small for the extent, twice.
  const struct {
    uint64_t limit;
    int reads_below;
  } kCases[] = {{kBigCache, 2}, {skels[0].length, 2}, {kNoCache, 3}, {skels[0].length - 1, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.limit);
    int reads = 0;
    bool closed = false;
    std::unique_ptr<SkelmoStream> reader = SkelmoStream::CreateReader(
        std::make_unique<CountingStream>(
            std::make_unique<MemoryStream>(MemoryStream::CreateForRead(&file)), &reads, &closed),
        std::make_shared<Skeler>(), expected.size(), layout.deflates(), skels, c.limit);
    ASSERT_TRUE(reader);
    Bytes got(expected.size());
    ASSERT_TRUE(reader->Read(got.data(), half));  // the gap byte and half the extent
    ASSERT_TRUE(reader->Read(got.data() + half, skels[0].offset + skels[0].length - half));
    EXPECT_EQ(c.reads_below, reads);
    EXPECT_EQ(Bytes(expected.begin(), expected.begin() + skels[0].offset + skels[0].length),
              Bytes(got.begin(), got.begin() + skels[0].offset + skels[0].length));
    // Reading never closes the stream below. Only Close does.
    EXPECT_FALSE(closed);
  }
}

TEST(SkelmoStream, SeeksAndReadsWithinTheirLimits) {
  const Bytes file = {1, 2, 3, 4, 5};
  std::unique_ptr<SkelmoStream> reader =
      SkelmoStream::CreateReader(std::make_unique<MemoryStream>(MemoryStream::CreateForRead(&file)),
                                 std::make_shared<Skeler>(), 5, {}, {}, kBigCache);
  ASSERT_TRUE(reader);
  Bytes got(6);
  // The size itself is a valid position, and a zero-length read there succeeds.
  ASSERT_TRUE(reader->Seek(5));
  EXPECT_TRUE(reader->Read(got.data(), 0));
  ASSERT_TRUE(reader->Seek(2));
  ASSERT_TRUE(reader->Read(got.data(), 3));
  EXPECT_EQ(Bytes({3, 4, 5}), Bytes(got.begin(), got.begin() + 3));

  // A skel stream longer than the data below fails at the end. (Without
  // extents every skel byte is a byte below: such a stream is refused when
  // it is made; here the data shrinks after.)
  Bytes shrinking = {1, 2, 3, 4, 5, 6};
  // This stream passes creation while the data has 6 bytes. The pop_back after creation makes its
  // read run off the end below.
  std::unique_ptr<SkelmoStream> longer = SkelmoStream::CreateReader(
      std::make_unique<MemoryStream>(MemoryStream::CreateForRead(&shrinking)),
      std::make_shared<Skeler>(), 6, {}, {}, kBigCache);
  ASSERT_TRUE(longer);
  shrinking.pop_back();
  Bytes written;
  std::unique_ptr<SkelmoStream> writer = SkelmoStream::CreateWriter(
      std::make_unique<MemoryStream>(MemoryStream::CreateForWrite(&written)),
      std::make_shared<Huffer>(), 5, {}, {});
  ASSERT_TRUE(writer);

  // From here on each failing call logs the lines matched at the end, in call order. The failing
  // Read on longer logs one line from the memory stream and one from SkelmoStream.
  base::test::ScopedLogCapture capture;
  EXPECT_FALSE(reader->Seek(6));
  ASSERT_TRUE(reader->Seek(4));
  // Reading from 4 asks for bytes 4 and 5 of a 5-byte skel stream, so it is refused.
  EXPECT_FALSE(reader->Read(got.data(), 2));
  EXPECT_FALSE(longer->Read(got.data(), 6));
  EXPECT_FALSE(reader->Write(got.data(), 1));
  EXPECT_FALSE(writer->Seek(1));
  EXPECT_FALSE(writer->Read(got.data(), 1));
  // Without extents, the writer passes the skel bytes through unchanged, so written must equal
  // file.
  ASSERT_TRUE(writer->Write(file.data(), 5));
  // The 5 bytes of the skel stream are already written, so a further byte is refused.
  EXPECT_FALSE(writer->Write(file.data(), 1));
  EXPECT_TRUE(reader->Close());
  // After Close every call fails on the closed check.
  EXPECT_FALSE(reader->Seek(0));
  EXPECT_FALSE(reader->Read(got.data(), 1));
  const std::string s = "skelmo_stream.cc: ";
  EXPECT_EQ(
      Lines({s + "offset <= skel_stream_size_ failed.", s + "bytes_read == length failed.",
             "memory_stream.cc: offset_ + length <= read_memory_->size() failed.",
             s + "stream_->Read(bytes + bytes_read, bytes_to_read) failed.",
             s + "!is_for_skel_ failed.", s + "offset == 0 failed.", s + "is_for_skel_ failed.",
             s + "bytes_wrote == length failed.", s + "!closed_ failed.", s + "!closed_ failed."}),
      test::ErrorLines(capture));
  EXPECT_EQ(file, written);
}

TEST(SkelmoStream, RefusesHostileExtentsAndClosesTheStreamBelow) {
  // The old file: 1000 bytes with no deflate data at all; the extents lie.
  const Bytes file(1000, 0x5A);
  // Extents near this value wrap past 2^64 when offset and length are added.
  const uint64_t kMax = ~uint64_t{0};
  struct Case {
    const char* name;
    bool reading;
    uint64_t skel_size;
    std::vector<BitExtent> deflates;
    std::vector<ByteExtent> skels;
    std::string line;
  };
  // Worked example for "gap shorter": the extent at bit 80 leaves 10 gap bytes, and the one at 240
  // leaves 10 after byte 20, so the second skel form must start at 30, not 21. An extent starting
  // at bit 83 needs 11 gap bytes, because byte 10 holds 3 gap bits. Extents meeting at bit 163
  // need no gap byte, so 21, not 22. The last extent ends in byte 20, so at least one tail byte is
  // needed.
  const Case kCases[] = {
      {"counts differ", true, 100, {{0, 80}}, {}, "skels.size() == deflates.size()"},
      {"deflate extent wraps",
       true,
       100,
       {{kMax - 7, 16}},
       {{0, 10}},
       "std::none_of(deflates.begin(), deflates.end(), wraps)"},
      {"skel extent wraps",
       true,
       100,
       {{0, 80}},
       {{kMax, 2}},
       "std::none_of(skels.begin(), skels.end(), wraps)"},
      {"skel extent past the skel stream",
       true,
       100,
       {{0, 80}},
       {{95, 10}},
       "skel_size >= skels.back().offset + skels.back().length"},
      {"deflate extents overlap",
       true,
       100,
       {{0, 80}, {79, 80}},
       {{0, 10}, {20, 10}},
       "deflates.end() == std::adjacent_find(deflates.begin(), deflates.end(), is_overlap)"},
      {"deflate extents out of order",
       false,
       100,
       {{800, 80}, {0, 80}},
       {{0, 10}, {20, 10}},
       "deflates.end() == std::adjacent_find(deflates.begin(), deflates.end(), is_overlap)"},
      {"skel extents overlap",
       false,
       100,
       {{0, 80}, {80, 80}},
       {{0, 10}, {9, 10}},
       "skels.end() == std::adjacent_find(skels.begin(), skels.end(), is_overlap)"},
      {"skel stream too large to address", false, kMax, {}, {}, "skel_size <= kMaxSize"},
      {"deflate data too large to address",
       false,
       kMax / 8,
       {{kMax - 80, 80}},
       {{0, 10}},
       "deflate_size <= kMaxSize"},
      {"skel extent implausibly long",
       true,
       uint64_t{1} << 40,
       {{0, 80}},
       {{0, uint64_t{1} << 39}},
       "skels[i].length <= kMaxSkelBytesPerDeflateBit * deflates[i].length + kExtentSlack"},
      {"deflate extent implausibly long",
       false,
       100,
       {{0, uint64_t{1} << 50}},
       {{0, 10}},
       "deflates[i].length <= kMaxDeflateBitsPerSkelByte * skels[i].length + kExtentSlack"},
      {"deflate extent past the old file",
       true,
       1000,
       {{7900, 101}},
       {{988, 10}},
       "deflates.back().offset + deflates.back().length <= 8 * size"},
      // Each gap is as long as the file bytes it stands for; a stream that
      // ends inside a byte leaves that byte to the tail.
      {"gap shorter than the file bytes between extents",
       false,
       100,
       {{80, 80}, {240, 80}},
       {{10, 10}, {21, 10}},
       "skels[i].offset - previous_skel_end == gap_bytes"},
      {"gap before an extent that starts inside a byte",
       false,
       100,
       {{83, 80}},
       {{10, 10}},
       "skels[i].offset - previous_skel_end == gap_bytes"},
      {"extents that meet with a gap byte between them",
       false,
       100,
       {{83, 80}, {163, 80}},
       {{11, 10}, {22, 10}},
       "skels[i].offset - previous_skel_end == gap_bytes"},
      {"last extent ends inside a byte with no tail",
       false,
       21,
       {{83, 80}},
       {{11, 10}},
       "deflates.back() ends on a byte boundary || tail_bytes >= 1"},
      // Outside its skel extents a skel stream is the file's own bytes.
      {"gaps longer than the old file",
       true,
       1012,
       {{0, 80}},
       {{0, 10}},
       "skel_size - skel_bytes <= size + skels.size()"},
      {"no extents and more skel bytes than the old file has",
       true,
       uint64_t{1} << 60,
       {},
       {},
       "skel_size - skel_bytes <= size + skels.size()"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    bool closed = false;
    Bytes written;
    auto below = std::make_unique<CountingStream>(
        c.reading ? std::make_unique<MemoryStream>(MemoryStream::CreateForRead(&file))
                  : std::make_unique<MemoryStream>(MemoryStream::CreateForWrite(&written)),
        &reads, &closed);
    base::test::ScopedLogCapture capture;
    std::unique_ptr<SkelmoStream> stream =
        c.reading ? SkelmoStream::CreateReader(std::move(below), std::make_shared<Skeler>(),
                                               c.skel_size, c.deflates, c.skels, kBigCache)
                  : SkelmoStream::CreateWriter(std::move(below), std::make_shared<Huffer>(),
                                               c.skel_size, c.deflates, c.skels);
    // Validation only reads the old file's size, never its bytes. Each refusal closes the stream
    // below and leaves exactly one ERROR line.
    EXPECT_FALSE(stream);
    EXPECT_TRUE(closed);
    EXPECT_EQ(0, reads);
    EXPECT_EQ(Lines({"skelmo_stream.cc: " + c.line + " failed."}), test::ErrorLines(capture));
  }
  // At the edge: a deflate extent that ends on the file's last bit.
  bool closed = false;
  int reads = 0;
  // 7900 + 100 bits is exactly 8 * 1000, the boundary that "deflate extent past the old file"
  // crosses by one bit.
  EXPECT_TRUE(SkelmoStream::CreateReader(
      std::make_unique<CountingStream>(
          std::make_unique<MemoryStream>(MemoryStream::CreateForRead(&file)), &reads, &closed),
      std::make_shared<Skeler>(), 998, {{7900, 100}}, {{988, 10}}, kBigCache));
  // And gaps that take every other byte of the file.
  EXPECT_TRUE(SkelmoStream::CreateReader(
      std::make_unique<MemoryStream>(MemoryStream::CreateForRead(&file)),
      std::make_shared<Skeler>(), 1011, {{0, 80}}, {{0, 10}}, kBigCache));
}

// A skel form whose deflate bits are one more or one fewer than its extent
// says: the writer refuses it rather than spill a bit into the next byte's
// owner or leave one out.
TEST(SkelmoStream, TheWriterRefusesAStreamThatDoesNotFillItsExtentToTheBit) {
  // Leads of 0, 3 and 8 bits put the stream byte-aligned, inside a byte, and after one whole raw
  // byte.
  for (size_t lead : {0, 3, 8}) {
    for (int64_t change : {-1, 1}) {
      SCOPED_TRACE(testing::Message() << "lead " << lead << " change " << change);
      Layout layout;
      layout.Raw(lead, 7).Deflate(Plain(3000, 8), 6).Raw(16, 9);
      std::vector<ByteExtent> skels;
      const Bytes skel_stream = layout.SkelStream(&skels);
      std::vector<BitExtent> deflates = layout.deflates();
      // The extent now claims one bit more or one less than the Huffer produces from the unchanged
      // skel form.
      deflates[0].length += change;
      Bytes written;
      std::unique_ptr<SkelmoStream> writer = SkelmoStream::CreateWriter(
          std::make_unique<MemoryStream>(MemoryStream::CreateForWrite(&written)),
          std::make_shared<Huffer>(), skel_stream.size(), deflates, skels);
      ASSERT_TRUE(writer);
      base::test::ScopedLogCapture capture;
      EXPECT_FALSE(writer->Write(skel_stream.data(), skel_stream.size()));
      const Lines lines = test::ErrorLines(capture);
      ASSERT_FALSE(lines.empty());
      // The bit count check is the first failure. Other lines may follow from the failed write.
      EXPECT_EQ("skelmo_stream.cc: bit_writer bits == cur_deflate_ bits failed.", lines.front());
    }
  }
}

TEST(SkelmoStream, ADeflateExtentThatIsNotDeflateFailsTheRead) {
  const Bytes file(100, 0xFF);  // block type 3 is invalid
  std::unique_ptr<SkelmoStream> reader =
      SkelmoStream::CreateReader(std::make_unique<MemoryStream>(MemoryStream::CreateForRead(&file)),
                                 std::make_shared<Skeler>(), 100, {{80, 80}}, {{10, 10}}, kNoCache);
  ASSERT_TRUE(reader);
  Bytes got(100);
  base::test::ScopedLogCapture capture;
  // The first 10 skel bytes are the gap before bit 80. They come straight from the file, with no
  // expansion.
  ASSERT_TRUE(reader->Read(got.data(), 10));
  EXPECT_EQ(Bytes(10, 0xFF), Bytes(got.begin(), got.begin() + 10));
  // The next byte lies inside the extent, so expansion runs and fails on the invalid block header.
  EXPECT_FALSE(reader->Read(got.data(), 1));
  const Lines lines = test::ErrorLines(capture);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("skelmo_stream.cc: skeler_->SkelDeflate(&bit_reader, &skel_writer, nullptr) failed.",
            lines.back());
}

}  // namespace
}  // namespace skelmo
