#include "updater/policy/win/group_policy_manager.h"

#include <cstring>
#include <utility>

#include "base/functional/bind.h"
#include "base/functional/callback_helpers.h"
#include "base/logging/logging.h"
#include "base/memory/ref_counted.h"
#include "base/strings/string_util.h"
#include "base/strings/sys_string_conversions.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_pool.h"
#include "base/win/registry.h"
#include "base/win/win_util.h"
#include "winsys/registry/registry.h"
#include "winsys/userenv/userenv.h"

namespace updater {
namespace {

// The events by which the constructor and the section task hand the
// critical section over: the task says when it holds it, the constructor
// when the registry has been read.
struct PolicySectionHandshake : base::AtomicRefCounted<PolicySectionHandshake> {
  base::WaitableEvent acquired{base::WaitableEvent::ResetPolicy::kManual,
                               base::WaitableEvent::InitialState::kNotSignaled};
  base::WaitableEvent release{base::WaitableEvent::ResetPolicy::kManual,
                              base::WaitableEvent::InitialState::kNotSignaled};

 private:
  friend class base::AtomicRefCounted<PolicySectionHandshake>;
  ~PolicySectionHandshake() = default;
};

// Holds the machine's policy section from when it is entered until the
// constructor is done reading. Signals `acquired` also when entering failed,
// so the constructor does not wait for nothing.
void HoldPolicySection(base::scoped_refptr<PolicySectionHandshake> handshake) {
  winsys::HANDLE section = winsys::EnterCriticalPolicySection(1);
  handshake->acquired.Signal();
  handshake->release.Wait();
  if (section)
    winsys::LeaveCriticalPolicySection(section);
}

base::ValueDictionary LoadGroupPolicies(bool should_take_policy_critical_section) {
  base::ScopedCallbackRunner leave_section;
  if (should_take_policy_critical_section && base::win::IsDomainOrMdmEnrolled()) {
    auto handshake = base::MakeRefCounted<PolicySectionHandshake>();
    leave_section = base::ScopedCallbackRunner(base::BindOneShot(
        [](base::scoped_refptr<PolicySectionHandshake> handshake) { handshake->release.Signal(); },
        handshake));
    base::ThreadPool::PostTask(FROM_HERE,
                               {base::TaskPriority::HIGHEST,
                                base::TaskShutdownBehavior::SKIP_ON_SHUTDOWN, base::MayBlock()},
                               base::BindOneShot(&HoldPolicySection, handshake));
    if (!handshake->acquired.TimedWait(base::TimeDelta::Seconds(30)))
      VLOG(1) << "Timed out trying to get the policy critical section.";
  }

  base::ValueDictionary policies;
  for (base::win::RegistryValueIterator it(winsys::HKEY_LOCAL_MACHINE, kRegKeyGroupPolicy);
       it.Valid(); it.Advance()) {
    const std::string key = base::ToLowerAscii(base::SystemWideToUtf8(it.Name()));
    switch (it.Type()) {
      case winsys::REG_DWORD: {
        // Only a whole 32-bit number; shorter data is not read past its end.
        if (it.ValueSize() != sizeof(int32_t))
          break;
        int32_t number;
        std::memcpy(&number, it.Value(), sizeof(number));
        policies.SetInteger(key, number);
        break;
      }
      case winsys::REG_SZ:
        policies.SetString(key, base::SystemWideToUtf8(it.Value()));
        break;
      default:
        break;
    }
  }
  return policies;
}

}  // namespace

GroupPolicyManager::GroupPolicyManager(bool should_take_policy_critical_section,
                                       std::optional<bool> override_is_managed_device)
    : PolicyManager(LoadGroupPolicies(should_take_policy_critical_section)),
      is_managed_device_(override_is_managed_device ? *override_is_managed_device
                                                    : base::win::IsManagedDevice()) {}

GroupPolicyManager::~GroupPolicyManager() = default;

std::string GroupPolicyManager::GetSourceName() const {
  return "Group Policy";
}

bool GroupPolicyManager::HasActivePolicies() const {
  return is_managed_device_ && PolicyManager::HasActivePolicies();
}

}  // namespace updater
