/*
 * Defines the clocks' out-of-line destructors and the real clock, which reads TimeTicks::Now and
 * is shared through one leaked instance.
 */
#include "base/time/tick_clock.h"

namespace base {

TickClock::~TickClock() = default;

SystemTickClock::~SystemTickClock() = default;

TimeTicks SystemTickClock::NowTicks() const {
  return TimeTicks::Now();
}

// static
const SystemTickClock* SystemTickClock::GetInstance() {
  // The language initialises this static once, even under concurrent first calls; the heap object
  // is never deleted, so it outlives static destruction.
  static const SystemTickClock* const instance = new SystemTickClock;
  return instance;
}

}  // namespace base
