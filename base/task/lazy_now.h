// LazyNow: a clock reading taken at most once and reused, so that one pass of
// the scheduler reads the clock once however many steps ask for the time.

#ifndef BASE_TASK_LAZY_NOW_H_
#define BASE_TASK_LAZY_NOW_H_

#include <optional>

#include "base/check.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"

namespace base {

class LazyNow {
 public:
  // A reading already taken.
  explicit LazyNow(TimeTicks now) : now_(now), tick_clock_(nullptr) {}
  // A reading taken from `tick_clock` on first use.
  explicit LazyNow(const TickClock* tick_clock) : tick_clock_(tick_clock) { CHECK(tick_clock); }
  // `now` when given, else a reading from `tick_clock` on first use.
  LazyNow(std::optional<TimeTicks> now, const TickClock* tick_clock)
      : now_(now), tick_clock_(tick_clock) {
    CHECK(now_ || tick_clock_);
  }
  LazyNow(LazyNow&&) = default;
  LazyNow(const LazyNow&) = delete;
  LazyNow& operator=(const LazyNow&) = delete;

  // The cached time, reading the clock the first time.
  TimeTicks Now() {
    if (!now_)
      now_ = tick_clock_->NowTicks();
    return *now_;
  }

  // Whether the clock was read (or a time was given).
  bool has_value() const { return now_.has_value(); }

 private:
  std::optional<TimeTicks> now_;
  const TickClock* tick_clock_;
};

}  // namespace base

#endif  // BASE_TASK_LAZY_NOW_H_
