// The records that carry a task through a sequence manager's task queues, and
// the keys that order them.
//
// - PostedTask: what a task runner hands to its queue.
// - Task: a queued task (a PendingTask plus its queue bookkeeping).
// - TaskOrder: the order in which runnable tasks are selected; a fence is a
//   TaskOrder, and a task at or past the fence is blocked.
// - WakeUp: when a queue wants its thread to run.
// - DelayedTaskHandleDelegate: the cancel handle of one delayed task.

#ifndef BASE_TASK_SEQUENCE_MANAGER_TASKS_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASKS_H_

#include <stdint.h>

#include <optional>
#include <variant>

#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/task/delay_policy.h"
#include "base/task/delayed_task_handle.h"
#include "base/task/pending_task.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"

namespace base::sequence_manager {

using TaskType = uint8_t;

// The global order in which tasks were posted or became runnable: 0 means
// none, 1 is reserved for the blocking fence, real values start at 2.
using EnqueueOrder = uint64_t;
inline constexpr EnqueueOrder kNoEnqueueOrder = 0;
inline constexpr EnqueueOrder kBlockingFenceOrder = 1;
inline constexpr EnqueueOrder kFirstEnqueueOrder = 2;

enum class Nestable : uint8_t { kNonNestable = 0, kNestable = 1 };

enum class WakeUpResolution : int32_t { kLow = 0, kHigh = 1 };

// A position in a heap; -1 when the element is in none.
struct HeapHandle {
  int64_t index = -1;
  bool IsValid() const { return index >= 0; }
  static HeapHandle Invalid() { return HeapHandle(); }
  bool operator==(const HeapHandle&) const = default;
};

struct WakeUp {
  // Null marks an immediate wake-up.
  TimeTicks time;
  TimeDelta leeway;
  WakeUpResolution resolution = WakeUpResolution::kLow;
  subtle::DelayPolicy delay_policy = subtle::DelayPolicy::kFlexibleNoSooner;

  TimeTicks earliest_time() const { return subtle::EarliestRunTime(time, leeway, delay_policy); }
  TimeTicks latest_time() const { return subtle::LatestRunTime(time, leeway, delay_policy); }
  bool is_immediate() const { return time.is_null(); }
  bool operator==(const WakeUp&) const = default;
};

// Lexicographic over (enqueue order, latest delayed run time, sequence
// number).
class TaskOrder {
 public:
  TaskOrder(EnqueueOrder enqueue_order, TimeTicks delayed_run_time, int32_t sequence_num)
      : enqueue_order_(enqueue_order),
        delayed_run_time_(delayed_run_time),
        sequence_num_(sequence_num) {}

  // The fence that lets every task posted before now run.
  static TaskOrder CreateFenceForEnqueueOrder(EnqueueOrder enqueue_order) {
    return TaskOrder(enqueue_order, TimeTicks(), 0);
  }
  // The fence that blocks every task.
  static TaskOrder BlockingFence() { return CreateFenceForEnqueueOrder(kBlockingFenceOrder); }

  EnqueueOrder enqueue_order() const { return enqueue_order_; }
  TimeTicks delayed_run_time() const { return delayed_run_time_; }
  int32_t sequence_num() const { return sequence_num_; }

  bool operator<(const TaskOrder& other) const {
    if (enqueue_order_ != other.enqueue_order_)
      return enqueue_order_ < other.enqueue_order_;
    if (delayed_run_time_ != other.delayed_run_time_)
      return delayed_run_time_ < other.delayed_run_time_;
    return sequence_num_ < other.sequence_num_;
  }
  bool operator>(const TaskOrder& other) const { return other < *this; }
  bool operator<=(const TaskOrder& other) const { return !(other < *this); }
  bool operator>=(const TaskOrder& other) const { return !(*this < other); }
  bool operator==(const TaskOrder& other) const = default;

 private:
  EnqueueOrder enqueue_order_;
  TimeTicks delayed_run_time_;
  int32_t sequence_num_;
};

namespace internal {
class AssociatedThreadId;
class TaskQueueImpl;

// The delegate behind the DelayedTaskHandle of a task-queue task. Its weak
// pointer travels with the task; the task counts as cancelled once the weak
// pointers are gone. Used on the queue's thread only.
class DelayedTaskHandleDelegate : public DelayedTaskHandle::Delegate {
 public:
  // Cancelling and destroying happen on the queue's thread: the queue reads
  // the weak pointers there without a lock.
  explicit DelayedTaskHandleDelegate(TaskQueueImpl* outer);
  ~DelayedTaskHandleDelegate() override;

  WeakPtr<DelayedTaskHandleDelegate> GetWeakPtr();

  // True while a weak pointer is held: the task has neither run nor been
  // destroyed nor cancelled.
  bool IsValid() const override;
  // Invalidates the weak pointers and, while the task sits in its queue's
  // delayed heap, removes it from there.
  void CancelTask() override;
  // The task is about to run: the handle turns invalid.
  void WillRunTask();

  void SetHeapHandle(HeapHandle heap_handle) { heap_handle_ = heap_handle; }
  void ClearHeapHandle() { heap_handle_ = HeapHandle::Invalid(); }
  HeapHandle GetHeapHandle() const { return heap_handle_; }

 private:
  TaskQueueImpl* const outer_;
  // Kept apart from the queue, which may be gone before the handle.
  const scoped_refptr<const AssociatedThreadId> associated_thread_;
  HeapHandle heap_handle_;
  WeakPtrFactory<DelayedTaskHandleDelegate> weak_ptr_factory_{this};
};

}  // namespace internal

struct PostedTask {
  // A task posted with a delay (zero for an immediate task).
  PostedTask(scoped_refptr<SequencedTaskRunner> task_runner,
             OneShotClosure callback,
             Location location,
             TimeDelta delay = TimeDelta(),
             Nestable nestable = Nestable::kNestable,
             TaskType task_type = 0,
             WeakPtr<internal::DelayedTaskHandleDelegate> delayed_task_handle_delegate = {});
  // A task posted for an absolute run time (null for an immediate task).
  PostedTask(scoped_refptr<SequencedTaskRunner> task_runner,
             OneShotClosure callback,
             Location location,
             TimeTicks delayed_run_time,
             subtle::DelayPolicy delay_policy,
             Nestable nestable = Nestable::kNestable,
             TaskType task_type = 0,
             WeakPtr<internal::DelayedTaskHandleDelegate> delayed_task_handle_delegate = {});
  // Inline: a task is moved several times on its way through a queue.
  PostedTask(PostedTask&&) = default;
  PostedTask& operator=(PostedTask&&) = default;
  PostedTask(const PostedTask&) = delete;
  PostedTask& operator=(const PostedTask&) = delete;
  ~PostedTask() = default;

  // Whether the held delay or run time is non-zero.
  bool is_delayed() const;

  OneShotClosure callback;
  Location location;
  Nestable nestable = Nestable::kNestable;
  TaskType task_type = 0;
  std::variant<TimeDelta, TimeTicks> delay_or_delayed_run_time;
  subtle::DelayPolicy delay_policy = subtle::DelayPolicy::kFlexibleNoSooner;
  scoped_refptr<SequencedTaskRunner> task_runner;
  WeakPtr<internal::DelayedTaskHandleDelegate> delayed_task_handle_delegate;
};

// A queued task. Move-only: moving transfers the closure, the runner
// reference and the handle's weak pointer.
struct Task : public PendingTask {
  Task(PostedTask&& posted_task,
       EnqueueOrder sequence_order,
       EnqueueOrder enqueue_order = kNoEnqueueOrder,
       TimeTicks queue_time = TimeTicks(),
       WakeUpResolution wake_up_resolution = WakeUpResolution::kLow,
       TimeDelta leeway = TimeDelta());
  Task(Task&&) = default;
  Task& operator=(Task&&) = default;
  ~Task() = default;

  // {enqueue order, latest run time of a delayed task (null otherwise),
  // sequence number}.
  // Inline: read on every push, peek and selection.
  TaskOrder task_order() const {
    return TaskOrder(enqueue_order_,
                     delayed_run_time.is_null() ? TimeTicks() : latest_delayed_run_time(),
                     sequence_num);
  }

  EnqueueOrder enqueue_order() const { return enqueue_order_; }
  void set_enqueue_order(EnqueueOrder enqueue_order) { enqueue_order_ = enqueue_order; }
  bool enqueue_order_set() const { return enqueue_order_ != kNoEnqueueOrder; }

  // The closure says it is cancelled, or the task's cancel handle is gone.
  // The task must have a closure.
  bool IsCanceled() const;

  // False when the task's cancel handle is gone; otherwise tells the handle
  // the task is about to run.
  bool WillRunTask();

  // The task's position in its queue's delayed heap, kept by the live cancel
  // handle (reads as invalid without one).
  void SetHeapHandle(HeapHandle heap_handle);
  void ClearHeapHandle();
  HeapHandle GetHeapHandle() const;

  Nestable nestable = Nestable::kNestable;
  bool is_high_res = false;
  TaskType task_type = 0;
  // Keeps the runner alive while the task is queued; null for a queue's
  // default runner, which its queue keeps alive.
  scoped_refptr<SequencedTaskRunner> task_runner;

 private:
  EnqueueOrder enqueue_order_ = kNoEnqueueOrder;
  WeakPtr<internal::DelayedTaskHandleDelegate> delayed_task_handle_delegate_;
  bool has_delayed_task_handle_ = false;
};

using QueuedTask = Task;

}  // namespace base::sequence_manager

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASKS_H_
