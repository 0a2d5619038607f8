// ScopedSafearray: the single owner of one SAFEARRAY, destroyed when the
// owner goes; and LockScope, typed direct access to the elements of a
// one-dimensional array for as long as the scope lives.
//
//   ScopedSafearray array(variant.parray);
//   if (auto lock = array.CreateLockScope<VT_DISPATCH>()) {
//     for (IDispatch* element : *lock) ...
//   }
//   (void)array.Release();  // when the array stays the variant's
//
// A lock scope exists only for an array of one dimension whose element type
// matches (an array of VT_UNKNOWN also serves as VT_DISPATCH); otherwise
// there is none. Destroying an array that cannot be destroyed (a lock scope
// is still open on it, or its descriptor is one its maker keeps) is a broken
// invariant and stops the process.

#ifndef BASE_WIN_SCOPED_SAFEARRAY_H_
#define BASE_WIN_SCOPED_SAFEARRAY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/win/variant_conversions.h"
#include "winsys/com/oleauto.h"

namespace base::win {

class ScopedSafearray {
 public:
  // Keeps the array's data accessed (locked) until it ends.
  template <winsys::VARTYPE ElementVartype>
  class LockScope final {
   public:
    using value_type = typename internal::VariantConverter<ElementVartype>::Type;
    using pointer = value_type*;
    using const_pointer = const value_type*;
    using reference = value_type&;
    using const_reference = const value_type&;
    using iterator = pointer;
    using const_iterator = const_pointer;

    LockScope() = default;
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;
    LockScope(LockScope&& other) noexcept { *this = std::move(other); }
    LockScope& operator=(LockScope&& other) noexcept {
      if (this != &other) {
        Reset();
        safearray_ = std::exchange(other.safearray_, nullptr);
        vartype_ = std::exchange(other.vartype_, winsys::VT_EMPTY);
        array_ = std::exchange(other.array_, nullptr);
        array_size_ = std::exchange(other.array_size_, 0);
      }
      return *this;
    }
    ~LockScope() { Reset(); }

    // The array's own element type (VT_UNKNOWN for an IUnknown array read
    // as VT_DISPATCH).
    winsys::VARTYPE Type() const { return vartype_; }
    size_t size() const { return array_size_; }

    pointer begin() { return array_; }
    pointer end() { return array_ + array_size_; }
    const_pointer begin() const { return array_; }
    const_pointer end() const { return array_ + array_size_; }
    pointer data() { return array_; }

    // Element `index`; an index past the end stops the process.
    reference at(size_t index) {
      CHECK_LT(index, array_size_);
      return array_[index];
    }
    const_reference at(size_t index) const {
      CHECK_LT(index, array_size_);
      return array_[index];
    }
    reference operator[](size_t index) { return at(index); }
    const_reference operator[](size_t index) const { return at(index); }

   private:
    friend class ScopedSafearray;

    LockScope(winsys::SAFEARRAY* safearray, winsys::VARTYPE vartype, pointer array, size_t size)
        : safearray_(safearray), vartype_(vartype), array_(array), array_size_(size) {}

    void Reset() {
      if (safearray_)
        winsys::SafeArrayUnaccessData(safearray_);
      safearray_ = nullptr;
      vartype_ = winsys::VT_EMPTY;
      array_ = nullptr;
      array_size_ = 0;
    }

    winsys::SAFEARRAY* safearray_ = nullptr;
    winsys::VARTYPE vartype_ = winsys::VT_EMPTY;
    pointer array_ = nullptr;
    size_t array_size_ = 0;
  };

  explicit ScopedSafearray(winsys::SAFEARRAY* safearray = nullptr) : safearray_(safearray) {}
  ScopedSafearray(const ScopedSafearray&) = delete;
  ScopedSafearray& operator=(const ScopedSafearray&) = delete;
  ScopedSafearray(ScopedSafearray&& other) noexcept : safearray_(other.Release()) {}
  ScopedSafearray& operator=(ScopedSafearray&& other) noexcept {
    if (this != &other)
      Reset(other.Release());
    return *this;
  }
  ~ScopedSafearray() { Destroy(); }

  // A lock scope over the held array for elements of type ElementVartype,
  // or none: no array, not one dimension, an element type that cannot be
  // read or does not match, or an array that cannot be locked. The count is
  // upper bound - lower bound + 1 of the dimension.
  template <winsys::VARTYPE ElementVartype>
  std::optional<LockScope<ElementVartype>> CreateLockScope() const {
    using Converter = internal::VariantConverter<ElementVartype>;
    if (!safearray_ || winsys::SafeArrayGetDim(safearray_) != 1)
      return std::nullopt;
    winsys::VARTYPE vartype;
    if (winsys::FAILED(winsys::SafeArrayGetVartype(safearray_, &vartype)) ||
        !Converter::IsConvertibleFrom(vartype)) {
      return std::nullopt;
    }
    void* data = nullptr;
    if (winsys::FAILED(winsys::SafeArrayAccessData(safearray_, &data)))
      return std::nullopt;
    winsys::LONG lower = 0;
    winsys::LONG upper = -1;
    if (winsys::FAILED(winsys::SafeArrayGetLBound(safearray_, 1, &lower)) ||
        winsys::FAILED(winsys::SafeArrayGetUBound(safearray_, 1, &upper))) {
      lower = 0;
      upper = -1;
    }
    const int64_t count = static_cast<int64_t>(upper) - lower + 1;
    return LockScope<ElementVartype>(safearray_, vartype,
                                     static_cast<typename Converter::Type*>(data),
                                     count > 0 ? static_cast<size_t>(count) : 0);
  }

  // The element count of dimension `dimension` (0 is the first), or none
  // without an array or for a dimension it does not have.
  std::optional<size_t> GetCount(winsys::UINT dimension = 0) const;

  // Destroys the held array and takes `safearray`.
  void Reset(winsys::SAFEARRAY* safearray = nullptr);

  // Gives the held array to the caller, leaving the owner empty.
  [[nodiscard]] winsys::SAFEARRAY* Release() { return std::exchange(safearray_, nullptr); }

  // Destroys the held array and gives its slot, for a call that returns a
  // new array through an out-parameter.
  winsys::SAFEARRAY** Receive();

  winsys::SAFEARRAY* Get() const { return safearray_; }

 private:
  void Destroy();

  winsys::SAFEARRAY* safearray_;
};

}  // namespace base::win

#endif  // BASE_WIN_SCOPED_SAFEARRAY_H_
