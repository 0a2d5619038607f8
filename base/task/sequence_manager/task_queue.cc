/*
 * Implements the public handles of a task queue: name lookup, task timing, the on-task-posted
 * handler handle, the enabled voter and the owning TaskQueue. Each handle reaches back into
 * TaskQueueImpl. Unregistration cuts those links (handler handles are detached and voter weak
 * pointers invalidated), so a handle destroyed later leaves the queue alone.
 */
#include "base/task/sequence_manager/task_queue.h"

#include <utility>

#include "base/check.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue_impl.h"

namespace base::sequence_manager {

namespace {

// The queue-name table. Only the named codes belong to queues this system
// makes; the others keep a neutral name of their code.
constexpr const char* kQueueNames[] = {
    "UNKNOWN_TQ", "DEFAULT_TQ", "TASK_ENVIRONMENT_DEFAULT_TQ",
    "TQ_3",       "TQ_4",       "CONTROL_TQ",
    "TQ_6",       "TQ_7",       "TQ_8",
    "TQ_9",       "TQ_10",      "TQ_11",
    "TQ_12",      "TQ_13",      "TQ_14",
    "TQ_15",      "TQ_16",      "TQ_17",
    "TQ_18",      "TQ_19",      "TQ_20",
    "TQ_21",      "TQ_22",      "TQ_23",
    "TQ_24",      "TQ_25",      "TQ_26",
    "TQ_27",      "TQ_28",      "TQ_29",
    "TQ_30",      "TQ_31",      "TQ_32",
    "TQ_33",      "TQ_34",      "TQ_35",
    "TQ_36",      "TQ_37",      "TQ_38",
    "TQ_39",      "TQ_40",      "TQ_41",
    "TQ_42",      "TQ_43",      "TQ_44",
    "TQ_45",      "TQ_46",      "TQ_47",
    "TQ_48",      "TQ_49",      "TQ_50",
    "TQ_51",      "TQ_52",      "TQ_53",
    "TQ_54",      "TQ_55",      "TQ_56",
};
static_assert(std::size(kQueueNames) == 57);

}  // namespace

const char* QueueNameToString(int32_t name) {
  // Negative codes and codes of 57 or more fall back to the unknown name instead of indexing past
  // the table.
  if (name < 0 || static_cast<size_t>(name) >= std::size(kQueueNames))
    return "PBZERO_UNKNOWN_ENUM_VALUE";
  return kQueueNames[name];
}

TaskTiming::TaskTiming(bool has_wall_time, bool has_thread_time)
    : has_wall_time_(has_wall_time), has_thread_time_(has_thread_time) {}

void TaskTiming::Start(LazyNow* now) {
  state_ = State::kRunning;
  // Only the clocks asked for at construction are read. The wall time comes through LazyNow, which
  // may return a time it already read.
  if (has_wall_time_)
    start_time_ = now->Now();
  if (has_thread_time_)
    start_thread_time_ = ThreadTicks::Now();
}

void TaskTiming::RecordTaskEnd(LazyNow* now) {
  // A second call keeps the end time already recorded, for example by a completed-task handler.
  if (state_ == State::kFinished)
    return;
  state_ = State::kFinished;
  if (has_wall_time_)
    end_time_ = now->Now();
  if (has_thread_time_)
    end_thread_time_ = ThreadTicks::Now();
}

TaskQueueOnTaskPostedHandlerHandle::TaskQueueOnTaskPostedHandlerHandle(
    internal::TaskQueueImpl* task_queue_impl)
    : task_queue_impl_(task_queue_impl) {}

TaskQueueOnTaskPostedHandlerHandle::~TaskQueueOnTaskPostedHandlerHandle() {
  // Unregistration sets this pointer to null to detach every handle, leaving nothing to remove.
  if (task_queue_impl_)
    task_queue_impl_->RemoveOnTaskPostedHandler(this);
}

QueueEnabledVoter::QueueEnabledVoter(WeakPtr<internal::TaskQueueImpl> task_queue)
    : task_queue_(std::move(task_queue)) {
  // The queue must be alive when a voter is made.
  CHECK(task_queue_.MaybeValid() && task_queue_.get());
  // A new voter is enabled, so it raises both the voter count and the enabled count.
  task_queue_->AddQueueEnabledVoter(enabled_);
}

QueueEnabledVoter::~QueueEnabledVoter() {
  // The weak pointer is invalidated when the queue unregisters, so a voter that outlives
  // registration skips the count.
  if (task_queue_.MaybeValid() && task_queue_.get())
    task_queue_->RemoveQueueEnabledVoter(enabled_);
}

TaskQueue::TaskQueue(std::unique_ptr<internal::TaskQueueImpl> impl,
                     WeakPtr<internal::SequenceManagerImpl> sequence_manager)
    : impl_(std::move(impl)), sequence_manager_(std::move(sequence_manager)) {}

TaskQueue::TaskQueue(TaskQueue&&) = default;

TaskQueue::~TaskQueue() {
  // A moved-from handle owns nothing.
  if (!impl_)
    return;
  // An already unregistered queue is deleted here. Otherwise ownership passes to the manager,
  // which unregisters it.
  if (impl_->IsUnregistered()) {
    impl_.reset();
    return;
  }
  CHECK(sequence_manager_.MaybeValid() && sequence_manager_.get());
  sequence_manager_->UnregisterTaskQueue(std::move(impl_));
}

const scoped_refptr<SingleThreadTaskRunner>& TaskQueue::task_runner() const {
  return impl_->task_runner();
}

std::unique_ptr<QueueEnabledVoter> TaskQueue::CreateQueueEnabledVoter() {
  return impl_->CreateQueueEnabledVoter();
}

}  // namespace base::sequence_manager
