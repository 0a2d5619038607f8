/*
 * Checks that refused flag values leave the recorded policy at 0 and that each accepted call
 * replaces the value before it. The global is reset before and after the test, so other tests see
 * the default of 0.
 */
#include "winsys/loader/dll_directories.h"

#include "gtest/gtest.h"
#include "winsys/loader/builtin_modules.h"

namespace winsys {
namespace {

TEST(DllDirectoriesTest, RecordsOnlyFolderFlags) {
  // The value is process-wide, so an earlier test could have left flags set.
  ResetDefaultDllDirectoriesForTesting();
  // Refused values: zero, a bit outside the four folder flags, and a valid flag mixed with such a
  // bit.
  const DWORD kRefused[] = {0, 0x100, LOAD_LIBRARY_SEARCH_SYSTEM32 | 0x8};
  for (DWORD flags : kRefused) {
    SetLastError(0);
    EXPECT_FALSE(SetDefaultDllDirectories(flags)) << std::hex << flags;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << std::hex << flags;
    EXPECT_EQ(0u, GetDefaultDllDirectoriesForTesting()) << std::hex << flags;
  }
  EXPECT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32));
  EXPECT_EQ(LOAD_LIBRARY_SEARCH_SYSTEM32, GetDefaultDllDirectoriesForTesting());
  // The flags of the previous call are gone afterwards, which shows that each call replaces the
  // value.
  EXPECT_TRUE(
      SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_USER_DIRS));
  EXPECT_EQ(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_USER_DIRS,
            GetDefaultDllDirectoriesForTesting());
  ResetDefaultDllDirectoriesForTesting();
}

}  // namespace
}  // namespace winsys
