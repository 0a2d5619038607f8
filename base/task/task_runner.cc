/*
 * Implements the posting helpers shared by all task runners and the thread-local records of each
 * thread's current default runners. Convenience posts funnel into the pure-virtual PostDelayedTask
 * or PostNonNestableDelayedTask. Cancelable posts wrap the task in a closure weak-bound to a
 * delegate that the returned handle holds. PostTaskAndReply moves a relay carrying task, reply and
 * reply runner through the posting path: the relay runs the task, then posts itself back to run
 * the reply, and if dropped on the wrong sequence it sends itself home to be destroyed.
 * CurrentDefaultHandle objects form per-thread stacks through thread_local pointers and must be
 * destroyed in reverse order.
 */
#include "base/task/task_runner.h"

#include <utility>

#include "base/check.h"
#include "base/memory/weak_ptr.h"

namespace base {

namespace {

// Top of this thread's stack of sequenced handles; each handle links to the one it replaced, and a
// top handle whose runner is null counts as no default.
thread_local SequencedTaskRunner::CurrentDefaultHandle* g_current_sequenced_handle = nullptr;
thread_local SingleThreadTaskRunner::CurrentDefaultHandle* g_current_single_thread_handle = nullptr;
// Per-thread nesting count; each ScopedDropLateBlockShutdownTasks adds one for its lifetime, so
// nested scopes stay in effect until the outermost ends.
thread_local int g_drop_late_block_shutdown_count = 0;

// The delegate behind the handle of a cancelable task posted through the
// generic path: the task is wrapped in a closure weak-bound to it, so the
// task counts as cancelled once the delegate's weak pointers are gone.
class CancelableTaskDelegate : public DelayedTaskHandle::Delegate {
 public:
  CancelableTaskDelegate() = default;

  // True until the wrapper's weak pointer is invalidated, either by CancelTask or by RunTask just
  // before the task runs.
  bool IsValid() const override { return weak_factory_.HasWeakPtrs(); }
  // Once invalidated, the posted wrapper has no receiver, so RunTask is never entered and the task
  // never runs.
  void CancelTask() override { weak_factory_.InvalidateWeakPtrs(); }

  OneShotClosure Wrap(OneShotClosure task) {
    // The runner keeps only this weak-bound wrapper and the handle keeps the delegate, so the
    // wrapper reaches the task only while the delegate's weak pointers are valid.
    return BindOneShot(&CancelableTaskDelegate::RunTask, weak_factory_.GetWeakPtr(),
                       std::move(task));
  }

 private:
  void RunTask(OneShotClosure task) {
    // The handle turns invalid before the task runs.
    weak_factory_.InvalidateWeakPtrs();
    std::move(task).Run();
  }

  WeakPtrFactory<CancelableTaskDelegate> weak_factory_{this};
};

// Wraps `task` for cancelation, hands the wrapped closure to `post` and
// returns the handle.
template <typename Post>
DelayedTaskHandle PostCancelable(OneShotClosure task, Post&& post) {
  auto delegate = std::make_unique<CancelableTaskDelegate>();
  OneShotClosure wrapped = delegate->Wrap(std::move(task));
  // The wrapper already refers to this delegate, so moving the delegate into the handle leaves the
  // two linked before the post is made.
  DelayedTaskHandle handle(std::move(delegate));
  post(std::move(wrapped));
  return handle;
}

}  // namespace

// Called by the atomic ref count when the last reference goes; dispatching through the virtual
// OnDestruct lets a runner choose how it is destroyed.
void TaskRunnerTraits::Destruct(const TaskRunner* task_runner) {
  task_runner->OnDestruct();
}

TaskRunner::TaskRunner() = default;
TaskRunner::~TaskRunner() = default;

void TaskRunner::OnDestruct() const {
  delete this;
}

bool TaskRunner::PostTask(const Location& from_here, OneShotClosure task) {
  return PostDelayedTask(from_here, std::move(task), TimeDelta());
}

bool TaskRunner::PostTaskAndReply(const Location& from_here,
                                  OneShotClosure task,
                                  OneShotClosure reply) {
  // The lambda is the `post` of PostTaskAndReplyImpl: it gets the relay closure, posts it with
  // zero delay and returns whether this runner accepted it.
  return internal::PostTaskAndReplyImpl(
      [this](const Location& location, OneShotClosure relay) {
        return PostDelayedTask(location, std::move(relay), TimeDelta());
      },
      from_here, std::move(task), std::move(reply));
}

bool SequencedTaskRunner::PostNonNestableTask(const Location& from_here, OneShotClosure task) {
  return PostNonNestableDelayedTask(from_here, std::move(task), TimeDelta());
}

DelayedTaskHandle SequencedTaskRunner::PostCancelableDelayedTask(const Location& from_here,
                                                                 OneShotClosure task,
                                                                 TimeDelta delay) {
  // Captures by reference; PostCancelable calls the lambda before returning, while from_here and
  // delay are still alive.
  return PostCancelable(std::move(task), [&](OneShotClosure wrapped) {
    PostDelayedTask(from_here, std::move(wrapped), delay);
  });
}

DelayedTaskHandle SequencedTaskRunner::PostCancelableDelayedTaskAt(
    const Location& from_here,
    OneShotClosure task,
    TimeTicks delayed_run_time,
    subtle::DelayPolicy delay_policy) {
  return PostCancelable(std::move(task), [&](OneShotClosure wrapped) {
    PostDelayedTaskAt(from_here, std::move(wrapped), delayed_run_time, delay_policy);
  });
}

bool SequencedTaskRunner::PostDelayedTaskAt(const Location& from_here,
                                            OneShotClosure task,
                                            TimeTicks delayed_run_time,
                                            subtle::DelayPolicy delay_policy) {
  // A null run time means no delay; otherwise the delay counts from now, e.g. a run time 30 ms
  // ahead gives 30 ms, and one already past gives a negative delay.
  return PostDelayedTask(
      from_here, std::move(task),
      delayed_run_time.is_null() ? TimeDelta() : delayed_run_time - TimeTicks::Now());
}

// The default never runs the task inline; it always posts.
bool SequencedTaskRunner::RunOrPostTask(const Location& from_here, OneShotClosure task) {
  return PostTask(from_here, std::move(task));
}

bool SequencedTaskRunner::DeleteOrReleaseSoon(const Location& from_here,
                                              void (*deleter)(const void*),
                                              const void* object) {
  // The object travels only as a const void* bound into the closure; the deleter decides how it is
  // freed.
  return PostNonNestableDelayedTask(from_here, BindOneShot(deleter, object), TimeDelta());
}

bool SequencedTaskRunner::HasCurrentDefault() {
  // False both without any handle and when the top handle holds a null runner, as a
  // CurrentHandleOverride built with null does.
  return g_current_sequenced_handle && g_current_sequenced_handle->runner_;
}

const scoped_refptr<SequencedTaskRunner>& SequencedTaskRunner::GetCurrentDefault() {
  // Stops the process rather than hand back a null runner.
  CHECK(HasCurrentDefault());
  return g_current_sequenced_handle->runner_;
}

SequencedTaskRunner::CurrentDefaultHandle::CurrentDefaultHandle(
    scoped_refptr<SequencedTaskRunner> runner)
    : CurrentDefaultHandle(std::move(runner), MayAlreadyExist{}) {
  // The delegated constructor has already pushed this handle; the check then stops the process if
  // the replaced handle held a runner, so this variant may only nest under a handle with a null
  // runner.
  CHECK(!previous_handle_ || !previous_handle_->runner_);
}

SequencedTaskRunner::CurrentDefaultHandle::CurrentDefaultHandle(
    scoped_refptr<SequencedTaskRunner> runner,
    MayAlreadyExist)
    : runner_(std::move(runner)), previous_handle_(g_current_sequenced_handle) {
  g_current_sequenced_handle = this;
}

SequencedTaskRunner::CurrentDefaultHandle::~CurrentDefaultHandle() {
  // Destroying any handle but the top one stops the process; popping restores the handle this one
  // replaced.
  CHECK(g_current_sequenced_handle == this);
  g_current_sequenced_handle = previous_handle_;
}

bool SingleThreadTaskRunner::BelongsToCurrentThread() const {
  // A single-thread runner's sequence is bound to its one thread, so the sequence check answers
  // the thread question.
  return RunsTasksInCurrentSequence();
}

bool SingleThreadTaskRunner::HasCurrentDefault() {
  return g_current_single_thread_handle && g_current_single_thread_handle->runner_;
}

const scoped_refptr<SingleThreadTaskRunner>& SingleThreadTaskRunner::GetCurrentDefault() {
  CHECK(HasCurrentDefault());
  return g_current_single_thread_handle->runner_;
}

SingleThreadTaskRunner::CurrentDefaultHandle::CurrentDefaultHandle(
    scoped_refptr<SingleThreadTaskRunner> runner)
    : CurrentDefaultHandle(std::move(runner), MayAlreadyExist{}) {
  // Only the single-thread stack is checked; the nested sequenced handle was built with
  // MayAlreadyExist, so a sequenced default set underneath is replaced without stopping.
  CHECK(!previous_handle_ || !previous_handle_->runner_);
}

// Initializers run in declaration order: runner_ is set first so sequenced_handle_ can take it,
// and this handle becomes the single-thread top before the nested handle makes the same runner the
// sequenced default.
SingleThreadTaskRunner::CurrentDefaultHandle::CurrentDefaultHandle(
    scoped_refptr<SingleThreadTaskRunner> runner,
    MayAlreadyExist)
    : runner_(std::move(runner)),
      previous_handle_(std::exchange(g_current_single_thread_handle, this)),
      sequenced_handle_(runner_, SequencedTaskRunner::CurrentDefaultHandle::MayAlreadyExist{}) {}

SingleThreadTaskRunner::CurrentDefaultHandle::~CurrentDefaultHandle() {
  CHECK(g_current_single_thread_handle == this);
  // Pops the single-thread stack first; the sequenced stack is popped afterwards by the member's
  // destructor, the reverse of construction.
  g_current_single_thread_handle = previous_handle_;
  // The nested sequenced handle is destroyed after this body.
}

// Skips the nesting check, so it may replace a default that holds a runner; given null, both
// defaults read as absent until it is destroyed.
SingleThreadTaskRunner::CurrentHandleOverride::CurrentHandleOverride(
    scoped_refptr<SingleThreadTaskRunner> runner)
    : handle_(std::move(runner), CurrentDefaultHandle::MayAlreadyExist{}) {}

SingleThreadTaskRunner::CurrentHandleOverride::~CurrentHandleOverride() = default;

ScopedDropLateBlockShutdownTasks::ScopedDropLateBlockShutdownTasks() {
  ++g_drop_late_block_shutdown_count;
}

ScopedDropLateBlockShutdownTasks::~ScopedDropLateBlockShutdownTasks() {
  --g_drop_late_block_shutdown_count;
}

// A reference, so callers can raise or read this thread's counter directly.
int& ScopedDropLateBlockShutdownTasks::CurrentThreadCount() {
  return g_drop_late_block_shutdown_count;
}

namespace internal {

PostTaskAndReplyRelay::PostTaskAndReplyRelay(const Location& from_here,
                                             OneShotClosure task,
                                             OneShotClosure reply,
                                             scoped_refptr<SequencedTaskRunner> reply_runner)
    : from_here_(from_here),
      task_(std::move(task)),
      reply_(std::move(reply)),
      reply_runner_(std::move(reply_runner)) {}

PostTaskAndReplyRelay::PostTaskAndReplyRelay(PostTaskAndReplyRelay&&) = default;

PostTaskAndReplyRelay::~PostTaskAndReplyRelay() {
  // Only a relay still holding its reply while off the reply sequence is sent home; one whose
  // reply ran, one moved from, or one on the reply sequence is destroyed in place.
  if (reply_runner_ && reply_ && !reply_runner_->RunsTasksInCurrentSequence()) {
    // The reply and its bound arguments belong to the reply sequence: destroy
    // them there.
    auto* relay = new PostTaskAndReplyRelay(std::move(*this));
    // Held locally because, once posted, the relay may be deleted on the reply sequence while this
    // call is still using the runner.
    scoped_refptr<SequencedTaskRunner> runner = relay->reply_runner_;
    // Raises this thread's counter while the deleter is posted, for the pool's handling of late
    // block-shutdown posts.
    ScopedDropLateBlockShutdownTasks drop_late_tasks;
    runner->DeleteOrReleaseSoon(
        relay->from_here_,
        [](const void* p) { delete static_cast<const PostTaskAndReplyRelay*>(p); }, relay);
  }
  // Members go in reverse order: runner reference, reply, task.
}

// static
void PostTaskAndReplyRelay::RunTaskAndPostReply(PostTaskAndReplyRelay relay) {
  // The task is consumed first, so the relay then carries only the reply and its runner.
  std::move(relay.task_).Run();
  // Copied out before BindOneShot moves the relay, after which its members are empty.
  scoped_refptr<SequencedTaskRunner> reply_runner = relay.reply_runner_;
  const Location from_here = relay.from_here_;
  // The moved-from relay destroyed at return holds no reply, so its destructor posts nothing.
  reply_runner->PostTask(from_here,
                         BindOneShot(&PostTaskAndReplyRelay::RunReply, std::move(relay)));
}

// static
void PostTaskAndReplyRelay::RunReply(PostTaskAndReplyRelay relay) {
  // The relay dies here on the reply sequence with its reply consumed, so its destructor does
  // nothing more.
  std::move(relay.reply_).Run();
}

}  // namespace internal

}  // namespace base
