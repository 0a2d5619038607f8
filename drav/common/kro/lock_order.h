// Internal to kro: the scoped holders of a task pump's two locks, which keep
// their order. The delayed lock may be held while the queue lock is taken,
// never the reverse; in debug builds, taking a delayed lock on a thread that
// holds a queue lock stops the process with a message instead of risking a
// deadlock that would show only under load.

#ifndef DRAV_COMMON_KRO_LOCK_ORDER_H_
#define DRAV_COMMON_KRO_LOCK_ORDER_H_

#include <stdio.h>
#include <stdlib.h>

#include <mutex>

namespace kro {
namespace internal {

#ifndef NDEBUG
// Queue locks the calling thread holds (a sleep on the queue's condition
// counts as holding: the thread runs nothing else meanwhile).
inline thread_local int t_queue_locks_held = 0;
#endif

// Holds a pump's queue lock for its scope.
class QueueLockScope {
 public:
  explicit QueueLockScope(std::mutex& lock) : lock_(lock) {
#ifndef NDEBUG
    ++t_queue_locks_held;
#endif
  }
  ~QueueLockScope() {
#ifndef NDEBUG
    --t_queue_locks_held;
#endif
  }
  QueueLockScope(const QueueLockScope&) = delete;
  QueueLockScope& operator=(const QueueLockScope&) = delete;

  // For waits on the queue's condition.
  std::unique_lock<std::mutex>& lock() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Holds a pump's delayed lock for its scope.
class DelayedLockScope {
 public:
  explicit DelayedLockScope(std::mutex& lock) : lock_((CheckOrder(), lock)) {}
  DelayedLockScope(const DelayedLockScope&) = delete;
  DelayedLockScope& operator=(const DelayedLockScope&) = delete;

 private:
  static void CheckOrder() {
#ifndef NDEBUG
    if (t_queue_locks_held != 0) {
      fprintf(stderr, "kro: a delayed lock taken while holding a queue lock\n");
      abort();
    }
#endif
  }

  std::lock_guard<std::mutex> lock_;
};

}  // namespace internal
}  // namespace kro

#endif  // DRAV_COMMON_KRO_LOCK_ORDER_H_
