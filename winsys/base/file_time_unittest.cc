#include "winsys/base/file_time.h"

#include <climits>
#include <cstdint>

#include "gtest/gtest.h"

namespace winsys {
namespace {

TEST(FileTimeTest, UnixTimesAndBack) {
  struct Case {
    timespec unix_time;
    uint64_t file_time;
  };
  const Case cases[] = {
      {{0, 0}, 116444736000000000},
      {{1, 150}, 116444736010000001},  // 150 ns: one 100-ns unit, the rest dropped
      {{-1, 0}, 116444735990000000},
      {{-11644473600, 0}, 0},  // 1601-01-01
      {{-11644473601, 0}, 0},  // before 1601
      {{LLONG_MIN, 0}, 0},
      {{LLONG_MAX, 999999999}, static_cast<uint64_t>(INT64_MAX)},  // too late: the latest
      {{922337203685, 0}, static_cast<uint64_t>(INT64_MAX)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.file_time, TimespecToFileTimeValue(c.unix_time)) << c.unix_time.tv_sec;
    const FILETIME split = TimespecToFileTime(c.unix_time);
    EXPECT_EQ(c.file_time, FileTimeToUint64(split));
  }
  // Back to Unix time: nanoseconds in [0, 1e9) also before 1970.
  const timespec before = FileTimeToTimespec(Uint64ToFileTime(116444735990000001));
  EXPECT_EQ(-1, before.tv_sec);
  EXPECT_EQ(100, before.tv_nsec);
  const timespec latest = FileTimeToTimespec(Uint64ToFileTime(UINT64_MAX));
  EXPECT_EQ((INT64_MAX - kFileTimeOfUnixEpoch) / kFileTimeUnitsPerSecond, latest.tv_sec);
}

}  // namespace
}  // namespace winsys
