/*
 * Answers update-policy questions from a dictionary whose keys are lower-case policy names, some
 * of them followed by an app id. Each getter lower-cases its name, with the app id appended, and
 * looks up an integer or a string, so mixed-case keys are never found. The constructor works out
 * once which apps are forced to install, and GetAppsWithPolicy takes app ids back out of the keys.
 * UpdatesSuppressedTimes decides whether a time of day falls inside a window that may wrap past
 * midnight. DefaultValuesPolicyManager answers with fixed values and is reached only through
 * CreateDefaultValuesPolicyManager.
 */
#include "updater/policy/policy_manager.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/logging/logging.h"
#include "base/strings/string_util.h"
#include "updater/util/util.h"

namespace updater {
namespace {

// These names are mixed case, but every lookup lower-cases them first; the dictionary keys
// themselves must be lower case.
constexpr char kCloudPolicyOverridesPlatformPolicy[] = "CloudPolicyOverridesPlatformPolicy";
constexpr char kLastCheckPeriod[] = "AutoUpdateCheckPeriodMinutes";
constexpr char kUpdatesSuppressedStartHour[] = "UpdatesSuppressedStartHour";
constexpr char kUpdatesSuppressedStartMin[] = "UpdatesSuppressedStartMin";
constexpr char kUpdatesSuppressedDurationMin[] = "UpdatesSuppressedDurationMin";
constexpr char kDownloadPreference[] = "DownloadPreference";
constexpr char kPackageCacheSizeLimit[] = "PackageCacheSizeLimit";
constexpr char kPackageCacheLifeLimit[] = "PackageCacheLifeLimit";
constexpr char kProxyMode[] = "ProxyMode";
constexpr char kProxyPacUrl[] = "ProxyPacUrl";
constexpr char kProxyServer[] = "ProxyServer";

// Per-app policy names are a prefix followed by the app id.
constexpr char kInstallAppsDefault[] = "installdefault";
// "install" also begins "installdefault", so the constructor rules that key out on its own.
constexpr char kInstallAppPrefix[] = "install";
constexpr char kUpdateAppsDefault[] = "updatedefault";
constexpr char kUpdateAppPrefix[] = "update";
constexpr char kTargetVersionPrefix[] = "targetversionprefix";
constexpr char kTargetChannel[] = "targetchannel";
// Unlike the other prefixes this one is mixed case, so GetAppsWithPolicy lower-cases it before
// matching keys.
constexpr char kRollbackToTargetVersion[] = "RollbackToTargetVersion";

constexpr int64_t kMinutesPerDay = 24 * 60;

}  // namespace

bool UpdatesSuppressedTimes::IsValid() const {
  // -1 in any field marks the window as unset.
  return start_hour_ != -1 && start_minute_ != -1 && duration_minute_ != -1;
}

bool UpdatesSuppressedTimes::Contains(int32_t hour, int32_t minute) const {
  // Minutes since the window started, wrapped into the day. For a start of 22:00 and 180 minutes,
  // 0:30 gives (0-22)*60+30 = -1290, plus 1440 = 150, which is inside. 1:30 gives 210, which is
  // outside.
  int64_t elapsed = (int64_t{hour} - start_hour_) * 60 + (int64_t{minute} - start_minute_);
  if (elapsed < 0)
    elapsed += kMinutesPerDay;
  return elapsed < duration_minute_;
}

PolicyManager::PolicyManager(base::ValueDictionary policies) : policies_(std::move(policies)) {
  // The force-install value differs by scope, so a per-app install policy counts as forcing only
  // when it matches the current scope's value.
  const int force_install_value =
      IsSystemInstall() ? kForceInstallSystemValue : kForceInstallUserValue;
  const std::string_view install_prefix = kInstallAppPrefix;
  for (const auto& [key, value] : policies_) {
    // Mixed-case keys are only logged here; they stay in the dictionary but are never matched by
    // the lower-cased lookups.
    if (VLOG_IS_ON(1) && key != base::ToLowerAscii(key))
      VLOG(1) << "Policy [" << key << "] is ignored because it's not all lower-case.";
    // The length check skips a bare "install" key. The prefix match ignores case, so "InstallABC"
    // with the forcing value yields the app id "ABC".
    if (key.size() > install_prefix.size() &&
        base::StartsWith(key, install_prefix, base::CompareCase::INSENSITIVE_ASCII) &&
        !base::StartsWith(key, kInstallAppsDefault, base::CompareCase::INSENSITIVE_ASCII) &&
        value.kind() == base::ValueKind::kInteger && value.AsInteger() == force_install_value) {
      // The app id keeps the key's own case.
      force_install_apps_.push_back(key.substr(install_prefix.size()));
    }
  }
}

PolicyManager::~PolicyManager() = default;

std::optional<int> PolicyManager::GetIntegerPolicy(std::string_view name) const {
  // The name, including any app id, is lower-cased before the lookup.
  return policies_.FindInteger(base::ToLowerAscii(name));
}

std::optional<std::string> PolicyManager::GetStringPolicy(std::string_view name) const {
  const std::string* text = policies_.FindString(base::ToLowerAscii(name));
  if (!text)
    return std::nullopt;
  return *text;
}

std::string PolicyManager::GetSourceName() const {
  return "DictValuePolicy";
}

bool PolicyManager::HasActivePolicies() const {
  // Any key counts, including the mixed-case ones the getters can never find.
  return !policies_.empty();
}

std::optional<bool> PolicyManager::CloudPolicyOverridesPlatformPolicy() const {
  const std::optional<int> value = GetIntegerPolicy(kCloudPolicyOverridesPlatformPolicy);
  if (!value)
    return std::nullopt;
  // Any nonzero integer means cloud policy takes precedence; zero means it does not.
  return *value != 0;
}

std::optional<base::TimeDelta> PolicyManager::GetLastCheckPeriod() const {
  const std::optional<int> minutes = GetIntegerPolicy(kLastCheckPeriod);
  if (!minutes)
    return std::nullopt;
  // At most 2^31 minutes: the microseconds fit in 64 bits.
  return base::TimeDelta::Microseconds(int64_t{*minutes} * 60'000'000);
}

std::optional<UpdatesSuppressedTimes> PolicyManager::GetUpdatesSuppressedTimes() const {
  const std::optional<int> hour = GetIntegerPolicy(kUpdatesSuppressedStartHour);
  const std::optional<int> minute = GetIntegerPolicy(kUpdatesSuppressedStartMin);
  const std::optional<int> duration = GetIntegerPolicy(kUpdatesSuppressedDurationMin);
  // The window needs all three values; if any one is missing, there is no window.
  if (!hour || !minute || !duration)
    return std::nullopt;
  return UpdatesSuppressedTimes{*hour, *minute, *duration};
}

std::optional<std::string> PolicyManager::GetDownloadPreference() const {
  return GetStringPolicy(kDownloadPreference);
}

std::optional<int> PolicyManager::GetPackageCacheSizeLimitMBytes() const {
  return GetIntegerPolicy(kPackageCacheSizeLimit);
}

std::optional<int> PolicyManager::GetPackageCacheExpirationTimeDays() const {
  return GetIntegerPolicy(kPackageCacheLifeLimit);
}

std::optional<int> PolicyManager::GetEffectivePolicyForAppInstalls(
    const std::string& app_id) const {
  // The app's own key wins. For app "abc" that is "installabc"; only when it is absent does
  // "installdefault" apply.
  const std::optional<int> policy = GetIntegerPolicy(kInstallAppPrefix + app_id);
  return policy ? policy : GetIntegerPolicy(kInstallAppsDefault);
}

std::optional<int> PolicyManager::GetEffectivePolicyForAppUpdates(const std::string& app_id) const {
  // The same pattern as installs: "update" plus the app id first, then "updatedefault".
  const std::optional<int> policy = GetIntegerPolicy(kUpdateAppPrefix + app_id);
  return policy ? policy : GetIntegerPolicy(kUpdateAppsDefault);
}

std::optional<std::string> PolicyManager::GetTargetVersionPrefix(const std::string& app_id) const {
  return GetStringPolicy(kTargetVersionPrefix + app_id);
}

std::optional<bool> PolicyManager::IsRollbackToTargetVersionAllowed(
    const std::string& app_id) const {
  // The lookup lower-cases the whole name, so the key is "rollbacktotargetversion" followed by the
  // lower-cased app id.
  const std::optional<int> value = GetIntegerPolicy(kRollbackToTargetVersion + app_id);
  if (!value)
    return std::nullopt;
  return *value != 0;
}

std::optional<std::string> PolicyManager::GetProxyMode() const {
  return GetStringPolicy(kProxyMode);
}

std::optional<std::string> PolicyManager::GetProxyPacUrl() const {
  return GetStringPolicy(kProxyPacUrl);
}

std::optional<std::string> PolicyManager::GetProxyServer() const {
  return GetStringPolicy(kProxyServer);
}

std::optional<std::string> PolicyManager::GetTargetChannel(const std::string& app_id) const {
  return GetStringPolicy(kTargetChannel + app_id);
}

std::optional<std::vector<std::string>> PolicyManager::GetForceInstallApps() const {
  // An empty list is reported as no policy at all.
  if (force_install_apps_.empty())
    return std::nullopt;
  return force_install_apps_;
}

std::optional<std::vector<std::string>> PolicyManager::GetAppsWithPolicy() const {
  // These keys start with "update", so without this list "updatessuppressedstarthour" would yield
  // the false app id "ssuppressedstarthour".
  const std::array<std::string, 3> excluded = {base::ToLowerAscii(kUpdatesSuppressedStartHour),
                                               base::ToLowerAscii(kUpdatesSuppressedStartMin),
                                               base::ToLowerAscii(kUpdatesSuppressedDurationMin)};
  // Keys are matched case-sensitively against these lower-case prefixes; "updateabc" yields "abc".
  const std::array<std::string, 7> prefixes = {kInstallAppsDefault,
                                               kInstallAppPrefix,
                                               kUpdateAppsDefault,
                                               kUpdateAppPrefix,
                                               kTargetVersionPrefix,
                                               kTargetChannel,
                                               base::ToLowerAscii(kRollbackToTargetVersion)};
  std::vector<std::string> apps;
  for (const auto& [key, value] : policies_) {
    if (std::find(excluded.begin(), excluded.end(), key) != excluded.end())
      continue;
    // A key counts once for every prefix it starts with.
    for (const std::string& prefix : prefixes) {
      if (key.starts_with(prefix))
        apps.push_back(key.substr(prefix.size()));
    }
  }
  // Always returns a vector, possibly empty. Unlike GetForceInstallApps, an empty result is not
  // turned into nullopt.
  return apps;
}

namespace {

// Supplies fixed answers that take effect when no other source sets a value. It reports active
// policies, a 60-minute check period, 1 for app installs and updates, and no rollback.
class DefaultValuesPolicyManager : public PolicyManagerInterface {
 public:
  std::string GetSourceName() const override { return "Default"; }
  bool HasActivePolicies() const override { return true; }
  std::optional<bool> CloudPolicyOverridesPlatformPolicy() const override { return std::nullopt; }
  std::optional<base::TimeDelta> GetLastCheckPeriod() const override {
    return base::TimeDelta::Minutes(60);
  }
  std::optional<UpdatesSuppressedTimes> GetUpdatesSuppressedTimes() const override {
    return std::nullopt;
  }
  std::optional<std::string> GetDownloadPreference() const override { return std::nullopt; }
  std::optional<int> GetPackageCacheSizeLimitMBytes() const override { return std::nullopt; }
  std::optional<int> GetPackageCacheExpirationTimeDays() const override { return std::nullopt; }
  std::optional<int> GetEffectivePolicyForAppInstalls(const std::string&) const override {
    return 1;
  }
  std::optional<int> GetEffectivePolicyForAppUpdates(const std::string&) const override {
    return 1;
  }
  std::optional<std::string> GetTargetVersionPrefix(const std::string&) const override {
    return std::nullopt;
  }
  std::optional<bool> IsRollbackToTargetVersionAllowed(const std::string&) const override {
    return false;
  }
  std::optional<std::string> GetProxyMode() const override { return std::nullopt; }
  std::optional<std::string> GetProxyPacUrl() const override { return std::nullopt; }
  std::optional<std::string> GetProxyServer() const override { return std::nullopt; }
  std::optional<std::string> GetTargetChannel(const std::string&) const override {
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> GetForceInstallApps() const override {
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> GetAppsWithPolicy() const override {
    return std::nullopt;
  }

 private:
  // The private destructor keeps callers from deleting the object directly; its lifetime is
  // managed by the reference count that CreateDefaultValuesPolicyManager sets up.
  ~DefaultValuesPolicyManager() override = default;
};

}  // namespace

base::scoped_refptr<PolicyManagerInterface> CreateDefaultValuesPolicyManager() {
  return base::MakeRefCounted<DefaultValuesPolicyManager>();
}

}  // namespace updater
