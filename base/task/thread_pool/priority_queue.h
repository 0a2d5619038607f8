// PriorityQueue: a thread group's queued task sources, most important first.
//
// Sources are ordered by TaskSourceSortKey::IsLessImportantThan. Most pushes
// come in order (one-off sources of one priority, ready when posted), so a
// push that is no more important than the last one appended joins the "run",
// a ring buffer sorted by construction (O(1) push and pop, nothing else
// touched); any other push goes into a binary heap. The top is the more
// important of the heap's top and the run's front. Every queued source
// records where it is in its immediate heap handle (-1 when in no queue), so
// a source can be re-sorted or removed without a search. The queue also
// counts its sources per priority.
//
// Not thread-safe: the owner (a thread group, or a single-thread worker)
// guards it with its own lock.

#ifndef BASE_TASK_THREAD_POOL_PRIORITY_QUEUE_H_
#define BASE_TASK_THREAD_POOL_PRIORITY_QUEUE_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>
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

  bool IsEmpty() const { return heap_.empty() && run_size_ == 0; }
  size_t Size() const { return heap_.size() + run_size_; }

  // The number of queued sources whose key has `priority`.
  size_t GetNumTaskSourcesWithPriority(TaskPriority priority) const;

  // Exchanges the contents (and the clear-on-destroy flag) of the two
  // queues; the sources keep their handles.
  void swap(PriorityQueue& other);

  // Makes the destructor clear every remaining source (set when the owner
  // is joined and its queued tasks will never run).
  void EnableClearSourcesOnDestroy() { clear_sources_on_destroy_ = true; }

 private:
  struct Entry {
    RegisteredTaskSource task_source;
    TaskSourceSortKey sort_key;
  };

  // Handles from here up name run entries: kRunHandleBase + the entry's
  // position counted over every push into the run (heap handles are heap
  // indexes, far below).
  static constexpr int64_t kRunHandleBase = int64_t{1} << 62;

  // Where a source is in this queue.
  struct Slot {
    bool in_run = false;
    // Heap index, or the offset from the run's front.
    size_t index = 0;
  };

  // Where `task_source` is in this queue; nullopt when it is not here.
  std::optional<Slot> Find(const TaskSource& task_source) const;
  // Whether the top is the run's front rather than the heap's top.
  bool TopIsInRun() const;
  const Entry& Top() const;
  Entry& RunEntry(size_t offset) { return run_[(run_front_ + offset) & (run_.size() - 1)]; }
  const Entry& RunEntry(size_t offset) const {
    return run_[(run_front_ + offset) & (run_.size() - 1)];
  }
  void PushToRun(Entry entry);
  // Unlinks the run's front / back entry (counts and handle included).
  RegisteredTaskSource PopRunFront();
  RegisteredTaskSource PopRunBack();
  // Moves every run entry into the heap (before an operation in the middle
  // of the run, which is rare).
  void MoveRunToHeap();
  RegisteredTaskSource PopHeapAt(size_t index);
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
  // Ring buffer (capacity a power of two or 0) of run_size_ entries from
  // position run_front_; each entry is no more important than the one
  // before it.
  std::vector<Entry> run_;
  uint64_t run_front_ = 0;
  size_t run_size_ = 0;
  std::array<size_t, 3> num_task_sources_per_priority_ = {};
  bool clear_sources_on_destroy_ = false;
};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_PRIORITY_QUEUE_H_
