// TaskDeque: the double-ended queue of tasks behind every incoming queue and
// work queue.
//
// It grows by linking rings (4, 8, 14, 23, ... slots; never shifting or
// copying tasks) and gives memory back lazily: MaybeShrinkQueue rebuilds it as
// one right-sized ring at most every 5 seconds, and only when that saves more
// than 16 slots. A ring keeps one slot free, so a ring of capacity c holds
// c - 1 tasks.

#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_DEQUE_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_DEQUE_H_

#include <stddef.h>

#include <memory>
#include <new>
#include <utility>

#include "base/check.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/time/time.h"

namespace base::sequence_manager::internal {

class TaskDeque {
 public:
  TaskDeque();
  TaskDeque(const TaskDeque&) = delete;
  TaskDeque& operator=(const TaskDeque&) = delete;
  ~TaskDeque();

  void push_back(Task&& task);
  // Builds a task in place at the back; returns it.
  template <typename... Args>
  Task& emplace_back(Args&&... args) {
    Task* slot = PrepareBackSlot();
    new (slot) Task(std::forward<Args>(args)...);
    ++size_;
    if (size_ > max_size_)
      max_size_ = size_;
    return *slot;
  }
  void push_front(Task&& task);
  Task& front() {
    CHECK(size_ > 0);
    return head_->front();
  }
  const Task& front() const {
    CHECK(size_ > 0);
    return head_->front();
  }
  Task& back();
  // Destroys the front task (move it out first to keep it).
  void pop_front();
  // Moves the front task out and pops it.
  Task take_front();

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  // The slots of all rings.
  size_t capacity() const;
  // The largest size since the last shrink check.
  size_t max_size() const { return max_size_; }

  // Exchanges every field with `other` (so both keep their storage).
  void swap(TaskDeque& other);

  // Rebuilds the deque as one ring of max(largest size + 1, 4) slots when
  // that is at least 16 slots smaller than now, at most once per 5 s; resets
  // the high-water mark. Reads the clock.
  void MaybeShrinkQueue();

  // Moves every task into one ring of `capacity` slots; `capacity` must
  // exceed the size.
  void SetCapacity(size_t capacity);

  // Destroys every task, keeping the storage of the head ring.
  void clear();

  // Calls f(const Task&) for every task, front to back.
  template <typename F>
  void ForEach(F&& f) const;

 private:
  struct Ring {
    explicit Ring(size_t capacity);
    ~Ring();
    bool IsEmpty() const { return front_index == back_index; }
    // The slot after `index`, wrapping: a compare, not a division (a ring's
    // capacity is no power of two, and a division costs tens of cycles on
    // every push, peek and pop).
    size_t Next(size_t index) const { return index + 1 == capacity ? 0 : index + 1; }
    size_t Previous(size_t index) const { return index == 0 ? capacity - 1 : index - 1; }
    bool IsFull() const { return Next(back_index) == front_index; }
    Task* slot(size_t index) { return reinterpret_cast<Task*>(storage) + index; }
    const Task* slot(size_t index) const { return reinterpret_cast<const Task*>(storage) + index; }
    Task& front() { return *slot(Next(front_index)); }
    const Task& front() const { return *slot(Next(front_index)); }
    Task& back() { return *slot(back_index); }

    size_t front_index = 0;  // the slot before the first task
    size_t back_index = 0;   // the slot of the last task
    void* storage;
    size_t capacity;
    std::unique_ptr<Ring> next;
  };

  static size_t NextCapacity(size_t capacity) { return capacity + capacity / 2 + 2; }

  // Makes room at the back and returns the (raw) slot of the new last task.
  Task* PrepareBackSlot();

  std::unique_ptr<Ring> head_;
  Ring* tail_ = nullptr;
  size_t size_ = 0;
  size_t max_size_ = 0;
  TimeTicks next_resize_time_;
};

template <typename F>
void TaskDeque::ForEach(F&& f) const {
  for (const Ring* ring = head_.get(); ring; ring = ring->next.get()) {
    for (size_t i = ring->front_index; i != ring->back_index;) {
      i = ring->Next(i);
      f(*ring->slot(i));
    }
  }
}

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_DEQUE_H_
