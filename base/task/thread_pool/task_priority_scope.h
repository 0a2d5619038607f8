// The priority of the thread-pool task that the calling thread runs.
//
// The task tracker sets it for each task it runs (TaskPriorityScope); code
// inside the task reads it with GetCurrentTaskPriority, e.g. to give work it
// starts the same priority. Outside any pool task it is USER_BLOCKING.

#ifndef BASE_TASK_THREAD_POOL_TASK_PRIORITY_SCOPE_H_
#define BASE_TASK_THREAD_POOL_TASK_PRIORITY_SCOPE_H_

#include "base/task/task_traits.h"

namespace base {

// Sets the calling thread's current task priority for the scope's lifetime,
// then restores the one saved. Scopes nest; destroy them in reverse order.
class TaskPriorityScope {
 public:
  explicit TaskPriorityScope(TaskPriority priority);
  TaskPriorityScope(const TaskPriorityScope&) = delete;
  TaskPriorityScope& operator=(const TaskPriorityScope&) = delete;
  ~TaskPriorityScope();

 private:
  const TaskPriority previous_priority_;
};

// The calling thread's current task priority; USER_BLOCKING when no scope is
// open.
TaskPriority GetCurrentTaskPriority();

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_TASK_PRIORITY_SCOPE_H_
