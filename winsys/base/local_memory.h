// The local heap of the Windows calls that hand out buffers the caller
// releases with LocalFree (SID conversions, message formatting).

#ifndef WINSYS_BASE_LOCAL_MEMORY_H_
#define WINSYS_BASE_LOCAL_MEMORY_H_

#include <cstddef>

namespace winsys {

using HLOCAL = void*;

// Zero-filled; null (ERROR_NOT_ENOUGH_MEMORY) when it cannot be had.
HLOCAL LocalAlloc(size_t bytes);

// Null on success, as the platform returns.
HLOCAL LocalFree(HLOCAL memory);

}  // namespace winsys

#endif  // WINSYS_BASE_LOCAL_MEMORY_H_
