// The thread's Windows last-error value and the error numbers the system uses.
//
// Windows keeps one 32-bit error number per thread that failing calls set and
// callers read with GetLastError(). Code that mirrors a Windows call sets it the
// same way, so error texts and codes stay exactly those of the platform.

#ifndef WINSYS_BASE_LAST_ERROR_H_
#define WINSYS_BASE_LAST_ERROR_H_

#include <cstdint>

namespace winsys {

using DWORD = uint32_t;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;

// The calling thread's last error (0 on a new thread).
DWORD GetLastError();
void SetLastError(DWORD error);

// The Windows error number closest to a POSIX errno value, for stand-in calls
// that fail in the C library.
DWORD ErrorFromErrno(int posix_errno);

}  // namespace winsys

#endif  // WINSYS_BASE_LAST_ERROR_H_
