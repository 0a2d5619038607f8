// LongTaskTracker: notices tasks that run for 4 ms or more.
//
// A scheduler puts one on the stack around each task it runs. While the
// trace category "scheduler.long_tasks" is recorded, a task that ran at
// least kLongTaskThreshold gets a slice "LongTaskTracker" on the thread's
// track, from its start to its end. With the category off the tracker reads
// no clock. Trackers nest (a task run inside another one); each thread knows
// its innermost one.

#ifndef BASE_TASK_LONG_TASK_TRACKER_H_
#define BASE_TASK_LONG_TASK_TRACKER_H_

#include "base/task/pending_task.h"
#include "base/task/task_annotator.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"

namespace base {

class LongTaskTracker {
 public:
  // A task that ran at least this long is a long task.
  static constexpr TimeDelta kLongTaskThreshold = TimeDelta::Milliseconds(4);

  // Starts tracking `pending_task`, about to be run by `task_annotator`,
  // with times read from `tick_clock`. All three must outlive the tracker.
  LongTaskTracker(const TickClock* tick_clock,
                  PendingTask& pending_task,
                  TaskAnnotator* task_annotator);
  LongTaskTracker(const LongTaskTracker&) = delete;
  LongTaskTracker& operator=(const LongTaskTracker&) = delete;
  // The task ended: emits its slice when it was long and tracing was on
  // from the start; makes the previous tracker the thread's current one.
  ~LongTaskTracker();

  // The innermost tracker alive on the calling thread, or null.
  static const LongTaskTracker* GetCurrentForThread();

 private:
  LongTaskTracker* const previous_;
  const TickClock* const tick_clock_;
  TimeTicks task_start_time_;
  TimeTicks task_end_time_;
  const bool is_tracing_;
};

}  // namespace base

#endif  // BASE_TASK_LONG_TASK_TRACKER_H_
