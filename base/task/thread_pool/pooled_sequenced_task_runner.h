// PooledSequencedTaskRunner: a sequenced task runner of the thread pool. Its
// tasks run one at a time, in posting order, on whichever worker of the group
// its traits select.
//
// The runner owns one Sequence for its whole life and posts every task into
// it through the pool (PooledTaskRunnerDelegate::PostTaskWithSequence). A
// runner that outlives its pool (its delegate is no longer the process's
// current one) refuses every post, destroying the task; when another pool is
// current it logs why at ERROR.
//
//   scoped_refptr<PooledSequencedTaskRunner> runner =
//       MakeRefCounted<PooledSequencedTaskRunner>(traits, pool);
//   runner->PostTask(FROM_HERE, BindOneShot(&Work));
//
// Posting and RunsTasksInCurrentSequence may be called from any thread.

#ifndef BASE_TASK_THREAD_POOL_POOLED_SEQUENCED_TASK_RUNNER_H_
#define BASE_TASK_THREAD_POOL_POOLED_SEQUENCED_TASK_RUNNER_H_

#include "base/functional/callback.h"
#include "base/functional/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/task/delay_policy.h"
#include "base/task/task_runner.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/pooled_task_runner_delegate.h"
#include "base/task/thread_pool/sequence.h"
#include "base/time/time.h"

namespace base::internal {

class PooledSequencedTaskRunner : public SequencedTaskRunner {
 public:
  // Posts through `pooled_task_runner_delegate` (not owned: the pool) tasks
  // that carry `traits`.
  PooledSequencedTaskRunner(const TaskTraits& traits,
                            PooledTaskRunnerDelegate* pooled_task_runner_delegate);
  PooledSequencedTaskRunner(const PooledSequencedTaskRunner&) = delete;
  PooledSequencedTaskRunner& operator=(const PooledSequencedTaskRunner&) = delete;

  // Queues `task` into the runner's sequence through the pool, to run after
  // `delay` (now, for a zero delay) with the default task leeway. False when
  // the pool refuses it, or when the runner's pool is no longer the current
  // one (the task is then destroyed here).
  bool PostDelayedTask(const Location& from_here, OneShotClosure task, TimeDelta delay) override;

  // The same: tasks of the pool never run inside a nested loop.
  bool PostNonNestableDelayedTask(const Location& from_here,
                                  OneShotClosure task,
                                  TimeDelta delay) override;

  // As PostDelayedTask, to run at `delayed_run_time` (now, when null) with
  // `delay_policy`.
  bool PostDelayedTaskAt(const Location& from_here,
                         OneShotClosure task,
                         TimeTicks delayed_run_time,
                         subtle::DelayPolicy delay_policy) override;

  // Whether the calling thread runs a task of this runner's sequence now.
  bool RunsTasksInCurrentSequence() const override;

  // Gives the runner's sequence (and the tasks already in it) `priority`;
  // the pool moves it to the group of that priority. Nothing when the
  // runner's pool is no longer the current one.
  void UpdatePriority(TaskPriority priority);

 private:
  ~PooledSequencedTaskRunner() override;

  // Posts the built task unless the delegate is stale.
  bool PostBuiltTask(Task task);

  PooledTaskRunnerDelegate* const pooled_task_runner_delegate_;
  const scoped_refptr<Sequence> sequence_;
};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_POOLED_SEQUENCED_TASK_RUNNER_H_
