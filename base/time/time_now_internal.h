// The clock machinery behind TimeTicks::Now, Time::Now and
// Time::EnableHighResolutionTimer that tests reach directly: the two tick
// sources, the wall-clock baseline and the timer-resolution bookkeeping.
// Nothing outside base/time includes this file.

#ifndef BASE_TIME_TIME_NOW_INTERNAL_H_
#define BASE_TIME_TIME_NOW_INTERNAL_H_

#include <stdint.h>

#include "base/time/time.h"

namespace base::internal {

// Microseconds of a performance-counter reading of |count| at |frequency|
// counts per second (integer division; large counts are split so that the
// product does not overflow).
int64_t PerformanceCountToMicroseconds(int64_t count, int64_t frequency);

// The high-resolution tick source: the performance counter.
TimeTicks PerformanceCounterTicksNow();

// The fallback tick source: a 32-bit millisecond count extended to 64 bits by
// counting its wrap-arounds in a process-wide state word.
TimeTicks RolloverTicksNow();

// The millisecond source of RolloverTicksNow.
using MillisecondTickFunction = uint32_t (*)();

// While alive, RolloverTicksNow reads |source| and starts from a cleared
// rollover state; the real source and state come back when it ends. Only one
// may be alive at a time, and only while no other thread reads the rollover
// source.
class ScopedMillisecondTickOverride {
 public:
  explicit ScopedMillisecondTickOverride(MillisecondTickFunction source);
  ScopedMillisecondTickOverride(const ScopedMillisecondTickOverride&) = delete;
  ScopedMillisecondTickOverride& operator=(const ScopedMillisecondTickOverride&) = delete;
  ~ScopedMillisecondTickOverride();

 private:
  MillisecondTickFunction previous_source_;
  uint32_t previous_state_;
};

// Publishes a wall-clock baseline as a resynchronisation would: Time::Now then
// reports |time| + (ticks now - |ticks|) until the next resynchronisation.
void SetWallClockBaselineForTesting(Time time, TimeTicks ticks);

// A snapshot of the timer-resolution bookkeeping.
struct HighResolutionTimerState {
  int32_t activation_count;
  uint32_t period_ms;  // 0, or the requested period while one is active.
  TimeTicks request_start;
  TimeDelta active_time;  // Accumulated over the requests that ended.
};
HighResolutionTimerState GetHighResolutionTimerStateForTesting();

}  // namespace base::internal

#endif  // BASE_TIME_TIME_NOW_INTERNAL_H_
