/*
 * Tests that the last error is kept per thread and that POSIX errno values map to the expected
 * Windows error numbers.
 */
#include "winsys/base/last_error.h"

#include <cerrno>
#include <thread>

#include "gtest/gtest.h"

namespace winsys {
namespace {

TEST(LastErrorTest, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Nonzero, so the check below passes only if the other thread really read 0 into it.
  DWORD seen_on_other_thread = 12345;
  std::thread other([&] {
    seen_on_other_thread = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  // The join makes the other thread's writes visible here before the checks run.
  other.join();
  EXPECT_EQ(ERROR_SUCCESS, seen_on_other_thread);
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
}

TEST(LastErrorTest, ErrnoMapsToWindowsErrors) {
  struct Case {
    int posix;
    DWORD windows;
  };
  // Several errno values share one Windows number (EACCES, EPERM and EISDIR; ENOSPC and EDQUOT),
  // so the mapping is not one-to-one.
  const Case kCases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EBADF, ERROR_INVALID_HANDLE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {EISDIR, ERROR_ACCESS_DENIED},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EIO, ERROR_IO_DEVICE},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.windows, ErrorFromErrno(c.posix)) << c.posix;
}

}  // namespace
}  // namespace winsys
