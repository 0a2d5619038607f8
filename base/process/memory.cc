/*
 * Routes unchecked allocation and its matching free through the process-wide allocator dispatch
 * table.
 */
#include "base/process/memory.h"

#include "base/allocator/allocator_shim.h"

namespace base {

bool UncheckedMalloc(size_t size, void** result) {
  const allocator::AllocatorDispatch* dispatch = allocator::GetAllocatorDispatch();
  *result = dispatch->alloc_unchecked_function(dispatch, size);
  // True only when the table returned a block; *result is written either way.
  return *result != nullptr;
}

void UncheckedFree(void* block) {
  const allocator::AllocatorDispatch* dispatch = allocator::GetAllocatorDispatch();
  dispatch->free_function(dispatch, block);
}

}  // namespace base
