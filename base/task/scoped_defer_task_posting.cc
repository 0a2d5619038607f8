/*
 * Defers task posting on a thread while a ScopedDeferTaskPosting is alive. A thread-local pointer
 * marks the outermost scope; PostOrDefer either posts at once or appends to that scope's list. The
 * scope's destructor clears the pointer, then posts the list in order.
 */
#include "base/task/scoped_defer_task_posting.h"

#include <utility>

#include "base/check.h"

namespace base {

namespace {

// The outermost scope on this thread, or null when posts go out at once.
thread_local ScopedDeferTaskPosting* g_current_defer_task_posting = nullptr;

}  // namespace

// static
bool ScopedDeferTaskPosting::PostOrDefer(scoped_refptr<SequencedTaskRunner> task_runner,
                                         const Location& from_here,
                                         OneShotClosure task,
                                         TimeDelta delay) {
  CHECK(task_runner);
  ScopedDeferTaskPosting* scope = g_current_defer_task_posting;
  if (!scope)
    return task_runner->PostDelayedTask(from_here, std::move(task), delay);
  // The runner is moved into the kept post, keeping it alive until the scope ends.
  scope->deferred_tasks_.push_back({std::move(task_runner), from_here, std::move(task), delay});
  return true;
}

// static
bool ScopedDeferTaskPosting::IsPresent() {
  return g_current_defer_task_posting != nullptr;
}

ScopedDeferTaskPosting::ScopedDeferTaskPosting()
    : top_level_scope_(g_current_defer_task_posting == nullptr) {
  if (top_level_scope_)
    g_current_defer_task_posting = this;
}

ScopedDeferTaskPosting::~ScopedDeferTaskPosting() {
  if (!top_level_scope_)
    return;
  // Cleared first, so that posts made by the posting below go out at once
  // instead of landing in the list being walked.
  g_current_defer_task_posting = nullptr;
  for (DeferredTask& deferred : deferred_tasks_) {
    deferred.task_runner->PostDelayedTask(deferred.from_here, std::move(deferred.task),
                                          deferred.delay);
  }
  // Pops from the back, so kept tasks and their runners are released last first.
  while (!deferred_tasks_.empty())
    deferred_tasks_.pop_back();
}

}  // namespace base
