// ThreadGroupSemaphore: the thread group whose workers all sleep on one
// counting semaphore (WorkerThreadSemaphore). The pool builds it instead of
// ThreadGroupImpl when the feature "ThreadGroupSemaphore" is on (it is off by
// default).
//
// There is no idle set: the group counts the workers it has signalled awake
// (num_awake) and releases the semaphore once for each further worker that
// must wake; which waiting worker takes a signal is up to the system. The
// group keeps one worker more than it wants awake and creates at most
// "max_num_workers_created" (a parameter of the feature, 2) workers per
// decision. A reclaimable worker whose wait times out (after 1.1 x the
// reclaim time) leaves the group.
//
// Otherwise it behaves as thread_group.h says.

#ifndef BASE_TASK_THREAD_POOL_THREAD_GROUP_SEMAPHORE_H_
#define BASE_TASK_THREAD_POOL_THREAD_GROUP_SEMAPHORE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "base/task/thread_pool/thread_group.h"
#include "base/task/thread_pool/tracked_ref.h"
#include "base/task/thread_pool/worker_thread.h"

namespace base::internal {

class ThreadGroupSemaphore : public ThreadGroup {
 public:
  // The semaphore starts at count 0.
  using ThreadGroup::ThreadGroup;
  ThreadGroupSemaphore(const ThreadGroupSemaphore&) = delete;
  ThreadGroupSemaphore& operator=(const ThreadGroupSemaphore&) = delete;
  ~ThreadGroupSemaphore() override;

  // The workers signalled awake that have not gone idle again.
  int32_t NumAwakeForTesting() const;

 private:
  class SemaphoreWorkerDelegate;

  // ThreadGroup:
  size_t NumberOfIdleWorkersLockRequired() const override;
  void WakeUpWorkers(ScopedCommandsExecutor& executor) override;
  void EnsureEnoughWorkersLockRequired(ScopedCommandsExecutor* executor) override;
  ThreadGroupWorkerDelegate* GetWorkerDelegate(WorkerThread* worker) override;
  // Signals the semaphore once per worker: a worker takes any signal.
  void WakeUpWorkersForJoinLockRequired(ScopedCommandsExecutor* executor) override;

  // Creates a worker (started by `executor` after the lock) unless the group
  // has max-tasks (or 256) workers already.
  void CreateWorkerLockRequired(ScopedCommandsExecutor* executor);

  Semaphore semaphore_{0};

  // Guarded by the lock; never below 0.
  int32_t num_active_signals_ = 0;

  // Last: waits, when destroyed, for the workers' references to the group.
  TrackedRefFactory<ThreadGroup> tracked_ref_factory_{this};
};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_THREAD_GROUP_SEMAPHORE_H_
