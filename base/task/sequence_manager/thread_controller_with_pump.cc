/*
 * Drives a sequence manager's tasks from a message pump. The pump calls DoWork, which runs a batch
 * of tasks from the task source and tells the pump when to call next. It calls DoIdleWork, which
 * switches the high-resolution timer and decides whether to quit. Run enters a pump loop with its
 * own quit deadline and restores the enclosing loop's deadline afterwards. The work deduplicator
 * decides whether ScheduleWork, SetNextDelayedDoWork and EnsureWorkPending reach the pump. Each
 * begin, end and idle step advances the thread-wide work id and restarts or ends the hang watch
 * scope.
 */
#include "base/task/sequence_manager/thread_controller_with_pump.h"

#include <utility>

#include "base/check.h"
#include "base/task/long_task_tracker.h"
#include "base/task/sequence_manager/sequenced_task_source.h"
#include "base/trace_event/trace_event.h"

namespace base::sequence_manager::internal {

namespace {

// The work items of a thread, shared by every controller of the thread; 0
// means no work item.
thread_local uint32_t g_work_id = 0;

// Each restart of the hang watch scope uses this timeout.
constexpr TimeDelta kHangWatchTimeout = TimeDelta::Seconds(10);
// A pump never waits longer than this for delayed work.
constexpr TimeDelta kMaxDelayedWorkWait = TimeDelta::Days(1);

// With run_time three days after now, this returns now plus one day; an earlier run_time passes
// unchanged. SetNextDelayedDoWork keeps Max, which means no delayed work, out of it.
TimeTicks CapAtOneDay(TimeTicks run_time, TimeTicks now) {
  const TimeTicks cap = now + kMaxDelayedWorkWait;
  return run_time < cap ? run_time : cap;
}

}  // namespace

ThreadControllerWithPump::ThreadControllerWithPump(const TickClock* time_source, bool option)
    : ThreadController(time_source), option_(option) {}

ThreadControllerWithPump::~ThreadControllerWithPump() {
  // Turns off the high-resolution timer if DoIdleWork left it on.
  if (in_high_resolution_mode_)
    Time::EnableHighResolutionTimer(false);
  // The pump goes first: nothing may call back into a half-destroyed
  // controller.
  pump_.reset();
  // The hang watch scope, power observer registration and default-runner handle are undone only
  // after the pump is gone.
  hang_watch_scope_.reset();
  if (power_observer_registered_)
    PowerMonitor::RemovePowerSuspendObserver(&power_observer_);
  current_default_handle_.reset();
}

// Sets suspended_ and opens a trace slice that OnResume closes.
void ThreadControllerWithPump::PowerObserver::OnSuspend() {
  TRACE_EVENT_BEGIN("base", "ThreadController::Suspended");
  suspended_ = true;
}

void ThreadControllerWithPump::PowerObserver::OnResume() {
  TRACE_EVENT_END("base");
  suspended_ = false;
}

void ThreadControllerWithPump::SetWorkBatchSize(int work_batch_size) {
  // Allowed only while batch_size_may_change_ is set; the value bounds the loop in DoWorkImpl.
  CHECK(batch_size_may_change_);
  work_batch_size_ = work_batch_size;
}

void ThreadControllerWithPump::WillQueueTask(PendingTask* pending_task) {
  task_annotator_.WillQueueTask("SequenceManager PostTask", pending_task);
}

void ThreadControllerWithPump::ScheduleWork() {
  // A kNotNeeded answer from the deduplicator leaves the pump unwoken.
  if (work_deduplicator_.OnWorkRequested() == WorkDeduplicator::ShouldScheduleWork::kNotNeeded) {
    return;
  }
  // Telling the two cases apart costs a system call: only when traced.
  if (TRACE_EVENT_CATEGORY_ENABLED("wakeup.flow")) {
    // A request from another thread is counted by the run-level tracker; a request from the bound
    // thread is only traced.
    if (associated_thread_->IsBoundToCurrentThread())
      TRACE_EVENT_INSTANT("wakeup.flow", "ScheduleWorkToSelf");
    else
      run_level_tracker_.RecordScheduleWork();
  }
  pump_->ScheduleWork();
}

void ThreadControllerWithPump::SetNextDelayedDoWork(LazyNow* lazy_now,
                                                    std::optional<WakeUp> wake_up) {
  // Inside or about to enter DoWork, which answers the next time itself.
  if (work_deduplicator_.OnDelayedWorkRequested() ==
      WorkDeduplicator::ShouldScheduleWork::kNotNeeded) {
    return;
  }
  // Without a wake-up, Max and zero leeway tell the pump that there is no delayed work.
  TimeTicks run_time = TimeTicks::Max();
  if (wake_up) {
    // The pump picks a time within the wake-up's earliest and latest bounds, which is then capped
    // at one day from now.
    run_time = pump_->AdjustDelayedRunTime(wake_up->earliest_time(), wake_up->time,
                                           wake_up->latest_time());
  }
  if (!run_time.is_max())
    run_time = CapAtOneDay(run_time, lazy_now->Now());
  MessagePump::NextWorkInfo info;
  info.delayed_run_time = run_time;
  // A precise wake-up gets no leeway.
  info.leeway = (!wake_up || wake_up->delay_policy == subtle::DelayPolicy::kPrecise)
                    ? TimeDelta()
                    : wake_up->leeway;
  info.recent_now = lazy_now->Now();
  pump_->ScheduleDelayedWork(info);
}

void ThreadControllerWithPump::SetSequencedTaskSource(SequencedTaskSource* source) {
  task_source_ = source;
}

void ThreadControllerWithPump::BindToCurrentThread(std::unique_ptr<MessagePump> message_pump) {
  // The thread id is bound before the default runner is installed, and pump_ is set before any
  // deferred ScheduleWork reaches it.
  associated_thread_->BindToCurrentThread();
  pump_ = std::move(message_pump);
  // The counter belongs to the thread, so every controller bound on this thread advances the same
  // value.
  work_id_ = &g_work_id;
  RunLoop::Delegate::BindToCurrentThread();
  {
    AutoLock lock(task_runner_lock_);
    if (task_runner_)
      InstallDefaultTaskRunnerLocked();
  }
  // When the deduplicator reports that work was asked for before binding, the pump is woken now
  // that it exists.
  if (work_deduplicator_.BindToCurrentThread() ==
      WorkDeduplicator::ShouldScheduleWork::kScheduleImmediate) {
    pump_->ScheduleWork();
  }
}

// Called with task_runner_lock_ held. The power observer is registered again on each call, and
// only while a runner is set.
void ThreadControllerWithPump::InstallDefaultTaskRunnerLocked() {
  // The previous handle goes first: two handles may not nest.
  current_default_handle_.reset();
  current_default_handle_ =
      std::make_unique<SingleThreadTaskRunner::CurrentDefaultHandle>(task_runner_);
  // The observer is told on this thread's default runner.
  if (power_observer_registered_)
    PowerMonitor::RemovePowerSuspendObserver(&power_observer_);
  power_observer_registered_ = false;
  if (task_runner_) {
    PowerMonitor::AddPowerSuspendObserver(&power_observer_);
    power_observer_registered_ = true;
  }
}

void ThreadControllerWithPump::SetTaskExecutionAllowedInNativeNestedLoop(bool allowed) {
  if (allowed) {
    // A native nested loop gives no DoWork of its own on entry.
    work_deduplicator_.OnWorkRequested();
    pump_->ScheduleWork();
  } else {
    // Tasks posted from the current task must not wake the pump.
    work_deduplicator_.OnWorkStarted();
  }
  task_execution_allowed_ = allowed;
}

bool ThreadControllerWithPump::IsTaskExecutionAllowed() const {
  return task_execution_allowed_;
}

MessagePump* ThreadControllerWithPump::GetBoundMessagePump() const {
  return pump_.get();
}

bool ThreadControllerWithPump::ShouldQuitRunLoopWhenIdle() {
  // Outside any run loop there is no loop to quit.
  if (run_level_tracker_.num_run_levels() == 0)
    return false;
  return RunLoop::Delegate::ShouldQuitWhenIdle();
}

void ThreadControllerWithPump::PrioritizeYieldingToNative(TimeTicks prioritize_until) {
  prioritize_until_ = prioritize_until;
}

void ThreadControllerWithPump::SetDefaultTaskRunner(scoped_refptr<SingleThreadTaskRunner> runner) {
  // Before binding, this only stores the runner, and BindToCurrentThread installs it later. After
  // binding, the caller must be on the bound thread.
  AutoLock lock(task_runner_lock_);
  task_runner_ = std::move(runner);
  if (associated_thread_->IsBound()) {
    CHECK(associated_thread_->IsBoundToCurrentThread());
    InstallDefaultTaskRunnerLocked();
  }
}

bool ThreadControllerWithPump::RunsTasksInCurrentSequence() {
  return associated_thread_->IsBoundToCurrentThread();
}

scoped_refptr<SingleThreadTaskRunner> ThreadControllerWithPump::GetDefaultTaskRunner() {
  AutoLock lock(task_runner_lock_);
  return task_runner_;
}

void ThreadControllerWithPump::RestoreDefaultTaskRunner() {}

void ThreadControllerWithPump::AddNestingObserver(RunLoop::NestingObserver* observer) {
  // Only one observer is kept: a second call replaces the first.
  nesting_observer_ = observer;
  // Without a pump no run loop runs on this thread: there is no nesting.
  if (RunLoop::Delegate::bound())
    RunLoop::AddNestingObserverOnThisThread(this);
}

void ThreadControllerWithPump::RemoveNestingObserver(RunLoop::NestingObserver* observer) {
  // The observer is cleared whatever pointer is passed.
  nesting_observer_ = nullptr;
  if (RunLoop::Delegate::bound())
    RunLoop::RemoveNestingObserverOnThisThread(this);
}

void ThreadControllerWithPump::OnBeginNestedRunLoop() {
  // Forwards RunLoop's nesting events to the single observer, if one is set.
  if (nesting_observer_)
    nesting_observer_->OnBeginNestedRunLoop();
}

void ThreadControllerWithPump::OnExitNestedRunLoop() {
  if (nesting_observer_)
    nesting_observer_->OnExitNestedRunLoop();
}

// Called by the pump. It runs a batch of tasks and then answers with the next call: at once (the
// default info), at an adjusted delayed time, or Max for none.
MessagePump::NextWorkInfo ThreadControllerWithPump::DoWork() {
  // The idle step takes the high-resolution timer when it is needed again.
  if (in_high_resolution_mode_) {
    in_high_resolution_mode_ = false;
    Time::EnableHighResolutionTimer(false);
  }

  MessagePump::NextWorkInfo next_work_info;  // immediate
  // Marks DoWork as active, so work requested by the tasks it runs is absorbed by the deduplicator
  // until DidCheckForMoreWork.
  work_deduplicator_.OnWorkStarted();
  LazyNow continuation_lazy_now(time_source_);
  std::optional<WakeUp> next_wake_up = DoWorkImpl(&continuation_lazy_now);

  // Yields to native work only inside a PrioritizeYieldingToNative window, and only on a time
  // already read, so no extra clock read is added.
  if (!prioritize_until_.is_null() && continuation_lazy_now.has_value() &&
      continuation_lazy_now.Now() < prioritize_until_) {
    next_work_info.yield_to_native = true;
  }

  const bool next_is_immediate = next_wake_up && next_wake_up->is_immediate();
  // When the deduplicator asks for an immediate run, for instance because the next task is
  // immediate, the default info, which means "call again now", is returned.
  if (work_deduplicator_.DidCheckForMoreWork(next_is_immediate
                                                 ? WorkDeduplicator::NextTask::kIsImmediate
                                                 : WorkDeduplicator::NextTask::kIsDelayed) ==
      WorkDeduplicator::ShouldScheduleWork::kScheduleImmediate) {
    return next_work_info;
  }

  if (!next_wake_up) {
    next_work_info.delayed_run_time = TimeTicks::Max();
    return next_work_info;
  }

  TimeTicks run_time = pump_->AdjustDelayedRunTime(next_wake_up->earliest_time(),
                                                   next_wake_up->time, next_wake_up->latest_time());
  // A loop with a timeout must wake by quit_after_. With quit_after_ at 5s and run_time at 8s, the
  // pump wakes at 5s. Once now is past the deadline, Max is returned, because DoIdleWork's check
  // of quit_after_ ends the loop.
  if (run_time > quit_after_) {
    run_time = quit_after_;
    if (continuation_lazy_now.Now() >= quit_after_) {
      next_work_info.delayed_run_time = TimeTicks::Max();
      return next_work_info;
    }
  }
  next_work_info.delayed_run_time = CapAtOneDay(run_time, continuation_lazy_now.Now());
  // As in SetNextDelayedDoWork, a precise wake-up gets no leeway.
  next_work_info.leeway = next_wake_up->delay_policy == subtle::DelayPolicy::kPrecise
                              ? TimeDelta()
                              : next_wake_up->leeway;
  next_work_info.recent_now = continuation_lazy_now.Now();
  return next_work_info;
}

// Runs up to work_batch_size_ tasks and returns the next wake-up, or none when quitting or when
// nothing is pending.
std::optional<WakeUp> ThreadControllerWithPump::DoWorkImpl(LazyNow* continuation_lazy_now) {
  TRACE_EVENT("disabled-by-default-sequence_manager", "ThreadControllerImpl::DoWork");

  // While tasks are disallowed (inside a running task, or in a nested loop that did not allow
  // them), the only wake-up is the run loop's deadline, so DoIdleWork can still quit on time.
  if (!task_execution_allowed_) {
    TRACE_EVENT("disabled-by-default-sequence_manager",
                "ThreadController: application tasks disallowed");
    if (quit_after_.is_max())
      return std::nullopt;
    return WakeUp{quit_after_, TimeDelta(), WakeUpResolution::kLow,
                  subtle::DelayPolicy::kFlexibleNoSooner};
  }

  CHECK(task_source_);
  // The time the previous item's end read, if any (kept as plain values: a
  // LazyNow made from an optional stalls on reloading the optional just
  // stored).
  TimeTicks recent_time;
  bool has_recent_time = false;
  // The batch stops early once Quit sets quit_pending_.
  for (int i = 0; i < work_batch_size_ && !quit_pending_; ++i) {
    LazyNow select_lazy_now = has_recent_time ? LazyNow(recent_time) : LazyNow(time_source_);
    // Only the first item of a batch restarts the hang watch here; for later items, the previous
    // EndWorkItemImpl has just restarted it.
    BeginWorkItemImpl(&select_lazy_now, /*hang_watch_fresh=*/i > 0);
    // The depth is read before selection so that the item ends at the level where it began.
    const int run_depth = CurrentRunDepth();
    std::optional<SequencedTaskSource::SelectedTask> selected_task =
        task_source_->SelectNextTask(&select_lazy_now);
    LazyNow lazy_now_after_select(time_source_);
    // When no task is ready, the item already begun is still ended before leaving.
    if (!selected_task) {
      EndWorkItemImpl(&lazy_now_after_select, run_depth);
      break;
    }

    {
      // Nested loops refuse application tasks unless they allow them.
      const bool saved_task_execution_allowed = std::exchange(task_execution_allowed_, false);
      TRACE_EVENT("disabled-by-default-sequence_manager", "RunTask");
      if (selected_task->task_execution_trace_logger)
        selected_task->task_execution_trace_logger.Run(*selected_task->task);
      {
        // The tracker's scope covers only the task's run, not DidRunTask.
        LongTaskTracker long_task_tracker(time_source_, *selected_task->task, &task_annotator_);
        task_annotator_.RunTask("ThreadControllerImpl::RunTask", *selected_task->task);
      }
      selected_task.reset();

      LazyNow lazy_now_after_run_task(time_source_);
      task_source_->DidRunTask(&lazy_now_after_run_task);
      EndWorkItemImpl(&lazy_now_after_run_task, run_depth);
      // The next selection reuses the time DidRunTask read.
      has_recent_time = lazy_now_after_run_task.has_value();
      if (has_recent_time)
        recent_time = lazy_now_after_run_task.Now();
      // Restored only after DidRunTask and EndWorkItemImpl, so everything nested inside the task
      // saw execution disallowed.
      task_execution_allowed_ = saved_task_execution_allowed;
    }
  }

  // With a quit pending, no wake-up is reported.
  if (quit_pending_)
    return std::nullopt;

  // Marks work as started again, so delayed-work requests made during the wake-up query are
  // absorbed, since DoWork answers with the time itself.
  work_deduplicator_.OnWorkStarted();
  return task_source_->GetPendingWakeUp(continuation_lazy_now);
}

void ThreadControllerWithPump::RestartHangWatchScope() {
  hang_watch_scope_.reset();
  hang_watch_scope_.emplace(kHangWatchTimeout);
}

void ThreadControllerWithPump::EndHangWatchScope() {
  hang_watch_scope_.reset();
}

void ThreadControllerWithPump::AdvanceWorkId() {
  // The pointer is null before BindToCurrentThread, and then no id is kept.
  if (!work_id_)
    return;
  // 0 means no work item: after the value with all bits set comes 1.
  if (++*work_id_ == 0)
    *work_id_ = 1;
}

uint32_t ThreadControllerWithPump::work_id_for_testing() const {
  return work_id_ ? *work_id_ : 0;
}

void ThreadControllerWithPump::BeginWorkItemImpl(LazyNow* lazy_now, bool hang_watch_fresh) {
  // Restarts the hang watch unless the caller reports a fresh one.
  if (!hang_watch_fresh)
    RestartHangWatchScope();
  AdvanceWorkId();
  run_level_tracker_.OnWorkStarted(*lazy_now);
  if (task_source_)
    task_source_->OnBeginWork();
}

// Both ends of an item advance the id, so the item and the span after it carry different ids.
void ThreadControllerWithPump::EndWorkItemImpl(LazyNow* lazy_now, int run_level_depth) {
  RestartHangWatchScope();
  AdvanceWorkId();
  run_level_tracker_.OnWorkEnded(*lazy_now, run_level_depth);
}

// These pump-called variants read a fresh time for each begin and end.
void ThreadControllerWithPump::BeginWorkItem() {
  LazyNow lazy_now(time_source_);
  BeginWorkItemImpl(&lazy_now);
}

void ThreadControllerWithPump::EndWorkItem(int run_level_depth) {
  LazyNow lazy_now(time_source_);
  EndWorkItemImpl(&lazy_now, run_level_depth);
}

// The thread is about to sleep: hang watching stops while idle.
void ThreadControllerWithPump::WillWait() {
  EndHangWatchScope();
  AdvanceWorkId();
  LazyNow lazy_now(time_source_);
  run_level_tracker_.OnIdle(lazy_now);
}

void ThreadControllerWithPump::BeforeNativeWork() {}

int ThreadControllerWithPump::CurrentRunDepth() {
  return static_cast<int>(run_level_tracker_.num_run_levels());
}

bool ThreadControllerWithPump::DoIdleWork() {
  TRACE_EVENT("sequence_manager", "SequenceManager::DoIdleWork");
  // While the process is suspended, the timer mode is left alone.
  if (!power_observer_.IsProcessInPowerSuspendState()) {
    const bool need_high_resolution = task_source_->HasPendingHighResolutionTasks();
    // The timer is switched only when the need changes.
    if (need_high_resolution != in_high_resolution_mode_) {
      in_high_resolution_mode_ = need_high_resolution;
      Time::EnableHighResolutionTimer(need_high_resolution);
    }
  }

  // When the task source finds more work on idle, the pump is woken and quitting is not
  // considered.
  if (task_source_->OnIdle()) {
    pump_->ScheduleWork();
    return false;
  }

  EndHangWatchScope();
  LazyNow lazy_now(time_source_);
  bool quit = false;
  // With a deadline, reaching it also quits the loop.
  if (quit_after_.is_max()) {
    quit = ShouldQuitWhenIdle();
  } else {
    quit = lazy_now.Now() >= quit_after_ || ShouldQuitWhenIdle();
  }
  if (quit)
    Quit();
  run_level_tracker_.OnIdle(lazy_now);
  return false;
}

void ThreadControllerWithPump::Run(bool application_tasks_allowed, TimeDelta timeout) {
  task_source_->AllowSyncWork(true);
  LazyNow lazy_now(time_source_);
  // Loops nest: the enclosing loop's deadline is saved here and restored at the end. For example,
  // a 30s timeout at 100s gives a quit_after_ of 130s only for this loop.
  const TimeTicks saved_quit_after = quit_after_;
  quit_after_ = timeout.is_max() ? TimeTicks::Max() : lazy_now.Now() + timeout;

  run_level_tracker_.OnRunLoopStarted(RunLevelState::kInBetweenWorkItems, lazy_now);
  quit_pending_ = false;
  RestartHangWatchScope();

  // Tasks are allowed only for the span of this loop, and only when they are asked for and not
  // already allowed.
  if (application_tasks_allowed && !task_execution_allowed_) {
    task_execution_allowed_ = true;
    pump_->Run(this);
    task_execution_allowed_ = false;
  } else {
    pump_->Run(this);
  }

  run_level_tracker_.OnRunLoopEnded();
  // A Quit meant for this loop must not stop the enclosing one.
  quit_pending_ = false;

  // An enclosing loop still runs, so its hang watch goes on.
  if (RunLoop::IsNestedOnThisThread())
    RestartHangWatchScope();
  else
    EndHangWatchScope();

  AdvanceWorkId();

  // Sync work stays allowed while any run level remains.
  if (run_level_tracker_.num_run_levels() == 0)
    task_source_->AllowSyncWork(false);

  quit_after_ = saved_quit_after;
}

void ThreadControllerWithPump::Quit() {
  // quit_pending_ also ends DoWorkImpl's batch loop and its wake-up query.
  quit_pending_ = true;
  pump_->Quit();
}

void ThreadControllerWithPump::EnsureWorkPending() {
  // Wakes the pump only when the deduplicator answers kScheduleImmediate.
  if (work_deduplicator_.OnWorkRequested() ==
      WorkDeduplicator::ShouldScheduleWork::kScheduleImmediate) {
    pump_->ScheduleWork();
  }
}

}  // namespace base::sequence_manager::internal
