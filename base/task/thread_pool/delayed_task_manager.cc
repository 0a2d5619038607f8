/*
 * Holds delayed thread-pool tasks in one binary heap and hands each back, through its own
 * callback, once it is ripe. AddDelayedTask and Start run on any thread and change the heap under
 * queue_lock_. When the top of the heap changes, they post the scheduling step to the service
 * thread. That step replaces the one cancelable wake-up with one for the new top. The wake-up runs
 * ProcessRipeTasks, which pops the due entries, schedules the next wake-up and then runs their
 * callbacks with no lock held. In every method, the runner is copied under the lock and posted to
 * only after the lock is released.
 */
#include "base/task/thread_pool/delayed_task_manager.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/features.h"
#include "base/functional/bind.h"
#include "base/functional/location.h"

namespace base::internal {

namespace {

// Used as the file of every Location posted here, so each post reads as
// "function@delayed_task_manager:N".
constexpr char kLocationFile[] = "delayed_task_manager";

// Until Start reads the feature parameter.
constexpr TimeDelta kDefaultMaxPreciseDelay = TimeDelta::Microseconds(36000);

}  // namespace

DelayedTaskManager::DelayedTaskEntry::DelayedTaskEntry(PendingTask task,
                                                       PostTaskNowCallback callback)
    : task(std::move(task)), callback(std::move(callback)) {}

DelayedTaskManager::DelayedTaskEntry::DelayedTaskEntry(DelayedTaskEntry&&) = default;

DelayedTaskManager::DelayedTaskEntry& DelayedTaskManager::DelayedTaskEntry::operator=(
    DelayedTaskEntry&&) = default;

DelayedTaskManager::DelayedTaskEntry::~DelayedTaskEntry() = default;

// Both closures are built once and copied into a fresh OneShotClosure for each post. They hold
// `this` unretained, which is why the destructor must not run while the service thread can still
// run them.
DelayedTaskManager::DelayedTaskManager(const TickClock* tick_clock)
    : process_ripe_tasks_closure_(
          BindRepeatable(&DelayedTaskManager::ProcessRipeTasks, Unretained(this))),
      schedule_process_ripe_tasks_closure_(
          BindRepeatable(&DelayedTaskManager::ScheduleProcessRipeTasksOnServiceThread,
                         Unretained(this))),
      tick_clock_(tick_clock),
      max_precise_delay_(kDefaultMaxPreciseDelay) {
  CHECK(tick_clock_);
}

DelayedTaskManager::~DelayedTaskManager() {
  CancelPendingWakeUp();
  // The entries go before the runner and the closures; a destroyed callback
  // may release the last reference to a sequence and its runner.
  delayed_task_queue_.clear();
}

// static
bool DelayedTaskManager::EntryRunsLater(const DelayedTaskEntry& a, const DelayedTaskEntry& b) {
  // Orders by the latest time a task may run, not by its delayed run time. For example, a
  // no-sooner task at 100 ms with 30 ms leeway (latest 130) sits below a precise task at 120 ms.
  const TimeTicks a_latest = a.task.latest_delayed_run_time();
  const TimeTicks b_latest = b.task.latest_delayed_run_time();
  if (a_latest != b_latest)
    return a_latest > b_latest;
  // Equal latest times fall back to the sequence number, so the lower number comes out first
  // whatever the order of adding.
  return a.task.sequence_num > b.task.sequence_num;
}

std::pair<TimeTicks, subtle::DelayPolicy>
DelayedTaskManager::GetTimeAndDelayPolicyToScheduleNoLock() const {
  // The Max time marks "nothing to schedule" for the callers, which test is_max before posting.
  if (delayed_task_queue_.empty())
    return {TimeTicks::Max(), subtle::DelayPolicy::kFlexibleNoSooner};
  // The heap is ordered by latest time, but the wake-up is asked for at the top's delayed run time
  // and with its delay policy.
  const PendingTask& top = delayed_task_queue_.front().task;
  return {top.delayed_run_time, top.delay_policy};
}

void DelayedTaskManager::Start(scoped_refptr<SequencedTaskRunner> service_thread_task_runner) {
  CHECK(service_thread_task_runner);
  // Read before taking the lock: the feature list has locks of its own.
  const TimeDelta max_precise_delay = features::kMaxPreciseDelay.Get();
  scoped_refptr<SequencedTaskRunner> runner;
  TimeTicks next_run_time;
  {
    AutoLock lock(queue_lock_);
    service_thread_task_runner_ = std::move(service_thread_task_runner);
    max_precise_delay_ = max_precise_delay;
    // No tasks yet: nothing is posted, and later AddDelayedTask calls do the scheduling
    // themselves.
    if (delayed_task_queue_.empty())
      return;
    next_run_time = GetTimeAndDelayPolicyToScheduleNoLock().first;
    runner = service_thread_task_runner_;
  }
  if (!next_run_time.is_max()) {
    runner->PostTask(Location("Start", kLocationFile, 76),
                     OneShotClosure(schedule_process_ripe_tasks_closure_));
  }
}

void DelayedTaskManager::AddDelayedTask(PendingTask task,
                                        PostTaskNowCallback post_task_now_callback) {
  CHECK(task.task);
  // Caught here rather than on the service thread, far from the caller.
  CHECK(post_task_now_callback);
  scoped_refptr<SequencedTaskRunner> runner;
  TimeTicks next_run_time;
  {
    AutoLock lock(queue_lock_);
    // Long precise delays gain nothing from precision and cost wake-ups.
    if (task.delay_policy == subtle::DelayPolicy::kPrecise &&
        task.delayed_run_time - task.queue_time >= max_precise_delay_) {
      task.delay_policy = subtle::DelayPolicy::kFlexibleNoSooner;
    }
    // Taken before the push so that the scheduling step is posted only when the new task changes
    // the top's time or policy.
    const auto previous_top = GetTimeAndDelayPolicyToScheduleNoLock();
    delayed_task_queue_.emplace_back(std::move(task), std::move(post_task_now_callback));
    std::push_heap(delayed_task_queue_.begin(), delayed_task_queue_.end(), &EntryRunsLater);
    // Before Start tasks only accumulate; a new task below the top leaves the
    // pending wake-up as it is.
    if (!service_thread_task_runner_)
      return;
    const auto new_top = GetTimeAndDelayPolicyToScheduleNoLock();
    // For example, with a 100 ms task on top, adding one at 200 ms leaves the pair equal and posts
    // nothing. Adding one at 50 ms changes it, and the scheduling step then replaces the 100 ms
    // wake-up.
    if (new_top == previous_top)
      return;
    next_run_time = new_top.first;
    runner = service_thread_task_runner_;
  }
  if (!next_run_time.is_max()) {
    runner->PostTask(Location("AddDelayedTask", kLocationFile, 116),
                     OneShotClosure(schedule_process_ripe_tasks_closure_));
  }
}

void DelayedTaskManager::ProcessRipeTasks() {
  std::vector<DelayedTaskEntry> ripe_entries;
  scoped_refptr<SequencedTaskRunner> runner;
  TimeTicks next_run_time;
  {
    AutoLock lock(queue_lock_);
    if (!service_thread_task_runner_)
      return;
    const TimeTicks now = tick_clock_->NowTicks();
    // Pops in heap order until the top is neither due by its earliest run time nor cancelled. The
    // popped entries are moved out so that their callbacks can run after the lock is released.
    while (!delayed_task_queue_.empty()) {
      const PendingTask& top = delayed_task_queue_.front().task;
      // A cancelled task leaves early so that its sequence drops it now.
      if (now < top.earliest_delayed_run_time() && top.task.MightStillRun())
        break;
      std::pop_heap(delayed_task_queue_.begin(), delayed_task_queue_.end(), &EntryRunsLater);
      ripe_entries.push_back(std::move(delayed_task_queue_.back()));
      delayed_task_queue_.pop_back();
    }
    next_run_time = GetTimeAndDelayPolicyToScheduleNoLock().first;
    runner = service_thread_task_runner_;
  }
  if (!next_run_time.is_max()) {
    // On the service thread, the next wake-up is set directly. From any other thread the step is
    // posted, because only the service thread may touch delayed_task_handle_.
    if (runner->RunsTasksInCurrentSequence()) {
      ScheduleProcessRipeTasksOnServiceThread();
    } else {
      runner->PostTask(Location("ProcessRipeTasks", kLocationFile, 156),
                       OneShotClosure(schedule_process_ripe_tasks_closure_));
    }
  }
  // The callbacks run after the next wake-up is set and with no lock held, so a callback may call
  // AddDelayedTask.
  for (DelayedTaskEntry& entry : ripe_entries)
    std::move(entry.callback).Run(std::move(entry.task));
}

void DelayedTaskManager::ScheduleProcessRipeTasksOnServiceThread() {
  scoped_refptr<SequencedTaskRunner> runner;
  std::pair<TimeTicks, subtle::DelayPolicy> next;
  {
    AutoLock lock(queue_lock_);
    next = GetTimeAndDelayPolicyToScheduleNoLock();
    if (next.first.is_max() || !service_thread_task_runner_)
      return;
    runner = service_thread_task_runner_;
  }
  // Cancelling first keeps at most one wake-up pending; the handle then holds the new one.
  CancelPendingWakeUp();
  delayed_task_handle_ = runner->PostCancelableDelayedTaskAt(
      Location("ScheduleProcessRipeTasksOnServiceThread", kLocationFile, 232),
      OneShotClosure(process_ripe_tasks_closure_), next.first, next.second);
}

void DelayedTaskManager::Shutdown() {
  scoped_refptr<SequencedTaskRunner> runner;
  {
    AutoLock lock(queue_lock_);
    if (!service_thread_task_runner_)
      return;
    runner = service_thread_task_runner_;
  }
  // The cancellation is posted because the wake-up handle belongs to the service thread.
  runner->PostTask(Location("Shutdown", kLocationFile, 190),
                   BindOneShot(&DelayedTaskManager::CancelPendingWakeUp, Unretained(this)));
}

void DelayedTaskManager::CancelPendingWakeUp() {
  delayed_task_handle_.CancelTask();
}

}  // namespace base::internal
