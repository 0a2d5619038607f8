// The system libraries that are built into the program: LoadLibraryExW,
// GetProcAddress and FreeLibrary for them.
//
// Some system libraries are looked up at run time by name and used only
// when present. Those the system needs are built in here, as a table of
// modules with their exports, so that a lookup by name finds them the way
// it would find the platform's file:
//   "combase.dll": RoInitialize, RoUninitialize (winsys/com/com.h).
// A built-in module is part of the program: it is found in the system
// folder, never unloads, and its handle stays valid. Libraries of our own
// (real files) are loaded with base/native_library, not through here.

#ifndef WINSYS_LOADER_BUILTIN_MODULES_H_
#define WINSYS_LOADER_BUILTIN_MODULES_H_

#include <cstdint>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"
#include "winsys/handles/handles.h"
#include "winsys/paths/paths.h"

namespace winsys {

// An export's address; cast to the export's own type to call it (this type
// converts to any function pointer type without a warning).
using FARPROC = void (*)();

// LoadLibraryExW flag: search the system folder only.
inline constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;

// The module `file_name` names: a bare name ("combase.dll", any case; ".dll"
// is added to a name without an extension) or a full path in the system
// folder. `flags` is 0 or LOAD_LIBRARY_SEARCH_SYSTEM32 and `file` null, else
// null with ERROR_INVALID_PARAMETER. Null with ERROR_MOD_NOT_FOUND when no
// built-in module has that name or the path is elsewhere.
HMODULE LoadLibraryExW(const char16_t* file_name, HANDLE file, DWORD flags);

// The export `name` of `module`; null with ERROR_PROC_NOT_FOUND when the
// module has no such export, ERROR_INVALID_HANDLE when `module` is no module
// LoadLibraryExW gave.
FARPROC GetProcAddress(HMODULE module, const char* name);

// Balances a LoadLibraryExW. FALSE with ERROR_INVALID_HANDLE for a handle
// that is no module.
BOOL FreeLibrary(HMODULE module);

}  // namespace winsys

#endif  // WINSYS_LOADER_BUILTIN_MODULES_H_
