/*
 * Allocates and releases local-heap blocks on the C heap.
 */
#include "winsys/base/local_memory.h"

#include <cstdlib>

#include "winsys/base/last_error.h"

namespace winsys {

HLOCAL LocalAlloc(size_t bytes) {
  // A zero-byte request takes one byte, so a success never yields null.
  void* memory = std::calloc(1, bytes ? bytes : 1);
  if (!memory)
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

}  // namespace winsys
