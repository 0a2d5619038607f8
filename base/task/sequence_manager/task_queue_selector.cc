/*
 * Picks the work queue whose front task runs next, keeping per priority whether the delayed and
 * immediate WorkQueueSets hold work. Each WorkQueueSets reports a set turning empty or non-empty
 * through the two observer callbacks. These keep a count per priority (0 to 2, one per kind of
 * set) and a 64-bit mask with one bit per priority that has work, so the most urgent priority is
 * the lowest set bit. Selection reads the mask, then asks both sets for their oldest task at that
 * priority, with a counter that lets immediate work go first after delayed work has been preferred
 * over it too often.
 */
#include "base/task/sequence_manager/task_queue_selector.h"

#include "base/check.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/work_queue.h"

namespace base::sequence_manager::internal {

TaskQueueSelector::TaskQueueSelector(size_t priority_count)
    : non_empty_set_counts_(priority_count, 0),
      delayed_work_queue_sets_("delayed", this, priority_count),
      immediate_work_queue_sets_("immediate", this, priority_count) {
  // The active priorities are one bit each.
  CHECK(priority_count >= 1 && priority_count <= 64);
}

TaskQueueSelector::~TaskQueueSelector() = default;

void TaskQueueSelector::AddQueue(TaskQueueImpl* queue, size_t priority) {
  delayed_work_queue_sets_.AddQueue(queue->delayed_work_queue(), priority);
  immediate_work_queue_sets_.AddQueue(queue->immediate_work_queue(), priority);
}

void TaskQueueSelector::RemoveQueue(TaskQueueImpl* queue) {
  // A disabled queue's work queues only get an index assigned (see SetQueuePriority), so only an
  // enabled queue's are taken out of the sets.
  if (queue->IsQueueEnabled()) {
    delayed_work_queue_sets_.RemoveQueue(queue->delayed_work_queue());
    immediate_work_queue_sets_.RemoveQueue(queue->immediate_work_queue());
  }
}

void TaskQueueSelector::SetQueuePriority(TaskQueueImpl* queue, size_t priority) {
  CHECK(priority < non_empty_set_counts_.size());
  if (queue->IsQueueEnabled()) {
    delayed_work_queue_sets_.ChangeSetIndex(queue->delayed_work_queue(), priority);
    immediate_work_queue_sets_.ChangeSetIndex(queue->immediate_work_queue(), priority);
  } else {
    queue->delayed_work_queue()->AssignSetIndex(priority);
    queue->immediate_work_queue()->AssignSetIndex(priority);
  }
}

void TaskQueueSelector::WorkQueueSetBecameEmpty(size_t set_index) {
  CHECK(set_index < non_empty_set_counts_.size());
  // A priority's bit clears only when both its delayed and its immediate set are empty, since each
  // kind adds one to the count.
  --non_empty_set_counts_[set_index];
  CHECK(non_empty_set_counts_[set_index] >= 0);
  if (non_empty_set_counts_[set_index] == 0)
    active_priorities_ &= ~(uint64_t{1} << set_index);
}

void TaskQueueSelector::WorkQueueSetBecameNonEmpty(size_t set_index) {
  CHECK(set_index < non_empty_set_counts_.size());
  ++non_empty_set_counts_[set_index];
  CHECK(non_empty_set_counts_[set_index] <= 2);
  // Only the first set of a priority to fill raises its bit, and the observer hears only of the
  // change from no work at any priority; e.g. with the mask at 0b100, priority 0 filling gives
  // 0b101 and no call.
  if (non_empty_set_counts_[set_index] == 1) {
    const bool had_work = active_priorities_ != 0;
    active_priorities_ |= uint64_t{1} << set_index;
    if (!had_work && task_queue_selector_observer_)
      task_queue_selector_observer_->OnWorkAvailable();
  }
}

WorkQueue* TaskQueueSelector::ChooseWithPriority(size_t priority) const {
  if (immediate_starvation_count_ >= kMaxDelayedStarvationTasks) {
    if (auto immediate = immediate_work_queue_sets_.GetOldestQueueAndTaskOrderInSet(priority))
      return immediate->queue;
    if (auto delayed = delayed_work_queue_sets_.GetOldestQueueAndTaskOrderInSet(priority))
      return delayed->queue;
    return nullptr;
  }
  auto immediate = immediate_work_queue_sets_.GetOldestQueueAndTaskOrderInSet(priority);
  auto delayed = delayed_work_queue_sets_.GetOldestQueueAndTaskOrderInSet(priority);
  // Otherwise the older TaskOrder wins, and on a tie the delayed queue is chosen.
  if (immediate && delayed)
    return immediate->order < delayed->order ? immediate->queue : delayed->queue;
  if (immediate)
    return immediate->queue;
  if (delayed)
    return delayed->queue;
  return nullptr;
}

WorkQueue* TaskQueueSelector::SelectWorkQueueToService(SelectTaskOption option) {
  if (active_priorities_ == 0)
    return nullptr;
  if (option == SelectTaskOption::kSkipDelayedTask) {
    // Walks the set bits from the most urgent: bits &= bits - 1 clears the lowest one and ctz
    // gives its index, so 0b1010 visits priority 1, then 3. The starvation count is left alone on
    // this path.
    for (uint64_t bits = active_priorities_; bits; bits &= bits - 1) {
      const size_t priority = static_cast<size_t>(__builtin_ctzll(bits));
      if (auto immediate = immediate_work_queue_sets_.GetOldestQueueAndTaskOrderInSet(priority))
        return immediate->queue;
    }
    return nullptr;
  }
  const size_t priority = static_cast<size_t>(__builtin_ctzll(active_priorities_));
  WorkQueue* chosen = ChooseWithPriority(priority);
  // Counts a delayed pick only while immediate work of the same priority waits; any other pick, or
  // none, resets the count to zero.
  if (chosen && chosen->queue_type() == WorkQueue::QueueType::kDelayed &&
      !immediate_work_queue_sets_.IsSetEmpty(priority)) {
    ++immediate_starvation_count_;
  } else {
    immediate_starvation_count_ = 0;
  }
  return chosen;
}

std::optional<size_t> TaskQueueSelector::GetHighestPendingPriority(SelectTaskOption option) const {
  if (active_priorities_ == 0)
    return std::nullopt;
  if (option == SelectTaskOption::kDefault)
    return static_cast<size_t>(__builtin_ctzll(active_priorities_));
  // A bit set only by delayed work is passed over here.
  for (uint64_t bits = active_priorities_; bits; bits &= bits - 1) {
    const size_t priority = static_cast<size_t>(__builtin_ctzll(bits));
    if (!immediate_work_queue_sets_.IsSetEmpty(priority))
      return priority;
  }
  return std::nullopt;
}

}  // namespace base::sequence_manager::internal
