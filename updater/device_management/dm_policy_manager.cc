/*
 * Answers the updater's policy questions from a copy of one device-management settings message
 * taken at construction, plus an "active" flag fixed by the caller. Global questions read a field
 * and give nullopt when it is unset. Per-app questions go through GetAppSettings, which picks the
 * first entry whose id matches ignoring ASCII case; install and update policies fall back to the
 * global defaults and map out-of-set values to 1. CreateDMPolicyManager chains default storage,
 * token check and cached settings, and gives null when either of the first two yields nothing.
 */
#include "updater/device_management/dm_policy_manager.h"

#include <limits>
#include <memory>

#include "base/strings/string_util.h"

namespace updater {
namespace {

using ::wireless_quelmar_enterprise_devicemanagement::ApplicationSettings;

// The size test is a shortcut before lowering both copies; ToLowerAscii folds only A to Z, so
// bytes above 0x7F must match exactly.
bool EqualsAsciiIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && base::ToLowerAscii(a) == base::ToLowerAscii(b);
}

}  // namespace

// `settings` is copied into the const member, so later changes to the caller's message are not
// seen.
DMPolicyManager::DMPolicyManager(const KirvoSettingsClientProto& settings, bool has_active_policies)
    : has_active_policies_(has_active_policies), settings_(settings) {}

DMPolicyManager::~DMPolicyManager() = default;

std::string DMPolicyManager::GetSourceName() const {
  return "Device Management";
}

bool DMPolicyManager::HasActivePolicies() const {
  return has_active_policies_;
}

// This source never decides between cloud and platform policy.
std::optional<bool> DMPolicyManager::CloudPolicyOverridesPlatformPolicy() const {
  return std::nullopt;
}

// Converts minutes to microseconds with a checked multiply: 90 minutes gives 5,400,000,000. The
// multiplier is positive, so on overflow the sign of the minutes picks the limit, and 0 minutes
// gives a zero period.
std::optional<base::TimeDelta> DMPolicyManager::GetLastCheckPeriod() const {
  if (!settings_.has_auto_update_check_period_minutes())
    return std::nullopt;
  int64_t microseconds = 0;
  if (__builtin_mul_overflow(settings_.auto_update_check_period_minutes(), int64_t{60'000'000},
                             &microseconds)) {
    microseconds = settings_.auto_update_check_period_minutes() > 0
                       ? std::numeric_limits<int64_t>::max()
                       : std::numeric_limits<int64_t>::min();
  }
  return base::TimeDelta::Microseconds(microseconds);
}

std::optional<UpdatesSuppressedTimes> DMPolicyManager::GetUpdatesSuppressedTimes() const {
  // All three window fields must be set; a window missing any one of them counts as no window.
  if (!settings_.has_updates_suppressed())
    return std::nullopt;
  const auto& window = settings_.updates_suppressed();
  if (!window.has_start_hour() || !window.has_start_minute() || !window.has_duration_minute())
    return std::nullopt;
  // The low 32 bits of each field.
  return UpdatesSuppressedTimes{static_cast<int32_t>(window.start_hour()),
                                static_cast<int32_t>(window.start_minute()),
                                static_cast<int32_t>(window.duration_minute())};
}

std::optional<std::string> DMPolicyManager::GetDownloadPreference() const {
  if (!settings_.has_download_preference())
    return std::nullopt;
  return settings_.download_preference();
}

std::optional<int> DMPolicyManager::GetPackageCacheSizeLimitMBytes() const {
  return std::nullopt;
}

std::optional<int> DMPolicyManager::GetPackageCacheExpirationTimeDays() const {
  return std::nullopt;
}

// Linear scan in entry order; entries without an app id are skipped and the first match wins, so a
// later entry differing only in case is never seen.
const ApplicationSettings* DMPolicyManager::GetAppSettings(const std::string& app_id) const {
  for (const ApplicationSettings& app : settings_.application_settings()) {
    if (app.has_app_id() && EqualsAsciiIgnoringCase(app.app_id(), app_id))
      return &app;
  }
  return nullptr;
}

std::optional<int> DMPolicyManager::GetEffectivePolicyForAppInstalls(
    const std::string& app_id) const {
  // An entry's own install value wins over install_default; an entry without one falls back to the
  // default.
  const ApplicationSettings* app = GetAppSettings(app_id);
  if (app && app->has_install()) {
    const int value = app->install();
    // Per-app values 0, 4 and 5 pass through and any other becomes 1; the default keeps only 0 and
    // 4, so 5 there also becomes 1.
    return value == 0 || value == 4 || value == 5 ? value : 1;
  }
  if (settings_.has_install_default()) {
    const int value = settings_.install_default();
    return value == 0 || value == 4 ? value : 1;
  }
  return std::nullopt;
}

std::optional<int> DMPolicyManager::GetEffectivePolicyForAppUpdates(
    const std::string& app_id) const {
  const ApplicationSettings* app = GetAppSettings(app_id);
  int value = 0;
  // The same entry-then-default chain as installs; values 0, 2 and 3 pass through and anything
  // else becomes 1.
  if (app && app->has_update())
    value = app->update();
  else if (settings_.has_update_default())
    value = settings_.update_default();
  else
    return std::nullopt;
  return value == 0 || value == 2 || value == 3 ? value : 1;
}

std::optional<std::string> DMPolicyManager::GetTargetVersionPrefix(
    const std::string& app_id) const {
  const ApplicationSettings* app = GetAppSettings(app_id);
  // No fallback to a global value: a missing entry or field gives nullopt.
  if (!app || !app->has_target_version_prefix())
    return std::nullopt;
  return app->target_version_prefix();
}

std::optional<bool> DMPolicyManager::IsRollbackToTargetVersionAllowed(
    const std::string& app_id) const {
  const ApplicationSettings* app = GetAppSettings(app_id);
  if (!app || !app->has_rollback_to_target_version())
    return std::nullopt;
  // Only the stored value 1 counts as allowed; any other set value gives false.
  return app->rollback_to_target_version() == 1;
}

std::optional<std::string> DMPolicyManager::GetProxyMode() const {
  if (!settings_.has_proxy_mode())
    return std::nullopt;
  return settings_.proxy_mode();
}

std::optional<std::string> DMPolicyManager::GetProxyPacUrl() const {
  if (!settings_.has_proxy_pac_url())
    return std::nullopt;
  return settings_.proxy_pac_url();
}

std::optional<std::string> DMPolicyManager::GetProxyServer() const {
  if (!settings_.has_proxy_server())
    return std::nullopt;
  return settings_.proxy_server();
}

std::optional<std::string> DMPolicyManager::GetTargetChannel(const std::string& app_id) const {
  const ApplicationSettings* app = GetAppSettings(app_id);
  if (!app || !app->has_target_channel())
    return std::nullopt;
  return app->target_channel();
}

std::optional<std::vector<std::string>> DMPolicyManager::GetForceInstallApps() const {
  std::vector<std::string> apps;
  // Entries are read in order and repeated ids are kept; entries with an empty or unset id are
  // left out.
  for (const ApplicationSettings& app : settings_.application_settings()) {
    if (app.install() == kForceInstallSystemValue && !app.app_id().empty())
      apps.push_back(app.app_id());
  }
  // An empty list is reported as nullopt, not as an empty vector.
  if (apps.empty())
    return std::nullopt;
  return apps;
}

std::optional<std::vector<std::string>> DMPolicyManager::GetAppsWithPolicy() const {
  std::vector<std::string> apps;
  for (const ApplicationSettings& app : settings_.application_settings()) {
    // Unlike GetForceInstallApps, an id that is set but empty is kept, and no entries gives an
    // empty vector rather than nullopt.
    if (app.has_app_id())
      apps.push_back(app.app_id());
  }
  return apps;
}

base::scoped_refptr<PolicyManagerInterface> CreateDMPolicyManager(
    std::optional<bool> override_is_managed_device) {
  base::scoped_refptr<DMStorage> storage = GetDefaultDMStorage();
  // Without default storage or cached settings there is no source at all, as opposed to an
  // inactive one.
  if (!storage)
    return nullptr;
  std::unique_ptr<KirvoSettingsClientProto> settings = storage->GetKirvoPolicySettings();
  if (!settings)
    return nullptr;
  // An unset override counts as a managed device, so the source is active.
  return base::MakeRefCounted<DMPolicyManager>(*settings,
                                               override_is_managed_device.value_or(true));
}

}  // namespace updater
