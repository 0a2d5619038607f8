// WorkerThread: a thread of the thread pool that runs task sources.
//
// A worker loops: it waits until woken (or until its sleep timeout), asks its
// delegate for a task source, lets the TaskTracker run one task of it, hands
// the source back to the delegate (SwapFinishedTask) and carries on with
// whatever source the delegate returns, until it has none; then it waits
// again. Where the work comes from and how the worker sleeps are the
// delegate's business: a thread group's worker delegate (thread_group.h), or
// a single-thread runner's.
//
// Two kinds of worker differ only in how they are woken:
// - WorkerThreadWaitableEvent: each worker sleeps on its own automatic-reset
//   event, which WakeUp signals. Used by ThreadGroupImpl and by the
//   single-thread runners.
// - WorkerThreadSemaphore: all the workers of a group sleep on the group's
//   Semaphore; any one of them takes a signal. Used by ThreadGroupSemaphore.
//
//   scoped_refptr<WorkerThreadWaitableEvent> worker =
//       MakeRefCounted<WorkerThreadWaitableEvent>(ThreadType::kDefault,
//           std::move(delegate), task_tracker.GetTrackedRef(), /*sequence_num=*/0);
//   worker->Start(observer);
//   ...
//   worker->WakeUp();     // when the delegate has work for it
//   ...
//   worker->Join();       // at the end; or Cleanup() to let it go on its own
//
// A worker leaves its loop when Cleanup or Join was called or when the
// tracker's shutdown is complete. While its thread runs, the worker holds a
// reference to itself, so the object outlives its thread's use of it. The
// thread runs at the hint's thread type, and at the default type once the
// tracker's shutdown has started.
//
// Thread safety: Start, WakeUp, Cleanup and Join may be called from any
// thread; the last-used time is guarded by the worker's own lock, which is
// always taken after a group's lock, never before.

#ifndef BASE_TASK_THREAD_POOL_WORKER_THREAD_H_
#define BASE_TASK_THREAD_POOL_WORKER_THREAD_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/set_once_flag.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_pool/task_source.h"
#include "base/task/thread_pool/tracked_ref.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "winsys/handles/handles.h"

namespace base {

class WorkerThreadObserver;

namespace internal {

class TaskTracker;

// An unnamed counting semaphore of this process (count from 0 to
// 2,147,483,647) on which workers wait. Any failure of the underlying object
// (creation, release, wait, close) stops the process.
class Semaphore {
 public:
  // `initial_count` must not be negative.
  explicit Semaphore(int32_t initial_count);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore();

  // Raises the count by 1, releasing one waiter.
  void Signal();

  // Waits until the count is above 0 and takes 1 of it (true), or until
  // `timeout` has passed (false). A wait that ends before the deadline
  // without a signal waits again for the time that remains (rounded up to a
  // whole millisecond, so that a partial millisecond never turns into a
  // busy loop), never for the whole timeout again.
  bool TimedWait(TimeDelta timeout);

  // The milliseconds one wait asks for when `remaining` is left: rounded up;
  // 0 for nothing left; INFINITE (0xFFFFFFFF, no limit) for the maximum
  // delta and for 2^32 ms or more.
  static winsys::DWORD TimeoutMilliseconds(TimeDelta remaining);

 private:
  winsys::HANDLE handle_;
};

class WorkerThread : public AtomicRefCounted<WorkerThread>, public PlatformThread::Delegate {
 public:
  // Which kind of worker a thread is; it picks the thread's entry function,
  // so that a crash stack tells the kind.
  enum class ThreadLabel : int32_t {
    kPooled = 0,
    kShared = 1,
    kDedicated = 2,
    kSharedCom = 3,
    kDedicatedCom = 4,
  };

  // The worker's side of its owner. All calls come on the worker's thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;

    // The kind of thread; read once when the thread starts.
    virtual ThreadLabel GetThreadLabel() const = 0;

    // First thing the thread does after the observer's entry call.
    virtual void OnMainEntry(WorkerThread* worker) = 0;

    // The next task source to run, or an empty one when there is none (the
    // worker then waits again). A returned source has passed WillRunTask.
    virtual RegisteredTaskSource GetWork(WorkerThread* worker) = 0;

    // Called after the tracker ran a task: `task_source` is what
    // TaskTracker::RunAndPopNextTask returned (empty when the source needs
    // no more running). Takes the source back (re-queues it) and returns the
    // next source to run, or an empty one to make the worker wait.
    virtual RegisteredTaskSource SwapFinishedTask(RegisteredTaskSource task_source,
                                                  WorkerThread* worker) = 0;

    // The same for a source that must be queued again and whose lock the
    // tracker still holds (TaskTracker::RunAndPopNextTaskKeepingTransaction).
    // By default releases the lock and calls SwapFinishedTask.
    virtual RegisteredTaskSource SwapFinishedTransaction(
        TransactionWithRegisteredTaskSource finished,
        WorkerThread* worker);

    // How long the worker sleeps before it wakes on its own; the maximum
    // delta: only when woken.
    virtual TimeDelta GetSleepTimeout() = 0;

    // Sleeps until woken. By default TimedWait(GetSleepTimeout()).
    virtual void WaitForWork();

    // Last thing the thread does with its delegate, before the observer's
    // exit call. Does nothing by default.
    virtual void OnMainExit(WorkerThread* worker) {}

    // Called when a wake-up found no work. Does nothing by default.
    virtual void RecordUnnecessaryWakeup() {}

    // Waits until woken (true) or until `timeout` has passed (false).
    virtual bool TimedWait(TimeDelta timeout) = 0;
  };

  // The deadline of a hang-watch scope around one task.
  static constexpr TimeDelta kHangWatchTimeout = TimeDelta::Seconds(10);

  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Creates the thread (default stack, the current thread type) and takes
  // the self reference; `observer` (may be null) is told of the thread's
  // entry and exit. Does nothing (and answers true) once Cleanup or Join was
  // called. False when the thread cannot be created: the worker then has no
  // thread and never runs. Call it at most once.
  bool Start(WorkerThreadObserver* observer = nullptr);

  // Lets the worker leave its loop on its own: it exits at its next check
  // instead of running more work. Its thread is never joined.
  virtual void Cleanup() = 0;

  // Makes the worker leave its loop, then waits until its thread has ended.
  // A worker that is running a task finishes that task (and whatever its
  // delegate hands it next) first.
  virtual void Join() = 0;

  // Whether the loop must end: Cleanup or Join was called, or the tracker's
  // shutdown is complete.
  bool ShouldExit() const;

  // Reclaim bookkeeping of an idle set (worker_thread_set.h), under the
  // worker's lock: BeginUnusedPeriod stamps now as the last-used time,
  // EndUnusedPeriod clears it; null while the worker is in use.
  void BeginUnusedPeriod();
  void EndUnusedPeriod();
  TimeTicks GetLastUsedTime() const;

  // The delegate given at construction.
  Delegate* delegate() const { return delegate_.get(); }

  // The number its owner gave it; orders idle sets.
  size_t sequence_num() const { return sequence_num_; }

  ThreadType thread_type_hint() const { return thread_type_hint_; }

  // The default type once the tracker's shutdown has started, else the hint.
  ThreadType GetDesiredThreadType() const;

  // On the worker's thread: applies GetDesiredThreadType when it differs
  // from the type last applied (a task entering a blocking scope calls it,
  // so that a background worker stops holding others up at shutdown).
  void MaybeUpdateThreadType();

 protected:
  friend class AtomicRefCounted<WorkerThread>;

  // `delegate` (not null) is owned. `flow_terminator` names the worker in
  // wake-up traces (the worker itself when null).
  WorkerThread(ThreadType thread_type_hint,
               std::unique_ptr<Delegate> delegate,
               TrackedRef<TaskTracker> task_tracker,
               size_t sequence_num,
               const void* flow_terminator = nullptr);
  // Closes the thread handle of a thread that was not joined.
  ~WorkerThread() override;

  // Whether Join was called (for the semaphore kind: on the group).
  virtual bool join_called() const = 0;

  // Names the worker in wake-up traces instead; before Start.
  void set_flow_terminator(const void* flow_terminator) { flow_terminator_ = flow_terminator; }

  // Takes the thread handle out under the worker's lock and joins the
  // thread; nothing when it has none (never started, or already joined).
  void JoinThread();

  // Set by Cleanup.
  SetOnceFlag should_exit_;

 private:
  // PlatformThread::Delegate: dispatches to the entry of the thread's label.
  void ThreadMain() override;

  // One entry per label, for normal and for background workers.
  [[gnu::noinline]] void RunPooledWorker();
  [[gnu::noinline]] void RunBackgroundPooledWorker();
  [[gnu::noinline]] void RunSharedWorker();
  [[gnu::noinline]] void RunBackgroundSharedWorker();
  [[gnu::noinline]] void RunDedicatedWorker();
  [[gnu::noinline]] void RunBackgroundDedicatedWorker();
  [[gnu::noinline]] void RunSharedComWorker();
  [[gnu::noinline]] void RunBackgroundSharedComWorker();
  [[gnu::noinline]] void RunDedicatedComWorker();
  [[gnu::noinline]] void RunBackgroundDedicatedComWorker();

  // The loop.
  void RunWorker();

  void UpdateThreadType(ThreadType desired_thread_type);

  // Guards the thread handle, the start decision and the last-used time.
  mutable Lock thread_lock_;
  PlatformThreadHandle thread_handle_;
  TimeTicks last_used_time_;

  // Held from Start until the loop ends.
  scoped_refptr<WorkerThread> self_;

  const TrackedRef<TaskTracker> task_tracker_;
  // Set by Start, before the thread exists.
  WorkerThreadObserver* observer_ = nullptr;

  const ThreadType thread_type_hint_;
  // The type last applied; only the worker's thread changes it once started.
  ThreadType current_thread_type_;

  const size_t sequence_num_;
  const void* flow_terminator_;
  const std::unique_ptr<Delegate> delegate_;
};

// A worker that sleeps on its own automatic-reset wake-up event.
class WorkerThreadWaitableEvent : public WorkerThread {
 public:
  // The delegate of such a worker: it holds the wake-up event.
  class Delegate : public WorkerThread::Delegate {
   public:
    Delegate();
    ~Delegate() override;

    // Waits on the wake-up event.
    bool TimedWait(TimeDelta timeout) override;

    // Whether the next wait first watches for a signal for a few
    // microseconds (set by the owner as the worker goes idle: worth it only
    // for a worker that is woken soon).
    void SetSpinBeforeSleeping(bool spin) {
      spin_before_sleeping_.store(spin, std::memory_order_relaxed);
    }

   protected:
    friend class WorkerThreadWaitableEvent;

    // Spends a wake-up sent while the worker ran, for a delegate that has
    // taken everything there is. Touches the event only when a signal was
    // sent since the last reset or wait: a signal that races with this is
    // either spent or left for the next wait, as with a plain reset.
    void ResetWakeUpEvent();

    // Automatic reset, not signaled at first; a wake-up sent while the worker
    // runs leaves it signaled, so the next wait returns at once.
    WaitableEvent wake_up_event_{WaitableEvent::ResetPolicy::kAutomatic,
                                 WaitableEvent::InitialState::kNotSignaled};

   private:
    // Signals the wake-up event (every signal goes through here).
    void SignalWakeUpEvent();

    // Set before each signal of the event; cleared by ResetWakeUpEvent and
    // after each wait.
    std::atomic<bool> signal_sent_{false};
    std::atomic<bool> spin_before_sleeping_{false};
  };

  // See WorkerThread's constructor.
  WorkerThreadWaitableEvent(ThreadType thread_type_hint,
                            std::unique_ptr<Delegate> delegate,
                            TrackedRef<TaskTracker> task_tracker,
                            size_t sequence_num,
                            const void* flow_terminator = nullptr);

  // Wakes the worker (traces "WorkerThreadWaitableEvent::WakeUp").
  void WakeUp();

  // Sets the exit flag and wakes the worker.
  void Cleanup() override;

  // Sets the join flag, wakes the worker and joins its thread.
  void Join() override;

  Delegate* delegate() const { return static_cast<Delegate*>(WorkerThread::delegate()); }

 protected:
  bool join_called() const override { return join_called_.IsSet(); }

 private:
  ~WorkerThreadWaitableEvent() override;

  SetOnceFlag join_called_;
};

// A worker that sleeps on its group's semaphore.
class WorkerThreadSemaphore : public WorkerThread {
 public:
  // The delegate of such a worker: it waits on the group's semaphore and
  // knows the group's join flag.
  class Delegate : public WorkerThread::Delegate {
   public:
    // `semaphore` and `join_called_for_group` belong to the group, which
    // outlives its workers.
    Delegate(Semaphore* semaphore, const SetOnceFlag* join_called_for_group);
    ~Delegate() override;

    // Waits on the semaphore; notes whether the wait ended without a signal.
    bool TimedWait(TimeDelta timeout) override;

    // Whether the last wait ended without a signal.
    bool timed_out() const { return timed_out_; }

   protected:
    friend class WorkerThreadSemaphore;

    Semaphore* const semaphore_;
    const SetOnceFlag* const join_called_for_group_;
    bool timed_out_ = false;
  };

  // The group's semaphore names every worker of the kind in wake-up traces.
  WorkerThreadSemaphore(ThreadType thread_type_hint,
                        std::unique_ptr<Delegate> delegate,
                        TrackedRef<TaskTracker> task_tracker,
                        size_t sequence_num);

  // Sets the exit flag only: the worker sees it at its next wake-up.
  void Cleanup() override;

  // Joins the thread. The group must have set its join flag and signaled its
  // semaphore for every worker first; the process stops when the flag is not
  // set.
  void Join() override;

  Delegate* delegate() const { return static_cast<Delegate*>(WorkerThread::delegate()); }

 protected:
  bool join_called() const override;

 private:
  ~WorkerThreadSemaphore() override;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_WORKER_THREAD_H_
