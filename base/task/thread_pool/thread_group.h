// ThreadGroup: a set of worker threads of one thread type that run the task
// sources queued in the group's priority queue.
//
// The pool owns a foreground and a background group (and, behind a feature,
// a utility group). Each group decides how many of its workers must be awake
// for the work it holds, creates workers on demand (at most 256), raises its
// concurrency while its tasks block (at once for a will-block scope, after the
// may-block threshold for a may-block scope), gives continue-on-shutdown tasks
// that never return a pass once shutdown starts, keeps best-effort work below
// its own limit, and tells a running task when it should yield to more
// important queued work.
//
// This file has what both kinds of group share; the kinds differ in how
// workers sleep and are woken:
//   ThreadGroupImpl       (thread_group_impl.h)      one event per worker and an
//                                                    idle set; the one in use.
//   ThreadGroupSemaphore  (thread_group_semaphore.h) one shared semaphore; used
//                                                    when the feature
//                                                    "ThreadGroupSemaphore" is on.
//
// Life of a group:
//
//   ThreadGroupImpl group("installer.Foreground", "Foreground", ThreadType::kDefault,
//                         task_tracker.GetTrackedRef(), delegate_tracked_ref);
//   group.Start(/*max_tasks=*/3, /*max_best_effort_tasks=*/2, Seconds(30),
//               service_thread_task_runner, observer, ThreadGroup::WorkerEnvironment::COM_MTA);
//   group.PushTaskSourceAndWakeUpWorkers(...);   // any thread, any time
//   group.OnShutdownStarted();                   // after TaskTracker::StartShutdown
//   group.Join();                                // every worker ends
//   // then stop the service thread, then destroy the group
//
// Sources pushed before Start are kept and run once the group starts. The
// group's destructor waits until every worker has released its reference to
// the group, so a started group must be joined before it is destroyed; and
// the service thread (which runs AdjustMaxTasks on the group) must be stopped
// before that.
//
// Thread safety: every public operation may be called from any thread. One
// lock guards the group's queue, counters and workers; a task source's lock
// (its transaction) is always taken before the group's lock, and a worker's
// own lock after it. Waking and starting workers, posting AdjustMaxTasks,
// releasing task sources and pushing into another group are done after the
// group's lock is released (see the executors below).

#ifndef BASE_TASK_THREAD_POOL_THREAD_GROUP_H_
#define BASE_TASK_THREAD_POOL_THREAD_GROUP_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "base/memory/set_once_flag.h"
#include "base/metrics/histogram_base.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/task/task_runner.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/priority_queue.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_source.h"
#include "base/task/thread_pool/task_source_sort_key.h"
#include "base/task/thread_pool/tracked_ref.h"
#include "base/task/thread_pool/worker_thread.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/time/time.h"

namespace base {

class WorkerThreadObserver;

namespace internal {

class ScopedWindowsThreadEnvironment;
class TaskTracker;

class ThreadGroup {
 public:
  // The pool, as the groups see it.
  class Delegate {
   public:
    virtual ~Delegate() = default;

    // The group that runs task sources with `traits` (not null). A group
    // re-queues a source into the group named here, so that a source whose
    // priority changed moves to the right group.
    virtual ThreadGroup* GetThreadGroupForTraits(const TaskTraits& traits) = 0;
  };

  // What a worker thread enters before it runs tasks.
  enum class WorkerEnvironment : int32_t {
    // Nothing.
    NONE = 0,
    // The multithreaded COM apartment.
    COM_MTA = 1,
  };

  // A group never has more workers than this.
  static constexpr size_t kMaxNumberOfWorkers = 256;
  // At most this many idle workers are woken per decision.
  static constexpr size_t kMaxWorkersWokenPerDecision = 2;

  // `histogram_label` names the group's histograms ("installer.Foreground");
  // `thread_group_label` its worker threads ("Foreground" gives
  // "ThreadPoolForegroundWorker"); workers run at `thread_type_hint`. No
  // worker exists until Start. Each kind of group takes these arguments.
  ThreadGroup(std::string_view histogram_label,
              std::string_view thread_group_label,
              ThreadType thread_type_hint,
              TrackedRef<TaskTracker> task_tracker,
              TrackedRef<Delegate> delegate);
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  // Waits until every worker has released its reference to the group.
  virtual ~ThreadGroup();

  // Starts the group, once: at most `max_tasks` tasks run at once (blocked
  // tasks excepted) and at most `max_best_effort_tasks` of them are best
  // effort. Workers beyond the first `max_tasks` that stay idle for
  // `suggested_reclaim_time` are reclaimed (all of them too when the feature
  // "NoWorkerThreadReclaim" is off). `service_thread_task_runner` runs the
  // periodic AdjustMaxTasks (null: it is never posted); `worker_thread_observer`
  // (may be null) is told of each worker's start and end; each worker enters
  // `worker_environment`. A may-block scope raises max tasks once it has
  // lasted `may_block_threshold` (default: 1 s, 10 s for a background group),
  // as found by AdjustMaxTasks, which is posted to run 1.2 s (12 s) later
  // while tasks are blocked and work waits. Creates the first worker, and
  // wakes workers for the work queued before.
  void Start(size_t max_tasks,
             size_t max_best_effort_tasks,
             TimeDelta suggested_reclaim_time,
             scoped_refptr<SequencedTaskRunner> service_thread_task_runner,
             WorkerThreadObserver* worker_thread_observer,
             WorkerEnvironment worker_environment,
             std::optional<TimeDelta> may_block_threshold = std::nullopt);

  // Re-sorts the source held by `transaction` with its current sort key
  // (after a priority change) and wakes workers as needed. Nothing happens to
  // a source that is not in this group's queue.
  void UpdateSortKey(TaskSource::Transaction transaction);

  // Queues the registered source (unless it is already queued here, in which
  // case the extra registration is released after the lock) and wakes
  // workers as needed. Before Start, the source only waits.
  void PushTaskSourceAndWakeUpWorkers(
      TransactionWithRegisteredTaskSource transaction_with_task_source);

  // The same for a source that no other thread can reach yet (a one-off
  // parallel post), without waiting for the group's lock while another
  // poster holds the queuing duty: a poster that finds the incoming list
  // empty takes the lock and queues the list, and the posters that find it
  // non-empty leave their source there for it (or for a worker looking for
  // work). A poster alone therefore finds its source queued when it returns.
  void PushNewTaskSourceAndWakeUpWorkers(
      TransactionWithRegisteredTaskSource transaction_with_task_source);

  // Makes every worker leave its loop and joins its thread. A worker that is
  // running a task finishes it first. Sources still queued are cleared
  // (their tasks destroyed unrun) when the group is destroyed. Only after
  // Start; no worker is created afterwards.
  void Join();

  // The max tasks given to Start, capped at 256 (0 before Start).
  size_t GetMaxConcurrentNonBlockedTasks() const;

  // Call after the tracker's can-run policy changed: wakes workers for work
  // that may now run.
  void DidUpdateCanRunPolicy();

  // Call after TaskTracker::StartShutdown: a worker running a
  // continue-on-shutdown task stops counting against max tasks (and max
  // best-effort tasks), so that work that blocks shutdown can still run.
  void OnShutdownStarted();

  // Removes `task_source` from the queue; its registration, or an empty one
  // when it was not queued here. The caller holds the source's transaction.
  RegisteredTaskSource RemoveTaskSource(const TaskSource& task_source);

  // Moves every source of `priority_queue` (which ends up empty) into this
  // group's queue with its sort key, then wakes workers as needed.
  void TakeTaskSources(PriorityQueue& priority_queue);

  // Moves every queued source into `destination` (TakeTaskSources).
  void HandoffAllTaskSourcesToOtherThreadGroup(ThreadGroup* destination);

  // Moves every queued source that is not user blocking into `destination`;
  // the user-blocking ones stay.
  void HandoffNonUserBlockingTaskSourcesToOtherThreadGroup(ThreadGroup* destination);

  // Whether a running task of a source with `sort_key` should return to let
  // more important queued work run: when its priority may no longer run, or
  // when the group is at max tasks and a more important source waits. One
  // change of the queue lets at most one caller yield. Lock-free.
  bool ShouldYield(TaskSourceSortKey sort_key);

  // Whether the calling thread is one of this group's workers.
  bool IsBoundToCurrentThread() const;

  // On the service thread: a worker whose may-block scope has lasted the
  // may-block threshold raises max tasks (and max best-effort tasks for a
  // best-effort task), once per scope; then workers are woken as needed.
  void AdjustMaxTasks();

  // ---- For tests ----

  size_t NumberOfWorkersForTesting() const;
  size_t NumberOfIdleWorkersForTesting() const;
  size_t GetMaxTasksForTesting() const;
  size_t GetMaxBestEffortTasksForTesting() const;
  // Waits until at least `n` workers are idle.
  void WaitForWorkersIdleForTesting(size_t n);
  // Waits until at least `n` workers have left their loop (reclaimed or
  // joined) since the group was built.
  void WaitForWorkersExitedForTesting(size_t n);
  // Workers that have left their loop so far.
  size_t NumberOfWorkersExitedForTesting() const;

 protected:
  class ScopedCommandsExecutor;
  class ScopedGroupLock;
  class ScopedReenqueueExecutor;
  class ThreadGroupWorkerDelegate;
  template <typename WorkerDelegate>
  class PooledWorkerDelegate;

  // ---- What each kind provides ----

  // Workers that sleep without having been asked to wake (lock held).
  virtual size_t NumberOfIdleWorkersLockRequired() const = 0;
  // Sends the wake-ups `executor` collected (lock not held): each worker in
  // its list, or its count of signals, as the kind wakes workers.
  virtual void WakeUpWorkers(ScopedCommandsExecutor& executor) = 0;
  // Creates and wakes workers so that the desired number is awake, then
  // updates the max allowed sort key and may schedule AdjustMaxTasks (lock
  // held). Nothing before Start or after Join.
  virtual void EnsureEnoughWorkersLockRequired(ScopedCommandsExecutor* executor) = 0;
  // The group delegate of one of this group's workers.
  virtual ThreadGroupWorkerDelegate* GetWorkerDelegate(WorkerThread* worker) = 0;
  // Join, lock held, the join flag set: wakes (through `executor`, after the
  // lock) the workers that joining them one by one would not wake. Nothing by
  // default: each worker is woken when it is joined.
  virtual void WakeUpWorkersForJoinLockRequired(ScopedCommandsExecutor* executor) {}
  // Join, lock held, once every worker has been joined and let go: forgets
  // what the kind keeps about its workers besides the group's list.
  virtual void OnWorkersJoinedLockRequired() {}

  // ---- Shared scheduling (lock held) ----

  // How many workers should be awake for the running and queued work.
  size_t GetDesiredNumAwakeWorkersLockRequired() const;
  // Stores in the max allowed sort key the top source's key when the group
  // is at max tasks, else 0 (nothing to yield to).
  void UpdateMinAllowedPriorityLockRequired();
  void IncrementTasksRunningLockRequired(TaskPriority priority);
  void DecrementTasksRunningLockRequired(TaskPriority priority);
  void IncrementMaxTasksLockRequired();
  void DecrementMaxTasksLockRequired();
  void IncrementMaxBestEffortTasksLockRequired();
  void DecrementMaxBestEffortTasksLockRequired();
  // Schedules AdjustMaxTasks when none is pending, a may-block call is
  // unresolved and work waits beyond the limits.
  void MaybeScheduleAdjustMaxTasksLockRequired(ScopedCommandsExecutor* executor);
  // Puts back a source a worker ran (re-queues it here, or hands it to the
  // re-enqueue executor for the group its traits now select). `now`, read
  // before the lock was taken, decides whether its work is ready.
  void ReEnqueueTaskSourceLockRequired(
      ScopedCommandsExecutor* workers_executor,
      ScopedReenqueueExecutor* reenqueue_executor,
      TransactionWithRegisteredTaskSource transaction_with_task_source,
      TimeTicks now);
  // Takes the top source for a worker (the queue must not be empty): a
  // source that may not run is released, a saturated one popped, one that
  // more workers may run registered again and left queued.
  RegisteredTaskSource TakeRegisteredTaskSource(ScopedCommandsExecutor* executor);
  // Whether `worker`, whose sequence `finished` has more work, may keep it
  // instead of queuing it and taking the top: nothing else is queued, the
  // sequence stays in this group at the priority it ran at, shutdown has not
  // started, and that priority may run. `worker_may_keep_working` is the
  // kind's own verdict (for example: the group is not over max tasks).
  bool CanKeepTaskSourceLockRequired(const TransactionWithRegisteredTaskSource& finished,
                                     const ThreadGroupWorkerDelegate& worker_delegate,
                                     bool worker_may_keep_working) const;
  // The next source for `worker`, or empty (the worker then goes idle).
  RegisteredTaskSource GetWorkLockRequired(ScopedCommandsExecutor* executor,
                                           WorkerThread* worker);
  // Takes `worker`, being reclaimed, off the group's list (its thread keeps
  // its own reference until it ends).
  void RemoveWorkerLockRequired(WorkerThread* worker);

  // The additional workers that queued best-effort / foreground sources are
  // worth.
  size_t GetNumAdditionalWorkersForBestEffortTaskSourcesLockRequired() const;
  size_t GetNumAdditionalWorkersForForegroundTaskSourcesLockRequired() const;

  // Moves the sources waiting on the incoming list into the queue, in the
  // order they were pushed.
  void QueueIncomingTaskSourcesLockRequired();

  // Body of PushTaskSourceAndWakeUpWorkers.
  void PushTaskSourceAndWakeUpWorkersImpl(
      ScopedCommandsExecutor* executor,
      TransactionWithRegisteredTaskSource transaction_with_task_source);

  // The name of a worker thread: "ThreadPool%sWorker" with the label.
  std::string GetWorkerThreadName() const;

  const std::string histogram_label_;
  // "ThreadPool.UnnecessaryWakeup." + the histogram label, looked up once.
  HistogramBase* const unnecessary_wakeup_histogram_;
  const std::string thread_group_label_;
  const ThreadType thread_type_hint_;

  const TrackedRef<TaskTracker> task_tracker_;
  const TrackedRef<Delegate> delegate_;

  // ---- Settings fixed by Start (written once, under the lock, before any
  // worker exists) ----
  size_t initial_max_tasks_ = 0;
  TimeDelta suggested_reclaim_time_;
  bool no_worker_reclaim_ = true;
  WorkerEnvironment worker_environment_ = WorkerEnvironment::NONE;
  scoped_refptr<SequencedTaskRunner> service_thread_task_runner_;
  WorkerThreadObserver* worker_thread_observer_ = nullptr;
  TimeDelta may_block_threshold_;
  TimeDelta blocked_workers_poll_period_;
  size_t max_num_workers_created_ = 2;

  // Guards everything below except the max allowed sort key and the join
  // flag.
  mutable Lock lock_;

  PriorityQueue priority_queue_;

  // New sources pushed while another poster held the queuing duty: a
  // lock-free stack, newest first.
  std::atomic<Sequence*> incoming_task_sources_{nullptr};

  // Low byte: a priority; high byte: a worker count; 0 when nothing waits to
  // which a running task should yield. Read without the lock.
  std::atomic<uint16_t> max_allowed_sort_key_{0};

  bool started_ = false;
  bool shutdown_started_ = false;
  size_t max_tasks_ = 0;
  size_t max_best_effort_tasks_ = 0;
  size_t num_running_tasks_ = 0;
  size_t num_running_best_effort_tasks_ = 0;
  // Workers inside a may-block scope that have not raised the limits yet.
  int32_t num_unresolved_may_block_ = 0;
  int32_t num_unresolved_best_effort_may_block_ = 0;
  bool adjust_max_tasks_posted_ = false;
  bool worker_cleanup_disallowed_ = false;

  // In creation order; never more than kMaxNumberOfWorkers.
  std::vector<scoped_refptr<WorkerThread>> workers_;
  // The next worker's sequence number.
  size_t worker_sequence_num_ = 0;

  // Broadcast (or, for the semaphore kind, signaled) when a worker becomes
  // idle, and when a worker leaves its loop.
  ConditionVariable idle_workers_cv_{&lock_};
  size_t num_workers_exited_ = 0;
  ConditionVariable workers_exited_cv_{&lock_};

  // Set by Join; read by workers without the lock.
  SetOnceFlag join_called_;
};

// Work collected under the group's lock and done after it is released, when
// the executor is destroyed, in this order: the kind's wake-ups, the start of
// new workers, the posting of AdjustMaxTasks, the release of task sources.
// Lives on the stack of the operation that takes the lock; its lists keep a
// few entries inline, so the common case allocates nothing.
class ThreadGroup::ScopedCommandsExecutor {
 public:
  explicit ScopedCommandsExecutor(ThreadGroup* outer);
  ScopedCommandsExecutor(const ScopedCommandsExecutor&) = delete;
  ScopedCommandsExecutor& operator=(const ScopedCommandsExecutor&) = delete;
  ~ScopedCommandsExecutor();

  // For a group whose workers each sleep on their own event.
  void ScheduleWakeUp(scoped_refptr<WorkerThread> worker);
  // For a group whose workers share one semaphore.
  void ScheduleSignals(size_t num_signals) { num_signals_ += num_signals; }

  void ScheduleStart(scoped_refptr<WorkerThread> worker);
  void ScheduleAdjustMaxTasks();
  void ScheduleReleaseTaskSource(RegisteredTaskSource task_source);

  // Starts the scheduled workers and posts the adjustment now, with
  // `held_lock` (the group's, held by the caller) released meanwhile.
  void FlushWorkerCreation(Lock* held_lock);

  // What the kind's WakeUpWorkers sends.
  size_t num_wake_ups() const { return num_wake_ups_; }
  WorkerThread* wake_up(size_t index) const;
  size_t num_signals() const { return num_signals_; }

 private:
  // Decisions wake at most two workers; a few fit inline.
  static constexpr size_t kInlineWakeUps = 4;

  // Starts the workers and posts the adjustment (lock not held).
  void Flush();

  ThreadGroup* const outer_;

  scoped_refptr<WorkerThread> inline_wake_ups_[kInlineWakeUps];
  std::vector<scoped_refptr<WorkerThread>> more_wake_ups_;
  size_t num_wake_ups_ = 0;
  size_t num_signals_ = 0;

  std::vector<scoped_refptr<WorkerThread>> workers_to_start_;
  bool must_schedule_adjust_max_tasks_ = false;
  // Usually at most one per operation.
  RegisteredTaskSource task_source_to_release_;
  std::vector<RegisteredTaskSource> more_task_sources_to_release_;
};

// Holds the group's lock for a scope, like AutoLock. Every post and every
// finished task takes it, each for a short while: a taker that finds it
// held retries briefly before it sleeps, since sleeping and being woken cost
// far more than the wait.
class ThreadGroup::ScopedGroupLock {
 public:
  explicit ScopedGroupLock(Lock& lock);
  ScopedGroupLock(const ScopedGroupLock&) = delete;
  ScopedGroupLock& operator=(const ScopedGroupLock&) = delete;
  ~ScopedGroupLock() { lock_.Release(); }

 private:
  Lock& lock_;
};

// Holds a source that a worker of this group ran but that now belongs to
// another group; pushes it there once this group's lock is released (before
// the group's own executor runs: declare it after that executor).
class ThreadGroup::ScopedReenqueueExecutor {
 public:
  ScopedReenqueueExecutor();
  ScopedReenqueueExecutor(const ScopedReenqueueExecutor&) = delete;
  ScopedReenqueueExecutor& operator=(const ScopedReenqueueExecutor&) = delete;
  ~ScopedReenqueueExecutor();

  void SchedulePushTaskSourceAndWakeUpWorkers(
      TransactionWithRegisteredTaskSource transaction_with_task_source,
      ThreadGroup* destination);

 private:
  std::optional<TransactionWithRegisteredTaskSource> transaction_with_task_source_;
  ThreadGroup* destination_ = nullptr;
};

// The group's side of one worker: the worker's blocking observer (it raises
// and lowers the group's limits while the worker's task blocks), and the
// record of the task it runs. Each kind derives its worker delegate from this
// and from the WorkerThread::Delegate of its worker kind.
//
// The running-task fields are written under the group's lock by the worker's
// own thread; other threads read them under the lock.
class ThreadGroup::ThreadGroupWorkerDelegate : public BlockingObserver {
 public:
  ThreadGroupWorkerDelegate(const ThreadGroupWorkerDelegate&) = delete;
  ThreadGroupWorkerDelegate& operator=(const ThreadGroupWorkerDelegate&) = delete;
  ~ThreadGroupWorkerDelegate() override;

  // BlockingObserver, on the worker's thread; nothing outside a task.
  void BlockingStarted(BlockingType blocking_type) override;
  void BlockingTypeUpgraded() override;
  void BlockingEnded() override;

  // ---- Kind-specific, lock held ----

  // Whether `worker` may be reclaimed now.
  virtual bool CanCleanupLockRequired(const WorkerThread* worker) const = 0;
  // Whether `worker`, just woken, may take work; else it is idle again (or
  // reclaimed).
  virtual bool CanGetWorkLockRequired(ScopedCommandsExecutor* executor,
                                      WorkerThread* worker) = 0;
  // Reclaims `worker`: it leaves the group and exits at its next check.
  virtual void CleanupLockRequired(ScopedCommandsExecutor* executor, WorkerThread* worker) = 0;
  virtual void OnWorkerBecomesIdleLockRequired(ScopedCommandsExecutor* executor,
                                               WorkerThread* worker) = 0;

  // ---- Shared, lock held ----

  // AdjustMaxTasks: raises the limits once when the worker's blocking scope
  // has lasted the may-block threshold.
  void MaybeIncrementMaxTasksLockRequired();
  // Raises max tasks (unless already raised for this blocking scope) and,
  // for a best-effort task, max best-effort tasks (likewise).
  void IncrementMaxTasksLockRequired();
  // A worker running a continue-on-shutdown task stops counting.
  void OnShutdownStartedLockRequired(ScopedCommandsExecutor* executor);

 protected:
  ThreadGroupWorkerDelegate(TrackedRef<ThreadGroup> outer, bool is_excess);

  // Bodies shared by both kinds' WorkerThread::Delegate.
  TimeDelta ThreadPoolSleepTimeout() const;
  void OnMainEntryImpl(WorkerThread* worker);
  void OnMainExitImpl();
  void RecordUnnecessaryWakeupImpl() const;
  RegisteredTaskSource GetWorkImpl(WorkerThread* worker);
  // The first part of SwapFinishedTask (lock held): gives back a shutdown
  // increase and counts the task as finished.
  void OnTaskFinishedLockRequired();

  const TrackedRef<ThreadGroup> outer_;
  // Whether the worker may be reclaimed; fixed at creation.
  const bool is_excess_;

  // Set on the worker's thread at entry.
  WorkerThread* worker_ = nullptr;
  // Entered at entry, left at exit, on the worker's thread.
  std::unique_ptr<ScopedWindowsThreadEnvironment> scoped_environment_;

 private:
  friend class ThreadGroup;

  std::optional<TaskPriority> current_task_priority_;
  std::optional<TaskShutdownBehavior> current_shutdown_behavior_;
  // Null outside a blocking scope.
  TimeTicks blocking_start_time_;
  bool incremented_max_tasks_since_blocked_ = false;
  bool incremented_max_best_effort_tasks_since_blocked_ = false;
  bool incremented_max_tasks_for_shutdown_ = false;
};

// The worker-side delegate of a group worker of either kind: the
// WorkerThread::Delegate operations that both kinds share, over the group
// delegate. `WorkerDelegate` is the worker kind's delegate base; each kind
// adds its own SwapFinishedTask and lock-held operations.
template <typename WorkerDelegate>
class ThreadGroup::PooledWorkerDelegate : public ThreadGroup::ThreadGroupWorkerDelegate,
                                          public WorkerDelegate {
 public:
  template <typename... WorkerDelegateArgs>
  PooledWorkerDelegate(TrackedRef<ThreadGroup> outer,
                       bool is_excess,
                       WorkerDelegateArgs&&... worker_delegate_args)
      : ThreadGroupWorkerDelegate(std::move(outer), is_excess),
        WorkerDelegate(std::forward<WorkerDelegateArgs>(worker_delegate_args)...) {}
  PooledWorkerDelegate(const PooledWorkerDelegate&) = delete;
  PooledWorkerDelegate& operator=(const PooledWorkerDelegate&) = delete;
  ~PooledWorkerDelegate() override = default;

  // WorkerThread::Delegate:
  WorkerThread::ThreadLabel GetThreadLabel() const override {
    return WorkerThread::ThreadLabel::kPooled;
  }
  void OnMainEntry(WorkerThread* worker) override { OnMainEntryImpl(worker); }
  RegisteredTaskSource GetWork(WorkerThread* worker) override { return GetWorkImpl(worker); }
  TimeDelta GetSleepTimeout() override { return ThreadPoolSleepTimeout(); }
  void OnMainExit(WorkerThread* worker) override { OnMainExitImpl(); }
  void RecordUnnecessaryWakeup() override { RecordUnnecessaryWakeupImpl(); }
};

// The environment a worker thread enters (for COM_MTA, the multithreaded
// COM apartment), left when the object is destroyed on the same thread.
class ScopedWindowsThreadEnvironment {
 public:
  virtual ~ScopedWindowsThreadEnvironment() = default;
  // Whether the thread entered the environment.
  virtual bool Succeeded() const = 0;
};

// The environment of `environment`: none (null) for NONE; for COM_MTA the
// multithreaded apartment, through the Windows Runtime's entry points from
// Windows 8 on and through COM before.
std::unique_ptr<ScopedWindowsThreadEnvironment> GetScopedWindowsThreadEnvironment(
    ThreadGroup::WorkerEnvironment environment);

// Makes GetScopedWindowsThreadEnvironment use `factory` (null restores the
// default). For tests.
using ScopedWindowsThreadEnvironmentFactory =
    std::unique_ptr<ScopedWindowsThreadEnvironment> (*)(ThreadGroup::WorkerEnvironment);
void SetScopedWindowsThreadEnvironmentFactoryForTesting(
    ScopedWindowsThreadEnvironmentFactory factory);

}  // namespace internal
}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_THREAD_GROUP_H_
