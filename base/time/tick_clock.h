// TickClock: an object that reads monotonic time, so that code which waits or
// measures can be handed a clock instead of calling TimeTicks::Now itself.
// SystemTickClock is the real clock; a test may hand over a clock it steps.

#ifndef BASE_TIME_TICK_CLOCK_H_
#define BASE_TIME_TICK_CLOCK_H_

#include "base/time/time.h"

namespace base {

class TickClock {
 public:
  virtual ~TickClock();

  // The clock's current monotonic time.
  virtual TimeTicks NowTicks() const = 0;
};

class SystemTickClock : public TickClock {
 public:
  SystemTickClock() = default;
  SystemTickClock(const SystemTickClock&) = delete;
  SystemTickClock& operator=(const SystemTickClock&) = delete;
  ~SystemTickClock() override;

  // TimeTicks::Now().
  TimeTicks NowTicks() const override;

  // The process-wide instance, created on first use and never destroyed.
  static const SystemTickClock* GetInstance();
};

}  // namespace base

#endif  // BASE_TIME_TICK_CLOCK_H_
