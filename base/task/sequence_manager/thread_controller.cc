/*
 * Holds the state that every thread controller shares: an unbound thread id, the clock, and a
 * run-level tracker that SetTickClock keeps on the same clock.
 */
#include "base/task/sequence_manager/thread_controller.h"

namespace base::sequence_manager::internal {

ThreadController::ThreadController(const TickClock* time_source)
    : associated_thread_(AssociatedThreadId::CreateUnbound()),
      time_source_(time_source),
      run_level_tracker_(time_source) {}

ThreadController::~ThreadController() = default;

void ThreadController::SetTickClock(const TickClock* clock) {
  time_source_ = clock;
  run_level_tracker_.SetTickClock(clock);
}

}  // namespace base::sequence_manager::internal
