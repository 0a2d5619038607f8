#include "base/task/thread_pool/priority_queue.h"

#include <utility>

#include "base/check.h"

namespace base::internal {

namespace {

size_t PriorityIndex(TaskPriority priority) {
  const size_t index = static_cast<size_t>(priority);
  CHECK(index <= static_cast<size_t>(TaskPriority::HIGHEST));
  return index;
}

}  // namespace

PriorityQueue::PriorityQueue() = default;

PriorityQueue::~PriorityQueue() {
  if (!clear_sources_on_destroy_) {
    // A source that outlives its registration must not keep a handle into
    // this queue: a later push would take it for queued.
    for (Entry& entry : heap_)
      entry.task_source->ClearImmediateHeapHandle();
    return;
  }
  while (!IsEmpty()) {
    RegisteredTaskSource task_source = PopTaskSource();
    // Running the clearing task destroys the source's pending tasks unrun;
    // the registration goes (and unregisters the source) afterwards.
    if (std::optional<Task> clear_task = task_source.Clear())
      std::move(clear_task->task).Run();
  }
}

void PriorityQueue::Push(RegisteredTaskSource task_source, TaskSourceSortKey sort_key) {
  CHECK(task_source);
  // In two queues at once, the source's handle would name the wrong slot.
  CHECK(task_source->immediate_heap_handle() == -1);
  IncrementCount(sort_key.priority());
  heap_.emplace_back();
  SiftUp(heap_.size() - 1, Entry{std::move(task_source), sort_key});
}

const TaskSourceSortKey& PriorityQueue::PeekSortKey() const {
  CHECK(!IsEmpty());
  return heap_.front().sort_key;
}

const RegisteredTaskSource& PriorityQueue::PeekTaskSource() const {
  CHECK(!IsEmpty());
  return heap_.front().task_source;
}

RegisteredTaskSource& PriorityQueue::PeekTaskSource() {
  CHECK(!IsEmpty());
  return heap_.front().task_source;
}

RegisteredTaskSource PriorityQueue::PopTaskSource() {
  CHECK(!IsEmpty());
  Entry& top = heap_.front();
  DecrementCount(top.sort_key.priority());
  top.task_source->ClearImmediateHeapHandle();
  RegisteredTaskSource task_source = std::move(top.task_source);

  Entry last = std::move(heap_.back());
  heap_.pop_back();
  if (!heap_.empty())
    FillHoleBottomUp(0, std::move(last));
  return task_source;
}

RegisteredTaskSource PriorityQueue::RemoveTaskSource(const TaskSource& task_source) {
  const int64_t found = IndexOf(task_source);
  if (found < 0)
    return RegisteredTaskSource();
  const size_t index = static_cast<size_t>(found);

  Entry& entry = heap_[index];
  DecrementCount(entry.sort_key.priority());
  entry.task_source->ClearImmediateHeapHandle();
  RegisteredTaskSource removed = std::move(entry.task_source);

  Entry last = std::move(heap_.back());
  heap_.pop_back();
  if (index < heap_.size()) {
    // The last entry fills the hole; it may belong above or below it.
    if (index > 0 && heap_[(index - 1) / 2].sort_key.IsLessImportantThan(last.sort_key))
      SiftUp(index, std::move(last));
    else
      SiftDown(index, std::move(last));
  }
  return removed;
}

void PriorityQueue::UpdateSortKey(const TaskSource& task_source, TaskSourceSortKey sort_key) {
  const int64_t found = IndexOf(task_source);
  if (found < 0)
    return;
  const size_t index = static_cast<size_t>(found);

  Entry entry = std::move(heap_[index]);
  DecrementCount(entry.sort_key.priority());
  IncrementCount(sort_key.priority());
  const bool goes_up = entry.sort_key.IsLessImportantThan(sort_key);
  entry.sort_key = sort_key;
  if (goes_up)
    SiftUp(index, std::move(entry));
  else
    SiftDown(index, std::move(entry));
}

size_t PriorityQueue::GetNumTaskSourcesWithPriority(TaskPriority priority) const {
  return num_task_sources_per_priority_[PriorityIndex(priority)];
}

void PriorityQueue::swap(PriorityQueue& other) {
  heap_.swap(other.heap_);
  num_task_sources_per_priority_.swap(other.num_task_sources_per_priority_);
  std::swap(clear_sources_on_destroy_, other.clear_sources_on_destroy_);
}

int64_t PriorityQueue::IndexOf(const TaskSource& task_source) const {
  const int64_t index = task_source.immediate_heap_handle();
  // A handle may name a slot of another queue; only our own entry counts.
  if (index < 0 || static_cast<uint64_t>(index) >= heap_.size() ||
      heap_[static_cast<size_t>(index)].task_source.get() != &task_source) {
    return -1;
  }
  return index;
}

void PriorityQueue::Place(size_t index, Entry entry) {
  entry.task_source->SetImmediateHeapHandle(static_cast<int64_t>(index));
  heap_[index] = std::move(entry);
}

void PriorityQueue::SiftUp(size_t index, Entry entry) {
  while (index > 0) {
    const size_t parent = (index - 1) / 2;
    if (!heap_[parent].sort_key.IsLessImportantThan(entry.sort_key))
      break;
    Place(index, std::move(heap_[parent]));
    index = parent;
  }
  Place(index, std::move(entry));
}

void PriorityQueue::SiftDown(size_t index, Entry entry) {
  const size_t size = heap_.size();
  for (;;) {
    const size_t left = 2 * index + 1;
    if (left >= size)
      break;
    size_t child = left;
    if (left + 1 < size && heap_[left].sort_key.IsLessImportantThan(heap_[left + 1].sort_key))
      child = left + 1;
    if (!entry.sort_key.IsLessImportantThan(heap_[child].sort_key))
      break;
    Place(index, std::move(heap_[child]));
    index = child;
  }
  Place(index, std::move(entry));
}

void PriorityQueue::FillHoleBottomUp(size_t index, Entry last) {
  // Down to a leaf along the more important children (the left one on
  // equal keys), then up from there: fewer comparisons than a sift-down.
  const size_t size = heap_.size();
  for (;;) {
    const size_t left = 2 * index + 1;
    if (left >= size)
      break;
    size_t child = left;
    if (left + 1 < size && heap_[left].sort_key.IsLessImportantThan(heap_[left + 1].sort_key))
      child = left + 1;
    Place(index, std::move(heap_[child]));
    index = child;
  }
  SiftUp(index, std::move(last));
}

void PriorityQueue::DecrementCount(TaskPriority priority) {
  size_t& count = num_task_sources_per_priority_[PriorityIndex(priority)];
  CHECK(count > 0);
  --count;
}

void PriorityQueue::IncrementCount(TaskPriority priority) {
  ++num_task_sources_per_priority_[PriorityIndex(priority)];
}

}  // namespace base::internal
