#include "base/message_loop/message_pump_default.h"

#include <time.h>

#include <utility>

namespace base {

namespace {

// `delta` from now on the monotonic clock (the one TimeTicks reads), rounded
// up to whole milliseconds.
timespec DeadlineAfter(TimeDelta delta) {
  int64_t milliseconds = delta.InMillisecondsRoundedUp();
  // Beyond a day the pump is woken again anyway (the controller caps the
  // delayed run time); this only keeps the arithmetic in range.
  constexpr int64_t kMaxMilliseconds = int64_t{1} << 40;
  if (milliseconds > kMaxMilliseconds)
    milliseconds = kMaxMilliseconds;
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  return deadline;
}

}  // namespace

MessagePumpDefault::MessagePumpDefault() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&wake_up_cv_, &attributes);
  pthread_condattr_destroy(&attributes);
}

MessagePumpDefault::~MessagePumpDefault() {
  pthread_cond_destroy(&wake_up_cv_);
}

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
      pthread_cond_wait(&wake_up_cv_, wake_up_lock_.native_handle());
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
  const TimeTicks end = now + delay;
  const timespec deadline = DeadlineAfter(delay);
  for (;;) {
    pthread_cond_timedwait(&wake_up_cv_, wake_up_lock_.native_handle(), &deadline);
    if (work_scheduled_) {
      work_scheduled_ = false;
      return;
    }
    // A spurious or early return waits on for the rest.
    if (TimeTicks::Now() >= end)
      return;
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
  pthread_cond_signal(&wake_up_cv_);
}

void MessagePumpDefault::ScheduleDelayedWork(const NextWorkInfo& next_work_info) {
  delayed_work_time_ = next_work_info.delayed_run_time;
}

}  // namespace base
