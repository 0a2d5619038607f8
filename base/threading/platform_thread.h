// PlatformThread: operations on the calling thread.
//
// For now the two that waiting code needs: sleeping for a duration and
// giving the processor to another ready thread.

#ifndef BASE_THREADING_PLATFORM_THREAD_H_
#define BASE_THREADING_PLATFORM_THREAD_H_

#include "base/time/time.h"

namespace base {

class PlatformThread {
 public:
  PlatformThread() = delete;

  // Sleeps at least `duration` on the monotonic clock, whatever signals
  // arrive meanwhile. A zero or negative duration only yields; the maximum
  // duration sleeps forever.
  static void Sleep(TimeDelta duration);

  // Lets another ready thread run; returns at once when there is none.
  static void YieldCurrentThread();
};

}  // namespace base

#endif  // BASE_THREADING_PLATFORM_THREAD_H_
