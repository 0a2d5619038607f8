// Threads: creation, ids, priorities, descriptions, power throttling, and
// the thread-detach callbacks that run on a thread as it ends.
//
// Threads are POSIX threads. A thread handle is signaled once the thread's
// start routine has returned and the thread-detach callbacks have run, so a
// wait on it sees the thread's per-thread cleanup done. A thread runs on
// whether or not handles to it remain.
//
// Priorities are kept per thread as the values the platform's calls use
// (THREAD_PRIORITY_*, background mode) and read back from that record; a
// thread that sets its own priority also gets the matching nice value where
// the process is allowed to change it (raising priority above normal
// usually is not). A description
// becomes the thread's kernel name, cut to the 15 bytes Linux keeps.

#ifndef WINSYS_SYNC_THREAD_H_
#define WINSYS_SYNC_THREAD_H_

#include <cstddef>
#include <cstdint>

#include "winsys/base/win_types.h"
#include "winsys/handles/handles.h"
#include "winsys/sync/sync.h"

namespace winsys {

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// CreateThread flag: `stack_size` is the reservation (the whole stack).
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x10000;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_MODE_BACKGROUND_BEGIN = 0x00010000;
inline constexpr int THREAD_MODE_BACKGROUND_END = 0x00020000;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_COMMITMENT_MINIMUM = 635;
inline constexpr DWORD ERROR_COMMITMENT_LIMIT = 1455;
inline constexpr DWORD ERROR_THREAD_MODE_ALREADY_BACKGROUND = 400;
inline constexpr DWORD ERROR_THREAD_MODE_NOT_BACKGROUND = 401;

// Starts a thread running `start(parameter)` at once. `stack_size` 0 takes
// the default stack; otherwise, with STACK_SIZE_PARAM_IS_A_RESERVATION, it is
// the stack's size, and without it the least size (never below the default).
// Other flags fail with ERROR_INVALID_PARAMETER. Stores the new thread's id
// in `thread_id` when that is not null. Returns the thread's handle, or null
// with the last error: ERROR_NOT_ENOUGH_MEMORY when the system is out of
// threads or memory.
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes,
                    size_t stack_size,
                    LPTHREAD_START_ROUTINE start,
                    void* parameter,
                    DWORD flags,
                    DWORD* thread_id);

// The calling thread's id: its kernel thread id, unique among live threads.
DWORD GetCurrentThreadId();

// The id of the thread `thread` names; 0 with ERROR_INVALID_HANDLE for a
// handle that is not a thread.
DWORD GetThreadId(HANDLE thread);

// Sets the thread's priority (a THREAD_PRIORITY_* value), or enters or
// leaves background mode (only for the calling thread: another thread fails
// with ERROR_INVALID_PARAMETER). Entering background mode twice fails with
// ERROR_THREAD_MODE_ALREADY_BACKGROUND, leaving it when not in it with
// ERROR_THREAD_MODE_NOT_BACKGROUND. Background mode leaves the priority
// value as it was. Other values fail with ERROR_INVALID_PARAMETER.
BOOL SetThreadPriority(HANDLE thread, int priority);

// The thread's priority value; THREAD_PRIORITY_ERROR_RETURN with
// ERROR_INVALID_HANDLE for a handle that is not a thread.
int GetThreadPriority(HANDLE thread);

// Whether the thread is in background mode (false for a bad handle).
bool IsThreadInBackgroundModeForTesting(HANDLE thread);

// Gives the calling thread (the only one accepted: others fail with
// E_INVALIDARG) the kernel name `description` converted to UTF-8, cut at a
// character boundary to 15 bytes. Returns S_OK.
HRESULT SetThreadDescription(HANDLE thread, const char16_t* description);

enum THREAD_INFORMATION_CLASS {
  ThreadMemoryPriority = 0,
  ThreadAbsoluteCpuPriority = 1,
  ThreadDynamicCodePolicy = 2,
  ThreadPowerThrottling = 3,
};

inline constexpr ULONG THREAD_POWER_THROTTLING_CURRENT_VERSION = 1;
inline constexpr ULONG THREAD_POWER_THROTTLING_EXECUTION_SPEED = 0x1;

struct THREAD_POWER_THROTTLING_STATE {
  ULONG Version;
  ULONG ControlMask;
  ULONG StateMask;
};

// ThreadPowerThrottling only: with execution speed in both masks the thread
// asks to run slowly for efficiency (its timer slack grows when it is the
// calling thread); with it in the control mask only, or in neither, it
// leaves that to the system. 0 with ERROR_INVALID_PARAMETER for another
// class, a wrong size or version.
BOOL SetThreadInformation(HANDLE thread,
                          THREAD_INFORMATION_CLASS information_class,
                          const void* information,
                          DWORD size);

// Reads back what SetThreadInformation stored (ThreadPowerThrottling only):
// both masks hold execution speed for a throttled thread, else 0.
BOOL GetThreadInformation(HANDLE thread,
                          THREAD_INFORMATION_CLASS information_class,
                          void* information,
                          DWORD size);

// A routine run on every thread started by CreateThread as it ends, after
// its start routine returned and before its handle is signaled: the stand-in
// for a module's thread-detach notification. Threads started otherwise do
// not run it; code that must also see their end uses a pthread key
// destructor. Registration is permanent; at most 16.
using ThreadDetachCallback = void (*)();
void RegisterThreadDetachCallback(ThreadDetachCallback callback);

}  // namespace winsys

#endif  // WINSYS_SYNC_THREAD_H_
