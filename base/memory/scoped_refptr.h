// scoped_refptr<T>: the owning handle of a reference-counted object.
//
// It holds one pointer (null allowed) and owns one reference of the object it
// points to: taking a pointer adds a reference, dropping it releases one. T is
// any class with const AddRef() and Release(), normally one derived from
// RefCounted or AtomicRefCounted (ref_counted.h). Moving never touches the
// count. MakeRefCounted<T>(args...) builds a new object and adopts it.

#ifndef BASE_MEMORY_SCOPED_REFPTR_H_
#define BASE_MEMORY_SCOPED_REFPTR_H_

#include <concepts>
#include <cstddef>
#include <utility>

namespace base {

template <typename T>
class scoped_refptr {
 public:
  scoped_refptr() = default;
  scoped_refptr(std::nullptr_t) {}

  // Takes a reference of |p| when it is not null.
  scoped_refptr(T* p) : ptr_(p) {
    if (ptr_)
      ptr_->AddRef();
  }

  scoped_refptr(const scoped_refptr& other) : scoped_refptr(other.ptr_) {}
  template <typename U>
  requires std::convertible_to<U*, T*> scoped_refptr(const scoped_refptr<U>& other)
      : scoped_refptr(other.get()) {}

  // Leaves |other| null; the count is unchanged.
  scoped_refptr(scoped_refptr&& other) : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
  requires std::convertible_to<U*, T*> scoped_refptr(scoped_refptr<U>&& other)
      : ptr_(std::exchange(other.ptr_, nullptr)) {}

  ~scoped_refptr() {
    if (ptr_)
      ptr_->Release();
  }

  // The new object gains its reference before the old one loses its own, so
  // assigning a pointer to itself keeps the object alive.
  scoped_refptr& operator=(const scoped_refptr& other) { return *this = other.ptr_; }
  scoped_refptr& operator=(T* p) {
    if (p)
      p->AddRef();
    Replace(p);
    return *this;
  }
  scoped_refptr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Takes |other|'s pointer (|other| becomes null), then releases the pointer
  // held before.
  scoped_refptr& operator=(scoped_refptr&& other) {
    Replace(std::exchange(other.ptr_, nullptr));
    return *this;
  }
  template <typename U>
  requires std::convertible_to<U*, T*> scoped_refptr& operator=(scoped_refptr<U>&& other) {
    Replace(std::exchange(other.ptr_, nullptr));
    return *this;
  }

  // Releases the object, if any; the handle is null afterwards.
  void reset() { Replace(nullptr); }

  T* get() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  template <typename U>
  bool operator==(const scoped_refptr<U>& other) const {
    return ptr_ == other.get();
  }
  bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }

 private:
  template <typename U>
  friend class scoped_refptr;

  // Stores |p| (whose reference is already taken), then releases the old
  // pointer: its destruction may look at this handle and sees |p|.
  void Replace(T* p) {
    T* old = std::exchange(ptr_, p);
    if (old)
      old->Release();
  }

  T* ptr_ = nullptr;
};

// Builds a T from |args| and returns the first reference to it.
template <typename T, typename... Args>
scoped_refptr<T> MakeRefCounted(Args&&... args) {
  return scoped_refptr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace base

#endif  // BASE_MEMORY_SCOPED_REFPTR_H_
