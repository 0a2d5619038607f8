/*
 * Maps the platform's thread calls onto POSIX threads, keeping each thread's state in a
 * ThreadObject reached through its handle. CreateThread sizes the stack and passes a heap
 * StartRecord to ThreadStart. ThreadStart publishes the kernel id, makes the object the caller's
 * current one, runs the start routine and then the registered detach callbacks, and only then
 * marks the object exited. Priority, background mode and power throttling are stored in the object
 * for any thread. The kernel effects (nice value, timer slack) and the name are applied only when
 * the handle names the calling thread, since those calls act on the caller.
 */
#include "winsys/sync/thread.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "winsys/base/text_util.h"
#include "winsys/handles/kernel_object.h"

namespace winsys {
namespace {

constexpr size_t kMaxDetachCallbacks = 16;
// Slots fill in registration order. The count is bumped before its slot is stored, so it can run
// ahead of the filled slots and even past the array; readers clamp it and skip null slots.
std::atomic<ThreadDetachCallback> g_detach_callbacks[kMaxDetachCallbacks];
std::atomic<size_t> g_detach_callback_count{0};

// Linux keeps 15 bytes of a thread's name plus the terminating NUL.
constexpr size_t kMaxKernelNameBytes = 15;

// Timer slack of a thread that asked to be throttled; the default is 50 us.
constexpr unsigned long kThrottledTimerSlackNs = 10 * 1000 * 1000;
constexpr unsigned long kDefaultTimerSlackNs = 50 * 1000;

// Passed through pthread_create's single pointer and owned by ThreadStart from then on. Its
// shared_ptr keeps the ThreadObject alive for the whole run even when every handle is closed
// first.
struct StartRecord {
  std::shared_ptr<ThreadObject> object;
  LPTHREAD_START_ROUTINE start;
  void* parameter;
};

// The calling thread's kernel id once asked for; 0 before. Asking the system
// costs a system call, and task posting asks often.
thread_local pid_t g_current_tid = 0;

// A forked child runs on a new thread that inherits the forking thread's copy.
void ForgetTidInChild() {
  g_current_tid = 0;
}

pid_t CurrentTid() {
  if (g_current_tid == 0) [[unlikely]] {
    // A function-local static is initialized once per process, so the fork handler is registered
    // once, on the first lookup by any thread.
    [[maybe_unused]] static const int registered =
        pthread_atfork(nullptr, nullptr, &ForgetTidInChild);
    g_current_tid = static_cast<pid_t>(syscall(SYS_gettid));
  }
  return g_current_tid;
}

void* ThreadStart(void* argument) {
  std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(argument));
  record->object->PublishThreadId(CurrentTid());
  SetCurrentThreadObject(record->object);
  record->start(record->parameter);
  // The clamp covers a count pushed past 16 by a registration that then traps. A slot whose index
  // was claimed but not yet stored reads null and is skipped.
  const size_t callbacks =
      std::min(g_detach_callback_count.load(std::memory_order_acquire), kMaxDetachCallbacks);
  for (size_t i = 0; i < callbacks; ++i) {
    if (ThreadDetachCallback callback = g_detach_callbacks[i].load(std::memory_order_acquire))
      callback();
  }
  // Marked last, so a wait on the handle returns only after the start routine and every callback
  // have returned.
  record->object->MarkExited();
  return nullptr;
}

std::shared_ptr<ThreadObject> ReferenceThread(HANDLE thread) {
  std::shared_ptr<ThreadObject> object =
      std::dynamic_pointer_cast<ThreadObject>(ReferenceObjectByHandle(thread));
  if (!object)
    SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

bool IsValidPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

// The nice value standing for a priority record: background mode and the
// lower priorities spread over the positive range, the higher ones below 0.
int NiceValueFor(int priority, bool background_mode) {
  // Background mode overrides the stored level: a thread at THREAD_PRIORITY_HIGHEST in background
  // mode gets 19, not -8, and leaving background mode brings back -8.
  if (background_mode)
    return 19;
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
      return 19;
    case THREAD_PRIORITY_LOWEST:
      return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
      return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      return -5;
    case THREAD_PRIORITY_HIGHEST:
      return -8;
    case THREAD_PRIORITY_TIME_CRITICAL:
      return -15;
    default:
      return 0;
  }
}

// Only for the calling thread: another thread's kernel id may already
// belong to a newer thread once that one has ended.
void ApplyNiceValue(ThreadObject& object) {
  // On Linux, setpriority with PRIO_PROCESS and a kernel thread id changes only that thread, so
  // the process's other threads keep their nice values.
  const int nice = NiceValueFor(object.priority.load(), object.background_mode.load());
  // Best effort: without the privilege to raise priority the call fails and
  // the record alone tells the thread's priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentTid()), nice);
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string CutUtf8(const std::string& text, size_t limit) {
  if (text.size() <= limit)
    return text;
  size_t end = limit;
  // Bytes of the form 10xxxxxx continue a character, so stepping back over them puts end on the
  // lead byte of the character that would be split, and that character is dropped whole. Example:
  // 14 digits, then C3 A9 for U+00E9, then 'x', with limit 15: text[15] is A9, end moves to 14
  // where C3 stops the loop, and the 14 digits are returned.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

// The thread of a power-throttling call, or null with the last error set.
std::shared_ptr<ThreadObject> ReferencePowerThrottlingTarget(
    HANDLE thread,
    THREAD_INFORMATION_CLASS information_class,
    const void* information,
    DWORD size) {
  // The handle is checked first, so a bad handle reports ERROR_INVALID_HANDLE even when the other
  // arguments are also wrong.
  std::shared_ptr<ThreadObject> object = ReferenceThread(thread);
  if (!object)
    return nullptr;
  if (information_class != ThreadPowerThrottling || !information ||
      size != sizeof(THREAD_POWER_THROTTLING_STATE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return object;
}

bool IsCurrentThread(const ThreadObject& object) {
  return &object == CurrentThreadObject().get();
}

}  // namespace

HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes,
                    size_t stack_size,
                    LPTHREAD_START_ROUTINE start,
                    void* parameter,
                    DWORD flags,
                    DWORD* thread_id) {
  if ((flags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) != 0 || !start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins: the handle is signaled when the thread's work is done.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) {
    size_t default_size = 0;
    pthread_attr_getstacksize(&attr, &default_size);
    size_t size = stack_size;
    // Without the flag the request is only a floor: 1 MiB against a larger default yields the
    // default. With the flag the request is used as given and only raised to PTHREAD_STACK_MIN.
    if (!(flags & STACK_SIZE_PARAM_IS_A_RESERVATION) && size < default_size)
      size = default_size;
    if (size < static_cast<size_t>(PTHREAD_STACK_MIN))
      size = PTHREAD_STACK_MIN;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Guards the page round-up below, where size + page - 1 would wrap past SIZE_MAX. With
    // 4096-byte pages that round-up turns 10000 into 12288.
    if (size > SIZE_MAX - page) {
      pthread_attr_destroy(&attr);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }

  auto object = std::make_shared<ThreadObject>();
  auto* record = new StartRecord{object, start, parameter};
  pthread_t thread;
  // On success the new thread owns record; on failure no thread started, so it is deleted here.
  const int error = pthread_create(&thread, &attr, &ThreadStart, record);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    delete record;
    SetLastError(error == EAGAIN || error == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                                                    : ErrorFromErrno(error));
    return nullptr;
  }
  if (thread_id)
    *thread_id = static_cast<DWORD>(object->WaitForThreadId());
  return CreateHandleForObject(std::move(object));
}

DWORD GetCurrentThreadId() {
  return static_cast<DWORD>(CurrentTid());
}

DWORD GetThreadId(HANDLE thread) {
  std::shared_ptr<ThreadObject> object = ReferenceThread(thread);
  return object ? static_cast<DWORD>(object->WaitForThreadId()) : 0;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  std::shared_ptr<ThreadObject> object = ReferenceThread(thread);
  if (!object)
    return 0;
  if (priority == THREAD_MODE_BACKGROUND_BEGIN || priority == THREAD_MODE_BACKGROUND_END) {
    if (!IsCurrentThread(*object)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const bool begin = priority == THREAD_MODE_BACKGROUND_BEGIN;
    if (object->background_mode.load() == begin) {
      SetLastError(begin ? ERROR_THREAD_MODE_ALREADY_BACKGROUND : ERROR_THREAD_MODE_NOT_BACKGROUND);
      return 0;
    }
    // The stored level is left as it is, so leaving background mode restores the nice value of
    // that level.
    object->background_mode.store(begin);
  } else {
    if (!IsValidPriority(priority)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // For another thread only the record changes; its nice value changes only when that thread
    // itself calls SetThreadPriority.
    object->priority.store(priority);
  }
  if (IsCurrentThread(*object))
    ApplyNiceValue(*object);
  return 1;
}

int GetThreadPriority(HANDLE thread) {
  std::shared_ptr<ThreadObject> object = ReferenceThread(thread);
  return object ? object->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

bool IsThreadInBackgroundModeForTesting(HANDLE thread) {
  std::shared_ptr<ThreadObject> object = ReferenceThread(thread);
  return object && object->background_mode.load();
}

HRESULT SetThreadDescription(HANDLE thread, const char16_t* description) {
  std::shared_ptr<ThreadObject> object = ReferenceThread(thread);
  if (!object || !description || !IsCurrentThread(*object))
    return E_INVALIDARG;
  const std::string name = CutUtf8(Utf16ToUtf8(description), kMaxKernelNameBytes);
  pthread_setname_np(pthread_self(), name.c_str());
  return S_OK;
}

BOOL SetThreadInformation(HANDLE thread,
                          THREAD_INFORMATION_CLASS information_class,
                          const void* information,
                          DWORD size) {
  std::shared_ptr<ThreadObject> object =
      ReferencePowerThrottlingTarget(thread, information_class, information, size);
  if (!object)
    return 0;
  THREAD_POWER_THROTTLING_STATE state;
  std::memcpy(&state, information, sizeof(state));
  // StateMask may hold only bits that are also in ControlMask. {1, 0, 1} fails, while {1, 1, 0}
  // passes and clears throttling.
  if (state.Version != THREAD_POWER_THROTTLING_CURRENT_VERSION ||
      (state.StateMask & ~state.ControlMask) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool throttled = (state.StateMask & THREAD_POWER_THROTTLING_EXECUTION_SPEED) != 0;
  object->power_throttled.store(throttled);
  if (IsCurrentThread(*object))
    prctl(PR_SET_TIMERSLACK, throttled ? kThrottledTimerSlackNs : kDefaultTimerSlackNs);
  return 1;
}

BOOL GetThreadInformation(HANDLE thread,
                          THREAD_INFORMATION_CLASS information_class,
                          void* information,
                          DWORD size) {
  std::shared_ptr<ThreadObject> object =
      ReferencePowerThrottlingTarget(thread, information_class, information, size);
  if (!object)
    return 0;
  const ULONG mask = object->power_throttled.load() ? THREAD_POWER_THROTTLING_EXECUTION_SPEED : 0;
  const THREAD_POWER_THROTTLING_STATE state = {THREAD_POWER_THROTTLING_CURRENT_VERSION, mask, mask};
  std::memcpy(information, &state, sizeof(state));
  return 1;
}

void RegisterThreadDetachCallback(ThreadDetachCallback callback) {
  // fetch_add gives each caller, concurrent ones included, its own slot index. A seventeenth
  // registration stops the process rather than dropping the callback.
  const size_t index = g_detach_callback_count.fetch_add(1, std::memory_order_acq_rel);
  if (index >= kMaxDetachCallbacks)
    __builtin_trap();
  // The release store pairs with the acquire load in ThreadStart, so a thread that sees the
  // pointer can call it.
  g_detach_callbacks[index].store(callback, std::memory_order_release);
}

}  // namespace winsys
