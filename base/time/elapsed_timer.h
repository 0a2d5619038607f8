// ElapsedTimer: a stopwatch on the monotonic clock, started when it is made.

#ifndef BASE_TIME_ELAPSED_TIMER_H_
#define BASE_TIME_ELAPSED_TIMER_H_

#include "base/time/time.h"

namespace base {

class ElapsedTimer {
 public:
  // Starts the stopwatch at TimeTicks::Now().
  ElapsedTimer();

  // The time since the start (saturating).
  TimeDelta Elapsed() const;

 private:
  TimeTicks start_;
};

}  // namespace base

#endif  // BASE_TIME_ELAPSED_TIMER_H_
