// ThreadPool: posting work to the process-wide thread pool. A pool must
// exist (ThreadPoolInstance::Create); tasks posted before it starts run once
// it does.
//
//   ThreadPool::PostTask(FROM_HERE, {TaskPriority::BEST_EFFORT, MayBlock()},
//                        BindOneShot(&DeleteOldFiles));
//   ThreadPool::PostTaskAndReply(FROM_HERE, {}, BindOneShot(&Load),
//                                BindOneShot(&OnLoaded, weak_this));

#ifndef BASE_TASK_THREAD_POOL_H_
#define BASE_TASK_THREAD_POOL_H_

#include <memory>
#include <utility>

#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "base/functional/location.h"
#include "base/task/single_thread_task_runner_thread_mode.h"
#include "base/task/task_runner.h"
#include "base/task/task_traits.h"
#include "base/time/time.h"

namespace base {

class ThreadPool {
 public:
  ThreadPool() = delete;

  // Posts `task` with `traits` (the default traits when not given).
  static bool PostTask(const Location& from_here, OneShotClosure task);
  static bool PostTask(const Location& from_here, const TaskTraits& traits, OneShotClosure task);
  // Posts `task` to run after `delay`, with the default traits.
  static bool PostDelayedTask(const Location& from_here, OneShotClosure task, TimeDelta delay);
  static bool PostDelayedTask(const Location& from_here,
                              const TaskTraits& traits,
                              OneShotClosure task,
                              TimeDelta delay);

  // Runs `task` in the pool, then `reply` on the calling thread's current
  // default sequenced runner (which must exist when the post succeeds).
  static bool PostTaskAndReply(const Location& from_here,
                               const TaskTraits& traits,
                               OneShotClosure task,
                               OneShotClosure reply);

  // The same, handing the task's result to the reply.
  template <typename R>
  static bool PostTaskAndReplyWithResult(const Location& from_here,
                                         const TaskTraits& traits,
                                         OneShotCallback<R()> task,
                                         OneShotCallback<void(R)> reply) {
    auto [task_closure, reply_closure] =
        internal::BindTaskAndReplyWithResult(std::move(task), std::move(reply));
    return PostTaskAndReply(from_here, traits, std::move(task_closure), std::move(reply_closure));
  }

  // A runner whose tasks run one at a time, in posting order, on workers of
  // the group `traits` select.
  static scoped_refptr<SequencedTaskRunner> CreateSequencedTaskRunner(const TaskTraits& traits);
  // A runner whose tasks all run on one thread: a thread of its own
  // (dedicated) or one shared with runners of the same kind.
  static scoped_refptr<SingleThreadTaskRunner> CreateSingleThreadTaskRunner(
      const TaskTraits& traits,
      SingleThreadTaskRunnerThreadMode thread_mode = SingleThreadTaskRunnerThreadMode::SHARED);
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_H_
