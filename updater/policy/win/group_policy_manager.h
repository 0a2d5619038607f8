// The policy source of the machine's group policy: the values that
// administrators put under HKLM\Software\Policies\VorelMini\Update\, read
// once when the source is made. They decide only on a managed device.

#ifndef UPDATER_POLICY_WIN_GROUP_POLICY_MANAGER_H_
#define UPDATER_POLICY_WIN_GROUP_POLICY_MANAGER_H_

#include <optional>
#include <string>

#include "updater/policy/policy_manager.h"

namespace updater {

// The key that group policy fills.
inline constexpr char16_t kRegKeyGroupPolicy[] = u"Software\\Policies\\VorelMini\\Update\\";

class GroupPolicyManager : public PolicyManager {
 public:
  // Reads the key. With `should_take_policy_critical_section` on a domain- or
  // management-enrolled machine, the read happens while a pool task holds
  // the machine's policy critical section (waiting for it at most 30 s).
  // `override_is_managed_device` replaces the managed-device test when set.
  GroupPolicyManager(bool should_take_policy_critical_section,
                     std::optional<bool> override_is_managed_device);

  std::string GetSourceName() const override;
  bool HasActivePolicies() const override;

 private:
  ~GroupPolicyManager() override;

  const bool is_managed_device_;
};

}  // namespace updater

#endif  // UPDATER_POLICY_WIN_GROUP_POLICY_MANAGER_H_
