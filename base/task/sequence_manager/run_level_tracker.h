// RunLevelTracker: the thread controller's record of the run loops running on
// its thread, and what it reports when the thread turns active or idle.
//
// The tracker keeps a stack of run levels: one per running run loop (the
// outermost first) plus one for each native nested loop, which is detected
// when a work item begins while another is still running. Each level is idle,
// between work items or running a work item; only the top level changes.
// When a level goes from idle to active or back, the tracker
//   - opens or closes the trace slice "ThreadController active" (category
//     "base") on the thread's track, and sets or removes the thread's sample
//     metadata item of that name (the level's activation count);
//   - for one active interval in a thousand, measures its wall and CPU time
//     and records the histograms "Scheduling.ThreadController.*" (the idle
//     time before the next activation too).
// Histogram names: the metric, ".", "Any" or the length class of the
// interval ("Short" below 1 ms, "Medium" below 100 ms, empty otherwise), ".",
// and the thread name "Other".
//
// All operations run on the controller's thread, except RecordScheduleWork.
// It keeps no per-phase time accounts.

#ifndef BASE_TASK_SEQUENCE_MANAGER_RUN_LEVEL_TRACKER_H_
#define BASE_TASK_SEQUENCE_MANAGER_RUN_LEVEL_TRACKER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "base/task/lazy_now.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"

namespace base::sequence_manager::internal {

enum class RunLevelState : int32_t {
  // Waiting for work.
  kIdle = 0,
  // Awake, not running a work item.
  kInBetweenWorkItems = 1,
  // Selecting or running a task, or running native work.
  kRunningWorkItem = 2,
};

class RunLevelTracker {
 public:
  // The name of the trace slice and of the sample metadata item.
  static constexpr char kThreadControllerActive[] = "ThreadController active";

  // `time_source` reads the clock when a run loop ends; it must outlive the
  // tracker or be replaced first.
  explicit RunLevelTracker(const TickClock* time_source);
  RunLevelTracker(const RunLevelTracker&) = delete;
  RunLevelTracker& operator=(const RunLevelTracker&) = delete;
  // Ends the levels still on the stack, innermost first, as OnRunLoopEnded
  // does (one clock reading serves all of them).
  ~RunLevelTracker();

  // Replaces the clock read by OnRunLoopEnded and the destructor.
  void SetTickClock(const TickClock* time_source);

  // A run loop starts: pushes a level in `initial_state`, nested when the
  // stack was not empty.
  void OnRunLoopStarted(RunLevelState initial_state, LazyNow& lazy_now);
  // The innermost run loop ended: pops the top level, which goes idle at a
  // fresh reading of the tracker's clock. The stack must not be empty (the
  // process stops otherwise).
  void OnRunLoopEnded();

  // A work item begins. With no level, nothing happens. When the top level
  // is already running a work item, a native nested loop is running: a
  // nested level is pushed, running a work item.
  void OnWorkStarted(LazyNow& lazy_now);
  // An application task was picked (`queue_time` is null for a delayed
  // task). Changes nothing: the level is already running a work item.
  void OnApplicationTaskSelected(TimeTicks queue_time, LazyNow& lazy_now);
  // A work item ended; `run_level_depth` is num_run_levels() read when it
  // began. When the stack has grown since, the item ran a native nested loop
  // whose level is popped. The top level is then between work items.
  void OnWorkEnded(LazyNow& lazy_now, int run_level_depth);
  // The thread is about to sleep: the top level goes idle.
  void OnIdle(LazyNow& lazy_now);

  // Another thread asked this one to work: an instant event "ScheduleWork"
  // in "wakeup.flow" that starts a flow with the id
  // trace_event::PointerTraceId(this). Any thread.
  void RecordScheduleWork();

  // The number of levels on the stack (the pump's run depth).
  size_t num_run_levels() const;

  // The state of level `level` (0 = outermost); the process stops when there
  // is no such level.
  RunLevelState state_for_testing(size_t level) const;
  // Makes every active interval measured (instead of one in a thousand) and
  // reads the thread's CPU time from `thread_clock` (its readings counted
  // from TimeTicks() stand for the CPU time). Null restores both.
  void SetMetricsSamplingForTesting(const TickClock* thread_clock);

 private:
  class RunLevel;

  const TickClock* time_source_;
  const TickClock* thread_clock_for_testing_ = nullptr;
  // The outermost level first.
  std::vector<RunLevel> run_levels_;
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_RUN_LEVEL_TRACKER_H_
