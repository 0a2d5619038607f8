// Wake-up queues: a min-heap of task queues by their next wake-up (latest
// time first). The DefaultWakeUpQueue passes its earliest wake-up to the
// sequence manager, which makes the thread wake for it; the
// NonWakingWakeUpQueue never wakes the thread: its queues' due tasks run when
// the thread is awake anyway.

#ifndef BASE_TASK_SEQUENCE_MANAGER_WAKE_UP_QUEUE_H_
#define BASE_TASK_SEQUENCE_MANAGER_WAKE_UP_QUEUE_H_

#include <optional>

#include "base/task/lazy_now.h"
#include "base/task/sequence_manager/handle_heap.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/values/values.h"

namespace base::sequence_manager::internal {

class SequenceManagerImpl;
class TaskQueueImpl;

class WakeUpQueue {
 public:
  WakeUpQueue(const WakeUpQueue&) = delete;
  WakeUpQueue& operator=(const WakeUpQueue&) = delete;
  // Every queue still in the heap is told it is in none.
  virtual ~WakeUpQueue();

  // Registers, re-keys or (with none) removes `queue`'s wake-up; tells
  // OnNextWakeUpChanged when the top changed. `lazy_now` may be null only for
  // removals by the non-waking queue.
  void SetNextWakeUpForQueue(TaskQueueImpl* queue,
                             LazyNow* lazy_now,
                             std::optional<WakeUp> wake_up);

  // The top entry's wake-up, with low resolution; none when empty.
  std::optional<WakeUp> GetNextDesiredWakeUp() const;

  // Moves the ripe delayed tasks of every due queue into their delayed work
  // queues, all with `enqueue_order`, then refreshes the queues that reach
  // the top.
  void MoveReadyDelayedTasksToWorkQueues(LazyNow* lazy_now, EnqueueOrder enqueue_order);

  // Drops cancelled delayed tasks from the top queues.
  void RemoveAllCanceledDelayedTasksFromFront(LazyNow* lazy_now);

  // The description for diagnostics.
  ValueDictionary AsValue(TimeTicks now) const;

  bool empty() const { return wake_up_queue_.empty(); }
  size_t size() const { return wake_up_queue_.size(); }

  virtual void UnregisterQueue(TaskQueueImpl* queue) = 0;
  virtual const char* GetName() const = 0;

 protected:
  WakeUpQueue() = default;

  virtual void OnNextWakeUpChanged(LazyNow* lazy_now, std::optional<WakeUp> wake_up) = 0;

 private:
  struct ScheduledWakeUp {
    WakeUp wake_up;
    TaskQueueImpl* queue;
  };
  struct ScheduledWakeUpTraits {
    static bool Less(const ScheduledWakeUp& a, const ScheduledWakeUp& b) {
      return a.wake_up.latest_time() < b.wake_up.latest_time();
    }
    static void SetHeapHandle(ScheduledWakeUp& entry, HeapHandle handle);
  };

  HandleHeap<ScheduledWakeUp, ScheduledWakeUpTraits> wake_up_queue_;
};

class DefaultWakeUpQueue : public WakeUpQueue {
 public:
  explicit DefaultWakeUpQueue(SequenceManagerImpl* sequence_manager);
  ~DefaultWakeUpQueue() override;

  void UnregisterQueue(TaskQueueImpl* queue) override;
  const char* GetName() const override { return "DefaultWakeUpQueue"; }

 private:
  void OnNextWakeUpChanged(LazyNow* lazy_now, std::optional<WakeUp> wake_up) override;

  SequenceManagerImpl* const sequence_manager_;
};

class NonWakingWakeUpQueue : public WakeUpQueue {
 public:
  NonWakingWakeUpQueue();
  ~NonWakingWakeUpQueue() override;

  void UnregisterQueue(TaskQueueImpl* queue) override;
  const char* GetName() const override { return "NonWakingWakeUpQueue"; }

 private:
  void OnNextWakeUpChanged(LazyNow* lazy_now, std::optional<WakeUp> wake_up) override {}
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_WAKE_UP_QUEUE_H_
