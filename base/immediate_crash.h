// IMMEDIATE_CRASH(): stops the process at once, with no message and no unwinding.
//
// A breakpoint trap followed by an invalid-instruction trap: under a debugger
// the first stops at the faulting site; without one the process dies by signal.
// Used wherever a broken invariant must not let the code carry on.

#ifndef BASE_IMMEDIATE_CRASH_H_
#define BASE_IMMEDIATE_CRASH_H_

#if defined(__x86_64__) || defined(__i386__)
#define IMMEDIATE_CRASH()                   \
  do {                                      \
    asm volatile("int3; ud2" ::: "memory"); \
    __builtin_unreachable();                \
  } while (0)
#else
#define IMMEDIATE_CRASH() __builtin_trap()
#endif

#endif  // BASE_IMMEDIATE_CRASH_H_
