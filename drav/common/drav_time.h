// The library's two clocks.
//
// MonotonicSeconds is the monotonic clock: the performance counter divided
// by its frequency, in seconds; only differences between readings mean
// anything. The task pumps time their delayed tasks with it.
//
// CurrentTimeMs is the wall clock: whole milliseconds since 1970-01-01
// 00:00 UTC, read from the system time. It follows the system clock, also
// when the clock is set, and is not monotonic. Every time the cache stores
// is of this clock. CurrentTimeMsWithFraction is the same reading before
// the truncation, with the microseconds as its fraction.
//
// Tests replace the sources both clocks read (SetClockSourcesForTesting).

#ifndef DRAV_COMMON_DRAV_TIME_H_
#define DRAV_COMMON_DRAV_TIME_H_

#include <cstdint>

namespace drav {

// Microseconds from 1601-01-01 (the system time's origin) to 1970-01-01.
inline constexpr uint64_t kMicrosecondsFrom1601To1970 = 11'644'473'600'000'000ull;

// Seconds on the monotonic clock. Any thread.
double MonotonicSeconds();

// Milliseconds since 1970-01-01 00:00 UTC, with the microseconds as the
// fraction. A system time before 1970 wraps to a huge value, as the
// unsigned arithmetic of the reading gives it. Any thread.
double CurrentTimeMsWithFraction();

// Whole milliseconds since 1970-01-01 00:00 UTC: CurrentTimeMsWithFraction
// truncated. Any thread.
uint64_t CurrentTimeMs();

// Replaces what the clocks read: `monotonic_seconds` in place of the
// performance counter over its frequency, `system_file_time` in place of the
// system time (100-ns units since 1601-01-01 UTC). Null restores the
// system's source. Safe while other threads read the clocks.
using MonotonicSecondsSource = double (*)();
using SystemFileTimeSource = uint64_t (*)();
void SetClockSourcesForTesting(MonotonicSecondsSource monotonic_seconds,
                               SystemFileTimeSource system_file_time);

}  // namespace drav

#endif  // DRAV_COMMON_DRAV_TIME_H_
