#include "base/hash/hash.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// The pseudo-random test data that CityHash's own tests hash: 1 MiB from two
// mixed 64-bit words seeded with 9 and 777.
std::vector<uint8_t> MakeCityTestData() {
  constexpr uint64_t k0 = 0xc3a5c85c97cb3127ULL;
  std::vector<uint8_t> data(1 << 20);
  uint64_t a = 9;
  uint64_t b = 777;
  for (size_t i = 0; i < data.size(); ++i) {
    a += b;
    b += a;
    a = (a ^ (a >> 41)) * k0;
    b = (b ^ (b >> 41)) * k0 + i;
    data[i] = static_cast<uint8_t>(b >> 37);
  }
  return data;
}

// Each case hashes `length` bytes from offset length * length, as CityHash's
// tests do; the lengths cover every branch and its boundaries.
TEST(HashSpan64, MatchesCityHash64OnItsTestData) {
  const std::vector<uint8_t> data = MakeCityTestData();
  struct Case {
    size_t length;
    uint64_t hash;
  };
  const Case kCases[] = {
      {0, 0x9ae16a3b2f90404fULL},   {1, 0x541150e87f415e96ULL},   {2, 0x0f3786a4b25827c1ULL},
      {3, 0xef923a7a1af78eabULL},   {4, 0x11df592596f41d88ULL},   {5, 0x831f448bdc5600b3ULL},
      {6, 0x3eca803e70304894ULL},   {7, 0x1b5a063fb4c7f9f1ULL},   {8, 0xa0f10149a0e538d6ULL},
      {15, 0x44473e03be306c88ULL},  {16, 0x03ead5f21d344056ULL},  {17, 0x6abbfde37ee03b5bULL},
      {24, 0x36a097aa49519d97ULL},  {31, 0x55bdb0e71e3edebdULL},  {32, 0x0782fa1b08b475e7ULL},
      {33, 0xc5dc19b876d37a80ULL},  {48, 0x584f28543864844fULL},  {63, 0x12807833c463737cULL},
      {64, 0xe88419922b87176fULL},  {65, 0x105191e0ec8f7f60ULL},  {100, 0x6369163565814de6ULL},
      {127, 0xcbaa3cb8f64f54e0ULL}, {128, 0xb2e23e8116c2ba9fULL}, {129, 0x8aa77f52d7868eb9ULL},
      {200, 0x07fc98006e25cac9ULL}, {299, 0x76a01ca05ae918b5ULL},
  };
  for (const Case& c : kCases) {
    const std::span<const uint8_t> span(data.data() + c.length * c.length, c.length);
    EXPECT_EQ(c.hash, HashSpan64(span)) << "length " << c.length;
  }
  EXPECT_EQ(0x5fb5e48ac7b7fa4fULL, HashSpan64(data)) << "whole 1 MiB";
}

TEST(HashSpan64, DependsOnEveryByteAndNotOnAlignment) {
  const std::vector<uint8_t> data = MakeCityTestData();
  // A long input walks the 64-byte chunk loop; flipping any single byte, in
  // a chunk or in the tail, must change the hash.
  std::vector<uint8_t> input(data.begin(), data.begin() + 200);
  const uint64_t original = HashSpan64(input);
  for (size_t i = 0; i < input.size(); ++i) {
    input[i] ^= 1;
    EXPECT_NE(original, HashSpan64(input)) << "byte " << i;
    input[i] ^= 1;
  }
  // The same bytes at an odd address hash the same.
  std::vector<uint8_t> shifted(input.size() + 1);
  std::copy(input.begin(), input.end(), shifted.begin() + 1);
  EXPECT_EQ(original, HashSpan64(std::span<const uint8_t>(shifted).subspan(1)));
}

TEST(HashIntPair64, WeighsEachHalfByItsConstant) {
  struct Case {
    uint64_t first;
    uint64_t second;
    uint64_t hash;
  };
  const Case kCases[] = {
      {0, 0, 0},
      {1, 0, 842304669ULL},
      {0, 1, 937041849ULL},
      {1ULL << 32, 0, 619063811ULL},
      {0, 1ULL << 32, 3309708029ULL},
      {(2ULL << 32) | 3, (5ULL << 32) | 7,
       3 * 842304669ULL + 2 * 619063811ULL + 7 * 937041849ULL + 5 * 3309708029ULL},
      // Every half at its maximum: the sum wraps at 64 bits.
      {~0ULL, ~0ULL, 0xffffffffULL * (842304669ULL + 619063811ULL + 937041849ULL + 3309708029ULL)},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.hash, HashIntPair64(c.first, c.second)) << c.first << ", " << c.second;
  }
}

}  // namespace
}  // namespace base
