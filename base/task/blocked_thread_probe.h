// BlockedThreadProbe: lets a test see that a thread is asleep in a blocking
// wait (a WaitableEvent, a condition variable, a join: anything that opens a
// blocking scope), so that "this call waits" is shown by the thread's state
// rather than by sleeping and hoping the thread got there.
//
// The watched thread runs its code through Run(); another thread calls
// WaitUntilBlocked(), which returns true once the watched thread sleeps in a
// blocking scope that counts, and false once Run() returned without that. A
// scope counts when the `counts` filter, asked on the watched thread as the
// scope opens, says so (no filter: every scope). The thread counts as asleep
// when the kernel reports it sleeping while that same scope is still open, so
// a wait that returns at once (an event already signalled) never counts.
//
// The probe passes every call on to the observer the thread had before, so a
// pool worker keeps its blocking compensation. ThreadIdsOfProcess() and
// NewThreads() show in the same way that no thread was started. Test support
// only; it reads the threads of this process from /proc.

#ifndef BASE_TASK_BLOCKED_THREAD_PROBE_H_
#define BASE_TASK_BLOCKED_THREAD_PROBE_H_

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/threading/scoped_blocking_call.h"
#include "base/time/time.h"

namespace base::test {

// Whether the kernel reports thread `tid` of this process asleep.
inline bool IsThreadAsleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return false;
  // "tid (name) state ...": the name may hold blanks and parentheses.
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// The ids of the threads this process has now (a thread that ended may
// still be listed for a moment).
inline std::set<pid_t> ThreadIdsOfProcess() {
  std::set<pid_t> ids;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    ids.insert(static_cast<pid_t>(std::stol(it->path().filename().string())));
  }
  return ids;
}

// The threads of `now` that `before` did not have.
inline std::set<pid_t> NewThreads(const std::set<pid_t>& before, const std::set<pid_t>& now) {
  std::set<pid_t> added;
  for (const pid_t id : now) {
    if (!before.count(id))
      added.insert(id);
  }
  return added;
}

class BlockedThreadProbe : public BlockingObserver {
 public:
  // Bounds a wait for a block that must come; only a broken waiter reaches it.
  static constexpr TimeDelta kMustHappenTimeout = TimeDelta::Seconds(30);

  explicit BlockedThreadProbe(std::function<bool()> counts = nullptr)
      : counts_(std::move(counts)) {}
  BlockedThreadProbe(const BlockedThreadProbe&) = delete;
  BlockedThreadProbe& operator=(const BlockedThreadProbe&) = delete;

  // On the watched thread: runs `body` with the probe watching its waits.
  template <typename Body>
  void Run(Body&& body) {
    previous_ = GetBlockingObserverForCurrentThread();
    tid_.store(gettid());
    SetBlockingObserverForCurrentThread(this);
    std::forward<Body>(body)();
    SetBlockingObserverForCurrentThread(previous_);
    returned_.store(true);
  }

  // From another thread: true once the watched thread sleeps in a wait that
  // counts; false when Run() returned first, or after `timeout`.
  bool WaitUntilBlocked(TimeDelta timeout = kMustHappenTimeout) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(timeout.InMicroseconds());
    for (;;) {
      const uint64_t before = scope_.load();
      if (before & kInCountedScope) {
        // Asleep between two looks that found the same scope open: asleep
        // in that scope.
        const bool asleep = IsThreadAsleep(tid_.load());
        if (asleep && scope_.load() == before)
          return true;
      } else if (returned_.load()) {
        return false;
      }
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      // The watched thread only writes atomics (a lock it shared with this
      // thread could put it to sleep outside its wait), so this polls.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // BlockingObserver, on the watched thread. The previous observer hears of
  // a scope before the probe marks it open and after the probe marks it
  // closed, so that its own work is never taken for the wait.
  void BlockingStarted(BlockingType blocking_type) override {
    if (previous_)
      previous_->BlockingStarted(blocking_type);
    const bool counts = !counts_ || counts_();
    // Each scope gets a number of its own.
    const uint64_t next = ((scope_.load() >> 1) + 1) << 1;
    scope_.store(next | (counts ? kInCountedScope : 0));
  }
  void BlockingTypeUpgraded() override {
    if (previous_)
      previous_->BlockingTypeUpgraded();
  }
  void BlockingEnded() override {
    scope_.store(scope_.load() & ~kInCountedScope);
    if (previous_)
      previous_->BlockingEnded();
  }

 private:
  static constexpr uint64_t kInCountedScope = 1;

  const std::function<bool()> counts_;
  BlockingObserver* previous_ = nullptr;
  std::atomic<pid_t> tid_{0};
  // The number of scopes opened so far, shifted left by one; the low bit is
  // set while a scope that counts is open.
  std::atomic<uint64_t> scope_{0};
  std::atomic<bool> returned_{false};
};

}  // namespace base::test

#endif  // BASE_TASK_BLOCKED_THREAD_PROBE_H_
