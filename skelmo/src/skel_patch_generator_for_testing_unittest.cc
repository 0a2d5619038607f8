/*
 * Tests the test-only patch generator against inputs whose deflate streams are known in advance:
 * raw, gzip, PNG and zlib data made with zlib, files from the gzip and zip tools, and bit-packed
 * files built with BitFile. Expected extents come from StreamIn, which reads a stream's end from
 * the Skeler's block list, so LocateDeflateAt's inflate-based answer is checked against a separate
 * measure. The layout tests run each skel stream through a SkelmoStream reader (Skeler) and writer
 * (Huffer) and need both directions to match byte for byte. The last test takes a generated patch
 * apart by hand and compares each piece with what it should hold.
 */
#include "skelmo/src/skel_patch_generator_for_testing.h"

#include <brotli/decode.h>
#include <stdint.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/gorlami/classic_patch_generator_for_testing.h"
#include "gtest/gtest.h"
#include "skelmo/src/deflate_files_for_testing.h"
#include "skelmo/src/deflate_streams_for_testing.h"
#include "skelmo/src/extents.h"
#include "skelmo/src/huffer.h"
#include "skelmo/src/memory_stream.h"
#include "skelmo/src/skeler.h"
#include "skelmo/src/skelmo_stream.h"
#include "testing/file_bytes.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"

namespace skelmo::test {
namespace {

using winsys::test::ReadFileBytes;
using winsys::test::WriteFileBytes;

// Reads a license text installed on the system; an empty result fails the current test but is
// still returned to the caller.
Bytes License(const char* name) {
  const Bytes text = ReadFileBytes(std::string("/usr/share/common-licenses/") + name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

// Copies bytes [from, to); callers must keep from <= to <= bytes.size(), since nothing here checks
// it.
Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + from, bytes.begin() + to);
}

// One past the last unit of a bit or byte extent, so two extents that meet have End(a) ==
// b.offset.
template <typename Extent>
uint64_t End(const Extent& extent) {
  return extent.offset + extent.length;
}

// The extent of the raw deflate stream from bit `from_bit` of `file` that
// ends in the byte before byte `to`: its end bit told by the Skeler's block
// list (a final Huffman block) or the byte boundary (a final stored block),
// not by inflate.
BitExtent StreamIn(const Bytes& file, uint64_t from_bit, size_t to) {
  const size_t from = from_bit / 8;
  Bytes skel;
  std::vector<BitExtent> blocks;
  // The block extents are relative to the slice, which begins at byte `from`, so the stream's
  // first bit is bit from_bit % 8 of the slice.
  EXPECT_TRUE(Skel(Slice(file, from, to), from_bit % 8, &skel, &blocks));
  // The end defaults to the whole byte before `to`; the last block's end bit is taken only when it
  // rounds up to exactly the slice's length. Example: from_bit 13 and to 100 give a 99-byte slice
  // from byte 1; a last block ending at slice bit 790 rounds up to 99 bytes, so end is 8 + 790 =
  // 798 and the extent is {13, 785}.
  uint64_t end = 8 * uint64_t{to};
  if (!blocks.empty() && (End(blocks.back()) + 7) / 8 == to - from)
    end = 8 * uint64_t{from} + End(blocks.back());
  return {from_bit, end - from_bit};
}

// A byte offset as the bit offset where a stream there starts.
uint64_t Bit(size_t byte) {
  return 8 * uint64_t{byte};
}

// Extents as text so EXPECT_EQ prints both lists when they differ; the order of the extents
// counts.
std::string ToString(const std::vector<BitExtent>& extents) {
  std::string text;
  for (const BitExtent& e : extents)
    text += "{" + std::to_string(e.offset) + ", " + std::to_string(e.length) + "} ";
  return text;
}

TEST(LocateDeflateAt, FindsTheLastBitOfZlibStreamsAtEveryStartBit) {
  const Bytes plain = License("GPL-3");
  const struct {
    int level;
    int strategy;
  } kEncoders[] = {{0, Z_DEFAULT_STRATEGY},
                   {1, Z_DEFAULT_STRATEGY},
                   {6, Z_DEFAULT_STRATEGY},
                   {9, Z_FILTERED},
                   {6, Z_HUFFMAN_ONLY},
                   {6, Z_RLE},
                   {6, Z_FIXED}};
  // Every encoder setting at each of the eight bit offsets within the first byte; level 0 gives
  // stored blocks and Z_FIXED gives fixed-code blocks.
  for (const auto& encoder : kEncoders) {
    for (int lead = 0; lead < 8; ++lead) {
      SCOPED_TRACE(testing::Message() << "level " << encoder.level << " strategy "
                                      << encoder.strategy << " start bit " << lead);
      // The `lead` bits ahead of the stream hold the low bits of a fixed pattern rather than only
      // zeros, so the located start has to follow nonzero bits.
      const int lead_value = 0x55 & ((1 << lead) - 1);
      Bytes file = RawDeflate(plain, encoder.level, encoder.strategy, lead, lead_value);
      const size_t stream_bytes = file.size();
      // Bytes after the stream are not part of it.
      file.insert(file.end(), {0xff, 0x00, 0xa5});
      Bytes inflated;
      const std::optional<BitExtent> extent = LocateDeflateAt(file, lead, &inflated);
      ASSERT_TRUE(extent);
      // StreamIn is given only the first stream_bytes bytes, so inflate must stop at the same bit
      // and not count the three bytes appended after the stream.
      EXPECT_EQ(ToString({StreamIn(file, lead, stream_bytes)}), ToString({*extent}));
      EXPECT_TRUE(inflated == plain);
    }
  }
}

TEST(LocateDeflateAt, RefusesWhatIsNotACompleteStream) {
  const Bytes stream = RawDeflate(License("GPL-2"), 6);
  const struct {
    const char* name;
    Bytes file;
    uint64_t start_bit;
  } kCases[] = {
      {"cut short", Slice(stream, 0, stream.size() - 3), 0},
      {"reserved block type", {0x07, 0x00, 0x00}, 0},
      {"started one bit late", stream, 1},
      {"start past the end", stream, 8 * stream.size()},
      {"empty file", {}, 0},
  };
  // For "reserved block type" the first byte's low bit marks a final block and its next two bits
  // are 11, the block type deflate reserves; "start past the end" begins at the first bit beyond
  // the file.
  for (const auto& c : kCases) {
    // Starts non-empty; only the return value is checked here, not what a refused call leaves in
    // `plain`.
    Bytes plain = {1, 2, 3};
    EXPECT_FALSE(LocateDeflateAt(c.file, c.start_bit, &plain)) << c.name;
  }
}

TEST(LocateDeflates, FindsTheStreamsOfEachKindOfFile) {
  winsys::test::TempFolder folder;
  ASSERT_TRUE(folder.made());
  const Bytes gpl2 = License("GPL-2");
  const Bytes apache = License("Apache-2.0");

  // gzip members with every optional header field, back to back.
  const GzipFields all_fields = {{'A', 'B', 2, 0, 'x', 'y'}, "name.txt", "a comment", true};
  const Bytes member1 = ZlibGzip(gpl2, 9, Z_DEFAULT_STRATEGY, all_fields);
  const Bytes member2 = ZlibGzip(apache, 1, Z_FIXED, {{}, "only-a-name", "", false});
  const Bytes member3 = ZlibGzip(apache, 0);
  // Under gzip's layout the first header is the fixed 10 bytes, a 2-byte extra length, 6 extra
  // bytes, "name.txt" and "a comment" each with a terminating zero (9 and 10) and a 2-byte header
  // CRC; the second has the 10 bytes plus "only-a-name" and its zero (12); the third has the bare
  // 10 bytes, used below as at3 + 10.
  const size_t header1 = 10 + 2 + 6 + 9 + 10 + 2;
  const size_t header2 = 10 + 12;
  Bytes gzip = member1;
  gzip.insert(gzip.end(), member2.begin(), member2.end());
  gzip.insert(gzip.end(), member3.begin(), member3.end());
  // Each member ends with an 8-byte trailer, CRC-32 then size, which is why each expected stream
  // ends 8 bytes before the next member's start.
  const size_t at2 = member1.size();
  const size_t at3 = at2 + member2.size();

  // The real gzip tool.
  ASSERT_TRUE(WriteFileBytes(folder.File("gpl2"), gpl2));
  ASSERT_TRUE(winsys::test::RunsCleanly({"gzip", "-9n", folder.File("gpl2")}));
  const Bytes tool_gzip = ReadFileBytes(folder.File("gpl2.gz"));
  ASSERT_FALSE(tool_gzip.empty());

  // A member whose trailer does not match ends the search there.
  Bytes bad_crc = gzip;
  // at2 - 8 is the first byte of the first member's trailer, so its CRC-32 is wrong while the
  // deflate data stays valid.
  bad_crc[at2 - 8] ^= 1;
  Bytes reserved_flag = gzip;
  // Byte 3 is the gzip flag byte and 0x20 is one of its reserved bits.
  reserved_flag[3] |= 0x20;
  Bytes bad_header_crc = gzip;
  // header1 - 1 is the last byte of the first member's header CRC.
  bad_header_crc[header1 - 1] ^= 1;

  const Bytes pixels(3 * 40 * 30, 0x7c);
  // The IDAT stream ends before the IEND chunk (12 bytes), the IDAT CRC (4) and the zlib Adler-32
  // (4), hence png.size() - 12 - 4 - 4 as the end below.
  const Bytes png = Png(40, 30, pixels, 9);
  // Signature, IHDR, the IDAT chunk's length and type, the zlib header.
  const size_t png_stream = 8 + 25 + 8 + 2;
  Bytes png_bad_crc = png;
  png_bad_crc[png.size() - 12 - 1] ^= 1;  // the IDAT chunk's CRC

  // compress2 writes a zlib stream: a 2-byte header before the deflate data and a 4-byte Adler-32
  // after it, hence the expected extent from Bit(2) to zlib.size() - 4.
  uLongf zlib_size = compressBound(gpl2.size());
  Bytes zlib(zlib_size);
  ASSERT_EQ(Z_OK, compress2(zlib.data(), &zlib_size, gpl2.data(), gpl2.size(), 9));
  zlib.resize(zlib_size);
  Bytes zlib_bad_adler = zlib;
  // Flips a bit of the Adler-32, which is the stream's last byte.
  zlib_bad_adler.back() ^= 1;

  const struct {
    const char* name;
    Bytes file;
    std::vector<BitExtent> expected;
  } kCases[] = {
      {"gzip members with and without header fields",
       gzip,
       {StreamIn(gzip, Bit(header1), at2 - 8), StreamIn(gzip, Bit(at2 + header2), at3 - 8),
        StreamIn(gzip, Bit(at3 + 10), gzip.size() - 8)}},
      {"gzip -9n", tool_gzip, {StreamIn(tool_gzip, Bit(10), tool_gzip.size() - 8)}},
      {"gzip with a wrong CRC-32 in the first trailer", bad_crc, {}},
      {"gzip with a reserved flag", reserved_flag, {}},
      {"gzip with a wrong header CRC", bad_header_crc, {}},
      {"png with one IDAT chunk", png, {StreamIn(png, Bit(png_stream), png.size() - 12 - 4 - 4)}},
      {"png with the image data in three IDAT chunks", Png(40, 30, pixels, 9, 3), {}},
      {"png with a wrong chunk CRC", png_bad_crc, {}},
      {"zlib stream", zlib, {StreamIn(zlib, Bit(2), zlib.size() - 4)}},
      {"zlib stream with a wrong Adler-32", zlib_bad_adler, {}},
      {"plain text", gpl2, {}},
  };
  // A bad first gzip member ends the search before any stream is reported, so the three damaged
  // gzip files expect nothing at all; plain text matches none of the known leading bytes.
  for (const auto& c : kCases) {
    EXPECT_EQ(ToString(c.expected), ToString(LocateDeflates(c.file))) << c.name;
  }
}

TEST(LocateDeflates, FindsTheDeflatedEntriesOfZipArchivesWithAndWithoutDataDescriptors) {
  winsys::test::TempFolder folder;
  ASSERT_TRUE(folder.made());
  const Bytes a = License("GPL-2");
  const Bytes b = License("LGPL-2.1");
  ASSERT_TRUE(WriteFileBytes(folder.File("a.txt"), a));
  ASSERT_TRUE(WriteFileBytes(folder.File("b.txt"), b));
  ASSERT_TRUE(WriteFileBytes(folder.File("c.dat"), License("MPL-2.0")));
  // "-n .dat" makes zip store files ending in .dat without compressing them, so c.dat sits between
  // the two deflated entries; -X leaves out extra file attributes.
  const std::vector<std::string> entries = {"a.txt", "c.dat", "b.txt", "-n", ".dat"};
  winsys::test::CommandOptions in_folder;
  in_folder.directory = folder.path();

  std::vector<std::string> to_file = {"zip", "-X", "-q", folder.File("seekable.zip")};
  to_file.insert(to_file.end(), entries.begin(), entries.end());
  ASSERT_TRUE(winsys::test::RunsCleanly(to_file, in_folder));
  // Written to a pipe, zip cannot go back to the local headers: their sizes
  // follow the data in data descriptors.
  std::vector<std::string> to_pipe = {"zip", "-X", "-q", "-"};
  to_pipe.insert(to_pipe.end(), entries.begin(), entries.end());
  const winsys::test::CommandResult piped = winsys::test::RunCommand(to_pipe, in_folder);
  ASSERT_EQ(0, piped.exit_code) << piped.err;

  const struct {
    const char* name;
    Bytes zip;
    bool descriptors;
  } kCases[] = {
      {"written to a file", ReadFileBytes(folder.File("seekable.zip")), false},
      {"written to a pipe", Bytes(piped.out.begin(), piped.out.end()), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.zip.size(), 30u);
    // Byte 6 is the low byte of the first local header's general purpose flag, whose bit 3 says
    // the sizes follow the data.
    EXPECT_EQ(c.descriptors, (c.zip[6] & 0x08) != 0) << "general purpose flag bit 3";
    const std::vector<BitExtent> found = LocateDeflates(c.zip);
    // The stored entry is no deflate stream.
    ASSERT_EQ(2u, found.size()) << ToString(found);
    // Entries appear in command order, a.txt, c.dat, b.txt; with c.dat stored, the two streams
    // hold a and then b.
    const Bytes* contents[] = {&a, &b};
    for (size_t i = 0; i < found.size(); ++i) {
      ASSERT_EQ(0u, found[i].offset % 8);
      Bytes inflated;
      size_t consumed = 0;
      EXPECT_TRUE(
          RawInflate(Slice(c.zip, found[i].offset / 8, c.zip.size()), &inflated, &consumed));
      EXPECT_TRUE(inflated == *contents[i]) << i;
      // Zip entries start on byte boundaries, so the bytes inflate consumes must equal the
      // extent's length rounded up to whole bytes.
      EXPECT_EQ(consumed, (found[i].length + 7) / 8) << i;
    }
  }
}

TEST(ExpressibleSkelForm, KeepsStreamsThatComeBackBitForBit) {
  const Bytes plain = License("Apache-2.0");
  // Five lead bits before the stream, so the extent starts inside the first byte.
  const Bytes stream = RawDeflate(plain, 9, Z_DEFAULT_STRATEGY, 5, 0x13);
  Bytes expected_skel;
  // The reference skel form comes straight from the Skeler started at bit 5 of the whole stream.
  ASSERT_TRUE(Skel(stream, 5, &expected_skel));
  const BitExtent at_5 = StreamIn(stream, 5, stream.size());
  const std::optional<Bytes> skel = ExpressibleSkelForm(stream, at_5);
  ASSERT_TRUE(skel);
  EXPECT_TRUE(*skel == expected_skel);

  // A stored block whose six padding bits do not fit the skel form: valid
  // deflate all the same.
  const Bytes stored = Slice(plain, 0, 500);
  Bytes wide = WidePaddingDeflate(stored);
  Bytes inflated;
  const std::optional<BitExtent> wide_extent = LocateDeflateAt(wide, 0, &inflated);
  ASSERT_TRUE(wide_extent);
  // Inflate accepts the wide-padding stream to its last bit, so it is expressibility, not
  // validity, that rejects it below.
  EXPECT_EQ(8 * wide.size(), wide_extent->length);
  EXPECT_EQ(5 + stored.size(), inflated.size());

  const struct {
    const char* name;
    const Bytes* file;
    BitExtent extent;
    bool expressible;
  } kCases[] = {
      {"a zlib stream from bit 5", &stream, at_5, true},
      {"one bit short", &stream, {5, at_5.length - 1}, false},
      {"one bit too long", &stream, {5, at_5.length + 1}, false},
      {"started a bit early", &stream, {4, at_5.length + 1}, false},
      {"empty", &stream, {5, 0}, false},
      {"past the file", &stream, {5, 8 * stream.size()}, false},
      {"stored block with wide padding", &wide, *wide_extent, false},
  };
  // Only the exact extent passes: one bit short or long, a start on a lead bit, zero length or a
  // reach past the file each fail.
  for (const auto& c : kCases)
    EXPECT_EQ(c.expressible, ExpressibleSkelForm(*c.file, c.extent).has_value()) << c.name;

  Bytes both = wide;
  const Bytes aligned = RawDeflate(plain, 9);
  both.insert(both.end(), aligned.begin(), aligned.end());
  const BitExtent second = StreamIn(both, Bit(wide.size()), both.size());
  // The wide-padding stream is dropped and the aligned stream after it kept, so KeepExpressible
  // judges each extent alone rather than stopping at the first refusal.
  EXPECT_EQ(ToString({second}), ToString(KeepExpressible(both, {*wide_extent, second})));
}

// A file whose deflate streams are known, and how it came about.
struct LayoutCase {
  const char* name;
  Bytes file;
  // The true extents, taken from how the file was built rather than from any locator.
  std::vector<BitExtent> deflates;
};

// Covers aligned, unaligned, touching, nearly touching and whole-file streams and a file with
// none; Raw(value, n) adds n raw bits, as the next test's bit count shows.
std::vector<LayoutCase> LayoutCases() {
  const Bytes a = License("GPL-2");
  const Bytes b = Slice(License("Apache-2.0"), 0, 3000);
  const Bytes c = Slice(License("MPL-2.0"), 0, 700);
  std::vector<LayoutCase> cases;
  auto add = [&cases](const char* name, const BitFile& file) {
    cases.push_back({name, file.bytes(), file.deflates()});
  };
  add("byte-aligned streams between raw bytes",
      BitFile().RawBytes({1, 2, 3}).Deflate(a, 6).RawBytes({4, 5}).Deflate(b, 9).RawBytes({6}));
  // Eleven raw bits put the first stream at bit 3 of byte 1.
  add("streams that start at bit 3 and end inside a byte",
      BitFile().Raw(0x5a5, 11).Deflate(b, 6).Raw(0x3c, 7).Deflate(c, 1).Raw(0x2aa, 10));
  add("bit-adjacent streams",
      BitFile().Raw(0x15, 5).Deflate(c, 6).Deflate(b, 9, Z_FIXED).Deflate(c, 2).Raw(0xff, 8));
  add("streams two bits apart",
      BitFile().RawBytes({9, 9}).Deflate(c, 9).Raw(2, 2).Deflate(c, 2).Raw(1, 1));
  add("streams from the first bit to the last",
      BitFile().Deflate(b, 6, Z_HUFFMAN_ONLY).Deflate(c, 6, Z_RLE));
  add("no deflate streams", BitFile().RawBytes(c));

  // The one case built by zlib's gzip writer, so its extent is measured with StreamIn instead of
  // being known from construction.
  const Bytes gzip = ZlibGzip(a, 9);
  const std::vector<BitExtent> gzip_streams = {StreamIn(gzip, Bit(10), gzip.size() - 8)};
  cases.push_back({"a gzip member", gzip, gzip_streams});
  return cases;
}

TEST(LayOutSkelStream, IsTheSkelStreamSkelmoStreamReadsAndWrites) {
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    const std::optional<SkelLayout> layout = LayOutSkelStream(c.file, c.deflates);
    ASSERT_TRUE(layout);
    EXPECT_EQ(ToString(c.deflates), ToString(layout->deflates));
    ASSERT_EQ(c.deflates.size(), layout->skels.size());

    // The reader walks the file and, through the Skeler, turns each deflate extent into its skel
    // form, so reading the whole skel stream must give the layout's bytes.
    std::unique_ptr<SkelmoStream> reader = SkelmoStream::CreateReader(
        std::make_unique<MemoryStream>(MemoryStream::CreateForRead(&c.file)),
        std::make_shared<Skeler>(), layout->skel_stream.size(), layout->deflates, layout->skels,
        1 << 20);
    ASSERT_TRUE(reader);
    Bytes read(layout->skel_stream.size());
    ASSERT_TRUE(reader->Read(read.data(), read.size()));
    EXPECT_TRUE(read == layout->skel_stream);

    Bytes written;
    // The writer turns the skel stream back into the file through the Huffer, so a layout that
    // misplaced a shared byte would not reproduce c.file.
    std::unique_ptr<SkelmoStream> writer = SkelmoStream::CreateWriter(
        std::make_unique<MemoryStream>(MemoryStream::CreateForWrite(&written)),
        std::make_shared<Huffer>(), layout->skel_stream.size(), layout->deflates, layout->skels);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->Write(layout->skel_stream.data(), layout->skel_stream.size()));
    ASSERT_TRUE(writer->Close());
    EXPECT_TRUE(written == c.file);
  }
}

TEST(LayOutSkelStream, PutsOneSkelBytePerFileByteAroundTheSkelForms) {
  // Between bit E (an extent's end) and bit B (the next one's start) the
  // skel stream holds ceil(B/8) - floor(E/8) bytes, none when E == B.
  const Bytes c = Slice(License("MPL-2.0"), 0, 700);
  const BitFile file = BitFile()
                           .Raw(0x7ff, 11)  // bits 0-10
                           .Deflate(c, 6)
                           .Deflate(c, 9)
                           .Raw(0b101, 3)
                           .Deflate(c, 1)
                           .RawBytes({0xaa, 0xbb});
  const std::vector<BitExtent>& d = file.deflates();
  ASSERT_EQ(3u, d.size());
  const std::optional<SkelLayout> layout = LayOutSkelStream(file.bytes(), d);
  ASSERT_TRUE(layout);
  const std::vector<ByteExtent>& s = layout->skels;
  // Eleven raw bits give ceil(11/8) - floor(0/8) = 2 bytes before the first skel form.
  EXPECT_EQ(2u, s[0].offset) << "bits 0-10 take two bytes";
  EXPECT_EQ(0xff, layout->skel_stream[0]);
  // Byte 1 holds raw bits 8-10, all ones, and the first extent's bits from bit 11 up, which are
  // cleared, leaving 0x07.
  EXPECT_EQ(0x07, layout->skel_stream[1]) << "the extent's bits cleared";
  EXPECT_EQ(End(s[0]), s[1].offset) << "streams that meet leave no byte";
  const uint64_t e = End(d[1]);
  const uint64_t b = d[2].offset;
  ASSERT_EQ(e + 3, b);
  // For example e = 102 gives b = 105 and ceil(105/8) - floor(102/8) = 14 - 12 = 2 gap bytes,
  // while e = 100 gives 13 - 12 = 1.
  EXPECT_EQ(End(s[1]) + (b + 7) / 8 - e / 8, s[2].offset);
  // The gap's first byte: the raw bits it holds shifted down to bit 0.
  const unsigned held = std::min<unsigned>(3, 8 - e % 8);
  // With e = 102 only two of the three raw bits share e's byte, so held is 2 and the byte is 0b101
  // & 0b11 = 0b01.
  EXPECT_EQ(0b101u & ((1u << held) - 1), layout->skel_stream[End(s[1])]);
  // The tail from the byte holding the last extent's end.
  const uint64_t last = End(d[2]);
  // The tail starts at the byte holding the last extent's end bit, whether shared or not, and runs
  // to the file's end.
  EXPECT_EQ(End(s[2]) + file.bytes().size() - last / 8, layout->skel_stream.size());

  // With no extents, every file byte is its own skel byte.
  const std::optional<SkelLayout> none = LayOutSkelStream(file.bytes(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->skel_stream == file.bytes());
}

TEST(LayOutSkelStream, RefusesExtentsThatAreNotExpressibleStreamsInOrder) {
  // The case whose streams start at bit 3 and end inside a byte, with its two true extents.
  const LayoutCase c = LayoutCases()[1];
  ASSERT_EQ(2u, c.deflates.size());
  const BitExtent first = c.deflates[0];
  const BitExtent second = c.deflates[1];
  const struct {
    const char* name;
    std::vector<BitExtent> deflates;
  } kCases[] = {
      {"out of order", {second, first}},
      {"the same stream twice", {first, first}},
      {"overlapping", {first, {End(first) - 1, second.length}}},
      {"not a stream", {first, {second.offset + 1, second.length}}},
      {"empty", {{first.offset, 0}}},
      {"past the file", {first, {8 * c.file.size() - 1, 2}}},
  };
  // Each case changes one thing about the true extents; a start moved by one bit is refused
  // because no expressible stream begins there.
  for (const auto& k : kCases)
    EXPECT_FALSE(LayOutSkelStream(c.file, k.deflates)) << k.name;
}

TEST(GenerateSkelPatchForTesting, FramesTheHeaderAndTheBrotliPayload) {
  // A two-byte header gives the size field 0, 0, 0, 2, big-endian, followed by the header bytes
  // and the payload as given.
  EXPECT_TRUE(Bytes({'S', 'K', 'L', '1', 0, 0, 0, 2, 0xa, 0xb, 0xc}) ==
              FrameSkelPatchForTesting({0xa, 0xb}, {0xc}));

  const Bytes old_file = ZlibGzip(License("GPL-2"), 9);
  Bytes new_text = License("GPL-2");
  new_text.insert(new_text.begin() + 5000, {'n', 'e', 'w', ' '});
  // Different levels and four inserted bytes, so the two files differ both in text and in how it
  // was compressed.
  const Bytes new_file = ZlibGzip(new_text, 6);
  const std::optional<Bytes> patch = GenerateSkelPatchForTesting(old_file, new_file);
  ASSERT_TRUE(patch);
  ASSERT_GT(patch->size(), 8u);
  EXPECT_TRUE(Slice(*patch, 0, 4) == Bytes({'S', 'K', 'L', '1'}));
  // The header size is the big-endian 32-bit field in bytes 4 to 7.
  const size_t header_size = (size_t{(*patch)[4]} << 24) | (size_t{(*patch)[5]} << 16) |
                             (size_t{(*patch)[6]} << 8) | (*patch)[7];
  ASSERT_LE(8 + header_size, patch->size());

  const SkelLayout old_layout = SkelLayoutOf(old_file);
  const SkelLayout new_layout = SkelLayoutOf(new_file);
  ASSERT_EQ(1u, old_layout.deflates.size());
  ASSERT_EQ(1u, new_layout.deflates.size());
  metadata::PatchHeader header;
  ASSERT_TRUE(header.ParseFromArray(patch->data() + 8, static_cast<int>(header_size)));
  EXPECT_EQ(1, header.version());
  EXPECT_EQ(metadata::PatchHeader::GORLAMI, header.type());
  const struct {
    const char* name;
    const metadata::StreamInfo& info;
    const SkelLayout& layout;
  } kSides[] = {{"source", header.source(), old_layout}, {"target", header.target(), new_layout}};
  for (const auto& side : kSides) {
    SCOPED_TRACE(side.name);
    ASSERT_EQ(1, side.info.deflates_size());
    ASSERT_EQ(1, side.info.skels_size());
    // Deflate extents are stored in bits as they are, skel extents converted from bytes to bits by
    // the factor 8, and skel_size in bytes.
    EXPECT_EQ(side.layout.deflates[0].offset, side.info.deflates(0).offset());
    EXPECT_EQ(side.layout.deflates[0].length, side.info.deflates(0).length());
    EXPECT_EQ(8 * side.layout.skels[0].offset, side.info.skels(0).offset());
    EXPECT_EQ(8 * side.layout.skels[0].length, side.info.skels(0).length());
    EXPECT_EQ(side.layout.skel_stream.size(), side.info.skel_size());
  }

  // The payload is brotli data of the executable-aware patch between the
  // skel streams.
  const std::optional<Bytes> inner = gorlami::test::GenerateNoOpPatchBytesForTesting(
      old_layout.skel_stream, new_layout.skel_stream);
  ASSERT_TRUE(inner);
  // One byte beyond the expected size, so a payload that decodes to more than the inner patch
  // cannot pass.
  Bytes decoded(inner->size() + 1);
  size_t decoded_size = decoded.size();
  ASSERT_EQ(BROTLI_DECODER_RESULT_SUCCESS, BrotliDecoderDecompress(patch->size() - 8 - header_size,
                                                                   patch->data() + 8 + header_size,
                                                                   &decoded_size, decoded.data()));
  decoded.resize(decoded_size);
  EXPECT_TRUE(decoded == *inner);

  // Nothing patches an empty skel stream into a non-empty one.
  EXPECT_FALSE(GenerateSkelPatchForTesting(Bytes(), new_file));
}

}  // namespace
}  // namespace skelmo::test
