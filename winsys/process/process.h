// Processes: starting programs (CreateProcessW, CreateProcessAsUserW),
// opening running processes by id, waiting for them (a process handle is
// signaled once the process has exited), reading their exit codes and
// times, and ending them. Also the anonymous pipe, whose ends a child can
// inherit.
//
// A process handle is a kernel-object handle (wait with WaitForSingleObject,
// close with CloseHandle). Processes started here are reaped by a watcher
// thread of this library as soon as they exit, whether or not a handle to
// them is still open, so no zombie is left behind. A running process that
// we did not start (OpenProcess) is watched the same way.
//
// Exit codes: a program of ours sends its full 32-bit exit code to the
// parent that started it through the exit path of winsys/process/exit.h, so
// codes such as 1000000 or a negative HRESULT arrive whole. For any other
// program the code is its 8-bit exit status. A process ended by a signal
// reports ExitCodeForSignal(signal), except that a process ended by
// TerminateProcess reports the code given to it. The exit code of a process
// that is neither our child nor ended by us is read from /proc while it is
// still a zombie; when that fails it is unknown (GetExitCodeProcess fails
// with ERROR_ACCESS_DENIED).
//
// Handles reach a child at the same handle value when they are inheritable
// (SetHandleInformation with HANDLE_FLAG_INHERIT) and inheritance is asked
// for: every inheritable handle, or only those of a
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST. Files, pipe ends and processes can be
// inherited; other kinds of objects live in their process only (an
// inheritable one is left out, and listing one explicitly fails with
// ERROR_NOT_SUPPORTED). A child of ours re-creates the handles it received
// when it starts (winsys/process/exit.h).
//
// Program paths are Windows-shaped or host paths (winsys/paths). A bare
// program name is looked for in the current folder, then along PATH. A name
// ending in ".exe" that does not exist is also tried without the suffix, as
// executables here have none. Arguments are split by CommandLineToArgvW.
//
// Not here: suspended starts, console and window settings (the startup
// record's window fields are accepted and have no effect), security
// attributes (callers pass null), debugging, cross-process handle
// duplication.

#ifndef WINSYS_PROCESS_PROCESS_H_
#define WINSYS_PROCESS_PROCESS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"
#include "winsys/files/files.h"
#include "winsys/handles/handles.h"
#include "winsys/paths/paths.h"

namespace winsys {

inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;

// The exit code a running process reports.
inline constexpr DWORD STILL_ACTIVE = 259;

// Process access rights.
inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_CREATE_THREAD = 0x0002;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_DUP_HANDLE = 0x0040;
inline constexpr DWORD PROCESS_SET_INFORMATION = 0x0200;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

// Creation flags (others are accepted and have no effect).
inline constexpr DWORD DEBUG_PROCESS = 0x00000001;
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD EXTENDED_STARTUPINFO_PRESENT = 0x00080000;
inline constexpr DWORD CREATE_BREAKAWAY_FROM_JOB = 0x01000000;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

// Startup record flags and show commands.
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr DWORD STARTF_FORCEOFFFEEDBACK = 0x00000080;
inline constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
inline constexpr WORD SW_HIDE = 0;
inline constexpr WORD SW_SHOWNORMAL = 1;

// Process-thread attributes understood here.
inline constexpr uintptr_t PROC_THREAD_ATTRIBUTE_HANDLE_LIST = 0x00020002;
inline constexpr uintptr_t PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY = 0x00020007;
// Bit of the second word of a 16-byte mitigation policy: user shadow
// stacks always off.
inline constexpr uint64_t PROCESS_CREATION_MITIGATION_POLICY2_CET_USER_SHADOW_STACKS_ALWAYS_OFF =
    uint64_t{2} << 28;

// An attribute list lives in a caller's buffer whose size
// InitializeProcThreadAttributeList reports. It keeps pointers to the
// values given to it, which must stay alive until the process is created.
struct PROC_THREAD_ATTRIBUTE_LIST;
using LPPROC_THREAD_ATTRIBUTE_LIST = PROC_THREAD_ATTRIBUTE_LIST*;

struct STARTUPINFOW {
  DWORD cb = 0;
  char16_t* lpReserved = nullptr;
  char16_t* lpDesktop = nullptr;
  char16_t* lpTitle = nullptr;
  DWORD dwX = 0;
  DWORD dwY = 0;
  DWORD dwXSize = 0;
  DWORD dwYSize = 0;
  DWORD dwXCountChars = 0;
  DWORD dwYCountChars = 0;
  DWORD dwFillAttribute = 0;
  DWORD dwFlags = 0;
  WORD wShowWindow = 0;
  WORD cbReserved2 = 0;
  BYTE* lpReserved2 = nullptr;
  HANDLE hStdInput = nullptr;
  HANDLE hStdOutput = nullptr;
  HANDLE hStdError = nullptr;
};

// The extended record: `StartupInfo.cb` is sizeof(STARTUPINFOEXW) and the
// creation flags hold EXTENDED_STARTUPINFO_PRESENT.
struct STARTUPINFOEXW {
  STARTUPINFOW StartupInfo;
  LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList = nullptr;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess = nullptr;
  HANDLE hThread = nullptr;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// With a null `list`, or `*size` too small: stores the size needed in
// `*size` and fails with ERROR_INSUFFICIENT_BUFFER. Otherwise prepares the
// buffer for `attribute_count` attributes. `flags` must be 0
// (ERROR_INVALID_PARAMETER).
BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list,
                                       DWORD attribute_count,
                                       DWORD flags,
                                       size_t* size);

// Adds one attribute: PROC_THREAD_ATTRIBUTE_HANDLE_LIST (a non-empty array
// of handles) or PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY (8 or 16 bytes;
// recorded on the new process, see GetProcessMitigationPolicyForTesting).
// ERROR_NOT_SUPPORTED for other attributes; ERROR_INVALID_PARAMETER for a
// bad size, flags, previous-value or return-size argument, or an attribute
// given twice; ERROR_GEN_FAILURE when the list is full.
BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list,
                               DWORD flags,
                               uintptr_t attribute,
                               void* value,
                               size_t size,
                               void* previous_value,
                               size_t* return_size);

// Nothing is owned by a list beyond the caller's buffer.
void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list);

// Starts a program. `application_name` (may be null) names the program;
// otherwise it is the first item of `command_line`, which is split into the
// child's arguments (it may be changed by the call, as the platform allows;
// here it is only read). `inherit_handles` passes the inheritable handles
// (see above). `environment` is null for the caller's environment, else a
// block of "name=value" entries, each NUL-terminated, ended by an empty
// entry: UTF-16 with CREATE_UNICODE_ENVIRONMENT, else 8-bit (UTF-8).
// `current_directory` is null for the caller's. `startup_info` may be an
// extended record (EXTENDED_STARTUPINFO_PRESENT), whose attribute list's
// handle list limits the inherited handles to those listed (all must be
// inheritable: ERROR_INVALID_PARAMETER otherwise); with
// STARTF_USESTDHANDLES its three handles become the child's standard input,
// output and error (a null or non-file handle gives /dev/null). Without
// STARTF_USESTDHANDLES the child shares the caller's standard streams.
// On success fills `process_information` with a process handle and a
// handle of its main thread (both PROCESS_ALL_ACCESS, signaled when the
// process exits; close both) and the ids. Errors: ERROR_FILE_NOT_FOUND
// (program missing), ERROR_PATH_NOT_FOUND (a folder on its path missing),
// ERROR_ACCESS_DENIED (not executable, or a folder), ERROR_BAD_EXE_FORMAT,
// ERROR_DIRECTORY (bad current directory), ERROR_INVALID_PARAMETER,
// ERROR_NOT_SUPPORTED (CREATE_SUSPENDED, DEBUG_PROCESS).
BOOL CreateProcessW(const char16_t* application_name,
                    char16_t* command_line,
                    SECURITY_ATTRIBUTES* process_attributes,
                    SECURITY_ATTRIBUTES* thread_attributes,
                    BOOL inherit_handles,
                    DWORD creation_flags,
                    void* environment,
                    const char16_t* current_directory,
                    STARTUPINFOW* startup_info,
                    PROCESS_INFORMATION* process_information);

// As CreateProcessW, as the user of the primary `token` (winsys/security):
// when the token's uid or gid differs from the caller's effective ones the
// child switches to them (which needs root: ERROR_PRIVILEGE_NOT_HELD (1314)
// otherwise); a token that is not an administrator's starts the child with
// WINSYS_NON_ADMIN=1 in its environment, an administrator's without it.
// ERROR_INVALID_HANDLE for a handle that is not a token.
BOOL CreateProcessAsUserW(HANDLE token,
                          const char16_t* application_name,
                          char16_t* command_line,
                          SECURITY_ATTRIBUTES* process_attributes,
                          SECURITY_ATTRIBUTES* thread_attributes,
                          BOOL inherit_handles,
                          DWORD creation_flags,
                          void* environment,
                          const char16_t* current_directory,
                          STARTUPINFOW* startup_info,
                          PROCESS_INFORMATION* process_information);

// A handle with `desired_access` to the running process `process_id`
// (inheritable when `inherit_handle` is nonzero). The current process's own
// id gives a handle to it (never signaled while it runs). ERROR_INVALID_PARAMETER
// for 0 or an id that names no process (a thread that is not a process's
// main thread included); ERROR_ACCESS_DENIED when PROCESS_TERMINATE is asked
// for a process of another user that the caller may not signal.
HANDLE OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id);

// The id of the process behind `process` (the pseudo handle too). 0 with
// ERROR_INVALID_HANDLE for a handle that is not a process's.
DWORD GetProcessId(HANDLE process);

DWORD GetCurrentProcessId();

// STILL_ACTIVE while the process runs, then its exit code (see above). Needs
// PROCESS_QUERY_INFORMATION or PROCESS_QUERY_LIMITED_INFORMATION
// (ERROR_ACCESS_DENIED); ERROR_INVALID_HANDLE for a handle that is not a
// process's; ERROR_INVALID_PARAMETER for a null `exit_code`.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code);

// Ends the process with SIGKILL; its exit code becomes `exit_code`. The
// pseudo handle ends the calling process through the exit path. Needs
// PROCESS_TERMINATE. ERROR_ACCESS_DENIED also for a process that has
// already exited, or one of another user that the caller may not signal.
BOOL TerminateProcess(HANDLE process, UINT exit_code);

// Trims the working set of the current process: with both sizes (size_t)-1
// the memory the allocator holds free goes back to the system. Other sizes
// are accepted and change nothing (no limits are kept). ERROR_INVALID_HANDLE
// for a handle that is not the current process.
BOOL SetProcessWorkingSetSize(HANDLE process, size_t minimum_size, size_t maximum_size);

// When the process was created (from its start time in /proc), when it
// exited (zero while it runs) and the processor time it used in kernel and
// user mode (its last known figures after it exited). Needs query access.
BOOL GetProcessTimes(HANDLE process,
                     FILETIME* creation_time,
                     FILETIME* exit_time,
                     FILETIME* kernel_time,
                     FILETIME* user_time);

// The full path of the process's executable in Windows shape (FromLinuxPath)
// into `buffer` (`*size` units with the NUL); `*size` becomes the length.
// `flags` must be 0. ERROR_INSUFFICIENT_BUFFER when it does not fit;
// ERROR_ACCESS_DENIED when the executable cannot be read (a process of
// another user, a process that has exited).
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, char16_t* buffer, DWORD* size);

// The exit code reported for a process that a signal ended:
// SIGSEGV and SIGBUS 0xC0000005 (access violation), SIGILL 0xC000001D
// (illegal instruction), SIGFPE 0xC0000094 (integer division by zero),
// SIGABRT 0xC0000409 (fail fast), SIGTRAP 0x80000003 (breakpoint), any
// other signal 0x40010004 (terminated from outside).
DWORD ExitCodeForSignal(int signal);

// The 16-byte mitigation policy recorded when `process` was created with
// PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY (8 bytes fill the first word);
// false when none was given or `process` is not a process handle. The
// policies have no effect here.
bool GetProcessMitigationPolicyForTesting(HANDLE process, uint64_t policy[2]);

// An anonymous pipe: `*read_pipe` reads what is written to `*write_pipe`
// (ReadFile / WriteFile; ReadFile gives 0 bytes once every write end is
// closed). `size` is a hint (0: the default). Neither end is inheritable.
BOOL CreatePipe(HANDLE* read_pipe,
                HANDLE* write_pipe,
                SECURITY_ATTRIBUTES* pipe_attributes,
                DWORD size);

}  // namespace winsys

#endif  // WINSYS_PROCESS_PROCESS_H_
