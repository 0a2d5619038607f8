// DumpWithoutCrashing: a request for a crash dump after which the process
// carries on.
//
// No crash-report client is registered in this system, so no dump is ever
// written. A request still honours its minimum interval per calling location
// and says whether a dump would have been taken.

#ifndef BASE_DEBUG_DUMP_WITHOUT_CRASHING_H_
#define BASE_DEBUG_DUMP_WITHOUT_CRASHING_H_

#include "base/functional/location.h"
#include "base/time/time.h"

namespace base::debug {

// True when a dump would have been taken: no earlier request from the same
// location (file and line) was granted less than `time_between_dumps` ago.
// A refused request does not restart the interval. Thread-safe.
bool DumpWithoutCrashing(const Location& location, TimeDelta time_between_dumps);

// Forgets every location's last granted request. Tests only.
void ResetDumpWithoutCrashingThrottlingForTesting();

}  // namespace base::debug

#endif  // BASE_DEBUG_DUMP_WITHOUT_CRASHING_H_
