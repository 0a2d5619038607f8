#include "base/random/rand_util.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

TEST(RandBytes, FillsWholeBufferBeyondOneReadOfTheSource) {
  // One read of the source returns at most 32 MiB; a larger buffer is only
  // filled when short reads are resumed.
  std::vector<uint8_t> buffer(40 << 20, 0);
  RandBytes(buffer);
  EXPECT_FALSE(AllZero(std::span(buffer).first(4096)));
  EXPECT_FALSE(AllZero(std::span(buffer).last(4096)));

  uint8_t a[32] = {};
  uint8_t b[32] = {};
  RandBytes(a, sizeof(a));
  RandBytes(b, sizeof(b));
  EXPECT_FALSE(std::equal(std::begin(a), std::end(a), std::begin(b)));

  RandBytes(nullptr, 0);  // nothing to fill, nothing read
}

TEST(RandBytesDeathTest, UnwritableBufferStopsTheProcess) {
  const long page = sysconf(_SC_PAGESIZE);
  void* read_only = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, read_only);
  // The source refuses to write there (EFAULT), a failure that no retry fixes.
  EXPECT_DEATH(RandBytes(read_only, 16), "");
  munmap(read_only, page);
}

TEST(RandInt, StaysInRangeAndReachesEveryValue) {
  struct Case {
    int min;
    int max;
  };
  const Case kCases[] = {
      {5, 5}, {-3, 3}, {0, 1}, {INT_MIN, INT_MIN + 2}, {INT_MAX - 2, INT_MAX}, {-1, 0},
  };
  for (const Case& c : kCases) {
    std::set<int> seen;
    for (int i = 0; i < 1000; ++i) {
      const int value = RandInt(c.min, c.max);
      ASSERT_GE(value, c.min) << c.min << ".." << c.max;
      ASSERT_LE(value, c.max) << c.min << ".." << c.max;
      seen.insert(value);
    }
    // With at most 7 values, 1000 draws miss one with odds below 1e-60.
    EXPECT_EQ(static_cast<size_t>(static_cast<int64_t>(c.max) - c.min + 1), seen.size())
        << c.min << ".." << c.max;
  }
}

TEST(RandInt, FullRangeGivesBothSigns) {
  bool negative = false;
  bool positive = false;
  for (int i = 0; i < 200 && !(negative && positive); ++i) {
    const int value = RandInt(INT_MIN, INT_MAX);
    negative |= value < 0;
    positive |= value > 0;
  }
  EXPECT_TRUE(negative);
  EXPECT_TRUE(positive);
}

TEST(RandIntDeathTest, EmptyRangeStopsTheProcess) {
  EXPECT_DEATH(RandInt(1, 0), "");
}

TEST(RandDouble, StaysInUnitIntervalAndNeverReachesOne) {
  for (int i = 0; i < 1000; ++i) {
    const double value = RandDouble();
    ASSERT_GE(value, 0.0);
    ASSERT_LT(value, 1.0);
  }
  // Only the low 53 bits count, so even an all-ones word stays below 1.
  EXPECT_EQ(1.0 - 0x1.0p-53, internal::LowBitsToUnitInterval(~uint64_t{0}));
  EXPECT_EQ(0.0, internal::LowBitsToUnitInterval(uint64_t{0xFFE} << 52));
  EXPECT_EQ(0.5, internal::LowBitsToUnitInterval(uint64_t{1} << 52));
}

TEST(FastRandomGenerator, FollowsXorshift128Plus) {
  struct Case {
    uint64_t s0;
    uint64_t s1;
    uint64_t outputs[3];
  };
  const Case kCases[] = {
      // Small seeds, worked by hand.
      {1, 2, {0x800045, 0x2000104, 0}},
      // High bits set in both words: the shifts must be logical and the sum wrap.
      {0x8000000000000001ULL,
       0xfedcba9876543210ULL,
       {0x7db9b540384ec65cULL, 0x4b182df282cb44d2ULL, 0xad425554eae0b60dULL}},
  };
  for (const Case& c : kCases) {
    FastRandomGenerator generator(c.s0, c.s1);
    for (uint64_t expected : c.outputs) {
      if (expected == 0)
        break;
      EXPECT_EQ(expected, generator.NextUint64()) << std::hex << c.s0 << " " << c.s1;
    }
  }

  // The double is the output's top 53 bits over 2^53.
  FastRandomGenerator generator(0x8000000000000001ULL, 0xfedcba9876543210ULL);
  EXPECT_EQ(static_cast<double>(0x7db9b540384ec65cULL >> 11) / 0x1.0p53, generator.NextDouble());
}

TEST(FastRandomGenerator, DefaultSeedsDiffer) {
  FastRandomGenerator a;
  FastRandomGenerator b;
  EXPECT_NE(a.NextUint64(), b.NextUint64());
}

TEST(MetricsSampler, SamplesWhenProbabilityExceedsTheDraw) {
  const FastRandomGenerator seeded(0x8000000000000001ULL, 0xfedcba9876543210ULL);
  FastRandomGenerator reference = seeded;
  const double first_draw = reference.NextDouble();

  // Equal to the draw is not enough: the probability must be strictly above.
  EXPECT_FALSE(MetricsSampler(seeded).ShouldSample(first_draw));
  EXPECT_TRUE(MetricsSampler(seeded).ShouldSample(std::nextafter(first_draw, 2.0)));

  MetricsSampler sampler;
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(sampler.ShouldSample(0.0));
    EXPECT_TRUE(sampler.ShouldSample(1.0));
  }
}

}  // namespace
}  // namespace base
