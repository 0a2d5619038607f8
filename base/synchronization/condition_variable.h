// ConditionVariable: waiting for a condition guarded by one Lock.
//
// The condition variable is bound to one Lock at construction; the lock must
// outlive it. Waits are made with the lock held and return with it held; a
// wait may end early or spuriously, so callers wait in a loop on their
// condition. Every wait opens a blocking-call scope unless the object was
// declared as only used while idle.

#ifndef BASE_SYNCHRONIZATION_CONDITION_VARIABLE_H_
#define BASE_SYNCHRONIZATION_CONDITION_VARIABLE_H_

#include <pthread.h>
#include <stdint.h>

#include "base/synchronization/lock.h"
#include "base/time/time.h"

namespace base {

class ConditionVariable {
 public:
  // Binds to `user_lock`, which must outlive this object.
  explicit ConditionVariable(Lock* user_lock);
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;
  ~ConditionVariable();

  // Waits without limit until woken. The bound lock is held by the caller.
  void Wait();

  // Waits until woken or about `max_time` has passed, counted in whole
  // milliseconds (truncated: below 1 ms does not sleep; the maximum delta
  // waits without limit). The caller cannot tell a timeout from a wake-up.
  void TimedWait(TimeDelta max_time);

  // Wakes one waiter / every waiter; the bound lock may or may not be held.
  void Signal();
  void Broadcast();

  // Waits no longer open a blocking-call scope (for a thread that only
  // waits here when it has nothing to do).
  void DeclareOnlyUsedWhileIdle();

  // The milliseconds a TimedWait of `delta` sleeps for: 0xFFFFFFFF (without
  // limit) for the maximum delta and for 2^32 ms or more, 0 for the minimum
  // delta and below 1 ms.
  static uint32_t TimeoutMilliseconds(TimeDelta delta);

 private:
  pthread_cond_t cv_;
  pthread_mutex_t* const user_mutex_;
  bool waits_are_blocking_ = true;
};

}  // namespace base

#endif  // BASE_SYNCHRONIZATION_CONDITION_VARIABLE_H_
