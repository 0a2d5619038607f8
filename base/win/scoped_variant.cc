/*
 * Out-of-line members of ScopedVariant. Each constructor starts from a zeroed VT_EMPTY VARIANT
 * before setting its type and value. Replacing the value through Reset, Set or Receive clears the
 * old one with VariantClear first.
 */
#include "base/win/scoped_variant.h"

#include <cstring>

#include "base/check.h"
#include "base/win/scoped_bstr.h"

namespace base::win {

namespace {

// These types keep their value in the union's integer field and reference nothing VariantClear
// would free. Any other type is refused by the integer constructor.
bool IsNarrowIntegerType(winsys::VARTYPE vt) {
  switch (vt) {
    case winsys::VT_I1:
    case winsys::VT_UI1:
    case winsys::VT_I2:
    case winsys::VT_UI2:
    case winsys::VT_I4:
    case winsys::VT_UI4:
    case winsys::VT_INT:
    case winsys::VT_UINT:
    case winsys::VT_ERROR:
    case winsys::VT_BOOL:
      return true;
    default:
      return false;
  }
}

}  // namespace

winsys::VARIANT ScopedVariant::Empty() {
  winsys::VARIANT empty;
  // Zeroing every byte leaves no stray pointer in the union for VariantClear to act on.
  std::memset(&empty, 0, sizeof(empty));
  empty.vt = winsys::VT_EMPTY;
  return empty;
}

ScopedVariant::ScopedVariant() : var_(Empty()) {}

ScopedVariant::ScopedVariant(const char16_t* str) : var_(Empty()) {
  var_.vt = winsys::VT_BSTR;
  if (str)
    var_.bstrVal = internal::AllocateBstrOrDie(str);
}

ScopedVariant::ScopedVariant(int32_t value, winsys::VARTYPE vt) : var_(Empty()) {
  CHECK(IsNarrowIntegerType(vt));
  var_.vt = vt;
  var_.lVal = value;
}

ScopedVariant::ScopedVariant(winsys::IDispatch* dispatch) : var_(Empty()) {
  var_.vt = winsys::VT_DISPATCH;
  var_.pdispVal = dispatch;
  if (dispatch)
    dispatch->AddRef();
}

ScopedVariant::ScopedVariant(ScopedVariant&& other) : var_(other.Release()) {}

ScopedVariant& ScopedVariant::operator=(ScopedVariant&& other) {
  if (this != &other)
    Reset(other.Release());
  return *this;
}

ScopedVariant::~ScopedVariant() {
  winsys::VariantClear(&var_);
}

void ScopedVariant::Reset(const winsys::VARIANT& var) {
  // Comparing addresses keeps Reset(get()) from clearing the very VARIANT it would then copy back,
  // which would hold a freed value.
  if (&var != &var_) {
    winsys::VariantClear(&var_);
    var_ = var;
  }
}

winsys::VARIANT ScopedVariant::Release() {
  winsys::VARIANT released = var_;
  // Leaving VT_EMPTY gives the destructor's VariantClear nothing to free once ownership has moved
  // out.
  var_ = Empty();
  return released;
}

void ScopedVariant::Set(winsys::SAFEARRAY* array) {
  Reset();
  winsys::VARTYPE vt;
  // On failure the variant stays the VT_EMPTY left by Reset, and the array is not adopted.
  if (array && winsys::SUCCEEDED(winsys::SafeArrayGetVartype(array, &vt))) {
    var_.vt = winsys::VT_ARRAY | vt;
    var_.parray = array;
  }
}

winsys::VARIANT* ScopedVariant::Receive() {
  Reset();
  return &var_;
}

}  // namespace base::win
