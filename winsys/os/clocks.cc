#include "winsys/os/clocks.h"

#include <time.h>

namespace winsys {

namespace {

// The counter's units: 100 ns, the finest unit Windows's counter reports at
// its common 10 MHz.
constexpr int64_t kPerformanceCounterFrequency = 10'000'000;

}  // namespace

void GetSystemTimeAsFileTime(FILETIME* time) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  *time = TimespecToFileTime(now);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  count->QuadPart = static_cast<int64_t>(now.tv_sec) * kPerformanceCounterFrequency +
                    now.tv_nsec / (1'000'000'000 / kPerformanceCounterFrequency);
  return 1;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = kPerformanceCounterFrequency;
  return 1;
}

}  // namespace winsys
