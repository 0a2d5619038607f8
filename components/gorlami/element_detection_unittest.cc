/*
 * Checks the four-character codes behind each ExecutableType, their names and disassembler
 * versions, and that any other value reads as kUnknown. Also checks that CreateDisassemblerForType
 * gives a no-op disassembler over any span but nothing for types without a disassembler.
 */
#include "components/gorlami/element_detection.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "components/gorlami/disassembler.h"
#include "components/gorlami/disassembler_no_op.h"
#include "gtest/gtest.h"

namespace gorlami {
namespace {

// Packs the characters little-endian, first character in the lowest byte, so FromChars("ABCD") is
// 0x44434241. The fifth array slot only holds the literal's terminating null.
uint32_t FromChars(const char (&chars)[5]) {
  return uint32_t{static_cast<uint8_t>(chars[0])} | uint32_t{static_cast<uint8_t>(chars[1])} << 8 |
         uint32_t{static_cast<uint8_t>(chars[2])} << 16 |
         uint32_t{static_cast<uint8_t>(chars[3])} << 24;
}

TEST(ExecutableTypeTest, ValuesNamesAndVersions) {
  struct Case {
    const char chars[5];
    ExecutableType type;
    const char* name;
    uint16_t version;
  };
  // Types without a disassembler report an empty name and version 0xFFFF, the same version unknown
  // values get below.
  const Case kCases[] = {
      {"NoOp", ExecutableType::kNoOp, "(Unknown)", 1},
      {"Px86", ExecutableType::kPeX86, "Windows PE x86", 1},
      {"Px64", ExecutableType::kPeX64, "Windows PE x64", 1},
      {"Ex86", ExecutableType::kElfX86, "ELF x86", 1},
      {"Ex64", ExecutableType::kElfX64, "ELF x64", 1},
      {"EA32", ExecutableType::kElfArm32, "ELF ARM", 1},
      {"EA64", ExecutableType::kElfArm64, "ELF ARM64", 1},
      {"DEX ", ExecutableType::kDex, "", 0xFFFF},
      {"GTF ", ExecutableType::kGtf, "", 0xFFFF},
  };
  for (const Case& c : kCases) {
    const uint32_t value = FromChars(c.chars);
    EXPECT_EQ(static_cast<uint32_t>(c.type), value) << c.chars;
    EXPECT_EQ(c.type, ToExecutableType(value)) << c.chars;
    EXPECT_EQ(c.name, ExecutableTypeName(c.type)) << c.chars;
    EXPECT_EQ(c.version, DisassemblerVersion(c.type)) << c.chars;
  }
}

TEST(ExecutableTypeTest, OtherValuesAreUnknown) {
  // A lower-case spelling of a listed code and an unlisted code must both miss, so matching is
  // exact byte for byte.
  const uint32_t kValues[] = {0, 1, FromChars("noop"), FromChars("Px32"), 0xFFFFFFFE, 0xFFFFFFFF};
  for (uint32_t value : kValues) {
    EXPECT_EQ(ExecutableType::kUnknown, ToExecutableType(value)) << value;
    EXPECT_EQ(0xFFFF, DisassemblerVersion(ToExecutableType(value))) << value;
  }
}

TEST(CreateDisassemblerForTypeTest, NoOpCoversAnySpan) {
  const std::vector<uint8_t> bytes = {'M', 'Z', 0, 1, 2};
  // An empty span, the whole vector and a two-byte slice from offset 1. The no-op disassembler
  // must keep the exact pointer and size of each.
  const ByteSpan kSpans[] = {ByteSpan(), ByteSpan(bytes), ByteSpan(bytes).SubSpan(1, 2)};
  for (ByteSpan span : kSpans) {
    std::unique_ptr<Disassembler> disasm = CreateDisassemblerForType(span, ExecutableType::kNoOp);
    ASSERT_TRUE(disasm);
    EXPECT_EQ(span.data(), disasm->image().data());
    EXPECT_EQ(span.size(), disasm->size());
    EXPECT_EQ(ExecutableType::kNoOp, disasm->GetExecutableType());
    EXPECT_EQ("(Unknown)", disasm->GetExecutableTypeName());
    EXPECT_TRUE(disasm->GetReferenceGroups().empty());
  }
}

TEST(CreateDisassemblerForTypeTest, TypesWithoutDisassemblerGiveNone) {
  const std::vector<uint8_t> bytes(64, 0);
  const ExecutableType kTypes[] = {ExecutableType::kDex, ExecutableType::kGtf,
                                   ExecutableType::kUnknown,
                                   static_cast<ExecutableType>(0x12345678)};
  for (ExecutableType type : kTypes) {
    EXPECT_FALSE(CreateDisassemblerForType(ByteSpan(bytes), type)) << static_cast<uint32_t>(type);
  }
}

// A default-built no-op disassembler holds no image until it is parsed.
TEST(NoOpDisassemblerTest, EmptyBeforeParse) {
  NoOpDisassembler disasm;
  EXPECT_TRUE(disasm.image().empty());
}

}  // namespace
}  // namespace gorlami
