/*
 * Exercises CacheStats over a configuration owned by each test, with records captured by the
 * ResourceCacheTest fixture's statistics receiver. Received drains the task pumps before
 * filtering, so each check sees everything the earlier calls posted. WorkPumpHold does the
 * opposite: it blocks the WorkThread pump to show that records are built later, in posting order,
 * even after their CacheStats is destroyed. Hit sampling is steered by setting both rates to 1000
 * or by replacing the draw, and deletion sampling by replacing the sampler. The cases cover the
 * keys each outcome produces, the per-mille thresholds, the seed sequence, the size limits and the
 * CacheSizeCheck seam.
 */
#include "drav/cache/cache_stats.h"

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/index_entries.h"
#include "drav/cache/resource_cache_test_support.h"
#include "drav/cache/resource_impl.h"
#include "drav/common/kro/task_pump.h"
#include "gtest/gtest.h"

namespace drav::cache::test {
namespace {

using Values = std::map<std::string, std::string>;

constexpr char kUrl[] = "https://site.example/app/main.js";
constexpr char kMainUrl[] = "https://site.example/app/index.html";

class CacheStatsTest : public ResourceCacheTest {
 protected:
  // The records of `name` received since the test began, after the pumps
  // have run what was posted.
  std::vector<stats::test::ReceivedStatistic> Received(const std::string& name) {
    // Without draining, records still queued on the WorkThread pump would be missed.
    DrainPumps();
    std::vector<stats::test::ReceivedStatistic> out;
    // Records of other names, posted by the same calls, are filtered out.
    for (stats::test::ReceivedStatistic& record : statistics_.received()) {
      if (record.name == name)
        out.push_back(std::move(record));
    }
    return out;
  }

  static std::shared_ptr<ResourceImpl> MakeResource() {
    // The fields only have to make `match->resource` non-null, which is what makes a lookup a hit.
    return std::make_shared<ResourceImpl>("C:\\app\\files\\drav\\bn\\main.js", kUrl, 12, 3600, 3);
  }

  static void AddBundle(const std::string& name, const std::string& version) {
    // Registers the bundle in the process-wide BundleIndex, so the send task finds a version to
    // report under "rver".
    BundleIndex::GetInstance().Add(
        name, std::make_shared<BundleIndexEntry>(name, version, "",
                                                 std::map<std::string, std::string>()));
  }

  // A configuration of the test's own, so rates and sizes change freely.
  CacheConfig config_;
  // Declared after config_, so it is destroyed first and config_ outlives it, as the constructor
  // requires.
  CacheStats stats_{&config_};
};

// Holds the WorkThread pump until Release, so a test sees what was posted
// before it ran.
class WorkPumpHold {
 public:
  WorkPumpHold() {
    // A shared_future can be copied into the posted task, which a plain future cannot.
    std::shared_future<void> released = release_.get_future().share();
    // The task blocks the WorkThread until Release, and every task posted after it queues behind
    // it.
    kro::PostTask(kro::kWorkThread, [released] { released.wait(); });
  }
  // Releasing in the destructor means a failed assertion cannot leave the pump blocked.
  ~WorkPumpHold() { Release(); }
  void Release() {
    // A second set_value on a promise throws, so the flag makes a repeated Release do nothing.
    if (!released_) {
      released_ = true;
      release_.set_value();
    }
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
};

TEST_F(CacheStatsTest, MatchRecordKeysFollowTheOutcome) {
  AddBundle("bn", "2.3.4.5");
  struct Case {
    const char* name;
    bool resource;
    const char* match_bundle;
    const char* argument_bundle;
    bool main;
    int32_t reason;
    int32_t status;
    bool list;
    bool rewrite;
    // An empty map means the call must post no record at all.
    Values expected;  // Empty: no record.
  };
  // The main hit without a bundle is still reported but has no "murl" or "rver". The bare miss
  // named only by the argument is reported without "rver", because "other" is not indexed. The
  // last two misses have no name anywhere and are dropped.
  const Case kCases[] = {
      {"hit of an indexed bundle",
       true,
       "bn",
       "",
       false,
       3,
       0,
       false,
       false,
       {{"bn", "bn"},
        {"rbn", "bn"},
        {"hit", "1"},
        {"main", "0"},
        {"url", kUrl},
        {"murl", kMainUrl},
        {"mrn", "3"},
        {"rver", "2.3.4.5"}}},
      {"main hit without a bundle",
       true,
       "",
       "",
       true,
       7,
       2,
       true,
       true,
       {{"bn", ""}, {"rbn", ""}, {"hit", "1"}, {"main", "1"}, {"url", kUrl}, {"mrn", "7"}}},
      {"miss of an unknown bundle",
       false,
       "other",
       "",
       false,
       0,
       4,
       true,
       false,
       {{"bn", "other"},
        {"rbn", "other"},
        {"hit", "0"},
        {"main", "0"},
        {"url", kUrl},
        {"murl", kMainUrl},
        {"umrn", "4"},
        {"list", "1"},
        {"rewrite", "0"}}},
      {"main miss of an indexed bundle",
       false,
       "bn",
       "",
       true,
       5,
       6,
       false,
       true,
       {{"bn", "bn"},
        {"rbn", "bn"},
        {"hit", "0"},
        {"main", "1"},
        {"url", kUrl},
        {"umrn", "6"},
        {"list", "0"},
        {"rewrite", "1"},
        {"rver", "2.3.4.5"}}},
      {"argument replaces the match's bundle",
       false,
       "other",
       "bn",
       false,
       0,
       3,
       false,
       false,
       {{"bn", "bn"},
        {"rbn", "bn"},
        {"hit", "0"},
        {"main", "0"},
        {"url", kUrl},
        {"murl", kMainUrl},
        {"umrn", "3"},
        {"list", "0"},
        {"rewrite", "0"},
        {"rver", "2.3.4.5"}}},
      {"argument names a bundle for a bare miss",
       false,
       "",
       "other",
       false,
       0,
       3,
       false,
       false,
       {{"bn", "other"},
        {"rbn", "other"},
        {"hit", "0"},
        {"main", "0"},
        {"url", kUrl},
        {"murl", kMainUrl},
        {"umrn", "3"},
        {"list", "0"},
        {"rewrite", "0"}}},
      {"miss without a bundle", false, "", "", false, 0, 3, true, true, {}},
      {"main miss without a bundle", false, "", "", true, 0, 3, true, true, {}},
  };
  // Both rates at 1000 pass every draw, so only the hit and bundle rules decide whether a record
  // appears.
  config_.main_sampling_rate = 1000;
  config_.sub_sampling_rate = 1000;
  // `seen` is the running count of "dravmatch" records, since records from earlier cases stay in
  // the receiver.
  size_t seen = 0;
  for (const Case& c : kCases) {
    auto match = std::make_shared<MatchResult>();
    if (c.resource)
      match->resource = MakeResource();
    match->bundle_name = c.match_bundle;
    match->reason = c.reason;
    match->status = c.status;
    match->list = c.list;
    match->rewrite = c.rewrite;
    stats_.StatHitResource(c.argument_bundle, kUrl, c.main, kMainUrl, match);

    const auto records = Received("dravmatch");
    ASSERT_GE(records.size(), seen) << c.name;
    if (c.expected.empty()) {
      EXPECT_EQ(seen, records.size()) << c.name;
      continue;
    }
    ASSERT_EQ(seen + 1, records.size()) << c.name;
    EXPECT_EQ(c.expected, records.back().values) << c.name;
    // The record must have been built on the WorkThread pump, not on the test's thread.
    EXPECT_EQ(kro::GetTaskPump(kro::kWorkThread)->thread_id(), records.back().thread_id) << c.name;
    // A non-empty argument must also have been written back into the caller's match.
    if (*c.argument_bundle) {
      EXPECT_EQ(c.argument_bundle, match->bundle_name) << c.name;
    }
    seen = records.size();
  }
}

TEST_F(CacheStatsTest, NullMatchReportsNothing) {
  config_.main_sampling_rate = 1000;
  config_.sub_sampling_rate = 1000;
  // A null match returns before sampling, for main and sub lookups alike.
  stats_.StatHitResource("bn", kUrl, false, kMainUrl, nullptr);
  stats_.StatHitResource("bn", kUrl, true, kMainUrl, nullptr);
  EXPECT_TRUE(Received("dravmatch").empty());
}

// The draw modulo 1000 below the rate samples; main lookups take the main
// rate, the others the sub rate.
TEST_F(CacheStatsTest, HitSamplingFollowsTheRateOfTheLookup) {
  struct Case {
    bool main;
    int32_t main_rate;
    int32_t sub_rate;
    uint32_t draw;
    bool sampled;
  };
  // Main lookups use the main rate: {true, 0, 1000, 0} reports nothing although the sub rate is
  // 1000. Draw 1009 modulo 1000 is 9, below 10; 4294967295 gives 295, which is sampled only at
  // rate 1000.
  const Case kCases[] = {
      {false, 1000, 0, 0, false},         {false, 0, 1000, 999, true},
      {false, 1000, 10, 9, true},         {false, 1000, 10, 10, false},
      {false, 0, 10, 1009, true},         {false, 0, 10, 1010, false},
      {true, 0, 1000, 0, false},          {true, 1000, 0, 999, true},
      {true, 10, 1000, 10, false},        {true, 10, 0, 4294967295u, false},
      {true, 1000, 0, 4294967295u, true},
  };
  for (const Case& c : kCases) {
    config_.main_sampling_rate = c.main_rate;
    config_.sub_sampling_rate = c.sub_rate;
    // The draw runs inside StatHitResource during this iteration, while `c` still refers to the
    // current case.
    stats_.SetHitDrawForTesting([&c](uint32_t) { return c.draw; });
    const size_t before = Received("dravmatch").size();
    auto match = std::make_shared<MatchResult>();
    match->resource = MakeResource();
    // A hit with empty names, so the record count depends on sampling alone.
    stats_.StatHitResource("", kUrl, c.main, "", match);
    EXPECT_EQ(before + (c.sampled ? 1 : 0), Received("dravmatch").size())
        << "main=" << c.main << " rates=" << c.main_rate << "/" << c.sub_rate << " draw=" << c.draw;
  }
}

// The end cases hold whatever the system's generator draws.
TEST_F(CacheStatsTest, RateZeroNeverReportsAndRateThousandAlways) {
  // With the system draw, rate 0 returns before drawing, and rate 1000 passes any value because x
  // % 1000 < 1000.
  constexpr int kLookups = 200;
  struct Case {
    int32_t rate;
    bool with_resource;
    const char* bundle;
    size_t expected;
  };
  // The last case is sampled every time but dropped as a miss without a bundle.
  const Case kCases[] = {
      {0, true, "bn", 0},
      {1000, true, "", kLookups},
      {1000, false, "bn", kLookups},
      {1000, false, "", 0},
  };
  for (const Case& c : kCases) {
    config_.sub_sampling_rate = c.rate;
    const size_t before = Received("dravmatch").size();
    for (int i = 0; i < kLookups; ++i) {
      auto match = std::make_shared<MatchResult>();
      if (c.with_resource)
        match->resource = MakeResource();
      match->bundle_name = c.bundle;
      stats_.StatHitResource("", kUrl, false, "", match);
    }
    EXPECT_EQ(before + c.expected, Received("dravmatch").size())
        << "rate=" << c.rate << " resource=" << c.with_resource << " bundle=" << c.bundle;
  }
}

// The generator is seeded with the clock plus a counter that moves by one
// per draw, so lookups in one millisecond still draw from different seeds.
TEST_F(CacheStatsTest, SeedIsClockPlusCounter) {
  config_.sub_sampling_rate = 1000;
  std::vector<uint32_t> seeds;
  // Recording each seed and returning 0 makes every call with a positive rate sampled.
  stats_.SetHitDrawForTesting([&seeds](uint32_t seed) {
    seeds.push_back(seed);
    return 0u;
  });
  auto match = std::make_shared<MatchResult>();
  match->resource = MakeResource();
  stats_.StatHitResource("", kUrl, false, "", match);
  stats_.StatHitResource("", kUrl, false, "", match);
  StepClock(5);
  stats_.StatHitResource("", kUrl, false, "", match);
  ASSERT_EQ(3u, seeds.size());
  // The clock stands still between the first two calls, so the counter alone moves the seed by 1.
  EXPECT_EQ(1u, seeds[1] - seeds[0]);
  // 5 from the stepped clock plus 1 from the counter.
  EXPECT_EQ(6u, seeds[2] - seeds[1]);
  // The rate 0 draws nothing and leaves the counter alone.
  config_.sub_sampling_rate = 0;
  stats_.StatHitResource("", kUrl, false, "", match);
  config_.sub_sampling_rate = 1000;
  stats_.StatHitResource("", kUrl, false, "", match);
  ASSERT_EQ(4u, seeds.size());
  // The rate-0 call took no counter step, so this seed is only one past the previous draw.
  EXPECT_EQ(1u, seeds[3] - seeds[2]);
}

TEST_F(CacheStatsTest, DeleteRecordOmitsEmptyBundleAndUrl) {
  struct Case {
    const char* bundle;
    const char* url;
    uint64_t size;
    uint64_t age;
    const char* reason;
    Values expected;
  };
  // An empty reason is still sent as "rn" with empty text, because only the bundle and the URL are
  // omitted when empty. The largest size prints in full.
  const Case kCases[] = {
      {"bn",
       kUrl,
       1234,
       56,
       "delres",
       {{"sttype", "del"},
        {"isdel", "1"},
        {"bn", "bn"},
        {"sz", "1234"},
        {"url", kUrl},
        {"age", "56"},
        {"rn", "delres"}}},
      {"",
       "",
       0,
       0,
       "delbn",
       {{"sttype", "del"}, {"isdel", "1"}, {"sz", "0"}, {"age", "0"}, {"rn", "delbn"}}},
      {"",
       kUrl,
       18446744073709551615ull,
       31104001,
       "evic",
       {{"sttype", "del"},
        {"isdel", "1"},
        {"sz", "18446744073709551615"},
        {"url", kUrl},
        {"age", "31104001"},
        {"rn", "evic"}}},
      {"bn",
       "",
       7,
       8,
       "",
       {{"sttype", "del"}, {"isdel", "1"}, {"bn", "bn"}, {"sz", "7"}, {"age", "8"}, {"rn", ""}}},
  };
  // Forces every deletion to be sampled, so each call must add exactly one record.
  stats_.SetDeleteSamplerForTesting([] { return true; });
  for (const Case& c : kCases) {
    const size_t before = Received("dravverr").size();
    stats_.StatDeleteResource(c.bundle, c.url, c.size, c.age, c.reason);
    const auto records = Received("dravverr");
    ASSERT_EQ(before + 1, records.size()) << c.reason;
    EXPECT_EQ(c.expected, records.back().values) << c.reason;
  }
}

TEST_F(CacheStatsTest, UnsampledDeletionReportsNothing) {
  int decisions = 0;
  stats_.SetDeleteSamplerForTesting([&decisions] {
    ++decisions;
    return false;
  });
  stats_.StatDeleteResource("bn", kUrl, 1, 2, "delfile");
  stats_.StatDeleteResource("", "", 0, 0, "invalid");
  // The sampler is consulted on each call even though nothing is posted.
  EXPECT_EQ(2, decisions);
  EXPECT_TRUE(Received("dravverr").empty());
}

TEST_F(CacheStatsTest, BlockCheckReportsEveryCall) {
  // Counts and intervals are passed through unchecked, including a negative value and INT_MAX.
  const std::pair<int, int> kCalls[] = {{10, 60001}, {12, 2147483647}, {0, -5}};
  for (const auto& [count, interval] : kCalls)
    stats_.StatBlockCheck(count, interval);
  const auto records = Received("dravblock");
  ASSERT_EQ(3u, records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const Values expected = {{"count", std::to_string(kCalls[i].first)},
                             {"interval", std::to_string(kCalls[i].second)}};
    EXPECT_EQ(expected, records[i].values) << i;
  }
}

TEST_F(CacheStatsTest, CheckCacheSizeReportsOnlyAboveTheLimits) {
  // 200 MiB, and the 20 MiB operation limit below.
  constexpr uint64_t kMaxCache = 209'715'200;  // The configured default.
  constexpr uint64_t kMaxOperation = 20'971'520;
  // The cases below rely on the configuration's default maximum.
  ASSERT_EQ(kMaxCache, config_.max_cache_size);
  struct Case {
    uint64_t cache_size;
    uint64_t op_size;
    bool reported;
  };
  const Case kCases[] = {
      {0, 0, false},
      {kMaxCache, kMaxOperation, false},
      {kMaxCache + 1, kMaxOperation, true},
      {kMaxCache, kMaxOperation + 1, true},
      {kMaxCache + 1, kMaxOperation + 1, true},
      {18446744073709551615ull, 0, true},
  };
  for (const Case& c : kCases) {
    const size_t before = Received("dravverr").size();
    stats_.CheckCacheSize("bn", kUrl, "a_ldc", c.cache_size, c.op_size);
    const auto records = Received("dravverr");
    if (!c.reported) {
      EXPECT_EQ(before, records.size()) << c.cache_size << " " << c.op_size;
      continue;
    }
    ASSERT_EQ(before + 1, records.size()) << c.cache_size << " " << c.op_size;
    const Values expected = {{"sttype", "errsize"},
                             {"url", kUrl},
                             {"op", "a_ldc"},
                             {"bn", "bn"},
                             {"csz", std::to_string(c.cache_size)},
                             {"osz", std::to_string(c.op_size)}};
    EXPECT_EQ(expected, records.back().values);
  }
}

// Through the seam, as the index loader reaches it.
TEST_F(CacheStatsTest, CheckCacheSizeWorksThroughTheSeam) {
  // Installs this test's object behind the seam the index loader calls.
  SetCacheSizeCheck(&stats_);
  CacheSizeCheck& check = GetCacheSizeCheck();
  check.CheckCacheSize("", "", "b_ldc", 0, kMaxOperationSize + 1);
  check.CheckCacheSize("", "", "b_ldc", 0, kMaxOperationSize);
  // Restores the manager's own check for later tests. The record posted through the seam is
  // already queued, so the drain below still finds it.
  SetCacheSizeCheck(&CacheManager::GetInstance().stats());
  const auto records = Received("dravverr");
  ASSERT_EQ(1u, records.size());
  // Only the call above the operation limit produced a record.
  EXPECT_EQ(std::to_string(kMaxOperationSize + 1), records[0].values.at("osz"));
  EXPECT_EQ("b_ldc", records[0].values.at("op"));
}

TEST_F(CacheStatsTest, SizeErrorReportsEveryCall) {
  stats_.StatCacheSizeError("", "", "", 0, 0);
  const auto records = Received("dravverr");
  ASSERT_EQ(1u, records.size());
  const Values expected = {{"sttype", "errsize"}, {"url", ""}, {"op", ""}, {"bn", ""},
                           {"csz", "0"},          {"osz", "0"}};
  EXPECT_EQ(expected, records[0].values);
}

// The caller's thread only posts; the WorkThread pump builds and sends the
// records in posting order, also after their CacheStats has gone.
TEST_F(CacheStatsTest, RecordsAreSentLaterOnTheWorkPumpInOrder) {
  // The hold is posted first, so all three records queue behind the blocking task.
  WorkPumpHold hold;
  {
    CacheStats short_lived(&config_);
    short_lived.SetDeleteSamplerForTesting([] { return true; });
    short_lived.StatBlockCheck(1, 2);
    short_lived.StatDeleteResource("bn", kUrl, 3, 4, "delres");
    short_lived.StatCacheSizeError("bn", kUrl, "op", 5, 6);
  }
  EXPECT_TRUE(statistics_.received().empty());
  hold.Release();
  DrainPumps();
  const auto records = statistics_.received();
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ("dravblock", records[0].name);
  EXPECT_EQ("dravverr", records[1].name);
  EXPECT_EQ("del", records[1].values.at("sttype"));
  EXPECT_EQ("dravverr", records[2].name);
  EXPECT_EQ("errsize", records[2].values.at("sttype"));
  for (const auto& record : records)
    EXPECT_EQ(kro::GetTaskPump(kro::kWorkThread)->thread_id(), record.thread_id) << record.name;
}

TEST_F(CacheStatsTest, ReportStatisticSendsTheMapUnderItsName) {
  const Values kValues = {{"a", "1"}, {"b", ""}};
  // ReportStatistic sends synchronously, so the records are read without draining the pumps.
  stats_.ReportStatistic("custom", kValues);
  stats_.ReportStatistic("empty", {});
  const auto records = statistics_.received();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("custom", records[0].name);
  EXPECT_EQ(kValues, records[0].values);
  EXPECT_EQ("empty", records[1].name);
  EXPECT_TRUE(records[1].values.empty());
}

}  // namespace
}  // namespace drav::cache::test
