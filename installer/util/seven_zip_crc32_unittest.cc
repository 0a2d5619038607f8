#include "installer/util/seven_zip_crc32.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace installer::seven_zip {
namespace {

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes)
    byte = static_cast<uint8_t>(random());
  return bytes;
}

TEST(SevenZipCrc32Test, KnownValues) {
  const std::string_view check = "123456789";
  const std::span<const uint8_t> check_bytes(reinterpret_cast<const uint8_t*>(check.data()),
                                             check.size());
  EXPECT_EQ(0xCBF43926u, Crc32(0, check_bytes));
  EXPECT_EQ(0u, Crc32(0, {}));
  // 4 KiB of zeros: long enough for the folded path.
  const std::vector<uint8_t> zeros(4096, 0);
  EXPECT_EQ(0xC71C0011u, Crc32(0, zeros));
}

// Every length around the folded path's steps, at every alignment, and from
// a running CRC, agrees with the tables.
TEST(SevenZipCrc32Test, MatchesTablesAtEveryLengthAndAlignment) {
  const std::vector<uint8_t> bytes = RandomBytes(1200, 1);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t size = 0; size + offset <= 1100; ++size) {
      const std::span<const uint8_t> data(bytes.data() + offset, size);
      const uint32_t start = static_cast<uint32_t>(size * 0x9E3779B9u);
      ASSERT_EQ(Crc32Portable(start, data), Crc32(start, data))
          << "offset " << offset << ", size " << size;
    }
  }
}

// A CRC computed in pieces (as chunks of an entry come) is the whole one.
TEST(SevenZipCrc32Test, PiecesMakeTheWhole) {
  const std::vector<uint8_t> bytes = RandomBytes(1 << 20, 2);
  const uint32_t whole = Crc32Portable(0, bytes);
  for (const size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{127}, size_t{128},
                             size_t{4097}, size_t{1} << 18}) {
    uint32_t crc = 0;
    for (size_t at = 0; at < bytes.size(); at += piece)
      crc = Crc32(crc, std::span<const uint8_t>(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    EXPECT_EQ(whole, crc) << "piece " << piece;
  }
}

}  // namespace
}  // namespace installer::seven_zip
