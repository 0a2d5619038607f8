/*
 * Implements OnAtlError: E_OUTOFMEMORY takes the out-of-memory termination path, and any other
 * HRESULT crashes at once.
 */
#include "base/win/atl_error.h"

#include "base/allocator/out_of_memory.h"
#include "base/immediate_crash.h"

namespace base::win {

void OnAtlError(int32_t hr) {
  if (hr == kEOutOfMemory)
    TerminateBecauseOutOfMemory(0);
  IMMEDIATE_CRASH();
}

}  // namespace base::win
