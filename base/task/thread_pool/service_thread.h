// ServiceThread: the thread pool's own thread "ThreadPoolServiceThread".
//
// It runs the delayed task manager's wake-ups (which hand ripe delayed tasks
// back to their sequences) and the thread groups' periodic upkeep; pool tasks
// themselves never run on it. The pool starts it first (default message pump,
// default options) and stops it first.

#ifndef BASE_TASK_THREAD_POOL_SERVICE_THREAD_H_
#define BASE_TASK_THREAD_POOL_SERVICE_THREAD_H_

#include "base/threading/thread.h"

namespace base::internal {

class ServiceThread : public Thread {
 public:
  // The thread is named "ThreadPoolServiceThread"; StartWithOptions starts it.
  ServiceThread();
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;
  // Stops and joins the thread when it still runs.
  ~ServiceThread() override;

 private:
  // Runs the thread's run loop until the thread is stopped.
  void Run(RunLoop* run_loop) override;
};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_SERVICE_THREAD_H_
