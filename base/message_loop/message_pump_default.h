// MessagePumpDefault: the pump of a thread that runs only tasks. It sleeps on
// an automatic-reset event between passes; ScheduleWork signals the event.

#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_

#include "base/message_loop/message_pump.h"
#include "base/synchronization/waitable_event.h"

namespace base {

class MessagePumpDefault : public MessagePump {
 public:
  MessagePumpDefault();
  ~MessagePumpDefault() override;

  void Run(Delegate* delegate) override;
  void Quit() override;
  void ScheduleWork() override;
  // Remembers the time for the wait that follows (own thread only): a
  // delayed task posted during idle work must shorten that wait.
  void ScheduleDelayedWork(const NextWorkInfo& next_work_info) override;

 private:
  bool keep_running_ = true;
  // Delayed work asked for since the last DoWork; null when none.
  TimeTicks delayed_work_time_;
  WaitableEvent event_;
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_DEFAULT_H_
