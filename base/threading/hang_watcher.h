// Hang watching: the interfaces through which task-running code marks the
// time a task may take.
//
// No hang watcher is ever created in this system, so none of these ever
// takes effect: threads do not register, scopes set no deadline. The
// interfaces stay because the code that runs tasks opens a HangWatchScope
// around each one.

#ifndef BASE_THREADING_HANG_WATCHER_H_
#define BASE_THREADING_HANG_WATCHER_H_

#include <cstdint>

#include "base/functional/callback.h"
#include "base/time/time.h"

namespace base {

class HangWatcher {
 public:
  // The kinds of thread that may be watched.
  enum class ThreadType : int32_t {
    kMainThread = 0,
    kIOThread = 1,
    kThreadPoolThread = 2,
  };

  HangWatcher() = delete;

  // Registers the calling thread for watching and returns the closure that
  // unregisters it; with no hang watcher, an empty closure.
  static OneShotClosure RegisterThread(ThreadType thread_type);

  // Whether thread-pool workers are watched: never here.
  static bool IsThreadPoolHangWatchingEnabled();

  // Exempts the calling thread's current scope from hang detection; nothing
  // while the thread is not watched.
  static void SetIgnoreCurrentHangWatchScope();
};

// A hang deadline of `timeout` for the scope, on a watched thread.
class HangWatchScope {
 public:
  explicit HangWatchScope(TimeDelta timeout);
  HangWatchScope(const HangWatchScope&) = delete;
  HangWatchScope& operator=(const HangWatchScope&) = delete;
  ~HangWatchScope();

  // Whether the scope set a deadline (false on threads that are not watched).
  bool took_effect() const { return took_effect_; }

 private:
  bool took_effect_ = false;
};

}  // namespace base

#endif  // BASE_THREADING_HANG_WATCHER_H_
