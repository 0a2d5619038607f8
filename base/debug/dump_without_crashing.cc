/*
 * Grants or refuses dump requests and counts each outcome in an exact linear status histogram. A
 * request reaches the registered dump function only when one is set and the per-location throttle
 * allows it. The throttle is a map from file and line to the time of the last granted request,
 * guarded by one lock. In every other case only the not-dumped sample is counted.
 */
#include "base/debug/dump_without_crashing.h"

#include <atomic>
#include <map>
#include <string>
#include <utility>

#include "base/metrics/histogram.h"
#include "base/metrics/statistics_recorder.h"
#include "base/synchronization/lock.h"
#include "base/trace_event/trace_event.h"

namespace base::debug {

namespace {

using LocationKey = std::pair<std::string, int>;

std::atomic<DumpFunction> g_dump_function{nullptr};
constexpr char kStatusHistogram[] = "Stability.DumpWithoutCrashingStatus";

struct DumpThrottle {
  Lock lock;
  // When the last granted request of each location was made.
  std::map<LocationKey, TimeTicks> last_dump;
};

DumpThrottle& GetDumpThrottle() {
  static DumpThrottle* const throttle = new DumpThrottle();
  return *throttle;
}

bool ShouldDump(const Location& location, TimeDelta time_between_dumps) {
  const char* file = location.file_name();
  // A null file name becomes the empty string, so every file-less location shares one key.
  LocationKey key(file ? file : "", location.line_number());
  const TimeTicks now = TimeTicks::Now();
  DumpThrottle& throttle = GetDumpThrottle();
  AutoLock lock(throttle.lock);
  // Look-up and update happen under one lock. Of several concurrent first requests from one
  // location, only the one that inserts is granted.
  auto [it, inserted] = throttle.last_dump.try_emplace(std::move(key), now);
  if (inserted)
    return true;
  // A refusal leaves the stored time unchanged, so the interval runs from the last granted dump,
  // not from the last request.
  if (now - it->second < time_between_dumps)
    return false;
  it->second = now;
  return true;
}

bool RecordStatus(DumpWithoutCrashingStatus status) {
  RecordHistogramExactLinear(kStatusHistogram, status, 2);
  return status == kDumpDumped;
}

}  // namespace

bool DumpWithoutCrashing(const Location& location, TimeDelta time_between_dumps) {
  TRACE_EVENT("base", "DumpWithoutCrashing");
  DumpFunction dump = g_dump_function.load(std::memory_order_acquire);
  // ShouldDump runs only when a dump function is set, so requests without one record no location.
  if (!dump || !ShouldDump(location, time_between_dumps))
    return RecordStatus(kDumpNotDumped);
  dump();
  return RecordStatus(kDumpDumped);
}

int64_t GetDumpWithoutCrashingStatusCount(DumpWithoutCrashingStatus status) {
  HistogramBase* histogram = StatisticsRecorder::FindHistogram(kStatusHistogram);
  return histogram ? histogram->SnapshotSamples()->GetCount(status) : 0;
}

void SetDumpWithoutCrashingFunctionForTesting(DumpFunction function) {
  g_dump_function.store(function, std::memory_order_release);
}

void ResetDumpWithoutCrashingThrottlingForTesting() {
  DumpThrottle& throttle = GetDumpThrottle();
  AutoLock lock(throttle.lock);
  throttle.last_dump.clear();
}

}  // namespace base::debug
