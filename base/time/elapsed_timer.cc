/*
 * Records TimeTicks::Now at construction; Elapsed returns the time passed since then.
 */
#include "base/time/elapsed_timer.h"

namespace base {

ElapsedTimer::ElapsedTimer() : start_(TimeTicks::Now()) {}

TimeDelta ElapsedTimer::Elapsed() const {
  return TimeTicks::Now() - start_;
}

}  // namespace base
