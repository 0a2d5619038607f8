/*
 * Tests the dump request first with no dump function, where every request counts as not dumped.
 * Then, with a counting dump function, it checks per-location intervals, a zero interval and
 * concurrent requests. Status counts are compared as differences from counts taken at the start of
 * each test, because the histogram keeps samples for the whole process.
 */
#include "base/debug/dump_without_crashing.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base::debug {
namespace {

std::atomic<int> g_dumps{0};

void CountDump() {
  ++g_dumps;
}

// Requests without a dump function: what the product does.
class DumpWithoutCrashingTest : public ::testing::Test {
 protected:
  // Throttle state is process-wide, so each test starts and ends with no remembered locations.
  // TearDown also removes the dump function, so later tests see the product's state.
  void SetUp() override { ResetDumpWithoutCrashingThrottlingForTesting(); }
  void TearDown() override {
    SetDumpWithoutCrashingFunctionForTesting(nullptr);
    ResetDumpWithoutCrashingThrottlingForTesting();
  }
};

// Requests with a dump function registered.
class DumpWithFunctionTest : public DumpWithoutCrashingTest {
 protected:
  void SetUp() override {
    DumpWithoutCrashingTest::SetUp();
    // The counter is global, and the tests compare it with absolute numbers.
    g_dumps = 0;
    SetDumpWithoutCrashingFunctionForTesting(&CountDump);
  }
};

TEST_F(DumpWithoutCrashingTest, WithoutDumpFunctionEveryRequestCountsAsNotDumped) {
  const int64_t not_dumped = GetDumpWithoutCrashingStatusCount(kDumpNotDumped);
  const int64_t dumped = GetDumpWithoutCrashingStatusCount(kDumpDumped);
  const Location here("F", "dir/a.cc", 5);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(DumpWithoutCrashing(here, TimeDelta()));
  EXPECT_EQ(not_dumped + 3, GetDumpWithoutCrashingStatusCount(kDumpNotDumped));
  EXPECT_EQ(dumped, GetDumpWithoutCrashingStatusCount(kDumpDumped));
}

TEST_F(DumpWithFunctionTest, IntervalIsKeptPerLocation) {
  const Location here("F", "dir/a.cc", 10);
  // Only file and line form the key, so a different function name at the same line shares the
  // interval.
  const Location same_site("G", "dir/a.cc", 10);
  const Location other_line("F", "dir/a.cc", 11);
  const Location other_file("F", "dir/b.cc", 10);
  const int64_t dumped = GetDumpWithoutCrashingStatusCount(kDumpDumped);
  const int64_t not_dumped = GetDumpWithoutCrashingStatusCount(kDumpNotDumped);
  EXPECT_TRUE(DumpWithoutCrashing(here, TimeDelta::Days(30)));
  EXPECT_FALSE(DumpWithoutCrashing(here, TimeDelta::Days(30)));
  EXPECT_FALSE(DumpWithoutCrashing(same_site, TimeDelta::Days(30)));
  EXPECT_TRUE(DumpWithoutCrashing(other_line, TimeDelta::Days(30)));
  EXPECT_TRUE(DumpWithoutCrashing(other_file, TimeDelta::Days(30)));
  // A location without a file still has its own interval.
  EXPECT_TRUE(DumpWithoutCrashing(Location(), TimeDelta::Days(30)));
  EXPECT_FALSE(DumpWithoutCrashing(Location(), TimeDelta::Days(30)));
  // Four requests are granted: here, other_line, other_file and the first file-less one. The three
  // refusals count as not dumped.
  EXPECT_EQ(4, g_dumps);
  EXPECT_EQ(dumped + 4, GetDumpWithoutCrashingStatusCount(kDumpDumped));
  EXPECT_EQ(not_dumped + 3, GetDumpWithoutCrashingStatusCount(kDumpNotDumped));
}

TEST_F(DumpWithFunctionTest, ElapsedIntervalAllowsTheNextDump) {
  const Location here("F", "dir/a.cc", 20);
  EXPECT_TRUE(DumpWithoutCrashing(here, TimeDelta()));
  // With a zero interval the elapsed time is not below it, so both requests are granted.
  EXPECT_TRUE(DumpWithoutCrashing(here, TimeDelta()));
  // A shorter interval at the same site counts from the last granted dump.
  EXPECT_FALSE(DumpWithoutCrashing(here, TimeDelta::Hours(1)));
  EXPECT_EQ(2, g_dumps);
}

TEST_F(DumpWithFunctionTest, OneOfManyThreadsGetsTheDump) {
  const Location here("F", "dir/a.cc", 30);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        if (DumpWithoutCrashing(here, TimeDelta::Days(30)))
          ++granted;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Eight threads each make 50 requests and get one grant in total, because the first insert under
  // the lock wins and every later request falls within 30 days.
  EXPECT_EQ(1, granted);
  EXPECT_EQ(1, g_dumps);
}

}  // namespace
}  // namespace base::debug
