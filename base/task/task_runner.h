// TaskRunner, SequencedTaskRunner, SingleThreadTaskRunner: where callers post
// work.
//
// - TaskRunner: tasks may run in parallel, on any thread of the runner.
// - SequencedTaskRunner: one task at a time, in posting order; adds
//   non-nestable and cancelable posts, posts at an absolute run time, and the
//   thread's current default sequenced runner.
// - SingleThreadTaskRunner: a sequenced runner whose tasks all run on one
//   thread; the thread's current default single-thread runner.
//
// Runners are shared between threads by scoped_refptr; posting is allowed
// from any thread. When the last reference goes, OnDestruct runs (by default
// it deletes the runner). A post that the runner refuses returns false; what
// becomes of the refused task is the runner's business.

#ifndef BASE_TASK_TASK_RUNNER_H_
#define BASE_TASK_TASK_RUNNER_H_

#include <memory>
#include <utility>

#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "base/functional/location.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/task/delay_policy.h"
#include "base/task/delayed_task_handle.h"
#include "base/time/time.h"

namespace base {

class TaskRunner;

struct TaskRunnerTraits {
  static void Destruct(const TaskRunner* task_runner);
};

class TaskRunner : public AtomicRefCounted<TaskRunner, TaskRunnerTraits> {
 public:
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Posts `task` to run after `delay`; true when the runner accepted it.
  virtual bool PostDelayedTask(const Location& from_here, OneShotClosure task, TimeDelta delay) = 0;

  // PostDelayedTask with a zero delay.
  bool PostTask(const Location& from_here, OneShotClosure task);

  // Runs `task` on this runner, then `reply` on the calling thread's current
  // default sequenced runner. The calling thread must have one when the post
  // succeeds (the process stops otherwise). When the task is dropped unrun,
  // the reply and its bound arguments are destroyed on the reply's sequence.
  bool PostTaskAndReply(const Location& from_here, OneShotClosure task, OneShotClosure reply);

 protected:
  friend struct TaskRunnerTraits;

  TaskRunner();
  virtual ~TaskRunner();

  // Called when the last reference goes; deletes the runner.
  virtual void OnDestruct() const;
};

class SequencedTaskRunner : public TaskRunner {
 public:
  // Makes `runner` the calling thread's current default sequenced runner for
  // the handle's lifetime. Nesting two handles that hold runners stops the
  // process; handles must be destroyed in reverse order of construction.
  class CurrentDefaultHandle {
   public:
    explicit CurrentDefaultHandle(scoped_refptr<SequencedTaskRunner> runner);
    CurrentDefaultHandle(const CurrentDefaultHandle&) = delete;
    CurrentDefaultHandle& operator=(const CurrentDefaultHandle&) = delete;
    ~CurrentDefaultHandle();

    // The variant without the nesting check (the single-thread handle's
    // nested handle, and scopes that override the default on purpose).
    struct MayAlreadyExist {};
    CurrentDefaultHandle(scoped_refptr<SequencedTaskRunner> runner, MayAlreadyExist);

   private:
    friend class SequencedTaskRunner;
    friend class SingleThreadTaskRunner;

    scoped_refptr<SequencedTaskRunner> runner_;
    CurrentDefaultHandle* const previous_handle_;
  };

  // Posts a task that never runs inside a nested run loop.
  virtual bool PostNonNestableDelayedTask(const Location& from_here,
                                          OneShotClosure task,
                                          TimeDelta delay) = 0;
  bool PostNonNestableTask(const Location& from_here, OneShotClosure task);

  // Posts a delayed task that the returned handle can cancel.
  virtual DelayedTaskHandle PostCancelableDelayedTask(const Location& from_here,
                                                      OneShotClosure task,
                                                      TimeDelta delay);
  virtual DelayedTaskHandle PostCancelableDelayedTaskAt(const Location& from_here,
                                                        OneShotClosure task,
                                                        TimeTicks delayed_run_time,
                                                        subtle::DelayPolicy delay_policy);

  // Posts a task to run at `delayed_run_time`, with `delay_policy`. The
  // default posts with the delay from now (no runner of the pool supports
  // absolute times natively).
  virtual bool PostDelayedTaskAt(const Location& from_here,
                                 OneShotClosure task,
                                 TimeTicks delayed_run_time,
                                 subtle::DelayPolicy delay_policy);

  // Runs `task` right here when the runner allows it, else posts it. The
  // default posts.
  virtual bool RunOrPostTask(const Location& from_here, OneShotClosure task);

  // Whether the calling code runs in this runner's sequence.
  virtual bool RunsTasksInCurrentSequence() const = 0;

  // Posts, non-nestable and without delay, a task that calls
  // deleter(object).
  virtual bool DeleteOrReleaseSoon(const Location& from_here,
                                   void (*deleter)(const void*),
                                   const void* object);

  // Deletes `object` on this sequence.
  template <class T>
  bool DeleteSoon(const Location& from_here, std::unique_ptr<T> object) {
    if (!object)
      return false;
    return DeleteOrReleaseSoon(
        from_here, [](const void* p) { delete static_cast<const T*>(p); }, object.release());
  }

  // Whether the calling thread has a current default sequenced runner.
  static bool HasCurrentDefault();
  // The calling thread's current default sequenced runner; the process stops
  // when it has none.
  static const scoped_refptr<SequencedTaskRunner>& GetCurrentDefault();

 protected:
  SequencedTaskRunner() = default;
  ~SequencedTaskRunner() override = default;
};

class SingleThreadTaskRunner : public SequencedTaskRunner {
 public:
  // Makes `runner` the calling thread's current default single-thread runner
  // (and sequenced runner) for the handle's lifetime. Nesting two handles
  // that hold runners stops the process.
  class CurrentDefaultHandle {
   public:
    explicit CurrentDefaultHandle(scoped_refptr<SingleThreadTaskRunner> runner);
    CurrentDefaultHandle(const CurrentDefaultHandle&) = delete;
    CurrentDefaultHandle& operator=(const CurrentDefaultHandle&) = delete;
    ~CurrentDefaultHandle();

   private:
    friend class SingleThreadTaskRunner;
    friend class CurrentHandleOverride;
    struct MayAlreadyExist {};
    CurrentDefaultHandle(scoped_refptr<SingleThreadTaskRunner> runner, MayAlreadyExist);

    scoped_refptr<SingleThreadTaskRunner> runner_;
    CurrentDefaultHandle* const previous_handle_;
    SequencedTaskRunner::CurrentDefaultHandle sequenced_handle_;
  };

  // The same without the nesting check: replaces the current defaults for
  // its lifetime.
  class CurrentHandleOverride {
   public:
    explicit CurrentHandleOverride(scoped_refptr<SingleThreadTaskRunner> runner);
    CurrentHandleOverride(const CurrentHandleOverride&) = delete;
    CurrentHandleOverride& operator=(const CurrentHandleOverride&) = delete;
    ~CurrentHandleOverride();

   private:
    CurrentDefaultHandle handle_;
  };

  // Whether the calling thread is this runner's thread.
  virtual bool BelongsToCurrentThread() const;

  static bool HasCurrentDefault();
  // The process stops when the calling thread has none.
  static const scoped_refptr<SingleThreadTaskRunner>& GetCurrentDefault();

 protected:
  SingleThreadTaskRunner() = default;
  ~SingleThreadTaskRunner() override = default;
};

namespace internal {

// The task and reply closures of a PostTaskAndReplyWithResult: the task's
// result goes to the reply through a slot that the reply owns.
template <typename R>
std::pair<OneShotClosure, OneShotClosure> BindTaskAndReplyWithResult(
    OneShotCallback<R()> task,
    OneShotCallback<void(R)> reply) {
  auto result = std::make_unique<std::unique_ptr<R>>();
  std::unique_ptr<R>* slot = result.get();
  return {BindOneShot(
              [](OneShotCallback<R()> run, std::unique_ptr<R>* out) {
                *out = std::make_unique<R>(std::move(run).Run());
              },
              std::move(task), slot),
          BindOneShot(
              [](OneShotCallback<void(R)> done, std::unique_ptr<std::unique_ptr<R>> value) {
                std::move(done).Run(std::move(**value));
              },
              std::move(reply), std::move(result))};
}

}  // namespace internal

// TaskRunner::PostTaskAndReply on `task_runner`, handing the task's result to
// the reply.
template <typename R>
bool PostTaskAndReplyWithResult(TaskRunner* task_runner,
                                const Location& from_here,
                                OneShotCallback<R()> task,
                                OneShotCallback<void(R)> reply) {
  auto [task_closure, reply_closure] =
      internal::BindTaskAndReplyWithResult(std::move(task), std::move(reply));
  return task_runner->PostTaskAndReply(from_here, std::move(task_closure),
                                       std::move(reply_closure));
}

// While alive on a thread, block-shutdown tasks that the thread posts after
// the thread pool's shutdown started are refused (the pool's task tracker
// reads the counter).
class ScopedDropLateBlockShutdownTasks {
 public:
  ScopedDropLateBlockShutdownTasks();
  ScopedDropLateBlockShutdownTasks(const ScopedDropLateBlockShutdownTasks&) = delete;
  ScopedDropLateBlockShutdownTasks& operator=(const ScopedDropLateBlockShutdownTasks&) = delete;
  ~ScopedDropLateBlockShutdownTasks();

  // The calling thread's counter (also raised while a continue-on-shutdown
  // pool task runs).
  static int& CurrentThreadCount();
};

namespace internal {

// Posts `task` through `post` and, after it ran, `reply` to the calling
// thread's current default sequenced runner. `post` is called once with the
// location and the relay closure and answers whether it was accepted.
template <typename PostFunction>
bool PostTaskAndReplyImpl(PostFunction&& post,
                          const Location& from_here,
                          OneShotClosure task,
                          OneShotClosure reply);

// The moved-around record of a task and its reply.
class PostTaskAndReplyRelay {
 public:
  PostTaskAndReplyRelay(const Location& from_here,
                        OneShotClosure task,
                        OneShotClosure reply,
                        scoped_refptr<SequencedTaskRunner> reply_runner);
  PostTaskAndReplyRelay(PostTaskAndReplyRelay&&);
  // Move assignment is not needed and would have to dispose of a held reply.
  PostTaskAndReplyRelay& operator=(PostTaskAndReplyRelay&&) = delete;
  PostTaskAndReplyRelay(const PostTaskAndReplyRelay&) = delete;
  PostTaskAndReplyRelay& operator=(const PostTaskAndReplyRelay&) = delete;
  // A relay still holding its reply sends the reply to the reply sequence
  // to be destroyed there (unless that is the current sequence).
  ~PostTaskAndReplyRelay();

  // Runs the task, then posts the reply.
  static void RunTaskAndPostReply(PostTaskAndReplyRelay relay);

 private:
  static void RunReply(PostTaskAndReplyRelay relay);

  Location from_here_;
  OneShotClosure task_;
  OneShotClosure reply_;
  scoped_refptr<SequencedTaskRunner> reply_runner_;
};

template <typename PostFunction>
bool PostTaskAndReplyImpl(PostFunction&& post,
                          const Location& from_here,
                          OneShotClosure task,
                          OneShotClosure reply) {
  const bool has_sequenced_context = SequencedTaskRunner::HasCurrentDefault();
  scoped_refptr<SequencedTaskRunner> reply_runner;
  if (has_sequenced_context)
    reply_runner = SequencedTaskRunner::GetCurrentDefault();
  const bool posted = post(
      from_here, BindOneShot(&PostTaskAndReplyRelay::RunTaskAndPostReply,
                             PostTaskAndReplyRelay(from_here, std::move(task), std::move(reply),
                                                   std::move(reply_runner))));
  // Replying needs a sequence to reply to.
  CHECK(!posted || has_sequenced_context);
  return posted;
}

}  // namespace internal

}  // namespace base

#endif  // BASE_TASK_TASK_RUNNER_H_
