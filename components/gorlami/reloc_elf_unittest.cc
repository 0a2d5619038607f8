#include "components/gorlami/reloc_elf.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "components/gorlami/type_elf.h"
#include "gtest/gtest.h"

namespace gorlami {
namespace {

// Images in these tests map their file bytes [0, 0x1000) to the addresses
// [0x10000, 0x11000), followed by 0x800 zero-filled bytes without file
// bytes.
constexpr size_t kImageSize = 0x1000;
constexpr rva_t kBase = 0x10000;

class ElfRelocTest : public testing::Test {
 protected:
  ElfRelocTest() : image_(kImageSize, 0) {
    EXPECT_EQ(RvaTranslator::kOk, translator_.Initialize({{0, kImageSize, kBase, 0x1800}}));
  }

  // Writes a 32-bit REL entry at `at`.
  void PutRel32(offset_t at, uint32_t r_offset, uint32_t type) {
    const elf::Elf32_Rel rel = {r_offset, (5u << 8) | type};
    memcpy(image_.data() + at, &rel, sizeof(rel));
  }
  // Writes a 64-bit REL entry at `at`.
  void PutRel64(offset_t at, uint64_t r_offset, uint64_t info) {
    const elf::Elf64_Rel rel = {r_offset, info};
    memcpy(image_.data() + at, &rel, sizeof(rel));
  }

  std::vector<Reference> ReadAll(uint8_t bitness,
                                 uint32_t rel_type,
                                 const std::vector<RelocSection>& sections,
                                 offset_t lo,
                                 offset_t hi) {
    ElfRelocReader reader(ByteSpan(image_), bitness, sections, rel_type, lo, hi, translator_);
    std::vector<Reference> refs;
    while (std::optional<Reference> ref = reader.GetNext())
      refs.push_back(*ref);
    return refs;
  }

  std::vector<uint8_t> image_;
  RvaTranslator translator_;
};

std::vector<offset_t> Locations(const std::vector<Reference>& refs) {
  std::vector<offset_t> locations;
  for (const Reference& ref : refs)
    locations.push_back(ref.location);
  return locations;
}

// Two REL sections: four entries at 0x100, three at 0x200. A range yields
// the entries that begin in it, widened at its end to the whole entry that
// hi falls into and narrowed at its start past the entry that lo falls into.
TEST_F(ElfRelocTest, RangesSnapToWholeEntries) {
  for (offset_t at : {0x100, 0x108, 0x110, 0x118, 0x200, 0x208, 0x210})
    PutRel32(at, kBase + 0x800 + at, elf::R_386_RELATIVE);
  const std::vector<RelocSection> sections = {{0x100, 0x20, 8}, {0x200, 0x18, 8}};
  struct Case {
    offset_t lo;
    offset_t hi;
    std::vector<offset_t> locations;
  };
  const Case kCases[] = {
      {0, kImageSize, {0x100, 0x108, 0x110, 0x118, 0x200, 0x208, 0x210}},
      {0, 0x100, {}},
      {0x100, 0x101, {0x100}},
      {0x104, 0x10C, {0x108}},
      {0x104, 0x109, {0x108}},
      {0x101, 0x108, {}},
      {0x108, 0x118, {0x108, 0x110}},
      {0x11C, 0x300, {0x200, 0x208, 0x210}},
      {0x150, 0x200, {}},
      {0x150, 0x204, {0x200}},
      {0x150, 0x300, {0x200, 0x208, 0x210}},
      {0x210, 0x218, {0x210}},
      {0x218, kImageSize, {}},
      {0x120, 0x120, {}},
  };
  for (const Case& c : kCases) {
    const std::vector<Reference> refs = ReadAll(4, elf::R_386_RELATIVE, sections, c.lo, c.hi);
    EXPECT_EQ(c.locations, Locations(refs)) << std::hex << c.lo << "-" << c.hi;
    for (const Reference& ref : refs)
      EXPECT_EQ(0x800 + ref.location, ref.target) << std::hex << ref.location;
  }
}

// Only relative entries whose patched word lies wholly inside the image are
// references.
TEST_F(ElfRelocTest, SkipsOtherTypesAndTargetsOutsideTheImage) {
  struct Entry {
    uint32_t r_offset;
    uint32_t type;
    bool yielded;
  };
  const Entry kEntries[] = {
      {kBase + 0x400, elf::R_386_RELATIVE, true},
      {kBase + 0x404, 7 /* R_386_JMP_SLOT */, false},
      {kBase + 0x408, 1 /* R_386_32 */, false},
      {kBase + kImageSize - 4, elf::R_386_RELATIVE, true},
      {kBase + kImageSize - 3, elf::R_386_RELATIVE, false},
      {kBase + kImageSize, elf::R_386_RELATIVE, false},  // zero-filled
      {kBase + 0x17FC, elf::R_386_RELATIVE, false},      // zero-filled
      {kBase - 4, elf::R_386_RELATIVE, false},           // unmapped
      {0xFFFFFFFE, elf::R_386_RELATIVE, false},
      {kBase, elf::R_386_RELATIVE + 0x100, true},  // only the low 8 bits are the type
  };
  std::vector<offset_t> expected;
  offset_t at = 0x100;
  for (const Entry& e : kEntries) {
    PutRel32(at, e.r_offset, e.type);
    if (e.yielded)
      expected.push_back(at);
    at += 8;
  }
  const std::vector<RelocSection> sections = {{0x100, at - 0x100, 8}};
  EXPECT_EQ(expected, Locations(ReadAll(4, elf::R_386_RELATIVE, sections, 0, kImageSize)));
}

// Overlapping sections: the walk never goes back, so every entry comes once
// and in rising order, and none at or after hi.
TEST_F(ElfRelocTest, OverlappingSectionsAreWalkedForwardOnly) {
  // Every word reads as r_offset kBase + 0x808 and as r_info of type 8, so
  // an entry may start at any word.
  for (offset_t at = 0x100; at < 0x180; at += 4) {
    const uint32_t word = kBase + 0x800 + elf::R_386_RELATIVE;
    memcpy(image_.data() + at, &word, sizeof(word));
  }
  struct Case {
    std::vector<RelocSection> sections;
    offset_t lo;
    offset_t hi;
    std::vector<offset_t> locations;
  };
  const Case kCases[] = {
      // The second section begins inside the first.
      {{{0x100, 0x20, 8}, {0x110, 0x20, 8}},
       0,
       kImageSize,
       {0x100, 0x108, 0x110, 0x118, 0x120, 0x128}},
      // One section listed twice.
      {{{0x100, 0x18, 8}, {0x100, 0x18, 8}}, 0, kImageSize, {0x100, 0x108, 0x110}},
      // A section of 12-byte entries whose last entry, at 0x10C, reaches
      // 0x118; the next section goes on at its first entry from there.
      {{{0x100, 0x10, 12}, {0x108, 0x18, 8}}, 0, kImageSize, {0x100, 0x10C, 0x118}},
      // hi falls into an entry of the later section (end snapped to 0x110),
      // while the walk is still in the earlier one: its entry at 0x108
      // would end by 0x110 but begins after hi.
      {{{0x100, 0x40, 8}, {0x104, 0x10, 12}}, 0, 0x105, {0x100}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.locations, Locations(ReadAll(4, elf::R_386_RELATIVE, c.sections, c.lo, c.hi)))
        << std::hex << c.sections[1].offset << " " << c.hi;
  }
}

TEST_F(ElfRelocTest, RelaEntriesAreWalkedWithTheirOwnSize) {
  for (offset_t at = 0x100; at < 0x100 + 4 * 12; at += 12)
    PutRel32(at, kBase + at, elf::R_ARM_RELATIVE);
  const std::vector<RelocSection> sections = {{0x100, 4 * 12, 12}};
  EXPECT_EQ((std::vector<offset_t>{0x100, 0x10C, 0x118, 0x124}),
            Locations(ReadAll(4, elf::R_ARM_RELATIVE, sections, 0, kImageSize)));
  EXPECT_EQ((std::vector<offset_t>{0x10C}),
            Locations(ReadAll(4, elf::R_ARM_RELATIVE, sections, 0x101, 0x10D)));
}

// 64-bit entries compare the low 32 bits of r_info with the relative type;
// an r_offset of 2^32 or more is skipped with a warning each time.
TEST_F(ElfRelocTest, SixtyFourBitEntries) {
  PutRel64(0x100, kBase + 0x500, elf::R_AARCH64_RELATIVE);
  PutRel64(0x110, kBase + 0x508, (uint64_t{7} << 32) | elf::R_AARCH64_RELATIVE);
  PutRel64(0x120, (uint64_t{1} << 32) + kBase, elf::R_AARCH64_RELATIVE);
  PutRel64(0x130, uint64_t{0xFFFFFFFF} << 32, elf::R_AARCH64_RELATIVE);
  PutRel64(0x140, kBase + 0x510, uint64_t{elf::R_AARCH64_RELATIVE} << 32);
  PutRel64(0x150, kBase + kImageSize - 8, elf::R_AARCH64_RELATIVE);
  PutRel64(0x160, kBase + kImageSize - 4, elf::R_AARCH64_RELATIVE);
  const std::vector<RelocSection> rel_sections = {{0x100, 0x70, 16}};

  base::test::ScopedLogCapture capture;
  const std::vector<Reference> refs =
      ReadAll(8, elf::R_AARCH64_RELATIVE, rel_sections, 0, kImageSize);
  EXPECT_EQ((std::vector<Reference>{{0x100, 0x500}, {0x110, 0x508}, {0x150, kImageSize - 8}}),
            refs);
  std::vector<std::string> warnings;
  for (const base::test::CapturedLine& line : capture.lines) {
    if (line.severity == base::LOGGING_WARNING)
      warnings.push_back(line.message());
  }
  EXPECT_EQ(
      std::vector<std::string>(2, "Warning: Skipping r_offset whose value exceeds 32-bits.\n"),
      warnings);
}

// A section whose size is not a multiple of its entry size, ending at the
// image end: the partial entry that a range's end falls into is not read.
TEST_F(ElfRelocTest, PartialLastEntryAtTheImageEndIsNotRead) {
  const offset_t start = kImageSize - 12;
  PutRel32(start, kBase + 0x20, elf::R_386_RELATIVE);
  // Half an entry: the image ends after its r_offset.
  memcpy(image_.data() + kImageSize - 4, "\x30\x00\x01\x00", 4);
  const std::vector<RelocSection> sections = {{start, 12, 8}};
  for (offset_t hi : {offset_t{kImageSize}, offset_t{kImageSize - 2}}) {
    EXPECT_EQ((std::vector<Reference>{{start, 0x20}}),
              ReadAll(4, elf::R_386_RELATIVE, sections, 0, hi))
        << hi;
  }
}

TEST_F(ElfRelocTest, WriterPutsTheTargetsAddressIntoROffset) {
  struct Case {
    uint8_t bitness;
    offset_t location;
    offset_t target;
    std::vector<uint8_t> written;  // the bytes at location afterwards
  };
  const Case kCases[] = {
      {4, 0x100, 0x234, {0x34, 0x02, 0x01, 0x00, 0xAA}},
      {8, 0x100, 0x234, {0x34, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA}},
      // No mapping holds the target: kUnmappedRva, zero-extended.
      {4, 0x100, 0x7000, {0xFE, 0xFF, 0xFF, 0xFF, 0xAA}},
      {8, 0x100, 0x7000, {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xAA}},
      // A fake offset above the file bytes stands for a zero-filled address.
      {4, 0x100, kImageSize + kBase + 0x1100, {0x00, 0x11, 0x01, 0x00, 0xAA}},
      // r_offset would cross the image end: nothing is written.
      {4, kImageSize - 3, 0x234, {0xAA, 0xAA, 0xAA}},
      {8, kImageSize - 7, 0x234, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> image(kImageSize, 0xAA);
    ElfRelocWriter writer(MutableByteSpan(image), c.bitness, translator_);
    writer.PutNext({c.location, c.target});
    const std::vector<uint8_t> written(image.begin() + c.location,
                                       image.begin() + c.location + c.written.size());
    EXPECT_EQ(c.written, written) << int{c.bitness} << " " << std::hex << c.location << " "
                                  << c.target;
  }
}

}  // namespace
}  // namespace gorlami
