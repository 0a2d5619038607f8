#include "base/task/thread_pool/thread_group_impl.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/task/thread_pool/task_tracker.h"

namespace base::internal {

class ThreadGroupImpl::WaitableEventWorkerDelegate
    : public PooledWorkerDelegate<WorkerThreadWaitableEvent::Delegate> {
 public:
  using PooledWorkerDelegate::PooledWorkerDelegate;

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

  ThreadGroupImpl* outer() const { return static_cast<ThreadGroupImpl*>(outer_.get()); }
};

RegisteredTaskSource ThreadGroupImpl::WaitableEventWorkerDelegate::SwapFinishedTask(
    RegisteredTaskSource task_source,
    WorkerThread* worker) {
  // Read before any lock: the clock is slow next to the work done under it.
  const TimeTicks now = task_source ? TimeTicks::Now() : TimeTicks();
  std::optional<TransactionWithRegisteredTaskSource> transaction_with_task_source;
  if (task_source) {
    transaction_with_task_source.emplace(
        TransactionWithRegisteredTaskSource::FromTaskSource(std::move(task_source)));
  }
  return SwapFinished(std::move(transaction_with_task_source), now, worker);
}

RegisteredTaskSource ThreadGroupImpl::WaitableEventWorkerDelegate::SwapFinishedTransaction(
    TransactionWithRegisteredTaskSource finished,
    WorkerThread* worker) {
  // Read before the group's lock (the source's is held already).
  const TimeTicks now = TimeTicks::Now();
  return SwapFinished(std::optional<TransactionWithRegisteredTaskSource>(std::move(finished)), now,
                      worker);
}

RegisteredTaskSource ThreadGroupImpl::WaitableEventWorkerDelegate::SwapFinished(
    std::optional<TransactionWithRegisteredTaskSource> transaction_with_task_source,
    TimeTicks now,
    WorkerThread* worker) {
  // The worker looks for work now; a wake-up sent while it ran is spent.
  ResetWakeUpEvent();

  // Destroyed in reverse: the lock is released, then a source bound for
  // another group is pushed there, then this group's commands run.
  ScopedCommandsExecutor executor(outer());
  ScopedReenqueueExecutor reenqueue_executor;
  ScopedGroupLock lock(outer()->lock_);

  // A sequence with more work and nothing else queued would be queued and
  // taken straight back: the worker keeps it, its counts unchanged.
  const size_t num_awake_workers = outer()->workers_.size() - outer()->idle_workers_set_.Size();
  if (transaction_with_task_source &&
      outer()->CanKeepTaskSourceLockRequired(*transaction_with_task_source, *this,
                                             outer()->max_tasks_ >= num_awake_workers)) {
    TransactionWithRegisteredTaskSource& finished = *transaction_with_task_source;
    if (finished.task_source.WillReEnqueue(now, &finished.transaction)) {
      CHECK(finished.task_source.WillRunTask() == TaskSource::RunStatus::kAllowedSaturated);
      finished.transaction.Release();
      return std::move(finished.task_source);
    }
    // Nothing ready (only delayed work): the registration ends.
    OnTaskFinishedLockRequired();
    executor.ScheduleReleaseTaskSource(std::move(finished.task_source));
    return outer()->GetWorkLockRequired(&executor, worker);
  }

  OnTaskFinishedLockRequired();
  if (transaction_with_task_source) {
    outer()->ReEnqueueTaskSourceLockRequired(&executor, &reenqueue_executor,
                                             std::move(*transaction_with_task_source), now);
  }
  return outer()->GetWorkLockRequired(&executor, worker);
}

bool ThreadGroupImpl::WaitableEventWorkerDelegate::CanCleanupLockRequired(
    const WorkerThread* worker) const {
  if (!is_excess_ || outer()->worker_cleanup_disallowed_)
    return false;
  // The front of the idle set has no last-used time: it is never reclaimed.
  const TimeTicks last_used_time = worker->GetLastUsedTime();
  return !last_used_time.is_null() &&
         TimeTicks::Now() - last_used_time >= outer()->suggested_reclaim_time_;
}

bool ThreadGroupImpl::WaitableEventWorkerDelegate::CanGetWorkLockRequired(
    ScopedCommandsExecutor* executor,
    WorkerThread* worker) {
  auto* const waitable_worker = static_cast<WorkerThreadWaitableEvent*>(worker);
  // Still idle: the wake-up was its own sleep timeout (or a stale signal).
  if (outer()->idle_workers_set_.Contains(waitable_worker)) {
    if (CanCleanupLockRequired(worker))
      CleanupLockRequired(executor, worker);
    return false;
  }
  const size_t num_awake_workers = outer()->workers_.size() - outer()->idle_workers_set_.Size();
  if (outer()->max_tasks_ < num_awake_workers) {
    OnWorkerBecomesIdleLockRequired(executor, worker);
    return false;
  }
  return true;
}

void ThreadGroupImpl::WaitableEventWorkerDelegate::CleanupLockRequired(
    ScopedCommandsExecutor* executor,
    WorkerThread* worker) {
  auto* const waitable_worker = static_cast<WorkerThreadWaitableEvent*>(worker);
  worker->Cleanup();
  if (outer()->idle_workers_set_.Contains(waitable_worker))
    outer()->idle_workers_set_.Remove(waitable_worker);
  outer()->RemoveWorkerLockRequired(worker);
}

void ThreadGroupImpl::WaitableEventWorkerDelegate::OnWorkerBecomesIdleLockRequired(
    ScopedCommandsExecutor* executor,
    WorkerThread* worker) {
  auto* const waitable_worker = static_cast<WorkerThreadWaitableEvent*>(worker);
  outer()->idle_workers_set_.Insert(waitable_worker);
  // Only the workers that the next decision wakes watch for the wake-up
  // before sleeping; the others would only take processors from the work.
  SetSpinBeforeSleeping(outer()->idle_workers_set_.IsAmongFirst(waitable_worker,
                                                                kMaxWorkersWokenPerDecision));
  outer()->idle_workers_cv_.Broadcast();
}

// ---- ThreadGroupImpl ----

ThreadGroupImpl::~ThreadGroupImpl() = default;

size_t ThreadGroupImpl::NumberOfIdleWorkersLockRequired() const {
  return idle_workers_set_.Size();
}

void ThreadGroupImpl::WakeUpWorkers(ScopedCommandsExecutor& executor) {
  for (size_t i = 0; i < executor.num_wake_ups(); ++i)
    static_cast<WorkerThreadWaitableEvent*>(executor.wake_up(i))->WakeUp();
}

void ThreadGroupImpl::EnsureEnoughWorkersLockRequired(ScopedCommandsExecutor* executor) {
  if (max_tasks_ == 0 || join_called_.IsSet())
    return;

  const size_t desired_num_awake_workers = GetDesiredNumAwakeWorkersLockRequired();
  const size_t num_awake_workers = workers_.size() - idle_workers_set_.Size();
  const size_t num_workers_to_wake_up =
      desired_num_awake_workers > num_awake_workers
          ? std::min(desired_num_awake_workers - num_awake_workers, kMaxWorkersWokenPerDecision)
          : 0;
  for (size_t i = 0; i < num_workers_to_wake_up; ++i) {
    // Keep a worker idle behind the one woken, so the next post finds one.
    MaintainAtLeastOneIdleWorkerLockRequired(executor);
    WorkerThreadWaitableEvent* const worker = idle_workers_set_.Take();
    if (!worker)
      break;
    executor->ScheduleWakeUp(worker);
  }
  if (desired_num_awake_workers == num_awake_workers)
    MaintainAtLeastOneIdleWorkerLockRequired(executor);

  UpdateMinAllowedPriorityLockRequired();
  MaybeScheduleAdjustMaxTasksLockRequired(executor);
}

ThreadGroup::ThreadGroupWorkerDelegate* ThreadGroupImpl::GetWorkerDelegate(WorkerThread* worker) {
  return static_cast<WaitableEventWorkerDelegate*>(
      static_cast<WorkerThreadWaitableEvent*>(worker)->delegate());
}

void ThreadGroupImpl::OnWorkersJoinedLockRequired() {
  idle_workers_set_.Clear();
}

void ThreadGroupImpl::MaintainAtLeastOneIdleWorkerLockRequired(ScopedCommandsExecutor* executor) {
  if (workers_.size() >= kMaxNumberOfWorkers || !idle_workers_set_.IsEmpty() ||
      workers_.size() >= max_tasks_) {
    return;
  }
  scoped_refptr<WorkerThreadWaitableEvent> worker = CreateAndRegisterWorkerLockRequired(executor);
  idle_workers_set_.Insert(worker.get());
  idle_workers_cv_.Broadcast();
}

scoped_refptr<WorkerThreadWaitableEvent> ThreadGroupImpl::CreateAndRegisterWorkerLockRequired(
    ScopedCommandsExecutor* executor) {
  // With "NoWorkerThreadReclaim" on, the first max-tasks workers stay for
  // the group's life; only those added while tasks block are reclaimed.
  const bool is_excess = !no_worker_reclaim_ || workers_.size() >= initial_max_tasks_;
  auto worker = MakeRefCounted<WorkerThreadWaitableEvent>(
      thread_type_hint_,
      std::make_unique<WaitableEventWorkerDelegate>(tracked_ref_factory_.GetTrackedRef(),
                                                    is_excess),
      task_tracker_, worker_sequence_num_++);
  workers_.push_back(worker);
  executor->ScheduleStart(worker);
  return worker;
}

}  // namespace base::internal
