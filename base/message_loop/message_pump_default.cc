#include "base/message_loop/message_pump_default.h"

#include <utility>

namespace base {

MessagePumpDefault::MessagePumpDefault()
    : event_(WaitableEvent::ResetPolicy::kAutomatic, WaitableEvent::InitialState::kNotSignaled) {
  // The pump's own wake-up: no blocking scopes, no trace events.
  event_.DeclareOnlyUsedWhileIdle();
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
    if (run_time.is_max()) {
      event_.Wait();
    } else {
      if (now.is_null())
        now = TimeTicks::Now();
      event_.TimedWait(run_time - now);
    }
  }
  keep_running_ = previous_keep_running;
}

void MessagePumpDefault::Quit() {
  keep_running_ = false;
}

void MessagePumpDefault::ScheduleWork() {
  event_.Signal();
}

void MessagePumpDefault::ScheduleDelayedWork(const NextWorkInfo& next_work_info) {
  delayed_work_time_ = next_work_info.delayed_run_time;
}

}  // namespace base
