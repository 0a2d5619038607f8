// The system's clocks as the platform offers them: the wall clock as a
// FILETIME (GetSystemTimeAsFileTime) and the high-resolution monotonic
// performance counter with its frequency (QueryPerformanceCounter,
// QueryPerformanceFrequency).
//
// The wall clock is CLOCK_REALTIME: it follows the system clock, also when
// the clock is set. The performance counter is CLOCK_MONOTONIC counted in
// 100-ns units, so its frequency is a fixed 10 MHz, as on most Windows
// machines; it never goes back.

#ifndef WINSYS_OS_CLOCKS_H_
#define WINSYS_OS_CLOCKS_H_

#include <cstdint>

#include "winsys/base/file_time.h"
#include "winsys/base/win_types.h"

namespace winsys {

// A signed 64-bit count, as the performance-counter calls fill it.
struct LARGE_INTEGER {
  int64_t QuadPart = 0;
};

// Stores the current system time (100-ns units since 1601-01-01 UTC) in
// `time`, which must not be null.
void GetSystemTimeAsFileTime(FILETIME* time);

// Stores the performance counter's current count in `count` (not null).
// Always succeeds and returns nonzero.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);

// Stores the performance counter's counts per second in `frequency` (not
// null). The value never changes while the system runs. Always succeeds and
// returns nonzero.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

}  // namespace winsys

#endif  // WINSYS_OS_CLOCKS_H_
