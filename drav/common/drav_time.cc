/*
 * Reads the two clocks, each through a replaceable function pointer. A stored test source is
 * called; otherwise the performance counter or the system file time is read. The wall clock turns
 * 100-ns units since 1601 into milliseconds since 1970.
 */
#include "drav/common/drav_time.h"

#include <atomic>

#include "winsys/base/file_time.h"
#include "winsys/os/clocks.h"

namespace drav {

namespace {

std::atomic<MonotonicSecondsSource> g_monotonic_seconds_source{nullptr};
std::atomic<SystemFileTimeSource> g_system_file_time_source{nullptr};

double SystemMonotonicSeconds() {
  // The frequency never changes while the system runs: read it once.
  static const double frequency = [] {
    winsys::LARGE_INTEGER value;
    winsys::QueryPerformanceFrequency(&value);
    return static_cast<double>(value.QuadPart);
  }();
  winsys::LARGE_INTEGER count;
  winsys::QueryPerformanceCounter(&count);
  return static_cast<double>(count.QuadPart) / frequency;
}

uint64_t SystemFileTime() {
  winsys::FILETIME time;
  winsys::GetSystemTimeAsFileTime(&time);
  return winsys::FileTimeToUint64(time);
}

}  // namespace

double MonotonicSeconds() {
  const MonotonicSecondsSource source = g_monotonic_seconds_source.load(std::memory_order_acquire);
  return source ? source() : SystemMonotonicSeconds();
}

double CurrentTimeMsWithFraction() {
  const SystemFileTimeSource source = g_system_file_time_source.load(std::memory_order_acquire);
  const uint64_t file_time = source ? source() : SystemFileTime();
  // Dividing by 10 drops the sub-microsecond units first: k1970 + 9 gives 0 us, and k1970 + 10
  // gives 1 us, which is 0.001 ms. Before 1970 the unsigned subtraction wraps.
  const uint64_t microseconds = file_time / 10 - kMicrosecondsFrom1601To1970;
  return static_cast<double>(microseconds) / 1000.0;
}

uint64_t CurrentTimeMs() {
  // The cast truncates, so 1.999 ms gives 1.
  return static_cast<uint64_t>(CurrentTimeMsWithFraction());
}

void SetClockSourcesForTesting(MonotonicSecondsSource monotonic_seconds,
                               SystemFileTimeSource system_file_time) {
  g_monotonic_seconds_source.store(monotonic_seconds, std::memory_order_release);
  g_system_file_time_source.store(system_file_time, std::memory_order_release);
}

}  // namespace drav
