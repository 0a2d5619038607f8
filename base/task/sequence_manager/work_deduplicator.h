// WorkDeduplicator: makes many requests for work cost at most one pump
// wake-up. One atomic word of three flags: in DoWork (1), DoWork pending (2),
// bound (4). Only OnWorkRequested runs on other threads.

#ifndef BASE_TASK_SEQUENCE_MANAGER_WORK_DEDUPLICATOR_H_
#define BASE_TASK_SEQUENCE_MANAGER_WORK_DEDUPLICATOR_H_

#include <stdint.h>

#include <atomic>

namespace base::sequence_manager::internal {

class WorkDeduplicator {
 public:
  enum class ShouldScheduleWork { kScheduleImmediate, kNotNeeded };
  enum class NextTask { kIsImmediate, kIsDelayed };

  static constexpr uint32_t kInDoWorkFlag = 1;
  static constexpr uint32_t kPendingDoWorkFlag = 2;
  static constexpr uint32_t kBoundFlag = 4;
  static constexpr uint32_t kIdle = kBoundFlag;
  static constexpr uint32_t kInDoWork = kBoundFlag | kInDoWorkFlag;
  static constexpr uint32_t kDoWorkPending = kBoundFlag | kPendingDoWorkFlag;

  WorkDeduplicator() = default;
  WorkDeduplicator(const WorkDeduplicator&) = delete;
  WorkDeduplicator& operator=(const WorkDeduplicator&) = delete;

  // Schedule now when work was requested before binding.
  ShouldScheduleWork BindToCurrentThread() {
    const uint32_t previous = state_.fetch_or(kBoundFlag);
    return (previous & kPendingDoWorkFlag) ? ShouldScheduleWork::kScheduleImmediate
                                           : ShouldScheduleWork::kNotNeeded;
  }

  // Any thread. Schedule only when the state was exactly idle.
  ShouldScheduleWork OnWorkRequested() {
    return state_.fetch_or(kPendingDoWorkFlag) == kIdle ? ShouldScheduleWork::kScheduleImmediate
                                                        : ShouldScheduleWork::kNotNeeded;
  }

  // Schedule only when the state is exactly idle; changes nothing.
  ShouldScheduleWork OnDelayedWorkRequested() const {
    return state_.load() == kIdle ? ShouldScheduleWork::kScheduleImmediate
                                  : ShouldScheduleWork::kNotNeeded;
  }

  // A DoWork begins (also drops a pending request).
  void OnWorkStarted() { state_.store(kInDoWork); }

  ShouldScheduleWork DidCheckForMoreWork(NextTask next_task) {
    if (next_task == NextTask::kIsImmediate) {
      state_.store(kDoWorkPending);
      return ShouldScheduleWork::kScheduleImmediate;
    }
    const uint32_t previous = state_.fetch_and(~kInDoWorkFlag);
    return (previous & kPendingDoWorkFlag) ? ShouldScheduleWork::kScheduleImmediate
                                           : ShouldScheduleWork::kNotNeeded;
  }

  uint32_t state_for_testing() const { return state_.load(); }

 private:
  std::atomic<uint32_t> state_{0};
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_WORK_DEDUPLICATOR_H_
