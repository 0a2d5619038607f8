// Job objects, as far as the system uses them: a job records the processes
// assigned to it. Limits, accounting and kill-on-close do not exist here.

#ifndef WINSYS_PROCESS_JOB_H_
#define WINSYS_PROCESS_JOB_H_

#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"

namespace winsys {

// Process access that assignment to a job needs (with PROCESS_TERMINATE).
inline constexpr DWORD PROCESS_SET_QUOTA = 0x0100;

struct SECURITY_ATTRIBUTES;

// A new unnamed job (close it with CloseHandle). A name gives
// ERROR_NOT_SUPPORTED.
HANDLE CreateJobObjectW(SECURITY_ATTRIBUTES* attributes, const char16_t* name);

// Adds the process to the job. ERROR_INVALID_HANDLE when `job` is not a job
// or `process` not a process handle; ERROR_ACCESS_DENIED when the process
// handle lacks PROCESS_SET_QUOTA or PROCESS_TERMINATE, or the process has
// exited.
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);

// Whether the process is in `job` (null: in any job).
BOOL IsProcessInJob(HANDLE process, HANDLE job, BOOL* result);

}  // namespace winsys

#endif  // WINSYS_PROCESS_JOB_H_
