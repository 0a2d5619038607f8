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
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace winsys
