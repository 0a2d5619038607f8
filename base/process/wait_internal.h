// The wait limit that the process waits of base/process hand to
// WaitForSingleObject. Not for use outside base/process.

#ifndef BASE_PROCESS_WAIT_INTERNAL_H_
#define BASE_PROCESS_WAIT_INTERNAL_H_

#include <cstdint>

#include "winsys/sync/sync.h"

namespace base::internal {

// `milliseconds` as a wait limit: 0 (only a poll) for none or fewer left,
// INFINITE for 2^32 - 1 or more, so that a long wait is never cut short by
// wrapping to 32 bits.
inline winsys::DWORD ToWaitMilliseconds(int64_t milliseconds) {
  if (milliseconds < 0)
    return 0;
  if (milliseconds >= int64_t{winsys::INFINITE})
    return winsys::INFINITE;
  return static_cast<winsys::DWORD>(milliseconds);
}

}  // namespace base::internal

#endif  // BASE_PROCESS_WAIT_INTERNAL_H_
