// PooledSingleThreadTaskRunnerManager: the thread pool's single-thread task
// runners and the worker threads they run on.
//
// A single-thread runner's tasks all run, one at a time and in posting order,
// on one worker thread that belongs to no thread group. The runner either
// gets a thread of its own (DEDICATED; the thread ends when the runner goes
// away) or shares one (SHARED) with every other shared runner of the same
// environment (environment_config.h) and the same continue-on-shutdown choice;
// shared threads live until the manager is joined. Threads are named
// "ThreadPoolSingleThread" + ("Shared" when shared) + the environment's word +
// the manager's running worker number, e.g.
// "ThreadPoolSingleThreadSharedForegroundBlocking0".
//
//   PooledSingleThreadTaskRunnerManager manager(tracker.GetTrackedRef(),
//                                               &delayed_task_manager);
//   scoped_refptr<SingleThreadTaskRunner> runner = manager.CreateSingleThreadTaskRunner(
//       {TaskPriority::USER_BLOCKING}, SingleThreadTaskRunnerThreadMode::DEDICATED);
//   runner->PostTask(FROM_HERE, BindOneShot(&Work));   // queued until Start
//   manager.Start(observer);
//   ...
//   manager.Join();   // tests: every worker ends, queued tasks are destroyed
//
// Posting: undelayed tasks are admitted by the task tracker and queued into
// the worker's own priority queue, waking the worker when the tracker's run
// policy lets the task's priority run; delayed tasks wait in the delayed task
// manager and are queued the same way once due. A task that the tracker
// refuses at posting is never run nor destroyed (its bound arguments may not
// be safe to destroy once shutdown has started); the post returns false.
// Runners of a manager that has been destroyed or joined refuse posts and
// destroy the task.
//
// One manager exists at a time (the pool's). Every operation may be called
// from any thread; the manager's lock guards its worker lists, each worker
// has a lock of its own for its queue, and workers are started, woken,
// joined and released outside those locks.

#ifndef BASE_TASK_THREAD_POOL_POOLED_SINGLE_THREAD_TASK_RUNNER_MANAGER_H_
#define BASE_TASK_THREAD_POOL_POOLED_SINGLE_THREAD_TASK_RUNNER_MANAGER_H_

#include <stdint.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "base/synchronization/lock.h"
#include "base/task/single_thread_task_runner_thread_mode.h"
#include "base/task/task_runner.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/environment_config.h"
#include "base/task/thread_pool/tracked_ref.h"
#include "base/task/thread_pool/worker_thread.h"
#include "base/threading/platform_thread.h"

namespace base {

class WorkerThreadObserver;

namespace internal {

class DelayedTaskManager;
class TaskTracker;

class PooledSingleThreadTaskRunnerManager {
 public:
  // Admits and runs tasks through `task_tracker`; hands delayed tasks to
  // `delayed_task_manager` (not owned; it outlives the manager's runners'
  // delayed posts). Marks the process as having a live manager.
  PooledSingleThreadTaskRunnerManager(TrackedRef<TaskTracker> task_tracker,
                                      DelayedTaskManager* delayed_task_manager);
  PooledSingleThreadTaskRunnerManager(const PooledSingleThreadTaskRunnerManager&) = delete;
  PooledSingleThreadTaskRunnerManager& operator=(const PooledSingleThreadTaskRunnerManager&) =
      delete;
  // Marks the process as having no live manager (its runners refuse posts
  // from now on) and releases the workers. Join first: a worker still
  // running keeps its thread and its reference to the tracker.
  ~PooledSingleThreadTaskRunnerManager();

  // Starts the workers created so far, and from now on each new worker as it
  // is created; `worker_thread_observer` (may be null; it outlives the
  // workers) is told of each worker thread's entry and exit. Also decides,
  // for the runners created from now on, whether the utility environments are
  // used (CanUseUtilityThreadTypeForWorkerThread and the feature
  // "UseUtilityThreadGroup"). Call once.
  void Start(WorkerThreadObserver* worker_thread_observer = nullptr);

  // Called after the tracker's CanRunPolicy changed: wakes every worker that
  // sleeps although its queue now holds a task that may run. Nothing before
  // Start.
  void DidUpdateCanRunPolicy();

  // A new runner whose tasks carry `traits` and run on a new worker
  // (DEDICATED) or on the shared worker of the traits' environment and
  // continue-on-shutdown choice (SHARED; created on first use). A worker
  // created after Start is started at once.
  scoped_refptr<SingleThreadTaskRunner> CreateSingleThreadTaskRunner(
      const TaskTraits& traits,
      SingleThreadTaskRunnerThreadMode thread_mode);

  // Removes `worker` from the manager's workers and lets it end on its own.
  // Nothing while Join runs. The process stops (check "worker_iter !=
  // workers_.end()") when the manager does not hold `worker`.
  void UnregisterWorkerThread(WorkerThread* worker);

  // Makes every worker end and waits for its thread; the tasks still queued
  // are destroyed unrun when their worker goes. Then releases the shared
  // workers. The runners refuse posts from now on. For tests and the pool's
  // join; call once, after posting has stopped.
  void Join();

 private:
  class PooledSingleThreadTaskRunner;
  class WorkerThreadDelegate;

  // Shared workers, by environment, then: [0] continue-on-shutdown runners,
  // [1] the others.
  using SharedWorkerThreads =
      std::array<std::array<scoped_refptr<WorkerThreadWaitableEvent>, 2>, ENVIRONMENT_COUNT>;

  // Builds a worker named `name` and appends it to the workers (lock held).
  scoped_refptr<WorkerThreadWaitableEvent> CreateAndRegisterWorkerThreadLockRequired(
      const std::string& name,
      SingleThreadTaskRunnerThreadMode thread_mode,
      ThreadType thread_type);

  // Takes every shared worker out of its slot and unregisters it.
  void ReleaseSharedWorkerThreads();

  // Whether this manager is still the live one and not joined: its runners
  // may then use their worker.
  bool AcceptsPosts() const;

  const TrackedRef<TaskTracker> task_tracker_;
  DelayedTaskManager* const delayed_task_manager_;
  // Tells this manager apart from any manager created after it.
  const uint64_t manager_id_;
  // Written by Start before it takes the lock that publishes `started_`.
  WorkerThreadObserver* worker_thread_observer_ = nullptr;
  // Set when Join begins.
  std::atomic<bool> joined_{false};

  // Guards what follows.
  Lock lock_;
  // In creation order; emptied while Join runs.
  std::vector<scoped_refptr<WorkerThreadWaitableEvent>> workers_;
  // Numbers the workers' names.
  uint32_t next_worker_id_ = 0;
  SharedWorkerThreads shared_worker_threads_;
  bool started_ = false;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_POOLED_SINGLE_THREAD_TASK_RUNNER_MANAGER_H_
