#include "base/task/long_task_tracker.h"

#include <utility>

#include "base/trace_event/trace_event.h"

namespace base {

namespace {

thread_local LongTaskTracker* g_current_long_task_tracker = nullptr;

}  // namespace

LongTaskTracker::LongTaskTracker(const TickClock* tick_clock,
                                 PendingTask& pending_task,
                                 TaskAnnotator* task_annotator)
    : previous_(std::exchange(g_current_long_task_tracker, this)),
      tick_clock_(tick_clock),
      is_tracing_(TRACE_EVENT_CATEGORY_ENABLED("scheduler.long_tasks")) {
  // Reading the clock costs; only a recorded trace needs the times.
  if (is_tracing_)
    task_start_time_ = tick_clock_->NowTicks();
}

LongTaskTracker::~LongTaskTracker() {
  if (is_tracing_) {
    task_end_time_ = tick_clock_->NowTicks();
    if (task_end_time_ - task_start_time_ >= kLongTaskThreshold) {
      // Written after the fact, so no other slice of the thread can sit
      // between the begin and the end.
      TRACE_EVENT_BEGIN("scheduler.long_tasks", "LongTaskTracker", task_start_time_);
      TRACE_EVENT_END("scheduler.long_tasks", task_end_time_);
    }
  }
  g_current_long_task_tracker = previous_;
}

const LongTaskTracker* LongTaskTracker::GetCurrentForThread() {
  return g_current_long_task_tracker;
}

}  // namespace base
