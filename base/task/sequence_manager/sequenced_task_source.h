// SequencedTaskSource: what the thread controller asks of the sequence
// manager: the next task, when to wake next, and what to do when idle.

#ifndef BASE_TASK_SEQUENCE_MANAGER_SEQUENCED_TASK_SOURCE_H_
#define BASE_TASK_SEQUENCE_MANAGER_SEQUENCED_TASK_SOURCE_H_

#include <stdint.h>

#include <optional>

#include "base/functional/callback.h"
#include "base/task/lazy_now.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/tasks.h"

namespace base::sequence_manager::internal {

class SequencedTaskSource {
 public:
  enum class SelectTaskOption : int32_t { kDefault = 0, kSkipDelayedTask = 1 };

  struct SelectedTask {
    // The task on top of the manager's execution stack.
    Task* task;
    RepeatableCallback<void(const Task&)> task_execution_trace_logger;
    QueuePriority priority;
    int32_t queue_name;
  };

  virtual ~SequencedTaskSource() = default;

  // Lets (true) or stops (false; waits for a running one) synchronous runs
  // of this sequence's tasks on other threads.
  virtual void AllowSyncWork(bool allowed) = 0;
  // The next task to run, or none.
  virtual std::optional<SelectedTask> SelectNextTask(
      LazyNow* lazy_now,
      SelectTaskOption option = SelectTaskOption::kDefault) = 0;
  // The selected task has run.
  virtual void DidRunTask(LazyNow* lazy_now) = 0;
  // Immediate (null time) when work is ready, the next delayed wake-up, or
  // none.
  virtual std::optional<WakeUp> GetPendingWakeUp(
      LazyNow* lazy_now,
      SelectTaskOption option = SelectTaskOption::kDefault) = 0;
  virtual bool HasPendingHighResolutionTasks() = 0;
  // A work item begins.
  virtual void OnBeginWork() = 0;
  // Idle work; true when more work was found.
  virtual bool OnIdle() = 0;
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_SEQUENCED_TASK_SOURCE_H_
