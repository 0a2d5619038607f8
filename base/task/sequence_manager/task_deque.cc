/*
 * Implements TaskDeque as a singly linked chain of rings. push_back fills the tail ring and links
 * a bigger one when it is full; push_front links a 4-slot ring in front of a full head; pop_front
 * frees a drained head ring while another ring follows. Tasks live in raw aligned storage and are
 * constructed and destroyed by hand, so each ring's two indices decide which slots hold live
 * tasks. Every push raises max_size_, which MaybeShrinkQueue reads before calling SetCapacity to
 * compact everything into one ring.
 */
#include "base/task/sequence_manager/task_deque.h"

#include <new>
#include <utility>

#include "base/check.h"

namespace base::sequence_manager::internal {

namespace {

constexpr size_t kMinimumCapacity = 4;
constexpr size_t kReserve = 16;
constexpr TimeDelta kMinimumShrinkInterval = TimeDelta::Seconds(5);

}  // namespace

TaskDeque::Ring::Ring(size_t capacity) : capacity(capacity) {
  // A capacity of 1 could never hold a task, since one slot always stays free. The upper bound
  // keeps capacity * sizeof(Task) from overflowing.
  CHECK(capacity >= 2 && capacity <= SIZE_MAX / sizeof(Task));
  storage = ::operator new(capacity * sizeof(Task), std::align_val_t(alignof(Task)));
}

TaskDeque::Ring::~Ring() {
  // Destroys each remaining task, from the slot after front_index up to back_index, before the raw
  // storage is freed.
  while (!IsEmpty()) {
    front_index = Next(front_index);
    slot(front_index)->~Task();
  }
  ::operator delete(storage, std::align_val_t(alignof(Task)));
}

TaskDeque::TaskDeque() = default;

TaskDeque::~TaskDeque() {
  // Rings are chained through unique_ptrs: unlink them one by one so that a
  // long chain is not destroyed recursively.
  while (head_)
    head_ = std::move(head_->next);
}

Task* TaskDeque::PrepareBackSlot() {
  if (!tail_) {
    head_ = std::make_unique<Ring>(kMinimumCapacity);
    tail_ = head_.get();
  }
  if (tail_->IsFull()) {
    // Each overflow links a ring about 1.5 times bigger (4, 8, 14, 23, ...). Existing tasks never
    // move, so references to them stay valid.
    tail_->next = std::make_unique<Ring>(NextCapacity(tail_->capacity));
    tail_ = tail_->next.get();
  }
  // back_index advances first; the caller then constructs the task in that slot and raises size_.
  tail_->back_index = tail_->Next(tail_->back_index);
  return tail_->slot(tail_->back_index);
}

void TaskDeque::push_back(Task&& task) {
  emplace_back(std::move(task));
}

void TaskDeque::push_front(Task&& task) {
  if (!head_) {
    head_ = std::make_unique<Ring>(kMinimumCapacity);
    tail_ = head_.get();
  }
  if (head_->IsFull()) {
    // Growth at the front always uses the minimum ring size, and tail_ keeps pointing at the old
    // tail.
    auto ring = std::make_unique<Ring>(kMinimumCapacity);
    ring->next = std::move(head_);
    head_ = std::move(ring);
  }
  // The task is built in the free slot at front_index, then front_index steps back, so the slot
  // before the first task stays free.
  new (head_->slot(head_->front_index)) Task(std::move(task));
  head_->front_index = head_->Previous(head_->front_index);
  ++size_;
  if (size_ > max_size_)
    max_size_ = size_;
}

Task& TaskDeque::back() {
  CHECK(size_ > 0);
  return tail_->back();
}

void TaskDeque::pop_front() {
  CHECK(size_ > 0);
  Ring* ring = head_.get();
  ring->front_index = ring->Next(ring->front_index);
  ring->slot(ring->front_index)->~Task();
  --size_;
  // A drained head ring is freed only while another ring follows. The last ring stays allocated,
  // which is how clear keeps storage.
  if (ring->IsEmpty() && ring->next)
    head_ = std::move(head_->next);
}

Task TaskDeque::take_front() {
  Task task(std::move(front()));
  pop_front();
  return task;
}

size_t TaskDeque::capacity() const {
  size_t total = 0;
  for (const Ring* ring = head_.get(); ring; ring = ring->next.get())
    total += ring->capacity;
  return total;
}

void TaskDeque::swap(TaskDeque& other) {
  std::swap(head_, other.head_);
  std::swap(tail_, other.tail_);
  std::swap(size_, other.size_);
  std::swap(max_size_, other.max_size_);
  std::swap(next_resize_time_, other.next_resize_time_);
}

void TaskDeque::MaybeShrinkQueue() {
  if (!tail_)
    return;
  // A deque this small can never be rebuilt smaller (the minimum plus the
  // reserve); before any rebuild the check is always due, so only the
  // high-water mark is reset and the clock need not be read.
  const size_t total = head_->next ? capacity() : head_->capacity;  // one ring: no walk
  if (next_resize_time_.is_null() && total <= kMinimumCapacity + kReserve) {
    max_size_ = size_;
    return;
  }
  const TimeTicks now = TimeTicks::Now();
  if (now < next_resize_time_)
    return;
  // Sized so one ring holds the high-water mark: a max of 10 gives 11 slots, which hold 10 tasks.
  // Small marks round up to 4.
  const size_t new_capacity = max_size_ + 1 > kMinimumCapacity ? max_size_ + 1 : kMinimumCapacity;
  max_size_ = size_;
  // Rebuilds only when that saves more than kReserve slots: with a max of 10, 27 slots stay and 28
  // shrink to 11. The 5 s wait starts only after a rebuild.
  if (new_capacity + kReserve < total) {
    SetCapacity(new_capacity);
    next_resize_time_ = now + kMinimumShrinkInterval;
  }
}

void TaskDeque::SetCapacity(size_t capacity) {
  // One slot in a ring stays free, so the capacity must be at least size + 1.
  CHECK(capacity > size_);
  auto ring = std::make_unique<Ring>(capacity);
  size_t index = 0;
  while (head_) {
    Ring* old = head_.get();
    while (!old->IsEmpty()) {
      old->front_index = old->Next(old->front_index);
      Task* task = old->slot(old->front_index);
      // Tasks land in slots 1..size in front-to-back order; each is moved and its old copy
      // destroyed. The emptied old rings then only free their storage.
      new (ring->slot(++index)) Task(std::move(*task));
      task->~Task();
    }
    head_ = std::move(old->next);
  }
  ring->front_index = 0;
  ring->back_index = index;
  head_ = std::move(ring);
  tail_ = head_.get();
}

void TaskDeque::clear() {
  while (size_ > 0)
    pop_front();
}

}  // namespace base::sequence_manager::internal
