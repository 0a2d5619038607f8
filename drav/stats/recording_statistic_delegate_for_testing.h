// A statistics delegate for tests: installs itself for its lifetime and keeps
// a copy of every record it receives (name, pairs read through the record's
// own key walk, and the receiving thread), since records live only during the
// hand-off. For tests only.

#ifndef DRAV_STATS_RECORDING_STATISTIC_DELEGATE_FOR_TESTING_H_
#define DRAV_STATS_RECORDING_STATISTIC_DELEGATE_FOR_TESTING_H_

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "drav/stats/stat_record.h"
#include "winsys/sync/thread.h"

namespace drav::stats::test {

struct ReceivedStatistic {
  std::string name;
  std::map<std::string, std::string> values;
  winsys::DWORD thread_id = 0;
};

class RecordingStatisticDelegate : public StatisticDelegate {
 public:
  RecordingStatisticDelegate() : previous_(SetStatisticDelegate(this)) {}
  ~RecordingStatisticDelegate() override { SetStatisticDelegate(previous_); }

  RecordingStatisticDelegate(const RecordingStatisticDelegate&) = delete;
  RecordingStatisticDelegate& operator=(const RecordingStatisticDelegate&) = delete;

  void OnStatistic(const char* name, StatRecord* record) override {
    ReceivedStatistic received;
    received.name = name ? name : "";
    for (const char* key = record->FirstKey(); key; key = record->NextKey()) {
      const char* value = record->GetValue(key);
      received.values[key] = value ? value : "(null)";
    }
    received.thread_id = winsys::GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(std::move(received));
  }

  // Everything received so far, in order.
  std::vector<ReceivedStatistic> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  StatisticDelegate* const previous_;
  std::mutex mutex_;
  std::vector<ReceivedStatistic> received_;
};

}  // namespace drav::stats::test

#endif  // DRAV_STATS_RECORDING_STATISTIC_DELEGATE_FOR_TESTING_H_
