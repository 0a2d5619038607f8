// HandleHeap: a binary min-heap whose elements are told their position each
// time they move (and -1 when they leave), so an element can be re-keyed or
// removed in O(log n) from outside. An element rises while it is strictly
// less than its parent, so equal keys keep their places.
//
// Traits provides:
//   static bool Less(const T& a, const T& b);
//   static void SetHeapHandle(T& element, HeapHandle handle);

#ifndef BASE_TASK_SEQUENCE_MANAGER_HANDLE_HEAP_H_
#define BASE_TASK_SEQUENCE_MANAGER_HANDLE_HEAP_H_

#include <stddef.h>

#include <utility>
#include <vector>

#include "base/check.h"
#include "base/task/sequence_manager/tasks.h"

namespace base::sequence_manager::internal {

template <typename T, typename Traits>
class HandleHeap {
 public:
  bool empty() const { return elements_.empty(); }
  size_t size() const { return elements_.size(); }
  const T& top() const {
    CHECK(!elements_.empty());
    return elements_[0];
  }
  T& at(HeapHandle handle) {
    CHECK(handle.IsValid() && static_cast<size_t>(handle.index) < elements_.size());
    return elements_[static_cast<size_t>(handle.index)];
  }
  const T& at(size_t index) const {
    CHECK(index < elements_.size());
    return elements_[index];
  }
  typename std::vector<T>::const_iterator begin() const { return elements_.begin(); }
  typename std::vector<T>::const_iterator end() const { return elements_.end(); }

  void push(T element) {
    elements_.push_back(std::move(element));
    SiftUp(elements_.size() - 1);
  }

  // Removes and returns the top.
  T take_top() { return take(HeapHandle{0}); }

  // Removes and returns the element at `handle`.
  T take(HeapHandle handle) {
    CHECK(handle.IsValid() && static_cast<size_t>(handle.index) < elements_.size());
    const size_t index = static_cast<size_t>(handle.index);
    T removed = std::move(elements_[index]);
    Traits::SetHeapHandle(removed, HeapHandle::Invalid());
    const size_t last = elements_.size() - 1;
    if (index != last) {
      elements_[index] = std::move(elements_[last]);
      elements_.pop_back();
      Place(index);
      Reposition(index);
    } else {
      elements_.pop_back();
    }
    return removed;
  }

  // Restores the order after the key of the element at `handle` changed.
  void Changed(HeapHandle handle) {
    CHECK(handle.IsValid() && static_cast<size_t>(handle.index) < elements_.size());
    Reposition(static_cast<size_t>(handle.index));
  }

  // Replaces the top with `element` and sifts it down.
  void ReplaceTop(T element) {
    CHECK(!elements_.empty());
    Traits::SetHeapHandle(elements_[0], HeapHandle::Invalid());
    elements_[0] = std::move(element);
    Place(0);
    SiftDown(0);
  }

  // Takes every element out, unordered; their handles are cleared.
  std::vector<T> TakeAll() {
    std::vector<T> all = std::move(elements_);
    elements_.clear();
    for (T& element : all)
      Traits::SetHeapHandle(element, HeapHandle::Invalid());
    return all;
  }

  // Replaces the contents with `elements` and heapifies bottom-up.
  void Rebuild(std::vector<T> elements) {
    elements_ = std::move(elements);
    for (size_t i = 0; i < elements_.size(); ++i)
      Place(i);
    for (size_t i = elements_.size() / 2; i-- > 0;)
      SiftDown(i);
  }

  // Direct access for in-place partitioning; call Rebuild afterwards.
  std::vector<T>& elements() { return elements_; }

 private:
  void Place(size_t index) {
    Traits::SetHeapHandle(elements_[index], HeapHandle{static_cast<int64_t>(index)});
  }

  void Reposition(size_t index) {
    if (index > 0 && Traits::Less(elements_[index], elements_[(index - 1) / 2]))
      SiftUp(index);
    else
      SiftDown(index);
  }

  void SiftUp(size_t index) {
    while (index > 0) {
      const size_t parent = (index - 1) / 2;
      if (!Traits::Less(elements_[index], elements_[parent]))
        break;
      std::swap(elements_[index], elements_[parent]);
      Place(index);
      index = parent;
    }
    Place(index);
  }

  void SiftDown(size_t index) {
    const size_t size = elements_.size();
    for (;;) {
      const size_t left = 2 * index + 1;
      if (left >= size)
        break;
      size_t smallest = left;
      if (left + 1 < size && Traits::Less(elements_[left + 1], elements_[left]))
        smallest = left + 1;
      if (!Traits::Less(elements_[smallest], elements_[index]))
        break;
      std::swap(elements_[index], elements_[smallest]);
      Place(index);
      index = smallest;
    }
    Place(index);
  }

  std::vector<T> elements_;
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_HANDLE_HEAP_H_
