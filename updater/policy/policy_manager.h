// Policy sources. A source (a policy manager) answers the updater's policy
// questions from one origin; the policy service asks the sources in a fixed
// order and merges their answers. An empty optional means that the source
// sets nothing there.
//
// PolicyManager answers from a dictionary of policy values whose keys are in
// lower case; DefaultValuesPolicyManager gives the built-in defaults.

#ifndef UPDATER_POLICY_POLICY_MANAGER_H_
#define UPDATER_POLICY_POLICY_MANAGER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/time/time.h"
#include "base/values/values.h"

namespace updater {

// Install-policy values that make policy install an app without being asked.
inline constexpr int kForceInstallSystemValue = 5;
inline constexpr int kForceInstallUserValue = 6;

// The daily window in which updates are suppressed; -1 in a field is unset.
// Fields carry whatever the source held: no range is enforced.
struct UpdatesSuppressedTimes {
  int32_t start_hour_ = -1;
  int32_t start_minute_ = -1;
  int32_t duration_minute_ = -1;

  bool IsValid() const;
  // Whether `hour`:`minute` falls inside the window: minutes since the start,
  // with one day added when negative, below the duration. The arithmetic is
  // 64-bit, so no field value overflows it.
  bool Contains(int32_t hour, int32_t minute) const;

  friend bool operator==(const UpdatesSuppressedTimes&, const UpdatesSuppressedTimes&) = default;
};

// One policy source. Immutable once made; its queries may run on any thread.
class PolicyManagerInterface : public base::AtomicRefCounted<PolicyManagerInterface> {
 public:
  PolicyManagerInterface(const PolicyManagerInterface&) = delete;
  PolicyManagerInterface& operator=(const PolicyManagerInterface&) = delete;

  virtual std::string GetSourceName() const = 0;
  // Whether this source's answers may decide (otherwise they only count as
  // conflicts).
  virtual bool HasActivePolicies() const = 0;
  virtual std::optional<bool> CloudPolicyOverridesPlatformPolicy() const = 0;
  // The period of automatic update checks. Zero and negative periods are
  // passed on as the source holds them; the scheduler decides what they mean.
  virtual std::optional<base::TimeDelta> GetLastCheckPeriod() const = 0;
  virtual std::optional<UpdatesSuppressedTimes> GetUpdatesSuppressedTimes() const = 0;
  virtual std::optional<std::string> GetDownloadPreference() const = 0;
  virtual std::optional<int> GetPackageCacheSizeLimitMBytes() const = 0;
  virtual std::optional<int> GetPackageCacheExpirationTimeDays() const = 0;
  virtual std::optional<int> GetEffectivePolicyForAppInstalls(const std::string& app_id) const = 0;
  virtual std::optional<int> GetEffectivePolicyForAppUpdates(const std::string& app_id) const = 0;
  virtual std::optional<std::string> GetTargetVersionPrefix(const std::string& app_id) const = 0;
  virtual std::optional<bool> IsRollbackToTargetVersionAllowed(const std::string& app_id) const = 0;
  virtual std::optional<std::string> GetProxyMode() const = 0;
  virtual std::optional<std::string> GetProxyPacUrl() const = 0;
  virtual std::optional<std::string> GetProxyServer() const = 0;
  virtual std::optional<std::string> GetTargetChannel(const std::string& app_id) const = 0;
  virtual std::optional<std::vector<std::string>> GetForceInstallApps() const = 0;
  // The app ids that this source holds a per-app policy for; may repeat ids.
  virtual std::optional<std::vector<std::string>> GetAppsWithPolicy() const = 0;

 protected:
  friend class base::AtomicRefCounted<PolicyManagerInterface>;
  PolicyManagerInterface() = default;
  virtual ~PolicyManagerInterface() = default;
};

// A source over a dictionary of policies. Names are looked up in ASCII lower
// case, so keys not all in lower case are never found; integers come only
// from Integer values and texts only from String values.
class PolicyManager : public PolicyManagerInterface {
 public:
  explicit PolicyManager(base::ValueDictionary policies);

  std::string GetSourceName() const override;
  bool HasActivePolicies() const override;
  std::optional<bool> CloudPolicyOverridesPlatformPolicy() const override;
  std::optional<base::TimeDelta> GetLastCheckPeriod() const override;
  std::optional<UpdatesSuppressedTimes> GetUpdatesSuppressedTimes() const override;
  std::optional<std::string> GetDownloadPreference() const override;
  std::optional<int> GetPackageCacheSizeLimitMBytes() const override;
  std::optional<int> GetPackageCacheExpirationTimeDays() const override;
  std::optional<int> GetEffectivePolicyForAppInstalls(const std::string& app_id) const override;
  std::optional<int> GetEffectivePolicyForAppUpdates(const std::string& app_id) const override;
  std::optional<std::string> GetTargetVersionPrefix(const std::string& app_id) const override;
  std::optional<bool> IsRollbackToTargetVersionAllowed(const std::string& app_id) const override;
  std::optional<std::string> GetProxyMode() const override;
  std::optional<std::string> GetProxyPacUrl() const override;
  std::optional<std::string> GetProxyServer() const override;
  std::optional<std::string> GetTargetChannel(const std::string& app_id) const override;
  std::optional<std::vector<std::string>> GetForceInstallApps() const override;
  std::optional<std::vector<std::string>> GetAppsWithPolicy() const override;

 protected:
  ~PolicyManager() override;

  std::optional<int> GetIntegerPolicy(std::string_view name) const;
  std::optional<std::string> GetStringPolicy(std::string_view name) const;

 private:
  const base::ValueDictionary policies_;
  // Apps that an install policy of this scope's force-install value names,
  // in key order.
  std::vector<std::string> force_install_apps_;
};

// A new source of the built-in defaults ("Default"): a 60-minute check
// period, install and update policy 1, rollback not allowed, nothing else.
base::scoped_refptr<PolicyManagerInterface> CreateDefaultValuesPolicyManager();

}  // namespace updater

#endif  // UPDATER_POLICY_POLICY_MANAGER_H_
