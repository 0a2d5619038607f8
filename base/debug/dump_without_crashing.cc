#include "base/debug/dump_without_crashing.h"

#include <map>
#include <string>
#include <utility>

#include "base/synchronization/lock.h"

namespace base::debug {

namespace {

using LocationKey = std::pair<std::string, int>;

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
  LocationKey key(file ? file : "", location.line_number());
  const TimeTicks now = TimeTicks::Now();
  DumpThrottle& throttle = GetDumpThrottle();
  AutoLock lock(throttle.lock);
  auto [it, inserted] = throttle.last_dump.try_emplace(std::move(key), now);
  if (inserted)
    return true;
  if (now - it->second < time_between_dumps)
    return false;
  it->second = now;
  return true;
}

}  // namespace

bool DumpWithoutCrashing(const Location& location, TimeDelta time_between_dumps) {
  // "Stability.DumpWithoutCrashingStatus" is recorded here once histograms
  // exist. No dump function is registered, so nothing is written.
  return ShouldDump(location, time_between_dumps);
}

void ResetDumpWithoutCrashingThrottlingForTesting() {
  DumpThrottle& throttle = GetDumpThrottle();
  AutoLock lock(throttle.lock);
  throttle.last_dump.clear();
}

}  // namespace base::debug
