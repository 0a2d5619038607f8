#include "base/threading/hang_watcher.h"

namespace base {

// No hang watcher exists in this system: nothing enables watching, so
// every operation takes the path of an unwatched thread.

OneShotClosure HangWatcher::RegisterThread(ThreadType thread_type) {
  return OneShotClosure();
}

bool HangWatcher::IsThreadPoolHangWatchingEnabled() {
  return false;
}

void HangWatcher::SetIgnoreCurrentHangWatchScope() {}

HangWatchScope::HangWatchScope(TimeDelta timeout) {}

HangWatchScope::~HangWatchScope() = default;

}  // namespace base
