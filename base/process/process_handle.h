// Process ids and handles: the id behind a process handle, and the current
// process's id and pseudo handle.

#ifndef BASE_PROCESS_PROCESS_HANDLE_H_
#define BASE_PROCESS_PROCESS_HANDLE_H_

#include <cstdint>

#include "winsys/handles/handles.h"

namespace base {

using ProcessHandle = winsys::HANDLE;
using ProcessId = uint32_t;

// The id of the process behind `process`: 0 for a null handle and for a
// query that fails, except that a handle the system does not know at all
// (ERROR_INVALID_HANDLE) is a broken invariant and stops the process.
ProcessId GetProcId(ProcessHandle process);

// The calling process's id.
ProcessId GetCurrentProcId();

// The pseudo handle that names the calling process (never closed; equal to
// INVALID_HANDLE_VALUE).
ProcessHandle GetCurrentProcessHandle();

}  // namespace base

#endif  // BASE_PROCESS_PROCESS_HANDLE_H_
