// Handles to the process's in-process kernel objects (events, semaphores,
// threads) and the calls that every kind shares: closing, duplicating and the
// pseudo handles of the current process and thread.
//
// A handle is an opaque pointer-sized value, never null or
// INVALID_HANDLE_VALUE for a live handle. Each handle keeps its object alive;
// an object lives while any handle refers to it (or while its own code runs,
// for a thread). Handles are process-local, except those marked inheritable,
// which a child started by winsys/process receives at the same value.
// The object kinds and the waits on them live beside this library
// (winsys/sync); this header is what every handle user needs.

#ifndef WINSYS_HANDLES_HANDLES_H_
#define WINSYS_HANDLES_HANDLES_H_

#include <cstdint>

#include "winsys/base/last_error.h"

namespace winsys {

using HANDLE = void*;
using BOOL = int;

// The value of a failed creation for calls that return it instead of null.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Handle flags (SetHandleInformation).
inline constexpr DWORD HANDLE_FLAG_INHERIT = 0x1;
inline constexpr DWORD HANDLE_FLAG_PROTECT_FROM_CLOSE = 0x2;

// DuplicateHandle options.
inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

// A handle that names the current process wherever a process handle is
// accepted; it is never closed (closing it succeeds and does nothing). Equal
// to INVALID_HANDLE_VALUE, as on the platform the system was written for.
HANDLE GetCurrentProcess();

// A handle that names the calling thread wherever a thread handle is
// accepted, on whichever thread uses it. DuplicateHandle turns it into a real
// handle of the thread. Closing it succeeds and does nothing.
HANDLE GetCurrentThread();

// Closes `handle`: the object it names loses one reference. Returns nonzero
// on success; 0 with ERROR_INVALID_HANDLE for a value that is not an open
// handle (null, a closed handle, a value never handed out).
BOOL CloseHandle(HANDLE handle);

// Makes `*target_handle` a new handle to the object that `source_handle`
// names. Both process handles must be the current process. With
// DUPLICATE_CLOSE_SOURCE the source handle is closed whatever the result.
// Access masks do not exist here: `desired_access` is ignored. The new handle
// is inheritable when `inherit_handle` is nonzero. Returns 0 with
// ERROR_INVALID_HANDLE for a bad source or process handle, and
// ERROR_INVALID_PARAMETER for a null `target_handle`.
BOOL DuplicateHandle(HANDLE source_process,
                     HANDLE source_handle,
                     HANDLE target_process,
                     HANDLE* target_handle,
                     DWORD desired_access,
                     BOOL inherit_handle,
                     DWORD options);

// Changes the flags of `handle` that `mask` selects to their values in
// `flags`. Only HANDLE_FLAG_INHERIT is kept here (a mask with any other bit
// fails with ERROR_NOT_SUPPORTED); an inheritable handle of a file, a pipe
// or a process reaches a child process at the same value (see
// winsys/process). ERROR_INVALID_HANDLE for anything but an open handle.
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);

// The flags of `handle` into `*flags`. ERROR_INVALID_HANDLE for anything but
// an open handle, ERROR_INVALID_PARAMETER for a null `flags`.
BOOL GetHandleInformation(HANDLE handle, DWORD* flags);

// How a handle is about to be closed, for the close hook.
enum class CloseOperation {
  kCloseHandle,
  kDuplicateHandleCloseSource,
};

// Called with every valid handle just before it is closed by CloseHandle or
// by DuplicateHandle with DUPLICATE_CLOSE_SOURCE, on the closing thread. The
// handle verifier installs one to catch handles closed behind their owner's
// back. Null removes it. Install it before threads close handles.
using CloseHandleHook = void (*)(HANDLE handle, CloseOperation operation);
void SetCloseHandleHook(CloseHandleHook hook);

// Number of open handles in the process. For tests that check for leaks.
int GetOpenHandleCountForTesting();

}  // namespace winsys

#endif  // WINSYS_HANDLES_HANDLES_H_
