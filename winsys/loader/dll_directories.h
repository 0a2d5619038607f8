// SetDefaultDllDirectories: the folders in which the process's later library
// lookups by bare name may search.
//
// The policy is recorded for the process; the built-in system libraries
// (builtin_modules.h) are found in the system folder whatever it says, and
// libraries of our own are loaded by full path, so no lookup here can reach
// the application or current folder. Linux offers nothing sound to narrow at
// run time: the dynamic loader's search path (LD_LIBRARY_PATH, RUNPATH) is
// fixed when the program starts.

#ifndef WINSYS_LOADER_DLL_DIRECTORIES_H_
#define WINSYS_LOADER_DLL_DIRECTORIES_H_

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"

namespace winsys {

// LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800) is in builtin_modules.h.
inline constexpr DWORD LOAD_LIBRARY_SEARCH_APPLICATION_DIR = 0x00000200;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_USER_DIRS = 0x00000400;
inline constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x00001000;

// Records `directory_flags`, a non-empty combination of the four
// LOAD_LIBRARY_SEARCH_* folder flags; FALSE with ERROR_INVALID_PARAMETER for
// 0 or any other bit. Thread-safe.
BOOL SetDefaultDllDirectories(DWORD directory_flags);

// The flags last recorded by SetDefaultDllDirectories; 0 before the first
// call (the platform's standard search order).
DWORD GetDefaultDllDirectoriesForTesting();
void ResetDefaultDllDirectoriesForTesting();

}  // namespace winsys

#endif  // WINSYS_LOADER_DLL_DIRECTORIES_H_
