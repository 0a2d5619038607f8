// MessagePump: the innermost loop of a thread that runs its own tasks.
//
// A pump asks its delegate (the thread controller) for work, runs idle work,
// and sleeps until it is woken by ScheduleWork, by a delayed wake-up time, by
// a window message (UI pump) or by an I/O completion (IO pump). Run may
// nest; Quit ends the innermost Run. Only ScheduleWork may be called from
// other threads.

#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_H_

#include <stdint.h>

#include <memory>

#include "base/threading/message_pump_type.h"
#include "base/time/time.h"

namespace base {

class MessagePump {
 public:
  // What the delegate's DoWork answers.
  struct NextWorkInfo {
    // Null: call DoWork again at once. Maximum: no delayed work is known.
    TimeTicks delayed_run_time;
    TimeDelta leeway;
    // A recent reading of the delegate's clock (null when none), so that the
    // pump need not read the clock again.
    TimeTicks recent_now;
    // Let native events run before the next DoWork.
    bool yield_to_native = false;

    bool is_immediate() const { return delayed_run_time.is_null(); }
    // Run time minus recent now, saturating; the recent now must be set.
    TimeDelta remaining_delay() const { return delayed_run_time - recent_now; }
  };

  // The thread controller.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Runs ready work; answers when to call again.
    virtual NextWorkInfo DoWork() = 0;
    // Runs idle work; answers whether more work was done.
    virtual bool DoIdleWork() = 0;
    // The pump is about to sleep.
    virtual void WillWait() = 0;
    // Native work is about to run outside DoWork.
    virtual void BeforeNativeWork() = 0;
    // The number of run levels of the thread.
    virtual int CurrentRunDepth() = 0;
    // A native work item begins / ends; EndWorkItem takes the depth read
    // right after BeginWorkItem.
    virtual void BeginWorkItem() = 0;
    virtual void EndWorkItem(int run_level_depth) = 0;
  };

  // A new pump of `type` (default, UI or IO); any other type is a
  // not-reached point and gives null.
  static std::unique_ptr<MessagePump> Create(MessagePumpType type);

  MessagePump() = default;
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;
  virtual ~MessagePump() = default;

  // Runs the loop until Quit.
  virtual void Run(Delegate* delegate) = 0;
  // Ends the innermost Run once the current work item returns.
  virtual void Quit() = 0;
  // Wakes the pump to call DoWork; callable from any thread.
  virtual void ScheduleWork() = 0;
  // The next DoWork is due at `next_work_info.delayed_run_time`.
  virtual void ScheduleDelayedWork(const NextWorkInfo& next_work_info) = 0;

  // The time a pump should wake at for a wake-up with these times, from the
  // process's leeway settings (with this system's settings: the earliest).
  virtual TimeTicks AdjustDelayedRunTime(TimeTicks earliest_time,
                                         TimeTicks run_time,
                                         TimeTicks latest_time);
};

// The leeway of delayed tasks: the thread's own when one is set (never, in
// this system), else the process default of 16 ms.
TimeDelta GetTaskLeewayForCurrentThread();
// The process default leeway: 16 ms.
TimeDelta GetDefaultTaskLeeway();

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_H_
