/*
 * Out-of-line members of ScopedSafearray: counting a dimension's elements, and replacing, handing
 * out or destroying the held array.
 */
#include "base/win/scoped_safearray.h"

namespace base::win {

std::optional<size_t> ScopedSafearray::GetCount(winsys::UINT dimension) const {
  winsys::LONG lower = 0;
  winsys::LONG upper = 0;
  // SAFEARRAY bound calls number dimensions from 1, so the zero-based argument is shifted by one.
  if (!safearray_ ||
      winsys::FAILED(winsys::SafeArrayGetLBound(safearray_, dimension + 1, &lower)) ||
      winsys::FAILED(winsys::SafeArrayGetUBound(safearray_, dimension + 1, &upper))) {
    return std::nullopt;
  }
  // Computed in 64 bits so extreme LONG bounds cannot overflow. For example, bounds -3..0 give 0 -
  // (-3) + 1 = 4.
  const int64_t count = static_cast<int64_t>(upper) - lower + 1;
  return count > 0 ? static_cast<size_t>(count) : 0;
}

void ScopedSafearray::Reset(winsys::SAFEARRAY* safearray) {
  if (safearray != safearray_) {
    Destroy();
    safearray_ = safearray;
  }
}

winsys::SAFEARRAY** ScopedSafearray::Receive() {
  Reset();
  return &safearray_;
}

void ScopedSafearray::Destroy() {
  // A lock scope still open on the array would read freed elements.
  if (safearray_)
    CHECK(winsys::SUCCEEDED(winsys::SafeArrayDestroy(safearray_)));
  safearray_ = nullptr;
}

}  // namespace base::win
