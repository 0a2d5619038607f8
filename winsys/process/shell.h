// Starting programs through the shell (ShellExecuteExW, with the "runas"
// verb for an elevated start), and the window-system facts that a launch
// consults: the active window and the foreground grant.
//
// Only programs can be started: the shell's file associations do not exist
// here, so "open" runs `lpFile` as a program, as CreateProcessW would, with
// the caller's environment and standard streams and no inherited handles.
// "runas" does the same with the elevated token: the child's environment
// lacks WINSYS_NON_ADMIN, the token test setting. It succeeds only when the
// calling process really can give the child an elevated token (effective
// uid 0); otherwise it fails as if the user had declined the prompt
// (ERROR_CANCELLED).

#ifndef WINSYS_PROCESS_SHELL_H_
#define WINSYS_PROCESS_SHELL_H_

#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"
#include "winsys/paths/paths.h"

namespace winsys {

inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

// fMask bits.
inline constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;
inline constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

// hInstApp values of a failed call (a success stores a value above 32).
inline constexpr intptr_t SE_ERR_FNF = 2;
inline constexpr intptr_t SE_ERR_PNF = 3;
inline constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
inline constexpr intptr_t SE_ERR_OOM = 8;
inline constexpr intptr_t SE_ERR_NOASSOC = 31;

// AllowSetForegroundWindow's value for every process.
inline constexpr DWORD ASFW_ANY = 0xFFFFFFFF;

using HINSTANCE = void*;

struct SHELLEXECUTEINFOW {
  DWORD cbSize = 0;
  ULONG fMask = 0;
  HWND hwnd = nullptr;
  const char16_t* lpVerb = nullptr;
  const char16_t* lpFile = nullptr;
  const char16_t* lpParameters = nullptr;
  const char16_t* lpDirectory = nullptr;
  int nShow = 0;
  HINSTANCE hInstApp = nullptr;
  void* lpIDList = nullptr;
  const char16_t* lpClass = nullptr;
  void* hkeyClass = nullptr;
  DWORD dwHotKey = 0;
  HANDLE hIcon = nullptr;
  HANDLE hProcess = nullptr;
};

// Starts `info->lpFile` with `lpParameters` (command-line text appended
// after the quoted program) in `lpDirectory` (null: the caller's folder)
// for the verb null, "open" or "runas" (case-insensitive; any other:
// ERROR_NO_ASSOCIATION). With SEE_MASK_NOCLOSEPROCESS `info->hProcess`
// receives a handle to the new process (PROCESS_ALL_ACCESS), else null.
// `info->hInstApp` holds a value above 32 on success, an SE_ERR_ value on
// failure. Errors: those of CreateProcessW, ERROR_CANCELLED (see above),
// ERROR_INVALID_PARAMETER for a null `info`, a wrong `cbSize` or no file.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// Lets `process_id` (ASFW_ANY: every process) take the foreground. Recorded
// only; there is no foreground here. Always succeeds.
BOOL AllowSetForegroundWindow(DWORD process_id);

// Whether AllowSetForegroundWindow was called for `process_id` (or with
// ASFW_ANY).
bool IsForegroundAllowedForTesting(DWORD process_id);
// Forgets every grant.
void ResetForegroundGrantsForTesting();

// The calling thread's active window: none here (null).
HWND GetActiveWindow();

}  // namespace winsys

#endif  // WINSYS_PROCESS_SHELL_H_
