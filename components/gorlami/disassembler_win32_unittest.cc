/*
 * Tests the PE disassembler in two ways: on small images built byte by byte in memory, and on
 * fixture images compiled at test time and listed by the LLVM tools. BuildPe turns a PeLayout into
 * bytes, and the header tests change one field at a time to see whether CreateDisassemblerForType
 * accepts the result. BuildSmallX86 adds code, data and a relocation table whose references are
 * worked out by hand in the comment above it. ReadAll drains one group's reader, and the writer
 * tests check that writing back what was read changes nothing. For the fixtures, AskTools gathers
 * sections, relocations and branch targets into an Oracle, which maps the disassembler's offsets
 * to RVAs for comparison.
 */
#include "components/gorlami/disassembler_win32.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "components/gorlami/element_detection.h"
#include "components/gorlami/executable_fixtures_for_testing.h"
#include "components/gorlami/type_win_pe.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"

namespace gorlami {
namespace {

using Bytes = std::vector<uint8_t>;

// kCode is executable and readable, and ParseImage needs at least one such section (see the "no
// code section" and "executable but not readable" cases). kData and kReadOnly are not executable.
constexpr uint32_t kCode = pe::kImageScnMemExecute | pe::kImageScnMemRead | 0x20;
constexpr uint32_t kData = pe::kImageScnMemRead | 0x80000000 | 0x40;
constexpr uint32_t kReadOnly = pe::kImageScnMemRead | 0x40;

// The section header fields BuildPe writes; the name and every other field stay zero.
struct Section {
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t pointer_to_raw_data;
  uint32_t size_of_raw_data;
  uint32_t characteristics;
};

// The fields of a small PE image that the tests vary; the defaults make a
// valid x86 image of 0x800 bytes: .text [0x200, 0x400) at RVA 0x1000, .data
// [0x400, 0x600) at RVA 0x2000 with 0x200 more bytes of zero-filled memory,
// .reloc [0x600, 0x800) at RVA 0x3000.
struct PeLayout {
  // Selects the PE32+ optional header, the x64 magic and the x64 machine value.
  bool x64 = false;
  // Offset of "PE\0\0", stored at offset 60 of the MS-DOS header.
  uint32_t e_lfanew = 0x80;
  // An unset override takes the value that agrees with the rest of the layout: the variant's
  // magic, the size of the full optional header struct, 16 directories, and the number of entries
  // in `sections`.
  std::optional<uint16_t> magic;
  std::optional<uint16_t> size_of_optional_header;
  std::optional<uint32_t> number_of_rva_and_sizes;
  std::optional<uint16_t> number_of_sections;
  // Written into the optional header, cut to 32 bits for x86.
  uint64_t image_base = 0x400000;
  uint32_t size_of_image = 0x4000;
  // Stored as data directory kImageDirectoryEntryBaseReloc; all zero means the image has no
  // relocation table.
  pe::ImageDataDirectory base_relocation = {};
  std::vector<Section> sections = {
      {0x1000, 0x200, 0x200, 0x200, kCode},
      {0x2000, 0x400, 0x400, 0x200, kData},
      {0x3000, 0x100, 0x600, 0x200, kReadOnly},
  };
  // Length of the zero-filled buffer. Every header and section range of the layout must fit inside
  // it, which Put asserts.
  size_t file_size = 0x800;
};

// Stores `value` as raw bytes at `offset`. The fatal assertion stops the test rather than write
// past the buffer.
template <class T>
void Put(Bytes* image, size_t offset, const T& value) {
  ASSERT_LE(offset + sizeof(T), image->size());
  memcpy(image->data() + offset, &value, sizeof(T));
}

// Reads a T at `offset` and returns zero when it would run past the end, so the fixture checks can
// read at offsets nobody has checked.
template <class T>
T Get(const Bytes& image, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= image.size())
    memcpy(&value, image.data() + offset, sizeof(T));
  return value;
}

// Builds the variant's optional header, zero apart from the fields set below, and writes it at
// `at`, which BuildPe puts right after the 20-byte file header.
template <class OptionalHeader>
void PutOptionalHeader(const PeLayout& layout, Bytes* image, size_t at) {
  OptionalHeader header = {};
  header.Magic = layout.magic.value_or(layout.x64 ? pe::kImageNtOptionalHdr64Magic
                                                  : pe::kImageNtOptionalHdr32Magic);
  header.ImageBase = static_cast<decltype(header.ImageBase)>(layout.image_base);
  header.SizeOfImage = layout.size_of_image;
  // Sixteen directories fill the whole struct: 96 + 16 * 8 = 224 bytes for x86, 112 + 16 * 8 = 240
  // for x64.
  header.NumberOfRvaAndSizes = layout.number_of_rva_and_sizes.value_or(16);
  header.DataDirectory[pe::kImageDirectoryEntryBaseReloc] = layout.base_relocation;
  Put(image, at, header);
}

// Writes MZ, e_lfanew, the signature, the file header, the optional header and the section table.
// Every section's raw data stays zero for callers to fill.
Bytes BuildPe(const PeLayout& layout) {
  Bytes image(layout.file_size, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put(&image, 60, layout.e_lfanew);
  // The file header follows the 4-byte signature, so the optional header starts 24 bytes after
  // e_lfanew.
  const size_t pe = layout.e_lfanew;
  memcpy(image.data() + pe, "PE\0\0", 4);
  // The section table always goes after the full optional header struct, even when
  // size_of_optional_header is overridden. An override changes only the declared size.
  const size_t optional_size =
      layout.x64 ? sizeof(pe::ImageOptionalHeader64) : sizeof(pe::ImageOptionalHeader);
  pe::ImageFileHeader file_header = {};
  file_header.Machine = layout.x64 ? 0x8664 : 0x14C;
  file_header.NumberOfSections =
      layout.number_of_sections.value_or(static_cast<uint16_t>(layout.sections.size()));
  file_header.SizeOfOptionalHeader =
      layout.size_of_optional_header.value_or(static_cast<uint16_t>(optional_size));
  Put(&image, pe + 4, file_header);
  if (layout.x64)
    PutOptionalHeader<pe::ImageOptionalHeader64>(layout, &image, pe + 24);
  else
    PutOptionalHeader<pe::ImageOptionalHeader>(layout, &image, pe + 24);
  // With the defaults the x86 table starts at 0x80 + 24 + 224 = 0x178, the image end that the "no
  // raw data" case expects.
  size_t at = pe + 24 + optional_size;
  for (const Section& s : layout.sections) {
    pe::ImageSectionHeader header = {};
    header.VirtualAddress = s.virtual_address;
    header.VirtualSize = s.virtual_size;
    header.PointerToRawData = s.pointer_to_raw_data;
    header.SizeOfRawData = s.size_of_raw_data;
    header.Characteristics = s.characteristics;
    Put(&image, at, header);
    at += sizeof(header);
  }
  return image;
}

// Returns null when the image does not parse as the requested variant.
std::unique_ptr<Disassembler> Parse(const Bytes& image, bool x64) {
  return CreateDisassemblerForType(image, x64 ? ExecutableType::kPeX64 : ExecutableType::kPeX86);
}

// Reads every reference of group `type` over the whole image. Indexing the groups by type tag
// relies on GetReferenceGroups returning them in tag order, which the ReferenceGroups test checks.
std::vector<Reference> ReadAll(Disassembler* disasm, TypeTag type) {
  std::vector<ReferenceGroup> groups = disasm->GetReferenceGroups();
  std::unique_ptr<ReferenceReader> reader = groups.at(type).MakeReader(disasm);
  std::vector<Reference> references;
  while (std::optional<Reference> reference = reader->GetNext())
    references.push_back(*reference);
  return references;
}

TEST(PeDisassemblerTest, MatchSignature) {
  struct Case {
    const char* name;
    size_t size;
    uint32_t e_lfanew;
    bool mz;
    bool pe;
    bool match;
  };
  // Each case gives the span size, the e_lfanew stored at offset 60, whether "MZ" and "PE\0\0" are
  // written, and the expected answer.
  const Case kCases[] = {
      {"e_lfanew 0x40", 0x44, 0x40, true, true, true},
      {"e_lfanew 0x80", 0x100, 0x80, true, true, true},
      {"not a multiple of 8", 0x100, 0x44, true, true, false},
      {"below 64", 0x100, 0x38, true, true, false},
      {"zero", 0x100, 0, true, true, false},
      {"beyond the span", 0x100, 0x100, true, false, false},
      {"signature cut", 0x43, 0x40, true, true, false},
      {"far beyond the span", 0x100, 0xFFFFFFF8, true, false, false},
      {"no MZ", 0x100, 0x40, false, true, false},
      {"no PE", 0x100, 0x40, true, false, false},
  };
  for (const Case& c : kCases) {
    // The buffer holds at least 0x48 bytes, so e_lfanew at 60 and a signature at 0x40 can be
    // written before the resize cuts it to the case's size.
    Bytes image(std::max<size_t>(c.size, 0x48), 0);
    if (c.mz) {
      image[0] = 'M';
      image[1] = 'Z';
    }
    memcpy(image.data() + 60, &c.e_lfanew, 4);
    // When e_lfanew points past the span, the signature is moved to the last four bytes; those
    // cases expect false anyway.
    if (c.pe)
      memcpy(image.data() + std::min<size_t>(c.e_lfanew, image.size() - 4), "PE\0\0", 4);
    // The resize cuts the "signature cut" case to 0x43 bytes, one byte short of the "PE\0\0"
    // written at 0x40.
    image.resize(c.size);
    EXPECT_EQ(c.match, PeDisassemblerX86::MatchSignature(image)) << c.name;
    EXPECT_EQ(c.match, PeDisassemblerX64::MatchSignature(image)) << c.name;
  }
  // Fewer than 64 bytes fail even with "MZ" (and e_lfanew would lie
  // outside them).
  const Bytes short_span = {'M', 'Z', 0, 0};
  EXPECT_FALSE(PeDisassemblerX86::MatchSignature(short_span));
  EXPECT_FALSE(PeDisassemblerX86::MatchSignature(ByteSpan()));
}

// The accepted size is the variant's minimum (96 or 112) plus 8 per directory, with a count from 6
// to 16. For x86, 144/6 passes. 136/5 fails because it is too few to reach directory 5 (base
// relocation), 232/17 fails as more than 16, and 224/15 fails as a size 8 bytes off.
TEST(PeDisassemblerTest, OptionalHeaderSizeMustMatchTheDataDirectories) {
  struct Case {
    bool x64;
    uint16_t size_of_optional_header;
    uint32_t number_of_rva_and_sizes;
    bool ok;
  };
  const Case kCases[] = {
      {false, 224, 16, true}, {false, 224, 15, false}, {false, 232, 17, false},
      {false, 100, 0, false}, {false, 144, 6, true},   {false, 136, 5, false},
      {false, 96, 0, false},  {false, 88, 0, false},   {false, 240, 18, false},
      {true, 240, 16, true},  {true, 240, 15, false},  {true, 248, 17, false},
      {true, 116, 0, false},  {true, 160, 6, true},    {true, 152, 5, false},
      {true, 112, 0, false},  {true, 224, 14, true},
  };
  for (const Case& c : kCases) {
    PeLayout layout;
    layout.x64 = c.x64;
    layout.size_of_optional_header = c.size_of_optional_header;
    layout.number_of_rva_and_sizes = c.number_of_rva_and_sizes;
    EXPECT_EQ(c.ok, Parse(BuildPe(layout), c.x64) != nullptr)
        << (c.x64 ? "x64 " : "x86 ") << c.size_of_optional_header << "/"
        << c.number_of_rva_and_sizes;
  }
}

// An image parses only as the variant whose Magic it carries. The other variant's Magic in an
// otherwise consistent layout is refused.
TEST(PeDisassemblerTest, VariantFollowsTheOptionalHeaderMagic) {
  for (bool x64 : {false, true}) {
    PeLayout layout;
    layout.x64 = x64;
    const Bytes image = BuildPe(layout);
    std::unique_ptr<Disassembler> right = Parse(image, x64);
    ASSERT_TRUE(right) << x64;
    EXPECT_EQ(x64 ? ExecutableType::kPeX64 : ExecutableType::kPeX86, right->GetExecutableType());
    EXPECT_EQ(x64 ? "Windows PE x64" : "Windows PE x86", right->GetExecutableTypeName());
    // The same bytes, requested as the other variant.
    EXPECT_FALSE(Parse(image, !x64)) << x64;
    // The other Magic in the right layout.
    layout.magic = x64 ? pe::kImageNtOptionalHdr32Magic : pe::kImageNtOptionalHdr64Magic;
    EXPECT_FALSE(Parse(BuildPe(layout), x64)) << x64;
  }
}

TEST(PeDisassemblerTest, RefusesHostileHeaders) {
  struct Case {
    const char* name;
    void (*change)(PeLayout*);
    bool ok;
  };
  // The limits exercised: SizeOfImage up to 0x7FFFFFFE, raw data ending at the file end (0x600 +
  // 0x200 = 0x800), and a virtual end up to SizeOfImage (0x3000 + 0x1000 = 0x4000); one past each
  // is refused. Overlapping file ranges are refused, and so are overlapping RVAs and an RVA inside
  // the zero-filled tail of .data, [0x2200, 0x2400). A table of 60 sections of 40 bytes each
  // cannot fit in 0x800 bytes.
  const Case kCases[] = {
      {"valid", [](PeLayout*) {}, true},
      {"no section", [](PeLayout* l) { l->sections.clear(); }, false},
      {"more sections than the file holds", [](PeLayout* l) { l->number_of_sections = 0xFFFF; },
       false},
      {"section table cut", [](PeLayout* l) { l->number_of_sections = 60; }, false},
      {"SizeOfImage too large", [](PeLayout* l) { l->size_of_image = 0x7FFFFFFF; }, false},
      {"SizeOfImage at its limit", [](PeLayout* l) { l->size_of_image = 0x7FFFFFFE; }, true},
      {"raw data starts past the end",
       [](PeLayout* l) { l->sections[1].pointer_to_raw_data = 0x801; }, false},
      {"raw data ends past the end", [](PeLayout* l) { l->sections[2].size_of_raw_data = 0x201; },
       false},
      {"raw data ends at the end", [](PeLayout* l) { l->sections[2].size_of_raw_data = 0x200; },
       true},
      {"raw size wraps", [](PeLayout* l) { l->sections[2].size_of_raw_data = 0xFFFFFF00; }, false},
      {"RVA at SizeOfImage", [](PeLayout* l) { l->sections[2].virtual_address = 0x4000; }, false},
      {"virtual end past SizeOfImage", [](PeLayout* l) { l->sections[2].virtual_size = 0x1001; },
       false},
      {"virtual end at SizeOfImage", [](PeLayout* l) { l->sections[2].virtual_size = 0x1000; },
       true},
      {"no code section", [](PeLayout* l) { l->sections[0].characteristics = kReadOnly; }, false},
      {"executable but not readable",
       [](PeLayout* l) { l->sections[0].characteristics = pe::kImageScnMemExecute; }, false},
      {"code in a later section",
       [](PeLayout* l) {
         // The executable section does not have to come first.
         l->sections[0].characteristics = kReadOnly;
         l->sections[2].characteristics = kCode;
       },
       true},
      {"file ranges overlap", [](PeLayout* l) { l->sections[1].pointer_to_raw_data = 0x300; },
       false},
      {"RVAs overlap", [](PeLayout* l) { l->sections[1].virtual_address = 0x1100; }, false},
      {"dangling RVAs under another section",
       [](PeLayout* l) { l->sections[2].virtual_address = 0x2300; }, false},
      {"section with no memory",
       [](PeLayout* l) {
         // A section with no memory maps nothing, so its raw data may overlap that of .text.
         l->sections[2].virtual_size = 0;
         l->sections[2].pointer_to_raw_data = 0x300;
       },
       true},
      {"headers cut in the optional header", [](PeLayout* l) { l->file_size = 0x100; }, false},
      {"e_lfanew past the end", [](PeLayout* l) { l->e_lfanew = 0x1000; }, false},
  };
  for (bool x64 : {false, true}) {
    for (const Case& c : kCases) {
      PeLayout layout;
      layout.x64 = x64;
      c.change(&layout);
      Bytes image;
      // BuildPe would write the signature past the buffer here, so the image is built with
      // e_lfanew 0x80 and only the stored field is changed afterwards.
      if (layout.e_lfanew >= layout.file_size) {
        layout.e_lfanew = 0x80;
        image = BuildPe(layout);
        Put<uint32_t>(&image, 60, 0x1000);
      } else if (layout.file_size < 0x200) {
        const size_t cut = layout.file_size;
        layout.file_size = 0x800;
        image = BuildPe(layout);
        image.resize(cut);
      } else {
        image = BuildPe(layout);
      }
      EXPECT_EQ(c.ok, Parse(image, x64) != nullptr) << (x64 ? "x64 " : "x86 ") << c.name;
    }
  }
}

// With a virtual size of 0, .reloc maps no RVA in either direction, yet its raw data still sets
// where the image ends.
TEST(PeDisassemblerTest, ZeroSizedSectionHasNoAddresses) {
  PeLayout layout;
  layout.sections[2].virtual_size = 0;
  const Bytes image = BuildPe(layout);
  std::unique_ptr<Disassembler> disasm = Parse(image, false);
  ASSERT_TRUE(disasm);
  const RvaTranslator& translator = static_cast<PeDisassemblerX86*>(disasm.get())->translator();
  EXPECT_EQ(kUnmappedRva, translator.OffsetToRva(0x600));
  EXPECT_EQ(kUnmappedOffset, translator.RvaToOffset(0x3000));
  // .text maps offset 0x300 to 0x1000 + (0x300 - 0x200).
  EXPECT_EQ(0x1100u, translator.OffsetToRva(0x300));
  // The section's raw data still counts for the image's extent.
  EXPECT_EQ(0x800u, disasm->size());
}

// Sections 1 and 3 have lower RVAs than the section before them (0x1000 after 0x3000, 0x1800 after
// 0x2000). Each gets one warning, section 2 gets none, and the image still parses.
TEST(PeDisassemblerTest, WarnsAboutSectionsOutOfRvaOrder) {
  PeLayout layout;
  layout.sections = {
      {0x3000, 0x100, 0x200, 0x100, kCode},
      {0x1000, 0x100, 0x300, 0x100, kData},
      {0x2000, 0x100, 0x400, 0x100, kData},
      {0x1800, 0x100, 0x500, 0x100, kData},
  };
  const Bytes image = BuildPe(layout);
  base::test::ScopedLogCapture capture;
  ASSERT_TRUE(Parse(image, false));
  ASSERT_EQ(2u, capture.lines.size());
  const char* kMessages[] = {"RVA anomaly found for Section 1\n",
                             "RVA anomaly found for Section 3\n"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(base::LOGGING_WARNING, capture.lines[i].severity);
    EXPECT_EQ("disassembler_win32", capture.lines[i].file);
    EXPECT_EQ(267, capture.lines[i].line);
    EXPECT_EQ(kMessages[i], capture.lines[i].message());
  }
}

// The element ends at the largest PointerToRawData + SizeOfRawData over all sections, whatever
// their file order: 0x200 + 0x200 = 0x400 with appended data, 0x600 + 0x100 = 0x700 when the last
// section comes first, and 0x200 + 0x400 = 0x600 when raw data runs past the memory.
TEST(PeDisassemblerTest, ImageEndsAtTheLastRawData) {
  struct Case {
    const char* name;
    std::vector<Section> sections;
    size_t file_size;
    size_t image_size;
  };
  const Case kCases[] = {
      {"appended data", {{0x1000, 0x200, 0x200, 0x200, kCode}}, 0x900, 0x400},
      {"last section first in the file",
       {{0x1000, 0x100, 0x600, 0x100, kCode}, {0x2000, 0x100, 0x200, 0x100, kData}},
       0x800,
       0x700},
      // Raw data longer than the section's memory still counts.
      {"raw data past the memory", {{0x1000, 0x10, 0x200, 0x400, kCode}}, 0x800, 0x600},
      // Without raw data the image ends where the section table starts.
      {"no raw data", {{0x1000, 0x100, 0x0, 0x0, kCode}}, 0x800, 0x80 + 4 + 20 + 224},
  };
  for (const Case& c : kCases) {
    PeLayout layout;
    layout.sections = c.sections;
    layout.file_size = c.file_size;
    const Bytes image = BuildPe(layout);
    std::unique_ptr<Disassembler> disasm = Parse(image, false);
    ASSERT_TRUE(disasm) << c.name;
    EXPECT_EQ(c.image_size, disasm->size()) << c.name;
    // The element views the caller's buffer rather than a copy of it.
    EXPECT_EQ(image.data(), disasm->image().data()) << c.name;
  }
}

// The groups come in tag order 0, 1, 2, with pool tags equal to type tags. Widths are 2 for a
// relocation entry, the address width for abs32, and 4 for rel32; no group has a mixer.
TEST(PeDisassemblerTest, ReferenceGroups) {
  for (bool x64 : {false, true}) {
    PeLayout layout;
    layout.x64 = x64;
    const Bytes image = BuildPe(layout);
    std::unique_ptr<Disassembler> disasm = Parse(image, x64);
    ASSERT_TRUE(disasm);
    const std::vector<ReferenceGroup> groups = disasm->GetReferenceGroups();
    ASSERT_EQ(3u, groups.size());
    const uint32_t kWidths[] = {2, x64 ? 8u : 4u, 4};
    for (size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(i, groups[i].type_tag()) << x64;
      EXPECT_EQ(i, groups[i].pool_tag()) << x64;
      EXPECT_EQ(kWidths[i], groups[i].width()) << x64;
      EXPECT_FALSE(groups[i].mixer_maker()) << x64;
    }
  }
}

// The x86 layout with code, data and a relocation table (B: the image base):
//   0x200  E8 -> RVA 0x1100               (rel32 at 0x201)
//   0x210  A1 [B + 0x2000]                (abs32 at 0x211)
//   0x220  0F 85 -> RVA 0x1000            (rel32 at 0x222)
//   0x230  FF 15 [B + 0x2004]             (abs32 at 0x232)
//   0x240  E8 -> RVA 0x2000, outside .text: not a reference
//   0x400  B + 0x1000, B + 0x2300 (zero-filled memory), B + 0x1100, B - 1
//   0x410  B + 0x2000, and at 0x412 B + 0x1000 (with B = 0x10000000 both
//          bodies hold addresses)
//   0x600  blocks {0x1000: 3011 3032} {0x2000: 3000 3004 3008 0000}
struct Block {
  // The block's page RVA. Each entry is a 16-bit word with the type in its top 4 bits and the
  // offset within the page in its low 12 bits, so 0x3011 is type 3 at page + 0x011.
  uint32_t page_rva;
  std::vector<uint16_t> entries;
  uint32_t size_of_block = 0;  // 0: 8 + 2 * entries
};

// Writes each block's 8-byte header and its entries one after another, and returns the bytes
// written. The position advances by the real entry count even when size_of_block claims another
// size. For kSmallBlocks that is 12 + 16 = 28.
uint32_t PutBlocks(Bytes* image, size_t at, const std::vector<Block>& blocks) {
  size_t position = at;
  for (const Block& block : blocks) {
    const uint32_t size = block.size_of_block ? block.size_of_block
                                              : 8 + 2 * static_cast<uint32_t>(block.entries.size());
    Put(image, position, block.page_rva);
    Put(image, position + 4, size);
    for (size_t i = 0; i < block.entries.size(); ++i)
      Put(image, position + 8 + 2 * i, block.entries[i]);
    position += 8 + 2 * block.entries.size();
  }
  return static_cast<uint32_t>(position - at);
}

// Page 0x2000 has three real entries and a type-0 padding word, which yields no reference.
const std::vector<Block> kSmallBlocks = {{0x1000, {0x3011, 0x3032}},
                                         {0x2000, {0x3000, 0x3004, 0x3008, 0x0000}}};

// Builds the layout described above: .text filled with 0x90 between the five instructions, the
// data words, and the table at 0x600. Its directory entry points at RVA 0x3000 with the table's
// size unless `directory` overrides it.
Bytes BuildSmallX86(const std::vector<Block>& blocks = kSmallBlocks,
                    std::optional<pe::ImageDataDirectory> directory = std::nullopt,
                    uint32_t image_base = 0x400000) {
  PeLayout layout;
  layout.image_base = image_base;
  Bytes image = BuildPe(layout);
  std::fill(image.begin() + 0x200, image.begin() + 0x400, 0x90);
  // Displacements counted from the end of each instruction: 0x205 + 0xFB = 0x300 (RVA 0x1100);
  // 0x226 - 0x26 = 0x200 (RVA 0x1000); RVA 0x1045 + 0xFBB = 0x2000, which lies outside .text.
  const Bytes code[] = {
      {0xE8, 0xFB, 0x00, 0x00, 0x00},       {0xA1, 0, 0, 0, 0},
      {0x0F, 0x85, 0xDA, 0xFF, 0xFF, 0xFF}, {0xFF, 0x15, 0, 0, 0, 0},
      {0xE8, 0xBB, 0x0F, 0x00, 0x00},
  };
  for (size_t i = 0; i < std::size(code); ++i)
    std::copy(code[i].begin(), code[i].end(), image.begin() + 0x200 + 0x10 * i);
  Put<uint32_t>(&image, 0x211, image_base + 0x2000);
  Put<uint32_t>(&image, 0x232, image_base + 0x2004);
  Put<uint32_t>(&image, 0x400, image_base + 0x1000);
  Put<uint32_t>(&image, 0x404, image_base + 0x2300);
  Put<uint32_t>(&image, 0x408, image_base + 0x1100);
  Put<uint32_t>(&image, 0x40C, image_base - 1);
  Put<uint32_t>(&image, 0x410, image_base + 0x2000);
  // This store overwrites the top half of the word at 0x410. With base 0x400000 that word becomes
  // 0x10002000, outside the image; with base 0x10000000 both words still hold image addresses.
  Put<uint32_t>(&image, 0x412, image_base + 0x1000);
  const uint32_t size = PutBlocks(&image, 0x600, blocks);
  const pe::ImageDataDirectory entry = directory.value_or(pe::ImageDataDirectory{0x3000, size});
  // Data directory 5 of the x86 optional header at 0x98.
  Put(&image, 0x98 + 96 + 8 * pe::kImageDirectoryEntryBaseReloc, entry);
  return image;
}

// Relocation entries sit at 0x608 and 0x60A, after block 0x1000's 8-byte header, and at
// 0x614–0x618 after block 0x2000's header at 0x60C. The padding word at 0x61A yields nothing.
TEST(PeDisassemblerTest, FindsTheReferencesOfASmallImage) {
  const Bytes image = BuildSmallX86();
  std::unique_ptr<Disassembler> disasm = Parse(image, false);
  ASSERT_TRUE(disasm);
  // Fake offsets start at the end of the highest mapped file range: .reloc
  // maps only the 0x100 bytes of its memory, [0x600, 0x700).
  const offset_t fake = 0x700;
  // Each reloc target is the file offset of the RVA the entry patches, e.g. 0x1011 maps to 0x211.
  EXPECT_EQ((std::vector<Reference>{
                {0x608, 0x211}, {0x60A, 0x232}, {0x614, 0x400}, {0x616, 0x404}, {0x618, 0x408}}),
            ReadAll(disasm.get(), 0));
  // B + 0x2300 lies in the zero-filled memory of .data and has no file byte, so its target is the
  // fake offset 0x700 + 0x2300.
  EXPECT_EQ(
      (std::vector<Reference>{
          {0x211, 0x400}, {0x232, 0x404}, {0x400, 0x200}, {0x404, fake + 0x2300}, {0x408, 0x300}}),
      ReadAll(disasm.get(), 1));
  // Only two: the E8 at 0x240 points outside .text.
  EXPECT_EQ((std::vector<Reference>{{0x201, 0x300}, {0x222, 0x200}}), ReadAll(disasm.get(), 2));

  // Readers over a range see only the locations inside it.
  std::vector<ReferenceGroup> groups = disasm->GetReferenceGroups();
  struct Case {
    TypeTag type;
    offset_t lo;
    offset_t hi;
    size_t count;
  };
  // A location counts when lo <= location < hi, whatever its width. [0x232, 0x405) takes 0x404
  // even though its body runs to 0x408, while [0x609, 0x60C) drops 0x608 and [0, 0x201) drops
  // 0x201.
  const Case kCases[] = {{0, 0x60A, 0x616, 2}, {0, 0x609, 0x60C, 1}, {1, 0x232, 0x405, 3},
                         {1, 0x233, 0x404, 1}, {2, 0x202, 0x800, 1}, {2, 0x0, 0x201, 0}};
  for (const Case& c : kCases) {
    std::unique_ptr<ReferenceReader> reader = groups[c.type].MakeReader(disasm.get(), c.lo, c.hi);
    size_t count = 0;
    while (reader->GetNext())
      ++count;
    EXPECT_EQ(c.count, count) << int{c.type} << " " << std::hex << c.lo << "-" << c.hi;
  }
}

// Writing back what was read leaves the image unchanged; writing moved
// targets changes exactly the reference bodies.
TEST(PeDisassemblerTest, WritersEncodeTargets) {
  const Bytes image = BuildSmallX86();
  std::unique_ptr<Disassembler> disasm = Parse(image, false);
  ASSERT_TRUE(disasm);
  std::vector<ReferenceGroup> groups = disasm->GetReferenceGroups();
  for (TypeTag type = 0; type < 3; ++type) {
    Bytes copy = image;
    std::unique_ptr<ReferenceWriter> writer = groups[type].MakeWriter(copy, disasm.get());
    for (const Reference& reference : ReadAll(disasm.get(), type))
      writer->PutNext(reference);
    EXPECT_EQ(image, copy) << int{type};
  }

  Bytes copy = image;
  // Offset 0x500 is RVA 0x2100, which is 0x100 into page 0x2000, so the entry becomes 0x3100 and
  // keeps its type.
  groups[0].MakeWriter(copy, disasm.get())->PutNext({0x616, 0x500});
  // Offset 0x3F0 is RVA 0x11F0, stored as 0x400000 + 0x11F0.
  groups[1].MakeWriter(copy, disasm.get())->PutNext({0x400, 0x3F0});
  // Offset 0x210 is RVA 0x1010. The displacement is measured from the end of the 4-byte field, RVA
  // 0x1005, giving 0xB.
  groups[2].MakeWriter(copy, disasm.get())->PutNext({0x201, 0x210});
  Bytes expected = image;
  Put<uint16_t>(&expected, 0x616, 0x3100);
  Put<uint32_t>(&expected, 0x400, 0x4011F0);
  Put<int32_t>(&expected, 0x201, 0x1010 - 0x1005);
  EXPECT_EQ(expected, copy);
}

TEST(PeDisassemblerTest, RelocationTableProblems) {
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    std::optional<pe::ImageDataDirectory> directory;
    uint32_t image_base;
    // Whether the table is read (else the relocation writer does nothing).
    bool table;
    size_t relocs;
    size_t abs32;
    std::vector<std::string> messages;
  };
  // A table is either rejected whole or read. Rejected means no relocations, no abs32, and a
  // relocation writer that does nothing; this happens for a directory 4 bytes longer than the
  // blocks (32 against 28), a one-entry block of size 10, an unmapped directory RVA, a size past
  // the raw data, or an empty directory. A read table can still yield no reference (entry types 10
  // and 0) or lose abs32 bodies: one holding B - 1, or one of two bodies at 0x410 and 0x412 that
  // overlap.
  const Case kCases[] = {
      {"valid", kSmallBlocks, std::nullopt, 0x400000, true, 5, 5, {}},
      {"four trailing zero bytes",
       kSmallBlocks,
       pe::ImageDataDirectory{0x3000, 32},
       0x400000,
       false,
       0,
       0,
       {}},
      {"header-only block",
       {{0x1000, {0x3011, 0x3032}}, {0x5000, {}}, {0x2000, {0x3000, 0x3004, 0x3008, 0x0000}}},
       std::nullopt,
       0x400000,
       true,
       5,
       5,
       {}},
      {"SizeOfBlock 10", {{0x1000, {0x3011}}}, std::nullopt, 0x400000, false, 0, 0, {}},
      {"other entry types", {{0x1000, {0xA011, 0x0032}}}, std::nullopt, 0x400000, true, 0, 0, {}},
      {"directory at no address",
       kSmallBlocks,
       pe::ImageDataDirectory{0x5000, 28},
       0x400000,
       false,
       0,
       0,
       {}},
      {"directory past the raw data",
       kSmallBlocks,
       pe::ImageDataDirectory{0x3000, 0x201},
       0x400000,
       false,
       0,
       0,
       {}},
      {"no directory", kSmallBlocks, pe::ImageDataDirectory{0, 0}, 0x400000, false, 0, 0, {}},
      {"bodies 2 bytes apart",
       {{0x2000, {0x3010, 0x3012}}},
       std::nullopt,
       0x10000000,
       true,
       2,
       1,
       {"Removed 1 abs32 references with overlapping bodies."}},
      {"address below the image base",
       {{0x2000, {0x3000, 0x300C}}},
       std::nullopt,
       0x400000,
       true,
       2,
       1,
       {"Removed 1 untranslatable abs32 references."}},
      {"both",
       {{0x2000, {0x3000, 0x300C, 0x3010, 0x3012}}},
       std::nullopt,
       0x10000000,
       true,
       4,
       2,
       {"Removed 1 untranslatable abs32 references.",
        "Removed 1 abs32 references with overlapping bodies."}},
  };
  for (const Case& c : kCases) {
    const Bytes image = BuildSmallX86(c.blocks, c.directory, c.image_base);
    // Captures the warnings of the parse and the lazy reads that follow it.
    base::test::ScopedLogCapture capture;
    std::unique_ptr<Disassembler> disasm = Parse(image, false);
    ASSERT_TRUE(disasm) << c.name;
    EXPECT_EQ(c.relocs, ReadAll(disasm.get(), 0).size()) << c.name;
    EXPECT_EQ(c.abs32, ReadAll(disasm.get(), 1).size()) << c.name;
    // The relative references do not depend on the table.
    EXPECT_EQ((std::vector<Reference>{{0x201, 0x300}, {0x222, 0x200}}), ReadAll(disasm.get(), 2))
        << c.name;
    ASSERT_EQ(c.messages.size(), capture.lines.size()) << c.name;
    for (size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(base::LOGGING_WARNING, capture.lines[i].severity) << c.name;
      EXPECT_EQ("disassembler_win32", capture.lines[i].file) << c.name;
      // The two messages come from separate log sites; the untranslatable count is logged before
      // the overlap count.
      EXPECT_EQ(c.messages[i].find("overlapping") != std::string::npos ? 349 : 343,
                capture.lines[i].line)
          << c.name;
      EXPECT_EQ(c.messages[i] + "\n", capture.lines[i].message()) << c.name;
    }
    // Without a usable table the writers do nothing.
    if (!c.table) {
      Bytes copy = image;
      // Without a usable table this write would change entry 0x608; it must leave every byte
      // alone.
      disasm->GetReferenceGroups()[0].MakeWriter(copy, disasm.get())->PutNext({0x608, 0x300});
      EXPECT_EQ(image, copy) << c.name;
    }
  }
}

TEST(PeDisassemblerTest, X64UsesEightByteAddressesAndType10) {
  PeLayout layout;
  layout.x64 = true;
  layout.image_base = 0x140000000ull;
  Bytes image = BuildPe(layout);
  std::fill(image.begin() + 0x200, image.begin() + 0x400, 0x90);
  // 0x200: mov rax, [rip + d] -> RVA 0x2008 (another section); 0x210: call
  // -> RVA 0x1000; 0x220: jmp [rip + d] -> RVA 0x2300 (zero-filled memory).
  const Bytes code[] = {{0x48, 0x8B, 0x05, 0x01, 0x10, 0x00, 0x00},
                        {0xE8, 0xEB, 0xFF, 0xFF, 0xFF},
                        {0xFF, 0x25, 0xDA, 0x12, 0x00, 0x00}};
  for (size_t i = 0; i < std::size(code); ++i)
    std::copy(code[i].begin(), code[i].end(), image.begin() + 0x200 + 0x10 * i);
  Put<uint64_t>(&image, 0x400, 0x140001000ull);
  Put<uint64_t>(&image, 0x408, 0x140002300ull);
  Put<uint64_t>(&image, 0x410, 0x140001010ull);
  const uint32_t size =
      PutBlocks(&image, 0x600, {{0x2000, {0xA000, 0xA008, 0x3010, 0xA014, 0xA018, 0x0000}}});
  // The directory array of the x64 optional header starts 112 bytes into it.
  Put(&image, 0x80 + 24 + 112 + 8 * pe::kImageDirectoryEntryBaseReloc,
      pe::ImageDataDirectory{0x3000, size});

  base::test::ScopedLogCapture capture;
  std::unique_ptr<Disassembler> disasm = Parse(image, true);
  ASSERT_TRUE(disasm);
  const offset_t fake = 0x700;
  // The type-3 entry is not an x64 relocation; the bodies at 0x414 and 0x418
  // hold no address (1 and 0).
  EXPECT_EQ(
      (std::vector<Reference>{{0x608, 0x400}, {0x60A, 0x408}, {0x60E, 0x414}, {0x610, 0x418}}),
      ReadAll(disasm.get(), 0));
  // Only the first two abs32 survive: 0x414 holds the top half of 0x140001010 (1) and 0x418 holds
  // 0, both below the image base.
  EXPECT_EQ((std::vector<Reference>{{0x400, 0x200}, {0x408, fake + 0x2300}}),
            ReadAll(disasm.get(), 1));
  // The body of the RIP-relative mov starts at 0x203, after the REX byte, the opcode and the ModRM
  // byte.
  EXPECT_EQ((std::vector<Reference>{{0x203, 0x408}, {0x211, 0x200}, {0x222, fake + 0x2300}}),
            ReadAll(disasm.get(), 2));
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ("Removed 2 untranslatable abs32 references.\n", capture.lines[0].message());

  Bytes copy = image;
  disasm->GetReferenceGroups()[1].MakeWriter(copy, disasm.get())->PutNext({0x408, 0x3F8});
  // Offset 0x3F8 is RVA 0x11F8, written as all 8 bytes of 0x140000000 + 0x11F8.
  EXPECT_EQ(0x1400011F8ull, Get<uint64_t>(copy, 0x408));
  disasm->GetReferenceGroups()[0].MakeWriter(copy, disasm.get())->PutNext({0x60A, 0x410});
  // Offset 0x410 is RVA 0x2010, so the entry keeps type 0xA and gets page offset 0x010.
  EXPECT_EQ(0xA010, Get<uint16_t>(copy, 0x60A));
}

// Damaged images, parsed under the sanitizers: every cut of the small
// image, and every header byte set to 0x00 and to 0xFF. Whatever parses must
// give references whose bodies lie inside the image, and writers must stay
// inside it.
TEST(PeDisassemblerTest, DamagedImagesStayInBounds) {
  std::vector<std::pair<Bytes, bool>> images;
  for (bool x64 : {false, true}) {
    Bytes whole;
    if (x64) {
      PeLayout layout;
      layout.x64 = true;
      whole = BuildPe(layout);
    } else {
      whole = BuildSmallX86();
    }
    // Every prefix length up to 0x220, then every seventh length to the full size.
    for (size_t size = 0; size <= whole.size(); size += (size < 0x220 ? 1 : 7))
      images.emplace_back(Bytes(whole.begin(), whole.begin() + size), x64);
    // Sets each of the first 0x220 bytes, which hold the headers, the section table and the start
    // of .text, once to 0x00 and once to 0xFF.
    for (size_t at = 0; at < 0x220; ++at) {
      for (uint8_t value : {0x00, 0xFF}) {
        Bytes damaged = whole;
        damaged[at] = value;
        images.emplace_back(std::move(damaged), x64);
      }
    }
  }
  base::test::ScopedLogCapture quiet;
  size_t parsed = 0;
  for (const auto& [image, x64] : images) {
    std::unique_ptr<Disassembler> disasm = Parse(image, x64);
    if (!disasm)
      continue;
    ++parsed;
    // The element never claims more bytes than the buffer holds.
    ASSERT_LE(disasm->size(), image.size());
    std::vector<ReferenceGroup> groups = disasm->GetReferenceGroups();
    for (const ReferenceGroup& group : groups) {
      const std::vector<Reference> references = ReadAll(disasm.get(), group.type_tag());
      // Writers get only the element's bytes, so any write past size() would fall outside `copy`.
      Bytes copy(image.begin(), image.begin() + disasm->size());
      std::unique_ptr<ReferenceWriter> writer = group.MakeWriter(copy, disasm.get());
      for (const Reference& reference : references) {
        EXPECT_LE(reference.location + group.width(), disasm->size());
        writer->PutNext(reference);
      }
      // What was read is written back unchanged.
      EXPECT_TRUE(std::equal(copy.begin(), copy.end(), image.begin())) << int{group.type_tag()};
    }
  }
  // The damage leaves many images readable.
  EXPECT_GT(parsed, images.size() / 4);
}

// Images built at test time from testdata/pe/*.c with clang and lld
// (executable_fixtures_for_testing.h), and compared with what the LLVM tools
// (independent of this code) list.

using Fixture = test::PeFixture;
using test::kPeFixtures;
using test::PeFixturePath;

// Names a fixture and its changed build for trace output.
std::string Describe(const Fixture& fixture, bool changed) {
  return std::string(fixture.name) + (changed ? " changed" : "");
}

Bytes ReadBytes(const std::string& path) {
  // Reads the whole file; a path that cannot be opened gives an empty vector.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs one of the LLVM tools (Debian package llvm); its output.
std::string RunTool(const std::vector<std::string>& argv) {
  // A nonzero exit status is reported as a failure, and the output is still returned.
  const winsys::test::CommandResult result = winsys::test::RunCommand(argv);
  EXPECT_EQ(0, result.exit_code) << argv[0] << " (Debian package llvm) is needed: " << result.err;
  return result.out;
}

std::string Trim(const std::string& text) {
  // Strips spaces and tabs at both ends and a trailing carriage return; a line of blanks gives an
  // empty string.
  const size_t begin = text.find_first_not_of(" \t");
  const size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? std::string() : text.substr(begin, end + 1 - begin);
}

// "Key: value" lines of llvm-readobj, in order.
std::vector<std::pair<std::string, std::string>> KeyValues(const std::string& output) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first colon only, so values keep any later colons; lines without a colon are
    // skipped.
    const size_t colon = line.find(':');
    if (colon != std::string::npos)
      pairs.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return pairs;
}

uint64_t Number(const std::string& text) {
  // Base 0 reads "0x"-prefixed values as hex and the others as decimal.
  return std::stoull(text, nullptr, 0);
}

// What the LLVM tools say about an image.
struct Oracle {
  struct Section {
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;
    uint32_t pointer_to_raw_data = 0;
    uint32_t size_of_raw_data = 0;
  };
  uint64_t image_base = 0;
  std::vector<Section> sections;
  // Address (RVA) of every base relocation of the image's type.
  std::vector<uint32_t> relocations;
  // {displacement RVA, target RVA} of the instructions the scan looks for.
  std::vector<std::pair<uint32_t, uint32_t>> rel32;

  // The RVA of an image offset: a file byte of a section, or a fake offset
  // (the end of the highest mapped file range plus the RVA).
  std::optional<uint32_t> Rva(offset_t offset, size_t image_size) const {
    // Fake offsets follow the disassembler's: the base is the highest end of a mapped file range,
    // pointer + min(raw size, virtual size), over sections with memory. For the small image that
    // is 0x600 + 0x100 = 0x700, so offset 0x2A00 gives RVA 0x2300.
    if (offset >= image_size) {
      uint32_t fake_base = 0;
      for (const Section& s : sections) {
        if (s.virtual_size)
          fake_base = std::max(
              fake_base, s.pointer_to_raw_data + std::min(s.size_of_raw_data, s.virtual_size));
      }
      return offset - fake_base;
    }
    // The mapped length is min(raw size, virtual size), so raw padding past the memory and
    // zero-filled memory both give nullopt.
    for (const Section& s : sections) {
      if (offset >= s.pointer_to_raw_data &&
          offset - s.pointer_to_raw_data < std::min(s.size_of_raw_data, s.virtual_size)) {
        return s.virtual_address + (offset - s.pointer_to_raw_data);
      }
    }
    return std::nullopt;
  }

  // The inverse of Rva for file bytes; RVAs with no file byte give nullopt.
  std::optional<uint32_t> Offset(uint32_t rva) const {
    for (const Section& s : sections) {
      if (rva >= s.virtual_address &&
          rva - s.virtual_address < std::min(s.size_of_raw_data, s.virtual_size)) {
        return s.pointer_to_raw_data + (rva - s.virtual_address);
      }
    }
    return std::nullopt;
  }
};

// The x86 segment override, operand and address size, lock and rep prefixes; on x64 the REX bytes
// 0x40–0x4F as well.
bool IsPrefix(uint8_t byte, bool x64) {
  switch (byte) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3:
      return true;
    default:
      return x64 && (byte & 0xF0) == 0x40;
  }
}

// The listing's instructions that carry a displacement of the kinds the scan
// looks for: {offset of the displacement in the instruction, whether the
// target is the RIP-relative comment}; none for the others.
std::optional<std::pair<size_t, bool>> Rel32Field(const Bytes& instruction, bool x64) {
  // Prefixes are skipped first, so "48 8b 05 bd 1f 00 00" has its opcode at index 1 and its field
  // at index 3.
  size_t i = 0;
  while (i < instruction.size() && IsPrefix(instruction[i], x64))
    ++i;
  if (i >= instruction.size())
    return std::nullopt;
  const uint8_t op = instruction[i];
  const uint8_t next = i + 1 < instruction.size() ? instruction[i + 1] : 0;
  // A call or jmp with a 4-byte displacement is exactly 5 bytes past the prefixes, and a two-byte
  // Jcc exactly 6. Shorter encodings carry no rel32.
  if ((op == 0xE8 || op == 0xE9) && instruction.size() == i + 5)
    return std::make_pair(i + 1, false);
  if (op == 0x0F && (next & 0xF0) == 0x80 && instruction.size() == i + 6)
    return std::make_pair(i + 2, false);
  if (!x64)
    return std::nullopt;
  // ModRM with mod 00 and rm 101 is RIP-relative in 64-bit mode; for x86 this encoding is an
  // absolute address, so it counts only on x64.
  if ((op == 0x89 || op == 0x8B || op == 0x8D) && (next & 0xC7) == 0x05)
    return std::make_pair(i + 2, true);
  if (op == 0xFF && (next == 0x15 || next == 0x25))
    return std::make_pair(i + 2, true);
  return std::nullopt;
}

// The rel32 instructions of `llvm-objdump -d` output: lines such as
// "  401011: e8 3a 00 00 00   \tcalll\t0x401050 <.text+0x50>" and
// "140001054: 48 8b 05 bd 1f 00 00  \tmovq\t8125(%rip), %rax  # 0x140003018".
std::vector<std::pair<uint32_t, uint32_t>> ListedRel32(const std::string& listing,
                                                       uint64_t image_base,
                                                       bool x64) {
  std::vector<std::pair<uint32_t, uint32_t>> found;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    // The byte column ends at the first tab after the address's colon.
    const size_t tab = line.find('\t', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || tab == std::string::npos)
      continue;
    const std::string address = Trim(line.substr(0, colon));
    // Only lines whose text before the colon is lowercase hex are instructions; section and label
    // lines are dropped.
    if (address.empty() || address.find_first_not_of("0123456789abcdef") != std::string::npos)
      continue;
    Bytes instruction;
    std::istringstream bytes(line.substr(colon + 1, tab - colon - 1));
    std::string byte;
    while (bytes >> byte)
      instruction.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    const std::optional<std::pair<size_t, bool>> field = Rel32Field(instruction, x64);
    if (!field)
      continue;
    const std::string operands = line.substr(tab);
    // "# 0x" + 2 lands on the "0x" of the listed target. When the text is not found, npos + 2
    // wraps to 1, which the check below catches with target_at < 2.
    const size_t target_at = field->second ? operands.find("# 0x") + 2 : operands.find("0x");
    if (target_at == std::string::npos || target_at < 2) {
      ADD_FAILURE() << "no target in: " << line;
      continue;
    }
    // For the first example line with an image base of 0x400000: 0x401011 + 1 - base gives
    // displacement RVA 0x1012, and the target 0x401050 gives RVA 0x1050.
    const uint64_t location = std::stoull(address, nullptr, 16) + field->first - image_base;
    const uint64_t target = std::stoull(operands.substr(target_at), nullptr, 16) - image_base;
    found.emplace_back(static_cast<uint32_t>(location), static_cast<uint32_t>(target));
  }
  std::sort(found.begin(), found.end());
  return found;
}

Oracle AskTools(const std::string& path, bool x64) {
  Oracle oracle;
  // Only ImageBase is taken from the file headers.
  for (const auto& [key, value] : KeyValues(RunTool({"llvm-readobj", "--file-headers", path}))) {
    if (key == "ImageBase")
      oracle.image_base = Number(value);
  }
  for (const auto& [key, value] : KeyValues(RunTool({"llvm-readobj", "--sections", path}))) {
    if (key == "Section {" || key == "Name")
      continue;
    // VirtualSize starts a new section, which relies on readobj printing it before the section's
    // other fields; fields seen before any section are ignored.
    if (key == "VirtualSize") {
      oracle.sections.emplace_back();
      oracle.sections.back().virtual_size = static_cast<uint32_t>(Number(value));
    } else if (key == "VirtualAddress" && !oracle.sections.empty()) {
      oracle.sections.back().virtual_address = static_cast<uint32_t>(Number(value));
    } else if (key == "RawDataSize" && !oracle.sections.empty()) {
      oracle.sections.back().size_of_raw_data = static_cast<uint32_t>(Number(value));
    } else if (key == "PointerToRawData" && !oracle.sections.empty()) {
      oracle.sections.back().pointer_to_raw_data = static_cast<uint32_t>(Number(value));
    }
  }
  std::string type;
  // Each entry's Type line comes before its Address, and only entries of the variant's relocation
  // type count, like those the disassembler reads.
  for (const auto& [key, value] : KeyValues(RunTool({"llvm-readobj", "--coff-basereloc", path}))) {
    if (key == "Type")
      type = value;
    if (key == "Address" && type == (x64 ? "DIR64" : "HIGHLOW"))
      oracle.relocations.push_back(static_cast<uint32_t>(Number(value)));
  }
  std::sort(oracle.relocations.begin(), oracle.relocations.end());
  oracle.rel32 = ListedRel32(RunTool({"llvm-objdump", "-d", path}), oracle.image_base, x64);
  return oracle;
}

// Turns the location and target of each reference into RVAs and sorts them. An unmappable value
// becomes kUnmappedRva and shows up as a mismatch.
std::vector<std::pair<uint32_t, uint32_t>> AsRvas(const Oracle& oracle,
                                                  const std::vector<Reference>& references,
                                                  size_t image_size) {
  std::vector<std::pair<uint32_t, uint32_t>> rvas;
  for (const Reference& r : references) {
    rvas.emplace_back(oracle.Rva(r.location, image_size).value_or(kUnmappedRva),
                      oracle.Rva(r.target, image_size).value_or(kUnmappedRva));
  }
  std::sort(rvas.begin(), rvas.end());
  return rvas;
}

TEST(PeDisassemblerFixtureTest, FindsWhatTheToolsList) {
  for (const Fixture& fixture : kPeFixtures) {
    for (bool changed : {false, true}) {
      SCOPED_TRACE(Describe(fixture, changed));
      const std::string& path = PeFixturePath(fixture, changed);
      const Bytes image = ReadBytes(path);
      const Oracle oracle = AskTools(path, fixture.x64);
      ASSERT_FALSE(oracle.sections.empty());
      ASSERT_FALSE(oracle.relocations.empty());
      ASSERT_FALSE(oracle.rel32.empty());

      std::unique_ptr<Disassembler> disasm = Parse(image, fixture.x64);
      ASSERT_TRUE(disasm);
      // The fixtures carry no appended bytes, so the element covers the whole file.
      EXPECT_EQ(image.size(), disasm->size());
      const size_t width = fixture.x64 ? 8 : 4;

      // Relocations: one reference per listed entry, at the entry, pointing
      // at the address it patches.
      const std::vector<Reference> relocs = ReadAll(disasm.get(), 0);
      std::vector<uint32_t> reloc_targets;
      for (const Reference& r : relocs) {
        reloc_targets.push_back(oracle.Rva(r.target, image.size()).value_or(kUnmappedRva));
        // The entry's top 4 bits hold the variant's type, and its low 12 bits hold the offset of
        // the patched RVA within its page.
        EXPECT_EQ(fixture.x64 ? 0xA : 0x3, Get<uint16_t>(image, r.location) >> 12);
        EXPECT_EQ(reloc_targets.back() & 0xFFF, Get<uint16_t>(image, r.location) & 0xFFFu);
      }
      std::sort(reloc_targets.begin(), reloc_targets.end());
      EXPECT_EQ(oracle.relocations, reloc_targets);

      // Absolute addresses: one per relocation, pointing where the address
      // stored in the file points.
      std::vector<std::pair<uint32_t, uint32_t>> expected_abs32;
      // Expected abs32: each relocated RVA paired with the RVA of the address stored there.
      for (uint32_t rva : oracle.relocations) {
        const std::optional<uint32_t> offset = oracle.Offset(rva);
        ASSERT_TRUE(offset) << std::hex << rva;
        const uint64_t address =
            width == 8 ? Get<uint64_t>(image, *offset) : Get<uint32_t>(image, *offset);
        expected_abs32.emplace_back(rva, static_cast<uint32_t>(address - oracle.image_base));
      }
      EXPECT_EQ(expected_abs32, AsRvas(oracle, ReadAll(disasm.get(), 1), image.size()));

      // Relative displacements: those of the listing, no more, no less. The
      // scan guesses from byte patterns; in these images the patterns that
      // are no instruction (an E8 inside "add eax, 1000") have targets that
      // no section holds, so the guesses and the listing agree.
      EXPECT_EQ(oracle.rel32, AsRvas(oracle, ReadAll(disasm.get(), 2), image.size()));
    }
  }
}

// Writers checked by the tools again: the relocation entries and branch
// displacements of a copy are pointed elsewhere, and the listings of the
// copy must show exactly the new targets.
TEST(PeDisassemblerFixtureTest, WrittenReferencesAreWhatTheToolsRead) {
  winsys::test::TempFolder folder;
  for (const Fixture& fixture : kPeFixtures) {
    SCOPED_TRACE(fixture.name);
    const std::string& path = PeFixturePath(fixture, false);
    const Bytes image = ReadBytes(path);
    const Oracle oracle = AskTools(path, fixture.x64);
    std::unique_ptr<Disassembler> disasm = Parse(image, fixture.x64);
    ASSERT_TRUE(disasm);
    std::vector<ReferenceGroup> groups = disasm->GetReferenceGroups();

    // Writing back what was read changes nothing.
    for (TypeTag type = 0; type < 3; ++type) {
      Bytes copy = image;
      std::unique_ptr<ReferenceWriter> writer = groups[type].MakeWriter(copy, disasm.get());
      for (const Reference& reference : ReadAll(disasm.get(), type))
        writer->PutNext(reference);
      EXPECT_EQ(image, copy) << int{type};
    }

    Bytes copy = image;
    // Each relocation moves 8 bytes further inside its page.
    std::vector<uint32_t> moved_relocations;
    {
      std::unique_ptr<ReferenceWriter> writer = groups[0].MakeWriter(copy, disasm.get());
      for (const Reference& r : ReadAll(disasm.get(), 0)) {
        const uint32_t rva = *oracle.Rva(r.target, image.size());
        // A move counts only if it stays inside the 4 KiB page, so the 12-bit entry can hold it,
        // and if the bytes 8 further map to RVA + 8 under the oracle.
        const bool fits =
            (rva & 0xFFF) < 0xFF8 && oracle.Rva(r.target + 8, image.size()) == rva + 8;
        // An entry that cannot move keeps its RVA in the expected list.
        moved_relocations.push_back(fits ? rva + 8 : rva);
        if (fits)
          writer->PutNext({r.location, r.target + 8});
      }
    }
    std::sort(moved_relocations.begin(), moved_relocations.end());
    // Each branch takes the target of the next one.
    const std::vector<Reference> rel32 = ReadAll(disasm.get(), 2);
    std::vector<std::pair<uint32_t, uint32_t>> moved_rel32;
    {
      std::unique_ptr<ReferenceWriter> writer = groups[2].MakeWriter(copy, disasm.get());
      for (size_t i = 0; i < rel32.size(); ++i) {
        // The modulo gives the last branch the first one's target; with a single branch nothing
        // changes.
        const Reference moved = {rel32[i].location, rel32[(i + 1) % rel32.size()].target};
        writer->PutNext(moved);
        moved_rel32.emplace_back(*oracle.Rva(moved.location, image.size()),
                                 *oracle.Rva(moved.target, image.size()));
      }
    }
    std::sort(moved_rel32.begin(), moved_rel32.end());
    // At least one written value has to differ, or the comparison with the tools proves nothing.
    EXPECT_NE(image, copy);

    const std::string copy_path = folder.File(std::string(fixture.name) + "-moved");
    {
      std::ofstream out(copy_path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(copy.data()),
                static_cast<std::streamsize>(copy.size()));
    }
    // The tools read the rewritten copy from disk, with no knowledge of this code.
    const Oracle after = AskTools(copy_path, fixture.x64);
    EXPECT_EQ(moved_relocations, after.relocations);
    EXPECT_EQ(moved_rel32, after.rel32);
  }
}

// Bytes appended after the last section (such as a signature) are not part
// of the element's image; parsing with or without them gives the same
// references.
TEST(PeDisassemblerFixtureTest, AppendedBytesAreLeftOut) {
  const Fixture& fixture = kPeFixtures[0];
  const Bytes image = ReadBytes(PeFixturePath(fixture, false));
  Bytes longer = image;
  // 0x300 bytes of 0xE8, the call opcode, which a scan over the appended bytes would take for
  // branches.
  longer.insert(longer.end(), 0x300, 0xE8);
  std::unique_ptr<Disassembler> plain = Parse(image, fixture.x64);
  std::unique_ptr<Disassembler> appended = Parse(longer, fixture.x64);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(appended);
  // The appended bytes are not counted in the element's size.
  EXPECT_EQ(image.size(), appended->size());
  for (TypeTag type = 0; type < 3; ++type)
    EXPECT_EQ(ReadAll(plain.get(), type), ReadAll(appended.get(), type)) << int{type};
}

}  // namespace
}  // namespace gorlami
