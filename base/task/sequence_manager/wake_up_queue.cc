/*
 * Keeps task queues in a handle heap ordered by the latest time of each queue's wake-up, and each
 * queue stores its own heap handle so its entry can be re-keyed or removed in place. Every change
 * compares the top wake-up before and after, and calls the subclass hook only when the time,
 * leeway or policy differ. The default queue forwards that top to the sequence manager, and the
 * non-waking queue ignores it. Due queues are woken from the top, and cancelled tasks are trimmed
 * from the top queues.
 */
#include "base/task/sequence_manager/wake_up_queue.h"

#include <cmath>

#include "base/check.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue_impl.h"

namespace base::sequence_manager::internal {

namespace {

// Time, leeway and policy: the parts of a wake-up the thread acts on.
bool SameWakeUp(const std::optional<WakeUp>& a, const std::optional<WakeUp>& b) {
  // Two empty values are equal, and an empty and a set value differ; resolution is not compared.
  if (a.has_value() != b.has_value())
    return false;
  if (!a)
    return true;
  return a->time == b->time && a->leeway == b->leeway && a->delay_policy == b->delay_policy;
}

}  // namespace

// The heap calls this whenever an entry moves, so each queue's stored handle stays valid for at(),
// Changed() and take().
void WakeUpQueue::ScheduledWakeUpTraits::SetHeapHandle(ScheduledWakeUp& entry, HeapHandle handle) {
  entry.queue->set_heap_handle(handle);
}

// Clears the handles so no queue keeps a handle into the destroyed heap.
WakeUpQueue::~WakeUpQueue() {
  for (const ScheduledWakeUp& entry : wake_up_queue_)
    entry.queue->set_heap_handle(HeapHandle::Invalid());
}

void WakeUpQueue::SetNextWakeUpForQueue(TaskQueueImpl* queue,
                                        LazyNow* lazy_now,
                                        std::optional<WakeUp> wake_up) {
  // Read before the change, so the notification fires only when the top really changed.
  const std::optional<WakeUp> previous_top = GetNextDesiredWakeUp();
  const HeapHandle handle = queue->heap_handle();
  // An invalid handle means the queue is not in the heap; removing a queue that is absent does
  // nothing.
  if (!handle.IsValid()) {
    if (wake_up)
      wake_up_queue_.push({*wake_up, queue});
  } else if (wake_up) {
    // The wake-up is re-keyed in place, and Changed() restores heap order around it.
    wake_up_queue_.at(handle).wake_up = *wake_up;
    wake_up_queue_.Changed(handle);
  } else {
    wake_up_queue_.take(handle);
  }
  const std::optional<WakeUp> new_top = GetNextDesiredWakeUp();
  // For example, re-keying a queue that stays below the top leaves the top unchanged, so nothing
  // is reported.
  if (!SameWakeUp(previous_top, new_top))
    OnNextWakeUpChanged(lazy_now, new_top);
}

std::optional<WakeUp> WakeUpQueue::GetNextDesiredWakeUp() const {
  if (wake_up_queue_.empty())
    return std::nullopt;
  WakeUp wake_up = wake_up_queue_.top().wake_up;
  // Callers learn about high resolution from the queues' own counts.
  wake_up.resolution = WakeUpResolution::kLow;
  return wake_up;
}

void WakeUpQueue::MoveReadyDelayedTasksToWorkQueues(LazyNow* lazy_now, EnqueueOrder enqueue_order) {
  bool woke_any = false;
  // Due means the earliest time has passed, even though the heap is ordered by latest time; the
  // loop ends only because each OnWakeUp moves or removes the top entry.
  while (!wake_up_queue_.empty() &&
         wake_up_queue_.top().wake_up.earliest_time() <= lazy_now->Now()) {
    wake_up_queue_.top().queue->OnWakeUp(lazy_now, enqueue_order);
    woke_any = true;
  }
  if (!woke_any || wake_up_queue_.empty())
    return;
  // Waking one queue can move a following queue's wake-up later; it is
  // refreshed when it reaches the top.
  TaskQueueImpl* updated = nullptr;
  // Ends when the queue just updated is still on top, which means its wake-up stayed the smallest.
  while (!wake_up_queue_.empty() && wake_up_queue_.top().queue != updated) {
    updated = wake_up_queue_.top().queue;
    updated->UpdateWakeUp(lazy_now);
  }
}

void WakeUpQueue::RemoveAllCanceledDelayedTasksFromFront(LazyNow* lazy_now) {
  while (!wake_up_queue_.empty()) {
    // Ends at the first top queue that has nothing cancelled to remove.
    if (!wake_up_queue_.top().queue->RemoveAllCanceledDelayedTasksFromFront(lazy_now))
      break;
  }
}

ValueDictionary WakeUpQueue::AsValue(TimeTicks now) const {
  ValueDictionary state;
  state.SetString("name", GetName());
  state.SetInteger("registered_delay_count", static_cast<int>(wake_up_queue_.size()));
  if (!wake_up_queue_.empty()) {
    const TimeDelta delay = wake_up_queue_.top().wake_up.time - now;
    double milliseconds = static_cast<double>(delay.InMicroseconds()) / 1000.0;
    // A Double is always finite: "never" is kept as the largest magnitude.
    if (delay.is_max())
      milliseconds = __DBL_MAX__;
    else if (delay.is_min())
      milliseconds = -__DBL_MAX__;
    state.SetDouble("next_delay_ms", milliseconds);
  }
  return state;
}

DefaultWakeUpQueue::DefaultWakeUpQueue(SequenceManagerImpl* sequence_manager)
    : sequence_manager_(sequence_manager) {}

DefaultWakeUpQueue::~DefaultWakeUpQueue() = default;

void DefaultWakeUpQueue::OnNextWakeUpChanged(LazyNow* lazy_now, std::optional<WakeUp> wake_up) {
  sequence_manager_->SetNextWakeUp(lazy_now, wake_up);
}

// A real LazyNow from the manager's clock is passed because the default hook forwards it to the
// sequence manager; the non-waking queue passes null because its hook ignores it.
void DefaultWakeUpQueue::UnregisterQueue(TaskQueueImpl* queue) {
  LazyNow lazy_now(sequence_manager_->main_thread_clock());
  SetNextWakeUpForQueue(queue, &lazy_now, std::nullopt);
}

NonWakingWakeUpQueue::NonWakingWakeUpQueue() = default;
NonWakingWakeUpQueue::~NonWakingWakeUpQueue() = default;

void NonWakingWakeUpQueue::UnregisterQueue(TaskQueueImpl* queue) {
  SetNextWakeUpForQueue(queue, nullptr, std::nullopt);
}

}  // namespace base::sequence_manager::internal
