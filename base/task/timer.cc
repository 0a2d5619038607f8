/*
 * Both timers follow one path: Start stores the user task, StartInternal records the location and
 * delay, and Reset cancels any pending task and posts a new one through ScheduleNewTask. When the
 * posted task runs, OnScheduledTaskInvoked hands control to the subclass's RunUserTask. A one-shot
 * timer stops itself and drops its task before running it, while a repeating timer posts its next
 * run first. IsRunning only checks whether the delayed-task handle is valid.
 */
#include "base/task/timer.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"

namespace base {

TimerBase::~TimerBase() {
  AbandonScheduledTask();
}

void TimerBase::SetTaskRunner(scoped_refptr<SequencedTaskRunner> task_runner) {
  task_runner_ = std::move(task_runner);
}

void TimerBase::Stop() {
  AbandonScheduledTask();
  // OnStop runs after the cancel. OneShotTimer drops its task there, while RepeatingTimer keeps it
  // so that Reset can restart it.
  OnStop();
}

bool TimerBase::IsRunning() const {
  return delayed_task_handle_.IsValid();
}

void TimerBase::AbandonScheduledTask() {
  if (delayed_task_handle_.IsValid())
    delayed_task_handle_.CancelTask();
}

// This only records the values; nothing is posted until the caller's Reset.
void TimerBase::StartInternal(const Location& posted_from, TimeDelta delay) {
  posted_from_ = posted_from;
  delay_ = delay;
}

void TimerBase::ResetImpl() {
  AbandonScheduledTask();
  ScheduleNewTask(delay_);
}

void TimerBase::ScheduleNewTask(TimeDelta delay) {
  // Bound directly to the timer: destroying the timer cancels the task, so
  // it never runs after the timer is gone.
  if (!scheduled_task_)
    scheduled_task_ = BindRepeatable(&TimerBase::OnScheduledTaskInvoked, Unretained(this));
  scoped_refptr<SequencedTaskRunner> runner =
      task_runner_ ? task_runner_ : SequencedTaskRunner::GetCurrentDefault();
  // Zero and negative delays become zero, so a delay of -5 ms posts for an immediate run and
  // desired_run_time_ equals now.
  if (delay < TimeDelta::Microseconds(1))
    delay = TimeDelta();
  delayed_task_handle_ =
      runner->PostCancelableDelayedTask(posted_from_, OneShotClosure(scheduled_task_), delay);
  runner = nullptr;
  // The tick clock only feeds desired_run_time_; the post itself is made with the delay alone.
  const TimeTicks now = tick_clock_ ? tick_clock_->NowTicks() : TimeTicks::Now();
  // A max delay is stored as TimeTicks::Max() instead of being added to now. Otherwise, for
  // example, now T with a 30 ms delay gives T + 30 ms.
  if (delay.is_max()) {
    CHECK(!now.is_min());
    desired_run_time_ = TimeTicks::Max();
  } else {
    desired_run_time_ = now + delay;
  }
}

void TimerBase::OnScheduledTaskInvoked() {
  RunUserTask();
}

OneShotTimer::OneShotTimer() = default;

OneShotTimer::~OneShotTimer() {
  user_task_.Reset();
}

void OneShotTimer::Start(const Location& posted_from, TimeDelta delay, OneShotClosure user_task) {
  user_task_ = std::move(user_task);
  StartInternal(posted_from, delay);
  Reset();
}

void OneShotTimer::Reset() {
  ResetImpl();
}

void OneShotTimer::RunNow() {
  RunUserTask();
}

void OneShotTimer::OnStop() {
  user_task_.Reset();
}

void OneShotTimer::RunUserTask() {
  // The task may destroy or restart the timer: take it out first.
  OneShotClosure task = std::move(user_task_);
  Stop();
  // RunNow on a timer that was never started, or that was stopped, has no task and fails this
  // check.
  CHECK(task);
  std::move(task).Run();
}

RepeatingTimer::RepeatingTimer() = default;

RepeatingTimer::~RepeatingTimer() {
  user_task_.Reset();
}

void RepeatingTimer::Start(const Location& posted_from,
                           TimeDelta delay,
                           RepeatableClosure user_task) {
  user_task_ = std::move(user_task);
  StartInternal(posted_from, delay);
  Reset();
}

void RepeatingTimer::Reset() {
  ResetImpl();
}

void RepeatingTimer::OnStop() {}

void RepeatingTimer::RunUserTask() {
  // The next run is posted first; the task may stop or destroy the timer.
  RepeatableClosure task = user_task_;
  // The next run is timed from now: a run at T+10 ms with a 10 ms delay posts for T+20 ms.
  ScheduleNewTask(delay_);
  task.Run();
}

}  // namespace base
