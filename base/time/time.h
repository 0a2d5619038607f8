// Time values: TimeDelta (durations), Time (wall time), TimeTicks (monotonic
// time) and ThreadTicks (CPU time of the calling thread).
//
// All four are signed 64-bit microsecond counts. Time counts from 1601-01-01
// 00:00:00 UTC (the FILETIME epoch); TimeTicks and ThreadTicks count from an
// arbitrary origin. The largest and smallest values are +infinity and
// -infinity ("never" for a deadline), and arithmetic saturates instead of
// wrapping:
//   - adding a delta: an infinite right operand wins, an infinite left operand
//     stays, adding opposite infinities stops the process, a finite overflow
//     clamps to the nearest limit; subtracting a delta adds its negation
//     (whose negation of an infinity is the opposite infinity);
//   - the difference of two points in time is exact, clamped on overflow;
//   - multiplying a delta by an integer clamps by the signs of the operands.
//
// The clocks that produce these values are in time_now.cc; this file also
// offers the FILETIME and broken-down ("exploded") conversions, FormatTimeUtc
// and the duration parser ParseTimeDelta.

#ifndef BASE_TIME_TIME_H_
#define BASE_TIME_TIME_H_

#include <stdint.h>

#include <compare>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string_view>

namespace base {

namespace time_internal {

inline constexpr int64_t kInfinity = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kNegativeInfinity = std::numeric_limits<int64_t>::min();

// Stops the process: the sum of +infinity and -infinity has no value.
[[noreturn]] void OppositeInfinitiesAdded();

constexpr bool IsInfinite(int64_t value) {
  return value == kInfinity || value == kNegativeInfinity;
}

// a + b with the infinity rules above.
constexpr int64_t AddWithInfinities(int64_t a, int64_t b) {
  if (IsInfinite(b)) {
    if (IsInfinite(a) && a != b)
      OppositeInfinitiesAdded();
    return b;
  }
  if (IsInfinite(a))
    return a;
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? kInfinity : kNegativeInfinity;
  return sum;
}

// -value, where the negation of an infinity is the opposite infinity.
constexpr int64_t NegateWithInfinities(int64_t value) {
  if (value == kInfinity)
    return kNegativeInfinity;
  if (value == kNegativeInfinity)
    return kInfinity;
  return -value;
}

// a - b exactly, clamped to the limit on the side of the true difference.
constexpr int64_t ClampedDifference(int64_t a, int64_t b) {
  int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference))
    return a >= b ? kInfinity : kNegativeInfinity;
  return difference;
}

// a * b exactly, or the limit given by the signs of the operands.
constexpr int64_t ClampedProduct(int64_t a, int64_t b) {
  int64_t product;
  if (__builtin_mul_overflow(a, b, &product))
    return (a < 0) == (b < 0) ? kInfinity : kNegativeInfinity;
  return product;
}

}  // namespace time_internal

class TimeDelta {
 public:
  constexpr TimeDelta() = default;

  // Durations from a count of a unit; counts too large for the microsecond
  // range saturate to the infinity of their sign.
  static constexpr TimeDelta Microseconds(int64_t us) { return TimeDelta(us); }
  static constexpr TimeDelta Milliseconds(int64_t ms) { return FromUnits(ms, 1'000); }
  static constexpr TimeDelta Seconds(int64_t s) { return FromUnits(s, 1'000'000); }
  static constexpr TimeDelta Minutes(int64_t m) { return FromUnits(m, 60'000'000); }
  static constexpr TimeDelta Hours(int64_t h) { return FromUnits(h, 3'600'000'000); }
  static constexpr TimeDelta Days(int64_t d) { return FromUnits(d, 86'400'000'000); }

  // A duration from a microsecond count given as a double: values at or below
  // 9.223372036854775e18 and above -2^63 are truncated toward zero, values at
  // or below -2^63 give -infinity, larger ones +infinity, NaN gives 0.
  static TimeDelta FromMicrosecondsD(double us);

  static constexpr TimeDelta Max() { return TimeDelta(time_internal::kInfinity); }
  static constexpr TimeDelta Min() { return TimeDelta(time_internal::kNegativeInfinity); }

  constexpr bool is_zero() const { return delta_ == 0; }
  constexpr bool is_max() const { return delta_ == time_internal::kInfinity; }
  constexpr bool is_min() const { return delta_ == time_internal::kNegativeInfinity; }
  constexpr bool is_inf() const { return time_internal::IsInfinite(delta_); }

  constexpr int64_t InMicroseconds() const { return delta_; }
  // Whole milliseconds, truncated toward zero; an infinity gives the limit of
  // its sign.
  constexpr int64_t InMilliseconds() const { return is_inf() ? delta_ : delta_ / 1'000; }
  // Whole milliseconds, rounded toward +infinity; an infinity gives the limit
  // of its sign.
  constexpr int64_t InMillisecondsRoundedUp() const {
    if (is_inf())
      return delta_;
    const int64_t ms = delta_ / 1'000;
    return ms * 1'000 < delta_ ? ms + 1 : ms;
  }
  // Seconds as a double; the infinities give the double infinities.
  double InSecondsF() const;

  constexpr TimeDelta operator+(TimeDelta other) const {
    return TimeDelta(time_internal::AddWithInfinities(delta_, other.delta_));
  }
  constexpr TimeDelta operator-(TimeDelta other) const { return *this + -other; }
  constexpr TimeDelta operator-() const {
    return TimeDelta(time_internal::NegateWithInfinities(delta_));
  }
  constexpr TimeDelta operator*(int64_t factor) const {
    return TimeDelta(time_internal::ClampedProduct(delta_, factor));
  }
  // The remainder of the division, with the sign of this duration. A zero
  // divisor stops the process.
  TimeDelta operator%(TimeDelta divisor) const;

  TimeDelta& operator+=(TimeDelta other) { return *this = *this + other; }
  TimeDelta& operator-=(TimeDelta other) { return *this = *this - other; }
  TimeDelta& operator*=(int64_t factor) { return *this = *this * factor; }

  constexpr auto operator<=>(const TimeDelta&) const = default;

 private:
  constexpr explicit TimeDelta(int64_t us) : delta_(us) {}

  static constexpr TimeDelta FromUnits(int64_t count, int64_t unit) {
    return TimeDelta(time_internal::ClampedProduct(count, unit));
  }

  int64_t delta_ = 0;
};

constexpr TimeDelta operator*(int64_t factor, TimeDelta delta) {
  return delta * factor;
}

namespace time_internal {

// The arithmetic and comparisons shared by the three kinds of point in time.
// Points of different kinds neither mix nor compare.
template <class TimeClass>
class TimeBase {
 public:
  static constexpr TimeClass Max() { return TimeClass(kInfinity); }
  static constexpr TimeClass Min() { return TimeClass(kNegativeInfinity); }

  constexpr bool is_null() const { return us_ == 0; }
  constexpr bool is_max() const { return us_ == kInfinity; }
  constexpr bool is_min() const { return us_ == kNegativeInfinity; }
  constexpr bool is_inf() const { return IsInfinite(us_); }

  constexpr TimeClass operator+(TimeDelta delta) const {
    return TimeClass(AddWithInfinities(us_, delta.InMicroseconds()));
  }
  constexpr TimeClass operator-(TimeDelta delta) const { return *this + -delta; }
  constexpr TimeDelta operator-(TimeBase other) const {
    return TimeDelta::Microseconds(ClampedDifference(us_, other.us_));
  }
  TimeClass& operator+=(TimeDelta delta) { return Self() = *this + delta; }
  TimeClass& operator-=(TimeDelta delta) { return Self() = *this - delta; }

  constexpr auto operator<=>(const TimeBase&) const = default;

 protected:
  constexpr explicit TimeBase(int64_t us) : us_(us) {}

  int64_t us_;

 private:
  TimeClass& Self() { return static_cast<TimeClass&>(*this); }
};

}  // namespace time_internal

// Wall time: microseconds since 1601-01-01 00:00:00 UTC. 0 is the null time.
class Time : public time_internal::TimeBase<Time> {
 public:
  // Broken-down time. Fields in this order: year, month (1-12), day of week
  // (0-6, Sunday 0), day of month (1-31), hour, minute, second, millisecond.
  struct Exploded {
    int32_t year;
    int32_t month;
    int32_t day_of_week;
    int32_t day_of_month;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
  };

  // The null time.
  constexpr Time() : TimeBase(0) {}

  static constexpr Time FromDeltaSinceWindowsEpoch(TimeDelta delta) {
    return Time(delta.InMicroseconds());
  }
  constexpr TimeDelta ToDeltaSinceWindowsEpoch() const { return TimeDelta::Microseconds(us_); }

  // The current wall time: derived from TimeTicks and re-synchronised with the
  // system clock at least every 60 seconds of tick time.
  static Time Now();
  // The system clock read now; it also re-synchronises Now() with it.
  static Time NowFromSystemTime();

  // A FILETIME value (100-ns units since 1601): 0 gives the null time, all 64
  // bits set the maximum time, anything else (read as signed) / 10.
  static constexpr Time FromFileTime(uint64_t file_time) {
    if (file_time == 0)
      return Time();
    if (file_time == ~uint64_t{0})
      return Max();
    return Time(static_cast<int64_t>(file_time) / 10);
  }
  // The FILETIME value: the maximum time, and any time too late to be
  // expressed in 100-ns units, give all 64 bits set; otherwise microseconds
  // x 10 (so the null time gives 0).
  constexpr uint64_t ToFileTime() const {
    int64_t file_time;
    if (is_max() || (us_ > 0 && __builtin_mul_overflow(us_, int64_t{10}, &file_time)))
      return ~uint64_t{0};
    return static_cast<uint64_t>(us_) * 10;
  }

  // Fills |exploded| with this time in UTC, or in the current local time zone
  // when |is_local|. A time before 1601 or too late for a FILETIME, or a
  // failed time-zone conversion, gives all fields 0.
  void Explode(bool is_local, Exploded* exploded) const;

  // Converts |exploded| (local time when |is_local|) to a Time. Every field
  // must be below 65,536 and the fields must name an existing instant between
  // the years 1601 and 30827 (the day of week is ignored); otherwise |time|
  // becomes the null time and the result is false.
  static bool FromExploded(bool is_local, const Exploded& exploded, Time* time);

  // Counts requests for fine timer resolution: while more have been made with
  // |activate| true than false, an 8 ms timer period stays requested, and the
  // time during which one was requested is accumulated. Always true.
  static bool EnableHighResolutionTimer(bool activate);

 private:
  friend class time_internal::TimeBase<Time>;
  constexpr explicit Time(int64_t us) : TimeBase(us) {}
};

// Monotonic time from an arbitrary origin. The maximum value means "never".
class TimeTicks : public time_internal::TimeBase<TimeTicks> {
 public:
  constexpr TimeTicks() : TimeBase(0) {}

  // The monotonic clock, read through the process-wide clock table; the tick
  // source is chosen once, on the first read.
  static TimeTicks Now();

  // True when the chosen tick source is the high-resolution performance
  // counter (chooses the source if nothing has read the clock yet).
  static bool IsHighResolution();

  // The first point of the grid {tick_phase + k * tick_interval} at or after
  // this one; a point on the grid is returned unchanged. A zero or infinite
  // interval, or a distance to the phase beyond the finite range, leaves the
  // distance as it is.
  TimeTicks SnappedToNextTick(TimeTicks tick_phase, TimeDelta tick_interval) const;

 private:
  friend class time_internal::TimeBase<TimeTicks>;
  constexpr explicit TimeTicks(int64_t us) : TimeBase(us) {}
};

// CPU time of the calling thread, from an arbitrary origin.
class ThreadTicks : public time_internal::TimeBase<ThreadTicks> {
 public:
  constexpr ThreadTicks() : TimeBase(0) {}

  // The calling thread's CPU time. It is 0 until the time-stamp counter rate
  // has been measured, i.e. during the first 50 ms after the first call.
  static ThreadTicks Now();

  // True when the processor has an invariant (non-stop) time-stamp counter.
  static bool IsSupported();

 private:
  friend class time_internal::TimeBase<ThreadTicks>;
  constexpr explicit ThreadTicks(int64_t us) : TimeBase(us) {}
};

// Writes |time| as "YYYY-MM-DD hh:mm:ss.uuuuuu UTC". A time that cannot be
// exploded prints zeros for the date and time; the digits after the point are
// the microseconds modulo 1,000,000, with the sign of the time.
void FormatTimeUtc(std::ostream& out, Time time);

// Reads a duration written as an optionally signed sum of number-and-unit
// terms ("1h30m", "-1.5s", "+250ms"); units are ns, us, ms, s, m, h, d
// (nanoseconds count as nothing). "inf" and "-inf" are the infinities and "0"
// needs no unit. Gives nothing for empty or malformed text, a missing unit or
// an integer part beyond the 64-bit range; large values saturate.
std::optional<TimeDelta> ParseTimeDelta(std::string_view text);

}  // namespace base

#endif  // BASE_TIME_TIME_H_
