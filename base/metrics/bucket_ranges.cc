/*
 * Checksums a histogram's bucket boundaries and compares two sets of them. A 256-entry table is
 * built at compile time and drives a byte-at-a-time update. CalculateChecksum seeds the sum with
 * the range count and feeds it each value as four bytes.
 */
#include "base/metrics/bucket_ranges.h"

#include <array>

namespace base {
namespace {

// Each entry is its index shifted right eight times, XORing in the constant whenever the bit
// shifted out is set.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint32_t Crc32(uint32_t sum, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i)
    sum = kCrcTable[(sum ^ bytes[i]) & 0xFF] ^ (sum >> 8);
  return sum;
}

BucketRanges::BucketRanges(size_t num_ranges) : ranges_(num_ranges, 0) {}

uint32_t BucketRanges::CalculateChecksum() const {
  // Empty ranges give 0 without seeding.
  if (ranges_.empty())
    return 0;
  uint32_t sum = static_cast<uint32_t>(ranges_.size());
  for (HistogramSample value : ranges_) {
    // Little-endian bytes whatever the host order.
    const uint32_t v = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    sum = Crc32(sum, bytes, 4);
  }
  return sum;
}

bool BucketRanges::Equals(const BucketRanges* other) const {
  // Stored checksums are compared first, as a cheap mismatch test; they are not recomputed here,
  // so both must already be set.
  return checksum_ == other->checksum_ && ranges_ == other->ranges_;
}

}  // namespace base
