/*
 * Tracks the current delegate in one process-wide atomic pointer. Each construction makes the new
 * delegate current, and destruction clears the pointer only while it still names the delegate
 * being destroyed. MatchesCurrentDelegate compares a runner's delegate against that pointer.
 */
#include "base/task/thread_pool/pooled_task_runner_delegate.h"

#include <atomic>

#include "base/logging/logging.h"

namespace base::internal {

namespace {

std::atomic<PooledTaskRunnerDelegate*> g_current_delegate{nullptr};

}  // namespace

PooledTaskRunnerDelegate::PooledTaskRunnerDelegate() {
  g_current_delegate.store(this, std::memory_order_release);
}

PooledTaskRunnerDelegate::~PooledTaskRunnerDelegate() {
  PooledTaskRunnerDelegate* expected = this;
  // Compare-exchange rather than a plain store, so that a delegate constructed later stays current
  // when this one is destroyed.
  g_current_delegate.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

// static
bool PooledTaskRunnerDelegate::MatchesCurrentDelegate(PooledTaskRunnerDelegate* delegate) {
  PooledTaskRunnerDelegate* current = g_current_delegate.load(std::memory_order_acquire);
  if (current && current != delegate) {
    LogMessage("pooled_task_runner_delegate", 45, LOGGING_ERROR).stream()
        << "Stale pooled_task_runner_delegate_ - task not posted. This is\n"
           "almost certainly caused by a previous test leaving a stale task\n"
           "runner in a global object, and a subsequent test triggering the\n"
           " global object to post a task to the stale task runner.\n";
  }
  // With no current delegate, a non-null delegate fails without the error line.
  return current == delegate;
}

}  // namespace base::internal
