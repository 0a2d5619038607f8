// ScopedVariant: the single owner of one VARIANT and of what its value
// references (a BSTR, an interface reference, a SAFEARRAY), cleared with
// VariantClear when the owner goes or takes another value.

#ifndef BASE_WIN_SCOPED_VARIANT_H_
#define BASE_WIN_SCOPED_VARIANT_H_

#include <cstdint>

#include "winsys/com/oleauto.h"

namespace base::win {

class ScopedVariant {
 public:
  // An empty VARIANT (VT_EMPTY).
  ScopedVariant();
  // VT_BSTR holding a copy of the NUL-terminated `str` (null gives a null,
  // empty BSTR). Out of memory ends the process.
  explicit ScopedVariant(const char16_t* str);
  // VT_I4, or the 32-bit-or-narrower integer type `vt` (VT_I1, VT_UI1,
  // VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_ERROR, VT_BOOL)
  // holding `value` as its 32-bit field. Any other type would make a number
  // look like a reference the variant owns, so it stops the process.
  explicit ScopedVariant(int32_t value, winsys::VARTYPE vt = winsys::VT_I4);
  // VT_DISPATCH holding `dispatch` with a reference added (when not null).
  explicit ScopedVariant(winsys::IDispatch* dispatch);

  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  // The source is left VT_EMPTY.
  ScopedVariant(ScopedVariant&& other);
  ScopedVariant& operator=(ScopedVariant&& other);

  // Clears the held value. A value VariantClear refuses (a locked array, an
  // unknown type) is left as it was rather than freed under its user.
  ~ScopedVariant();

  // Unless `var` is the held VARIANT itself, clears the held value and
  // takes ownership of `var` as it is.
  void Reset(const winsys::VARIANT& var = Empty());

  // Gives the held VARIANT to the caller, leaving VT_EMPTY.
  [[nodiscard]] winsys::VARIANT Release();

  // Clears the held value and takes `array` as VT_ARRAY | its element type.
  // When the element type cannot be read the variant stays VT_EMPTY and the
  // array remains the caller's.
  void Set(winsys::SAFEARRAY* array);

  // Clears the held value and gives the VARIANT, for a call that fills it
  // through an out-parameter.
  winsys::VARIANT* Receive();

  winsys::VARTYPE type() const { return var_.vt; }
  const winsys::VARIANT* ptr() const { return &var_; }
  const winsys::VARIANT& get() const { return var_; }

  // A VARIANT of type VT_EMPTY.
  static winsys::VARIANT Empty();

 private:
  winsys::VARIANT var_;
};

}  // namespace base::win

#endif  // BASE_WIN_SCOPED_VARIANT_H_
