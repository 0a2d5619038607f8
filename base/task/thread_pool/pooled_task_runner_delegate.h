// PooledTaskRunnerDelegate: what the pool's task runners post through (the
// live pool instance). The process keeps one current delegate; a runner that
// outlives its pool finds that its delegate is no longer current and refuses
// to post.

#ifndef BASE_TASK_THREAD_POOL_POOLED_TASK_RUNNER_DELEGATE_H_
#define BASE_TASK_THREAD_POOL_POOLED_TASK_RUNNER_DELEGATE_H_

#include "base/memory/scoped_refptr.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_source.h"

namespace base::internal {

class PooledTaskRunnerDelegate {
 public:
  PooledTaskRunnerDelegate();
  PooledTaskRunnerDelegate(const PooledTaskRunnerDelegate&) = delete;
  PooledTaskRunnerDelegate& operator=(const PooledTaskRunnerDelegate&) = delete;
  // No longer current once destroyed.
  virtual ~PooledTaskRunnerDelegate();

  // Whether `delegate` is the current one. When another one is current, an
  // ERROR line explains the refused post.
  static bool MatchesCurrentDelegate(PooledTaskRunnerDelegate* delegate);

  // Whether a task of `task_source` running on the calling worker should give
  // way to more urgent work.
  virtual bool ShouldYield(const TaskSource* task_source) = 0;
  // Admits `task` and queues it into `sequence` now, or hands a delayed one
  // to the delayed task manager; false when refused (the task is then kept
  // alive forever: it is never destroyed).
  virtual bool PostTaskWithSequence(Task task, const scoped_refptr<Sequence>& sequence) = 0;
  // Moves `task_source` to the group of `priority`.
  virtual void UpdatePriority(scoped_refptr<TaskSource> task_source, TaskPriority priority) = 0;
};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_POOLED_TASK_RUNNER_DELEGATE_H_
