// DumpWithoutCrashing: a request for a crash dump after which the process
// carries on.
//
// A dump is written only through a dump function that a crash-report client
// registers; this system has no such client, so in the product every request
// only records itself as "not dumped" in the exact linear histogram
// ("Stability.DumpWithoutCrashingStatus": 0 not dumped, 1 dumped). With a
// dump function registered (tests), each calling location (file and line)
// gets at most one dump per interval.

#ifndef BASE_DEBUG_DUMP_WITHOUT_CRASHING_H_
#define BASE_DEBUG_DUMP_WITHOUT_CRASHING_H_

#include <cstdint>

#include "base/functional/location.h"
#include "base/time/time.h"

namespace base::debug {

// Samples of the status histogram.
enum DumpWithoutCrashingStatus : int {
  kDumpNotDumped = 0,
  kDumpDumped = 1,
};

// Asks for a dump from `location`. Returns true when the dump function was
// called: one is registered and no earlier request from the same location
// was granted less than `time_between_dumps` ago (a refused request does not
// restart the interval). Counts one status sample either way. Thread-safe.
bool DumpWithoutCrashing(const Location& location, TimeDelta time_between_dumps);

// The number of requests counted with `status` since the process started.
int64_t GetDumpWithoutCrashingStatusCount(DumpWithoutCrashingStatus status);

// Registers the function that writes a dump (null removes it). Tests only:
// the product has no crash-report client.
using DumpFunction = void (*)();
void SetDumpWithoutCrashingFunctionForTesting(DumpFunction function);

// Forgets every location's last granted request. Tests only.
void ResetDumpWithoutCrashingThrottlingForTesting();

}  // namespace base::debug

#endif  // BASE_DEBUG_DUMP_WITHOUT_CRASHING_H_
