// CpuRelax: the pause a spinning pool thread makes between looks, and the
// spin-then-sleep acquisition of the pool's short-held locks.

#ifndef BASE_TASK_THREAD_POOL_CPU_RELAX_H_
#define BASE_TASK_THREAD_POOL_CPU_RELAX_H_

#include <pthread.h>

#include "base/synchronization/lock.h"

namespace base::internal {

// Tells the processor the thread is spinning (frees the core's resources for
// its sibling).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Takes `lock`, trying `spins` times before sleeping on it. The pool's
// group and sequence locks are held for a few hundred instructions at most:
// a taker that finds one held does better to retry than to sleep, and its
// holder then releases it without a wake-up call.
inline void AcquireSpinningFirst(Lock& lock, int spins) {
  for (int i = 0; i < spins; ++i) {
    if (pthread_mutex_trylock(lock.native_handle()) == 0)
      return;
    CpuRelax();
  }
  lock.Acquire();
}

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_CPU_RELAX_H_
