// VariantVector: a list of VARIANTs of one element type that becomes one
// VARIANT holding a one-dimensional SAFEARRAY of that type.
//
//   VariantVector apps;
//   apps.Insert<VT_DISPATCH>(state);         // keeps a reference
//   VARIANT array = apps.ReleaseAsSafearrayVariant();  // VT_ARRAY | VT_DISPATCH
//
// The first Insert sets the element type; inserting another type afterwards
// is a broken invariant and stops the process. Element types: VT_I1, VT_UI1,
// VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_R4, VT_R8, VT_DATE,
// VT_BOOL, VT_BSTR (inserted as text, stored as a copy), VT_UNKNOWN and
// VT_DISPATCH (stored with a reference of the list's own).

#ifndef BASE_WIN_VARIANT_VECTOR_H_
#define BASE_WIN_VARIANT_VECTOR_H_

#include <cstddef>
#include <vector>

#include "base/check.h"
#include "base/win/scoped_variant.h"
#include "base/win/variant_conversions.h"
#include "winsys/com/oleauto.h"

namespace base::win {

class VariantVector final {
 public:
  VariantVector();
  VariantVector(const VariantVector&) = delete;
  VariantVector& operator=(const VariantVector&) = delete;
  VariantVector(VariantVector&& other);
  VariantVector& operator=(VariantVector&& other);
  // Clears every element.
  ~VariantVector();

  // Appends `value` as an element of type ExpectedVartype.
  template <winsys::VARTYPE ExpectedVartype>
  void Insert(typename internal::VariantConverter<ExpectedVartype>::InsertType value) {
    if (vartype_ == winsys::VT_EMPTY)
      vartype_ = ExpectedVartype;
    CHECK_EQ(vartype_, ExpectedVartype);
    winsys::VARIANT element = ScopedVariant::Empty();
    element.vt = ExpectedVartype;
    internal::VariantConverter<ExpectedVartype>::Store(&element, value);
    vector_.emplace_back().Reset(element);
  }

  // Clears every element; the type becomes VT_EMPTY.
  void Reset();

  // The list as one VARIANT: VT_EMPTY for an empty list, else VT_ARRAY |
  // the element type holding a new array of the elements in order (strings
  // and interface references move into the array). The list is empty
  // afterwards and may be filled again. Running out of memory for the array
  // ends the process.
  [[nodiscard]] winsys::VARIANT ReleaseAsSafearrayVariant();

  winsys::VARTYPE Type() const { return vartype_; }
  size_t Size() const { return vector_.size(); }
  bool Empty() const { return vector_.empty(); }

 private:
  template <winsys::VARTYPE ElementVartype>
  winsys::VARIANT CreateAndPopulateSafearrayFromValues();

  winsys::VARTYPE vartype_ = winsys::VT_EMPTY;
  std::vector<ScopedVariant> vector_;
};

}  // namespace base::win

#endif  // BASE_WIN_VARIANT_VECTOR_H_
