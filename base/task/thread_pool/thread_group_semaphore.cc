/*
 * Runs a thread group whose workers all wait on one shared semaphore, with num_active_signals_
 * counting the workers signalled awake that have not gone idle again. A decision
 * (EnsureEnoughWorkersLockRequired) creates workers to stay one ahead of the number wanted awake,
 * schedules one semaphore release per missing awake worker and raises the count at once under the
 * group lock; WakeUpWorkers makes the releases later, from the executor. After every task each
 * worker's delegate re-queues the finished source and looks for more work, or lowers the count and
 * goes idle when more workers are awake than wanted. A reclaimable worker whose wait timed out
 * leaves the group without touching the count, since it took no signal.
 */
#include "base/task/thread_pool/thread_group_semaphore.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/trace_event/trace_event.h"

namespace base::internal {

// Decides for one worker, after each task and each wake-up, whether it takes more work, goes idle
// or leaves; in this file it is the only code that lowers num_active_signals_.
class ThreadGroupSemaphore::SemaphoreWorkerDelegate
    : public PooledWorkerDelegate<WorkerThreadSemaphore::Delegate> {
 public:
  // The worker is given the group's semaphore to wait on and a pointer to the group's join flag,
  // both members of the group that creates it.
  SemaphoreWorkerDelegate(TrackedRef<ThreadGroup> outer,
                          bool is_excess,
                          Semaphore* semaphore,
                          const SetOnceFlag* join_called_for_group)
      : PooledWorkerDelegate(std::move(outer), is_excess, semaphore, join_called_for_group) {}

  // WorkerThread::Delegate:
  RegisteredTaskSource SwapFinishedTask(RegisteredTaskSource task_source,
                                        WorkerThread* worker) override;
  RegisteredTaskSource SwapFinishedTransaction(TransactionWithRegisteredTaskSource finished,
                                               WorkerThread* worker) override;

  // ThreadGroupWorkerDelegate:
  bool CanCleanupLockRequired(const WorkerThread* worker) const override;
  bool CanGetWorkLockRequired(ScopedCommandsExecutor* executor, WorkerThread* worker) override;
  void CleanupLockRequired(ScopedCommandsExecutor* executor, WorkerThread* worker) override;
  void OnWorkerBecomesIdleLockRequired(ScopedCommandsExecutor* executor,
                                       WorkerThread* worker) override;

 private:
  // The body of both: re-queues the finished source (none when empty) with
  // its lock held, then finds the next.
  RegisteredTaskSource SwapFinished(
      std::optional<TransactionWithRegisteredTaskSource> transaction_with_task_source,
      TimeTicks now,
      WorkerThread* worker);

  // The downcast holds because CreateWorkerLockRequired gives this delegate only to workers of a
  // ThreadGroupSemaphore.
  ThreadGroupSemaphore* outer() const { return static_cast<ThreadGroupSemaphore*>(outer_.get()); }
};

// An empty task_source means no task finished: no time is read, no transaction is built, and
// SwapFinished takes its path for a worker with nothing to re-queue.
RegisteredTaskSource ThreadGroupSemaphore::SemaphoreWorkerDelegate::SwapFinishedTask(
    RegisteredTaskSource task_source,
    WorkerThread* worker) {
  std::optional<TransactionWithRegisteredTaskSource> transaction_with_task_source;
  // Read before any lock: the clock is slow next to the work done under it.
  const TimeTicks now = task_source ? TimeTicks::Now() : TimeTicks();
  if (task_source) {
    transaction_with_task_source.emplace(
        TransactionWithRegisteredTaskSource::FromTaskSource(std::move(task_source)));
  }
  return SwapFinished(std::move(transaction_with_task_source), now, worker);
}

// The finished source is always present here, so the clock is always read.
RegisteredTaskSource ThreadGroupSemaphore::SemaphoreWorkerDelegate::SwapFinishedTransaction(
    TransactionWithRegisteredTaskSource finished,
    WorkerThread* worker) {
  // Read before the group's lock (the source's is held already).
  const TimeTicks now = TimeTicks::Now();
  return SwapFinished(std::optional<TransactionWithRegisteredTaskSource>(std::move(finished)), now,
                      worker);
}

// The group lock is taken once for the whole swap, so the re-queue, the awake-count check and the
// search for work all see one state.
RegisteredTaskSource ThreadGroupSemaphore::SemaphoreWorkerDelegate::SwapFinished(
    std::optional<TransactionWithRegisteredTaskSource> transaction_with_task_source,
    TimeTicks now,
    WorkerThread* worker) {

  // Destroyed in reverse: the lock is released, then a source bound for
  // another group is pushed there, then this group's commands run.
  ScopedCommandsExecutor executor(outer());
  ScopedReenqueueExecutor reenqueue_executor;
  ScopedGroupLock lock(outer()->lock_);

  // Called on every path, also when no task finished, and before the source is re-queued.
  OnTaskFinishedLockRequired();
  if (transaction_with_task_source) {
    // With a finished source the worker stays counted awake and goes straight to
    // GetWorkLockRequired; the awake-versus-desired check below runs only when nothing finished.
    outer()->ReEnqueueTaskSourceLockRequired(&executor, &reenqueue_executor,
                                             std::move(*transaction_with_task_source), now);
    return outer()->GetWorkLockRequired(&executor, worker);
  }
  // More workers awake than the work wants: this one goes back to sleep.
  if (outer()->GetDesiredNumAwakeWorkersLockRequired() <
      static_cast<size_t>(outer()->num_active_signals_)) {
    OnWorkerBecomesIdleLockRequired(&executor, worker);
    return RegisteredTaskSource();
  }
  return outer()->GetWorkLockRequired(&executor, worker);
}

// No idle time is measured here: CanGetWorkLockRequired asks only after a timed-out wait, which
// already lasted the reclaim period.
bool ThreadGroupSemaphore::SemaphoreWorkerDelegate::CanCleanupLockRequired(
    const WorkerThread* worker) const {
  // The timed-out wait already lasted 1.1 x the reclaim time.
  return is_excess_ && !outer()->worker_cleanup_disallowed_;
}

// Example for the second check: max tasks back at 2 while 3 signals are active gives 2 >= 3 false,
// so this worker goes idle and the count becomes 2.
bool ThreadGroupSemaphore::SemaphoreWorkerDelegate::CanGetWorkLockRequired(
    ScopedCommandsExecutor* executor,
    WorkerThread* worker) {
  // A worker whose wait timed out took no signal: it is not counted awake.
  if (timed_out()) {
    if (CanCleanupLockRequired(worker))
      CleanupLockRequired(executor, worker);
    return false;
  }
  if (outer()->max_tasks_ >= static_cast<size_t>(outer()->num_active_signals_))
    return true;
  OnWorkerBecomesIdleLockRequired(executor, worker);
  return false;
}

// There is no idle set to update, and on the timed-out path the worker took no signal, so
// num_active_signals_ is left as it is.
void ThreadGroupSemaphore::SemaphoreWorkerDelegate::CleanupLockRequired(
    ScopedCommandsExecutor* executor,
    WorkerThread* worker) {
  worker->Cleanup();
  outer()->RemoveWorkerLockRequired(worker);
}

void ThreadGroupSemaphore::SemaphoreWorkerDelegate::OnWorkerBecomesIdleLockRequired(
    ScopedCommandsExecutor* executor,
    WorkerThread* worker) {
  // Each call takes back one signal counted by EnsureEnoughWorkersLockRequired or
  // WakeUpWorkersForJoinLockRequired; the CHECK stops the process if the count would go negative.
  --outer()->num_active_signals_;
  CHECK(outer()->num_active_signals_ >= 0);
  // Wakes at most one thread waiting on idle_workers_cv_.
  outer()->idle_workers_cv_.Signal();
}

// ---- ThreadGroupSemaphore ----

ThreadGroupSemaphore::~ThreadGroupSemaphore() = default;

// Takes lock_ itself, so a caller must not already hold it.
int32_t ThreadGroupSemaphore::NumAwakeForTesting() const {
  AutoLock lock(lock_);
  return num_active_signals_;
}

size_t ThreadGroupSemaphore::NumberOfIdleWorkersLockRequired() const {
  // Idle is workers minus awake, floored at 0: 4 workers with 1 awake gives 3, while 2 workers
  // with 3 counted awake gives 0 instead of wrapping.
  const size_t num_awake = static_cast<size_t>(num_active_signals_);
  return num_awake < workers_.size() ? workers_.size() - num_awake : 0;
}

// Runs from the executor; each Signal raises the semaphore count by one and lets one waiting
// worker through, and each is traced under "wakeup.flow" for the tests to count.
void ThreadGroupSemaphore::WakeUpWorkers(ScopedCommandsExecutor& executor) {
  for (size_t i = 0; i < executor.num_signals(); ++i) {
    TRACE_EVENT_INSTANT("wakeup.flow", "WorkerThreadSemaphore::Signal",
                        trace_event::Flow::FromPointer(&semaphore_));
    semaphore_.Signal();
  }
}

void ThreadGroupSemaphore::EnsureEnoughWorkersLockRequired(
    ScopedCommandsExecutor* executor) {
  if (max_tasks_ == 0 || join_called_.IsSet())
    return;

  const size_t desired_num_awake_workers = GetDesiredNumAwakeWorkersLockRequired();
  // One worker more than wanted awake, a few at a time.
  if (desired_num_awake_workers + 1 >= workers_.size()) {
    // The test above keeps this subtraction from wrapping. Example with max_num_workers_created_ 2
    // and no workers: desired 3 gives min(4, 2) = 2 workers now; at the next decision with 2
    // workers min(2, 2) = 2 are asked for, but CreateWorkerLockRequired stops at max tasks 3, so
    // one is added.
    const size_t num_to_create =
        std::min(desired_num_awake_workers + 1 - workers_.size(), max_num_workers_created_);
    for (size_t i = 0; i < num_to_create; ++i)
      CreateWorkerLockRequired(executor);
  }
  // Includes the workers just created, which the executor starts only later; a release made for
  // them stays in the semaphore until some worker waits.
  const size_t num_workers = workers_.size();
  const size_t num_awake = static_cast<size_t>(num_active_signals_);
  // Never more signals than workers to take them.
  const size_t num_signals =
      std::min(desired_num_awake_workers > num_awake ? desired_num_awake_workers - num_awake : 0,
               num_workers > num_awake ? num_workers - num_awake : 0);
  // The count rises now, under the lock, although the releases come later, so the next decision
  // already treats these workers as awake. Example: desired 3, awake 0 and 2 workers give min(3,
  // 2) = 2 signals.
  executor->ScheduleSignals(num_signals);
  num_active_signals_ += static_cast<int32_t>(num_signals);

  UpdateMinAllowedPriorityLockRequired();
  MaybeScheduleAdjustMaxTasksLockRequired(executor);
}

// Both casts hold because every worker of this group is a WorkerThreadSemaphore made with a
// SemaphoreWorkerDelegate in CreateWorkerLockRequired.
ThreadGroup::ThreadGroupWorkerDelegate* ThreadGroupSemaphore::GetWorkerDelegate(
    WorkerThread* worker) {
  return static_cast<SemaphoreWorkerDelegate*>(
      static_cast<WorkerThreadSemaphore*>(worker)->delegate());
}

void ThreadGroupSemaphore::WakeUpWorkersForJoinLockRequired(
    ScopedCommandsExecutor* executor) {
  // Every worker gets a signal, wakes, sees the join flag and exits.
  executor->ScheduleSignals(workers_.size());
  // Example: 4 idle workers give 4 releases and a count raised by 4, one for each worker that must
  // wake and see the flag.
  num_active_signals_ += static_cast<int32_t>(workers_.size());
}

void ThreadGroupSemaphore::CreateWorkerLockRequired(ScopedCommandsExecutor* executor) {
  if (workers_.size() >= kMaxNumberOfWorkers || workers_.size() >= max_tasks_)
    return;
  // Example with no_worker_reclaim_ set and initial_max_tasks_ 2: the workers made at sizes 0 and
  // 1 are kept for the group's life, the one made at size 2 is excess; with it unset every worker
  // is excess.
  const bool is_excess = !no_worker_reclaim_ || workers_.size() >= initial_max_tasks_;
  auto worker = MakeRefCounted<WorkerThreadSemaphore>(
      thread_type_hint_,
      std::make_unique<SemaphoreWorkerDelegate>(tracked_ref_factory_.GetTrackedRef(), is_excess,
                                                &semaphore_, &join_called_),
      task_tracker_, worker_sequence_num_++);
  workers_.push_back(worker);
  // Started by the executor after the group lock is released, not here.
  executor->ScheduleStart(worker);
}

}  // namespace base::internal
