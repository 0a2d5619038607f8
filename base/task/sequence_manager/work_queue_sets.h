// WorkQueueSets: for one kind of work queue (all immediate or all delayed work
// queues of a sequence manager), one min-heap of work queues per priority,
// keyed by each queue's front TaskOrder. The observer (the selector) hears
// when a priority's heap becomes empty or non-empty.

#ifndef BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_SETS_H_
#define BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_SETS_H_

#include <stddef.h>

#include <optional>
#include <vector>

#include "base/task/sequence_manager/handle_heap.h"
#include "base/task/sequence_manager/tasks.h"

namespace base::sequence_manager::internal {

class WorkQueue;

class WorkQueueSets {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void WorkQueueSetBecameEmpty(size_t set_index) = 0;
    virtual void WorkQueueSetBecameNonEmpty(size_t set_index) = 0;
  };

  struct OldestTaskOrder {
    WorkQueue* queue;
    TaskOrder order;
  };

  WorkQueueSets(const char* name, Observer* observer, size_t priority_count);
  WorkQueueSets(const WorkQueueSets&) = delete;
  WorkQueueSets& operator=(const WorkQueueSets&) = delete;
  ~WorkQueueSets();

  // Joins `work_queue` at `set_index`, into the heap when it has a runnable
  // front task.
  void AddQueue(WorkQueue* work_queue, size_t set_index);
  // Detaches `work_queue`, removing it from its heap.
  void RemoveQueue(WorkQueue* work_queue);
  // Moves `work_queue` to another priority.
  void ChangeSetIndex(WorkQueue* work_queue, size_t set_index);

  // The queue went from empty (or blocked) to a runnable front task.
  void OnTaskPushedToEmptyQueue(WorkQueue* work_queue);
  // The queue's front task changed (it may now have none).
  void OnQueuesFrontTaskChanged(WorkQueue* work_queue);
  // The top queue of its heap gave up its front task.
  void OnPopMinQueueInSet(WorkQueue* work_queue);
  // The queue's front task is now blocked by a fence (or it is empty).
  void OnQueueBlocked(WorkQueue* work_queue);

  // The queue with the smallest front order of `set_index`, or none.
  std::optional<OldestTaskOrder> GetOldestQueueAndTaskOrderInSet(size_t set_index) const;
  bool IsSetEmpty(size_t set_index) const;

  const char* name() const { return name_; }

 private:
  struct Entry {
    TaskOrder order;
    WorkQueue* queue;
  };
  struct EntryTraits {
    static bool Less(const Entry& a, const Entry& b) { return a.order < b.order; }
    static void SetHeapHandle(Entry& entry, HeapHandle handle);
  };
  using Heap = HandleHeap<Entry, EntryTraits>;

  Heap& heap(size_t set_index);
  void RemoveFromHeap(WorkQueue* work_queue);

  const char* const name_;
  std::vector<Heap> work_queue_heaps_;
  Observer* const observer_;
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_SETS_H_
