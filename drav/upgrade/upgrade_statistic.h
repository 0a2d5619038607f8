// The upgrade service's statistics: text key/value pairs gathered per bundle
// name ("public" for the upgrade checks themselves, the bundle's own name for
// its manifest and bundle downloads) and committed per bundle as one
// statistics record named "dravpkg", which carries the pairs and "bn" (the
// bundle name). The record goes to the statistics delegate
// (drav/stats/stat_record.h); without one it is logged and dropped.

#ifndef DRAV_UPGRADE_UPGRADE_STATISTIC_H_
#define DRAV_UPGRADE_UPGRADE_STATISTIC_H_

#include <map>
#include <string>

namespace drav::upgrade {

// The name of every record UpgradeStatistic commits.
inline constexpr char kUpgradeStatisticName[] = "dravpkg";

class UpgradeStatistic {
 public:
  // The one instance, made on first use and never destroyed: its work runs
  // on the WorkThread pump, which outlives static destruction.
  static UpgradeStatistic* GetInstance();

  UpgradeStatistic(const UpgradeStatistic&) = delete;
  UpgradeStatistic& operator=(const UpgradeStatistic&) = delete;

  // Each operation copies its texts into a task for the WorkThread pump and
  // returns at once, so one thread's calls take effect in calling order.

  // Sets `key` to `value` among the pairs of `bundle_name`, replacing an
  // earlier value.
  void AddStat(const std::string& key, const std::string& value, const std::string& bundle_name);
  // Sends the pairs of `bundle_name` with "bn" set to the bundle name (a
  // pair "bn" of the caller's is replaced), logs them, then forgets them;
  // logs "commit bn can't find n=..." when the bundle has no pairs.
  void CommitBn(const std::string& bundle_name);
  // Forgets the pairs of `bundle_name`.
  void ClearBn(const std::string& bundle_name);

 private:
  UpgradeStatistic();

  // Touched by WorkThread pump tasks only, hence no lock.
  std::map<std::string, std::map<std::string, std::string>> stats_;
};

}  // namespace drav::upgrade

#endif  // DRAV_UPGRADE_UPGRADE_STATISTIC_H_
