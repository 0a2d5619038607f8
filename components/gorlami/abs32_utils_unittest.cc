/*
 * Table-driven tests for the abs32 helpers cover codec bounds and zero-extension, the scanner's
 * location range and RVA limit, and the reader's handling of dangling and unmapped targets. They
 * also cover the writer's skip rules and both location clean-ups. Images are byte vectors filled
 * with a marker (0, 0xAB or 0xCC) so that untouched bytes show, and bodies are planted with memcpy
 * helpers that copy the same way as the codec. The Abs32Test fixture supplies one translator whose
 * fake offsets begin at 0x100, the end of its only file range.
 */
#include "components/gorlami/abs32_utils.h"

#include <stdint.h>
#include <string.h>

#include <optional>
#include <vector>

#include "gtest/gtest.h"

namespace gorlami {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies in host byte order like AbsAddressCodec and checks no bounds; callers pass offsets whose
// body fits.
void Put32(Bytes* bytes, size_t offset, uint32_t value) {
  memcpy(bytes->data() + offset, &value, sizeof(value));
}

void Put64(Bytes* bytes, size_t offset, uint64_t value) {
  memcpy(bytes->data() + offset, &value, sizeof(value));
}

uint32_t Get32(const Bytes& bytes, size_t offset) {
  uint32_t value;
  memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

uint64_t Get64(const Bytes& bytes, size_t offset) {
  uint64_t value;
  memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

// Drains the reader until GetNext returns nullopt, keeping the order in which references came out.
std::vector<Reference> ReadAll(ReferenceReader* reader) {
  std::vector<Reference> references;
  while (std::optional<Reference> reference = reader->GetNext())
    references.push_back(*reference);
  return references;
}

// A 0x100-byte image: offsets [0x0, 0x100) are RVAs [0x1000, 0x1100), and
// the RVAs [0x1100, 0x1200) dangle.
class Abs32Test : public testing::Test {
 protected:
  void SetUp() override {
    // File [0x0, 0x100) maps to RVA [0x1000, 0x1200). Since file_size 0x100 is below virtual_size
    // 0x200, the upper half dangles, and fake_offset_base becomes 0x100.
    ASSERT_EQ(RvaTranslator::kOk, translator_.Initialize({{0x0, 0x100, 0x1000, 0x200}}));
  }

  RvaTranslator translator_;
};

TEST(AbsAddressCodecTest, ReadsAndWritesOnlyWholeBodies) {
  struct Case {
    uint8_t width;
    size_t image_size;
    offset_t offset;
    bool fits;
  };
  // These probe the edges of BodyFits. Width 4 at offset 12 of 16 ends exactly at the image end,
  // while offsets 13 and 16 fall outside and a 3-byte image holds no body. Width 8 at offset
  // 0xFFFFFFFF would wrap if offset + width were formed.
  const Case kCases[] = {
      {4, 16, 0, true}, {4, 16, 12, true}, {4, 16, 13, false}, {4, 16, 16, false},
      {4, 3, 0, false}, {8, 16, 8, true},  {8, 16, 9, false},  {8, 16, 0xFFFFFFFF, false},
  };
  for (const Case& c : kCases) {
    Bytes image(c.image_size, 0xAB);
    AbsAddressCodec codec(c.width, 0x400000);
    // A fresh codec holds the image base until a Read succeeds.
    EXPECT_EQ(0x400000u, codec.value());
    EXPECT_EQ(c.fits, codec.Read(c.offset, image)) << int{c.width} << " " << c.offset;
    // Every byte is 0xAB, so a successful read gives 0xAB repeated across the width, and a failed
    // one leaves the base.
    EXPECT_EQ(c.fits ? (c.width == 4 ? 0xABABABABull : 0xABABABABABABABABull) : 0x400000u,
              codec.value())
        << int{c.width} << " " << c.offset;
    codec.set_value(0x1122334455667788ull);
    // The snapshot shows that a failed Write changes no byte.
    const Bytes before = image;
    EXPECT_EQ(c.fits, codec.Write(c.offset, image)) << int{c.width} << " " << c.offset;
    if (!c.fits) {
      EXPECT_EQ(before, image);
    } else if (c.width == 4) {
      EXPECT_EQ(0x55667788u, Get32(image, c.offset));
    } else {
      EXPECT_EQ(0x1122334455667788ull, Get64(image, c.offset));
    }
  }
}

TEST_F(Abs32Test, ReaderYieldsTranslatableBodiesInRange) {
  Bytes image(0x100, 0);
  const uint32_t kBase = 0x400000;
  Put32(&image, 0x10, kBase + 0x1020);  // real target 0x20
  Put32(&image, 0x20, kBase + 0x1180);  // dangling: fake offset
  Put32(&image, 0x30, kBase - 1);       // below the image base
  Put32(&image, 0x40, kBase + 0x3000);  // no mapping
  Put32(&image, 0x50, kBase + 0x10FC);  // real target 0xFC
  Put32(&image, 0xFC, kBase + 0x1000);  // last body of the image
  // 0xFE is listed, but its 4-byte body would run to 0x102, past the 0x100-byte image, so no range
  // yields it.
  const std::vector<offset_t> locations = {0x10, 0x20, 0x30, 0x40, 0x50, 0xFC, 0xFE};
  // Dangling targets come back as fake offsets, so RVA 0x1180 becomes fake + 0x1180.
  const offset_t fake = translator_.fake_offset_base();

  struct Case {
    offset_t lo;
    offset_t hi;
    std::vector<Reference> expected;
  };
  // For {0x11, 0x50} the scanner starts at 0x20 and stops before 0x50. Of those, 0x20 dangles,
  // 0x30 is below the base and 0x40 maps nowhere, so one reference remains. {0x50, 0x50} is empty
  // because lo equals hi.
  const Case kCases[] = {
      {0, 0x100, {{0x10, 0x20}, {0x20, fake + 0x1180}, {0x50, 0xFC}, {0xFC, 0x0}}},
      {0x11, 0x50, {{0x20, fake + 0x1180}}},
      {0x20, 0x51, {{0x20, fake + 0x1180}, {0x50, 0xFC}}},
      {0x50, 0x50, {}},
      {0xFD, 0x100, {}},
  };
  for (const Case& c : kCases) {
    Abs32Reader reader(Abs32TargetScanner(image, AbsAddressCodec(4, kBase), locations, c.lo, c.hi),
                       translator_);
    EXPECT_EQ(c.expected, ReadAll(&reader)) << std::hex << c.lo << "-" << c.hi;
  }
}

TEST_F(Abs32Test, ScannerLimitsRvasToTheAddressRange) {
  Bytes image(0x100, 0);
  const uint64_t kBase = 0x140000000ull;
  Put64(&image, 0x00, kBase);
  Put64(&image, 0x08, kBase + 0x7FFFFFFE);
  Put64(&image, 0x10, kBase + 0x7FFFFFFF);
  // 0x18 holds a value below the base, 0x20 one whose distance from the base needs more than 32
  // bits, and 0x10 one just past kMaxRva.
  Put64(&image, 0x18, 0x40001000);
  Put64(&image, 0x20, kBase + 0x100001000ull);
  const std::vector<offset_t> locations = {0x00, 0x08, 0x10, 0x18, 0x20};
  Abs32TargetScanner scanner(image, AbsAddressCodec(8, kBase), locations, 0, 0x100);
  std::vector<std::pair<offset_t, rva_t>> found;
  while (std::optional<Abs32TargetScanner::Unit> unit = scanner.Next())
    found.emplace_back(unit->location, unit->target_rva);
  // Only RVA 0 and kMaxRva itself fall within the limit.
  const std::vector<std::pair<offset_t, rva_t>> expected = {{0x00, 0x0}, {0x08, 0x7FFFFFFE}};
  EXPECT_EQ(expected, found);
}

TEST_F(Abs32Test, WriterEncodesTargetsAndSkipsWhatItCannot) {
  struct Case {
    uint8_t width;
    uint64_t image_base;
    Reference reference;
    // The body's value afterwards; the image stays 0xCC where not written.
    std::optional<uint64_t> written;
  };
  const offset_t fake = translator_.fake_offset_base();
  // fake + 0x1180 maps back to dangling RVA 0x1180. Target 0x100 is fake + 0, RVA 0, which no
  // mapping holds. fake + 0x1000 names RVA 0x1000, which has file bytes, so it is no fake offset.
  const Case kCases[] = {
      {4, 0x400000, {0x10, 0x20}, 0x401020},
      {4, 0x400000, {0x10, fake + 0x1180}, 0x401180},
      {8, 0x140000000ull, {0x10, 0xF0}, 0x1400010F0ull},
      // A target without RVA.
      {4, 0x400000, {0x10, 0x100}, std::nullopt},
      {4, 0x400000, {0x10, fake + 0x1000}, std::nullopt},
      // A body across the end of the image.
      {4, 0x400000, {0xFD, 0x20}, std::nullopt},
      {8, 0x400000, {0xF9, 0x20}, std::nullopt},
      // An address that would wrap past 2^32 or 2^64.
      {4, 0xFFFFF000, {0x10, 0x20}, std::nullopt},
      {8, 0xFFFFFFFFFFFFF000ull, {0x10, 0x20}, std::nullopt},
      {4, 0xFFFFE000, {0x10, 0x20}, 0xFFFFF020},
  };
  for (const Case& c : kCases) {
    Bytes image(0x100, 0xCC);
    Abs32Writer writer(image, AbsAddressCodec(c.width, c.image_base), translator_);
    writer.PutNext(c.reference);
    // The expected image gets the same 0xCC fill plus only the written body, so any stray write
    // shows as a mismatch.
    Bytes expected(0x100, 0xCC);
    if (c.written) {
      if (c.width == 4)
        Put32(&expected, c.reference.location, static_cast<uint32_t>(*c.written));
      else
        Put64(&expected, c.reference.location, *c.written);
    }
    EXPECT_EQ(expected, image) << std::hex << c.reference.location << "->" << c.reference.target
                               << " base " << c.image_base;
  }
}

// A reference that cannot be written leaves its body alone; it never gets
// the value formed for the reference before it.
TEST(Abs32WriterTest, NeverWritesAStaleValue) {
  RvaTranslator translator;
  // File [0, 0x100) backs RVAs [0, 0x100), RVAs [0x100, 0x2000) dangle, and fake offsets begin at
  // 0x100.
  ASSERT_EQ(RvaTranslator::kOk, translator.Initialize({{0x0, 0x100, 0x0, 0x2000}}));
  const offset_t fake = translator.fake_offset_base();
  Bytes image(0x100, 0xCC);
  Abs32Writer writer(image, AbsAddressCodec(4, 0xFFFFF000), translator);
  writer.PutNext({0x10, 0x20});
  writer.PutNext({0x30, fake + 0x1800});  // 0xFFFFF000 + 0x1800 wraps
  writer.PutNext({0x40, 0xFF});
  EXPECT_EQ(0xFFFFF020u, Get32(image, 0x10));
  // The codec still held 0xFFFFF020 from the first write, yet body 0x30 keeps its 0xCC fill.
  EXPECT_EQ(0xCCCCCCCCu, Get32(image, 0x30));
  EXPECT_EQ(0xFFFFF0FFu, Get32(image, 0x40));
}

TEST_F(Abs32Test, DropUntranslatableKeepsWhatTheReaderYields) {
  Bytes image(0x100, 0);
  // 0x10 targets real RVA 0x1020, 0x20 lies below the base, 0x30 targets unmapped RVA 0x5000 and
  // 0x40 targets dangling RVA 0x11F0. The body at 0xFD crosses the image end, so three locations
  // are dropped.
  Put32(&image, 0x10, 0x401020);
  Put32(&image, 0x20, 0x3FFFFF);
  Put32(&image, 0x30, 0x405000);
  Put32(&image, 0x40, 0x4011F0);
  std::vector<offset_t> locations = {0x10, 0x20, 0x30, 0x40, 0xFD};
  EXPECT_EQ(3u,
            DropUntranslatableAbs32(image, AbsAddressCodec(4, 0x400000), translator_, &locations));
  EXPECT_EQ((std::vector<offset_t>{0x10, 0x40}), locations);
}

TEST(DropOverlappingAbs32Test, KeepsBodiesThatDoNotOverlapTheLastKept) {
  struct Case {
    uint32_t width;
    std::vector<offset_t> locations;
    std::vector<offset_t> kept;
  };
  // {0, 2, 4, 6} keeps 0 and 4: 2 overlaps 0, 4 starts one width after 0, and 6 overlaps 4. The
  // last case sits near 2^32, where last kept + width would overflow 32 bits.
  const Case kCases[] = {
      {4, {}, {}},
      {4, {7}, {7}},
      {4, {0, 2}, {0}},
      {4, {0, 4, 8}, {0, 4, 8}},
      {4, {0, 2, 4, 6}, {0, 4}},
      {4, {0, 3, 5, 8}, {0, 5}},
      {8, {0, 4, 8, 12, 16}, {0, 8, 16}},
      {8, {0xFFFFFFF0, 0xFFFFFFF4, 0xFFFFFFF8}, {0xFFFFFFF0, 0xFFFFFFF8}},
  };
  for (const Case& c : kCases) {
    std::vector<offset_t> locations = c.locations;
    // The returned count must equal how much the list shrank.
    EXPECT_EQ(c.locations.size() - c.kept.size(), DropOverlappingAbs32(c.width, &locations))
        << testing::PrintToString(c.locations);
    EXPECT_EQ(c.kept, locations) << testing::PrintToString(c.locations);
  }
}

}  // namespace
}  // namespace gorlami
