// HeapSetInformation: the process heap's behaviour on corruption.
//
// Only HeapEnableTerminationOnCorruption is known, and it is recorded: the C
// library's allocator already ends the process (abort) when it detects a
// corrupted heap, which is what the setting asks for, and it cannot be
// switched off again, as on the platform.

#ifndef WINSYS_BASE_HEAP_H_
#define WINSYS_BASE_HEAP_H_

#include <cstddef>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"

namespace winsys {

using HEAP_INFORMATION_CLASS = int;
inline constexpr HEAP_INFORMATION_CLASS HeapEnableTerminationOnCorruption = 1;

// With `heap` null (any heap of the process), HeapEnableTerminationOnCorruption,
// no information and length 0: records the setting and succeeds. FALSE with
// ERROR_INVALID_PARAMETER for anything else (other heaps are not modelled).
BOOL HeapSetInformation(void* heap,
                        HEAP_INFORMATION_CLASS information_class,
                        void* information,
                        size_t information_length);

// Whether HeapEnableTerminationOnCorruption was set in this process.
bool IsHeapTerminationOnCorruptionEnabledForTesting();

}  // namespace winsys

#endif  // WINSYS_BASE_HEAP_H_
