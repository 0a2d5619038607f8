// WorkQueue: one of the two runnable stores of a task queue ("immediate" and
// "delayed"), with its own fence. It tells its work-queue sets whenever its
// front task arrives, changes or becomes blocked, so that it sits in its
// set's heap exactly while it has a runnable front task; the one exception is
// an immediate queue emptied by the task just selected, which keeps its entry
// until its deferred refill (the manager refills before reading the sets).

#ifndef BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_H_
#define BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_H_

#include <stddef.h>

#include <optional>
#include <utility>

#include "base/task/sequence_manager/task_deque.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/values/values.h"

namespace base::sequence_manager::internal {

class TaskQueueImpl;
class WorkQueueSets;

class WorkQueue {
 public:
  enum class QueueType : int32_t { kImmediate = 0, kDelayed = 1 };

  WorkQueue(TaskQueueImpl* task_queue, const char* name, QueueType queue_type);
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  ~WorkQueue();

  // Joins (or, with null, leaves) a set of work queues.
  void AssignToWorkQueueSets(WorkQueueSets* work_queue_sets);
  // The set (priority) the queue belongs to.
  void AssignSetIndex(size_t work_queue_set_index);

  // The front task's order; none when empty or blocked by the fence. Inline
  // (with the fence check): asked on every push to an empty queue and pop.
  std::optional<TaskOrder> GetFrontTaskOrder() const {
    if (tasks_.empty() || FrontBlockedByFence())
      return std::nullopt;
    return tasks_.front().task_order();
  }
  const Task* GetFrontTask() const;
  const Task* GetBackTask() const;

  bool Empty() const { return tasks_.empty(); }
  size_t Size() const { return tasks_.size(); }
  size_t Capacity() const { return tasks_.capacity(); }

  // Appends tasks; when the queue went from empty to a runnable front task,
  // the sets hear about it once, when the pusher is destroyed.
  class TaskPusher {
   public:
    TaskPusher(TaskPusher&& other);
    TaskPusher(const TaskPusher&) = delete;
    TaskPusher& operator=(const TaskPusher&) = delete;
    ~TaskPusher();
    void Push(Task&& task);
    // Builds the task in place at the back; returns it.
    template <typename... Args>
    Task& Emplace(Args&&... args) {
      return work_queue_->tasks_.emplace_back(std::forward<Args>(args)...);
    }

   private:
    friend class WorkQueue;
    explicit TaskPusher(WorkQueue* work_queue);

    WorkQueue* work_queue_;
    const bool was_empty_;
  };
  TaskPusher CreateTaskPusher();

  // Puts a deferred non-nestable task back at the front, keeping its order.
  void PushNonNestableTaskToFront(Task task);

  // Moves the task queue's immediate incoming tasks into this (empty) queue.
  void TakeImmediateIncomingQueueTasks();

  // Takes the front task; only for the queue the selector chose (the top of
  // its heap). An emptied immediate queue refills itself at once.
  Task TakeTaskFromWorkQueue();
  // The same in two steps, so that the caller can move the front task
  // straight to where it is kept: MoveFrontTask gives the front task to move
  // from, PopMovedFrontTask then drops its husk and does what
  // TakeTaskFromWorkQueue does after the take, except that an emptied
  // immediate queue may leave its refill to the next selection (see
  // TaskQueueImpl::TryDeferImmediateWorkQueueReload).
  Task& MoveFrontTask();
  void PopMovedFrontTask();

  // Drops cancelled tasks (and tasks without a closure) from the front;
  // returns whether any were dropped.
  bool RemoveAllCanceledTasksFromFront();

  // Sets the fence; true when this unblocked a non-empty queue (the sets
  // then hold it again).
  bool InsertFence(TaskOrder fence);
  // Sets the fence without telling the sets.
  void InsertFenceSilently(TaskOrder fence);
  // Clears the fence; true when that unblocked a non-empty queue.
  bool RemoveFence();
  // With a fence: true when empty or the front task is at or past it.
  bool BlockedByFence() const;
  std::optional<TaskOrder> fence() const { return fence_; }

  void MaybeShrinkQueue() { tasks_.MaybeShrinkQueue(); }

  // Destroys every task (the queue is being torn down).
  void DeletePendingTasks();

  // The task descriptions, front to back.
  ValueList AsValue(TimeTicks now) const;

  WorkQueueSets* work_queue_sets() const { return work_queue_sets_; }
  size_t work_queue_set_index() const { return work_queue_set_index_; }
  HeapHandle heap_handle() const { return heap_handle_; }
  void set_heap_handle(HeapHandle handle) { heap_handle_ = handle; }
  TaskQueueImpl* task_queue() const { return task_queue_; }
  const char* name() const { return name_; }
  QueueType queue_type() const { return queue_type_; }

  TaskDeque& tasks_for_testing() { return tasks_; }

 private:
  bool FrontBlockedByFence() const { return fence_ && tasks_.front().task_order() >= *fence_; }
  void RefillAndMaybeShrinkAfterEmptied();

  TaskDeque tasks_;
  WorkQueueSets* work_queue_sets_ = nullptr;
  TaskQueueImpl* const task_queue_;
  size_t work_queue_set_index_ = 0;
  HeapHandle heap_handle_;
  const char* const name_;
  std::optional<TaskOrder> fence_;
  const QueueType queue_type_;
};

// A task description for diagnostics.
ValueDictionary TaskAsValue(const Task& task, TimeTicks now);

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_H_
