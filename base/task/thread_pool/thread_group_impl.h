// ThreadGroupImpl: the thread group in which every worker sleeps on its own
// wake-up event (WorkerThreadWaitableEvent). This is the kind the pool uses.
//
// Idle workers wait in an idle set (worker_thread_set.h); the group wakes the
// lowest-numbered ones first, at most two per decision, and keeps one idle
// worker ready while it is below max tasks, so a post rarely waits for a
// thread to be created. The idle workers that the next decision would wake
// watch for their wake-up for about 100 microseconds before they sleep, so
// that a steady stream of short tasks costs no system calls. Workers are
// created on demand (never more than max tasks, nor 256). A worker that may
// be reclaimed ("excess": created beyond the first max tasks, or every worker
// when "NoWorkerThreadReclaim" is off) sleeps at most 1.1 x the reclaim time;
// when it wakes after having been idle behind the front of the idle set for
// the reclaim time, it leaves the group and its thread ends.
//
// Workers are named "ThreadPool<thread group label>Worker" and record the
// wake-ups that found no work in the boolean histogram
// "ThreadPool.UnnecessaryWakeup.<histogram label>".
//
// See thread_group.h for the interface and its thread-safety rules.

#ifndef BASE_TASK_THREAD_POOL_THREAD_GROUP_IMPL_H_
#define BASE_TASK_THREAD_POOL_THREAD_GROUP_IMPL_H_

#include <stddef.h>

#include <memory>

#include "base/task/thread_pool/thread_group.h"
#include "base/task/thread_pool/tracked_ref.h"
#include "base/task/thread_pool/worker_thread.h"
#include "base/task/thread_pool/worker_thread_set.h"

namespace base::internal {

class ThreadGroupImpl : public ThreadGroup {
 public:
  using ThreadGroup::ThreadGroup;
  ThreadGroupImpl(const ThreadGroupImpl&) = delete;
  ThreadGroupImpl& operator=(const ThreadGroupImpl&) = delete;
  ~ThreadGroupImpl() override;

 private:
  class WaitableEventWorkerDelegate;

  // ThreadGroup:
  size_t NumberOfIdleWorkersLockRequired() const override;
  void WakeUpWorkers(ScopedCommandsExecutor& executor) override;
  void EnsureEnoughWorkersLockRequired(ScopedCommandsExecutor* executor) override;
  ThreadGroupWorkerDelegate* GetWorkerDelegate(WorkerThread* worker) override;
  void OnWorkersJoinedLockRequired() override;

  // Creates a worker and puts it in the idle set unless the set holds one,
  // or the group has max-tasks (or 256) workers already.
  void MaintainAtLeastOneIdleWorkerLockRequired(ScopedCommandsExecutor* executor);

  // Creates a worker (started by `executor` after the lock) and adds it to
  // the workers.
  scoped_refptr<WorkerThreadWaitableEvent> CreateAndRegisterWorkerLockRequired(
      ScopedCommandsExecutor* executor);

  // Idle workers, lowest sequence number first.
  WorkerThreadSet idle_workers_set_;

  // Last: waits, when destroyed, for the workers' references to the group.
  TrackedRefFactory<ThreadGroup> tracked_ref_factory_{this};
};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_THREAD_GROUP_IMPL_H_
