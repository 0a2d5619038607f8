/*
 * Keeps one min-heap of work queues per priority, keyed by each queue's runnable front task order,
 * and tells the observer whenever a heap becomes empty or non-empty. A work queue reports each
 * change to its front task through the On* methods, and they re-key, insert or remove its entry. A
 * queue's heap handle is valid only while it holds an entry, which lets each method find the entry
 * without searching. The selector reads the top of a set, then reports the pop through
 * OnPopMinQueueInSet.
 */
#include "base/task/sequence_manager/work_queue_sets.h"

#include "base/check.h"
#include "base/task/sequence_manager/work_queue.h"

namespace base::sequence_manager::internal {

// The heap reports each entry's slot through this, storing it on the queue, which is how the other
// methods find a queue's entry from the queue alone.
void WorkQueueSets::EntryTraits::SetHeapHandle(Entry& entry, HeapHandle handle) {
  entry.queue->set_heap_handle(handle);
}

WorkQueueSets::WorkQueueSets(const char* name, Observer* observer, size_t priority_count)
    : name_(name), work_queue_heaps_(priority_count), observer_(observer) {}

WorkQueueSets::~WorkQueueSets() = default;

// Every heap access by index goes through this bound check.
WorkQueueSets::Heap& WorkQueueSets::heap(size_t set_index) {
  CHECK(set_index < work_queue_heaps_.size());
  return work_queue_heaps_[set_index];
}

// A queue that is empty or fenced joins without an entry; the observer hears only when this push
// turns its set from empty to non-empty.
void WorkQueueSets::AddQueue(WorkQueue* work_queue, size_t set_index) {
  CHECK(!work_queue->work_queue_sets());
  CHECK(set_index < work_queue_heaps_.size());
  work_queue->AssignToWorkQueueSets(this);
  work_queue->AssignSetIndex(set_index);
  std::optional<TaskOrder> order = work_queue->GetFrontTaskOrder();
  if (!order)
    return;
  const bool was_empty = heap(set_index).empty();
  heap(set_index).push({*order, work_queue});
  if (was_empty)
    observer_->WorkQueueSetBecameNonEmpty(set_index);
}

void WorkQueueSets::RemoveQueue(WorkQueue* work_queue) {
  CHECK(work_queue->work_queue_sets() == this);
  work_queue->AssignToWorkQueueSets(nullptr);
  RemoveFromHeap(work_queue);
}

// An invalid handle means no entry, so removing a queue that is not in a heap does nothing.
void WorkQueueSets::RemoveFromHeap(WorkQueue* work_queue) {
  if (!work_queue->heap_handle().IsValid())
    return;
  const size_t set_index = work_queue->work_queue_set_index();
  heap(set_index).take(work_queue->heap_handle());
  if (heap(set_index).empty())
    observer_->WorkQueueSetBecameEmpty(set_index);
}

// The observer sees the new set become non-empty before the old one becomes empty; moving the only
// queue of set 2 into an empty set 0 reports 0 non-empty, then 2 empty.
void WorkQueueSets::ChangeSetIndex(WorkQueue* work_queue, size_t set_index) {
  CHECK(work_queue->work_queue_sets() == this);
  CHECK(set_index < work_queue_heaps_.size());
  const size_t old_set = work_queue->work_queue_set_index();
  std::optional<TaskOrder> order = work_queue->GetFrontTaskOrder();
  if (!order) {
    // An emptied queue may still hold its entry while its refill waits.
    RemoveFromHeap(work_queue);
    // Assigned only after RemoveFromHeap, which reads the old index to find the heap holding the
    // entry.
    work_queue->AssignSetIndex(set_index);
    return;
  }
  work_queue->AssignSetIndex(set_index);
  // Without an entry only the index changes, so a later push notification inserts into the new
  // set.
  if (!work_queue->heap_handle().IsValid())
    return;
  heap(old_set).take(work_queue->heap_handle());
  const bool was_empty = heap(set_index).empty();
  heap(set_index).push({*order, work_queue});
  if (was_empty)
    observer_->WorkQueueSetBecameNonEmpty(set_index);
  if (heap(old_set).empty())
    observer_->WorkQueueSetBecameEmpty(old_set);
}

void WorkQueueSets::OnTaskPushedToEmptyQueue(WorkQueue* work_queue) {
  std::optional<TaskOrder> order = work_queue->GetFrontTaskOrder();
  CHECK(order);
  const size_t set_index = work_queue->work_queue_set_index();
  // The entry is re-keyed and the heap re-sorted around it, so no observer call is made.
  if (work_queue->heap_handle().IsValid()) {
    // The entry an emptied queue kept while its refill waited: re-keyed in
    // place, the set never went empty.
    Heap& set = heap(set_index);
    set.at(work_queue->heap_handle()).order = *order;
    set.Changed(work_queue->heap_handle());
    return;
  }
  const bool was_empty = heap(set_index).empty();
  heap(set_index).push({*order, work_queue});
  if (was_empty)
    observer_->WorkQueueSetBecameNonEmpty(set_index);
}

// The queue must hold an entry; it is re-keyed when it still has a runnable front task and removed
// otherwise.
void WorkQueueSets::OnQueuesFrontTaskChanged(WorkQueue* work_queue) {
  CHECK(work_queue->heap_handle().IsValid());
  const size_t set_index = work_queue->work_queue_set_index();
  std::optional<TaskOrder> order = work_queue->GetFrontTaskOrder();
  if (order) {
    Heap& set = heap(set_index);
    set.at(work_queue->heap_handle()).order = *order;
    set.Changed(work_queue->heap_handle());
    return;
  }
  RemoveFromHeap(work_queue);
}

// Example: the top queue pops its task at order 5 and its next is 9 while another queue sits at 7;
// ReplaceTop sifts it down and 7 becomes the top, and the set never empties.
void WorkQueueSets::OnPopMinQueueInSet(WorkQueue* work_queue) {
  const size_t set_index = work_queue->work_queue_set_index();
  Heap& set = heap(set_index);
  CHECK(!set.empty() && set.top().queue == work_queue);
  std::optional<TaskOrder> order = work_queue->GetFrontTaskOrder();
  if (order) {
    set.ReplaceTop({*order, work_queue});
    return;
  }
  set.take_top();
  if (set.empty())
    observer_->WorkQueueSetBecameEmpty(set_index);
}

void WorkQueueSets::OnQueueBlocked(WorkQueue* work_queue) {
  RemoveFromHeap(work_queue);
}

std::optional<WorkQueueSets::OldestTaskOrder> WorkQueueSets::GetOldestQueueAndTaskOrderInSet(
    size_t set_index) const {
  CHECK(set_index < work_queue_heaps_.size());
  const Heap& set = work_queue_heaps_[set_index];
  if (set.empty())
    return std::nullopt;
  return OldestTaskOrder{set.top().queue, set.top().order};
}

bool WorkQueueSets::IsSetEmpty(size_t set_index) const {
  CHECK(set_index < work_queue_heaps_.size());
  return work_queue_heaps_[set_index].empty();
}

}  // namespace base::sequence_manager::internal
