/*
 * Keeps per-category batches of 32-bit sums in a registry that is never destroyed. AddStatValue
 * posts the work to the WorkThread pump, where sums are updated and a batch is sent once it passes
 * 20 keys or the interval; CommitItem turns the sums into text and sends them on the pump's
 * thread. mutex_ guards only the category map; an item's contents are touched by pump tasks alone,
 * which run one after another.
 */
#include "drav/stats/statistic_wrapper.h"

#include <utility>

#include "drav/common/drav_time.h"
#include "drav/common/kro/task_pump.h"
#include "drav/stats/stat_record.h"

namespace drav::stats {

StatisticWrapper::StatisticWrapper() = default;

StatisticWrapper& StatisticWrapper::Get() {
  static StatisticWrapper* const instance = new StatisticWrapper();
  return *instance;
}

void StatisticWrapper::AddStatValue(const std::string& category, const std::string& name,
                                    int32_t value) {
  // Captures copies, since the caller's strings may be gone when the task runs.
  kro::PostTask(kro::kWorkThread, [category, name, value] {
    StatisticWrapper& wrapper = Get();
    // With 20 keys held, a new name makes 21 > 20 and commits all 21; its count below then lands
    // alone in the emptied batch.
    AddToItem(*wrapper.GetItem(category), name, value);
    // The item may have been committed and emptied above; the count then
    // starts the next batch.
    AddToItem(*wrapper.GetItem(category), name + "c", 1);
  });
}

void StatisticWrapper::Commit(const std::string& name,
                              const std::map<std::string, std::string>& values) {
  StatRecord record;
  record.SetValues(values);
  SendStatistic(name.c_str(), &record);
}

void StatisticWrapper::ResetForTesting() {
  kro::PostTask(
      kro::kWorkThread,
      [] {
        StatisticWrapper& wrapper = Get();
        std::lock_guard<std::mutex> lock(wrapper.mutex_);
        wrapper.items_.clear();
      },
      /*sync=*/true);
}

std::shared_ptr<StatisticWrapper::StatItem> StatisticWrapper::GetItem(const std::string& category) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] inserts an empty pointer for a new category; the item is filled in here so that its
  // interval counts from its creation.
  std::shared_ptr<StatItem>& item = items_[category];
  if (!item) {
    item = std::make_shared<StatItem>();
    item->category = category;
    item->last_commit_time = MonotonicSeconds();
  }
  // The shared pointer keeps the item alive after the lock is released; ResetForTesting clears the
  // map on the pump too, so it never runs in the middle of an add.
  return item;
}

void StatisticWrapper::AddToItem(StatItem& item, const std::string& key, int32_t value) {
  int32_t& sum = item.sums[key];
  // 32-bit sums wrap rather than overflow.
  sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(value));
  // Both tests are strict: the 21st key commits, and exactly 600 s does not. Time is checked only
  // when a value is added.
  if (item.sums.size() > kMaxStatKeysPerBatch ||
      MonotonicSeconds() - item.last_commit_time > kStatCommitIntervalSeconds) {
    CommitItem(item);
  }
}

void StatisticWrapper::CommitItem(StatItem& item) {
  // Sums become decimal text; negative sums keep their sign.
  for (const auto& [key, sum] : item.sums)
    item.scratch[key] = std::to_string(sum);
  StatRecord record;
  record.SetValues(item.scratch);
  // Sums are cleared even when no delegate is installed, so a batch sent to nobody is lost.
  SendStatistic(item.category.c_str(), &record);
  // The next interval counts from this commit, not from the item's creation.
  item.last_commit_time = MonotonicSeconds();
  item.sums.clear();
  item.scratch.clear();
}

ScopedStatTimer::ScopedStatTimer(std::string category, std::string name)
    : category_(std::move(category)), name_(std::move(name)), start_ms_(CurrentTimeMs()) {}

ScopedStatTimer::~ScopedStatTimer() {
  // The wall clock may be set back meanwhile; the difference then wraps as
  // 32-bit arithmetic gives it.
  StatisticWrapper::AddStatValue(category_, name_,
                                 static_cast<int32_t>(CurrentTimeMs() - start_ms_));
}

}  // namespace drav::stats
