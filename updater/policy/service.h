// PolicyService: the one place where the updater asks for the effective
// value of a policy. It asks its sources in order; the first active source
// that answers decides, and the first later answer that differs, from any
// source, is recorded as the conflict. Immutable once made: queries may run
// on any thread at the same time.

#ifndef UPDATER_POLICY_SERVICE_H_
#define UPDATER_POLICY_SERVICE_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/time/time.h"
#include "updater/policy/policy_manager.h"
#include "updater/util/built_in_constants.h"

namespace updater {

// A policy's answer: the winning value and the first value that disagrees,
// each with the name of the source that gave it.
template <typename T>
class PolicyStatus {
 public:
  struct Entry {
    std::string source;
    T policy;
  };

  const std::optional<Entry>& effective_policy() const { return effective_; }
  const std::optional<Entry>& conflict_policy() const { return conflict_; }

  // The effective value (callers test `has_value` first where it may lack).
  explicit operator bool() const { return effective_.has_value(); }
  const T& policy() const { return effective_->policy; }
  const std::string& source() const { return effective_->source; }

  // One source's answer, in source order. An inactive source can only supply
  // the conflict.
  void AddPolicyIfNeeded(bool is_active, const std::string& source, const T& policy) {
    if (conflict_)
      return;
    if (!effective_) {
      if (is_active)
        effective_ = Entry{source, policy};
    } else if (!(effective_->policy == policy)) {
      conflict_ = Entry{source, policy};
    }
  }

 private:
  std::optional<Entry> effective_;
  std::optional<Entry> conflict_;
};

// The proxy configuration that policy imposes on the network fetchers.
struct PolicyProxyConfig {
  bool auto_detect = false;
  std::optional<std::string> proxy_pac_url;
  std::optional<std::string> proxy_server;

  friend bool operator==(const PolicyProxyConfig&, const PolicyProxyConfig&) = default;
};

using PolicyManagerVector = std::vector<base::scoped_refptr<PolicyManagerInterface>>;

// The sources in query order before sorting: the built-in dictionary, then
// group policy and device management (device management first when cloud
// policy overrides platform policy), then the defaults. `dm_policy_manager`
// may be null.
PolicyManagerVector CreatePolicyManagerVector(
    bool should_take_policy_critical_section,
    base::scoped_refptr<BuiltInConstants> built_in_constants,
    base::scoped_refptr<PolicyManagerInterface> dm_policy_manager);

class PolicyService : public base::AtomicRefCounted<PolicyService> {
 public:
  // Makes the sources from `built_in_constants` (never null) and the cached
  // device-management settings, and orders them: active sources first, each
  // group in the order above. Logs the effective policies at verbose level 1.
  explicit PolicyService(base::scoped_refptr<BuiltInConstants> built_in_constants);
  // The same with `dm_policy_manager` (or none, for null) as the
  // device-management source.
  PolicyService(base::scoped_refptr<BuiltInConstants> built_in_constants,
                base::scoped_refptr<PolicyManagerInterface> dm_policy_manager);
  PolicyService(const PolicyService&) = delete;
  PolicyService& operator=(const PolicyService&) = delete;

  // Always has an effective value (the defaults answer).
  PolicyStatus<base::TimeDelta> GetLastCheckPeriod() const;
  // The period in whole minutes, truncated and clamped to 32 bits; periods
  // that differ by less than a minute do not conflict here.
  PolicyStatus<int> GetLastCheckPeriodMinutes() const;
  PolicyStatus<UpdatesSuppressedTimes> GetUpdatesSuppressedTimes() const;
  // Only "cacheable" (any case) passes.
  PolicyStatus<std::string> GetDownloadPreference() const;
  PolicyStatus<int> GetPackageCacheSizeLimitMBytes() const;
  PolicyStatus<int> GetPackageCacheExpirationTimeDays() const;
  PolicyStatus<int> GetPolicyForAppInstalls(const std::string& app_id) const;
  PolicyStatus<int> GetPolicyForAppUpdates(const std::string& app_id) const;
  PolicyStatus<std::string> GetTargetVersionPrefix(const std::string& app_id) const;
  PolicyStatus<bool> IsRollbackToTargetVersionAllowed(const std::string& app_id) const;
  PolicyStatus<std::string> GetTargetChannel(const std::string& app_id) const;
  // Only the known modes (any case) pass, with their letters unchanged.
  PolicyStatus<std::string> GetProxyMode() const;
  PolicyStatus<std::string> GetProxyPacUrl() const;
  PolicyStatus<std::string> GetProxyServer() const;
  PolicyStatus<std::vector<std::string>> GetForceInstallApps() const;
  PolicyStatus<bool> GetCloudPolicyOverridesPlatformPolicy() const;
  // The app ids that any source, active or not, has a per-app policy for.
  std::set<std::string> GetAppsWithPolicy() const;

  // Whether `now`, in local time, falls in the effective suppression window.
  bool AreUpdatesSuppressedNow(base::Time now) const;

  // Every effective policy with its source, as text.
  std::string GetAllPoliciesAsString() const;

  // The proxy configuration of the service's proxy policies; none when policy
  // imposes none (no mode, "system") or the policies do not make a valid one.
  static std::optional<PolicyProxyConfig> GetProxyConfiguration(
      base::scoped_refptr<PolicyService> policy_service);

  // The source names in query order.
  std::vector<std::string> GetSourceNamesForTesting() const;

 private:
  friend class base::AtomicRefCounted<PolicyService>;
  virtual ~PolicyService();

  template <typename T, typename Query, typename Filter>
  PolicyStatus<T> QueryPolicy(Query query, Filter filter) const;
  template <typename T, typename Query>
  PolicyStatus<T> QueryPolicy(Query query) const;

  const PolicyManagerVector policy_managers_;
  const base::scoped_refptr<BuiltInConstants> built_in_constants_;
};

}  // namespace updater

#endif  // UPDATER_POLICY_SERVICE_H_
