/*
 * Builds the SAFEARRAY form of a VariantVector. Each element sits in its own ScopedVariant until
 * ReleaseAsSafearrayVariant uses the list's element type to pick one instantiation of
 * CreateAndPopulateSafearrayFromValues. That instantiation creates a zero-based vector SAFEARRAY,
 * moves each element's value into it under a lock, and empties the list. The move operations and
 * Reset keep an empty list at VT_EMPTY, so a moved-from or released list accepts any element type
 * on its next Insert. Strings and interface references change owner from the elements to the
 * array, with no new copy or reference.
 */
#include "base/win/variant_vector.h"

#include <cstdint>
#include <utility>

#include "base/allocator/out_of_memory.h"
#include "base/logging/check_error.h"
#include "base/win/scoped_safearray.h"

namespace base::win {

// The array descriptor's share of an array allocation, for the size an
// out-of-memory end reports.
constexpr size_t kSafearrayDescriptorSize = 32;

VariantVector::VariantVector() = default;

// The exchange leaves `other` at VT_EMPTY, and clear() empties its vector whatever the moved-from
// std::vector still holds, so `other` ends as a valid empty list.
VariantVector::VariantVector(VariantVector&& other)
    : vartype_(std::exchange(other.vartype_, winsys::VT_EMPTY)), vector_(std::move(other.vector_)) {
  other.vector_.clear();
}

VariantVector& VariantVector::operator=(VariantVector&& other) {
  if (this != &other) {
    // This list's own elements are dropped first, so their strings and references are cleared
    // before the other list's elements arrive.
    Reset();
    vartype_ = std::exchange(other.vartype_, winsys::VT_EMPTY);
    vector_ = std::move(other.vector_);
    other.vector_.clear();
  }
  return *this;
}

VariantVector::~VariantVector() {
  Reset();
}

void VariantVector::Reset() {
  vector_.clear();
  vartype_ = winsys::VT_EMPTY;
}

// Insert sets the type on the first element, so VT_EMPTY is only seen for an empty list; that case
// falls through to Reset and returns an empty VARIANT.
winsys::VARIANT VariantVector::ReleaseAsSafearrayVariant() {
  switch (vartype_) {
    case winsys::VT_EMPTY:
      break;
    case winsys::VT_I2:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_I2>();
    case winsys::VT_I4:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_I4>();
    case winsys::VT_R4:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_R4>();
    case winsys::VT_R8:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_R8>();
    case winsys::VT_DATE:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_DATE>();
    case winsys::VT_BSTR:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_BSTR>();
    case winsys::VT_DISPATCH:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_DISPATCH>();
    case winsys::VT_BOOL:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_BOOL>();
    case winsys::VT_UNKNOWN:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_UNKNOWN>();
    case winsys::VT_I1:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_I1>();
    case winsys::VT_UI1:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_UI1>();
    case winsys::VT_UI2:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_UI2>();
    case winsys::VT_UI4:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_UI4>();
    case winsys::VT_I8:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_I8>();
    case winsys::VT_UI8:
      return CreateAndPopulateSafearrayFromValues<winsys::VT_UI8>();
    default:
      NOTREACHED();
      break;
  }
  Reset();
  return ScopedVariant::Empty();
}

template <winsys::VARTYPE ElementVartype>
winsys::VARIANT VariantVector::CreateAndPopulateSafearrayFromValues() {
  using Converter = internal::VariantConverter<ElementVartype>;
  // SafeArrayCreateVector takes a 32-bit ULONG count, so a larger list stops the process here
  // instead of wrapping to a smaller array.
  CHECK_LE(vector_.size(), size_t{UINT32_MAX});
  const winsys::ULONG count = static_cast<winsys::ULONG>(vector_.size());
  winsys::SAFEARRAY* array = winsys::SafeArrayCreateVector(ElementVartype, 0, count);
  if (!array) {
    // The size reported is the element storage plus the descriptor; for example, three VT_R8
    // elements report 8 * 3 + 32 = 56 bytes.
    TerminateBecauseOutOfMemory(sizeof(typename Converter::Type) * count +
                                kSafearrayDescriptorSize);
  }
  // scoped_array owns the array until Release at the end. The lock scope sits in the inner block
  // so that it ends before ownership passes to the variant.
  ScopedSafearray scoped_array(array);
  {
    // A fresh one-dimensional array of the type always locks.
    std::optional<ScopedSafearray::LockScope<ElementVartype>> lock =
        scoped_array.CreateLockScope<ElementVartype>();
    CHECK(lock.has_value());
    CHECK_EQ(lock->size(), vector_.size());
    for (size_t i = 0; i < vector_.size(); ++i)
      (*lock)[i] = Converter::RawGet(vector_[i].Release());
    // After the Release calls the elements own nothing, so Reset only empties the vector and
    // returns the type to VT_EMPTY.
    Reset();
  }
  winsys::VARIANT variant = ScopedVariant::Empty();
  // VT_ARRAY combined with the element type tells a reader that parray holds elements of that
  // type.
  variant.vt = winsys::VT_ARRAY | ElementVartype;
  variant.parray = scoped_array.Release();
  return variant;
}

}  // namespace base::win
