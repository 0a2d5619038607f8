/*
 * Tests the ELF disassemblers against what llvm-readelf and llvm-objdump report for the same
 * fixture files. Sections, relocations and disassembled branches are parsed from the tools' text
 * into small structs, turned into {type tag, location, target} tuples, and compared as sets with
 * what each reference group's reader yields. Writers are checked by clearing every reference in a
 * copy of the image and requiring the writers to restore the original bytes. ElfEditor rewrites
 * header fields of real images to fix which malformed files parse and how far they are trimmed.
 * ReadSections runs first in each test, since AddressToOffset, SectionName, ReadRelocs and
 * ExpectedRel32 all take its result.
 */
#include "components/gorlami/disassembler_elf.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "components/gorlami/element_detection.h"
#include "components/gorlami/executable_fixtures_for_testing.h"
#include "components/gorlami/type_elf.h"
#include "gtest/gtest.h"
#include "testing/file_bytes.h"
#include "testing/run_command.h"

namespace gorlami {
namespace {

using winsys::test::CommandResult;
using winsys::test::RunCommand;

// The shared objects the tests parse, built at test time from
// testdata/elf/branches.c, as they are and with MOVED_CODE.
using Fixture = test::ElfFixture;
// Later tests pick fixtures by position: indexes 0 and 2 are edited as 32-bit images and 1 and 4
// as 64-bit ones, index 1 must be x86-64, and 2 and 3 must be the ARM and THUMB2 builds, so the
// order of this table matters.
constexpr const auto& kFixtures = test::kElfFixtures;

const std::string& FixturePath(const Fixture& fixture, bool moved) {
  return test::ElfFixturePath(fixture, moved);
}

// Runs one of the LLVM tools (Debian package llvm) and gives its output.
std::string RunTool(const std::vector<std::string>& argv) {
  const CommandResult result = RunCommand(argv);
  // EXPECT rather than ASSERT: a failing tool records a failure, and the caller still parses
  // whatever output was captured, so later count checks fail as well.
  EXPECT_EQ(0, result.exit_code) << argv[0] << " (Debian package llvm) is needed: " << result.err;
  return result.out;
}

std::vector<std::string> Split(const std::string& line) {
  // Splits on runs of whitespace; a blank line gives an empty vector, which callers skip.
  std::istringstream in(line);
  return std::vector<std::string>(std::istream_iterator<std::string>(in), {});
}

uint64_t Hex(const std::string& text) {
  // Uses strtoull rules in base 16: an optional 0x prefix is accepted and parsing stops at the
  // first non-hex character, so Hex("2f8") and Hex("0x2f8") are both 760. Text with no hex digit
  // at all throws std::invalid_argument.
  return std::stoull(text, nullptr, 16);
}

// A section as llvm-readelf lists it.
struct SectionInfo {
  std::string name;
  std::string type;
  // sh_addr; 0 marks a section that AddressToOffset and SectionName treat as not loaded.
  uint64_t addr = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entsize = 0;
  // The Flg column as printed, such as "AX"; empty when the row has no flags.
  std::string flags;
};

std::vector<SectionInfo> ReadSections(const std::string& path) {
  std::vector<SectionInfo> sections;
  std::istringstream lines(RunTool({"llvm-readelf", "-S", "--wide", path}));
  std::string line;
  while (std::getline(lines, line)) {
    // "  [Nr] Name Type Address Off Size ES [Flg] Lk Inf Al"; the null
    // section has no name.
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    // Only rows whose brackets hold nothing but digits and spaces, like "[ 5]", are sections; the
    // column header "[Nr]" fails because 'N' is the first character that is neither.
    if (open == std::string::npos || close == std::string::npos || open > close ||
        line.find_first_not_of(" 0123456789", open + 1) != close) {
      continue;
    }
    const std::vector<std::string> fields = Split(line.substr(close + 1));
    // The unnamed null section leaves 8 fields and is skipped here. A named row has 9 fields, or
    // 10 when its Flg column is filled.
    if (fields.size() < 9)
      continue;
    SectionInfo section;
    section.name = fields[0];
    section.type = fields[1];
    section.addr = Hex(fields[2]);
    section.offset = Hex(fields[3]);
    section.size = Hex(fields[4]);
    section.entsize = Hex(fields[5]);
    // With 9 fields, field 6 is the link column, so flags stay empty.
    if (fields.size() == 10)
      section.flags = fields[6];
    sections.push_back(section);
  }
  return sections;
}

// The offset of a loaded address, through the section that holds it. A
// zero-filled section maps its addresses onto the file bytes from its
// sh_offset on, as if it had them; a thread-local one maps nothing.
std::optional<uint64_t> AddressToOffset(const std::vector<SectionInfo>& sections,
                                        uint64_t address,
                                        bool executable_only = false) {
  // The first section that holds `address` wins. Example: addr 0x1000, offset 0x800, size 0x100
  // maps 0x1010 to 0x810.
  for (const SectionInfo& s : sections) {
    // The subtraction runs only after the lower-bound test, so it cannot wrap; with the section
    // above, 0x1100 gives 0x100 >= size and is skipped.
    if (s.addr == 0 || address < s.addr || address - s.addr >= s.size)
      continue;
    // A thread-local zero-filled section ('T' flag) maps nothing, so the search goes on to the
    // next section.
    if (s.type == "NOBITS" && s.flags.find('T') != std::string::npos)
      continue;
    // Branch targets use this to require an 'X' section.
    if (executable_only && s.flags.find('X') == std::string::npos)
      continue;
    return s.offset + (address - s.addr);
  }
  return std::nullopt;
}

// The name of the loaded section that holds `address`, or "".
std::string SectionName(const std::vector<SectionInfo>& sections, uint64_t address) {
  // Unlike AddressToOffset, this skips neither thread-local nor non-executable sections; the first
  // holder wins.
  for (const SectionInfo& s : sections) {
    if (s.addr != 0 && address >= s.addr && address - s.addr < s.size)
      return s.name;
  }
  return "";
}

// A relocation entry as llvm-readelf lists it.
struct RelocInfo {
  uint64_t entry_offset;  // where the entry is in the file
  uint64_t r_offset;
  std::string type;
  // Set only when the entry line has exactly four fields, the last being taken as the addend.
  std::optional<uint64_t> addend;
};

std::vector<RelocInfo> ReadRelocs(const std::string& path,
                                  const std::vector<SectionInfo>& sections) {
  std::vector<RelocInfo> relocs;
  std::istringstream lines(RunTool({"llvm-readelf", "-r", path}));
  std::string line;
  // Each entry line advances next_entry by its section's entry size, whatever the relocation type.
  // Non-relative entries thus still move the count, and relative ones get their true file
  // position. Example: ".rela.dyn" at 0x2f8 with entsize 0x18 puts its entries at 0x2f8, 0x310 and
  // 0x328.
  uint64_t next_entry = 0;
  uint64_t entry_size = 0;
  while (std::getline(lines, line)) {
    // "Relocation section '.rela.dyn' at offset 0x2f8 contains 8 entries:"
    static constexpr char kHeader[] = "Relocation section '";
    static constexpr char kAt[] = "' at offset 0x";
    // rfind(..., 0) == 0 is a starts-with test; the section name lies between the quote and "' at
    // offset 0x".
    if (line.rfind(kHeader, 0) == 0 && line.find(kAt) != std::string::npos) {
      const size_t at = line.find(kAt);
      const std::string name = line.substr(strlen(kHeader), at - strlen(kHeader));
      next_entry = Hex(line.substr(at + strlen(kAt)));
      entry_size = 0;
      // The entry size comes from ReadSections by name; a zero means the name was not found, and
      // the expectation below flags it.
      for (const SectionInfo& s : sections) {
        if (s.name == name)
          entry_size = s.entsize;
      }
      EXPECT_NE(0u, entry_size) << line;
      continue;
    }
    const std::vector<std::string> fields = Split(line);
    // Entry lines are recognised by a third field that starts with "R_"; this drops the column
    // header and blank lines.
    if (fields.size() < 3 || fields[2].rfind("R_", 0) != 0)
      continue;
    RelocInfo reloc{next_entry, Hex(fields[0]), fields[2], std::nullopt};
    if (fields.size() == 4)
      reloc.addend = Hex(fields[3]);
    relocs.push_back(reloc);
    next_entry += entry_size;
  }
  return relocs;
}

bool IsRelativeType(const std::string& type) {
  // Requires the exact suffix "_RELATIVE" after at least one character: "R_386_RELATIVE" matches,
  // while "R_X86_64_IRELATIVE" ends in "IRELATIVE" and does not.
  return type.size() > 9 && type.compare(type.size() - 9, 9, "_RELATIVE") == 0;
}

// An instruction with a resolved target, as llvm-objdump shows it.
struct Instruction {
  uint64_t address;
  std::vector<uint8_t> bytes;
  std::string mnemonic;
  uint64_t target;
  // THUMB2: the instruction is conditional through a preceding IT, which
  // only the unconditional branch encodings allow.
  bool in_it_block;
};

// Whether `mnemonic` is a THUMB2 IT instruction ("it", "itt", "ite", ...).
bool IsItInstruction(const std::string& mnemonic) {
  // "it" followed by at most three of 't' and 'e': "it", "itt" and "itete" match, while "itx" or a
  // six-letter run do not.
  return mnemonic.size() >= 2 && mnemonic.size() <= 5 && mnemonic.compare(0, 2, "it") == 0 &&
         mnemonic.find_first_not_of("te", 2) == std::string::npos;
}

std::vector<Instruction> ReadInstructionsWithTargets(const std::string& path) {
  std::vector<Instruction> instructions;
  std::istringstream lines(RunTool({"llvm-objdump", "-d", path}));
  std::string line;
  // How many of the following instruction lines an earlier IT still covers.
  int it_slots = 0;
  while (std::getline(lines, line)) {
    // "    1534: e8 c7 ff ff ff      \tcallq\t0x1500 <add>"
    const size_t colon = line.find(": ");
    const size_t first = line.find_first_not_of(' ');
    // An instruction line has only hex digits between its leading spaces and the first ": "; label
    // lines such as "0000000000001500 <add>:" have no ": " and are skipped.
    if (colon == std::string::npos || first >= colon ||
        line.find_first_not_of("0123456789abcdef", first) != colon) {
      continue;
    }
    std::vector<std::string> parts;
    // The text after the address splits on tabs into the byte column, the mnemonic and the
    // operands.
    std::istringstream tabs(line.substr(colon + 2));
    std::string part;
    while (std::getline(tabs, part, '\t'))
      parts.push_back(part);
    if (parts.size() < 2)
      continue;
    const std::vector<std::string> mnemonic = Split(parts[1]);
    if (mnemonic.empty())
      continue;
    // Decided before the IT test, so an IT is never counted as inside its own block. Every line
    // with a mnemonic uses up a slot, including lines with no operands or no target, because the
    // decrement comes before those returns. Example: "itte" opens 3 slots.
    const bool in_it_block = it_slots > 0;
    if (in_it_block)
      --it_slots;
    if (IsItInstruction(mnemonic[0]))
      it_slots = static_cast<int>(mnemonic[0].size()) - 1;
    if (parts.size() < 3)
      continue;
    // The last "0x<hex> <" of the operands (after "#" for RIP-relative ones).
    const std::string& operands = parts[2];
    std::optional<uint64_t> target;
    // The last hex number followed by " <" wins. In "0x2ed5(%rip), %rax  # 0x3ff0 <g>", 0x2ed5 is
    // followed by "(", so only 0x3ff0 is taken.
    for (size_t at = operands.find("0x"); at != std::string::npos;
         at = operands.find("0x", at + 2)) {
      const size_t end = operands.find_first_not_of("0123456789abcdef", at + 2);
      // end > at + 2 demands at least one digit after "0x".
      if (end != std::string::npos && end > at + 2 && operands.compare(end, 2, " <") == 0)
        target = Hex(operands.substr(at + 2, end - at - 2));
    }
    // Instructions without a symbolised target are dropped, but only after their IT slot is
    // counted.
    if (!target)
      continue;
    Instruction instruction{
        Hex(line.substr(first, colon - first)), {}, mnemonic[0], *target, in_it_block};
    for (const std::string& byte : Split(parts[0]))
      instruction.bytes.push_back(static_cast<uint8_t>(Hex(byte)));
    instructions.push_back(instruction);
  }
  return instructions;
}

// A reference as a comparable value: {type tag, location, target}.
using TaggedRef = std::tuple<int, offset_t, offset_t>;

// Uses the tag as the index into the group list, which GroupsHaveTheirTraits checks, and clips
// last_tag to the number of groups, so asking for 2..6 works on every variant.
std::set<TaggedRef> ReadGroups(Disassembler* disasm, int first_tag, int last_tag) {
  std::set<TaggedRef> refs;
  const std::vector<ReferenceGroup> groups = disasm->GetReferenceGroups();
  for (int tag = first_tag; tag <= last_tag && tag < static_cast<int>(groups.size()); ++tag) {
    std::unique_ptr<ReferenceReader> reader = groups[tag].MakeReader(disasm);
    offset_t previous = 0;
    bool first = true;
    while (std::optional<Reference> ref = reader->GetNext()) {
      // Within one reader, locations must rise strictly; a repeated location would fail here
      // before the set merges it.
      EXPECT_TRUE(first || ref->location > previous) << "tag " << tag << " out of order";
      first = false;
      previous = ref->location;
      refs.insert({tag, ref->location, ref->target});
    }
  }
  return refs;
}

class ElfFixtureTest : public testing::Test {
 protected:
  struct Parsed {
    std::string path;
    std::vector<uint8_t> bytes;
    std::unique_ptr<Disassembler> disasm;
    std::vector<SectionInfo> sections;
  };

  // Leaves `disasm` null on a refused image; every caller ASSERTs on it before use.
  static Parsed Parse(const Fixture& fixture, bool moved) {
    Parsed parsed;
    parsed.path = FixturePath(fixture, moved);
    parsed.bytes = winsys::test::ReadFileBytes(parsed.path);
    parsed.disasm = CreateDisassemblerForType(ByteSpan(parsed.bytes), fixture.type);
    parsed.sections = ReadSections(parsed.path);
    return parsed;
  }

  static std::string Name(const Fixture& fixture, bool moved) {
    return std::string(fixture.name) + (moved ? " (moved)" : "");
  }
};

TEST_F(ElfFixtureTest, ParsesTheWholeFileOnlyAsItsOwnType) {
  for (const Fixture& fixture : kFixtures) {
    for (bool moved : {false, true}) {
      Parsed parsed = Parse(fixture, moved);
      ASSERT_TRUE(parsed.disasm) << Name(fixture, moved);
      // The fixtures have nothing to trim: the parse must cover every byte of the file.
      EXPECT_EQ(parsed.bytes.size(), parsed.disasm->size()) << Name(fixture, moved);
      EXPECT_EQ(fixture.type, parsed.disasm->GetExecutableType());
      EXPECT_EQ(ExecutableTypeName(fixture.type), parsed.disasm->GetExecutableTypeName());
      for (ExecutableType other : {ExecutableType::kElfX86, ExecutableType::kElfX64,
                                   ExecutableType::kElfArm32, ExecutableType::kElfArm64}) {
        if (other != fixture.type) {
          // Each fixture must be refused by the three other ELF variants, and below by the PE x86
          // one.
          EXPECT_FALSE(CreateDisassemblerForType(ByteSpan(parsed.bytes), other))
              << Name(fixture, moved) << " as " << ExecutableTypeName(other);
        }
      }
      EXPECT_FALSE(CreateDisassemblerForType(ByteSpan(parsed.bytes), ExecutableType::kPeX86));
    }
  }
}

TEST_F(ElfFixtureTest, GroupsHaveTheirTraits) {
  struct Case {
    ExecutableType type;
    std::vector<ReferenceTypeTraits> traits;
  };
  // Each triple is {width, type tag, pool tag}. On x86-64 and AArch64 the first two groups are 8
  // bytes wide while the displacements stay at 4.
  const Case kCases[] = {
      {ExecutableType::kElfX86, {{4, 0, 0}, {4, 1, 1}, {4, 2, 2}}},
      {ExecutableType::kElfX64, {{8, 0, 0}, {8, 1, 1}, {4, 2, 2}}},
      {ExecutableType::kElfArm32,
       {{4, 0, 0}, {4, 1, 1}, {4, 2, 2}, {2, 3, 2}, {2, 4, 2}, {4, 5, 2}, {4, 6, 2}}},
      {ExecutableType::kElfArm64, {{8, 0, 0}, {8, 1, 1}, {4, 2, 2}, {4, 3, 2}, {4, 4, 2}}},
  };
  for (const Case& c : kCases) {
    const Fixture* fixture = nullptr;
    for (const Fixture& f : kFixtures) {
      // The first fixture of each type is used.
      if (f.type == c.type && !fixture)
        fixture = &f;
    }
    Parsed parsed = Parse(*fixture, false);
    ASSERT_TRUE(parsed.disasm) << fixture->name;
    const std::vector<ReferenceGroup> groups = parsed.disasm->GetReferenceGroups();
    ASSERT_EQ(c.traits.size(), groups.size()) << fixture->name;
    for (size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(c.traits[i].width, groups[i].width()) << fixture->name << " " << i;
      EXPECT_EQ(c.traits[i].type_tag, groups[i].type_tag()) << fixture->name << " " << i;
      EXPECT_EQ(c.traits[i].pool_tag, groups[i].pool_tag()) << fixture->name << " " << i;
      // Only the ARM branch forms make byte mixers.
      EXPECT_EQ(fixture->is_arm && i >= 2, static_cast<bool>(groups[i].mixer_maker()))
          << fixture->name << " " << i;
    }
  }
}

// Relocation entries and the words they patch are what llvm-readelf lists
// as relative relocations.
TEST_F(ElfFixtureTest, RelocationsAndAbs32MatchReadelf) {
  for (const Fixture& fixture : kFixtures) {
    for (bool moved : {false, true}) {
      Parsed parsed = Parse(fixture, moved);
      ASSERT_TRUE(parsed.disasm) << Name(fixture, moved);
      std::set<TaggedRef> expected;
      size_t relative = 0;
      for (const RelocInfo& reloc : ReadRelocs(parsed.path, parsed.sections)) {
        if (!IsRelativeType(reloc.type))
          continue;
        ++relative;
        // The file offset of the word that the relocation patches.
        const std::optional<uint64_t> word = AddressToOffset(parsed.sections, reloc.r_offset);
        ASSERT_TRUE(word) << Name(fixture, moved);
        // Group 0 runs from the relocation entry to that word.
        expected.insert(
            {0, static_cast<offset_t>(reloc.entry_offset), static_cast<offset_t>(*word)});
        // RELA addends hold the absolute address; REL words are checked by
        // their locations alone.
        if (reloc.addend) {
          const std::optional<uint64_t> target = AddressToOffset(parsed.sections, *reloc.addend);
          ASSERT_TRUE(target) << Name(fixture, moved) << " addend " << *reloc.addend;
          expected.insert({1, static_cast<offset_t>(*word), static_cast<offset_t>(*target)});
        }
      }
      // At least 8 relative relocations, so the comparison below cannot pass on empty sets.
      EXPECT_GE(relative, 8u) << Name(fixture, moved);

      const std::set<TaggedRef> relocs = ReadGroups(parsed.disasm.get(), 0, 0);
      std::set<TaggedRef> abs32 = ReadGroups(parsed.disasm.get(), 1, 1);
      std::set<TaggedRef> expected_relocs, expected_abs32;
      for (const TaggedRef& ref : expected)
        (std::get<0>(ref) == 0 ? expected_relocs : expected_abs32).insert(ref);
      EXPECT_EQ(expected_relocs, relocs) << Name(fixture, moved);
      // 64-bit fixtures carry addends, so abs32 targets are compared in full. On 32-bit ones
      // expected_abs32 stays empty, and only the abs32 locations are compared, with the words that
      // group 0 points at.
      if (fixture.is_64) {
        EXPECT_EQ(expected_abs32, abs32) << Name(fixture, moved);
      } else {
        std::set<offset_t> expected_locations, locations;
        for (const TaggedRef& ref : expected_relocs)
          expected_locations.insert(std::get<2>(ref));
        for (const TaggedRef& ref : abs32)
          locations.insert(std::get<1>(ref));
        EXPECT_EQ(expected_locations, locations) << Name(fixture, moved);
      }
    }
  }
}

// The oracle's view of one rel32 reference: the type tag it must carry, the
// offset of its location and of its target. Instructions that no rel32 type
// covers give none.
std::optional<TaggedRef> ExpectedRel32(const Fixture& fixture,
                                       const std::vector<SectionInfo>& sections,
                                       const Instruction& in) {
  const size_t n = in.bytes.size();
  std::optional<uint64_t> location;
  int tag = 2;
  bool may_leave_section = false;
  // x86 and x64: each accepted form ends in a 4-byte displacement, so its opcode (or ModRM byte)
  // is the fifth byte from the end.
  if (!fixture.is_arm) {
    if (n < 5)
      return std::nullopt;
    const uint8_t op = in.bytes[n - 5];
    const uint8_t before = n >= 6 ? in.bytes[n - 6] : 0;
    // E8 call, E9 jmp, or the two-byte 0F 80 to 0F 8F conditional jumps. Example: "e8 c7 ff ff ff"
    // gives n = 5 and op = 0xE8.
    const bool branch = op == 0xE8 || op == 0xE9 || (before == 0x0F && (op & 0xF0) == 0x80);
    // x86-64 RIP-relative: mov (89, 8B) or lea (8D) with ModRM mod 00 and r/m 101, or FF 15 and FF
    // 25. Example: 48 8B 05 plus four bytes gives n = 7, before = 0x8B and op = 0x05, and 0x05 &
    // 0xC7 is 5.
    const bool rip = fixture.is_64 && n >= 6 &&
                     (((before == 0x89 || before == 0x8B || before == 0x8D) && (op & 0xC7) == 5) ||
                      (before == 0xFF && (op == 0x15 || op == 0x25)));
    if (!branch && !rip)
      return std::nullopt;
    // RIP-relative accesses may point at data or another section, so they skip both target rules
    // below.
    may_leave_section = rip;
    // The displacement is the last four bytes: for the call above at 0x1534, the location is the
    // offset of 0x1535.
    location = AddressToOffset(sections, in.address + n - 4);
  } else {
    const std::string& m = in.mnemonic;
    if (fixture.is_64) {
      // AArch64: tbz/tbnz use the 14-bit form, cbz/cbnz and b.<cond> the 19-bit form, and b/bl the
      // 26-bit form; other mnemonics give no reference.
      if (m == "tbz" || m == "tbnz")
        tag = 2 + kA64Imm14;
      else if (m == "cbz" || m == "cbnz" || m.rfind("b.", 0) == 0)
        tag = 2 + kA64Imm19;
      else if (m == "b" || m == "bl")
        tag = 2 + kA64Imm26;
      else
        return std::nullopt;
    } else {
      // Mnemonics starting with 'b' that are not PC-relative branches with an immediate are
      // excluded here.
      if (m.empty() || m[0] != 'b' || m == "bx" || m == "bic" || m == "bkpt" || m == "bfc" ||
          m == "bfi")
        return std::nullopt;
      // A fixture built with -marm has only ARM code; otherwise the code is THUMB2, told apart by
      // the instruction length.
      if (std::string(fixture.instruction_set) == "-marm")
        tag = 2 + kArm24;
      else if (n == 2)
        tag = 2 + (m == "b" || in.in_it_block ? kThumb11 : kThumb8);
      else
        tag = 2 + (m == "b.w" || m == "bl" || m == "blx" || in.in_it_block ? kThumb24 : kThumb20);
    }
    // ARM and AArch64 references sit at the instruction's own address.
    location = AddressToOffset(sections, in.address);
  }
  if (!location)
    return std::nullopt;
  // Branch targets must lie in executable code, on x86 in the
  // instruction's own section.
  const std::optional<uint64_t> target =
      AddressToOffset(sections, in.target, /*executable_only=*/!may_leave_section);
  if (!target)
    return std::nullopt;
  if (!fixture.is_arm && !may_leave_section) {
    // Unsigned wrap makes each difference also reject addresses below s.addr: a section holding
    // the instruction must hold the target too, or no reference is expected.
    for (const SectionInfo& s : sections) {
      const bool holds_instruction = s.addr != 0 && in.address - s.addr < s.size;
      if (holds_instruction && in.target - s.addr >= s.size)
        return std::nullopt;
    }
  }
  return TaggedRef{tag, static_cast<offset_t>(*location), static_cast<offset_t>(*target)};
}

// Every branch (and x86-64 RIP-relative access) that llvm-objdump decodes,
// and nothing else, is a rel32 reference of its form with the same target.
TEST_F(ElfFixtureTest, Rel32MatchesObjdump) {
  for (const Fixture& fixture : kFixtures) {
    for (bool moved : {false, true}) {
      Parsed parsed = Parse(fixture, moved);
      ASSERT_TRUE(parsed.disasm) << Name(fixture, moved);
      std::set<TaggedRef> expected;
      // Counts calls from .text into the section named "othercode".
      size_t cross_section_calls = 0;
      for (const Instruction& in : ReadInstructionsWithTargets(parsed.path)) {
        if (std::optional<TaggedRef> ref = ExpectedRel32(fixture, parsed.sections, in))
          expected.insert(*ref);
        if (SectionName(parsed.sections, in.target) == "othercode" &&
            SectionName(parsed.sections, in.address) == ".text") {
          ++cross_section_calls;
        }
      }
      // At least 10 expected references, so that agreement is not vacuous.
      EXPECT_GE(expected.size(), 10u) << Name(fixture, moved);
      // The call into the other code section is there to be refused on x86
      // and taken on ARM.
      EXPECT_EQ(1u, cross_section_calls) << Name(fixture, moved);
      // Tags 2 to 6 cover every rel32 type of every variant; ReadGroups clips the range for
      // variants with fewer groups.
      const std::set<TaggedRef> found = ReadGroups(parsed.disasm.get(), 2, 6);
      std::vector<TaggedRef> missing, extra;
      // std::set_difference needs sorted ranges; std::set orders the tuples by tag, then location,
      // then target.
      std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(),
                          std::back_inserter(missing));
      std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                          std::back_inserter(extra));
      std::ostringstream diff;
      for (const TaggedRef& r : missing)
        diff << " missing {" << std::get<0>(r) << ", 0x" << std::hex << std::get<1>(r) << ", 0x"
             << std::get<2>(r) << std::dec << "}";
      for (const TaggedRef& r : extra)
        diff << " extra {" << std::get<0>(r) << ", 0x" << std::hex << std::get<1>(r) << ", 0x"
             << std::get<2>(r) << std::dec << "}";
      EXPECT_TRUE(missing.empty() && extra.empty()) << Name(fixture, moved) << diff.str();
    }
  }
}

// Sets the displacement of the branch at `location` to 0.
template <class Codec>
void ClearDisplacement(std::vector<uint8_t>* image, offset_t location) {
  // Only the displacement bits go to 0; the opcode bits of the fetched code stay. The ASSERT
  // returns from this helper, not from the test.
  typename Codec::Code code = Codec::Fetch(ByteSpan(*image), location);
  ASSERT_TRUE(Codec::WriteDisp(0, &code)) << location;
  Codec::Store(MutableByteSpan(*image), location, code);
}

// `form` is the type tag minus 2; on ARM32 the last branch handles kThumb24 and any other value.
void ClearArmDisplacement(bool a64, int form, std::vector<uint8_t>* image, offset_t location) {
  if (a64) {
    if (form == kA64Imm14)
      ClearDisplacement<A64Imm14Codec>(image, location);
    else if (form == kA64Imm19)
      ClearDisplacement<A64Imm19Codec>(image, location);
    else
      ClearDisplacement<A64Imm26Codec>(image, location);
  } else if (form == kArm24) {
    ClearDisplacement<Arm24Codec>(image, location);
  } else if (form == kThumb8) {
    ClearDisplacement<Thumb8Codec>(image, location);
  } else if (form == kThumb11) {
    ClearDisplacement<Thumb11Codec>(image, location);
  } else if (form == kThumb20) {
    ClearDisplacement<Thumb20Codec>(image, location);
  } else {
    ClearDisplacement<Thumb24Codec>(image, location);
  }
}

// Writes every reference of every group into a copy of the image whose
// reference bodies were cleared: the writers must restore the original
// bytes, encoding exactly what the readers decoded.
TEST_F(ElfFixtureTest, WritersRestoreWhatReadersRead) {
  for (const Fixture& fixture : kFixtures) {
    Parsed parsed = Parse(fixture, false);
    ASSERT_TRUE(parsed.disasm) << fixture.name;
    const std::vector<ReferenceGroup> groups = parsed.disasm->GetReferenceGroups();
    for (const ReferenceGroup& group : groups) {
      const std::string what =
          std::string(fixture.name) + " tag " + std::to_string(group.type_tag());
      std::vector<Reference> refs;
      std::unique_ptr<ReferenceReader> reader = group.MakeReader(parsed.disasm.get());
      while (std::optional<Reference> ref = reader->GetNext())
        refs.push_back(*ref);
      if (refs.empty())
        continue;

      std::vector<uint8_t> image = parsed.bytes;
      for (const Reference& ref : refs) {
        // ARM branch displacements share their words with opcode bits, so they are cleared through
        // the codec; every other group has its `width` bytes zeroed.
        if (fixture.is_arm && group.type_tag() >= 2) {
          ClearArmDisplacement(fixture.is_64, group.type_tag() - 2, &image, ref.location);
        } else {
          memset(image.data() + ref.location, 0, group.width());
        }
      }
      // The clearing must have changed something, or the restore check below would prove nothing.
      ASSERT_NE(parsed.bytes, image) << what;

      // The writer works on the cleared copy, while the disassembler is still the one parsed from
      // the original bytes.
      std::unique_ptr<ReferenceWriter> writer =
          group.MakeWriter(MutableByteSpan(image), parsed.disasm.get());
      for (const Reference& ref : refs)
        writer->PutNext(ref);
      EXPECT_EQ(parsed.bytes, image) << what;
    }
  }
}

// Hostile and odd headers, made by editing a real 32-bit and a real 64-bit
// image: each case gives the parse's verdict and, when it parses, the size
// of the trimmed image.
template <class Traits>
class ElfEditor {
 public:
  using Ehdr = typename Traits::Ehdr;
  using Shdr = typename Traits::Shdr;
  using Phdr = typename Traits::Phdr;

  // Borrows the vector, which must outlive the editor. Get and Set use memcpy, so any offset works
  // whatever its alignment.
  explicit ElfEditor(std::vector<uint8_t>* bytes) : bytes_(*bytes) {}

  Ehdr header() const { return Get<Ehdr>(0); }
  void set_header(const Ehdr& header) { Set(0, header); }

  // The index of the first of `names` that the image has.
  size_t SectionIndex(std::initializer_list<std::string> names) const {
    for (const std::string& name : names) {
      if (std::optional<size_t> index = FindSection(name))
        return *index;
    }
    ADD_FAILURE() << "no section " << *names.begin();
    return 0;
  }

  std::optional<size_t> FindSection(const std::string& name) const {
    const Ehdr h = header();
    const Shdr names = section(h.e_shstrndx);
    for (size_t i = 0; i < h.e_shnum; ++i) {
      // sh_name is an offset into the section-name table, and the comparison stops at the first
      // zero byte.
      const char* text =
          reinterpret_cast<const char*>(bytes_.data() + names.sh_offset + section(i).sh_name);
      if (name == text)
        return i;
    }
    return std::nullopt;
  }
  // Headers are located with sizeof(Shdr), not e_shentsize, so a case that edits e_shentsize does
  // not move what the editor reads.
  Shdr section(size_t i) const { return Get<Shdr>(header().e_shoff + i * sizeof(Shdr)); }
  void set_section(size_t i, const Shdr& s) { Set(header().e_shoff + i * sizeof(Shdr), s); }
  Phdr segment(size_t i) const { return Get<Phdr>(header().e_phoff + i * sizeof(Phdr)); }
  void set_segment(size_t i, const Phdr& p) { Set(header().e_phoff + i * sizeof(Phdr), p); }

  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  template <class T>
  T Get(uint64_t offset) const {
    T value;
    memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  template <class T>
  void Set(uint64_t offset, const T& value) {
    memcpy(bytes_.data() + offset, &value, sizeof(T));
  }

  std::vector<uint8_t>& bytes_;
};

template <class Traits>
void ExpectHeaderVerdicts(const Fixture& fixture) {
  using Editor = ElfEditor<Traits>;
  const std::vector<uint8_t> original = winsys::test::ReadFileBytes(FixturePath(fixture, false));
  ASSERT_FALSE(original.empty());
  const size_t size = original.size();
  struct Case {
    const char* what;
    std::function<void(Editor&)> edit;
    bool parses;
    size_t trimmed_size;  // when it parses
  };
  // Cases that parse give the trimmed size; every edit here leaves that size equal to the original
  // file's.
  const std::vector<Case> cases = {
      {"unchanged", [](Editor&) {}, true, size},
      {"ET_EXEC",
       [](Editor& e) {
         auto h = e.header();
         h.e_type = elf::ET_EXEC;
         e.set_header(h);
       },
       true, size},
      {"ET_REL",
       [](Editor& e) {
         auto h = e.header();
         // 1 is ET_REL, a relocatable object, which MatchHeader refuses.
         h.e_type = 1;
         e.set_header(h);
       },
       false, 0},
      {"bad magic", [](Editor& e) { e.bytes()[3] = 'G'; }, false, 0},
      {"other class", [](Editor& e) { e.bytes()[elf::EI_CLASS] ^= 3; }, false, 0},
      {"big-endian", [](Editor& e) { e.bytes()[elf::EI_DATA] = 2; }, false, 0},
      {"EI_VERSION 0", [](Editor& e) { e.bytes()[elf::EI_VERSION] = 0; }, false, 0},
      {"e_version 2",
       [](Editor& e) {
         auto h = e.header();
         h.e_version = 2;
         e.set_header(h);
       },
       false, 0},
      {"other machine",
       [](Editor& e) {
         auto h = e.header();
         h.e_machine = elf::EM_ARM + 1;
         e.set_header(h);
       },
       false, 0},
      {"e_shentsize off",
       [](Editor& e) {
         auto h = e.header();
         h.e_shentsize += 4;
         e.set_header(h);
       },
       false, 0},
      // e_ehsize and e_phentsize are not checked.
      {"e_ehsize and e_phentsize odd",
       [](Editor& e) {
         auto h = e.header();
         h.e_ehsize = 7;
         h.e_phentsize = 9;
         e.set_header(h);
       },
       true, size},
      {"no sections",
       [](Editor& e) {
         auto h = e.header();
         h.e_shnum = 0;
         h.e_shstrndx = 0;
         e.set_header(h);
       },
       false, 0},
      {"e_shstrndx past the table",
       [](Editor& e) {
         auto h = e.header();
         // An index equal to e_shnum is one past the last header.
         h.e_shstrndx = h.e_shnum;
         e.set_header(h);
       },
       false, 0},
      {"e_shoff past the end",
       [size](Editor& e) {
         auto h = e.header();
         h.e_shoff = size + 64;
         e.set_header(h);
       },
       false, 0},
      {"section table reaches past the end",
       [size](Editor& e) {
         auto h = e.header();
         // Only 8 bytes remain after e_shoff, fewer than one section header.
         h.e_shoff = size - 8;
         e.set_header(h);
       },
       false, 0},
      {"huge e_shnum",
       [](Editor& e) {
         auto h = e.header();
         h.e_shnum = 0xFFFF;
         e.set_header(h);
       },
       false, 0},
      {"program header table past the end",
       [size](Editor& e) {
         auto h = e.header();
         // The table starts exactly at the end, yet e_phnum still promises entries.
         h.e_phoff = size;
         e.set_header(h);
       },
       false, 0},
      {"huge e_phnum",
       [](Editor& e) {
         auto h = e.header();
         h.e_phnum = 0xFFFF;
         e.set_header(h);
       },
       false, 0},
      {"no program headers anywhere",
       [](Editor& e) {
         auto h = e.header();
         // With no entries, even an all-ones e_phoff is accepted.
         h.e_phnum = 0;
         h.e_phoff = static_cast<decltype(h.e_phoff)>(-1);
         e.set_header(h);
       },
       true, size},
      {"segment past the end",
       [size](Editor& e) {
         auto p = e.segment(0);
         p.p_filesz = size + 1;
         e.set_segment(0, p);
       },
       false, 0},
      {"segment offset past the end",
       [size](Editor& e) {
         auto p = e.segment(0);
         // The offset alone is checked: a zero file size does not excuse it.
         p.p_offset = size + 1;
         p.p_filesz = 0;
         e.set_segment(0, p);
       },
       false, 0},
      {"section names without final zero",
       [](Editor& e) {
         const auto names = e.section(e.header().e_shstrndx);
         // Overwrites the zero byte that ends the section-name table.
         e.bytes()[names.sh_offset + names.sh_size - 1] = 'x';
       },
       false, 0},
      {"empty section names",
       [](Editor& e) {
         const size_t i = e.header().e_shstrndx;
         auto names = e.section(i);
         names.sh_size = 0;
         e.set_section(i, names);
       },
       true, size},
      {"section names past the end",
       [size](Editor& e) {
         const size_t i = e.header().e_shstrndx;
         auto names = e.section(i);
         // Only 2 bytes remain after the new offset, fewer than the table's size.
         names.sh_offset = size - 2;
         e.set_section(i, names);
       },
       false, 0},
      {"unloaded section past the address limit",
       [&](Editor& e) {
         const size_t i = e.SectionIndex({".comment"});
         auto s = e.section(i);
         // The address range now ends at kSectionAddressLimit + 1, one past the bound.
         s.sh_addr = kSectionAddressLimit - s.sh_size + 1;
         e.set_section(i, s);
       },
       false, 0},
      {"empty section at the address limit",
       [&](Editor& e) {
         const size_t i = e.SectionIndex({".comment"});
         auto s = e.section(i);
         // An empty range ending exactly at the limit passes, while the next case, one byte
         // higher, fails: the end may equal kSectionAddressLimit but not exceed it.
         s.sh_addr = kSectionAddressLimit;
         s.sh_size = 0;
         e.set_section(i, s);
       },
       true, size},
      {"empty section past the address limit",
       [&](Editor& e) {
         const size_t i = e.SectionIndex({".comment"});
         auto s = e.section(i);
         s.sh_addr = kSectionAddressLimit + 1;
         s.sh_size = 0;
         e.set_section(i, s);
       },
       false, 0},
      // Mapped, but the translator cannot give the addresses above its
      // file bytes fake offsets below the offset limit.
      {"loaded section up to the address limit",
       [&](Editor& e) {
         const size_t i = e.SectionIndex({".comment"});
         auto s = e.section(i);
         s.sh_addr = kSectionAddressLimit - s.sh_size;
         e.set_section(i, s);
       },
       false, 0},
      {"section file range past the end",
       [&](Editor& e) {
         const size_t i = e.SectionIndex({".comment"});
         auto s = e.section(i);
         // The file range now ends one byte past the image.
         s.sh_offset = size - s.sh_size + 1;
         e.set_section(i, s);
       },
       false, 0},
      {"zero-filled section past the end",
       [&](Editor& e) {
         const size_t i = e.SectionIndex({".bss"});
         auto s = e.section(i);
         // A zero-filled section's file range is not file-backed, so it may lie 1 MiB past the
         // file without changing the trimmed size.
         s.sh_offset = size + 0x100000;
         e.set_section(i, s);
       },
       true, size},
      {"zero-filled section past the offset limit",
       [&](Editor& e) {
         const size_t i = e.SectionIndex({".bss"});
         auto s = e.section(i);
         // Its file range is still bounded: here offset plus size is kSectionAddressLimit + 1.
         s.sh_offset = kSectionAddressLimit - s.sh_size + 1;
         e.set_section(i, s);
       },
       false, 0},
      {"thread-local zero-filled section",
       [&](Editor& e) {
         const size_t i = e.SectionIndex({".bss"});
         auto s = e.section(i);
         s.sh_flags |= elf::SHF_TLS;
         e.set_section(i, s);
       },
       true, size},
      {"data at the address of the code",
       [&](Editor& e) {
         const size_t i = e.SectionIndex({".data"});
         auto s = e.section(i);
         // Two sections that overlap in address space are refused.
         s.sh_addr = e.section(e.SectionIndex({".text"})).sh_addr;
         e.set_section(i, s);
       },
       false, 0},
      // Identical mappings are one for the translator, but the section is
      // scanned twice; readers still yield each location once.
      {"two headers for the code",
       [&](Editor& e) {
         e.set_section(e.SectionIndex({".comment"}), e.section(e.SectionIndex({".text"})));
       },
       true, size},
      {"two headers for the relocations",
       [&](Editor& e) {
         // Both spellings are named, since 32-bit fixtures may carry either REL or RELA
         // relocations.
         e.set_section(e.SectionIndex({".comment"}),
                       e.section(e.SectionIndex({".rel.dyn", ".rela.dyn"})));
       },
       true, size},
      {"trailing bytes", [](Editor& e) { e.bytes().resize(e.bytes().size() + 100, 0xCC); }, true,
       size},
      // Sections at address 0 do not count towards the image's extent.
      {"unloaded section after everything else",
       [&](Editor& e) {
         const size_t i = e.SectionIndex({".comment"});
         auto s = e.section(i);
         s.sh_offset = size;
         s.sh_size = 0x100;
         e.set_section(i, s);
         e.bytes().resize(size + 0x100, 'c');
       },
       true, size},
      {"one byte short", [](Editor& e) { e.bytes().pop_back(); }, false, 0},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh copy, so edits never add up.
    std::vector<uint8_t> bytes = original;
    Editor editor(&bytes);
    c.edit(editor);
    std::unique_ptr<Disassembler> disasm = CreateDisassemblerForType(ByteSpan(bytes), fixture.type);
    EXPECT_EQ(c.parses, static_cast<bool>(disasm)) << fixture.name << ": " << c.what;
    if (disasm && c.parses) {
      EXPECT_EQ(c.trimmed_size, disasm->size()) << fixture.name << ": " << c.what;
      // The disassembler views the caller's buffer: its image starts at the same address.
      EXPECT_EQ(bytes.data(), disasm->image().data()) << fixture.name << ": " << c.what;
      // Every reader yields locations inside the image, each once, rising.
      for (const ReferenceGroup& group : disasm->GetReferenceGroups()) {
        std::unique_ptr<ReferenceReader> reader = group.MakeReader(disasm.get());
        std::optional<offset_t> previous;
        size_t count = 0;
        while (std::optional<Reference> ref = reader->GetNext()) {
          EXPECT_LT(ref->location, disasm->size()) << c.what;
          EXPECT_TRUE(!previous || ref->location > *previous)
              << fixture.name << ": " << c.what << " tag " << int{group.type_tag()};
          previous = ref->location;
          ++count;
        }
        // Every parsed case must still yield relocations, including those that duplicate the code
        // or relocation headers.
        if (group.type_tag() == 0) {
          EXPECT_GT(count, 0u) << fixture.name << ": " << c.what;
        }
      }
    }
  }
}

TEST(ElfHeaderTest, HostileAndOddHeaders) {
  ExpectHeaderVerdicts<Elf32Traits>(kFixtures[0]);
  ExpectHeaderVerdicts<Elf64Traits>(kFixtures[1]);
  ExpectHeaderVerdicts<Elf32Traits>(kFixtures[2]);
  ExpectHeaderVerdicts<Elf64Traits>(kFixtures[4]);
}

// The size test comes before any byte is read, so a span that claims 4 GiB
// over a real header is refused without touching what lies beyond.
TEST(ElfHeaderTest, ImagesOf4GiBOrMoreAreRefused) {
  const std::vector<uint8_t> bytes = winsys::test::ReadFileBytes(FixturePath(kFixtures[1], false));
  ASSERT_TRUE(CreateDisassemblerForType(ByteSpan(bytes), ExecutableType::kElfX64));
  // The span claims more bytes than the vector holds; both exactly 2^32 bytes and one more must be
  // refused.
  for (uint64_t size : {uint64_t{1} << 32, (uint64_t{1} << 32) + 1}) {
    EXPECT_FALSE(CreateDisassemblerForType(ByteSpan(bytes.data(), size), ExecutableType::kElfX64))
        << size;
  }
}

TEST(ElfHeaderTest, ShortSpansAreRefused) {
  const std::vector<uint8_t> bytes = winsys::test::ReadFileBytes(FixturePath(kFixtures[1], false));
  for (size_t size : {size_t{0}, size_t{3}, size_t{4}, size_t{63}, size_t{64}}) {
    EXPECT_FALSE(CreateDisassemblerForType(ByteSpan(bytes.data(), size), ExecutableType::kElfX64))
        << size;
    // MatchHeader may accept only when at least 64 bytes, the size of Elf64_Ehdr, are given.
    // CreateDisassemblerForType refuses every size listed, 64 included, because the header tables
    // lie beyond.
    EXPECT_FALSE(ElfDisassembler<ElfX64Traits>::MatchHeader(ByteSpan(bytes.data(), size)) &&
                 size < 64)
        << size;
  }
  EXPECT_TRUE(ElfDisassembler<ElfX64Traits>::MatchHeader(ByteSpan(bytes.data(), 64)));
  // The x86 variant refuses the same 64 bytes of an x86-64 header.
  EXPECT_FALSE(ElfDisassembler<ElfX86Traits>::MatchHeader(ByteSpan(bytes.data(), 64)));
}

// A code section is THUMB2 when its address or size is not word-aligned, or
// when fewer than 40 % of its words have the condition "always".
TEST(ElfThumb2SectionTest, CountsWordsWithConditionAlways) {
  struct Case {
    const char* what;
    uint32_t addr;
    std::vector<uint32_t> words;
    uint32_t size_trim;  // bytes cut off the section's size
    bool thumb2;
    const char* log;  // nullptr: nothing logged
  };
  // Only kAlways has 0xE in its top four bits.
  const uint32_t kAlways = 0xE1A00000;  // ARM mov r0, r0
  const uint32_t kOther = 0x4770BF00;   // THUMB nop; bx lr
  const Case kCases[] = {
      {"empty", 0x1000, {}, 0, false, nullptr},
      {"all ARM", 0x1000, {kAlways, kAlways, kAlways}, 0, false, "Section scan: 3 / 3 => 100.00%"},
      {"exactly 40 %",
       0x1000,
       {kAlways, kOther, kAlways, kOther, kOther},
       0,
       false,
       "Section scan: 2 / 5 => 40.00%"},
      {"below 40 %",
       0x1000,
       {kAlways, kOther, kOther, kOther, kOther, kOther, kAlways, kOther},
       0,
       true,
       "Section scan: 2 / 8 => 25.00%"},
      {"one of three", 0x1000, {kOther, kAlways, kOther}, 0, true, "Section scan: 1 / 3 => 33.33%"},
      {"halfword address", 0x1002, {kAlways, kAlways}, 0, true, nullptr},
      {"halfword size", 0x1000, {kAlways, kAlways}, 2, true, nullptr},
  };
  for (const Case& c : kCases) {
    // The section's words follow 16 zero bytes, little-endian, matching sh_offset 16.
    std::vector<uint8_t> image(16, 0);
    for (uint32_t word : c.words) {
      for (int i = 0; i < 4; ++i)
        image.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
    elf::Elf32_Shdr section = {};
    section.sh_type = elf::SHT_PROGBITS;
    section.sh_addr = c.addr;
    section.sh_offset = 16;
    // size_trim 2 makes the size a halfword multiple, which decides THUMB2 before any word is
    // counted; no log line appears then.
    section.sh_size = static_cast<uint32_t>(c.words.size() * 4 - c.size_trim);
    base::test::ScopedLogCapture capture;
    EXPECT_EQ(c.thumb2, ElfDisassemblerArm32::IsThumb2Section(ByteSpan(image), section)) << c.what;
    std::vector<std::string> messages;
    for (const base::test::CapturedLine& line : capture.lines) {
      if (line.severity == base::LOGGING_INFO)
        messages.push_back(line.message());
    }
    if (c.log) {
      ASSERT_EQ(1u, messages.size()) << c.what;
      // The logged ratio has two decimals, and the captured message ends in a newline. The
      // "exactly 40 %" case is ARM, because only a ratio below 40 % means THUMB2.
      EXPECT_EQ(std::string(c.log) + "\n", messages[0]) << c.what;
    } else {
      EXPECT_TRUE(messages.empty()) << c.what;
    }
  }
}

// The real THUMB2 and ARM sections are told apart, and the branches of each
// land in the forms of their instruction set.
TEST_F(ElfFixtureTest, ThumbAndArmSectionsGetTheirOwnForms) {
  struct Case {
    const Fixture& fixture;
    std::vector<int> used_tags;
  };
  // The ARM fixture must use only the ARM form, and the THUMB2 fixture must use all four THUMB
  // forms and never the ARM one.
  const Case kCases[] = {
      {kFixtures[2], {2 + kArm24}},
      {kFixtures[3], {2 + kThumb8, 2 + kThumb11, 2 + kThumb20, 2 + kThumb24}},
  };
  for (const Case& c : kCases) {
    Parsed parsed = Parse(c.fixture, false);
    ASSERT_TRUE(parsed.disasm) << c.fixture.name;
    std::set<int> used;
    for (const TaggedRef& ref : ReadGroups(parsed.disasm.get(), 2, 6))
      used.insert(std::get<0>(ref));
    EXPECT_EQ(std::set<int>(c.used_tags.begin(), c.used_tags.end()), used) << c.fixture.name;
  }
}

}  // namespace
}  // namespace gorlami
