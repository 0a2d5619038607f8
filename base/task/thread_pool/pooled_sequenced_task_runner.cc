/*
 * Each posting entry point builds a Task stamped with the current time and the default leeway.
 * PostBuiltTask hands it, with the runner's one Sequence, to the delegate, but only while that
 * delegate is still the process's current one. UpdatePriority makes the same check before
 * forwarding. RunsTasksInCurrentSequence compares the sequence's token with the token of the
 * sequence the calling thread runs now.
 */
#include "base/task/thread_pool/pooled_sequenced_task_runner.h"

#include <utility>

#include "base/memory/ref_counted.h"
#include "base/message_loop/message_pump.h"
#include "base/task/sequence_token.h"

namespace base::internal {

PooledSequencedTaskRunner::PooledSequencedTaskRunner(
    const TaskTraits& traits,
    PooledTaskRunnerDelegate* pooled_task_runner_delegate)
    : pooled_task_runner_delegate_(pooled_task_runner_delegate),
      sequence_(MakeRefCounted<Sequence>(traits, this, TaskSourceExecutionMode::kSequenced)) {}

PooledSequencedTaskRunner::~PooledSequencedTaskRunner() = default;

bool PooledSequencedTaskRunner::PostDelayedTask(const Location& from_here,
                                                OneShotClosure closure,
                                                TimeDelta delay) {
  return PostBuiltTask(
      Task(from_here, std::move(closure), TimeTicks::Now(), delay, GetDefaultTaskLeeway()));
}

bool PooledSequencedTaskRunner::PostNonNestableDelayedTask(const Location& from_here,
                                                           OneShotClosure closure,
                                                           TimeDelta delay) {
  // Forwarded unchanged, so a non-nestable post builds exactly the same task as PostDelayedTask.
  return PostDelayedTask(from_here, std::move(closure), delay);
}

bool PooledSequencedTaskRunner::PostDelayedTaskAt(const Location& from_here,
                                                  OneShotClosure closure,
                                                  TimeTicks delayed_run_time,
                                                  subtle::DelayPolicy delay_policy) {
  // The run time here is absolute, not now plus a delay; a null delayed_run_time gives an
  // undelayed task, which the pool queues at once.
  return PostBuiltTask(Task(from_here, std::move(closure), TimeTicks::Now(), delayed_run_time,
                            GetDefaultTaskLeeway(), delay_policy));
}

bool PooledSequencedTaskRunner::PostBuiltTask(Task task) {
  // A stale delegate may already be destroyed: it must not be touched. The
  // task goes with `task` when this returns.
  if (!PooledTaskRunnerDelegate::MatchesCurrentDelegate(pooled_task_runner_delegate_))
    return false;
  return pooled_task_runner_delegate_->PostTaskWithSequence(std::move(task), sequence_);
}

bool PooledSequencedTaskRunner::RunsTasksInCurrentSequence() const {
  // A thread running no sequence, or another runner's sequence, has a different token, so this is
  // false there.
  return sequence_->token() == SequenceToken::GetForCurrentThread();
}

void PooledSequencedTaskRunner::UpdatePriority(TaskPriority priority) {
  // Same staleness check as posting, so a stale runner never touches its delegate.
  if (!PooledTaskRunnerDelegate::MatchesCurrentDelegate(pooled_task_runner_delegate_))
    return;
  pooled_task_runner_delegate_->UpdatePriority(sequence_, priority);
}

}  // namespace base::internal
