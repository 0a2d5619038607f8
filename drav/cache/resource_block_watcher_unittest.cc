#include "drav/cache/resource_block_watcher.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/resource_block_thresholds.h"
#include "drav/cache/resource_cache_test_support.h"
#include "gtest/gtest.h"

namespace drav::cache::test {
namespace {

class ResourceBlockWatcherTest : public ResourceCacheTest {
 protected:
  ~ResourceBlockWatcherTest() override {
    held_.clear();
    SetTrigger(0);
    ResourceBlockWatcher::ResetForTesting();
  }

  static void SetTrigger(int32_t trigger) { CacheConfig::GetInstance().block_trigger = trigger; }

  // Starts `count` lookups that stay in flight until Release.
  void Hold(int count) {
    for (int i = 0; i < count; ++i)
      held_.push_back(std::make_unique<ResourceBlockWatcher>());
  }
  void Release() { held_.clear(); }

  // The "dravblock" records sent so far, as "count/interval".
  std::vector<std::string> BlockRecords() {
    DrainPumps();
    std::vector<std::string> out;
    for (const auto& record : statistics_.received()) {
      if (record.name == "dravblock")
        out.push_back(record.values.at("count") + "/" + record.values.at("interval"));
    }
    return out;
  }

  std::vector<std::unique_ptr<ResourceBlockWatcher>> held_;
};

TEST_F(ResourceBlockWatcherTest, TriggerZeroIsInert) {
  // Ten lookups in flight for two minutes: stuck, but nobody watches.
  SetTrigger(1);
  Hold(10);
  SetTrigger(0);
  StepClock(120000);
  {
    ResourceBlockWatcher watcher;
    EXPECT_FALSE(watcher.IsBlocked());
    EXPECT_EQ(10, ResourceBlockWatcher::GetPendingCountForTesting());
    StepClock(5);
  }
  EXPECT_EQ(10, ResourceBlockWatcher::GetPendingCountForTesting());
  EXPECT_EQ(kStartMs, ResourceBlockWatcher::GetLastEndTimeForTesting());
  EXPECT_FALSE(ResourceBlockWatcher::IsBlockFlagSetForTesting());
  EXPECT_TRUE(BlockRecords().empty());
}

// A lookup is stuck when at least the number threshold of counted lookups
// are in flight and the last one ended more than the interval threshold ago.
TEST_F(ResourceBlockWatcherTest, StuckOnlyAboveBothThresholds) {
  struct Case {
    int32_t number_argument;  // Given to SetBlockThresholds, with...
    int32_t interval_argument;
    int in_flight;
    uint64_t since_last_end_ms;
    bool stuck;
  };
  const Case kCases[] = {
      // The defaults: 10 lookups, 60,000 ms.
      {0, 0, 9, 100000000, false},
      {0, 0, 10, 60000, false},
      {0, 0, 10, 60001, true},
      {0, 0, 25, 60001, true},
      {0, 0, 0, 60001, false},
      // Zero and negative values keep the old threshold.
      {0, 30000, 10, 30000, false},
      {0, 30000, 10, 30001, true},
      {0, 30000, 9, 30001, false},
      {-1, -1, 10, 60001, true},
      {3, 0, 3, 60001, true},
      {3, 0, 2, 60001, false},
      {3, 0, 3, 60000, false},
  };
  SetTrigger(1);
  for (const Case& c : kCases) {
    const std::string label = std::to_string(c.number_argument) + "," +
                              std::to_string(c.interval_argument) + " in flight " +
                              std::to_string(c.in_flight) + " after " +
                              std::to_string(c.since_last_end_ms);
    ResourceBlockWatcher::ResetForTesting();
    SetBlockThresholds(c.number_argument, c.interval_argument);
    const size_t records_before = BlockRecords().size();
    Hold(c.in_flight);
    StepClock(c.since_last_end_ms);
    {
      ResourceBlockWatcher watcher;
      EXPECT_EQ(c.stuck, ResourceBlockWatcher::IsBlockFlagSetForTesting()) << label;
      EXPECT_EQ(c.in_flight + (c.stuck ? 0 : 1), ResourceBlockWatcher::GetPendingCountForTesting())
          << label;
      EXPECT_FALSE(watcher.IsBlocked()) << label;  // Trigger 1 never blocks.
    }
    const std::vector<std::string> records = BlockRecords();
    if (c.stuck) {
      ASSERT_EQ(records_before + 1, records.size()) << label;
      EXPECT_EQ(std::to_string(c.in_flight) + "/" + std::to_string(c.since_last_end_ms),
                records.back())
          << label;
    } else {
      EXPECT_EQ(records_before, records.size()) << label;
    }
    Release();
    EXPECT_EQ(0, ResourceBlockWatcher::GetPendingCountForTesting()) << label;
  }
}

TEST_F(ResourceBlockWatcherTest, ThresholdsKeptByZeroArguments) {
  SetBlockThresholds(0, 30000);
  EXPECT_EQ(kDefaultBlockNumberThreshold, GetBlockNumberThreshold());
  EXPECT_EQ(30000, GetBlockIntervalThreshold());
}

TEST_F(ResourceBlockWatcherTest, TriggerOneReportsEachStuckLookupButNeverBlocks) {
  SetTrigger(1);
  Hold(10);
  StepClock(60001);
  {
    // Three lookups start before any ends: each is stuck and reported.
    ResourceBlockWatcher first;
    ResourceBlockWatcher second;
    ResourceBlockWatcher third;
    EXPECT_FALSE(first.IsBlocked());
    EXPECT_FALSE(second.IsBlocked());
    EXPECT_FALSE(third.IsBlocked());
  }
  // Their ends moved the last end time, so the next lookup is not stuck.
  {
    ResourceBlockWatcher watcher;
    EXPECT_FALSE(watcher.IsBlocked());
    EXPECT_EQ(11, ResourceBlockWatcher::GetPendingCountForTesting());
  }
  EXPECT_EQ((std::vector<std::string>{"10/60001", "10/60001", "10/60001"}), BlockRecords());
  EXPECT_TRUE(ResourceBlockWatcher::IsBlockFlagSetForTesting());

  // The flag stays; once the trigger is 2 the next lookup is skipped.
  Release();
  SetTrigger(2);
  ResourceBlockWatcher watcher;
  EXPECT_TRUE(watcher.IsBlocked());
}

TEST_F(ResourceBlockWatcherTest, TriggerTwoBlocksEveryLaterLookup) {
  SetTrigger(2);
  {
    ResourceBlockWatcher before;
    EXPECT_FALSE(before.IsBlocked());
  }
  Hold(10);
  StepClock(60001);
  {
    ResourceBlockWatcher stuck;
    EXPECT_TRUE(stuck.IsBlocked());
  }
  Release();
  for (int i = 0; i < 5; ++i) {
    StepClock(1);
    ResourceBlockWatcher later;
    EXPECT_TRUE(later.IsBlocked()) << i;
  }
  EXPECT_EQ(1u, BlockRecords().size());
  // A lookup made with another trigger is not blocked by the flag.
  SetTrigger(1);
  EXPECT_FALSE(ResourceBlockWatcher().IsBlocked());
  SetTrigger(0);
  EXPECT_FALSE(ResourceBlockWatcher().IsBlocked());
}

TEST_F(ResourceBlockWatcherTest, StuckLookupKeepsTheCountButMovesTheLastEnd) {
  SetTrigger(1);
  Hold(10);
  StepClock(60001);
  {
    ResourceBlockWatcher stuck;
    EXPECT_EQ(10, ResourceBlockWatcher::GetPendingCountForTesting());
    StepClock(5);
  }
  EXPECT_EQ(10, ResourceBlockWatcher::GetPendingCountForTesting());
  EXPECT_EQ(kStartMs + 60006, ResourceBlockWatcher::GetLastEndTimeForTesting());

  // Measured from the moved end, the next lookup is counted.
  {
    ResourceBlockWatcher counted;
    EXPECT_EQ(11, ResourceBlockWatcher::GetPendingCountForTesting());
    StepClock(7);
  }
  EXPECT_EQ(10, ResourceBlockWatcher::GetPendingCountForTesting());
  EXPECT_EQ(kStartMs + 60013, ResourceBlockWatcher::GetLastEndTimeForTesting());
  Release();
  EXPECT_EQ(0, ResourceBlockWatcher::GetPendingCountForTesting());
  EXPECT_EQ(1u, BlockRecords().size());
}

// Many threads making watchers at once while the clock moves on in steps
// longer than the interval threshold, so that lookups are counted and found
// stuck by turns: the count must come back to 0, and the flag is set exactly
// when a stuck lookup was reported.
TEST_F(ResourceBlockWatcherTest, ManyThreadsKeepTheCountBalanced) {
  SetTrigger(1);
  SetBlockThresholds(2, 3);
  constexpr int kThreads = 12;
  constexpr int kClockSteps = 400;
  std::latch go(kThreads + 1);
  std::atomic<bool> clock_done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      while (!clock_done.load()) {
        ResourceBlockWatcher outer;
        ResourceBlockWatcher inner;
        EXPECT_FALSE(inner.IsBlocked());
      }
    });
  }
  go.arrive_and_wait();
  for (int step = 0; step < kClockSteps; ++step) {
    StepClock(5);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  clock_done = true;
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(0, ResourceBlockWatcher::GetPendingCountForTesting());
  EXPECT_EQ(!BlockRecords().empty(), ResourceBlockWatcher::IsBlockFlagSetForTesting());
}

}  // namespace
}  // namespace drav::cache::test
