/*
 * Implements the cancel handle behind a delayed task and the two task records: PostedTask as a
 * runner hands it in, and Task as the queue stores it. A Task holds a weak pointer to its
 * DelayedTaskHandleDelegate, and the delegate's weak-pointer factory is their shared state: while
 * it has pointers the handle is live, and CancelTask or Task::WillRunTask invalidating them marks
 * the task cancelled or started. While the task sits in the delayed heap, its heap position is
 * mirrored into the delegate so a cancel can take it straight out through RemoveCancelableTask.
 */
#include "base/task/sequence_manager/tasks.h"

#include <utility>

#include "base/check.h"
#include "base/task/sequence_manager/associated_thread_id.h"
#include "base/task/sequence_manager/task_queue_impl.h"

namespace base::sequence_manager {

namespace internal {

DelayedTaskHandleDelegate::DelayedTaskHandleDelegate(TaskQueueImpl* outer)
    : outer_(outer), associated_thread_(outer->associated_thread()) {}

DelayedTaskHandleDelegate::~DelayedTaskHandleDelegate() {
  // Destroying invalidates the weak pointers the queue reads on its thread.
  CHECK(!weak_ptr_factory_.HasWeakPtrs() || associated_thread_->IsBoundToCurrentThread());
}

WeakPtr<DelayedTaskHandleDelegate> DelayedTaskHandleDelegate::GetWeakPtr() {
  return weak_ptr_factory_.GetWeakPtr();
}

// Turns false once CancelTask or WillRunTask invalidates the pointers, so cancelling twice, or
// after the task started, does nothing.
bool DelayedTaskHandleDelegate::IsValid() const {
  return weak_ptr_factory_.HasWeakPtrs();
}

void DelayedTaskHandleDelegate::CancelTask() {
  if (!IsValid())
    return;
  // Only a live handle must be cancelled on the queue's thread, where the heap is changed.
  CHECK(associated_thread_->IsBoundToCurrentThread());
  weak_ptr_factory_.InvalidateWeakPtrs();
  // The task is in the delayed heap only while its handle is set.
  if (heap_handle_.IsValid())
    outer_->RemoveCancelableTask(heap_handle_);
}

// A later CancelTask then finds the handle invalid and returns early.
void DelayedTaskHandleDelegate::WillRunTask() {
  weak_ptr_factory_.InvalidateWeakPtrs();
}

}  // namespace internal

PostedTask::PostedTask(scoped_refptr<SequencedTaskRunner> task_runner,
                       OneShotClosure callback,
                       Location location,
                       TimeDelta delay,
                       Nestable nestable,
                       TaskType task_type,
                       WeakPtr<internal::DelayedTaskHandleDelegate> delayed_task_handle_delegate)
    : callback(std::move(callback)),
      location(location),
      nestable(nestable),
      task_type(task_type),
      delay_or_delayed_run_time(delay),
      task_runner(std::move(task_runner)),
      delayed_task_handle_delegate(std::move(delayed_task_handle_delegate)) {}

PostedTask::PostedTask(scoped_refptr<SequencedTaskRunner> task_runner,
                       OneShotClosure callback,
                       Location location,
                       TimeTicks delayed_run_time,
                       subtle::DelayPolicy delay_policy,
                       Nestable nestable,
                       TaskType task_type,
                       WeakPtr<internal::DelayedTaskHandleDelegate> delayed_task_handle_delegate)
    : callback(std::move(callback)),
      location(location),
      nestable(nestable),
      task_type(task_type),
      delay_or_delayed_run_time(delayed_run_time),
      delay_policy(delay_policy),
      task_runner(std::move(task_runner)),
      delayed_task_handle_delegate(std::move(delayed_task_handle_delegate)) {}


// A zero delay or a null run time makes the task immediate.
bool PostedTask::is_delayed() const {
  if (const TimeDelta* delay = std::get_if<TimeDelta>(&delay_or_delayed_run_time))
    return !delay->is_zero();
  return !std::get<TimeTicks>(delay_or_delayed_run_time).is_null();
}

// Only the TimeTicks alternative supplies a delayed run time; a TimeDelta alternative leaves it
// null.
Task::Task(PostedTask&& posted_task,
           EnqueueOrder sequence_order,
           EnqueueOrder enqueue_order,
           TimeTicks queue_time,
           WakeUpResolution wake_up_resolution,
           TimeDelta leeway)
    : PendingTask(posted_task.location,
                  std::move(posted_task.callback),
                  queue_time,
                  std::holds_alternative<TimeTicks>(posted_task.delay_or_delayed_run_time)
                      ? std::get<TimeTicks>(posted_task.delay_or_delayed_run_time)
                      : TimeTicks(),
                  leeway,
                  posted_task.delay_policy),
      nestable(posted_task.nestable),
      is_high_res(wake_up_resolution == WakeUpResolution::kHigh),
      task_type(posted_task.task_type),
      task_runner(std::move(posted_task.task_runner)),
      enqueue_order_(enqueue_order),
      delayed_task_handle_delegate_(std::move(posted_task.delayed_task_handle_delegate)) {
  // Recorded once, so a delegate that is later gone reads as cancelled only for a task posted with
  // a handle. For the truncation, a sequence order of 2^32 + 5 gives 5 and 0xFFFFFFFF gives -1;
  // the delayed heap orders equal run times by this number.
  has_delayed_task_handle_ = delayed_task_handle_delegate_.MaybeValid();
  // The sequence number may wrap: it is the low 32 bits.
  sequence_num = static_cast<int32_t>(static_cast<uint32_t>(sequence_order));
}


bool Task::IsCanceled() const {
  CHECK(task);
  if (task.IsCancelled())
    return true;
  return has_delayed_task_handle_ && !delayed_task_handle_delegate_.MaybeValid();
}

bool Task::WillRunTask() {
  if (!has_delayed_task_handle_)
    return true;
  // The handle was cancelled or its delegate destroyed before the task ran, so the caller must not
  // run it.
  if (!delayed_task_handle_delegate_.MaybeValid())
    return false;
  delayed_task_handle_delegate_->WillRunTask();
  return true;
}

// Called by the delayed heap as the task moves (DelayedTaskTraits::SetHeapHandle); once the
// delegate is gone there is nothing to mirror into, and GetHeapHandle answers Invalid.
void Task::SetHeapHandle(HeapHandle heap_handle) {
  if (delayed_task_handle_delegate_.MaybeValid())
    delayed_task_handle_delegate_->SetHeapHandle(heap_handle);
}

void Task::ClearHeapHandle() {
  if (delayed_task_handle_delegate_.MaybeValid())
    delayed_task_handle_delegate_->ClearHeapHandle();
}

HeapHandle Task::GetHeapHandle() const {
  if (delayed_task_handle_delegate_.MaybeValid())
    return delayed_task_handle_delegate_->GetHeapHandle();
  return HeapHandle::Invalid();
}

}  // namespace base::sequence_manager
