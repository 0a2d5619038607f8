/*
 * Runs OnAtlError in child processes. Out of memory must exit with the low byte of
 * kOutOfMemoryExitCode, and another HRESULT must simply kill the process.
 */
#include "base/win/atl_error.h"

#include "base/allocator/out_of_memory.h"
#include "gtest/gtest.h"

namespace base::win {
namespace {

TEST(OnAtlErrorDeathTest, OutOfMemoryEndsAsOutOfMemoryAndOthersStop) {
  EXPECT_EXIT(OnAtlError(kEOutOfMemory),
              ::testing::ExitedWithCode(static_cast<int>(kOutOfMemoryExitCode & 0xFF)), "");
  EXPECT_DEATH(OnAtlError(static_cast<int32_t>(0x80004005)), "");
}

}  // namespace
}  // namespace base::win
