// MessagePumpDefault: the pump of a thread that runs only tasks. It sleeps
// between passes until ScheduleWork wakes it or the next delayed task is due.
//
// The wake-up is private to the pump (a flag under a mutex with a condition
// variable on the monotonic clock), not a system event: the pump is the only
// waiter, a wake-up is consumed by the wait it ends (automatic reset), and a
// sleeping pump costs the waker one uncontended lock and one signal.

#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_


#include "base/message_loop/message_pump.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"

namespace base {

class MessagePumpDefault : public MessagePump {
 public:
  MessagePumpDefault();
  MessagePumpDefault(const MessagePumpDefault&) = delete;
  MessagePumpDefault& operator=(const MessagePumpDefault&) = delete;
  ~MessagePumpDefault() override;

  void Run(Delegate* delegate) override;
  void Quit() override;
  // Any thread; wakes the pump or makes its next wait return at once.
  void ScheduleWork() override;
  // Remembers the time for the wait that follows (own thread only): a
  // delayed task posted during idle work must shorten that wait.
  void ScheduleDelayedWork(const NextWorkInfo& next_work_info) override;

 private:
  // Sleeps until woken (consuming the wake-up) or, unless `run_time` is the
  // maximum, until `run_time` has passed; `now` is a recent reading (null
  // when none). Whole milliseconds at the least, as the thread's timers.
  void WaitForWork(TimeTicks run_time, TimeTicks now);

  bool keep_running_ = true;
  // Delayed work asked for since the last DoWork; null when none.
  TimeTicks delayed_work_time_;

  Lock wake_up_lock_;
  ConditionVariable wake_up_cv_{&wake_up_lock_};
  // Set by ScheduleWork, cleared by the wait it ends. Guarded by
  // wake_up_lock_.
  bool work_scheduled_ = false;
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_
