// PowerMonitor: the process-wide registry of power-event observers.
//
// Code that must react to the system suspending and resuming registers a
// PowerSuspendObserver, from any thread that has a current default
// SequencedTaskRunner; it is told on that runner's sequence. Nothing in this
// program produces power events, so registered observers are not called
// unless something notifies the list (power_suspend_observers()).

#ifndef BASE_POWER_MONITOR_POWER_MONITOR_H_
#define BASE_POWER_MONITOR_POWER_MONITOR_H_

#include "base/containers/observer_list_threadsafe.h"
#include "base/memory/scoped_refptr.h"

namespace base {

class PowerSuspendObserver {
 public:
  // The system is about to suspend.
  virtual void OnSuspend() {}
  // The system resumed from a suspend.
  virtual void OnResume() {}

 protected:
  virtual ~PowerSuspendObserver() = default;
};

class PowerMonitor {
 public:
  PowerMonitor(const PowerMonitor&) = delete;
  PowerMonitor& operator=(const PowerMonitor&) = delete;

  // The process's monitor, made on first use; never destroyed.
  static PowerMonitor* GetInstance();

  // Registers `observer` (again, when it is registered: the later
  // registration wins) to be told on the calling thread's current default
  // SequencedTaskRunner; the process stops when the thread has none.
  // Returns whether observers were registered before.
  static bool AddPowerSuspendObserver(PowerSuspendObserver* observer);
  // Unregisters `observer`; nothing when it is not registered. Returns
  // whether observers remain.
  static bool RemovePowerSuspendObserver(PowerSuspendObserver* observer);

  // The suspend observers, for whatever delivers power events.
  const scoped_refptr<ObserverListThreadSafe<PowerSuspendObserver>>& power_suspend_observers()
      const {
    return power_suspend_observers_;
  }

  // Forgets every registration. No other thread may use the monitor
  // meanwhile.
  static void ResetForTesting();

 private:
  PowerMonitor();
  ~PowerMonitor() = delete;

  scoped_refptr<ObserverListThreadSafe<PowerSuspendObserver>> power_suspend_observers_;
};

}  // namespace base

#endif  // BASE_POWER_MONITOR_POWER_MONITOR_H_
