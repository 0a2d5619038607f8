// Process-level memory helpers: allocation that reports failure instead of
// ending the process, and the orderly end of a process that ran out of
// memory (TerminateBecauseOutOfMemory, from base/allocator).

#ifndef BASE_PROCESS_MEMORY_H_
#define BASE_PROCESS_MEMORY_H_

#include <cstddef>

#include "base/allocator/out_of_memory.h"

namespace base {

// Allocates `size` bytes through the process-wide allocator table's
// unchecked allocation (no new-handler retry, no stop on failure) and
// stores the block, or null, in `*result`. True for a block.
[[nodiscard]] bool UncheckedMalloc(size_t size, void** result);

// Frees a block of UncheckedMalloc through the same table; null does
// nothing.
void UncheckedFree(void* block);

}  // namespace base

#endif  // BASE_PROCESS_MEMORY_H_
