#include "components/gorlami/address_translator.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace gorlami {
namespace {

using Mapping = RvaTranslator::Mapping;

std::string Describe(const std::vector<Mapping>& mappings) {
  std::string text;
  for (const Mapping& m : mappings) {
    char item[64];
    snprintf(item, sizeof(item), "{%x,%x,%x,%x}", m.file_offset, m.file_size, m.rva,
             m.virtual_size);
    text += item;
  }
  return text;
}

TEST(RvaTranslatorTest, InitializeJoinsChecksAndOrders) {
  struct Case {
    std::vector<Mapping> input;
    RvaTranslator::Status status;
    // The mappings by offset after a successful Initialize.
    std::vector<Mapping> result;
  };
  const Case kCases[] = {
      {{}, RvaTranslator::kOk, {}},
      // Same shift, touching: joined.
      {{{0x400, 0x200, 0x1000, 0x200}, {0x600, 0x100, 0x1200, 0x100}},
       RvaTranslator::kOk,
       {{0x400, 0x300, 0x1000, 0x300}}},
      // The same in the other order.
      {{{0x600, 0x100, 0x1200, 0x100}, {0x400, 0x200, 0x1000, 0x200}},
       RvaTranslator::kOk,
       {{0x400, 0x300, 0x1000, 0x300}}},
      // Same shift, one inside the other.
      {{{0x400, 0x200, 0x1000, 0x200}, {0x480, 0x80, 0x1080, 0x80}},
       RvaTranslator::kOk,
       {{0x400, 0x200, 0x1000, 0x200}}},
      // Overlapping RVAs with different shifts.
      {{{0x400, 0x200, 0x1000, 0x200}, {0x800, 0x200, 0x1100, 0x200}},
       RvaTranslator::kMappingOverlap,
       {}},
      // Touching RVAs with different shifts stay two mappings.
      {{{0x800, 0x200, 0x1000, 0x200}, {0x400, 0x200, 0x1200, 0x200}},
       RvaTranslator::kOk,
       {{0x400, 0x200, 0x1200, 0x200}, {0x800, 0x200, 0x1000, 0x200}}},
      // Apart in RVAs but overlapping in offsets.
      {{{0x400, 0x200, 0x1000, 0x200}, {0x500, 0x200, 0x3000, 0x200}},
       RvaTranslator::kMappingOverlap,
       {}},
      // A dangling mapping whose dangling RVAs another mapping would back.
      {{{0x400, 0x100, 0x1000, 0x300}, {0x500, 0x100, 0x1100, 0x100}},
       RvaTranslator::kDanglingRvaOverlap,
       {}},
      // A dangling mapping inside another's file bytes.
      {{{0x400, 0x200, 0x1000, 0x200}, {0x480, 0x0, 0x1080, 0x180}},
       RvaTranslator::kDanglingRvaOverlap,
       {}},
      // A dangling mapping that continues a full one with the same shift
      // joins it.
      {{{0x400, 0x100, 0x1000, 0x100}, {0x500, 0x100, 0x1100, 0x300}},
       RvaTranslator::kOk,
       {{0x400, 0x200, 0x1000, 0x400}}},
      // A full mapping that continues a dangling one cannot join it; they
      // touch, so both stay.
      {{{0x400, 0x100, 0x1000, 0x200}, {0x600, 0x100, 0x1200, 0x100}},
       RvaTranslator::kOk,
       {{0x400, 0x100, 0x1000, 0x200}, {0x600, 0x100, 0x1200, 0x100}}},
      // Empty mappings vanish; duplicates collapse.
      {{{0x400, 0x200, 0x1000, 0x0}, {0x600, 0x80, 0x2000, 0x80}, {0x600, 0x80, 0x2000, 0x80}},
       RvaTranslator::kOk,
       {{0x600, 0x80, 0x2000, 0x80}}},
      // file_size is cut to virtual_size.
      {{{0x400, 0x200, 0x1000, 0x80}}, RvaTranslator::kOk, {{0x400, 0x80, 0x1000, 0x80}}},
      // An empty file range at the start of another stays first and passes.
      {{{0x400, 0x200, 0x1000, 0x200}, {0x400, 0x0, 0x3000, 0x100}},
       RvaTranslator::kOk,
       {{0x400, 0x0, 0x3000, 0x100}, {0x400, 0x200, 0x1000, 0x200}}},
      // Limits of a single mapping.
      {{{0x7FFFFFFF, 0, 0x1000, 0x10}}, RvaTranslator::kMappingOverflow, {}},
      {{{0x400, 0x7FFFFC00, 0x1000, 0x10}}, RvaTranslator::kMappingOverflow, {}},
      {{{0x400, 0x10, 0x7FFFFFFF, 0x10}}, RvaTranslator::kMappingOverflow, {}},
      {{{0x400, 0x10, 0x1000, 0x7FFFF000}}, RvaTranslator::kMappingOverflow, {}},
      // The largest offset end plus the largest RVA end: 0x7FFFFFFF fits.
      {{{0x0, 0x10, 0x7FFFFFDF, 0x10}}, RvaTranslator::kOk, {{0x0, 0x10, 0x7FFFFFDF, 0x10}}},
      {{{0x0, 0x10, 0x7FFFFFE0, 0x10}}, RvaTranslator::kFakeOffsetOverflow, {}},
      {{{0x400, 0x10, 0x7FFFFFFE, 0x1}}, RvaTranslator::kFakeOffsetOverflow, {}},
  };
  for (const Case& c : kCases) {
    RvaTranslator translator;
    EXPECT_EQ(c.status, translator.Initialize(c.input)) << Describe(c.input);
    EXPECT_EQ(Describe(c.result), Describe(translator.mappings_by_offset())) << Describe(c.input);
    std::vector<Mapping> by_rva = c.result;
    std::sort(by_rva.begin(), by_rva.end(),
              [](const Mapping& a, const Mapping& b) { return a.rva < b.rva; });
    EXPECT_EQ(Describe(by_rva), Describe(translator.mappings_by_rva())) << Describe(c.input);
  }
}

TEST(RvaTranslatorTest, TranslatesRealAndDanglingAddresses) {
  RvaTranslator translator;
  ASSERT_EQ(RvaTranslator::kOk,
            translator.Initialize({{0x400, 0x100, 0x1000, 0x300}, {0x600, 0x200, 0x2000, 0x200}}));
  const offset_t base = translator.fake_offset_base();
  EXPECT_EQ(0x800u, base);

  struct Case {
    rva_t rva;
    offset_t offset;
  };
  const Case kRvaToOffset[] = {
      {0x0FFF, kUnmappedOffset}, {0x1000, 0x400},           {0x1080, 0x480},
      {0x10FF, 0x4FF},           {0x1100, base + 0x1100},   {0x1200, base + 0x1200},
      {0x12FF, base + 0x12FF},   {0x1300, kUnmappedOffset}, {0x2000, 0x600},
      {0x21FF, 0x7FF},           {0x2200, kUnmappedOffset}, {kUnmappedRva, kUnmappedOffset},
  };
  for (const Case& c : kRvaToOffset) {
    EXPECT_EQ(c.offset, translator.RvaToOffset(c.rva)) << std::hex << c.rva;
    CachedRvaToOffset cached(translator);
    EXPECT_EQ(c.offset, cached.Convert(c.rva)) << std::hex << c.rva;
    EXPECT_EQ(c.offset != kUnmappedOffset, cached.IsValid(c.rva)) << std::hex << c.rva;
  }

  const Case kOffsetToRva[] = {
      {kUnmappedRva, 0x3FF},
      {0x1000, 0x400},
      {0x1080, 0x480},
      {0x10FF, 0x4FF},
      {kUnmappedRva, 0x500},
      {kUnmappedRva, 0x5FF},
      {0x2000, 0x600},
      {0x21FF, 0x7FF},
      // Fake offsets give back only the dangling RVAs.
      {0x1100, base + 0x1100},
      {0x12FF, base + 0x12FF},
      {kUnmappedRva, base + 0x1000},
      {kUnmappedRva, base + 0x10FF},
      {kUnmappedRva, base + 0x1300},
      {kUnmappedRva, base + 0x2000},
      {kUnmappedRva, base},
      {kUnmappedRva, kUnmappedOffset},
  };
  for (const Case& c : kOffsetToRva) {
    EXPECT_EQ(c.rva, translator.OffsetToRva(c.offset)) << std::hex << c.offset;
    CachedOffsetToRva cached(translator);
    EXPECT_EQ(c.rva, cached.Convert(c.offset)) << std::hex << c.offset;
  }
}

// The cached converters remember the last mapping; walking in every order
// must still give the translator's answers.
TEST(RvaTranslatorTest, CachedConvertersAgreeWithTranslator) {
  RvaTranslator translator;
  ASSERT_EQ(RvaTranslator::kOk, translator.Initialize({{0x200, 0x100, 0x1000, 0x180},
                                                       {0x300, 0x80, 0x3000, 0x80},
                                                       {0x380, 0x0, 0x4000, 0x100},
                                                       {0x380, 0x100, 0x2000, 0x100}}));
  std::vector<uint32_t> values;
  for (uint32_t v = 0; v < 0x4200; v += 0x7)
    values.push_back(v);
  for (uint32_t v = 0; v < 0x4200; v += 0x7)
    values.push_back(translator.fake_offset_base() + v);
  std::vector<uint32_t> shuffled = values;
  std::reverse(shuffled.begin(), shuffled.end());
  for (size_t i = 0; i < values.size(); i += 2)
    shuffled.push_back(values[i]);

  CachedOffsetToRva offset_to_rva(translator);
  CachedRvaToOffset rva_to_offset(translator);
  for (uint32_t v : shuffled) {
    EXPECT_EQ(translator.OffsetToRva(v), offset_to_rva.Convert(v)) << std::hex << v;
    EXPECT_EQ(translator.RvaToOffset(v), rva_to_offset.Convert(v)) << std::hex << v;
    EXPECT_EQ(translator.FindMappingByRva(v) != nullptr, rva_to_offset.IsValid(v)) << std::hex << v;
  }
}

TEST(RvaTranslatorTest, RoundTripsEveryMappedByte) {
  RvaTranslator translator;
  ASSERT_EQ(RvaTranslator::kOk,
            translator.Initialize({{0x400, 0x40, 0x1000, 0x60}, {0x440, 0x20, 0x1800, 0x20}}));
  for (offset_t offset = 0; offset < translator.fake_offset_base() + 0x2000; ++offset) {
    const rva_t rva = translator.OffsetToRva(offset);
    if (rva != kUnmappedRva) {
      EXPECT_EQ(offset, translator.RvaToOffset(rva)) << std::hex << offset;
    }
  }
  for (rva_t rva = 0; rva < 0x2000; ++rva) {
    const offset_t offset = translator.RvaToOffset(rva);
    if (offset != kUnmappedOffset) {
      EXPECT_EQ(rva, translator.OffsetToRva(offset)) << std::hex << rva;
    }
  }
}

TEST(RvaTranslatorTest, FailedInitializeLeavesNoMappings) {
  RvaTranslator translator;
  EXPECT_EQ(RvaTranslator::kMappingOverlap,
            translator.Initialize({{0x400, 0x200, 0x1000, 0x200}, {0x800, 0x200, 0x1100, 0x200}}));
  EXPECT_TRUE(translator.mappings_by_offset().empty());
  EXPECT_EQ(kUnmappedOffset, translator.RvaToOffset(0x1000));
  EXPECT_EQ(kUnmappedRva, translator.OffsetToRva(0x400));
}

}  // namespace
}  // namespace gorlami
