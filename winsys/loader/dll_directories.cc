/*
 * Keeps the process-wide search policy in one atomic value. SetDefaultDllDirectories validates and
 * stores it; the testing functions read it back or reset it to 0. The loader functions in this
 * document do not read it.
 */
#include "winsys/loader/dll_directories.h"

#include <atomic>

#include "winsys/loader/builtin_modules.h"

namespace winsys {
namespace {

constexpr DWORD kDirectoryFlags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                  LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                  LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

std::atomic<DWORD> g_default_dll_directories{0};

}  // namespace

BOOL SetDefaultDllDirectories(DWORD directory_flags) {
  // For example, LOAD_LIBRARY_SEARCH_SYSTEM32 | 0x8 is refused because 0x8 lies outside the mask.
  if (directory_flags == 0 || (directory_flags & ~kDirectoryFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Each call replaces the earlier flags rather than adding to them.
  g_default_dll_directories.store(directory_flags);
  return true;
}

DWORD GetDefaultDllDirectoriesForTesting() {
  return g_default_dll_directories.load();
}

void ResetDefaultDllDirectoriesForTesting() {
  g_default_dll_directories.store(0);
}

}  // namespace winsys
