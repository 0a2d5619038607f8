// OneShotTimer and RepeatingTimer: run a task on a sequence after a delay by
// posting one cancelable delayed task.
//
// A timer posts to the runner set with SetTaskRunner, or else to the current
// default sequenced runner of the thread that starts it. It is used on one
// sequence: started, reset, stopped and destroyed there. Destroying a
// running timer cancels its pending task.
//
//   OneShotTimer timer;
//   timer.Start(FROM_HERE, TimeDelta::Seconds(1), BindOneShot(&OnTimeout));

#ifndef BASE_TASK_TIMER_H_
#define BASE_TASK_TIMER_H_

#include "base/functional/callback.h"
#include "base/functional/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/task/delayed_task_handle.h"
#include "base/task/task_runner.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"

namespace base {

class TimerBase {
 public:
  TimerBase(const TimerBase&) = delete;
  TimerBase& operator=(const TimerBase&) = delete;
  virtual ~TimerBase();

  // Posts future tasks to `task_runner` instead of the current default.
  virtual void SetTaskRunner(scoped_refptr<SequencedTaskRunner> task_runner);

  // Cancels the pending task, then OnStop.
  virtual void Stop();

  // True while a task is pending.
  bool IsRunning() const;

  // Makes the timer read `tick_clock` (for tests).
  void SetTickClock(const TickClock* tick_clock) { tick_clock_ = tick_clock; }

  TimeDelta GetCurrentDelay() const { return delay_; }
  TimeTicks desired_run_time() const { return desired_run_time_; }

 protected:
  TimerBase() = default;

  virtual void OnStop() = 0;
  virtual void RunUserTask() = 0;

  // Cancels the pending task and posts a new one with the stored delay.
  void ResetImpl();
  void StartInternal(const Location& posted_from, TimeDelta delay);
  void ScheduleNewTask(TimeDelta delay);
  void AbandonScheduledTask();

  // The scheduled task's entry; calls RunUserTask.
  void OnScheduledTaskInvoked();

  scoped_refptr<SequencedTaskRunner> task_runner_;
  Location posted_from_;
  DelayedTaskHandle delayed_task_handle_;
  RepeatableClosure scheduled_task_;
  TimeDelta delay_;
  TimeTicks desired_run_time_;
  const TickClock* tick_clock_ = nullptr;
};

class OneShotTimer : public TimerBase {
 public:
  OneShotTimer();
  ~OneShotTimer() override;

  // Runs `user_task` once after `delay`; a running timer is restarted.
  void Start(const Location& posted_from, TimeDelta delay, OneShotClosure user_task);
  // Restarts with the stored delay and task.
  void Reset();
  // Runs the pending task now (and stops the timer).
  void RunNow();

 private:
  void OnStop() override;
  void RunUserTask() override;

  OneShotClosure user_task_;
};

class RepeatingTimer : public TimerBase {
 public:
  RepeatingTimer();
  ~RepeatingTimer() override;

  // Runs `user_task` every `delay`.
  void Start(const Location& posted_from, TimeDelta delay, RepeatableClosure user_task);
  // Restarts with the stored delay and task (also after Stop).
  void Reset();

  const RepeatableClosure& user_task() const { return user_task_; }

 private:
  void OnStop() override;
  void RunUserTask() override;

  RepeatableClosure user_task_;
};

}  // namespace base

#endif  // BASE_TASK_TIMER_H_
