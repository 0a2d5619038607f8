#include "base/task/thread_pool/thread_group_impl.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/location.h"
#include "base/logging/check_error.h"
#include "base/task/thread_pool/task_tracker.h"

namespace base::internal {

// Wakes its workers (each wake-up traced) before the common steps.
class ThreadGroupImpl::ScopedCommandsExecutor : public BaseScopedCommandsExecutor {
 public:
  explicit ScopedCommandsExecutor(ThreadGroupImpl* outer) : BaseScopedCommandsExecutor(outer) {}
  ScopedCommandsExecutor(const ScopedCommandsExecutor&) = delete;
  ScopedCommandsExecutor& operator=(const ScopedCommandsExecutor&) = delete;
  ~ScopedCommandsExecutor() override {
    for (const scoped_refptr<WorkerThreadWaitableEvent>& worker : workers_to_wake_up_)
      worker->WakeUp();
  }

  void ScheduleWakeUp(scoped_refptr<WorkerThreadWaitableEvent> worker) {
    workers_to_wake_up_.push_back(std::move(worker));
  }

 private:
  std::vector<scoped_refptr<WorkerThreadWaitableEvent>> workers_to_wake_up_;
};

class ThreadGroupImpl::WaitableEventWorkerDelegate
    : public PooledWorkerDelegate<WorkerThreadWaitableEvent::Delegate> {
 public:
  using PooledWorkerDelegate::PooledWorkerDelegate;

  // WorkerThread::Delegate:
  RegisteredTaskSource SwapFinishedTask(RegisteredTaskSource task_source,
                                        WorkerThread* worker) override;

  // ThreadGroupWorkerDelegate:
  bool CanCleanupLockRequired(const WorkerThread* worker) const override;
  bool CanGetWorkLockRequired(BaseScopedCommandsExecutor* executor, WorkerThread* worker) override;
  void CleanupLockRequired(BaseScopedCommandsExecutor* executor, WorkerThread* worker) override;
  void OnWorkerBecomesIdleLockRequired(BaseScopedCommandsExecutor* executor,
                                       WorkerThread* worker) override;

 private:
  ThreadGroupImpl* outer() const { return static_cast<ThreadGroupImpl*>(outer_.get()); }
};

RegisteredTaskSource ThreadGroupImpl::WaitableEventWorkerDelegate::SwapFinishedTask(
    RegisteredTaskSource task_source,
    WorkerThread* worker) {
  std::optional<TransactionWithRegisteredTaskSource> transaction_with_task_source;
  if (task_source) {
    transaction_with_task_source.emplace(
        TransactionWithRegisteredTaskSource::FromTaskSource(std::move(task_source)));
  }
  // The worker looks for work now; a wake-up sent while it ran is spent.
  wake_up_event_.Reset();

  // Destroyed in reverse: the lock is released, then a source bound for
  // another group is pushed there, then this group's commands run.
  ScopedCommandsExecutor executor(outer());
  ScopedReenqueueExecutor reenqueue_executor;
  AutoLock lock(outer()->lock_);

  OnTaskFinishedLockRequired();
  if (transaction_with_task_source) {
    outer()->ReEnqueueTaskSourceLockRequired(&executor, &reenqueue_executor,
                                             std::move(*transaction_with_task_source));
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
    BaseScopedCommandsExecutor* executor,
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
    BaseScopedCommandsExecutor* executor,
    WorkerThread* worker) {
  auto* const waitable_worker = static_cast<WorkerThreadWaitableEvent*>(worker);
  worker->Cleanup();
  if (outer()->idle_workers_set_.Contains(waitable_worker))
    outer()->idle_workers_set_.Remove(waitable_worker);

  std::vector<scoped_refptr<WorkerThread>>& workers = outer()->workers_;
  auto worker_iter = std::find_if(
      workers.begin(), workers.end(),
      [worker](const scoped_refptr<WorkerThread>& candidate) { return candidate.get() == worker; });
  if (worker_iter == workers.end())
    CheckError::Check("worker_iter != outer()->workers_.end()", kNoMilestone, FROM_HERE);
  // The worker's thread still holds its own reference until it ends.
  workers.erase(worker_iter);
}

void ThreadGroupImpl::WaitableEventWorkerDelegate::OnWorkerBecomesIdleLockRequired(
    BaseScopedCommandsExecutor* executor,
    WorkerThread* worker) {
  outer()->idle_workers_set_.Insert(static_cast<WorkerThreadWaitableEvent*>(worker));
  outer()->idle_workers_cv_.Broadcast();
}

// ---- ThreadGroupImpl ----

ThreadGroupImpl::ThreadGroupImpl(std::string_view histogram_label,
                                 std::string_view thread_group_label,
                                 ThreadType thread_type_hint,
                                 TrackedRef<TaskTracker> task_tracker,
                                 TrackedRef<Delegate> delegate)
    : ThreadGroup(histogram_label,
                  thread_group_label,
                  thread_type_hint,
                  std::move(task_tracker),
                  std::move(delegate)) {}

ThreadGroupImpl::~ThreadGroupImpl() = default;

void ThreadGroupImpl::Start(size_t max_tasks,
                            size_t max_best_effort_tasks,
                            TimeDelta suggested_reclaim_time,
                            scoped_refptr<SequencedTaskRunner> service_thread_task_runner,
                            WorkerThreadObserver* worker_thread_observer,
                            WorkerEnvironment worker_environment,
                            std::optional<TimeDelta> may_block_threshold) {
  StartImpl(max_tasks, max_best_effort_tasks, suggested_reclaim_time,
            std::move(service_thread_task_runner), worker_thread_observer, worker_environment,
            may_block_threshold);
  ScopedCommandsExecutor executor(this);
  AutoLock lock(lock_);
  EnsureEnoughWorkersLockRequired(&executor);
}

void ThreadGroupImpl::Join() {
  std::vector<scoped_refptr<WorkerThread>> workers_copy;
  {
    AutoLock lock(lock_);
    priority_queue_.EnableClearSourcesOnDestroy();
    join_called_.Set();
    worker_cleanup_disallowed_ = true;
    workers_copy = workers_;
  }
  for (const scoped_refptr<WorkerThread>& worker : workers_copy)
    worker->Join();

  std::vector<scoped_refptr<WorkerThread>> joined;
  {
    AutoLock lock(lock_);
    joined.swap(workers_);
    idle_workers_set_.Clear();
  }
}

size_t ThreadGroupImpl::NumberOfIdleWorkersLockRequired() const {
  return idle_workers_set_.Size();
}

std::unique_ptr<ThreadGroup::BaseScopedCommandsExecutor> ThreadGroupImpl::GetExecutor() {
  return std::make_unique<ScopedCommandsExecutor>(this);
}

void ThreadGroupImpl::EnsureEnoughWorkersLockRequired(BaseScopedCommandsExecutor* base_executor) {
  if (max_tasks_ == 0 || join_called_.IsSet())
    return;
  auto* const executor = static_cast<ScopedCommandsExecutor*>(base_executor);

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
