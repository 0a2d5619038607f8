/*
 * Tests the rel32 tools against one fixed two-section layout: the x86 and x64 scanners run through
 * ScanRel32InSection, Abs32GapIterator, and X86Rel32Reader and X86Rel32Writer. Each test builds an
 * image with ImageWith and shares the fixture's translator, which SetUp fills before any scan,
 * read or write. Scan walks the whole code region and returns the displacement offsets the scanner
 * accepted; the other tests drive one object directly. Expected targets all follow one rule: the
 * RVA just past the 4-byte displacement, plus the displacement.
 */
#include "components/gorlami/rel32_utils.h"

#include <stdint.h>
#include <string.h>

#include <memory>
#include <optional>
#include <vector>

#include "gtest/gtest.h"

namespace gorlami {
namespace {

using Bytes = std::vector<uint8_t>;

// Filler for the rest of the code region; it forms none of the opcodes the cases place, so the
// placed bytes alone decide each result.
constexpr uint8_t kNop = 0x90;

// Code at offsets [0x000, 0x200) with RVAs [0x1000, 0x1200); data at
// [0x200, 0x300) with RVAs [0x3000, 0x3100), followed by 0x100 dangling RVAs.
class Rel32Test : public testing::Test {
 protected:
  static constexpr rva_t kCodeRva = 0x1000;
  static constexpr rva_t kCodeSize = 0x200;
  static constexpr offset_t kImageSize = 0x300;

  void SetUp() override {
    // The second mapping has 0x200 RVAs over only 0x100 file bytes; the extra RVAs [0x3100,
    // 0x3200) are the dangling ones.
    ASSERT_EQ(RvaTranslator::kOk,
              translator_.Initialize({{0x0, 0x200, 0x1000, 0x200}, {0x200, 0x100, 0x3000, 0x200}}));
  }

  // The image with `code` at `at` and nops elsewhere in the code.
  static Bytes ImageWith(const Bytes& code, offset_t at) {
    // Bytes past the code region stay zero; `code` must fit below kImageSize from `at`.
    Bytes image(kImageSize, 0);
    std::fill(image.begin(), image.begin() + kCodeSize, kNop);
    std::copy(code.begin(), code.end(), image.begin() + at);
    return image;
  }

  std::vector<offset_t> Scan(const Bytes& image,
                             bool x64,
                             const std::vector<offset_t>& abs32 = {},
                             uint32_t abs32_width = 4) {
    std::unique_ptr<Rel32Scanner> scanner;
    if (x64)
      scanner = std::make_unique<Rel32ScannerX64>(image, translator_);
    else
      scanner = std::make_unique<Rel32ScannerX86>(image, translator_);
    std::vector<offset_t> found;
    // The section passed is the code region itself, so a branch counts only if its target lies in
    // [0x1000, 0x1200); abs32 bodies of `abs32_width` bytes mark where no displacement may lie.
    ScanRel32InSection(scanner.get(), translator_, OffsetRange{0, kCodeSize}, kCodeRva, kCodeSize,
                       abs32, abs32_width, &found);
    return found;
  }

  RvaTranslator translator_;
};

TEST_F(Rel32Test, FindsBranchesWhoseTargetsArePlausible) {
  struct Case {
    const char* name;
    Bytes code;
    offset_t at;
    std::vector<offset_t> x86;
    std::vector<offset_t> x64;
  };
  // Example, "call forward": E8 at 0x100, displacement 0x10 at 0x101; the next instruction is at
  // RVA 0x1105, so the target is 0x1115, inside code. "Just past" gives 0x1105 + 0xFB = 0x1200,
  // the section's end, so it is rejected. "Into data" gives 0x3000: mapped, but outside the code
  // section, so it is rejected. The x64 RIP-relative cases may leave the section: "mov [rip+d],
  // ecx" ends at RVA 0x1106, and 0x1106 + 0x1FFA = 0x3100 is dangling yet accepted. "RIP-relative
  // to nothing" reaches 0x11106, which no mapping holds.
  const Case kCases[] = {
      {"call forward", {0xE8, 0x10, 0x00, 0x00, 0x00}, 0x100, {0x101}, {0x101}},
      {"jmp backward", {0xE9, 0x00, 0xFF, 0xFF, 0xFF}, 0x100, {0x101}, {0x101}},
      {"call to the section's first byte", {0xE8, 0xFB, 0xFE, 0xFF, 0xFF}, 0x100, {0x101}, {0x101}},
      {"call just before the section", {0xE8, 0xFA, 0xFE, 0xFF, 0xFF}, 0x100, {}, {}},
      {"call just past the section", {0xE8, 0xFB, 0x00, 0x00, 0x00}, 0x100, {}, {}},
      {"call into data (mapped, other section)", {0xE8, 0xFB, 0x1E, 0x00, 0x00}, 0x100, {}, {}},
      {"jcc near", {0x0F, 0x84, 0x20, 0x00, 0x00, 0x00}, 0x100, {0x102}, {0x102}},
      {"jcc near, last form", {0x0F, 0x8F, 0x20, 0x00, 0x00, 0x00}, 0x100, {0x102}, {0x102}},
      {"not a jcc", {0x0F, 0x7F, 0x20, 0x00, 0x00, 0x00}, 0x100, {}, {}},
      {"not a jcc", {0x0F, 0x90, 0x20, 0x00, 0x00, 0x00}, 0x100, {}, {}},
      // RIP-relative accesses reach other sections, also their dangling part.
      {"mov rax, [rip+d]", {0x48, 0x8B, 0x05, 0xF9, 0x1E, 0x00, 0x00}, 0x100, {}, {0x103}},
      {"mov [rip+d], ecx", {0x89, 0x0D, 0xFA, 0x1F, 0x00, 0x00}, 0x100, {}, {0x102}},
      {"lea rbx, [rip+d]", {0x48, 0x8D, 0x1D, 0xF9, 0x1E, 0x00, 0x00}, 0x100, {}, {0x103}},
      {"call [rip+d]", {0xFF, 0x15, 0xFA, 0x1E, 0x00, 0x00}, 0x100, {}, {0x102}},
      {"jmp [rip+d]", {0xFF, 0x25, 0xFA, 0x1E, 0x00, 0x00}, 0x100, {}, {0x102}},
      {"push [rip+d]", {0xFF, 0x35, 0xFA, 0x1E, 0x00, 0x00}, 0x100, {}, {}},
      {"mov eax, [rbp+d8]", {0x8B, 0x45, 0xF8, 0x00, 0x00, 0x00}, 0x100, {}, {}},
      {"RIP-relative to nothing", {0x8B, 0x05, 0x00, 0x00, 0x01, 0x00}, 0x100, {}, {}},
      // Too little room before the end of the region.
      {"call at the end", {0xE8, 0x00, 0x00, 0x00}, 0x1FC, {}, {}},
      {"jcc at the end", {0x0F, 0x84, 0xF0, 0xFF, 0xFF}, 0x1FB, {}, {}},
      {"call that just fits", {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, 0x1FB, {0x1FC}, {0x1FC}},
      // A rejected candidate moves the scan one byte on: the E8 inside it is
      // found.
      {"rejected, then inner call", {0xE8, 0xE8, 0x10, 0x00, 0x00, 0x00}, 0x100, {0x102}, {0x102}},
      // An accepted candidate skips its displacement: the E8 inside it
      // (whose own target would be fine) is not looked at.
      {"accepted, inner call skipped",
       {0xE8, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF},
       0x100,
       {0x101},
       {0x101}},
  };
  for (const Case& c : kCases) {
    const Bytes image = ImageWith(c.code, c.at);
    EXPECT_EQ(c.x86, Scan(image, false)) << "x86 " << c.name;
    EXPECT_EQ(c.x64, Scan(image, true)) << "x64 " << c.name;
  }
}

// Twelve E8 bytes: any byte can start a call, so only the accept rule decides where the next
// search begins.
TEST_F(Rel32Test, ScannerPositionsAfterRejectAndAccept) {
  const Bytes image = ImageWith(Bytes(12, 0xE8), 0x100);
  Rel32ScannerX86 scanner(image, translator_);
  scanner.SetRegion({0x100, 0x10C});
  ASSERT_TRUE(scanner.FindNext());
  EXPECT_EQ(0x101u, scanner.candidate().location);
  // The RVA past the displacement is 0x1105; the displacement bytes E8 E8 E8 E8 are added to it
  // unchecked, and the target is far outside the section.
  EXPECT_EQ(0x1105u + 0xE8E8E8E8u, scanner.candidate().target_rva);
  EXPECT_FALSE(scanner.candidate().may_leave_section);
  // Not accepted: the next search starts one byte on.
  ASSERT_TRUE(scanner.FindNext());
  EXPECT_EQ(0x102u, scanner.candidate().location);
  // Accepted: it starts after the displacement [0x102, 0x106).
  scanner.Accept();
  ASSERT_TRUE(scanner.FindNext());
  // Accepting moves the next search to 0x106, the first byte after the displacement, so its E8
  // gives location 0x107.
  EXPECT_EQ(0x107u, scanner.candidate().location);
  scanner.Accept();
  // 0x10B..0x10C holds one E8 with no room left.
  EXPECT_FALSE(scanner.FindNext());
  // An exhausted scanner keeps returning false.
  EXPECT_FALSE(scanner.FindNext());
}

// The region reaches far past the 0x106-byte image, so only the image's own size can stop a read
// of the displacement at [0x103, 0x107).
TEST_F(Rel32Test, ScannerStaysInsideTheImage) {
  const Bytes image = ImageWith({}, 0);
  Bytes tail(image.begin(), image.begin() + 0x106);
  tail[0x102] = 0xE8;  // four bytes left: no room for a displacement
  Rel32ScannerX86 scanner(tail, translator_);
  scanner.SetRegion({0x100, 0x1000});
  EXPECT_FALSE(scanner.FindNext());
}

// Each call has displacement 0, so its target is the next instruction, inside code; only the abs32
// bodies decide what is dropped. Bodies cover [loc, loc + width). A body touching the call's end
// (0x105) or the next opcode's start (0x110) does not overlap it; one covering an opcode or
// displacement byte drops that call.
TEST_F(Rel32Test, DisplacementsNeverOverlapAbs32Bodies) {
  struct Case {
    const char* name;
    std::vector<offset_t> abs32;
    uint32_t width;
    std::vector<offset_t> found;
  };
  // Calls at 0x100 and 0x110.
  Bytes code(0x15, kNop);
  const Bytes call = {0xE8, 0x00, 0x00, 0x00, 0x00};
  std::copy(call.begin(), call.end(), code.begin());
  std::copy(call.begin(), call.end(), code.begin() + 0x10);
  const Bytes image = ImageWith(code, 0x100);
  const Case kCases[] = {
      {"no bodies", {}, 4, {0x101, 0x111}},
      {"body over the first displacement", {0x102}, 4, {0x111}},
      {"body over the first opcode", {0x0FE}, 4, {0x111}},
      {"body right after the first call", {0x105}, 4, {0x101, 0x111}},
      {"body right before the second", {0x10C}, 4, {0x101, 0x111}},
      {"wide body reaching the second opcode", {0x109}, 8, {0x101}},
      {"bodies elsewhere", {0x000, 0x1F8}, 8, {0x101, 0x111}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.found, Scan(image, false, c.abs32, c.width)) << c.name;
}

// Gaps are `region` minus each body [loc, loc + width), clipped to the region. For example, {0x02,
// 0x12} with width 8 leaves [0x00, 0x02), [0x0A, 0x12) and [0x1A, 0x20). Adjacent bodies yield no
// empty gap between them, and bodies wholly outside the region are ignored.
TEST(Abs32GapIteratorTest, GivesTheStretchesBetweenBodies) {
  struct Case {
    OffsetRange region;
    std::vector<offset_t> locations;
    uint32_t width;
    std::vector<OffsetRange> gaps;
  };
  const Case kCases[] = {
      {{0x00, 0x20}, {}, 4, {{0x00, 0x20}}},
      {{0x00, 0x20}, {0x04, 0x10}, 4, {{0x00, 0x04}, {0x08, 0x10}, {0x14, 0x20}}},
      {{0x00, 0x20}, {0x00}, 4, {{0x04, 0x20}}},
      {{0x00, 0x20}, {0x04, 0x08}, 4, {{0x00, 0x04}, {0x0C, 0x20}}},
      {{0x00, 0x20}, {0x1C}, 4, {{0x00, 0x1C}}},
      {{0x00, 0x20}, {0x1E}, 4, {{0x00, 0x1E}}},
      {{0x00, 0x20}, {0x30}, 4, {{0x00, 0x20}}},
      {{0x00, 0x20}, {0x00, 0x08, 0x10, 0x18}, 8, {}},
      {{0x00, 0x20}, {0x02, 0x12}, 8, {{0x00, 0x02}, {0x0A, 0x12}, {0x1A, 0x20}}},
      // A body that starts before the region and reaches into it.
      {{0x10, 0x20}, {0x0E}, 4, {{0x12, 0x20}}},
      {{0x10, 0x20}, {0x04}, 4, {{0x10, 0x20}}},
      {{0x10, 0x20}, {0x04, 0x0C, 0x14}, 4, {{0x10, 0x14}, {0x18, 0x20}}},
      {{0x10, 0x10}, {0x04}, 4, {}},
  };
  for (const Case& c : kCases) {
    Abs32GapIterator gaps(c.region, c.locations, c.width);
    std::vector<OffsetRange> found;
    while (std::optional<OffsetRange> gap = gaps.Next())
      found.push_back(*gap);
    ASSERT_EQ(c.gaps.size(), found.size()) << testing::PrintToString(c.locations);
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(c.gaps[i].begin, found[i].begin) << testing::PrintToString(c.locations) << i;
      EXPECT_EQ(c.gaps[i].end, found[i].end) << testing::PrintToString(c.locations) << i;
    }
    // Once done, the iterator stays done.
    EXPECT_FALSE(gaps.Next());
  }
}

TEST_F(Rel32Test, ReaderTurnsDisplacementsIntoTargetOffsets) {
  Bytes image = ImageWith({}, 0);
  // Stores the displacement as 4 bytes in host order.
  const auto put = [&image](offset_t at, int32_t displacement) {
    memcpy(image.data() + at, &displacement, sizeof(displacement));
  };
  // At RVA 0x1010 the next instruction is at 0x1014; 0x1014 + 0x20 = 0x1034, which is offset 0x34.
  put(0x010, 0x20);             // -> 0x34
  put(0x020, -0x24);            // -> 0x0
  put(0x030, 0x3000 - 0x1034);  // -> data at 0x200
  // RVA 0x3180 has no file bytes, so its target is reported as the fake offset base plus the RVA.
  put(0x040, 0x3180 - 0x1044);  // -> dangling RVA 0x3180
  put(0x050, 0x5000);           // -> nothing
  // The field at 0x2FE would cross the image end at 0x300, so it is never yielded, even for the
  // full range.
  const std::vector<offset_t> locations = {0x010, 0x020, 0x030, 0x040, 0x050, 0x2FE};
  const offset_t fake = translator_.fake_offset_base();

  struct Case {
    offset_t lo;
    offset_t hi;
    std::vector<Reference> expected;
  };
  // A location counts only if it begins in [lo, hi): 0x010 is left out of [0x011, 0x040), and
  // 0x050 out of [0x041, 0x050).
  const Case kCases[] = {
      {0x000,
       0x300,
       {{0x010, 0x034},
        {0x020, 0x000},
        {0x030, 0x200},
        {0x040, fake + 0x3180},
        {0x050, kUnmappedOffset}}},
      {0x011, 0x040, {{0x020, 0x000}, {0x030, 0x200}}},
      {0x040, 0x041, {{0x040, fake + 0x3180}}},
      {0x041, 0x050, {}},
  };
  for (const Case& c : kCases) {
    X86Rel32Reader reader(image, c.lo, c.hi, locations, translator_);
    std::vector<Reference> found;
    while (std::optional<Reference> reference = reader.GetNext())
      found.push_back(*reference);
    EXPECT_EQ(c.expected, found) << std::hex << c.lo << "-" << c.hi;
  }
}

TEST_F(Rel32Test, WriterEncodesDisplacements) {
  const offset_t fake = translator_.fake_offset_base();
  struct Case {
    Reference reference;
    std::optional<int32_t> written;
  };
  // The written value is the target's RVA minus the RVA just past the field. For example, at
  // 0x210: 0x1010 - (0x3010 + 4) = 0x1010 - 0x3014.
  const Case kCases[] = {
      {{0x010, 0x034}, 0x20},
      {{0x020, 0x000}, -0x24},
      {{0x030, 0x200}, 0x3000 - 0x1034},
      {{0x040, fake + 0x3180}, 0x3180 - 0x1044},
      {{0x210, 0x010}, 0x1010 - 0x3014},
      // No RVA for the target: nothing is written.
      {{0x010, fake}, std::nullopt},
      {{0x010, fake + 0x3000}, std::nullopt},
      {{0x010, 0x7FFFFFFE}, std::nullopt},
      // A field across the end of the image.
      {{0x2FD, 0x010}, std::nullopt},
  };
  for (const Case& c : kCases) {
    // The 0xCC fill shows that no byte outside the 4-byte field changes, and that nothing is
    // written when no RVA is found.
    Bytes image(kImageSize, 0xCC);
    X86Rel32Writer writer(image, translator_);
    writer.PutNext(c.reference);
    Bytes expected(kImageSize, 0xCC);
    if (c.written)
      memcpy(expected.data() + c.reference.location, &*c.written, sizeof(int32_t));
    EXPECT_EQ(expected, image) << std::hex << c.reference.location << "->" << c.reference.target;
  }
}

}  // namespace
}  // namespace gorlami
