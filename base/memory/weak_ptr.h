// WeakPtr<T>: a pointer that becomes unusable once its owner invalidates it.
//
// The owner of an object holds a WeakPtrFactory (or derives from WeakSelfBase)
// and hands out WeakPtrs. Invalidation is a one-way switch on a shared record
// (WeakFlag): every WeakPtr handed out before it sees it at its next test, and
// the owner never walks its WeakPtrs. Destroying the factory invalidates too.
//
// A WeakPtr may be copied, moved and destroyed on any thread, but it is tested,
// dereferenced and invalidated only on the owner's sequence: the validity byte
// is not a synchronisation point for the object it guards. Callbacks bound to
// a WeakPtr receiver (bind.h) do nothing once it is invalid.

#ifndef BASE_MEMORY_WEAK_PTR_H_
#define BASE_MEMORY_WEAK_PTR_H_

#include <concepts>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "base/check.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/set_once_flag.h"

namespace base {

template <typename T>
class WeakPtr;
class WeakSelfBase;

namespace internal {

// The validity record shared by the WeakPtrs of one owner generation. It is
// freed when the last reference (factory or WeakPtr) goes.
class WeakFlag : public AtomicRefCounted<WeakFlag> {
 public:
  WeakFlag() = default;

  // Marks every WeakPtr on this flag invalid for good.
  void Invalidate() { invalidated_.Set(); }

  // True when |flag| is not null and has not been invalidated.
  static bool IsValid(const scoped_refptr<WeakFlag>& flag) {
    return flag && !flag->invalidated_.IsSet();
  }

 private:
  friend class AtomicRefCounted<WeakFlag>;
  ~WeakFlag() = default;

  SetOnceFlag invalidated_;
};

// The flag-keeping half of WeakPtrFactory, shared by every owner type.
class WeakFlagOwner {
 public:
  // Starts with a fresh valid flag.
  WeakFlagOwner();
  WeakFlagOwner(const WeakFlagOwner&) = delete;
  WeakFlagOwner& operator=(const WeakFlagOwner&) = delete;
  // Invalidates the current flag, then lets it go.
  ~WeakFlagOwner();

  const scoped_refptr<WeakFlag>& flag() const { return flag_; }

  // Invalidates the current flag and installs a fresh valid one.
  void Invalidate();

 private:
  scoped_refptr<WeakFlag> flag_;
};

}  // namespace internal

template <typename T>
class WeakPtr {
 public:
  // An empty WeakPtr, never valid.
  WeakPtr() = default;
  WeakPtr(std::nullptr_t) {}

  WeakPtr(const WeakPtr&) = default;
  WeakPtr& operator=(const WeakPtr&) = default;
  // The source's flag becomes null; the object pointer is copied.
  WeakPtr(WeakPtr&&) = default;
  WeakPtr& operator=(WeakPtr&&) = default;

  // Conversion to a WeakPtr of a base class.
  template <typename U>
  requires std::convertible_to<U*, T*> WeakPtr(const WeakPtr<U>& other)
      : flag_(other.flag_), ptr_(other.ptr_) {}
  template <typename U>
  requires std::convertible_to<U*, T*> WeakPtr(WeakPtr<U>&& other)
      : flag_(std::move(other.flag_)), ptr_(other.ptr_) {}

  // The object, or null when this WeakPtr is invalid.
  T* get() const { return internal::WeakFlag::IsValid(flag_) ? ptr_ : nullptr; }

  // The object; stops the process when this WeakPtr is invalid.
  T& operator*() const {
    CHECK(internal::WeakFlag::IsValid(flag_));
    return *ptr_;
  }
  T* operator->() const {
    CHECK(internal::WeakFlag::IsValid(flag_));
    return ptr_;
  }

  // Whether get() would return an object.
  explicit operator bool() const { return get() != nullptr; }

  // Whether the flag is still valid; the object pointer is not examined.
  bool MaybeValid() const { return internal::WeakFlag::IsValid(flag_); }

  // Drops the flag reference and the pointer.
  void reset() {
    flag_ = nullptr;
    ptr_ = nullptr;
  }

  bool operator==(std::nullptr_t) const { return get() == nullptr; }

 private:
  template <typename U>
  friend class WeakPtr;
  template <typename U>
  friend class WeakPtrFactory;
  friend class WeakSelfBase;

  WeakPtr(scoped_refptr<internal::WeakFlag> flag, T* ptr) : flag_(std::move(flag)), ptr_(ptr) {}

  scoped_refptr<internal::WeakFlag> flag_;
  T* ptr_ = nullptr;
};

// Hands out WeakPtrs to its owner. Usually the owner's last member, so that
// the WeakPtrs are invalidated before the other members are destroyed.
template <typename T>
class WeakPtrFactory {
 public:
  // |owner| may be null: the WeakPtrs are then valid but point at nothing.
  explicit WeakPtrFactory(T* owner) : owner_(owner) {}
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  // Invalidates every WeakPtr handed out.
  ~WeakPtrFactory() { owner_ = nullptr; }

  // A WeakPtr to the owner, valid until the next invalidation.
  WeakPtr<T> GetWeakPtr() const { return WeakPtr<T>(flag_owner_.flag(), owner_); }

  // Invalidates the WeakPtrs handed out so far; later ones are valid again.
  void InvalidateWeakPtrs() { flag_owner_.Invalidate(); }

  // Whether a WeakPtr handed out since the last invalidation still exists.
  bool HasWeakPtrs() const { return !flag_owner_.flag()->HasOneRef(); }

 private:
  // Declared first so that it is destroyed last, after the owner is cleared.
  internal::WeakFlagOwner flag_owner_;
  T* owner_;
};

// Base of a polymorphic class whose objects hand out WeakPtrs to themselves.
// The WeakPtrs become invalid when the object is destroyed.
class WeakSelfBase {
 public:
  WeakSelfBase(const WeakSelfBase&) = delete;
  WeakSelfBase& operator=(const WeakSelfBase&) = delete;
  virtual ~WeakSelfBase();

  // A WeakPtr to this object.
  WeakPtr<WeakSelfBase> GetWeakPtr() { return weak_factory_.GetWeakPtr(); }

  // A WeakPtr to this object as its derived class |Derived|, which it must be.
  template <typename Derived>
  WeakPtr<Derived> GetWeakPtrAs() {
    static_assert(std::is_base_of_v<WeakSelfBase, Derived>);
    WeakPtr<WeakSelfBase> self = GetWeakPtr();
    return WeakPtr<Derived>(std::move(self.flag_), static_cast<Derived*>(this));
  }

 protected:
  WeakSelfBase();

 private:
  WeakPtrFactory<WeakSelfBase> weak_factory_;
};

}  // namespace base

#endif  // BASE_MEMORY_WEAK_PTR_H_
