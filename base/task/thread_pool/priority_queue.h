// PriorityQueue: a thread group's queued task sources, most important first.
//
// A binary heap of {RegisteredTaskSource, TaskSourceSortKey} ordered by
// TaskSourceSortKey::IsLessImportantThan. Every queued source records its
// index in its immediate heap handle (-1 when in no queue), so a source can
// be re-sorted or removed without a search. The queue also counts its sources
// per priority.
//
// Not thread-safe: the owner (a thread group, or a single-thread worker)
// guards it with its own lock.

#ifndef BASE_TASK_THREAD_POOL_PRIORITY_QUEUE_H_
#define BASE_TASK_THREAD_POOL_PRIORITY_QUEUE_H_

#include <stddef.h>

#include <array>
#include <vector>

#include "base/task/task_traits.h"
#include "base/task/thread_pool/task_source.h"
#include "base/task/thread_pool/task_source_sort_key.h"

namespace base::internal {

class PriorityQueue {
 public:
  PriorityQueue();
  PriorityQueue(const PriorityQueue&) = delete;
  PriorityQueue& operator=(const PriorityQueue&) = delete;
  // Releases the remaining sources (which unregisters them). After
  // EnableClearSourcesOnDestroy, each source is first cleared: its pending
  // tasks are destroyed unrun.
  ~PriorityQueue();

  // Inserts `task_source` under `sort_key`. The source must not be empty nor
  // in any queue (immediate heap handle -1), and the key's priority must be a
  // TaskPriority value; the process stops otherwise.
  void Push(RegisteredTaskSource task_source, TaskSourceSortKey sort_key);

  // The key and the source at the top. The queue must not be empty (the
  // process stops otherwise).
  const TaskSourceSortKey& PeekSortKey() const;
  const RegisteredTaskSource& PeekTaskSource() const;
  RegisteredTaskSource& PeekTaskSource();

  // Removes and returns the top. The queue must not be empty.
  RegisteredTaskSource PopTaskSource();

  // Removes `task_source` and returns its registration; empty when the
  // source is not in this queue.
  RegisteredTaskSource RemoveTaskSource(const TaskSource& task_source);

  // Gives `task_source` a new key and moves it to its place; nothing when the
  // source is not in this queue.
  void UpdateSortKey(const TaskSource& task_source, TaskSourceSortKey sort_key);

  bool IsEmpty() const { return heap_.empty(); }
  size_t Size() const { return heap_.size(); }

  // The number of queued sources whose key has `priority`.
  size_t GetNumTaskSourcesWithPriority(TaskPriority priority) const;

  // Exchanges the contents (and the clear-on-destroy flag) of the two
  // queues; the sources keep their heap indexes.
  void swap(PriorityQueue& other);

  // Makes the destructor clear every remaining source (set when the owner
  // is joined and its queued tasks will never run).
  void EnableClearSourcesOnDestroy() { clear_sources_on_destroy_ = true; }

 private:
  struct Entry {
    RegisteredTaskSource task_source;
    TaskSourceSortKey sort_key;
  };

  // The index of `task_source` in this queue, or -1.
  int64_t IndexOf(const TaskSource& task_source) const;
  // Places `entry` at `index` and records the index in its source.
  void Place(size_t index, Entry entry);
  // Move `entry` from the hole at `index` towards the root / the leaves and
  // place it.
  void SiftUp(size_t index, Entry entry);
  void SiftDown(size_t index, Entry entry);
  // Fills the hole at `index` with the last entry: down to a leaf along the
  // more important children, then up (bottom-up method).
  void FillHoleBottomUp(size_t index, Entry last);
  void DecrementCount(TaskPriority priority);
  void IncrementCount(TaskPriority priority);

  std::vector<Entry> heap_;
  std::array<size_t, 3> num_task_sources_per_priority_ = {};
  bool clear_sources_on_destroy_ = false;
};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_PRIORITY_QUEUE_H_
