// CircularDeque<T>: a ring buffer of movable elements.
//
// Elements are appended at the back and taken from either end. The storage
// grows by a quarter (to at least 3 elements) when full and shrinks again when
// at most half of it is in use, so a deque that empties gives most of its
// memory back. One slot always stays free, so the capacity is one less than
// the number of slots. Not thread-safe: the owner's lock or sequence guards it.

#ifndef BASE_CONTAINERS_CIRCULAR_DEQUE_H_
#define BASE_CONTAINERS_CIRCULAR_DEQUE_H_

#include <stddef.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "base/check.h"

namespace base {

template <typename T>
class CircularDeque {
 public:
  // No storage until the first element arrives.
  CircularDeque() = default;

  // Takes the other deque's storage and elements; the other is left empty
  // with no storage.
  CircularDeque(CircularDeque&& other) noexcept
      : storage_(std::exchange(other.storage_, nullptr)),
        slot_count_(std::exchange(other.slot_count_, 0)),
        begin_(std::exchange(other.begin_, 0)),
        end_(std::exchange(other.end_, 0)) {}

  CircularDeque& operator=(CircularDeque&& other) noexcept {
    if (this != &other) {
      DestroyAll();
      storage_ = std::exchange(other.storage_, nullptr);
      slot_count_ = std::exchange(other.slot_count_, 0);
      begin_ = std::exchange(other.begin_, 0);
      end_ = std::exchange(other.end_, 0);
    }
    return *this;
  }

  CircularDeque(const CircularDeque&) = delete;
  CircularDeque& operator=(const CircularDeque&) = delete;

  // Destroys the remaining elements front to back and frees the storage.
  ~CircularDeque() { DestroyAll(); }

  size_t size() const { return end_ >= begin_ ? end_ - begin_ : end_ + slot_count_ - begin_; }
  bool empty() const { return begin_ == end_; }
  // Elements that fit without growing: the slot count less the free slot.
  size_t capacity() const { return slot_count_ == 0 ? 0 : slot_count_ - 1; }

  // The element `index` places from the front. Stops the process when out of range.
  T& operator[](size_t index) {
    CHECK(index < size());
    return storage_[Wrap(begin_ + index)];
  }
  const T& operator[](size_t index) const {
    CHECK(index < size());
    return storage_[Wrap(begin_ + index)];
  }

  // The first and last elements. Stop the process on an empty deque.
  T& front() { return (*this)[0]; }
  T& back() {
    CHECK(!empty());
    return storage_[end_ == 0 ? slot_count_ - 1 : end_ - 1];
  }

  // Appends `value` at the back, growing the storage first when it is full.
  void PushBack(T value) {
    const size_t count = size();
    if (capacity() < count + 1) {
      size_t new_capacity = std::max(capacity() + capacity() / 4, count + 1);
      Reallocate(std::max<size_t>(new_capacity, kMinCapacity));
    }
    new (&storage_[end_]) T(std::move(value));
    end_ = end_ + 1 == slot_count_ ? 0 : end_ + 1;
  }

  // Destroys the last element, then gives storage back when at most half of
  // the capacity stays in use. Stops the process on an empty deque.
  void PopBack() {
    CHECK(!empty());
    end_ = end_ == 0 ? slot_count_ - 1 : end_ - 1;
    storage_[end_].~T();
    ShrinkIfUnderused();
  }

  // Destroys the first element, then shrinks as PopBack does. Stops the
  // process on an empty deque.
  void PopFront() {
    CHECK(!empty());
    storage_[begin_].~T();
    begin_ = Wrap(begin_ + 1);
    ShrinkIfUnderused();
  }

 private:
  static constexpr size_t kMinCapacity = 3;
  static constexpr size_t kMinSlotsToShrink = 5;

  size_t Wrap(size_t index) const { return index >= slot_count_ ? index - slot_count_ : index; }

  void ShrinkIfUnderused() {
    if (slot_count_ < kMinSlotsToShrink)
      return;
    const size_t count = size();
    if (capacity() - count < count)
      return;
    const size_t new_capacity = std::max(count + count / 4, kMinCapacity);
    if (new_capacity < capacity())
      Reallocate(new_capacity);
  }

  // Moves the elements, in order, to the front of fresh storage for
  // `new_capacity` elements and frees the old storage.
  void Reallocate(size_t new_capacity) {
    const size_t count = size();
    CHECK(new_capacity < std::numeric_limits<size_t>::max() / sizeof(T));
    const size_t new_slot_count = new_capacity + 1;
    T* new_storage = std::allocator<T>().allocate(new_slot_count);
    MoveRange(new_storage);
    if (storage_)
      std::allocator<T>().deallocate(storage_, slot_count_);
    storage_ = new_storage;
    slot_count_ = new_slot_count;
    begin_ = 0;
    end_ = count;
  }

  // Move-constructs every element into `destination` from its slot 0 on and
  // destroys the originals; a wrapped range moves begin..slot count, then 0..end.
  void MoveRange(T* destination) {
    if (begin_ <= end_) {
      MoveSlots(begin_, end_, destination);
      return;
    }
    MoveSlots(begin_, slot_count_, destination);
    MoveSlots(0, end_, destination + (slot_count_ - begin_));
  }

  void MoveSlots(size_t from, size_t to, T* destination) {
    for (size_t i = from; i < to; ++i, ++destination) {
      new (destination) T(std::move(storage_[i]));
      storage_[i].~T();
    }
  }

  void DestroyAll() {
    if (!storage_)
      return;
    for (size_t i = begin_; i != end_; i = Wrap(i + 1))
      storage_[i].~T();
    std::allocator<T>().deallocate(storage_, slot_count_);
    storage_ = nullptr;
    slot_count_ = 0;
    begin_ = 0;
    end_ = 0;
  }

  T* storage_ = nullptr;
  size_t slot_count_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace base

#endif  // BASE_CONTAINERS_CIRCULAR_DEQUE_H_
