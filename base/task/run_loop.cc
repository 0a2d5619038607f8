/*
 * Implements RunLoop on a per-thread Delegate that runs the tasks. Each Run pushes the loop on the
 * delegate's stack of active loops, lets the delegate run, and then pops the loop. Nesting
 * observers hear of every push and pop beyond the first. A quit request takes effect at once only
 * for the innermost running loop; otherwise it waits until Run starts or until an inner loop ends.
 * Calls from other sequences are posted to the loop's origin runner, and weak pointers silence
 * quit closures and timeouts once the loop or its Run is gone.
 */
#include "base/task/run_loop.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

// A RunLoop copies this when it is constructed, so a delegate must be bound on the thread before
// any loop is made there.
thread_local RunLoop::Delegate* g_delegate = nullptr;
// Not owned; the caller keeps it alive while it is set.
thread_local const RunLoop::RunLoopTimeout* g_run_loop_timeout = nullptr;

// Holds the closure that a run-loop timeout runs; its weak pointers die with
// the Run that made it.
struct TimeoutHolder {
  OneShotClosure on_timeout;
  WeakPtrFactory<TimeoutHolder> weak_factory{this};

  void Fire() {
    weak_factory.InvalidateWeakPtrs();
    CHECK(on_timeout);
    std::move(on_timeout).Run();
  }
};

void RunTimeoutCallback(RepeatableCallback<void(const Location&)> callback, Location location) {
  callback.Run(location);
}

}  // namespace

RunLoop::Delegate::Delegate() = default;

RunLoop::Delegate::~Delegate() {
  // Clears the binding only when this delegate is the one bound on the destroying thread.
  if (bound_ && g_delegate == this)
    g_delegate = nullptr;
}

void RunLoop::Delegate::BindToCurrentThread() {
  CHECK(!g_delegate);
  g_delegate = this;
  bound_ = true;
}

bool RunLoop::Delegate::ShouldQuitWhenIdle() {
  CHECK(!active_run_loops_.empty());
  RunLoop* innermost = active_run_loops_.back();
  // Only the innermost loop's flag counts, so QuitWhenIdle on an outer loop does not end a nested
  // loop.
  if (innermost->quit_when_idle_) {
    TRACE_EVENT("toplevel.flow", "RunLoop_ExitedOnIdle", trace_event::Flow::FromPointer(innermost));
    return true;
  }
  return false;
}

RunLoop::RunLoop(Type type)
    : delegate_(g_delegate),
      type_(type),
      origin_task_runner_(SingleThreadTaskRunner::GetCurrentDefault()) {}

RunLoop::~RunLoop() {
  weak_factory_.InvalidateWeakPtrs();
}

void RunLoop::Run(const Location& location) {
  TRACE_EVENT("test", "RunLoop::Run", "location", location);
  if (!BeforeRun())
    return;

  // Lives in this stack frame. The posted Fire holds only a weak pointer, which is invalidated
  // when Run ends, so a timeout that fires late does nothing.
  TimeoutHolder holder;
  if (const RunLoopTimeout* run_timeout = g_run_loop_timeout) {
    RepeatableCallback<void(const Location&)> on_timeout = run_timeout->on_timeout;
    holder.on_timeout = BindOneShot(
        [](RunLoop* run_loop, RepeatableCallback<void(const Location&)> callback,
           Location run_location) {
          // Quits first, then reports using the location Run was called from.
          run_loop->Quit();
          RunTimeoutCallback(std::move(callback), run_location);
        },
        this, std::move(on_timeout), location);
    origin_task_runner_->PostDelayedTask(
        Location("Run", "base\\run_loop", 127),
        BindOneShot(&TimeoutHolder::Fire, holder.weak_factory.GetWeakPtr()), run_timeout->timeout);
  }

  // The outermost loop, or a nestable one, runs application tasks. A first Run sees size 1 and
  // gets true; a kDefault loop nested inside it sees 2 and gets false.
  const bool application_tasks_allowed =
      delegate_->active_run_loops_.size() == 1 || type_ == Type::kNestableTasksAllowed;
  // The delegate gets no deadline, so the run ends only through Quit or quit-when-idle.
  delegate_->Run(application_tasks_allowed, TimeDelta::Max());

  AfterRun();
  holder.weak_factory.InvalidateWeakPtrs();
}

void RunLoop::RunUntilIdle() {
  quit_when_idle_called_ = true;
  quit_when_idle_ = true;
  Run();
}

bool RunLoop::BeforeRun() {
  CHECK(delegate_);
  // A Quit made before Run makes Run return at once without becoming active.
  if (quit_called_) {
    TRACE_EVENT("toplevel.flow", "RunLoop_ExitedEarly", trace_event::Flow::FromPointer(this));
    return false;
  }
  delegate_->active_run_loops_.push_back(this);
  if (delegate_->active_run_loops_.size() > 1) {
    for (NestingObserver& observer : delegate_->nesting_observers_)
      observer.OnBeginNestedRunLoop();
    if (type_ == Type::kNestableTasksAllowed)
      delegate_->EnsureWorkPending();
  }
  running_ = true;
  return true;
}

void RunLoop::AfterRun() {
  running_ = false;
  TRACE_EVENT("toplevel.flow", "RunLoop_Exited", trace_event::Flow::FromPointer(this));
  CHECK(!delegate_->active_run_loops_.empty());
  delegate_->active_run_loops_.pop_back();
  if (!delegate_->active_run_loops_.empty()) {
    for (NestingObserver& observer : delegate_->nesting_observers_)
      observer.OnExitNestedRunLoop();
    // An outer loop asked to quit while this one ran.
    if (delegate_->active_run_loops_.back()->quit_called_)
      delegate_->Quit();
  }
}

bool RunLoop::IsInnermostActive() const {
  return !delegate_->active_run_loops_.empty() && delegate_->active_run_loops_.back() == this;
}

void RunLoop::Quit() {
  if (!origin_task_runner_->RunsTasksInCurrentSequence()) {
    // The owner keeps the loop alive until this task has run.
    origin_task_runner_->PostTask(Location("Quit", "base\\run_loop", 160),
                                  BindOneShot(&RunLoop::Quit, Unretained(this)));
    return;
  }
  TRACE_EVENT("toplevel.flow", "RunLoop::Quit", trace_event::Flow::FromPointer(this));
  quit_called_ = true;
  // Before Run, or while a nested loop is innermost, only the flag is set, and BeforeRun or an
  // inner AfterRun acts on it later.
  if (running_ && IsInnermostActive())
    delegate_->Quit();
}

void RunLoop::QuitWhenIdle() {
  if (!origin_task_runner_->RunsTasksInCurrentSequence()) {
    origin_task_runner_->PostTask(Location("QuitWhenIdle", "base\\run_loop", 186),
                                  BindOneShot(&RunLoop::QuitWhenIdle, Unretained(this)));
    return;
  }
  TRACE_EVENT("toplevel.flow", "RunLoop::QuitWhenIdle", trace_event::Flow::FromPointer(this));
  quit_when_idle_called_ = true;
  // Only sets flags; the delegate reads them through ShouldQuitWhenIdle once it is idle.
  quit_when_idle_ = true;
}

namespace {

// Runs `method` on the loop's own sequence, where the weak pointer may be
// checked; from elsewhere it posts there first.
void CallOnOriginSequence(scoped_refptr<SingleThreadTaskRunner> origin,
                          WeakPtr<RunLoop> run_loop,
                          void (RunLoop::*method)()) {
  if (origin->RunsTasksInCurrentSequence()) {
    // A destroyed loop has invalidated its weak pointers, so the call is dropped.
    if (RunLoop* loop = run_loop.get())
      (loop->*method)();
    return;
  }
  origin->PostTask(FROM_HERE, BindOneShot(method, std::move(run_loop)));
}

}  // namespace

RepeatableClosure RunLoop::QuitClosure() {
  // May be run many times and from any thread; once the loop is destroyed it does nothing on the
  // origin sequence.
  return BindRepeatable(&CallOnOriginSequence, origin_task_runner_, weak_factory_.GetWeakPtr(),
                        &RunLoop::Quit);
}

RepeatableClosure RunLoop::QuitWhenIdleClosure() {
  return BindRepeatable(&CallOnOriginSequence, origin_task_runner_, weak_factory_.GetWeakPtr(),
                        &RunLoop::QuitWhenIdle);
}

// static
bool RunLoop::IsNestedOnThisThread() {
  return g_delegate && g_delegate->active_run_loops_.size() > 1;
}

// static
void RunLoop::AddNestingObserverOnThisThread(NestingObserver* observer) {
  CHECK(g_delegate);
  g_delegate->nesting_observers_.AddObserver(observer);
}

// static
void RunLoop::RemoveNestingObserverOnThisThread(NestingObserver* observer) {
  CHECK(g_delegate);
  g_delegate->nesting_observers_.RemoveObserver(observer);
}

// static
void RunLoop::SetTimeoutForCurrentThread(const RunLoopTimeout* timeout) {
  // The pointer is stored, not copied, and null turns timeouts off for later Runs on this thread.
  g_run_loop_timeout = timeout;
}

}  // namespace base
