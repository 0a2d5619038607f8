#include "base/threading/platform_thread.h"

#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <time.h>

namespace base {

void PlatformThread::Sleep(TimeDelta duration) {
  const int64_t microseconds = duration.InMicroseconds();
  if (microseconds <= 0) {
    YieldCurrentThread();
    return;
  }
  // An absolute deadline on the monotonic clock: a signal that interrupts
  // the sleep only resumes it for the rest, and wall-clock changes do not
  // shorten it. The maximum duration gives a deadline that never comes.
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += microseconds / 1000000;
  deadline.tv_nsec += (microseconds % 1000000) * 1000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void PlatformThread::YieldCurrentThread() {
  sched_yield();
}

}  // namespace base
