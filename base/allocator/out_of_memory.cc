#include "base/allocator/out_of_memory.h"

#include "winsys/process/exit.h"

namespace base {

void TerminateBecauseOutOfMemory(size_t size) {
  // The size travels with the exception, for a crash dump.
  const uintptr_t arguments[] = {size};
  winsys::RaiseException(kOutOfMemoryExitCode, winsys::EXCEPTION_NONCONTINUABLE, 1, arguments);
}

}  // namespace base
