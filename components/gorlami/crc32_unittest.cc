/*
 * Checks CalculateCrc32 against fixed pairs of input and expected value, including the empty input
 * and runs of 32 zero bytes and 32 0xFF bytes, and checks that a default span with a null pointer
 * and size 0 yields 0.
 */
#include "components/gorlami/crc32.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace gorlami {
namespace {

// Published check values of the reflected CRC-32 (polynomial 0xEDB88320).
TEST(Crc32Test, KnownValues) {
  struct Case {
    std::string input;
    uint32_t crc;
  };
  const Case kCases[] = {
      {"", 0x00000000},
      {"a", 0xE8B7BE43},
      {"abc", 0x352441C2},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
      {std::string(32, '\0'), 0x190A55AD},
      {std::string(32, '\xFF'), 0xFF6CAB0B},
  };
  // Each string is viewed as bytes through ByteSpan's container constructor.
  for (const Case& c : kCases)
    EXPECT_EQ(c.crc, CalculateCrc32(ByteSpan(c.input))) << c.input;
}

TEST(Crc32Test, EmptySpanWithoutBytes) {
  EXPECT_EQ(0u, CalculateCrc32(ByteSpan()));
}

}  // namespace
}  // namespace gorlami
