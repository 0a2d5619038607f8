/*
 * Checks both HexEncode forms on the same vectors: no bytes, every digit, and 0x10 then 0x0F,
 * whose "100F" shows that each byte's high digit is written first.
 */
#include "base/encoding/hex_encode.h"

#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(HexEncode, WritesUpperCaseHighDigitFirst) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  const Case kCases[] = {
      {{}, ""},
      {{0x00, 0xAB, 0xFF}, "00ABFF"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789ABCDEF"},
      {{0x10, 0x0F}, "100F"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.text, HexEncode(c.bytes)) << c.text;
    EXPECT_EQ(c.text, HexEncode(c.bytes.data(), c.bytes.size())) << c.text;
  }
}

}  // namespace
}  // namespace base
