#include "base/message_loop/message_pump_default.h"

#include <utility>

namespace base {

MessagePumpDefault::MessagePumpDefault() {
  // The pump's own sleep is not a blocking call of a task.
  wake_up_cv_.DeclareOnlyUsedWhileIdle();
}

MessagePumpDefault::~MessagePumpDefault() = default;

void MessagePumpDefault::Run(Delegate* delegate) {
  const bool previous_keep_running = std::exchange(keep_running_, true);
  for (;;) {
    delayed_work_time_ = TimeTicks();
    const NextWorkInfo next_work_info = delegate->DoWork();
    if (!keep_running_)
      break;
    if (next_work_info.is_immediate())
      continue;
    const bool did_idle_work = delegate->DoIdleWork();
    if (!keep_running_)
      break;
    if (did_idle_work)
      continue;
    TimeTicks run_time = next_work_info.delayed_run_time;
    TimeTicks now = next_work_info.recent_now;
    if (!delayed_work_time_.is_null() && delayed_work_time_ < run_time) {
      // Asked for during the idle work: the answer of DoWork is stale.
      run_time = delayed_work_time_;
      now = TimeTicks();
    }
    WaitForWork(run_time, now);
  }
  keep_running_ = previous_keep_running;
}

void MessagePumpDefault::WaitForWork(TimeTicks run_time, TimeTicks now) {
  AutoLock lock(wake_up_lock_);
  if (run_time.is_max()) {
    while (!work_scheduled_)
      wake_up_cv_.Wait();
    work_scheduled_ = false;
    return;
  }
  if (work_scheduled_) {
    work_scheduled_ = false;
    return;
  }
  if (now.is_null())
    now = TimeTicks::Now();
  const TimeDelta delay = run_time - now;
  // Below a microsecond there is nothing to wait for.
  if (delay < TimeDelta::Microseconds(1))
    return;
  // Whole milliseconds, rounded up: the deadline is never cut short.
  const TimeTicks end = now + TimeDelta::Milliseconds(delay.InMillisecondsRoundedUp());
  for (TimeDelta left = end - now; left > TimeDelta(); left = end - TimeTicks::Now()) {
    wake_up_cv_.TimedWait(TimeDelta::Milliseconds(left.InMillisecondsRoundedUp()));
    if (work_scheduled_) {
      work_scheduled_ = false;
      return;
    }
    // A spurious or early return waits on for the rest.
  }
}

void MessagePumpDefault::Quit() {
  keep_running_ = false;
}

void MessagePumpDefault::ScheduleWork() {
  {
    AutoLock lock(wake_up_lock_);
    work_scheduled_ = true;
  }
  wake_up_cv_.Signal();
}

void MessagePumpDefault::ScheduleDelayedWork(const NextWorkInfo& next_work_info) {
  delayed_work_time_ = next_work_info.delayed_run_time;
}

}  // namespace base
