/*
 * Records the one HeapSetInformation request it accepts in a process-wide atomic flag, which the
 * testing query reads. Nothing clears the flag, so once set it stays set.
 */
#include "winsys/base/heap.h"

#include <atomic>

namespace winsys {
namespace {

std::atomic<bool> g_terminate_on_corruption{false};

}  // namespace

BOOL HeapSetInformation(void* heap,
                        HEAP_INFORMATION_CLASS information_class,
                        void* information,
                        size_t information_length) {
  // Only the null heap, the termination class, null information and zero length are accepted;
  // every other combination changes nothing.
  if (heap || information_class != HeapEnableTerminationOnCorruption || information ||
      information_length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  g_terminate_on_corruption.store(true);
  return true;
}

bool IsHeapTerminationOnCorruptionEnabledForTesting() {
  return g_terminate_on_corruption.load();
}

}  // namespace winsys
