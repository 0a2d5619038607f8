/*
 * Tests the clocks with fake sources. FakeClocksTest installs functions reading two atomics and
 * restores the system sources afterwards, so each case sets an atomic and reads the clock. The
 * last test uses no fakes and brackets the real clocks between std::chrono readings.
 */
#include "drav/common/drav_time.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "gtest/gtest.h"

namespace drav {
namespace {

// FakeFileTime reads this; the wall clock calls FakeFileTime in place of the system time while
// FakeClocksTest is installed.
std::atomic<uint64_t> g_file_time{0};
uint64_t FakeFileTime() {
  return g_file_time.load();
}

std::atomic<double> g_monotonic{0};
double FakeMonotonic() {
  return g_monotonic.load();
}

class FakeClocksTest : public testing::Test {
 protected:
  FakeClocksTest() { SetClockSourcesForTesting(&FakeMonotonic, &FakeFileTime); }
  ~FakeClocksTest() override { SetClockSourcesForTesting(nullptr, nullptr); }
};

// The file time of 1970-01-01 00:00 UTC.
constexpr uint64_t k1970 = 116'444'736'000'000'000ull;

TEST_F(FakeClocksTest, CurrentTimeMsTruncatesMicrosecondsSince1970) {
  const struct {
    uint64_t file_time;
    uint64_t ms;
    double ms_with_fraction;
  } kCases[] = {
      {k1970, 0, 0.0},
      // Units below a microsecond are dropped before anything else.
      {k1970 + 9, 0, 0.0},
      {k1970 + 10, 0, 0.001},
      {k1970 + 9'999, 0, 0.999},
      {k1970 + 10'000, 1, 1.0},
      {k1970 + 19'999, 1, 1.999},
      // 2023-11-14 22:13:20.123456 UTC.
      {k1970 + 17'000'000'001'234'567ull, 1'700'000'000'123ull, 1'700'000'000'123.456},
  };
  for (const auto& c : kCases) {
    g_file_time = c.file_time;
    EXPECT_EQ(c.ms, CurrentTimeMs()) << c.file_time;
    EXPECT_DOUBLE_EQ(c.ms_with_fraction, CurrentTimeMsWithFraction()) << c.file_time;
  }
}

TEST_F(FakeClocksTest, TimesBefore1970WrapToHugeValues) {
  // The unsigned subtraction wraps: 2^64 - 11,644,473,600,000,000 us, in ms.
  g_file_time = 0;
  // Near 1.8e16 adjacent doubles are 4 apart, so only a tolerance of 4 can be asked, not an exact
  // match.
  EXPECT_NEAR(18'435'099'600'109'551.616, CurrentTimeMsWithFraction(), 4.0);
  EXPECT_NEAR(18'435'099'600'109'551.0, static_cast<double>(CurrentTimeMs()), 4.0);
  // k1970 - 10 is one microsecond before 1970. Its -1 us wraps to 2^64 - 1 us.
  g_file_time = k1970 - 10;
  EXPECT_NEAR(18'446'744'073'709'551.615, CurrentTimeMsWithFraction(), 4.0);
}

TEST_F(FakeClocksTest, MonotonicSecondsReadsTheReplacedSource) {
  g_monotonic = 1234.5;
  EXPECT_EQ(1234.5, MonotonicSeconds());
  g_monotonic = 1235.25;
  EXPECT_EQ(1235.25, MonotonicSeconds());
}

TEST(DravClocks, FollowTheSystemClocks) {
  const auto system_before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  const uint64_t ms = CurrentTimeMs();
  const auto system_after = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  // The system clock is read before and after, both truncated to milliseconds. A wall clock that
  // follows it must land between the two readings.
  EXPECT_LE(static_cast<uint64_t>(system_before), ms);
  EXPECT_GE(static_cast<uint64_t>(system_after), ms);

  const double start = MonotonicSeconds();
  const auto steady_start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const double end = MonotonicSeconds();
  const double steady = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                      steady_start).count();
  // The 30 ms sleep bounds the monotonic span from below. The steady_clock span taken around it,
  // plus 1 ms slack, bounds it from above.
  EXPECT_GE(end - start, 0.030);
  EXPECT_LE(end - start, steady + 0.001);
}

}  // namespace
}  // namespace drav
