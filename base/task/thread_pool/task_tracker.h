// TaskTracker: the thread pool's admission and execution gate.
//
// Every pool task meets the tracker when it is posted (WillPostTask, then
// WillPostTaskNow when it becomes due), when its task source is queued
// (RegisterTaskSource) and when a worker runs it (RunAndPopNextTask). The
// tracker applies each task's shutdown behaviour against the pool's shutdown
// state, counts what shutdown must wait for and the incomplete task sources
// that a flush waits for, applies the priority run policy, and installs a
// task's context (sequence token, priority, sequence-local storage, current
// default runner) while it runs.
//
// Shutdown behaviours:
// - CONTINUE_ON_SHUTDOWN: refused once shutdown started; queued tasks that
//   have not started are cleared (destroyed unrun); a running one is not
//   waited for.
// - SKIP_ON_SHUTDOWN: refused once shutdown started; queued tasks are
//   cleared; a running one blocks shutdown until it returns.
// - BLOCK_SHUTDOWN: the source blocks shutdown from its registration until
//   it is unregistered. Undelayed posts are still admitted after shutdown
//   started, except from a thread whose drop counter
//   (ScopedDropLateBlockShutdownTasks, also raised while a continue-on-
//   shutdown task runs) is above 0.
// Delayed tasks of any behaviour are refused once shutdown started, and a
// delayed task taken to run after that runs as a closure that does nothing.
//
// All operations may be called from any thread. One tracker belongs to each
// ThreadPoolInstance; groups and workers hold it through TrackedRef, and its
// destruction waits until they have let go.

#ifndef BASE_TASK_THREAD_POOL_TASK_TRACKER_H_
#define BASE_TASK_THREAD_POOL_TASK_TRACKER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "base/containers/circular_deque.h"
#include "base/functional/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/task_annotator.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/task_source.h"
#include "base/task/thread_pool/tracked_ref.h"

namespace base::internal {

// Which priorities may run.
enum class CanRunPolicy : int32_t {
  kAll = 0,
  // USER_VISIBLE and USER_BLOCKING only.
  kForegroundOnly = 1,
  kNone = 2,
};

class TaskTracker {
 public:
  // Reads the switch "log-best-effort-tasks" when the process command line
  // exists. Not shut down; policy kAll.
  TaskTracker();
  TaskTracker(const TaskTracker&) = delete;
  TaskTracker& operator=(const TaskTracker&) = delete;
  // Waits until every TrackedRef to the tracker has been released.
  virtual ~TaskTracker();

  // ---- Shutdown ----

  // Starts shutdown: from now on tasks are refused or cleared by their
  // shutdown behaviour. Called once.
  void StartShutdown();
  // Waits until no block-shutdown source is registered and no
  // skip-on-shutdown task runs, then wakes Flush callers and runs the
  // FlushAsync callbacks. After StartShutdown.
  void CompleteShutdown();
  bool HasShutdownStarted() const;
  // Whether shutdown started and nothing blocks it any more.
  bool IsShutdownComplete() const;

  // ---- Flushing ----

  // Waits until no registered task source remains or shutdown is complete.
  void Flush();
  // Runs `flush_callback` (not empty) once no registered task source remains
  // or shutdown is complete: at once, on this thread, when that holds
  // already; else on the thread that brings it about.
  void FlushAsync(OneShotClosure flush_callback);

  // ---- Admission ----

  // Called when `task` is posted, before it is queued or handed to the
  // delayed task manager: gives it a sequence number (also when it is
  // refused) and answers whether it may be posted under `shutdown_behavior`.
  bool WillPostTask(Task* task, TaskShutdownBehavior shutdown_behavior);

  // Called when `task` is about to enter its task source (at once for an
  // undelayed task, when due for a delayed one): false for a delayed task
  // once shutdown started. Logs best-effort posts at INFO under the switch
  // "log-best-effort-tasks".
  bool WillPostTaskNow(const Task& task, TaskPriority priority) const;

  // Admits `task_source` for queuing. Empty when refused: shutdown started
  // and the source does not block shutdown (the reference is dropped). A
  // block-shutdown source blocks shutdown until it is unregistered.
  RegisteredTaskSource RegisterTaskSource(scoped_refptr<TaskSource> task_source);

  // Keeps a task that `WillPostTask` refused. It is not destroyed now: its
  // bound arguments may belong to sequences that are shutting down. It is
  // destroyed by DestroyRefusedTasks (the pool's Join), so that nothing leaks
  // and its destructors run once no pool thread is left.
  void KeepRefusedTask(Task task);
  // Destroys the kept refused tasks, outside any lock, oldest first.
  void DestroyRefusedTasks();
  size_t NumRefusedTasksForTesting() const;

  // Numbers a job's task record the first time the job is enqueued
  // (sequence number still -1); later calls leave it as it is.
  void WillEnqueueJob(Task& job_task);

  // ---- Running ----

  // Whether the current policy lets tasks of `priority` run.
  bool CanRunPriority(TaskPriority priority) const;
  // Stores the policy; the pool then tells its groups.
  void SetCanRunPolicy(CanRunPolicy policy);

  // Runs the next task of `task_source` (not empty; WillRunTask already
  // allowed it), or clears the source when its tasks may no longer run.
  // Returns the source when it must be queued again, else an empty handle
  // (the source then is unregistered).
  RegisteredTaskSource RunAndPopNextTask(RegisteredTaskSource task_source);

  // The same, but a source that must be queued again comes back with its
  // lock still held (the transaction in which it was told its task was
  // processed), so that the caller re-queues it without taking the lock
  // again. Nothing when the source needs no more running (it is then
  // unregistered, its lock released first).
  std::optional<TransactionWithRegisteredTaskSource> RunAndPopNextTaskKeepingTransaction(
      RegisteredTaskSource task_source);

  // A reference that makes the tracker's destruction wait for its release.
  TrackedRef<TaskTracker> GetTrackedRef() { return tracked_ref_factory_.GetTrackedRef(); }

  // Registered task sources not yet unregistered.
  int32_t NumIncompleteTaskSourcesForTesting() const {
    return num_incomplete_task_sources_.load(std::memory_order_acquire);
  }

 protected:
  // Runs `task` of `task_source` with `traits` inside the source's execution
  // environment; destroys the task's callback before the environment goes.
  virtual void RunTask(Task task, TaskSource* task_source, const TaskTraits& traits);

  // Hooks; they do nothing here.
  virtual void BeginCompleteShutdown(WaitableEvent& shutdown_event) {}
  virtual void AssertFlushAllowed() {}

 private:
  friend class RegisteredTaskSource;

  // Called by a RegisteredTaskSource being released.
  void UnregisterTaskSource(TaskSource* task_source);

  // Whether tasks of a source with `shutdown_behavior` may run now; a
  // skip-on-shutdown task allowed here blocks shutdown until AfterRunTask.
  bool BeforeRunTask(TaskShutdownBehavior shutdown_behavior);
  void AfterRunTask(TaskShutdownBehavior shutdown_behavior);

  // Removes one shutdown-blocking item (2 from the state word); signals the
  // shutdown event when that leaves shutdown started and unblocked.
  void DecrementShutdownBlockingCount();
  void SignalShutdownEvent();
  // Takes the flush callbacks and runs them outside the flush lock.
  void CallFlushCallbacks();

  // The three ways in, one per behaviour, so that a crash stack tells the
  // behaviour of the task that was running.
  void RunContinueOnShutdown(Task& task, const TaskTraits& traits, TaskSource* task_source);
  void RunSkipOnShutdown(Task& task, const TaskTraits& traits, TaskSource* task_source);
  void RunBlockShutdown(Task& task, const TaskTraits& traits, TaskSource* task_source);
  void RunTaskImpl(Task& task, const TaskTraits& traits, TaskSource* task_source);

  TaskAnnotator task_annotator_;

  const bool has_log_best_effort_tasks_switch_;

  // The counters that posting threads and workers write each get a cache
  // line of their own, apart from what every task only reads.
  static constexpr size_t kCacheLineSize = 64;

  std::atomic<int32_t> can_run_policy_{static_cast<int32_t>(CanRunPolicy::kAll)};

  // Bit 0: shutdown started. Bits 1-31: items blocking shutdown, 2 each.
  alignas(kCacheLineSize) std::atomic<int32_t> state_{0};

  alignas(kCacheLineSize) std::atomic<int32_t> num_incomplete_task_sources_{0};
  // Flush callers waiting plus FlushAsync callbacks pending: the last source
  // to go wakes and calls them only when there are any (it usually goes
  // with nobody flushing, once per burst of work).
  std::atomic<int32_t> num_flush_waiters_{0};

  // Guards the flush callbacks; the lock of the flush condition variable.
  mutable Lock flush_lock_;
  ConditionVariable flush_cv_;
  CircularDeque<OneShotClosure> flush_callbacks_;

  mutable Lock refused_tasks_lock_;
  std::vector<Task> refused_tasks_;

  // Guards the creation and signalling of the shutdown event, which exists
  // from StartShutdown on and is never replaced.
  mutable Lock shutdown_lock_;
  std::unique_ptr<WaitableEvent> shutdown_event_;

  // Source of task sequence numbers.
  alignas(kCacheLineSize) std::atomic<int32_t> num_tasks_posted_{0};

  // Last: destroyed (and waited for) first.
  TrackedRefFactory<TaskTracker> tracked_ref_factory_{this};
};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_TASK_TRACKER_H_
