/*
 * Resolves module names against a fixed table built into the program. LoadLibraryExW strips a
 * folder, which is accepted only when it is the system folder, adds ".dll" to a name without a
 * dot, and matches names without regard to ASCII case. The handle it returns is the address of the
 * table entry itself. GetProcAddress and FreeLibrary accept a handle only when it equals one of
 * those entry addresses. Nothing is allocated or counted, so FreeLibrary has nothing to release.
 */
#include "winsys/loader/builtin_modules.h"

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "winsys/com/com.h"

namespace winsys {
namespace {

struct BuiltinExport {
  const char* name;
  FARPROC address;
};

struct BuiltinModule {
  std::u16string_view name;
  const BuiltinExport* exports;
  size_t export_count;
};

// Casts any function pointer to FARPROC; a caller must cast it back to the function's own type
// before calling it.
template <typename Function>
FARPROC Export(Function* function) {
  return reinterpret_cast<FARPROC>(function);
}

const BuiltinExport kCombaseExports[] = {
    {"RoInitialize", Export(&RoInitialize)},
    {"RoUninitialize", Export(&RoUninitialize)},
};

const BuiltinModule kModules[] = {
    {u"combase.dll", kCombaseExports, std::size(kCombaseExports)},
};

// Folds only ASCII A to Z; every other character is compared as it is.
char16_t FoldCase(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i]))
      return false;
  }
  return true;
}

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// Whether `folder` is the system folder, any case, with or without a
// trailing separator.
bool IsSystemFolder(std::u16string_view folder) {
  char16_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // A zero or too-large length leaves no usable system folder, so no path is then accepted as
  // being in it.
  if (length == 0 || length >= MAX_PATH)
    return false;
  // Trailing separators are removed from the given folder only; for example, both "X\\" and "X"
  // compare against "X".
  while (!folder.empty() && IsSeparator(folder.back()))
    folder.remove_suffix(1);
  return EqualsIgnoringCase(folder, std::u16string_view(system, length));
}

const BuiltinModule* FindModule(std::u16string_view file_name) {
  // Scans back to just after the last separator. For "dir\\combase.dll" it stops at 4, so the
  // folder is "dir\\" and the name is "combase.dll". With no separator it stays at 0 and the whole
  // text is a bare name.
  size_t separator = file_name.size();
  while (separator > 0 && !IsSeparator(file_name[separator - 1]))
    --separator;
  if (separator > 0 && !IsSystemFolder(file_name.substr(0, separator)))
    return nullptr;
  std::u16string name(file_name.substr(separator));
  // A name with any dot is kept as it is, so "combase.dll.bak" finds nothing, while "combase"
  // becomes "combase.dll".
  if (name.find(u'.') == std::u16string::npos)
    name += u".dll";
  for (const BuiltinModule& module : kModules) {
    if (EqualsIgnoringCase(name, module.name))
      return &module;
  }
  return nullptr;
}

const BuiltinModule* FromHandle(HMODULE handle) {
  for (const BuiltinModule& module : kModules) {
    // The handle is only compared by address, never dereferenced, so any pointer can be passed.
    if (handle == &module)
      return &module;
  }
  return nullptr;
}

}  // namespace

HMODULE LoadLibraryExW(const char16_t* file_name, HANDLE file, DWORD flags) {
  // `flags` must be exactly 0 or LOAD_LIBRARY_SEARCH_SYSTEM32; any other value, including
  // combinations, is refused.
  if (!file_name || file || (flags != 0 && flags != LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BuiltinModule* module = FindModule(file_name);
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return const_cast<BuiltinModule*>(module);
}

FARPROC GetProcAddress(HMODULE handle, const char* name) {
  const BuiltinModule* module = FromHandle(handle);
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A null name falls through to ERROR_PROC_NOT_FOUND. strcmp makes export names case-sensitive.
  if (name) {
    for (size_t i = 0; i < module->export_count; ++i) {
      if (std::strcmp(module->exports[i].name, name) == 0)
        return module->exports[i].address;
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE handle) {
  if (!FromHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

}  // namespace winsys
