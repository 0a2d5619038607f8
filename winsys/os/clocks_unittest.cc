/*
 * Checks the clock calls against the C++ standard clocks. The wall-clock reading must fall between
 * two system_clock readings taken around it, once converted from 1601-based to 1970-based
 * microseconds. The performance counter must report the same 10,000,000 frequency on every call
 * and never decrease across a thousand back-to-back reads. Over a 50 ms sleep it must count at
 * least the sleep and no more than the bracketing steady-clock span.
 */
#include "winsys/os/clocks.h"

#include <time.h>

#include <chrono>
#include <thread>

#include "gtest/gtest.h"

namespace winsys {
namespace {

TEST(GetSystemTimeAsFileTime, CountsFrom1601LikeTheSystemClock) {
  const int64_t before = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  const int64_t after = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  // 1970-01-01 is 11,644,473,600 s after 1601-01-01; the reading lies
  // between the two system-clock readings (to the microsecond).
  const int64_t micros_since_1970 =
      static_cast<int64_t>(FileTimeToUint64(time) / 10) - 11'644'473'600'000'000;
  EXPECT_LE(before, micros_since_1970);
  EXPECT_GE(after, micros_since_1970);
}

TEST(QueryPerformanceCounter, RunsAtItsFrequencyAndNeverGoesBack) {
  LARGE_INTEGER frequency;
  ASSERT_NE(0, QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(10'000'000, frequency.QuadPart);
  LARGE_INTEGER again;
  QueryPerformanceFrequency(&again);
  EXPECT_EQ(frequency.QuadPart, again.QuadPart);

  LARGE_INTEGER first;
  ASSERT_NE(0, QueryPerformanceCounter(&first));
  // steady_start is read after `first`, so the counter's span can exceed the steady span by the
  // gap between those two reads; the 1 ms slack below allows for that.
  const auto steady_start = std::chrono::steady_clock::now();
  LARGE_INTEGER previous = first;
  // Consecutive reads within one 100 ns tick compare equal, so the check is "not less", not
  // "greater".
  for (int i = 0; i < 1000; ++i) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    ASSERT_GE(now.QuadPart, previous.QuadPart);
    previous = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  LARGE_INTEGER last;
  QueryPerformanceCounter(&last);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                       steady_start).count();
  // Tick difference over frequency gives seconds; e.g. 520,000 ticks at 10 MHz is 0.052 s.
  const double counted = static_cast<double>(last.QuadPart - first.QuadPart) /
                         static_cast<double>(frequency.QuadPart);
  // The sleep lies wholly between the first and last reads, so at least 0.050 s must be counted.
  EXPECT_GE(counted, 0.050);
  // The counter's span lies within the steady clock's (read just outside it).
  EXPECT_LE(counted, elapsed + 0.001);
}

}  // namespace
}  // namespace winsys
