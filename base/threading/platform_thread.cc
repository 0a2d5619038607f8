/*
 * Starts, joins, names and prioritises threads on the winsys layer. CreateThreadInternal
 * heap-allocates a ThreadParams, and the new thread's ThreadFunc consumes it, so the creator never
 * waits for the thread to start. ThreadFunc applies the requested type, registers a duplicated
 * handle with ThreadIdNameManager, runs the delegate, unregisters, and brings a lowered priority
 * back to normal. SetCurrentThreadType sets both the platform priority and power throttling, and
 * records the type in a thread_local that GetRecordedThreadType returns; GetCurrentThreadType
 * reads the platform priority instead. The two scoped classes decide from the recorded type
 * whether to raise the thread, and restore it in their destructors.
 */
#include "base/threading/platform_thread.h"

#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/allocator/out_of_memory.h"
#include "base/check.h"
#include "base/debug/crash_logging.h"
#include "base/logging/check_error.h"
#include "base/strings/utf_string_conversions.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/threading/thread_id_name_manager.h"
#include "base/win/scoped_handle.h"
#include "winsys/sync/sync.h"
#include "winsys/sync/thread.h"

namespace base {
namespace {

// Only SetCurrentThreadType writes this, so any thread that never called it reads kDefault,
// including threads not started through Create.
thread_local ThreadType t_recorded_thread_type = ThreadType::kDefault;

// Heap-allocated by the creator. The new thread deletes it once CreateThread succeeds; the creator
// deletes it if creation fails.
struct ThreadParams {
  PlatformThread::Delegate* delegate;
  ThreadType thread_type;
  MessagePumpType pump_type;
};

// Maps the non-background types to a platform priority. kEfficient and kDefault both fall to the
// default branch (normal priority), and kAboveNormal shares its priority with kHigh.
int PriorityForType(ThreadType thread_type) {
  switch (thread_type) {
    case ThreadType::kUtility:
      return winsys::THREAD_PRIORITY_BELOW_NORMAL;
    case ThreadType::kAboveNormal:
    case ThreadType::kHigh:
      return winsys::THREAD_PRIORITY_ABOVE_NORMAL;
    case ThreadType::kTimeCritical:
      return winsys::THREAD_PRIORITY_TIME_CRITICAL;
    default:
      return winsys::THREAD_PRIORITY_NORMAL;
  }
}

winsys::DWORD ThreadFunc(void* params) {
  auto* thread_params = static_cast<ThreadParams*>(params);
  PlatformThread::Delegate* const delegate = thread_params->delegate;
  // kDefault leaves the thread at its created priority with no throttling call; the thread_local
  // already reads kDefault.
  if (thread_params->thread_type != ThreadType::kDefault)
    PlatformThread::SetCurrentThreadType(thread_params->thread_type, thread_params->pump_type);

  // A real handle of this thread for the name registry; without one the
  // thread runs unregistered.
  win::ScopedHandle thread_handle;
  winsys::HANDLE duplicate = nullptr;
  // GetCurrentThread is a pseudo handle that means "the calling thread" wherever it is used, so a
  // real handle is duplicated for the registry to key on. thread_handle closes it when ThreadFunc
  // returns, after RemoveName.
  if (winsys::DuplicateHandle(winsys::GetCurrentProcess(), winsys::GetCurrentThread(),
                              winsys::GetCurrentProcess(), &duplicate, 0, 0,
                              winsys::DUPLICATE_SAME_ACCESS)) {
    thread_handle.Set(duplicate);
    ThreadIdNameManager::GetInstance()->RegisterThread(thread_handle.get(),
                                                       PlatformThread::CurrentId());
  }
  // delegate was copied out before this point, so the params can be freed before ThreadMain, which
  // may run for the life of the thread.
  delete thread_params;

  delegate->ThreadMain();

  // Removes the entry with the same handle and id it was registered with; a thread whose
  // duplication failed was never registered and is skipped.
  if (thread_handle.is_valid())
    ThreadIdNameManager::GetInstance()->RemoveName(thread_handle.get(),
                                                   PlatformThread::CurrentId());

  // The thread ends at normal priority.
  if (winsys::GetThreadPriority(winsys::GetCurrentThread()) < 0)
    PlatformThread::SetCurrentThreadType(ThreadType::kDefault);
  return 0;
}

// Shared by Create and CreateNonJoinable. A null out_thread_handle means the creator closes its
// handle at once and the thread runs on unjoined.
bool CreateThreadInternal(size_t stack_size,
                          PlatformThread::Delegate* delegate,
                          PlatformThreadHandle* out_thread_handle,
                          ThreadType thread_type,
                          MessagePumpType pump_type) {
  auto* params = new ThreadParams{delegate, thread_type, pump_type};
  // With the flag set, stack_size is the reserved stack rather than the initial commit. For
  // example, 1 << 20 gives a stack the unit test reads back as exactly 1 MiB. A size of 0 passes
  // no flag and keeps the default stack.
  const winsys::DWORD flags = stack_size != 0 ? winsys::STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
  winsys::HANDLE thread_handle =
      winsys::CreateThread(nullptr, stack_size, &ThreadFunc, params, flags, nullptr);
  if (!thread_handle) {
    const winsys::DWORD last_error = winsys::GetLastError();
    // The four memory errors end the process through TerminateBecauseOutOfMemory with the
    // requested stack size. Every other error falls to the crash key below.
    switch (last_error) {
      case winsys::ERROR_NOT_ENOUGH_MEMORY:
      case winsys::ERROR_OUTOFMEMORY:
      case winsys::ERROR_COMMITMENT_MINIMUM:
      case winsys::ERROR_COMMITMENT_LIMIT:
        TerminateBecauseOutOfMemory(stack_size);
      default:
        break;
    }
    // The function-local static allocates the key once per process; each later failure overwrites
    // its value with the decimal error code.
    static debug::CrashKeyString* const last_error_key =
        debug::AllocateCrashKey("create_thread_last_error", 32);
    debug::SetCrashKeyValue(last_error_key, std::to_string(last_error));
    // The thread never started, so the params it would have deleted are freed here.
    delete params;
    return false;
  }
  if (out_thread_handle)
    *out_thread_handle = PlatformThreadHandle(thread_handle);
  else
    winsys::CloseHandle(thread_handle);
  return true;
}

}  // namespace

PlatformThreadId PlatformThread::CurrentId() {
  return winsys::GetCurrentThreadId();
}

PlatformThreadHandle PlatformThread::CurrentHandle() {
  return PlatformThreadHandle(winsys::GetCurrentThread());
}

void PlatformThread::Sleep(TimeDelta duration) {
  const int64_t microseconds = duration.InMicroseconds();
  // A duration of 0 or less only yields and never sleeps.
  if (microseconds <= 0) {
    YieldCurrentThread();
    return;
  }
  // An absolute deadline on the monotonic clock: a signal that interrupts
  // the sleep only resumes it for the rest, and wall-clock changes do not
  // shorten it. The maximum duration gives a deadline that never comes.
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Worked example: 1,500,000 us added to a clock reading of 10 s 800,000,000 ns gives 11 s and
  // 1,300,000,000 ns, and the carry below turns that into 12 s 300,000,000 ns. Both parts start
  // below a second, so one carry is enough.
  deadline.tv_sec += microseconds / 1000000;
  deadline.tv_nsec += (microseconds % 1000000) * 1000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  // clock_nanosleep returns the error number instead of setting errno. On EINTR the same absolute
  // deadline is passed again, so only the remaining time is slept.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void PlatformThread::YieldCurrentThread() {
  sched_yield();
}

bool PlatformThread::Create(size_t stack_size,
                            Delegate* delegate,
                            PlatformThreadHandle* thread_handle,
                            ThreadType thread_type,
                            MessagePumpType pump_type) {
  // A joinable thread needs a place to store its handle; a null pointer stops the process, and
  // CreateNonJoinable exists for that case.
  CHECK(thread_handle);
  return CreateThreadInternal(stack_size, delegate, thread_handle, thread_type, pump_type);
}

bool PlatformThread::CreateNonJoinable(size_t stack_size,
                                       Delegate* delegate,
                                       ThreadType thread_type,
                                       MessagePumpType pump_type) {
  return CreateThreadInternal(stack_size, delegate, nullptr, thread_type, pump_type);
}

void PlatformThread::Join(PlatformThreadHandle thread_handle) {
  // Kept for a crash dump of a failed join.
  volatile winsys::DWORD thread_id = winsys::GetThreadId(thread_handle.platform_handle());
  // GetThreadId returns 0 on failure, and only then is the last error captured. volatile keeps
  // both values from being optimised away.
  volatile winsys::DWORD last_error = thread_id == 0 ? winsys::GetLastError() : 0;
  (void)last_error;

  // Reports the wait to any blocking observer as kMayBlock; the unit test sees it as
  // "start(may),end,".
  ScopedBlockingCallWithBaseSyncPrimitives scoped_blocking_call(
      Location("Join", "base\\threading\\platform_thread_win", 360), BlockingType::kMayBlock);
  const winsys::DWORD result =
      winsys::WaitForSingleObject(thread_handle.platform_handle(), winsys::INFINITE);
  // Any result other than the handle being signaled stops the process before the handle is closed.
  CHECK(result == winsys::WAIT_OBJECT_0);
  winsys::CloseHandle(thread_handle.platform_handle());
}

void PlatformThread::SetName(const char* name) {
  // A null name is treated as empty. The registry gets the UTF-8 text, and the system description
  // gets its wide conversion.
  const std::string text(name ? name : "");
  ThreadIdNameManager::GetInstance()->SetName(text);
  const std::u16string wide = Utf8ToWide(text);
  winsys::SetThreadDescription(winsys::GetCurrentThread(), wide.c_str());
}

const char* PlatformThread::GetName() {
  return ThreadIdNameManager::GetNameForCurrentThread();
}

void PlatformThread::SetCurrentThreadType(ThreadType thread_type, MessagePumpType pump_type) {
  // Values outside kBackground through kTimeCritical, such as -1 or 7, stop the process.
  CHECK(static_cast<int32_t>(thread_type) >= 0 && thread_type <= ThreadType::kTimeCritical);
  const winsys::HANDLE thread = winsys::GetCurrentThread();
  if (thread_type == ThreadType::kBackground) {
    winsys::SetThreadPriority(thread, winsys::THREAD_MODE_BACKGROUND_BEGIN);
    // Background mode may leave the reported priority untouched; then the
    // lowest priority makes the thread read back as background.
    if (GetCurrentThreadType() != ThreadType::kBackground)
      winsys::SetThreadPriority(thread, winsys::THREAD_PRIORITY_LOWEST);
  } else {
    // Background mode is ended first, so a thread coming from kBackground reads back with
    // background mode off before its new priority is set.
    winsys::SetThreadPriority(thread, winsys::THREAD_MODE_BACKGROUND_END);
    winsys::SetThreadPriority(thread, PriorityForType(thread_type));
  }

  // kBackground, kUtility and kEfficient turn on execution-speed throttling. Every higher type
  // writes a zero mask, which turns throttling off again for a thread that had it.
  const winsys::ULONG throttle =
      thread_type <= ThreadType::kEfficient ? winsys::THREAD_POWER_THROTTLING_EXECUTION_SPEED : 0;
  const winsys::THREAD_POWER_THROTTLING_STATE state = {
      winsys::THREAD_POWER_THROTTLING_CURRENT_VERSION, throttle, throttle};
  winsys::SetThreadInformation(thread, winsys::ThreadPowerThrottling, &state, sizeof(state));

  // The type is recorded whatever the platform calls returned.
  t_recorded_thread_type = thread_type;
}

void PlatformThread::SetCurrentThreadType(ThreadType thread_type) {
  // No sequence manager supplies another pump type here, and the pump type
  // does not change the priority.
  SetCurrentThreadType(thread_type, MessagePumpType::kDefault);
}

ThreadType PlatformThread::GetRecordedThreadType() {
  return t_recorded_thread_type;
}

ThreadType PlatformThread::GetCurrentThreadType() {
  const int priority = winsys::GetThreadPriority(winsys::GetCurrentThread());
  // Idle and lowest, and every other priority below below-normal, read as kBackground.
  if (priority < winsys::THREAD_PRIORITY_BELOW_NORMAL)
    return ThreadType::kBackground;
  switch (priority) {
    case winsys::THREAD_PRIORITY_BELOW_NORMAL:
      return ThreadType::kUtility;
    case winsys::THREAD_PRIORITY_NORMAL:
      return ThreadType::kDefault;
    case winsys::THREAD_PRIORITY_ABOVE_NORMAL:
    case winsys::THREAD_PRIORITY_HIGHEST:
    case 5:
    case 6:
      return ThreadType::kHigh;
    case winsys::THREAD_PRIORITY_TIME_CRITICAL:
      return ThreadType::kTimeCritical;
    // Any priority not listed goes to TriggerNotReached and, if that returns, reads as kDefault.
    default:
      TriggerNotReached();
      return ThreadType::kDefault;
  }
}

ScopedBoostPriority::ScopedBoostPriority(ThreadType target) {
  const ThreadType recorded = PlatformThread::GetRecordedThreadType();
  // Compares recorded types by their enum order, not the platform priority. Recorded kDefault (3)
  // with target kHigh (5) boosts; recorded kTimeCritical with target kHigh leaves original_type_
  // empty.
  if (recorded < target) {
    original_type_ = recorded;
    PlatformThread::SetCurrentThreadType(target);
  }
}

ScopedBoostPriority::~ScopedBoostPriority() {
  // Only a constructor that boosted set original_type_, so this restores exactly what it raised.
  if (original_type_)
    PlatformThread::SetCurrentThreadType(*original_type_);
}

ScopedMayLoadLibraryAtBackgroundPriority::ScopedMayLoadLibraryAtBackgroundPriority(
    const Location& from_here,
    std::atomic<bool>* already_loaded)
    : already_loaded_(already_loaded) {
  // The outer slice is created on every use, so the destructor always has one to end; it begins
  // only when the "base" category is traced.
  outer_slice_.emplace();
  if (TRACE_EVENT_CATEGORY_ENABLED("base")) [[unlikely]] {
    outer_slice_->Begin(trace_event::CategoryIndex("base"),
                        "ScopedMayLoadLibraryAtBackgroundPriority",
                        trace_event::InternedSourceLocation(from_here));
  }
  // A set flag means the library is already loaded, so the thread is not raised.
  if (already_loaded_ && already_loaded_->load(std::memory_order_relaxed))
    return;
  // Only kBackground is raised; kUtility and the other types keep their type, though the
  // destructor still sets the flag.
  if (PlatformThread::GetRecordedThreadType() != ThreadType::kBackground)
    return;
  // Storing kBackground both marks that the thread was raised and names the type to restore.
  original_type_ = ThreadType::kBackground;
  PlatformThread::SetCurrentThreadType(ThreadType::kDefault);
  inner_slice_.emplace();
  if (TRACE_EVENT_CATEGORY_ENABLED("base")) [[unlikely]] {
    inner_slice_->Begin(trace_event::CategoryIndex("base"),
                        "ScopedMayLoadLibraryAtBackgroundPriority : Priority Increased");
  }
}

ScopedMayLoadLibraryAtBackgroundPriority::~ScopedMayLoadLibraryAtBackgroundPriority() {
  if (original_type_) {
    // The inner slice ends before the type is restored and before the outer slice ends, so it
    // stays nested inside it.
    inner_slice_.reset();
    PlatformThread::SetCurrentThreadType(*original_type_);
  }
  // Set even when nothing was raised, so later uses skip the raise.
  if (already_loaded_)
    already_loaded_->store(true, std::memory_order_relaxed);
  outer_slice_.reset();
}

}  // namespace base
