// RefCounted and AtomicRefCounted: intrusive reference counts for shared objects.
//
// A class derives from RefCounted<T> (count used on one sequence only) or
// AtomicRefCounted<T> (count changed atomically, references taken and dropped
// on any thread) and is held through scoped_refptr<T> (scoped_refptr.h). A new
// object starts with a count of 0; the first scoped_refptr takes it to 1 and
// the release that brings it back to 0 destroys the object. Give the class a
// virtual destructor when it is destroyed through a base pointer.
//
// A count that would wrap, and a RefCounted release of a count already 0, stop
// the process. AtomicRefCounted release does not check for a count already 0.

#ifndef BASE_MEMORY_REF_COUNTED_H_
#define BASE_MEMORY_REF_COUNTED_H_

#include <atomic>
#include <cstdint>

namespace base {

namespace internal {

class RefCountTestPeer;

// The non-template counting of RefCounted.
class RefCountedBase {
 public:
  RefCountedBase(const RefCountedBase&) = delete;
  RefCountedBase& operator=(const RefCountedBase&) = delete;

  // Whether exactly one reference is held.
  bool HasOneRef() const { return ref_count_ == 1; }

 protected:
  RefCountedBase() = default;
  ~RefCountedBase() = default;

  // Stops the process when the count would wrap past 4,294,967,295.
  void AddRefImpl() const;
  // Returns true when the count reached 0; stops the process when it was 0.
  bool ReleaseImpl() const;

 private:
  friend class RefCountTestPeer;
  mutable uint32_t ref_count_ = 0;
};

// The non-template counting of AtomicRefCounted.
class AtomicRefCountedBase {
 public:
  AtomicRefCountedBase(const AtomicRefCountedBase&) = delete;
  AtomicRefCountedBase& operator=(const AtomicRefCountedBase&) = delete;

  // Whether exactly one reference is held.
  bool HasOneRef() const { return ref_count_.load() == 1; }

 protected:
  AtomicRefCountedBase() = default;
  ~AtomicRefCountedBase() = default;

  // Stops the process when the count before was 2,147,483,647.
  void AddRefImpl() const;
  // Returns true when the count before was 1.
  bool ReleaseImpl() const;

 private:
  friend class RefCountTestPeer;
  mutable std::atomic<int32_t> ref_count_{0};
};

}  // namespace internal

// Base of an object shared on one sequence. T is the deriving class.
template <typename T>
class RefCounted : public internal::RefCountedBase {
 public:
  // Takes one reference.
  void AddRef() const { AddRefImpl(); }

  // Drops one reference and deletes the object when it was the last.
  void Release() const {
    if (ReleaseImpl())
      delete static_cast<const T*>(this);
  }

 protected:
  RefCounted() = default;
  ~RefCounted() = default;
};

template <typename T, typename Traits>
class AtomicRefCounted;

// What happens to an AtomicRefCounted<T> when its last reference goes: it is
// deleted. A class that must be destroyed differently (on its own sequence, for
// instance) passes its own traits with a static Destruct(const T*).
template <typename T>
struct DefaultAtomicRefCountedTraits {
  static void Destruct(const T* object) {
    AtomicRefCounted<T, DefaultAtomicRefCountedTraits>::DeleteInternal(object);
  }
};

// Base of an object shared between threads. T is the deriving class.
template <typename T, typename Traits = DefaultAtomicRefCountedTraits<T>>
class AtomicRefCounted : public internal::AtomicRefCountedBase {
 public:
  // Takes one reference, from any thread.
  void AddRef() const { AddRefImpl(); }

  // Drops one reference; the thread that drops the last one hands the object
  // to Traits::Destruct.
  void Release() const {
    if (ReleaseImpl())
      Traits::Destruct(static_cast<const T*>(this));
  }

 protected:
  AtomicRefCounted() = default;
  ~AtomicRefCounted() = default;

 private:
  friend struct DefaultAtomicRefCountedTraits<T>;
  // A class with a private destructor befriends AtomicRefCounted<T>.
  static void DeleteInternal(const T* object) { delete object; }
};

}  // namespace base

#endif  // BASE_MEMORY_REF_COUNTED_H_
