// Counters and timings of the resource-package library, summed per category
// and name in memory and sent to the statistics delegate (stat_record.h) in
// batches: StatisticWrapper::AddStatValue adds a value and a companion count
// (the name with "c" appended); a category's batch is sent as one record
// named after the category once it holds 21 keys, or with the first value
// added more than 600 s (MonotonicSeconds) after its last commit. There is no
// timer: sums not yet sent when the process ends are dropped.
// StatisticWrapper::Commit sends a ready map at once; ScopedStatTimer adds
// the milliseconds a scope took.

#ifndef DRAV_STATS_STATISTIC_WRAPPER_H_
#define DRAV_STATS_STATISTIC_WRAPPER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace drav::stats {

// A batch commits when it holds more keys than this...
inline constexpr size_t kMaxStatKeysPerBatch = 20;
// ...or when a value comes more than this many seconds after its last commit.
inline constexpr double kStatCommitIntervalSeconds = 600.0;

class StatisticWrapper {
 public:
  // Adds `value` to the sum of `name` and 1 to the sum of `name` + "c" in
  // the batch of `category`. The work runs on the WorkThread pump, in
  // posting order; the call returns at once. Sums are 32-bit and wrap.
  static void AddStatValue(const std::string& category, const std::string& name, int32_t value);

  // Sends `values` to the delegate as one record named `name`, on the
  // caller's thread.
  static void Commit(const std::string& name, const std::map<std::string, std::string>& values);

  // Forgets every category's batch, after the work already posted has run.
  static void ResetForTesting();

 private:
  struct StatItem {
    std::string category;
    double last_commit_time = 0;  // MonotonicSeconds
    std::map<std::string, int32_t> sums;
    std::map<std::string, std::string> scratch;
  };

  StatisticWrapper();

  // The one registry, made on first use and never destroyed: the WorkThread
  // pump outlives static destruction and may still be running our tasks.
  static StatisticWrapper& Get();

  std::shared_ptr<StatItem> GetItem(const std::string& category);
  // Runs on the WorkThread pump only.
  static void AddToItem(StatItem& item, const std::string& key, int32_t value);
  static void CommitItem(StatItem& item);

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<StatItem>> items_;  // guarded by mutex_
};

// Adds the milliseconds (CurrentTimeMs) from its making to its destruction
// under `name` in `category` (StatisticWrapper::AddStatValue).
class ScopedStatTimer {
 public:
  ScopedStatTimer(std::string category, std::string name);
  ~ScopedStatTimer();

  ScopedStatTimer(const ScopedStatTimer&) = delete;
  ScopedStatTimer& operator=(const ScopedStatTimer&) = delete;

 private:
  const std::string category_;
  const std::string name_;
  const uint64_t start_ms_;
};

}  // namespace drav::stats

#endif  // DRAV_STATS_STATISTIC_WRAPPER_H_
