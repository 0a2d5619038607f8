// kro, the library's task library: three process-wide task pumps, each a
// thread that runs the tasks posted to it one at a time, in order.
//
// GetTaskPump(0) is "IOThread", 1 "WorkThread", 2 "FileThread"; each is made
// on first use and runs until the process ends (nothing stops a pump, and
// tasks still queued at exit never run). Work is posted as a task:
//
//   auto task = kro::MakeRunnableTask([=] { ... });
//   kro::RunOnTaskPump(kro::GetTaskPump(kro::kIOThread), task, false, 0);
//
// or, for short, kro::PostTask(kro::kIOThread, [=] { ... }).
//
// A task runs now (delay 0: at the back of the queue) or after a delay in
// milliseconds on the monotonic clock (MonotonicSeconds); delayed tasks due
// at the same time run in posting order. A pump moves due delayed tasks in
// before each task it runs, so they join the queue in due order.
//
// Synchronous posts (sync true):
// - from the pump's own thread, the task runs at once on the caller's
//   thread, before the call returns; the delay is ignored (waiting for it
//   there would stop the pump that is to run the task);
// - from any other thread, the pumps' threads included, the caller blocks
//   until the task, delayed or not, has run.
// Two pumps that post synchronously to each other therefore wait on each
// other for ever: a task must not post synchronously to a pump whose work
// may itself be waiting, synchronously, for the first pump. Likewise, a
// synchronous post must not be made while holding a lock the target pump's
// work needs.
//
// Tasks run with no pump lock held, so a task may post to any pump, its own
// included. Each pump keeps two locks: the delayed lock, which may be held
// while the queue lock is taken, never the reverse (debug builds check it).

#ifndef DRAV_COMMON_KRO_TASK_PUMP_H_
#define DRAV_COMMON_KRO_TASK_PUMP_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "winsys/base/last_error.h"

namespace kro {

// The pump types GetTaskPump takes.
inline constexpr int kIOThread = 0;
inline constexpr int kWorkThread = 1;
inline constexpr int kFileThread = 2;

// The base of every task; held through shared pointers by the poster, the
// pump's queue and any waiting caller alike.
class TaskBase {
 public:
  TaskBase() = default;
  TaskBase(const TaskBase&) = delete;
  TaskBase& operator=(const TaskBase&) = delete;
  virtual ~TaskBase() = default;

  // The task's work. Does nothing in the base.
  virtual void Run() {}

  // Blocks until the task is done; returns at once if it already is.
  void Wait();

  // Marks the task done and wakes every waiter.
  void MarkDone();

  bool done() const { return done_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable done_condition_;
};

// A task that runs one callable taking no arguments.
template <typename Callable>
class RunnableTask : public TaskBase {
 public:
  explicit RunnableTask(Callable callable) : callable_(std::move(callable)) {}

  void Run() override { callable_(); }

 private:
  Callable callable_;
};

// A shared RunnableTask around `callable`.
template <typename Callable>
std::shared_ptr<TaskBase> MakeRunnableTask(Callable&& callable) {
  return std::make_shared<RunnableTask<std::decay_t<Callable>>>(std::forward<Callable>(callable));
}

class TaskPump {
 public:
  // Starts the pump's thread at once. The pump must outlive its thread,
  // which never ends: a pump is never destroyed. The process stops with
  // "thread constructor failed" if the thread cannot be made.
  explicit TaskPump(std::string name);
  TaskPump(const TaskPump&) = delete;
  TaskPump& operator=(const TaskPump&) = delete;

  // Queues `task` now (`delay_ms` 0) or after `delay_ms` milliseconds.
  void Post(std::shared_ptr<TaskBase> task, uint64_t delay_ms);

  // Appends `task` to the back of the queue.
  void PostTask(std::shared_ptr<TaskBase> task);

  // Queues `task` once `delay_seconds` have passed on the monotonic clock,
  // after the delayed tasks due no later than it.
  void PostDelayedTask(std::shared_ptr<TaskBase> task, double delay_seconds);

  // The id (GetCurrentThreadId) of the pump's thread.
  winsys::DWORD thread_id() const { return thread_id_; }

  const std::string& name() const { return name_; }

  // Tasks waiting in the queue (delayed tasks not yet due not counted).
  size_t PendingTaskCount();

  // Wakes the pump's thread so that it looks at its queue and its delayed
  // tasks again.
  void Wake();

  // What the pump's thread last slept for: the wait in whole milliseconds,
  // the clock reading it was worked out from and how many times the thread
  // has slept, so tests see the wait a clock reading gave.
  struct WaitRecord {
    int64_t last_wait_ms = -1;
    double last_now = 0;
    uint64_t wait_count = 0;
  };
  WaitRecord GetWaitRecordForTesting();

  // Has the pump's thread call `hook` in each pass after it worked out its
  // wait and before it sleeps (null: no call), so that a test can post in
  // between. `hook` must stay alive until it is replaced.
  void SetBeforeWaitHookForTesting(const std::function<void()>* hook);

 private:
  // A delayed post: runs the posted task, then marks that task done so that
  // its waiting poster wakes.
  class DelayedTask : public TaskBase {
   public:
    DelayedTask(std::shared_ptr<TaskBase> task, double due) : task_(std::move(task)), due_(due) {}
    void Run() override;
    double due() const { return due_; }

   private:
    const std::shared_ptr<TaskBase> task_;
    const double due_;
  };

  static winsys::DWORD ThreadStart(void* pump);
  void ThreadMain();
  void MoveDueDelayedTasks();
  // The wait before the next pass in seconds, worked out at the clock
  // reading it stores in `now`; a negative value when a delayed task is due
  // already.
  double ComputeWait(double* now);
  // Runs the front task, if any.
  void TakeTask();
  // Sleeps for `wait_seconds` unless a task or a wake came in meanwhile.
  void WaitForTask(double wait_seconds, double now);

  const std::string name_;
  winsys::DWORD thread_id_ = 0;

  std::mutex queue_lock_;
  std::condition_variable task_available_;
  std::deque<std::shared_ptr<TaskBase>> queue_;  // guarded by queue_lock_
  // Set by every post and wake, cleared as each pass of the thread begins.
  bool woken_ = false;       // guarded by queue_lock_
  WaitRecord wait_record_;  // guarded by queue_lock_

  std::atomic<const std::function<void()>*> before_wait_hook_{nullptr};

  std::mutex delayed_lock_;
  std::list<std::shared_ptr<DelayedTask>> delayed_;  // guarded by delayed_lock_, ordered by due
};

// The pump of `type`: kIOThread "IOThread", kWorkThread "WorkThread",
// kFileThread "FileThread"; null for any other type. Made on first use.
TaskPump* GetTaskPump(int type);

// Posts `task` to `pump` after `delay_ms` milliseconds (0: now). With
// `sync` the call returns only once the task has run: from the pump's own
// thread it runs the task at once, ignoring the delay; from any other
// thread it waits. A task posted with `sync` false is always queued, also
// from the pump's own thread.
void RunOnTaskPump(TaskPump* pump, std::shared_ptr<TaskBase> task, bool sync, uint64_t delay_ms);

// RunOnTaskPump of a RunnableTask around `work` on the pump of `type`
// (kIOThread, kWorkThread or kFileThread).
void PostTask(int type, std::function<void()> work, bool sync = false, uint64_t delay_ms = 0);

}  // namespace kro

#endif  // DRAV_COMMON_KRO_TASK_PUMP_H_
