#include "base/task/thread_pool/worker_thread.h"

#include <optional>
#include <utility>

#include "base/check.h"
#include "base/functional/callback.h"
#include "base/task/thread_pool/cpu_relax.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/worker_thread_observer.h"
#include "base/threading/hang_watcher.h"
#include "base/trace_event/trace_event.h"
#include "winsys/sync/sync.h"

namespace base::internal {

namespace {

// The semaphore's largest count: the largest signed 32-bit value.
constexpr int32_t kSemaphoreMaximumCount = 2147483647;

// How long an idle worker that is next in line watches for a wake-up
// before it sleeps: about 100 microseconds of pauses.
constexpr int kSpinsBeforeSleeping = 2048;

}  // namespace

// ---- Semaphore ----

Semaphore::Semaphore(int32_t initial_count) {
  CHECK(initial_count >= 0);
  handle_ = winsys::CreateSemaphoreW(nullptr, initial_count, kSemaphoreMaximumCount, nullptr);
  CHECK(handle_ != nullptr);
}

Semaphore::~Semaphore() {
  CHECK(winsys::CloseHandle(handle_));
}

void Semaphore::Signal() {
  CHECK(winsys::ReleaseSemaphore(handle_, 1, nullptr));
}

winsys::DWORD Semaphore::TimeoutMilliseconds(TimeDelta remaining) {
  if (remaining.is_max())
    return winsys::INFINITE;
  if (remaining <= TimeDelta())
    return 0;
  const int64_t milliseconds = remaining.InMillisecondsRoundedUp();
  if (milliseconds >= (int64_t{1} << 32))
    return winsys::INFINITE;
  return static_cast<winsys::DWORD>(milliseconds);
}

bool Semaphore::TimedWait(TimeDelta timeout) {
  const TimeTicks deadline = timeout.is_max() ? TimeTicks::Max() : TimeTicks::Now() + timeout;
  for (;;) {
    const TimeDelta remaining = deadline.is_max() ? TimeDelta::Max() : deadline - TimeTicks::Now();
    const winsys::DWORD milliseconds = TimeoutMilliseconds(remaining);
    const winsys::DWORD result = winsys::WaitForSingleObject(handle_, milliseconds);
    if (result == winsys::WAIT_OBJECT_0)
      return true;
    // A failed wait would fail again at once: stop rather than spin until
    // the deadline (or forever, for an infinite wait).
    CHECK(result == winsys::WAIT_TIMEOUT);
    // A wait may end early; go on with what remains of the timeout.
    if (milliseconds == 0 || TimeTicks::Now() >= deadline)
      return false;
  }
}

// ---- WorkerThread ----

RegisteredTaskSource WorkerThread::Delegate::SwapFinishedTransaction(
    TransactionWithRegisteredTaskSource finished,
    WorkerThread* worker) {
  finished.transaction.Release();
  return SwapFinishedTask(std::move(finished.task_source), worker);
}

void WorkerThread::Delegate::WaitForWork() {
  TimedWait(GetSleepTimeout());
}

WorkerThread::WorkerThread(ThreadType thread_type_hint,
                           std::unique_ptr<Delegate> delegate,
                           TrackedRef<TaskTracker> task_tracker,
                           size_t sequence_num,
                           const void* flow_terminator)
    : task_tracker_(std::move(task_tracker)),
      thread_type_hint_(thread_type_hint),
      current_thread_type_(GetDesiredThreadType()),
      sequence_num_(sequence_num),
      flow_terminator_(flow_terminator ? flow_terminator : this),
      delegate_(std::move(delegate)) {
  CHECK(delegate_);
}

WorkerThread::~WorkerThread() {
  // A reclaimed worker's thread is never joined; its handle goes with it.
  if (!thread_handle_.is_null())
    winsys::CloseHandle(thread_handle_.platform_handle());
}

bool WorkerThread::Start(WorkerThreadObserver* observer) {
  AutoLock lock(thread_lock_);
  CHECK(thread_handle_.is_null());
  // A worker asked to exit before its thread started never gets one.
  if (should_exit_.IsSet() || join_called())
    return true;
  observer_ = observer;
  self_ = this;
  if (!PlatformThread::Create(0, this, &thread_handle_, current_thread_type_)) {
    self_ = nullptr;
    return false;
  }
  return true;
}

bool WorkerThread::ShouldExit() const {
  return should_exit_.IsSet() || join_called() || task_tracker_->IsShutdownComplete();
}

void WorkerThread::BeginUnusedPeriod() {
  AutoLock lock(thread_lock_);
  last_used_time_ = TimeTicks::Now();
}

void WorkerThread::EndUnusedPeriod() {
  AutoLock lock(thread_lock_);
  last_used_time_ = TimeTicks();
}

TimeTicks WorkerThread::GetLastUsedTime() const {
  AutoLock lock(thread_lock_);
  return last_used_time_;
}

ThreadType WorkerThread::GetDesiredThreadType() const {
  // Once shutdown starts, a background worker must not hold up the work
  // that shutdown waits for.
  if (task_tracker_->HasShutdownStarted())
    return ThreadType::kDefault;
  return thread_type_hint_;
}

void WorkerThread::MaybeUpdateThreadType() {
  UpdateThreadType(GetDesiredThreadType());
}

void WorkerThread::UpdateThreadType(ThreadType desired_thread_type) {
  if (desired_thread_type == current_thread_type_)
    return;
  PlatformThread::SetCurrentThreadType(desired_thread_type);
  current_thread_type_ = desired_thread_type;
}

void WorkerThread::JoinThread() {
  PlatformThreadHandle thread_handle;
  {
    AutoLock lock(thread_lock_);
    if (thread_handle_.is_null())
      return;
    thread_handle = std::exchange(thread_handle_, PlatformThreadHandle());
  }
  PlatformThread::Join(thread_handle);
}

void WorkerThread::ThreadMain() {
  const bool background = thread_type_hint_ == ThreadType::kBackground;
  switch (delegate_->GetThreadLabel()) {
    case ThreadLabel::kPooled:
      background ? RunBackgroundPooledWorker() : RunPooledWorker();
      return;
    case ThreadLabel::kShared:
      background ? RunBackgroundSharedWorker() : RunSharedWorker();
      return;
    case ThreadLabel::kDedicated:
      background ? RunBackgroundDedicatedWorker() : RunDedicatedWorker();
      return;
    case ThreadLabel::kSharedCom:
      background ? RunBackgroundSharedComWorker() : RunSharedComWorker();
      return;
    case ThreadLabel::kDedicatedCom:
      background ? RunBackgroundDedicatedComWorker() : RunDedicatedComWorker();
      return;
  }
  CHECK(false);
}

// Each entry keeps a distinct value on its frame so that the compiler never
// folds them into one; a crash stack then tells the worker's kind.
#define KV_WORKER_ENTRY(Name)       \
  void WorkerThread::Name() {       \
    volatile int marker = __LINE__; \
    RunWorker();                    \
    (void)marker;                   \
  }

KV_WORKER_ENTRY(RunPooledWorker)
KV_WORKER_ENTRY(RunBackgroundPooledWorker)
KV_WORKER_ENTRY(RunSharedWorker)
KV_WORKER_ENTRY(RunBackgroundSharedWorker)
KV_WORKER_ENTRY(RunDedicatedWorker)
KV_WORKER_ENTRY(RunBackgroundDedicatedWorker)
KV_WORKER_ENTRY(RunSharedComWorker)
KV_WORKER_ENTRY(RunBackgroundSharedComWorker)
KV_WORKER_ENTRY(RunDedicatedComWorker)
KV_WORKER_ENTRY(RunBackgroundDedicatedComWorker)

#undef KV_WORKER_ENTRY

void WorkerThread::RunWorker() {
  TRACE_EVENT_INSTANT("base", "WorkerThread born");
  TRACE_EVENT_BEGIN("base", "WorkerThread active");

  if (observer_)
    observer_->OnWorkerThreadMainEntry();
  delegate_->OnMainEntry(this);

  // A background worker is not watched: it may legitimately be starved.
  const bool watch_for_hangs = HangWatcher::IsThreadPoolHangWatchingEnabled() &&
                               GetDesiredThreadType() != ThreadType::kBackground;
  OneShotClosure unregister_for_hang_watching;
  if (watch_for_hangs) {
    unregister_for_hang_watching =
        HangWatcher::RegisterThread(HangWatcher::ThreadType::kThreadPoolThread);
  }
  std::optional<HangWatchScope> hang_watch_scope;

  while (!ShouldExit()) {
    // Sleeping is not being active, nor hanging.
    TRACE_EVENT_END("base");
    hang_watch_scope.reset();
    delegate_->WaitForWork();
    TRACE_EVENT_BEGIN("base", "WorkerThread active",
                      trace_event::TerminatingFlow::FromPointer(flow_terminator_));

    if (ShouldExit())
      break;

    if (watch_for_hangs)
      hang_watch_scope.emplace(kHangWatchTimeout);

    UpdateThreadType(GetDesiredThreadType());

    RegisteredTaskSource task_source = delegate_->GetWork(this);
    if (!task_source) {
      if (!ShouldExit())
        delegate_->RecordUnnecessaryWakeup();
      continue;
    }

    // Drain sources for as long as the delegate hands them out, without
    // going back to sleep.
    while (task_source) {
      // A source to queue again keeps its lock until the delegate has
      // queued it: one transaction ends its task and puts it back.
      std::optional<TransactionWithRegisteredTaskSource> run_result =
          task_tracker_->RunAndPopNextTaskKeepingTransaction(std::move(task_source));
      if (watch_for_hangs) {
        // One scope covers one task and the exchange that follows it.
        hang_watch_scope.reset();
        hang_watch_scope.emplace(kHangWatchTimeout);
      }
      if (run_result)
        task_source = delegate_->SwapFinishedTransaction(std::move(*run_result), this);
      else
        task_source = delegate_->SwapFinishedTask(RegisteredTaskSource(), this);
      UpdateThreadType(GetDesiredThreadType());
    }
  }

  delegate_->OnMainExit(this);
  if (observer_)
    observer_->OnWorkerThreadMainExit();

  // This may destroy the worker: nothing of it is used after this point.
  { scoped_refptr<WorkerThread> self = std::move(self_); }

  hang_watch_scope.reset();
  TRACE_EVENT_END("base");
  TRACE_EVENT_INSTANT("base", "WorkerThread dead");
  if (unregister_for_hang_watching)
    std::move(unregister_for_hang_watching).Run();
}

// ---- WorkerThreadWaitableEvent ----

WorkerThreadWaitableEvent::Delegate::Delegate() {
  // The worker's own idle wait: not a blocking call of a task.
  wake_up_event_.DeclareOnlyUsedWhileIdle();
}

WorkerThreadWaitableEvent::Delegate::~Delegate() = default;

bool WorkerThreadWaitableEvent::Delegate::TimedWait(TimeDelta timeout) {
  // Work often comes again within microseconds of the last task: watch for
  // a signal briefly before sleeping, so that neither side makes a system
  // call for it. The event is waited for in any case, and consumes it.
  if (spin_before_sleeping_.load(std::memory_order_relaxed)) {
    for (int i = 0; i < kSpinsBeforeSleeping; ++i) {
      if (signal_sent_.load(std::memory_order_acquire))
        break;
      CpuRelax();
    }
  }
  const bool signaled = wake_up_event_.TimedWait(timeout);
  // The signals sent so far are spent (a later one leaves the event set).
  signal_sent_.store(false, std::memory_order_relaxed);
  return signaled;
}

void WorkerThreadWaitableEvent::Delegate::ResetWakeUpEvent() {
  if (signal_sent_.exchange(false, std::memory_order_acq_rel))
    wake_up_event_.Reset();
}

void WorkerThreadWaitableEvent::Delegate::SignalWakeUpEvent() {
  signal_sent_.store(true, std::memory_order_release);
  wake_up_event_.Signal();
}

WorkerThreadWaitableEvent::WorkerThreadWaitableEvent(ThreadType thread_type_hint,
                                                     std::unique_ptr<Delegate> delegate,
                                                     TrackedRef<TaskTracker> task_tracker,
                                                     size_t sequence_num,
                                                     const void* flow_terminator)
    : WorkerThread(thread_type_hint,
                   std::move(delegate),
                   std::move(task_tracker),
                   sequence_num,
                   flow_terminator) {}

WorkerThreadWaitableEvent::~WorkerThreadWaitableEvent() = default;

void WorkerThreadWaitableEvent::WakeUp() {
  TRACE_EVENT_INSTANT("wakeup.flow", "WorkerThreadWaitableEvent::WakeUp",
                      trace_event::Flow::FromPointer(this));
  delegate()->SignalWakeUpEvent();
}

void WorkerThreadWaitableEvent::Cleanup() {
  should_exit_.Set();
  delegate()->SignalWakeUpEvent();
}

void WorkerThreadWaitableEvent::Join() {
  join_called_.Set();
  delegate()->SignalWakeUpEvent();
  JoinThread();
}

// ---- WorkerThreadSemaphore ----

WorkerThreadSemaphore::Delegate::Delegate(Semaphore* semaphore,
                                          const SetOnceFlag* join_called_for_group)
    : semaphore_(semaphore), join_called_for_group_(join_called_for_group) {
  CHECK(semaphore_);
  CHECK(join_called_for_group_);
}

WorkerThreadSemaphore::Delegate::~Delegate() = default;

bool WorkerThreadSemaphore::Delegate::TimedWait(TimeDelta timeout) {
  const bool signaled = semaphore_->TimedWait(timeout);
  timed_out_ = !signaled;
  return signaled;
}

WorkerThreadSemaphore::WorkerThreadSemaphore(ThreadType thread_type_hint,
                                             std::unique_ptr<Delegate> delegate,
                                             TrackedRef<TaskTracker> task_tracker,
                                             size_t sequence_num)
    : WorkerThread(thread_type_hint, std::move(delegate), std::move(task_tracker), sequence_num) {
  // Every worker of the group is woken through the semaphore.
  set_flow_terminator(this->delegate()->semaphore_);
}

WorkerThreadSemaphore::~WorkerThreadSemaphore() = default;

void WorkerThreadSemaphore::Cleanup() {
  should_exit_.Set();
}

void WorkerThreadSemaphore::Join() {
  // The group must have released its workers first, or this never returns.
  CHECK(join_called());
  JoinThread();
}

bool WorkerThreadSemaphore::join_called() const {
  return delegate()->join_called_for_group_->IsSet();
}

}  // namespace base::internal
