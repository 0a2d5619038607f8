// FILETIME, the platform's time stamp (100-ns units since 1601-01-01 UTC),
// and its conversions from and to the Unix clock (timespec, counted from
// 1970-01-01 UTC).
//
// The conversions never fail: a Unix time before 1601 becomes FILETIME 0, and
// a FILETIME beyond the signed 64-bit range reads as the latest one within it.
// The epoch constants serve code that counts time in units of its own.

#ifndef WINSYS_BASE_FILE_TIME_H_
#define WINSYS_BASE_FILE_TIME_H_

#include <time.h>

#include <cstdint>

#include "winsys/base/last_error.h"

namespace winsys {

// A point in time: 100-ns units since 1601-01-01 UTC, in two halves.
struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

// FILETIME units in a second.
inline constexpr int64_t kFileTimeUnitsPerSecond = 10'000'000;
// Seconds from 1601-01-01 (FILETIME's epoch) to 1970-01-01 (the Unix epoch).
inline constexpr int64_t kSecondsFromFileTimeEpochToUnixEpoch = 11'644'473'600;
// The Unix epoch as a FILETIME value.
inline constexpr int64_t kFileTimeOfUnixEpoch =
    kSecondsFromFileTimeEpochToUnixEpoch * kFileTimeUnitsPerSecond;

// The 64-bit value `time` holds.
constexpr uint64_t FileTimeToUint64(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The FILETIME holding `value`.
constexpr FILETIME Uint64ToFileTime(uint64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

// The FILETIME value of a Unix time (sub-100-ns parts dropped); 0 before 1601,
// and the largest signed value for a time too late to count in 100-ns units.
constexpr uint64_t TimespecToFileTimeValue(const timespec& time) {
  int64_t units = 0;
  int64_t value = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(time.tv_sec), kFileTimeUnitsPerSecond, &units) ||
      __builtin_add_overflow(units, kFileTimeOfUnixEpoch + time.tv_nsec / 100, &value)) {
    return time.tv_sec < 0 ? 0 : static_cast<uint64_t>(INT64_MAX);
  }
  return value < 0 ? 0 : static_cast<uint64_t>(value);
}

constexpr FILETIME TimespecToFileTime(const timespec& time) {
  return Uint64ToFileTime(TimespecToFileTimeValue(time));
}

// The Unix time of `time` (tv_nsec in [0, 1e9), also before 1970).
constexpr timespec FileTimeToTimespec(const FILETIME& time) {
  const uint64_t bits = FileTimeToUint64(time);
  const int64_t value =
      bits > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bits);
  const int64_t unix_units = value - kFileTimeOfUnixEpoch;
  int64_t seconds = unix_units / kFileTimeUnitsPerSecond;
  int64_t rest = unix_units % kFileTimeUnitsPerSecond;
  if (rest < 0) {
    rest += kFileTimeUnitsPerSecond;
    --seconds;
  }
  timespec result{};
  result.tv_sec = static_cast<time_t>(seconds);
  result.tv_nsec = static_cast<long>(rest * 100);
  return result;
}

}  // namespace winsys

#endif  // WINSYS_BASE_FILE_TIME_H_
