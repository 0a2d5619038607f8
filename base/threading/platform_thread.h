// PlatformThread: starting, joining, naming and prioritising the system's
// threads, and the operations on the calling thread.
//
// Every thread of the system (the thread pool's workers, its service thread)
// is started through PlatformThread::Create, which runs the thread's entry
// in a fixed order: apply the thread type, register the thread's name
// record, run the delegate, forget the name record, and end at normal
// priority. The thread type is a platform priority plus power throttling
// (see ThreadType); it is recorded per thread, and what the platform reports
// back can be read with GetCurrentThreadType.
//
// ScopedBoostPriority and ScopedMayLoadLibraryAtBackgroundPriority raise the
// calling thread's type for a scope.

#ifndef BASE_THREADING_PLATFORM_THREAD_H_
#define BASE_THREADING_PLATFORM_THREAD_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <optional>

#include "base/functional/location.h"
#include "base/threading/message_pump_type.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "winsys/handles/handles.h"

namespace base {

// From least to most urgent. The platform priority of each:
//   kBackground    background mode (and the lowest priority when background
//                  mode alone does not read back as background), throttled
//   kUtility       below normal, throttled
//   kEfficient     normal, throttled
//   kDefault       normal
//   kAboveNormal   above normal
//   kHigh          above normal
//   kTimeCritical  time critical
// Any other value is a broken contract and stops the process.
enum class ThreadType : int32_t {
  kBackground = 0,
  kUtility = 1,
  kEfficient = 2,
  kDefault = 3,
  kAboveNormal = 4,
  kHigh = 5,
  kTimeCritical = 6,
};

// The id of a thread, unique among the process's live threads.
using PlatformThreadId = uint32_t;

// A joinable thread's handle: the caller owns it until PlatformThread::Join.
class PlatformThreadHandle {
 public:
  PlatformThreadHandle() = default;
  explicit PlatformThreadHandle(winsys::HANDLE handle) : handle_(handle) {}

  bool is_null() const { return handle_ == nullptr; }
  winsys::HANDLE platform_handle() const { return handle_; }

 private:
  winsys::HANDLE handle_ = nullptr;
};

class PlatformThread {
 public:
  // The work of a thread started by Create: ThreadMain runs on the new
  // thread and the thread ends when it returns.
  class Delegate {
   public:
    virtual void ThreadMain() = 0;

   protected:
    virtual ~Delegate() = default;
  };

  PlatformThread() = delete;

  // The calling thread's id.
  static PlatformThreadId CurrentId();

  // A handle that names the calling thread wherever it is used (a pseudo
  // handle: it need not be closed).
  static PlatformThreadHandle CurrentHandle();

  // Lets another ready thread run; returns at once when there is none.
  static void YieldCurrentThread();

  // Sleeps at least `duration` on the monotonic clock, whatever signals
  // arrive meanwhile. A zero or negative duration only yields; the maximum
  // duration sleeps forever.
  static void Sleep(TimeDelta duration);

  // Starts a joinable thread running `delegate->ThreadMain()`, with a stack
  // of `stack_size` bytes (0: the default). On success stores the thread's
  // handle in `thread_handle` (join it with Join) and returns true. When the
  // system is out of memory the process ends; on any other failure the crash
  // key "create_thread_last_error" holds the error and false is returned.
  // `delegate` must outlive the thread's work.
  static bool Create(size_t stack_size,
                     Delegate* delegate,
                     PlatformThreadHandle* thread_handle,
                     ThreadType thread_type = ThreadType::kDefault,
                     MessagePumpType pump_type = MessagePumpType::kDefault);

  // The same for a thread nobody joins; it runs on alone.
  static bool CreateNonJoinable(size_t stack_size,
                                Delegate* delegate,
                                ThreadType thread_type = ThreadType::kDefault,
                                MessagePumpType pump_type = MessagePumpType::kDefault);

  // Waits (as a blocking call) until the thread has ended, including its
  // per-thread cleanup, then closes the handle. A failed wait stops the
  // process.
  static void Join(PlatformThreadHandle thread_handle);

  // Names the calling thread: the registry of thread names keeps the whole
  // UTF-8 name; the system's own thread name (seen by debuggers and tools)
  // gets as much of it as fits.
  static void SetName(const char* name);

  // The calling thread's name as last set, "" when none was.
  static const char* GetName();

  // Applies `thread_type` to the calling thread and records it. The pump
  // type has no effect on the priority.
  static void SetCurrentThreadType(ThreadType thread_type, MessagePumpType pump_type);
  static void SetCurrentThreadType(ThreadType thread_type);

  // The type last applied to the calling thread (kDefault when none was).
  static ThreadType GetRecordedThreadType();

  // The type read back from the calling thread's platform priority: the
  // background types read back as kBackground, kUtility as kUtility,
  // kEfficient and kDefault as kDefault, kAboveNormal and kHigh as kHigh.
  static ThreadType GetCurrentThreadType();
};

// Raises the calling thread to `target` for the life of the scope when its
// recorded type is below it; a thread at or above the target is left alone.
class ScopedBoostPriority {
 public:
  explicit ScopedBoostPriority(ThreadType target);
  ScopedBoostPriority(const ScopedBoostPriority&) = delete;
  ScopedBoostPriority& operator=(const ScopedBoostPriority&) = delete;
  ~ScopedBoostPriority();

 private:
  std::optional<ThreadType> original_type_;
};

// Wraps the loading of a library: on a background thread the load runs at
// the default type, so that a thread holding the loader's lock is not
// starved. With `already_loaded` given, nothing is raised once it is set,
// and it is set when the scope ends.
class ScopedMayLoadLibraryAtBackgroundPriority {
 public:
  ScopedMayLoadLibraryAtBackgroundPriority(const Location& from_here,
                                           std::atomic<bool>* already_loaded);
  ScopedMayLoadLibraryAtBackgroundPriority(const ScopedMayLoadLibraryAtBackgroundPriority&) =
      delete;
  ScopedMayLoadLibraryAtBackgroundPriority& operator=(
      const ScopedMayLoadLibraryAtBackgroundPriority&) = delete;
  ~ScopedMayLoadLibraryAtBackgroundPriority();

 private:
  std::atomic<bool>* const already_loaded_;
  std::optional<ThreadType> original_type_;
  std::optional<trace_event::internal::ScopedTraceSlice> outer_slice_;
  std::optional<trace_event::internal::ScopedTraceSlice> inner_slice_;
};

}  // namespace base

#endif  // BASE_THREADING_PLATFORM_THREAD_H_
