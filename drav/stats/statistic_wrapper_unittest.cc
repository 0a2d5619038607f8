/*
 * Tests batching with fake clocks installed through SetClockSourcesForTesting and a recording
 * delegate. AddStatValue only posts to the WorkThread pump, so every check first flushes the pump
 * with a synchronous empty task. The clock moves only after that flush, because the task reads it
 * when it runs. Most tests force a commit by adding "t" after the interval; the expected map then
 * holds "t" = "1", while "tc" goes into the next batch.
 */
#include "drav/stats/statistic_wrapper.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drav/common/drav_time.h"
#include "drav/common/kro/task_pump.h"
#include "drav/stats/recording_statistic_delegate_for_testing.h"
#include "gtest/gtest.h"

namespace drav::stats {
namespace {

using Values = std::map<std::string, std::string>;

// Atomics, because the pump thread reads the clocks while the test thread moves them.
std::atomic<double> g_monotonic_seconds{1000.0};
// 100-ns units since 1601, on a whole millisecond; any plausible date will do.
constexpr uint64_t kStartFileTime = 133'000'000'000'000'000ull;
std::atomic<uint64_t> g_file_time{kStartFileTime};

double FakeMonotonicSeconds() { return g_monotonic_seconds.load(); }
uint64_t FakeFileTime() { return g_file_time.load(); }

// Runs once the WorkThread pump has run everything posted before.
void FlushWorkThread() { kro::PostTask(kro::kWorkThread, [] {}, /*sync=*/true); }

class StatisticWrapperTest : public testing::Test {
 protected:
  void SetUp() override {
    g_monotonic_seconds = 1000.0;
    g_file_time = kStartFileTime;
    SetClockSourcesForTesting(&FakeMonotonicSeconds, &FakeFileTime);
    // The registry outlives each test, so batches from an earlier test are cleared first.
    StatisticWrapper::ResetForTesting();
  }
  void TearDown() override {
    // The synchronous reset finishes the pump's pending tasks before the fake clocks are removed.
    StatisticWrapper::ResetForTesting();
    SetClockSourcesForTesting(nullptr, nullptr);
  }

  std::vector<test::ReceivedStatistic> Received() {
    // Flushes first, so that every posted add, and any commit it triggers, has run.
    FlushWorkThread();
    return delegate_.received();
  }

  // Adds a value and waits until it is added: the task reads the clock when
  // it runs, so the clock may only move once it has.
  static void Add(const std::string& category, const std::string& name, int32_t value) {
    StatisticWrapper::AddStatValue(category, name, value);
    FlushWorkThread();
  }

  // Sends the batch of `category` by adding one value after the interval.
  static void CommitByTime(const std::string& category, const std::string& name = "t") {
    // Moves 601 s, strictly more than the 600 s the commit needs.
    g_monotonic_seconds = g_monotonic_seconds + kStatCommitIntervalSeconds + 1;
    Add(category, name, 1);
  }

  // Built before SetUp and destroyed after TearDown, so it receives everything the test sends.
  test::RecordingStatisticDelegate delegate_;
};

TEST_F(StatisticWrapperTest, TheTwentyFirstKeyCommitsTheBatch) {
  // Ten names with their counts make 20 keys, which is not more than the limit.
  for (int i = 0; i < 10; ++i)
    StatisticWrapper::AddStatValue("drav", "n" + std::to_string(i), i + 1);
  EXPECT_TRUE(Received().empty()) << "20 keys stay in memory";

  // "n10" is the 21st key and commits; "n10c" is added after the commit.
  StatisticWrapper::AddStatValue("drav", "n10", 7);
  std::vector<test::ReceivedStatistic> received = Received();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ("drav", received[0].name);
  Values expected = {{"n10", "7"}};
  for (int i = 0; i < 10; ++i) {
    expected["n" + std::to_string(i)] = std::to_string(i + 1);
    expected["n" + std::to_string(i) + "c"] = "1";
  }
  EXPECT_EQ(expected, received[0].values);
  // Batched records arrive on the pump's thread, not the caller's.
  EXPECT_EQ(kro::GetTaskPump(kro::kWorkThread)->thread_id(), received[0].thread_id);

  // The eleventh name's count started the next batch.
  CommitByTime("drav", "x");
  // The batch that "x" sends holds the stray "n10c"; the "xc" count stays behind.
  received = Received();
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ((Values{{"n10c", "1"}, {"x", "1"}}), received[1].values);
}

TEST_F(StatisticWrapperTest, ABatchCommitsOnlyAfterMoreThanTheInterval) {
  struct Case {
    double seconds_after_making;
    bool commits;
  };
  // At exactly 600 nothing is sent, because the check needs more than the interval.
  const Case kCases[] = {{0, false}, {599.999, false}, {600, false}, {600.001, true}};
  for (const Case& c : kCases) {
    // Each case starts from a fresh item whose last commit time is set by the first add, at 5000.
    StatisticWrapper::ResetForTesting();
    const size_t before = Received().size();
    g_monotonic_seconds = 5000.0;
    Add("drav", "a", 2);  // makes the item: last commit now
    g_monotonic_seconds = 5000.0 + c.seconds_after_making;
    Add("drav", "b", 3);
    const std::vector<test::ReceivedStatistic> received = Received();
    ASSERT_EQ(before + (c.commits ? 1 : 0), received.size()) << c.seconds_after_making;
    if (c.commits) {
      // "b" commits the batch; its count starts the next one.
      EXPECT_EQ((Values{{"a", "2"}, {"ac", "1"}, {"b", "3"}}), received.back().values)
          << c.seconds_after_making;
    }
  }
}

TEST_F(StatisticWrapperTest, TheIntervalCountsFromTheLastCommit) {
  Add("drav", "a", 1);
  CommitByTime("drav");
  ASSERT_EQ(1u, Received().size());
  // The commit happened at this clock value, 601 s after the item was created at 1000.
  const double committed_at = g_monotonic_seconds;

  g_monotonic_seconds = committed_at + 600;
  Add("drav", "b", 1);
  // Exactly 600 s after the last commit, "b" stays in memory.
  EXPECT_EQ(1u, Received().size());
  g_monotonic_seconds = committed_at + 600.5;
  Add("drav", "c", 1);
  std::vector<test::ReceivedStatistic> received = Received();
  ASSERT_EQ(2u, received.size());
  // The batch also holds "tc", left behind by the earlier commit, while "cc" starts the next one.
  EXPECT_EQ((Values{{"b", "1"}, {"bc", "1"}, {"c", "1"}, {"tc", "1"}}), received[1].values);
}

TEST_F(StatisticWrapperTest, SumsAddUpAndWrapAt32Bits) {
  struct Case {
    std::vector<int32_t> values;
    const char* sum;
    const char* count;
  };
  // The sums are added as uint32_t and cast back: INT32_MAX + 1 gives INT32_MIN, and INT32_MIN - 1
  // gives INT32_MAX.
  const Case kCases[] = {
      {{5}, "5", "1"},
      {{5, -2, 10}, "13", "3"},
      {{-7, -8}, "-15", "2"},
      {{INT32_MAX, 1}, "-2147483648", "2"},
      {{INT32_MIN, -1}, "2147483647", "2"},
  };
  for (const Case& c : kCases) {
    StatisticWrapper::ResetForTesting();
    for (int32_t value : c.values)
      Add("sums", "v", value);
    CommitByTime("sums");
    const std::vector<test::ReceivedStatistic> received = Received();
    ASSERT_FALSE(received.empty()) << c.sum;
    // "tc" is not expected, because it is counted after the commit.
    EXPECT_EQ((Values{{"v", c.sum}, {"vc", c.count}, {"t", "1"}}), received.back().values)
        << c.sum;
  }
}

TEST_F(StatisticWrapperTest, CategoriesKeepBatchesOfTheirOwn) {
  Add("drav", "a", 1);
  Add("other", "a", 4);
  // The clock jump also makes the "drav" item overdue, since its last commit time is still 1000.
  CommitByTime("other");
  std::vector<test::ReceivedStatistic> received = Received();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ("other", received[0].name);
  EXPECT_EQ((Values{{"a", "4"}, {"ac", "1"}, {"t", "1"}}), received[0].values);

  Add("drav", "b", 1);  // the same late clock
  received = Received();
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ("drav", received[1].name);
  // "b" triggers the commit, so "bc" stays behind.
  EXPECT_EQ((Values{{"a", "1"}, {"ac", "1"}, {"b", "1"}}), received[1].values);
}

TEST_F(StatisticWrapperTest, WithoutDelegateBatchesAreBuiltAndDropped) {
  // 11 names reach 21 keys at "d10": that batch is committed to nobody, and "d10c" starts the next
  // batch.
  StatisticDelegate* const installed = SetStatisticDelegate(nullptr);
  for (int i = 0; i < 11; ++i)
    Add("drav", "d" + std::to_string(i), 1);
  FlushWorkThread();
  // The fixture's delegate is put back before the next commit.
  SetStatisticDelegate(installed);

  // The dropped batch is gone: the next one holds only what came after it.
  CommitByTime("drav");
  const std::vector<test::ReceivedStatistic> received = Received();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ((Values{{"d10c", "1"}, {"t", "1"}}), received[0].values);
}

TEST_F(StatisticWrapperTest, CommitSendsAReadyMapOnTheCallersThread) {
  const Values values = {{"url", "https://a/"}, {"code", "-3"}};
  StatisticWrapper::Commit("dravdlerr", values);
  // No flush is needed, because Commit sends on the caller's thread.
  const std::vector<test::ReceivedStatistic> received = delegate_.received();
  ASSERT_EQ(1u, received.size());
  EXPECT_EQ("dravdlerr", received[0].name);
  EXPECT_EQ(values, received[0].values);
  EXPECT_EQ(winsys::GetCurrentThreadId(), received[0].thread_id);
}

TEST_F(StatisticWrapperTest, ScopedStatTimerAddsTheElapsedMilliseconds) {
  {
    ScopedStatTimer timer("drav", "sw");
    // One millisecond is 10,000 units of 100 ns.
    g_file_time = g_file_time + 250 * 10'000;  // 250 ms in 100-ns units
  }
  {
    ScopedStatTimer timer("drav", "sw");
    // 40.9999 ms counts as 40, so the two timers sum to 250 + 40 = 290.
    g_file_time = g_file_time + 40 * 10'000 + 9'999;  // the fraction is dropped
  }
  FlushWorkThread();
  CommitByTime("drav");
  const std::vector<test::ReceivedStatistic> received = Received();
  ASSERT_EQ(1u, received.size());
  // "swc" is 2, one count for each timer.
  EXPECT_EQ((Values{{"sw", "290"}, {"swc", "2"}, {"t", "1"}}), received[0].values);
}

}  // namespace
}  // namespace drav::stats
