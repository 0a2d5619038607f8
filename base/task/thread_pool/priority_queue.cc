/*
 * Keeps two containers that share one handle space. Push appends to the run when the key is no
 * more important than the run's back, and otherwise sifts the entry into the heap; PopTaskSource
 * takes whichever front TopIsInRun picks. RemoveTaskSource and UpdateSortKey locate the source
 * through Find, which decodes its handle, and touching the run anywhere but its ends first flushes
 * the whole run into the heap. Every path that adds or unlinks an entry also adjusts the
 * per-priority counts and sets or clears the source's handle.
 */
#include "base/task/thread_pool/priority_queue.h"

#include <algorithm>
#include <utility>

#include "base/check.h"

namespace base::internal {

namespace {

size_t PriorityIndex(TaskPriority priority) {
  const size_t index = static_cast<size_t>(priority);
  // The result indexes a three-element count array, and the CHECK stops the process on any value
  // past HIGHEST.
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
    // Run entries are reached by offset from the front, because the ring's first slot need not
    // hold the front.
    for (size_t offset = 0; offset < run_size_; ++offset)
      RunEntry(offset).task_source->ClearImmediateHeapHandle();
    return;
  }
  // Popping one at a time keeps the counts and handles consistent until the queue is empty.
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
  // Keys of equal importance pushed one after another all land in the run. A push more important
  // than the run's back goes to the heap instead, which keeps the run sorted.
  if (run_size_ == 0 || !RunEntry(run_size_ - 1).sort_key.IsLessImportantThan(sort_key)) {
    PushToRun(Entry{std::move(task_source), sort_key});
    return;
  }
  heap_.emplace_back();
  SiftUp(heap_.size() - 1, Entry{std::move(task_source), sort_key});
}

bool PriorityQueue::TopIsInRun() const {
  if (run_size_ == 0)
    return false;
  // Ties go to the heap: the run's front wins only when the heap is empty or the heap's top is
  // strictly less important.
  return heap_.empty() || heap_.front().sort_key.IsLessImportantThan(RunEntry(0).sort_key);
}

const PriorityQueue::Entry& PriorityQueue::Top() const {
  CHECK(!IsEmpty());
  return TopIsInRun() ? RunEntry(0) : heap_.front();
}

const TaskSourceSortKey& PriorityQueue::PeekSortKey() const {
  return Top().sort_key;
}

const RegisteredTaskSource& PriorityQueue::PeekTaskSource() const {
  return Top().task_source;
}

RegisteredTaskSource& PriorityQueue::PeekTaskSource() {
  return const_cast<Entry&>(Top()).task_source;
}

RegisteredTaskSource PriorityQueue::PopTaskSource() {
  CHECK(!IsEmpty());
  return TopIsInRun() ? PopRunFront() : PopHeapAt(0);
}

RegisteredTaskSource PriorityQueue::RemoveTaskSource(const TaskSource& task_source) {
  std::optional<Slot> slot = Find(task_source);
  if (!slot)
    return RegisteredTaskSource();
  // Either end of the run unlinks in O(1). A middle entry cannot leave the ring without shifting,
  // so the run is flushed into the heap and the source is looked up again at its new heap index.
  if (slot->in_run) {
    if (slot->index == 0)
      return PopRunFront();
    if (slot->index == run_size_ - 1)
      return PopRunBack();
    MoveRunToHeap();
    slot = Find(task_source);
    CHECK(slot && !slot->in_run);
  }
  return PopHeapAt(slot->index);
}

void PriorityQueue::UpdateSortKey(const TaskSource& task_source, TaskSourceSortKey sort_key) {
  std::optional<Slot> slot = Find(task_source);
  if (!slot)
    return;
  if (slot->in_run) {
    if (slot->index == 0) {
      // The front (the source a worker just took): queued again by key.
      Push(PopRunFront(), sort_key);
      return;
    }
    // Re-keying any other run entry, the back included, could break the run's order, so the run
    // moves into the heap first.
    MoveRunToHeap();
    slot = Find(task_source);
    CHECK(slot && !slot->in_run);
  }
  const size_t index = slot->index;
  Entry entry = std::move(heap_[index]);
  // Counts move from the old priority to the new one; equal priorities leave them unchanged.
  DecrementCount(entry.sort_key.priority());
  IncrementCount(sort_key.priority());
  // A key that becomes more important can only belong nearer the root, and any other key only
  // nearer the leaves, so sifting from the hole at index places it either way.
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
  run_.swap(other.run_);
  std::swap(run_front_, other.run_front_);
  std::swap(run_size_, other.run_size_);
  // Handles stay correct after the exchange because they name positions, and run_front_ travels
  // with its ring.
  num_task_sources_per_priority_.swap(other.num_task_sources_per_priority_);
  std::swap(clear_sources_on_destroy_, other.clear_sources_on_destroy_);
}

std::optional<PriorityQueue::Slot> PriorityQueue::Find(const TaskSource& task_source) const {
  const int64_t handle = task_source.immediate_heap_handle();
  if (handle < 0)
    return std::nullopt;
  // A handle may name a slot of another queue; only our own entry counts.
  if (handle >= kRunHandleBase) {
    // With a handle of kRunHandleBase + 10 and run_front_ 8, the offset is 2. A position below
    // run_front_ wraps to a huge unsigned offset and fails the size test.
    const uint64_t offset = static_cast<uint64_t>(handle - kRunHandleBase) - run_front_;
    if (offset >= run_size_ || RunEntry(offset).task_source.get() != &task_source)
      return std::nullopt;
    return Slot{true, static_cast<size_t>(offset)};
  }
  const size_t index = static_cast<size_t>(handle);
  if (index >= heap_.size() || heap_[index].task_source.get() != &task_source)
    return std::nullopt;
  return Slot{false, index};
}

void PriorityQueue::PushToRun(Entry entry) {
  // Capacity doubles from 16 and stays a power of two, so a mask maps positions to slots. Position
  // 21 sits in slot 5 of a 16-slot ring and in slot 21 of a 32-slot one.
  if (run_size_ == run_.size()) {
    // Positions stay (handles name them); only the ring's slots change.
    std::vector<Entry> grown(std::max<size_t>(16, run_.size() * 2));
    for (size_t offset = 0; offset < run_size_; ++offset)
      grown[(run_front_ + offset) & (grown.size() - 1)] = std::move(RunEntry(offset));
    run_.swap(grown);
  }
  const uint64_t position = run_front_ + run_size_;
  // The handle holds the absolute position, so it survives ring growth and pops at the front.
  entry.task_source->SetImmediateHeapHandle(kRunHandleBase + static_cast<int64_t>(position));
  run_[position & (run_.size() - 1)] = std::move(entry);
  ++run_size_;
}

RegisteredTaskSource PriorityQueue::PopRunFront() {
  Entry& front = RunEntry(0);
  DecrementCount(front.sort_key.priority());
  front.task_source->ClearImmediateHeapHandle();
  RegisteredTaskSource task_source = std::move(front.task_source);
  // Advancing run_front_ instead of shifting entries keeps every other run handle valid.
  ++run_front_;
  --run_size_;
  return task_source;
}

RegisteredTaskSource PriorityQueue::PopRunBack() {
  Entry& back = RunEntry(run_size_ - 1);
  DecrementCount(back.sort_key.priority());
  back.task_source->ClearImmediateHeapHandle();
  --run_size_;
  return std::move(back.task_source);
}

void PriorityQueue::MoveRunToHeap() {
  for (size_t offset = 0; offset < run_size_; ++offset) {
    heap_.emplace_back();
    SiftUp(heap_.size() - 1, std::move(RunEntry(offset)));
  }
  // Positions are never reused, so a stale run handle finds no entry.
  run_front_ += run_size_;
  run_size_ = 0;
}

RegisteredTaskSource PriorityQueue::PopHeapAt(size_t index) {
  Entry& entry = heap_[index];
  DecrementCount(entry.sort_key.priority());
  entry.task_source->ClearImmediateHeapHandle();
  RegisteredTaskSource removed = std::move(entry.task_source);

  Entry last = std::move(heap_.back());
  heap_.pop_back();
  // When the removed entry held the last slot, no hole is left to fill.
  if (index < heap_.size()) {
    // The last entry fills the hole; it may belong above or below it.
    if (index == 0)
      FillHoleBottomUp(0, std::move(last));
    else if (heap_[(index - 1) / 2].sort_key.IsLessImportantThan(last.sort_key))
      SiftUp(index, std::move(last));
    else
      SiftDown(index, std::move(last));
  }
  return removed;
}

void PriorityQueue::Place(size_t index, Entry entry) {
  // Heap handles are plain indexes, kept current on every move, so Find needs no search.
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
    // This picks the more important child, or the left one on equal keys.
    if (left + 1 < size && heap_[left].sort_key.IsLessImportantThan(heap_[left + 1].sort_key))
      child = left + 1;
    // The entry stops here once it is at least as important as its more important child.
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
  // The last entry usually comes from near the leaves, so it rarely climbs far.
  SiftUp(index, std::move(last));
}

void PriorityQueue::DecrementCount(TaskPriority priority) {
  size_t& count = num_task_sources_per_priority_[PriorityIndex(priority)];
  // A zero count here would mean the counts and the entries have drifted apart, so the process
  // stops.
  CHECK(count > 0);
  --count;
}

void PriorityQueue::IncrementCount(TaskPriority priority) {
  ++num_task_sources_per_priority_[PriorityIndex(priority)];
}

}  // namespace base::internal
