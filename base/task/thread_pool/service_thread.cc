#include "base/task/thread_pool/service_thread.h"

namespace base::internal {

ServiceThread::ServiceThread() : Thread("ThreadPoolServiceThread") {}

ServiceThread::~ServiceThread() {
  // Joined here, not in ~Thread: the thread still makes virtual calls on this
  // object after its loop ends.
  Stop();
}

void ServiceThread::Run(RunLoop* run_loop) {
  Thread::Run(run_loop);
}

}  // namespace base::internal
