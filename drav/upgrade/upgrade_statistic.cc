/*
 * Keeps text pairs for each bundle in one map and turns a bundle's pairs into a single statistics
 * record on commit. Every method only posts a task to the WorkThread pump, so the map is touched
 * there alone. A CommitBn therefore sees the pairs of each AddStat posted before it.
 */
#include "drav/upgrade/upgrade_statistic.h"

#include "drav/common/drav_log.h"
#include "drav/common/kro/task_pump.h"
#include "drav/stats/stat_record.h"

namespace drav::upgrade {

UpgradeStatistic::UpgradeStatistic() = default;

UpgradeStatistic* UpgradeStatistic::GetInstance() {
  static UpgradeStatistic* const instance = new UpgradeStatistic();
  return instance;
}

void UpgradeStatistic::AddStat(const std::string& key,
                               const std::string& value,
                               const std::string& bundle_name) {
  DravLog("AddStat", 1, "todo", "AddStat key=%s,value=%s,bn=%s", key.c_str(), value.c_str(),
          bundle_name.c_str());
  // The lambda holds copies of the three strings, because the caller's references may be gone by
  // the time the task runs.
  kro::PostTask(kro::kWorkThread,
                [this, key, value, bundle_name] { stats_[bundle_name][key] = value; });
}

void UpgradeStatistic::CommitBn(const std::string& bundle_name) {
  kro::PostTask(kro::kWorkThread, [this, bundle_name] {
    auto it = stats_.find(bundle_name);
    if (it == stats_.end()) {
      DravLog("operator()", 4, "todo", "commit bn can't find n=%s", bundle_name.c_str());
      return;
    }
    // Works on a copy, so setting "bn" never changes the stored pairs.
    std::map<std::string, std::string> values = it->second;
    values["bn"] = bundle_name;
    stats::StatRecord record;
    record.SetValues(values);
    stats::SendStatistic(kUpgradeStatisticName, &record);
    DravLog("operator()", 3, "todo", "CommitBn bn=%s",
            stats::JoinKeyValueMap(record.values()).c_str());
    // The erase is posted as a further task rather than done here. An AddStat for this bundle that
    // was queued between this commit and that erase is dropped along with the bundle.
    ClearBn(bundle_name);
  });
}

void UpgradeStatistic::ClearBn(const std::string& bundle_name) {
  kro::PostTask(kro::kWorkThread, [this, bundle_name] { stats_.erase(bundle_name); });
}

}  // namespace drav::upgrade
