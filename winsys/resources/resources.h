// Module handles and module resources.
//
// Our executables and shared libraries carry Windows-style resources (type,
// name or id, language, bytes) that the resource writer (tools/
// resource_writer, through kv_add_resources in CMake) puts into the module
// at build time as an ELF note (see resource_format.h). The loader maps it
// with the module, so these calls read it in place: no file is opened.
//
// A module handle (HMODULE) is the address at which the module's image
// starts, as the loader reports it; it stays valid while the module is
// loaded. Handles here never hold a reference on the module.
//
// Failures set the thread's last error (winsys/base/last_error.h) as the
// platform does: ERROR_MOD_NOT_FOUND for an unknown module,
// ERROR_RESOURCE_DATA_NOT_FOUND for a module without (well-formed)
// resources, ERROR_RESOURCE_TYPE_NOT_FOUND / _NAME_NOT_FOUND /
// _LANG_NOT_FOUND for a missing resource.

#ifndef WINSYS_RESOURCES_RESOURCES_H_
#define WINSYS_RESOURCES_RESOURCES_H_

#include <cstdint>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"

namespace winsys {

using HMODULE = void*;
using HRSRC = const void*;
using HGLOBAL = const void*;
using LANGID = uint16_t;
using LONG_PTR = intptr_t;

inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;
inline constexpr DWORD ERROR_RESOURCE_ENUM_USER_STOP = 15106;

// An integer resource id passed where a name is expected: the id as the
// pointer value. Names are NUL-terminated UTF-16 texts; a name of the form
// "#123" means the id 123.
inline const char16_t* MAKEINTRESOURCEW(uint16_t id) {
  return reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(id));
}
inline bool IS_INTRESOURCE(const void* name) {
  return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}

// Resource types in use.
inline const char16_t* const RT_STRING = MAKEINTRESOURCEW(6);
inline const char16_t* const RT_RCDATA = MAKEINTRESOURCEW(10);

// Languages: neutral, and English (United States).
inline constexpr LANGID LANG_NEUTRAL = 0;
inline constexpr LANGID kLangEnglishUs = 1033;

// The handle of the module whose file name (the last path component, ASCII
// case ignored) is `module_name`, among the modules loaded in the process;
// null `module_name` gives the program's own module. Null with
// ERROR_MOD_NOT_FOUND when none is loaded.
HMODULE GetModuleHandleW(const char16_t* module_name);

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `module_name` is any address
// inside a loaded module (code or data) and `*module` receives that
// module's handle; otherwise it is GetModuleHandleW. No reference is taken,
// with or without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT. False with
// ERROR_INVALID_PARAMETER for a null `module` or unknown flags, and
// ERROR_MOD_NOT_FOUND (`*module` null) for an address in no module.
BOOL GetModuleHandleExW(DWORD flags, const char16_t* module_name, HMODULE* module);

// The resource of `type` and `name` in `module` (null: the program's own),
// in the neutral language, else in English (United States), else in the
// first language the module has for it.
HRSRC FindResourceW(HMODULE module, const char16_t* name, const char16_t* type);

// The resource of `type`, `name` and exactly `language`; LANG_NEUTRAL
// searches as FindResourceW does.
HRSRC FindResourceExW(HMODULE module, const char16_t* type, const char16_t* name, LANGID language);

// The resource data of `resource` (found in `module`, null: the program's
// own); null with ERROR_INVALID_HANDLE when `resource` is not one of that
// module's resources. The data stays valid while the module is loaded.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);

// The address of the loaded resource's first byte (the data is read-only).
const void* LockResource(HGLOBAL resource_data);

// The size of the resource in bytes; 0 with ERROR_INVALID_HANDLE when
// `resource` is not one of the module's resources.
DWORD SizeofResource(HMODULE module, HRSRC resource);

// Called with each resource type of a module (an integer id or a
// NUL-terminated name valid only during the call); FALSE stops.
using ENUMRESTYPEPROCW = BOOL (*)(HMODULE module, char16_t* type, LONG_PTR param);
// Called with each name of one type; FALSE stops.
using ENUMRESNAMEPROCW = BOOL (*)(HMODULE module,
                                  const char16_t* type,
                                  char16_t* name,
                                  LONG_PTR param);

// Calls `callback` once for each type in `module`, in directory order (names
// first, then ids ascending). FALSE with ERROR_RESOURCE_ENUM_USER_STOP when
// the callback stops the walk.
BOOL EnumResourceTypesW(HMODULE module, ENUMRESTYPEPROCW callback, LONG_PTR param);

// Calls `callback` once for each name of `type` in `module`, in directory
// order. FALSE with ERROR_RESOURCE_TYPE_NOT_FOUND when the module has no
// resource of that type, ERROR_RESOURCE_ENUM_USER_STOP when the callback
// stops the walk.
BOOL EnumResourceNamesW(HMODULE module,
                        const char16_t* type,
                        ENUMRESNAMEPROCW callback,
                        LONG_PTR param);

}  // namespace winsys

#endif  // WINSYS_RESOURCES_RESOURCES_H_
