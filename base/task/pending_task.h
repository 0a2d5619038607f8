// PendingTask: the common record of every queued task, in the thread pool and
// in the sequence manager's task queues. Plain data: the schedulers create,
// move and destroy it.

#ifndef BASE_TASK_PENDING_TASK_H_
#define BASE_TASK_PENDING_TASK_H_

#include <stdint.h>

#include <array>

#include "base/functional/callback.h"
#include "base/functional/location.h"
#include "base/task/delay_policy.h"
#include "base/time/time.h"

namespace base {

struct PendingTask {
  // The number of posting sites kept in a task's backtrace.
  static constexpr size_t kTaskBacktraceLength = 4;

  PendingTask() = default;
  PendingTask(const Location& posted_from,
              OneShotClosure task,
              TimeTicks queue_time = TimeTicks(),
              TimeTicks delayed_run_time = TimeTicks(),
              TimeDelta leeway = TimeDelta(),
              subtle::DelayPolicy delay_policy = subtle::DelayPolicy::kFlexibleNoSooner)
      : posted_from(posted_from),
        queue_time(queue_time),
        delayed_run_time(delayed_run_time),
        leeway(leeway),
        delay_policy(delay_policy),
        task(std::move(task)) {}
  // A task to run `delay` after `queue_time`: a zero delay makes an immediate
  // task (null delayed run time); otherwise the run time is queue time plus
  // delay, saturating. The delay policy is kFlexibleNoSooner.
  PendingTask(const Location& posted_from,
              OneShotClosure task,
              TimeTicks queue_time,
              TimeDelta delay,
              TimeDelta leeway = TimeDelta())
      : posted_from(posted_from),
        queue_time(queue_time),
        delayed_run_time(delay.is_zero() ? TimeTicks() : queue_time + delay),
        leeway(leeway),
        task(std::move(task)) {}
  PendingTask(PendingTask&&) = default;
  PendingTask& operator=(PendingTask&&) = default;
  PendingTask(const PendingTask&) = delete;
  PendingTask& operator=(const PendingTask&) = delete;
  ~PendingTask() = default;

  // When the task wants to run: its delayed run time, or its queue time for
  // an immediate task.
  TimeTicks GetDesiredExecutionTime() const {
    return delayed_run_time.is_null() ? queue_time : delayed_run_time;
  }

  // The run time minus the leeway for a prefer-early task, else the run time.
  TimeTicks earliest_delayed_run_time() const {
    return subtle::EarliestRunTime(delayed_run_time, leeway, delay_policy);
  }
  // The run time plus the leeway for a no-sooner task, else the run time.
  TimeTicks latest_delayed_run_time() const {
    return subtle::LatestRunTime(delayed_run_time, leeway, delay_policy);
  }

  Location posted_from;
  // Null unless recorded when the task was posted.
  TimeTicks queue_time;
  // Null for an immediate task.
  TimeTicks delayed_run_time;
  TimeDelta leeway;
  subtle::DelayPolicy delay_policy = subtle::DelayPolicy::kFlexibleNoSooner;

  // Annotation slots, filled when the task is queued: the posting sites of
  // the tasks that led to this one (innermost first) and the IPC context the
  // poster ran in. The queues copy them and never read them.
  std::array<const void*, kTaskBacktraceLength> task_backtrace = {};
  uint32_t ipc_hash = 0;
  const char* ipc_interface_name = nullptr;

  // The low 32 bits of the sequence number taken when the task was posted.
  int32_t sequence_num = 0;
  // Set when the chain of posting sites was longer than the backtrace.
  bool task_backtrace_overflow = false;

  OneShotClosure task;
};

}  // namespace base

#endif  // BASE_TASK_PENDING_TASK_H_
