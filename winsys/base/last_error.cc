/*
 * Keeps the last error per thread and maps POSIX errno values to the platform's error numbers.
 * Because the value is thread_local, SetLastError in one thread never changes what GetLastError
 * reports in another.
 */
#include "winsys/base/last_error.h"

#include <cerrno>

namespace winsys {
namespace {
thread_local DWORD g_last_error = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() {
  return g_last_error;
}

void SetLastError(DWORD error) {
  g_last_error = error;
}

// Maps the errno value passed in; errno itself is not read. Several values fold into one code,
// such as EACCES, EPERM, EROFS and EISDIR all giving ERROR_ACCESS_DENIED.
DWORD ErrorFromErrno(int posix_errno) {
  switch (posix_errno) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ERANGE:
      return ERROR_INSUFFICIENT_BUFFER;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ETXTBSY:
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EIO:
      return ERROR_IO_DEVICE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    default:
      // Any unlisted errno becomes ERROR_INVALID_PARAMETER.
      return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace winsys
