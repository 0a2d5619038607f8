/*
 * Keeps one priority per thread in a thread_local; each scope saves the current value, installs
 * its own and restores the saved one when destroyed.
 */
#include "base/task/thread_pool/task_priority_scope.h"

namespace base {

namespace {

thread_local TaskPriority g_current_task_priority = TaskPriority::USER_BLOCKING;

}  // namespace

TaskPriorityScope::TaskPriorityScope(TaskPriority priority)
    : previous_priority_(g_current_task_priority) {
  g_current_task_priority = priority;
}

TaskPriorityScope::~TaskPriorityScope() {
  g_current_task_priority = previous_priority_;
}

TaskPriority GetCurrentTaskPriority() {
  return g_current_task_priority;
}

}  // namespace base
