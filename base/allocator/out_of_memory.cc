#include "base/allocator/out_of_memory.h"

#include <unistd.h>

namespace base {

void TerminateBecauseOutOfMemory(size_t size) {
  volatile size_t failed_size = size;
  asm volatile("" : : "r"(&failed_size) : "memory");
  _exit(static_cast<int>(kOutOfMemoryExitCode));
}

}  // namespace base
