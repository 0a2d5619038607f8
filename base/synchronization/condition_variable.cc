/*
 * Implements ConditionVariable over a pthread condition variable that shares the mutex of the
 * caller's Lock and times its waits on the monotonic clock. Wait forwards to TimedWait with the
 * maximum delta. TimedWait converts the delta to whole milliseconds with TimeoutMilliseconds. It
 * waits without a deadline for the unlimited value, and otherwise builds an absolute monotonic
 * deadline. A blocking-call scope covers each wait until DeclareOnlyUsedWhileIdle clears
 * waits_are_blocking_.
 */
#include "base/synchronization/condition_variable.h"

#include <errno.h>
#include <time.h>

#include <optional>

#include "base/threading/scoped_blocking_call.h"

namespace base {
namespace {

// TimedWait treats this count, however it is reached, as a wait with no deadline.
constexpr uint32_t kInfinite = 0xFFFFFFFF;

}  // namespace

ConditionVariable::ConditionVariable(Lock* user_lock) : user_mutex_(user_lock->native_handle()) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Timed waits must not stretch or shrink when the wall clock is set.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&cv_, &attributes);
  pthread_condattr_destroy(&attributes);
}

ConditionVariable::~ConditionVariable() {
  pthread_cond_destroy(&cv_);
}

void ConditionVariable::Wait() {
  TimedWait(TimeDelta::Max());
}

uint32_t ConditionVariable::TimeoutMilliseconds(TimeDelta delta) {
  if (delta.is_max())
    return kInfinite;
  if (delta.is_min())
    return 0;
  // Integer division truncates toward zero: 1500 us gives 1, 999 us gives 0, and -5000 us gives
  // -5, which the next test turns into 0.
  const int64_t milliseconds = delta.InMicroseconds() / 1000;
  if (milliseconds < 0)
    return 0;
  if (milliseconds >= (int64_t{1} << 32))
    return kInfinite;
  return static_cast<uint32_t>(milliseconds);
}

void ConditionVariable::TimedWait(TimeDelta max_time) {
  std::optional<ScopedBlockingCallWithBaseSyncPrimitives> scoped_blocking_call;
  if (waits_are_blocking_) {
    scoped_blocking_call.emplace(
        Location("TimedWait", "base\\synchronization\\condition_variable_win", 39),
        BlockingType::kMayBlock);
  }
  const uint32_t milliseconds = TimeoutMilliseconds(max_time);
  if (milliseconds == kInfinite) {
    pthread_cond_wait(&cv_, user_mutex_);
    return;
  }
  // A zero wait still gives the lock up for a moment, as a wake-up would.
  timespec deadline;
  // The deadline must come from CLOCK_MONOTONIC, the clock the constructor gave the condition
  // variable.
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  // Carry example: tv_nsec at 700000000 plus 2500 ms adds 2 seconds and reaches 1200000000, which
  // becomes one more second and 200000000.
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  // Timeouts, wake-ups and spurious wake-ups all just return.
  pthread_cond_timedwait(&cv_, user_mutex_, &deadline);
}

void ConditionVariable::Signal() {
  pthread_cond_signal(&cv_);
}

void ConditionVariable::Broadcast() {
  pthread_cond_broadcast(&cv_);
}

void ConditionVariable::DeclareOnlyUsedWhileIdle() {
  waits_are_blocking_ = false;
}

}  // namespace base
