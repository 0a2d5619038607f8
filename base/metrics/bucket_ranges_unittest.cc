/*
 * Checks the exponential and linear boundary builders against fixed boundary lists, and each
 * stored checksum against an independent bit-by-bit CRC. It then checks that HasValidChecksum and
 * Equals notice one changed boundary.
 */
#include "base/metrics/bucket_ranges.h"

#include <vector>

#include "base/metrics/histogram.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Bit-by-bit CRC with the same seed rule, independent of the table.
uint32_t ReferenceChecksum(const std::vector<int32_t>& values) {
  // The register starts at the number of boundaries, e.g. 4 for {0, 1, 2, MAX}, and the result is
  // returned with no final inversion.
  uint32_t crc = static_cast<uint32_t>(values.size());
  for (int32_t value : values) {
    for (int shift = 0; shift < 32; shift += 8) {
      // Bytes go in lowest first, the little-endian order that CalculateChecksum hashes.
      crc ^= (static_cast<uint32_t>(value) >> shift) & 0xFF;
      for (int k = 0; k < 8; ++k)
        crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
  }
  return crc;
}

// Builds `buckets` + 1 exponential boundaries and checks the stored checksum against both the
// stored boundaries and the reference CRC.
std::vector<int32_t> Exponential(int32_t min, int32_t max, size_t buckets) {
  BucketRanges ranges(buckets + 1);
  Histogram::InitializeBucketRanges(min, max, &ranges);
  EXPECT_TRUE(ranges.HasValidChecksum());
  EXPECT_EQ(ReferenceChecksum(ranges.data()), ranges.checksum());
  return ranges.data();
}

TEST(BucketRanges, ExponentialBoundariesMatchPublishedLists) {
  std::vector<int32_t> small = {0};
  for (int i = 1; i <= 26; ++i)
    small.push_back(i);
  for (int v : {28, 30, 32, 34, 36, 38, 40, 42, 45, 48, 51,  54,
                57, 60, 64, 68, 72, 76, 80, 85, 90, 95, 100, 2147483647})
    small.push_back(v);
  // 51 boundaries for 50 buckets; the forced +1 step gives the consecutive run 1 through 26 before
  // rounding advances on its own.
  EXPECT_EQ(small, Exponential(1, 100, 50));

  const std::vector<int32_t> large = {
      0,    1,    2,    3,    4,    5,    6,    7,    8,    10,   12,    14,        17,
      20,   24,   29,   34,   40,   48,   57,   68,   81,   96,   114,   135,       160,
      190,  226,  268,  318,  378,  449,  533,  633,  752,  894,  1062,  1262,      1500,
      1782, 2117, 2516, 2990, 3553, 4222, 5017, 5961, 7083, 8416, 10000, 2147483647};
  EXPECT_EQ(large, Exponential(1, 10000, 50));
}

TEST(BucketRanges, LinearBoundaries) {
  struct Case {
    int32_t min, max;
    size_t buckets;
    std::vector<int32_t> expected;
  };
  // For {1, 10, 4} the two steps are (10 - 1) / 2 = 4.5 each, so the middle boundary 5.5 rounds
  // half up to 6.
  const Case kCases[] = {
      {1, 2, 3, {0, 1, 2, 2147483647}},
      {1, 5, 6, {0, 1, 2, 3, 4, 5, 2147483647}},
      {1, 10, 4, {0, 1, 6, 10, 2147483647}},
  };
  for (const Case& c : kCases) {
    BucketRanges ranges(c.buckets + 1);
    LinearHistogram::InitializeBucketRanges(c.min, c.max, &ranges);
    EXPECT_EQ(c.expected, ranges.data()) << c.min << ".." << c.max << " / " << c.buckets;
    EXPECT_EQ(ReferenceChecksum(c.expected), ranges.checksum()) << c.max;
  }
}

TEST(BucketRanges, ChecksumAndEquality) {
  BucketRanges empty(0);
  EXPECT_EQ(0u, empty.CalculateChecksum());
  EXPECT_TRUE(empty.HasValidChecksum());

  BucketRanges a(4), b(4);
  // Both builders give {0, 1, 2, MAX} for 1..2 over 3 buckets, so the two objects compare equal.
  Histogram::InitializeBucketRanges(1, 2, &a);
  LinearHistogram::InitializeBucketRanges(1, 2, &b);
  EXPECT_TRUE(a.Equals(&b));
  b.set_range(2, 3);
  EXPECT_FALSE(b.HasValidChecksum());
  EXPECT_FALSE(a.Equals(&b));
  // With the checksums made equal, Equals can only tell the two apart by their boundaries.
  b.set_checksum(a.checksum());
  EXPECT_FALSE(a.Equals(&b)) << "same checksum, different boundaries";
}

}  // namespace
}  // namespace base
