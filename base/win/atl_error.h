// OnAtlError: the hook a COM template library calls where it would throw.
//
// Nothing throws in this system, so such an error is a broken invariant:
// running out of memory ends the process as out of memory, and anything else
// stops it at once.

#ifndef BASE_WIN_ATL_ERROR_H_
#define BASE_WIN_ATL_ERROR_H_

#include <cstdint>

namespace base::win {

inline constexpr int32_t kEOutOfMemory = static_cast<int32_t>(0x8007000E);

// Never returns. E_OUTOFMEMORY ends the process through
// TerminateBecauseOutOfMemory(0); any other HRESULT stops it at once.
[[noreturn]] void OnAtlError(int32_t hr);

}  // namespace base::win

#endif  // BASE_WIN_ATL_ERROR_H_
