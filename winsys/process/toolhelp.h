// The process list as a snapshot: CreateToolhelp32Snapshot over /proc and
// the walk through it with Process32FirstW / Process32NextW.
//
// Only process snapshots exist here (TH32CS_SNAPPROCESS). A snapshot is
// taken once, when it is created; processes started later are not in it.

#ifndef WINSYS_PROCESS_TOOLHELP_H_
#define WINSYS_PROCESS_TOOLHELP_H_

#include <cstdint>

#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"
#include "winsys/paths/paths.h"

namespace winsys {

inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

struct PROCESSENTRY32W {
  DWORD dwSize = 0;
  DWORD cntUsage = 0;
  DWORD th32ProcessID = 0;
  uintptr_t th32DefaultHeapID = 0;
  DWORD th32ModuleID = 0;
  DWORD cntThreads = 0;
  DWORD th32ParentProcessID = 0;
  int32_t pcPriClassBase = 0;
  DWORD dwFlags = 0;
  // The executable's file name: the last component of the process's
  // executable, or its command name when that cannot be read (another
  // user's process, a kernel thread).
  char16_t szExeFile[MAX_PATH] = {};
};

// A snapshot of every process (`flags` must be TH32CS_SNAPPROCESS; other
// bits give ERROR_NOT_SUPPORTED). `process_id` is ignored. Returns a handle
// (close it with CloseHandle), or INVALID_HANDLE_VALUE with the last error.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);

// The first / next process of the snapshot into `entry`, whose dwSize must
// be sizeof(PROCESSENTRY32W) (ERROR_BAD_LENGTH otherwise). FALSE with
// ERROR_NO_MORE_FILES after the last; ERROR_INVALID_HANDLE for a handle that
// is not a snapshot.
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

}  // namespace winsys

#endif  // WINSYS_PROCESS_TOOLHELP_H_
