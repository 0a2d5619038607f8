// DelayedTaskManager: holds the thread pool's delayed tasks until they are
// due and then hands each back, on the service thread, to the callback that
// posts it for immediate execution.
//
// Delayed pool tasks do not wait inside their sequences. The manager keeps
// them in one heap ordered by the latest time they may run, and keeps at most
// one cancelable wake-up pending on the service thread, for the first of them.
// Tasks added before Start only accumulate; after Shutdown the remaining ones
// are never handed back and are destroyed with the manager.
//
//   DelayedTaskManager manager;
//   manager.Start(service_thread.task_runner());
//   manager.AddDelayedTask(std::move(pending_task),
//                          BindOneShot(&PostNow, sequence));
//
// AddDelayedTask and Start may be called from any thread; the wake-up steps
// run on the service thread only.

#ifndef BASE_TASK_THREAD_POOL_DELAYED_TASK_MANAGER_H_
#define BASE_TASK_THREAD_POOL_DELAYED_TASK_MANAGER_H_

#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/synchronization/lock.h"
#include "base/task/delay_policy.h"
#include "base/task/delayed_task_handle.h"
#include "base/task/pending_task.h"
#include "base/task/task_runner.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"

namespace base::internal {

class DelayedTaskManager {
 public:
  // Called on the service thread with the task once it is due.
  using PostTaskNowCallback = OneShotCallback<void(PendingTask)>;

  // `tick_clock` tells when tasks are ripe; it must outlive the manager.
  explicit DelayedTaskManager(const TickClock* tick_clock = SystemTickClock::GetInstance());
  DelayedTaskManager(const DelayedTaskManager&) = delete;
  DelayedTaskManager& operator=(const DelayedTaskManager&) = delete;
  // Cancels the pending wake-up and destroys the tasks still held, without
  // running them (each callback first, then its task). Call it once the
  // service thread has stopped, or on it: the closures posted there refer to
  // this manager.
  ~DelayedTaskManager();

  // Starts handing back tasks through `service_thread_task_runner` (replacing
  // any runner given before) and reads the max precise delay of the feature
  // "AddTaskLeeway". Schedules a wake-up for the tasks already held; one that
  // is already due is handed back at once.
  void Start(scoped_refptr<SequencedTaskRunner> service_thread_task_runner);

  // Keeps `task` until it is ripe, then runs `post_task_now_callback` with it
  // on the service thread. A precise task whose delay reaches the max precise
  // delay is kept as flexible-no-sooner. The process stops when the task has
  // no closure. Any thread.
  void AddDelayedTask(PendingTask task, PostTaskNowCallback post_task_now_callback);

  // Hands back every ripe task, and every cancelled one even before its time,
  // in heap order and outside the lock; then schedules the next wake-up.
  // Service thread only; nothing before Start.
  void ProcessRipeTasks();

  // Replaces the pending wake-up with one at the first task's run time and
  // delay policy; nothing when no task is held. Service thread only.
  void ScheduleProcessRipeTasksOnServiceThread();

  // Cancels the pending wake-up on the service thread. The tasks still held
  // stay until the manager is destroyed. Nothing before Start.
  void Shutdown();

 private:
  struct DelayedTaskEntry {
    DelayedTaskEntry(PendingTask task, PostTaskNowCallback callback);
    DelayedTaskEntry(DelayedTaskEntry&&);
    DelayedTaskEntry& operator=(DelayedTaskEntry&&);
    ~DelayedTaskEntry();

    // Member order makes the callback go before the task.
    PendingTask task;
    PostTaskNowCallback callback;
  };

  // Heap comparator: true when `a` belongs below `b`.
  static bool EntryRunsLater(const DelayedTaskEntry& a, const DelayedTaskEntry& b);

  // The top entry's run time and delay policy, or (max, flexible-no-sooner)
  // when the heap is empty. Lock held.
  std::pair<TimeTicks, subtle::DelayPolicy> GetTimeAndDelayPolicyToScheduleNoLock() const;

  // Cancels the pending wake-up. Service thread only.
  void CancelPendingWakeUp();

  const RepeatableClosure process_ripe_tasks_closure_;
  const RepeatableClosure schedule_process_ripe_tasks_closure_;
  const TickClock* const tick_clock_;

  // Guards what follows, except the pending wake-up.
  mutable Lock queue_lock_;
  scoped_refptr<SequencedTaskRunner> service_thread_task_runner_;
  // Touched on the service thread only (or once it has stopped).
  DelayedTaskHandle delayed_task_handle_;
  // A min-heap by (latest delayed run time, sequence number).
  std::vector<DelayedTaskEntry> delayed_task_queue_;
  TimeDelta max_precise_delay_;
};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_DELAYED_TASK_MANAGER_H_
