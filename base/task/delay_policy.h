// DelayPolicy: how strictly a delayed task keeps its run time, and the
// earliest and latest run times that follow from a run time and a leeway.

#ifndef BASE_TASK_DELAY_POLICY_H_
#define BASE_TASK_DELAY_POLICY_H_

#include <stdint.h>

#include "base/time/time.h"

namespace base::subtle {

enum class DelayPolicy : int32_t {
  // May run up to its leeway after its run time, never before.
  kFlexibleNoSooner = 0,
  // May run up to its leeway before its run time, never after.
  kFlexiblePreferEarly = 1,
  kPrecise = 2,
};

// Run time minus leeway for kFlexiblePreferEarly, else the run time.
inline TimeTicks EarliestRunTime(TimeTicks run_time, TimeDelta leeway, DelayPolicy policy) {
  return policy == DelayPolicy::kFlexiblePreferEarly ? run_time - leeway : run_time;
}

// Run time plus leeway for kFlexibleNoSooner, else the run time.
inline TimeTicks LatestRunTime(TimeTicks run_time, TimeDelta leeway, DelayPolicy policy) {
  return policy == DelayPolicy::kFlexibleNoSooner ? run_time + leeway : run_time;
}

}  // namespace base::subtle

#endif  // BASE_TASK_DELAY_POLICY_H_
