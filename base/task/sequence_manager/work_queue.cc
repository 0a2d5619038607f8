#include "base/task/sequence_manager/work_queue.h"

#include <utility>
#include <vector>

#include "base/check.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/work_queue_sets.h"

namespace base::sequence_manager::internal {

WorkQueue::WorkQueue(TaskQueueImpl* task_queue, const char* name, QueueType queue_type)
    : task_queue_(task_queue), name_(name), queue_type_(queue_type) {}

WorkQueue::~WorkQueue() {
  CHECK(!work_queue_sets_);
}

void WorkQueue::AssignToWorkQueueSets(WorkQueueSets* work_queue_sets) {
  work_queue_sets_ = work_queue_sets;
}

void WorkQueue::AssignSetIndex(size_t work_queue_set_index) {
  work_queue_set_index_ = work_queue_set_index;
}

const Task* WorkQueue::GetFrontTask() const {
  return tasks_.empty() ? nullptr : &tasks_.front();
}

const Task* WorkQueue::GetBackTask() const {
  return tasks_.empty() ? nullptr : &const_cast<TaskDeque&>(tasks_).back();
}

bool WorkQueue::BlockedByFence() const {
  if (!fence_)
    return false;
  return tasks_.empty() || FrontBlockedByFence();
}

WorkQueue::TaskPusher::TaskPusher(WorkQueue* work_queue)
    : work_queue_(work_queue), was_empty_(work_queue->Empty()) {}

WorkQueue::TaskPusher::TaskPusher(TaskPusher&& other)
    : work_queue_(std::exchange(other.work_queue_, nullptr)), was_empty_(other.was_empty_) {}

WorkQueue::TaskPusher::~TaskPusher() {
  if (!work_queue_)
    return;
  if (was_empty_ && work_queue_->work_queue_sets_ && !work_queue_->Empty() &&
      !work_queue_->FrontBlockedByFence()) {
    work_queue_->work_queue_sets_->OnTaskPushedToEmptyQueue(work_queue_);
  }
}

void WorkQueue::TaskPusher::Push(Task&& task) {
  work_queue_->tasks_.push_back(std::move(task));
}

WorkQueue::TaskPusher WorkQueue::CreateTaskPusher() {
  return TaskPusher(this);
}

void WorkQueue::PushNonNestableTaskToFront(Task task) {
  const bool was_empty = tasks_.empty();
  const bool was_blocked = BlockedByFence();
  tasks_.push_front(std::move(task));
  if (!work_queue_sets_)
    return;
  if (fence_ && FrontBlockedByFence())
    return;
  if (was_empty || was_blocked)
    work_queue_sets_->OnTaskPushedToEmptyQueue(this);
  else
    work_queue_sets_->OnQueuesFrontTaskChanged(this);
}

void WorkQueue::TakeImmediateIncomingQueueTasks() {
  CHECK(tasks_.empty());
  task_queue_->TakeImmediateIncomingQueueTasks(&tasks_);
  if (!work_queue_sets_)
    return;
  if (!tasks_.empty() && !FrontBlockedByFence())
    work_queue_sets_->OnTaskPushedToEmptyQueue(this);
  else if (heap_handle_.IsValid())
    work_queue_sets_->OnQueueBlocked(this);  // the entry kept over a deferred refill
}

void WorkQueue::RefillAndMaybeShrinkAfterEmptied() {
  if (queue_type_ == QueueType::kImmediate) {
    // Refill at once; the sets are told below by the caller.
    task_queue_->TakeImmediateIncomingQueueTasks(&tasks_);
  }
  tasks_.MaybeShrinkQueue();
}

Task WorkQueue::TakeTaskFromWorkQueue() {
  CHECK(work_queue_sets_);
  CHECK(!tasks_.empty());
  Task pending_task = tasks_.take_front();
  if (tasks_.empty())
    RefillAndMaybeShrinkAfterEmptied();
  work_queue_sets_->OnPopMinQueueInSet(this);
  task_queue_->TraceQueueSize();
  return pending_task;
}

Task& WorkQueue::MoveFrontTask() {
  CHECK(work_queue_sets_);
  return tasks_.front();
}

void WorkQueue::PopMovedFrontTask() {
  tasks_.pop_front();
  if (tasks_.empty()) {
    // The selected task is about to run on this thread: the refill can wait
    // for the next selection (the task may well post its successor here).
    if (queue_type_ == QueueType::kImmediate && task_queue_->TryDeferImmediateWorkQueueReload()) {
      tasks_.MaybeShrinkQueue();
      // So can leaving the heap: the entry keeps the popped task's order
      // (still the smallest of its set) until a push re-keys it or the
      // deferred refill settles it, both before anything reads the sets.
      // Saves a removal and a re-insertion per task when one is in flight.
      task_queue_->TraceQueueSize();
      return;
    }
    RefillAndMaybeShrinkAfterEmptied();
  }
  work_queue_sets_->OnPopMinQueueInSet(this);
  task_queue_->TraceQueueSize();
}

bool WorkQueue::RemoveAllCanceledTasksFromFront() {
  if (!work_queue_sets_ || tasks_.empty())
    return false;
  if (const Task& front = tasks_.front(); front.task && !front.IsCanceled())
    return false;
  // Cancelled tasks are destroyed only after the bookkeeping, because their
  // destruction may run code that posts, cancels or deletes this queue.
  std::vector<Task> removed;
  while (!tasks_.empty()) {
    const Task& front = tasks_.front();
    if (front.task && !front.IsCanceled())
      break;
    removed.push_back(tasks_.take_front());
  }
  if (removed.empty())
    return false;
  if (tasks_.empty())
    RefillAndMaybeShrinkAfterEmptied();
  if (heap_handle_.IsValid())
    work_queue_sets_->OnQueuesFrontTaskChanged(this);
  task_queue_->TraceQueueSize();
  return true;
}

bool WorkQueue::InsertFence(TaskOrder fence) {
  const bool was_blocked = BlockedByFence();
  fence_ = fence;
  if (!work_queue_sets_)
    return false;
  if (!tasks_.empty() && was_blocked && !FrontBlockedByFence()) {
    work_queue_sets_->OnTaskPushedToEmptyQueue(this);
    return true;
  }
  if (BlockedByFence())
    work_queue_sets_->OnQueueBlocked(this);
  return false;
}

void WorkQueue::InsertFenceSilently(TaskOrder fence) {
  fence_ = fence;
}

bool WorkQueue::RemoveFence() {
  const bool was_blocked = BlockedByFence();
  fence_.reset();
  if (work_queue_sets_ && !tasks_.empty() && was_blocked) {
    work_queue_sets_->OnTaskPushedToEmptyQueue(this);
    return true;
  }
  return false;
}

void WorkQueue::DeletePendingTasks() {
  TaskDeque doomed;
  doomed.swap(tasks_);
  // Destroyed here, after the queue is empty.
}

ValueList WorkQueue::AsValue(TimeTicks now) const {
  ValueList list;
  tasks_.ForEach([&](const Task& task) { list.Append(TaskAsValue(task, now)); });
  return list;
}

ValueDictionary TaskAsValue(const Task& task, TimeTicks now) {
  auto finite = [](double value) {
    // Infinite differences (a run time of "never") are kept as the largest
    // finite magnitude: a Double is always finite.
    if (value == __builtin_inf())
      return __DBL_MAX__;
    if (value == -__builtin_inf())
      return -__DBL_MAX__;
    return value;
  };
  auto milliseconds = [](TimeDelta delta) {
    if (delta.is_max())
      return __builtin_inf();
    if (delta.is_min())
      return -__builtin_inf();
    return static_cast<double>(delta.InMicroseconds()) / 1000.0;
  };
  ValueDictionary state;
  state.SetString("posted_from", task.posted_from.ToString());
  if (task.enqueue_order_set())
    state.SetDouble("enqueue_order", static_cast<double>(task.enqueue_order()));
  state.SetInteger("sequence_num", task.sequence_num);
  state.SetBoolean("nestable", task.nestable == Nestable::kNestable);
  state.SetBoolean("is_high_res", task.is_high_res);
  state.SetBoolean("is_cancelled", task.task && task.task.IsCancelled());
  state.SetDouble("delayed_run_time", finite(milliseconds(task.delayed_run_time - TimeTicks())));
  const TimeDelta delay =
      task.delayed_run_time.is_null() ? TimeDelta() : task.delayed_run_time - now;
  state.SetDouble("delayed_run_time_milliseconds_from_now", finite(milliseconds(delay)));
  return state;
}

}  // namespace base::sequence_manager::internal
