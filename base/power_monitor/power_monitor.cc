#include "base/power_monitor/power_monitor.h"

namespace base {

PowerMonitor::PowerMonitor()
    : power_suspend_observers_(MakeRefCounted<ObserverListThreadSafe<PowerSuspendObserver>>()) {}

// static
PowerMonitor* PowerMonitor::GetInstance() {
  // Leaked: observers may leave from other threads while the process exits.
  static PowerMonitor* const instance = new PowerMonitor();
  return instance;
}

// static
bool PowerMonitor::AddPowerSuspendObserver(PowerSuspendObserver* observer) {
  return GetInstance()->power_suspend_observers_->AddObserver(observer);
}

// static
bool PowerMonitor::RemovePowerSuspendObserver(PowerSuspendObserver* observer) {
  return GetInstance()->power_suspend_observers_->RemoveObserver(observer);
}

// static
void PowerMonitor::ResetForTesting() {
  GetInstance()->power_suspend_observers_ =
      MakeRefCounted<ObserverListThreadSafe<PowerSuspendObserver>>();
}

}  // namespace base
