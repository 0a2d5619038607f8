// WorkerThreadObserver: what an embedder learns about the thread pool's worker
// threads as they start and end.
//
// The pool's Start takes one (or none) and every worker it starts, in the
// thread groups and among the single-thread runners' workers, calls it on its
// own thread: once when its main function is entered, before it runs any
// task, and once when the main function is about to be left, after its last
// task. An embedder uses it to set up and tear down per-thread state (a
// profiler registration, say). The observer must outlive every worker.

#ifndef BASE_TASK_THREAD_POOL_WORKER_THREAD_OBSERVER_H_
#define BASE_TASK_THREAD_POOL_WORKER_THREAD_OBSERVER_H_

namespace base {

class WorkerThreadObserver {
 public:
  virtual ~WorkerThreadObserver() = default;

  // On the worker's thread, before the worker asks for its first task.
  virtual void OnWorkerThreadMainEntry() = 0;

  // On the worker's thread, after its last task, just before it ends.
  virtual void OnWorkerThreadMainExit() = 0;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_WORKER_THREAD_OBSERVER_H_
