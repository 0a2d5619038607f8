#include "base/debug/dump_without_crashing.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base::debug {
namespace {

class DumpWithoutCrashingTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDumpWithoutCrashingThrottlingForTesting(); }
  void TearDown() override { ResetDumpWithoutCrashingThrottlingForTesting(); }
};

TEST_F(DumpWithoutCrashingTest, IntervalIsKeptPerLocation) {
  const Location here("F", "dir/a.cc", 10);
  const Location same_site("G", "dir/a.cc", 10);
  const Location other_line("F", "dir/a.cc", 11);
  const Location other_file("F", "dir/b.cc", 10);
  EXPECT_TRUE(DumpWithoutCrashing(here, TimeDelta::Days(30)));
  EXPECT_FALSE(DumpWithoutCrashing(here, TimeDelta::Days(30)));
  EXPECT_FALSE(DumpWithoutCrashing(same_site, TimeDelta::Days(30)));
  EXPECT_TRUE(DumpWithoutCrashing(other_line, TimeDelta::Days(30)));
  EXPECT_TRUE(DumpWithoutCrashing(other_file, TimeDelta::Days(30)));
  // A location without a file still has its own interval.
  EXPECT_TRUE(DumpWithoutCrashing(Location(), TimeDelta::Days(30)));
  EXPECT_FALSE(DumpWithoutCrashing(Location(), TimeDelta::Days(30)));
}

TEST_F(DumpWithoutCrashingTest, ElapsedIntervalAllowsTheNextDump) {
  const Location here("F", "dir/a.cc", 20);
  EXPECT_TRUE(DumpWithoutCrashing(here, TimeDelta()));
  EXPECT_TRUE(DumpWithoutCrashing(here, TimeDelta()));
  // A shorter interval at the same site counts from the last granted dump.
  EXPECT_FALSE(DumpWithoutCrashing(here, TimeDelta::Hours(1)));
}

TEST_F(DumpWithoutCrashingTest, OneOfManyThreadsGetsTheDump) {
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
  EXPECT_EQ(1, granted);
}

}  // namespace
}  // namespace base::debug
