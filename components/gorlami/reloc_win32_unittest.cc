/*
 * Tests the relocation table code on byte images built in memory. PutBlocks lays out blocks at a
 * given offset, and each fixture scans its table with ScanRelocBlocks before building readers or
 * writers from the resulting block offsets. The reader tests trace entry locations over many [lo,
 * hi) ranges and decode types and target RVAs. The PE tests go through a translator where offsets
 * are RVAs minus 0x1000, checking which references the reader keeps and which entries the writer
 * rewrites, skips or logs.
 */
#include "components/gorlami/reloc_win32.h"

#include <stdint.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"

namespace gorlami {
namespace {

using Bytes = std::vector<uint8_t>;

struct Block {
  uint32_t page_rva;
  std::vector<uint16_t> entries;
  // SizeOfBlock as written; 0: 8 + 2 * entries.
  uint32_t size_of_block = 0;
};

// Writes `blocks` at `at` in `image`; answers the table's size.
uint32_t PutBlocks(Bytes* image, size_t at, const std::vector<Block>& blocks) {
  size_t position = at;
  for (const Block& block : blocks) {
    const uint32_t size = block.size_of_block ? block.size_of_block
                                              : 8 + 2 * static_cast<uint32_t>(block.entries.size());
    memcpy(image->data() + position, &block.page_rva, 4);
    memcpy(image->data() + position + 4, &size, 4);
    for (size_t i = 0; i < block.entries.size(); ++i)
      memcpy(image->data() + position + 8 + 2 * i, &block.entries[i], 2);
    // Advances by the entries actually written, not by size_of_block, so a false SizeOfBlock still
    // puts the next block right after the entries, and the returned size counts real bytes.
    position += 8 + 2 * block.entries.size();
  }
  return static_cast<uint32_t>(position - at);
}

uint16_t Get16(const Bytes& image, size_t at) {
  uint16_t value;
  memcpy(&value, image.data() + at, 2);
  return value;
}

TEST(ScanRelocBlocksTest, AcceptsOnlyWholeWellFormedBlocks) {
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    // Zero bytes after the blocks that the region still covers.
    uint32_t trailing;
    bool ok;
    std::vector<offset_t> offsets;
  };
  // Tables start at 0x40; a block with two entries is 12 bytes, so a second block sits at 0x4C.
  // "larger than the region" claims 16 of 12 bytes. "eight trailing zero bytes" reads a second
  // header at 0x4C with size 0, whose offset is listed before the size is refused.
  const Case kCases[] = {
      {"empty region", {}, 0, true, {}},
      {"header only", {{0x1000, {}}}, 0, true, {0x40}},
      {"two blocks",
       {{0x1000, {0x3004, 0x3008}}, {0x2000, {0x3010, 0x0000}}},
       0,
       true,
       {0x40, 0x4C}},
      {"not a multiple of 4", {{0x1000, {0x3004}}}, 0, false, {0x40}},
      {"below 8", {{0x1000, {}, 4}}, 0, false, {0x40}},
      {"larger than the region", {{0x1000, {0x3004, 0x3008}, 16}}, 0, false, {0x40}},
      {"four trailing bytes", {{0x1000, {0x3004, 0x3008}}}, 4, false, {0x40}},
      {"eight trailing zero bytes", {{0x1000, {0x3004, 0x3008}}}, 8, false, {0x40, 0x4C}},
  };
  for (const Case& c : kCases) {
    Bytes image(0x100, 0);
    const uint32_t size = PutBlocks(&image, 0x40, c.blocks) + c.trailing;
    // Seeded with a stray value to show that the scan clears the output.
    std::vector<offset_t> offsets = {0x999};
    EXPECT_EQ(c.ok, ScanRelocBlocks(image, {0x40, size}, &offsets)) << c.name;
    EXPECT_EQ(c.offsets, offsets) << c.name;
  }
}

TEST(ScanRelocBlocksTest, RefusesARegionOutsideTheImage) {
  Bytes image(0x100, 0);
  PutBlocks(&image, 0xF8, {{0x1000, {}}});
  std::vector<offset_t> offsets;
  // A header-only block ending exactly at the image end is accepted; a region one block longer, or
  // one starting past the end, is not.
  EXPECT_TRUE(ScanRelocBlocks(image, {0xF8, 8}, &offsets));
  EXPECT_FALSE(ScanRelocBlocks(image, {0xF8, 16}, &offsets));
  EXPECT_FALSE(ScanRelocBlocks(image, {0x101, 0}, &offsets));
  // A size that would wrap offset + size around 64 bits is still refused.
  EXPECT_FALSE(ScanRelocBlocks(image, {0x10, 0xFFFFFFFFFFFFFFF8ull}, &offsets));
}

// Block A at 0x100 (PageRVA 0x1000, entries at 0x108..0x10E) and block B at
// 0x110 (PageRVA 0x2000, entries at 0x118 and 0x11A).
class RelocEntryReaderTest : public testing::Test {
 protected:
  // Block A is 16 bytes and block B 12, so the table is 0x1C bytes and ends at 0x11C.
  void SetUp() override {
    image_.assign(0x200, 0);
    size_ = PutBlocks(&image_, 0x100,
                      {{0x1000, {0x3010, 0xA020, 0x0000, 0x3FFF}}, {0x2000, {0x3004, 0x3008}}});
    ASSERT_TRUE(ScanRelocBlocks(image_, {0x100, size_}, &blocks_));
  }

  std::vector<offset_t> Locations(offset_t lo, offset_t hi) {
    RelocEntryReader reader(image_, {0x100, size_}, blocks_, lo, hi);
    std::vector<offset_t> locations;
    while (std::optional<RelocEntry> entry = reader.GetNext())
      locations.push_back(entry->location);
    return locations;
  }

  Bytes image_;
  uint32_t size_ = 0;
  std::vector<offset_t> blocks_;
};

TEST_F(RelocEntryReaderTest, WalksEntriesInRange) {
  struct Case {
    offset_t lo;
    offset_t hi;
    std::vector<offset_t> locations;
  };
  // A lo inside an entry rounds up to the next entry (0x109 gives 0x10A), and a lo in a header
  // starts at that block's first entry (0x113 gives 0x118). A lo past the last entry, or an empty
  // range, reads nothing.
  const Case kCases[] = {
      {0x000, 0x200, {0x108, 0x10A, 0x10C, 0x10E, 0x118, 0x11A}},
      {0x100, 0x11C, {0x108, 0x10A, 0x10C, 0x10E, 0x118, 0x11A}},
      {0x109, 0x200, {0x10A, 0x10C, 0x10E, 0x118, 0x11A}},
      {0x10A, 0x10E, {0x10A, 0x10C}},
      {0x110, 0x200, {0x118, 0x11A}},
      {0x113, 0x200, {0x118, 0x11A}},
      {0x11B, 0x200, {}},
      {0x000, 0x10C, {0x108, 0x10A}},
      // An entry that crosses hi is left out.
      {0x000, 0x10D, {0x108, 0x10A}},
      // Block B does not fit before hi with one entry.
      {0x000, 0x119, {0x108, 0x10A, 0x10C, 0x10E}},
      {0x000, 0x11A, {0x108, 0x10A, 0x10C, 0x10E, 0x118}},
      {0x150, 0x150, {}},
      {0x000, 0x000, {}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.locations, Locations(c.lo, c.hi)) << std::hex << c.lo << "-" << c.hi;
}

// The padding entry 0x0000 comes back as type 0 with the page RVA itself as target. After the last
// entry, repeated calls keep answering none.
TEST_F(RelocEntryReaderTest, GivesTypeAndTargetRva) {
  RelocEntryReader reader(image_, {0x100, size_}, blocks_, 0, 0x200);
  struct Expected {
    uint8_t type;
    offset_t location;
    rva_t target_rva;
  };
  const Expected kExpected[] = {
      {3, 0x108, 0x1010}, {10, 0x10A, 0x1020}, {0, 0x10C, 0x1000},
      {3, 0x10E, 0x1FFF}, {3, 0x118, 0x2004},  {3, 0x11A, 0x2008},
  };
  for (const Expected& e : kExpected) {
    std::optional<RelocEntry> entry = reader.GetNext();
    ASSERT_TRUE(entry) << std::hex << e.location;
    EXPECT_EQ(e.type, entry->type) << std::hex << e.location;
    EXPECT_EQ(e.location, entry->location);
    EXPECT_EQ(e.target_rva, entry->target_rva) << std::hex << e.location;
  }
  EXPECT_FALSE(reader.GetNext());
  EXPECT_FALSE(reader.GetNext());
}

// Image of 0x3000 bytes whose offsets are RVAs - 0x1000; a relocation table
// at 0x1220 with one block for the page 0x2000.
class PeRelocTest : public testing::Test {
 protected:
  // Entries start at 0x1228 and are 2 bytes apart. 0x3FFC and 0x3FFD give targets near the page
  // end, used to test the bound.
  void SetUp() override {
    ASSERT_EQ(RvaTranslator::kOk, translator_.Initialize({{0x0, 0x3000, 0x1000, 0x3000}}));
    image_.assign(0x3000, 0);
    size_ = PutBlocks(&image_, 0x1220,
                      {{0x2000,
                        {0x3010, 0xA018, 0x0000, 0x3FFC, 0x3FFD, 0x0004, 0x3004, 0xA028, 0x3040,
                         0x3050, 0x3060, 0x3070}}});
    ASSERT_TRUE(ScanRelocBlocks(image_, {0x1220, size_}, &blocks_));
  }

  std::vector<Reference> Read(uint16_t type, offset_t bound) {
    PeRelocReader reader(RelocEntryReader(image_, {0x1220, size_}, blocks_, 0, 0x3000), type, bound,
                         translator_);
    std::vector<Reference> references;
    while (std::optional<Reference> reference = reader.GetNext())
      references.push_back(*reference);
    return references;
  }

  RvaTranslator translator_;
  Bytes image_;
  uint32_t size_ = 0;
  std::vector<offset_t> blocks_;
};

// Entry 0x3FFD gives RVA 0x2FFD and offset 0x1FFD, still below the x86 bound 0x2FFD.
TEST_F(PeRelocTest, ReaderKeepsEntriesOfItsTypeWithWholeBodies) {
  // x86: type 3, bodies of 4 bytes (bound = size - 3).
  EXPECT_EQ((std::vector<Reference>{{0x1228, 0x1010},
                                    {0x122E, 0x1FFC},
                                    {0x1230, 0x1FFD},
                                    {0x1234, 0x1004},
                                    {0x1238, 0x1040},
                                    {0x123A, 0x1050},
                                    {0x123C, 0x1060},
                                    {0x123E, 0x1070}}),
            Read(3, 0x3000 - 3));
  // x64: type 10.
  EXPECT_EQ((std::vector<Reference>{{0x122A, 0x1018}, {0x1236, 0x1028}}), Read(10, 0x3000 - 7));
  // Targets at or past the bound are left out.
  EXPECT_EQ((std::vector<Reference>{{0x1228, 0x1010}, {0x1234, 0x1004}}), Read(3, 0x1011));
}

// Only the targets 0x1010 and 0x1004 have offsets under this translator; the other type-3 entries
// are passed over rather than ending the walk.
TEST_F(PeRelocTest, ReaderSkipsTargetsWithoutOffset) {
  RvaTranslator narrow;
  ASSERT_EQ(RvaTranslator::kOk, narrow.Initialize({{0x1000, 0x20, 0x2000, 0x20}}));
  PeRelocReader reader(RelocEntryReader(image_, {0x1220, size_}, blocks_, 0, 0x3000), 3, 0x3000,
                       narrow);
  std::vector<Reference> references;
  while (std::optional<Reference> reference = reader.GetNext())
    references.push_back(*reference);
  EXPECT_EQ((std::vector<Reference>{{0x1228, 0x1010}, {0x1234, 0x1004}}), references);
}

TEST_F(PeRelocTest, WriterPointsEntriesAtTargetsInTheirPage) {
  struct Case {
    Reference reference;
    // The entry afterwards; none: unchanged, with the message logged.
    std::optional<uint16_t> entry;
  };
  // Targets are offsets, which the writer turns into RVAs: target 0x1ABC gives RVA 0x2ABC, in-page
  // 0xABC, and entry 0x3ABC.
  const Case kCases[] = {
      {{0x1228, 0x1000}, 0x3000},
      {{0x1228, 0x1FFF}, 0x3FFF},
      {{0x1234, 0x1ABC}, 0x3ABC},
      // Outside the page [0x2000, 0x2FFF]: below, above, and without RVA.
      {{0x1234, 0x0FFF}, std::nullopt},
      {{0x1234, 0x2000}, std::nullopt},
      {{0x1234, 0x3000}, std::nullopt},
  };
  for (const Case& c : kCases) {
    // A fresh copy per case, so one case's write cannot leak into the next comparison.
    Bytes image = image_;
    PeRelocWriter writer(3, image, blocks_, translator_);
    base::test::ScopedLogCapture capture;
    writer.PutNext(c.reference);
    Bytes expected = image_;
    if (c.entry) {
      memcpy(expected.data() + c.reference.location, &*c.entry, 2);
      EXPECT_TRUE(capture.lines.empty());
    } else {
      ASSERT_EQ(1u, capture.lines.size()) << std::hex << c.reference.target;
      EXPECT_EQ(base::LOGGING_ERROR, capture.lines[0].severity);
      EXPECT_EQ("reloc_win32", capture.lines[0].file);
      EXPECT_EQ(193, capture.lines[0].line);
      // The location is printed as eight hex digits.
      EXPECT_EQ("Invalid RVA at 00001234.\n", capture.lines[0].message());
    }
    EXPECT_EQ(expected, image) << std::hex << c.reference.target;
  }
}

// Target 0x1F00 gives RVA 0x2F00, in-page 0xF00, and with type 10 the entry 0xAF00.
TEST_F(PeRelocTest, WriterUsesTheEntryTypeAndSkipsWhatIsOutside) {
  Bytes image = image_;
  PeRelocWriter x64(10, image, blocks_, translator_);
  x64.PutNext({0x122A, 0x1F00});
  EXPECT_EQ(0xAF00, Get16(image, 0x122A));
  // Before the first block, and across the end of the image.
  base::test::ScopedLogCapture capture;
  // 0x1000 lies before the only block at 0x1220, so nothing is written and nothing is logged.
  x64.PutNext({0x1000, 0x1F00});
  Bytes short_image(image_.begin(), image_.begin() + 0x1235);
  PeRelocWriter cut(3, short_image, blocks_, translator_);
  // The short image ends at 0x1235, so only one byte of the entry at 0x1234 exists and the write
  // is skipped.
  cut.PutNext({0x1234, 0x1F00});
  EXPECT_EQ(Bytes(image_.begin(), image_.begin() + 0x1235), short_image);
  Bytes expected = image_;
  const uint16_t entry = 0xAF00;
  memcpy(expected.data() + 0x122A, &entry, 2);
  EXPECT_EQ(expected, image);
  EXPECT_TRUE(capture.lines.empty());
}

}  // namespace
}  // namespace gorlami
