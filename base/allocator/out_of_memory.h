// TerminateBecauseOutOfMemory: the one way the process ends when memory runs
// out.

#ifndef BASE_ALLOCATOR_OUT_OF_MEMORY_H_
#define BASE_ALLOCATOR_OUT_OF_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace base {

// The exit code of a process that ran out of memory.
inline constexpr uint32_t kOutOfMemoryExitCode = 0xE0000008;

// Ends the process at once by raising the non-continuable exception
// kOutOfMemoryExitCode, which becomes the exit code (a parent that reads only
// the 8-bit status sees 8). `size` is the request that failed (0 when
// unknown); it travels with the exception for a crash dump. Nothing is logged
// and no exit handler runs.
[[noreturn]] void TerminateBecauseOutOfMemory(size_t size);

}  // namespace base

#endif  // BASE_ALLOCATOR_OUT_OF_MEMORY_H_
