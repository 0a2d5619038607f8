// CpuRelax: the pause a spinning pool thread makes between looks.

#ifndef BASE_TASK_THREAD_POOL_CPU_RELAX_H_
#define BASE_TASK_THREAD_POOL_CPU_RELAX_H_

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

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_CPU_RELAX_H_
