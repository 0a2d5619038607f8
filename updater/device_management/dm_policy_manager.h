// The policy source "Device Management": answers from the updater's
// device-management settings found in the device-management cache.

#ifndef UPDATER_DEVICE_MANAGEMENT_DM_POLICY_MANAGER_H_
#define UPDATER_DEVICE_MANAGEMENT_DM_POLICY_MANAGER_H_

#include <optional>
#include <string>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "updater/device_management/dm_storage.h"
#include "updater/policy/policy_manager.h"

namespace updater {

class DMPolicyManager : public PolicyManagerInterface {
 public:
  DMPolicyManager(const KirvoSettingsClientProto& settings, bool has_active_policies);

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

 private:
  ~DMPolicyManager() override;

  // The first entry whose app id equals `app_id` ignoring ASCII case.
  const ::wireless_quelmar_enterprise_devicemanagement::ApplicationSettings* GetAppSettings(
      const std::string& app_id) const;

  const bool has_active_policies_;
  const KirvoSettingsClientProto settings_;
};

// The device-management source over the default storage's cached settings;
// null when there is no valid DM token or no usable cached answer. It is
// active unless `override_is_managed_device` says false.
base::scoped_refptr<PolicyManagerInterface> CreateDMPolicyManager(
    std::optional<bool> override_is_managed_device);

}  // namespace updater

#endif  // UPDATER_DEVICE_MANAGEMENT_DM_POLICY_MANAGER_H_
