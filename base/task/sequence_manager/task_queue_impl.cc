/*
 * Implements a task queue's storage and posting paths. Posts go through TaskRunner and
 * GuardedTaskPoster, which refuse them once the queue unregisters, and reach PostTask. Immediate
 * tasks go to the locked immediate incoming queue, or straight to the immediate work queue from
 * the queue's own thread; delayed tasks go to the delayed incoming heap on the queue's thread, or
 * to a locked cross-thread list from elsewhere. On its thread the manager refills an empty
 * immediate work queue by swapping in the incoming queue, moves cross-thread delayed tasks into
 * the heap, and moves ripe heap tasks into the delayed work queue at each wake-up. The any_thread_
 * fields, guarded by any_thread_lock_, mirror main-thread state that posters need and are
 * refreshed by UpdateCrossThreadQueueStateLocked after fence and reload changes.
 */
#include "base/task/sequence_manager/task_queue_impl.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/features.h"
#include "base/message_loop/message_pump.h"
#include "base/strings/stringprintf.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/wake_up_queue.h"
#include "base/task/sequence_token.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/trace_event/trace_event.h"

namespace base::sequence_manager::internal {

namespace {

// Only low-resolution wake-ups are used: delays below this never ask for a
// high-resolution timer.
constexpr bool kLowResolutionOnly = true;
// With kLowResolutionOnly set, MakeDelayedTask never picks a high resolution, even for delays
// under this limit.
constexpr TimeDelta kHighResolutionDelayLimit = TimeDelta::Milliseconds(32);

}  // namespace

// ---------------------------------------------------------------------------
// GuardedTaskPoster

TaskQueueImpl::GuardedTaskPoster::GuardedTaskPoster(TaskQueueImpl* outer)
    : outer_(outer), sequence_manager_(outer->sequence_manager_) {}

TaskQueueImpl::GuardedTaskPoster::~GuardedTaskPoster() = default;

// True only when a manager exists and it is the one current on the calling thread.
bool TaskQueueImpl::GuardedTaskPoster::OnManagerThread() const {
  return sequence_manager_ && SequenceManagerImpl::GetCurrent() == sequence_manager_;
}

bool TaskQueueImpl::GuardedTaskPoster::PostTask(PostedTask task) {
  // The queue unregisters on this thread only, so it cannot happen during
  // this post: two atomic operations fewer per task.
  if (OnManagerThread() && operations_controller_.IsAcceptingOnControllingThread()) {
    outer_->PostTask(std::move(task));
    return true;
  }
  // The token counts as a running operation. ShutdownAndWaitForZeroOperations, in
  // UnregisterTaskQueue or the destructor, waits for it before outer_ is cleared, so outer_ stays
  // usable until this post returns.
  auto token = operations_controller_.TryBeginOperation();
  if (!token)
    return false;  // `task` is destroyed here, on the posting thread.
  outer_->PostTask(std::move(task));
  return true;
}

// A refused post gets an empty handle. Otherwise the task carries a weak pointer to a delegate
// that the returned handle owns, so the handle can find the queued task.
DelayedTaskHandle TaskQueueImpl::GuardedTaskPoster::PostCancelableTask(PostedTask task) {
  auto token = operations_controller_.TryBeginOperation();
  if (!token)
    return DelayedTaskHandle();
  auto delegate = std::make_unique<DelayedTaskHandleDelegate>(outer_);
  task.delayed_task_handle_delegate = delegate->GetWeakPtr();
  outer_->PostTask(std::move(task));
  return DelayedTaskHandle(std::move(delegate));
}

bool TaskQueueImpl::GuardedTaskPoster::RunOrPostTask(PostedTask task) {
  auto token = operations_controller_.TryBeginOperation();
  if (!token)
    return false;
  SequenceManagerImpl* sequence_manager = outer_->sequence_manager_;
  // Authorization is taken first. The enabled flag comes from the cross-thread mirror under the
  // lock, because this thread may not be the queue's own.
  SyncWorkAuthorization authorization = sequence_manager->TryAcquireSyncWorkAuthorization();
  bool enabled = false;
  if (authorization.IsValid()) {
    AutoLock lock(outer_->any_thread_lock_);
    enabled = outer_->any_thread_.is_enabled;
  }
  // Runs here only when both checks pass. Otherwise the task is posted normally, and the call
  // still returns true.
  if (authorization.IsValid() && enabled) {
    // Runs here, with the queue's sequence current on this thread.
    OneShotClosure callback = std::move(task.callback);
    // The TaskScope makes this thread report the queue's sequence token, which
    // RunsTasksInCurrentSequence compares against. The single-thread runner is cleared because the
    // callback is not running on the queue's thread.
    TaskScope task_scope(
        SequenceToken::FromInternalValue(outer_->associated_thread_->sequence_token()),
        /*is_single_threaded=*/false, /*is_thread_bound=*/false);
    SingleThreadTaskRunner::CurrentHandleOverride no_single_thread_runner(nullptr);
    SequencedTaskRunner::CurrentDefaultHandle sequenced_runner_override(
        sequence_manager->GetDefaultTaskRunner(),
        SequencedTaskRunner::CurrentDefaultHandle::MayAlreadyExist{});
    std::move(callback).Run();
    return true;
  }
  outer_->PostTask(std::move(task));
  return true;
}

// ---------------------------------------------------------------------------
// TaskRunner

TaskQueueImpl::TaskRunner::TaskRunner(scoped_refptr<GuardedTaskPoster> task_poster,
                                      scoped_refptr<AssociatedThreadId> associated_thread,
                                      TaskType task_type,
                                      bool queue_default)
    : task_poster_(std::move(task_poster)),
      associated_thread_(std::move(associated_thread)),
      task_type_(task_type),
      queue_default_(queue_default) {}

TaskQueueImpl::TaskRunner::~TaskRunner() = default;

bool TaskQueueImpl::TaskRunner::PostDelayedTask(const Location& location,
                                                OneShotClosure callback,
                                                TimeDelta delay) {
  // Returns false when the poster refuses the post.
  return task_poster_->PostTask(PostedTask(RunnerForTask(),
                                           std::move(callback), location, delay,
                                           Nestable::kNestable, task_type_));
}

bool TaskQueueImpl::TaskRunner::PostNonNestableDelayedTask(const Location& location,
                                                           OneShotClosure callback,
                                                           TimeDelta delay) {
  return task_poster_->PostTask(PostedTask(RunnerForTask(),
                                           std::move(callback), location, delay,
                                           Nestable::kNonNestable, task_type_));
}

DelayedTaskHandle TaskQueueImpl::TaskRunner::PostCancelableDelayedTask(const Location& location,
                                                                       OneShotClosure callback,
                                                                       TimeDelta delay) {
  return task_poster_->PostCancelableTask(PostedTask(RunnerForTask(),
                                                     std::move(callback), location, delay,
                                                     Nestable::kNestable, task_type_));
}

DelayedTaskHandle TaskQueueImpl::TaskRunner::PostCancelableDelayedTaskAt(
    const Location& location,
    OneShotClosure callback,
    TimeTicks delayed_run_time,
    subtle::DelayPolicy delay_policy) {
  return task_poster_->PostCancelableTask(
      PostedTask(RunnerForTask(), std::move(callback), location,
                 delayed_run_time, delay_policy, Nestable::kNestable, task_type_));
}

bool TaskQueueImpl::TaskRunner::PostDelayedTaskAt(const Location& location,
                                                  OneShotClosure callback,
                                                  TimeTicks delayed_run_time,
                                                  subtle::DelayPolicy delay_policy) {
  return task_poster_->PostTask(PostedTask(RunnerForTask(),
                                           std::move(callback), location, delayed_run_time,
                                           delay_policy, Nestable::kNestable, task_type_));
}

// Zero delay: when the task cannot run here, it is posted as an immediate task.
bool TaskQueueImpl::TaskRunner::RunOrPostTask(const Location& location, OneShotClosure callback) {
  return task_poster_->RunOrPostTask(PostedTask(RunnerForTask(),
                                                std::move(callback), location, TimeDelta(),
                                                Nestable::kNestable, task_type_));
}

// On the bound thread this is true, and an unbound queue (id 0) answers false. On any other thread
// it is true only inside a scope that carries the queue's sequence token, as RunOrPostTask sets
// up.
bool TaskQueueImpl::TaskRunner::RunsTasksInCurrentSequence() const {
  const PlatformThreadId thread_id = associated_thread_->GetBoundThreadId();
  if (thread_id == CurrentThreadIdCached())
    return true;
  if (thread_id == 0)
    return false;
  return SequenceToken::GetForCurrentThread().ToInternalValue() ==
         associated_thread_->sequence_token();
}

bool TaskQueueImpl::TaskRunner::BelongsToCurrentThread() const {
  return associated_thread_->GetBoundThreadId() == CurrentThreadIdCached();
}

// ---------------------------------------------------------------------------
// DelayedIncomingQueue

void TaskQueueImpl::DelayedIncomingQueue::push(Task&& task) {
  // High-resolution tasks are counted on each push and take, so has_pending_high_resolution_tasks
  // needs no heap walk.
  if (task.is_high_res)
    ++pending_high_res_tasks_;
  heap_.push(std::move(task));
}

Task TaskQueueImpl::DelayedIncomingQueue::take_top() {
  // The heap's top lives at index 0.
  return take(HeapHandle{0});
}

Task TaskQueueImpl::DelayedIncomingQueue::take(HeapHandle handle) {
  Task task = heap_.take(handle);
  if (task.is_high_res)
    --pending_high_res_tasks_;
  return task;
}

std::vector<Task> TaskQueueImpl::DelayedIncomingQueue::SweepCancelledTasks() {
  std::vector<Task>& elements = heap_.elements();
  // stable_partition keeps live tasks first, in their current order. Tasks with no callback are
  // removed as well.
  auto first_cancelled =
      std::stable_partition(elements.begin(), elements.end(),
                            [](const Task& task) { return task.task && !task.IsCanceled(); });
  std::vector<Task> removed;
  for (auto it = first_cancelled; it != elements.end(); ++it) {
    if (it->is_high_res)
      --pending_high_res_tasks_;
    // Cleared heap handles keep removed tasks from pointing into the heap.
    it->ClearHeapHandle();
    removed.push_back(std::move(*it));
  }
  elements.erase(first_cancelled, elements.end());
  std::vector<Task> remaining = std::move(elements);
  // The partition broke the heap order, so the survivors are rebuilt into a heap. Removed tasks go
  // back to the caller, to be destroyed once the heap is consistent.
  heap_.Rebuild(std::move(remaining));
  return removed;
}

std::vector<Task> TaskQueueImpl::DelayedIncomingQueue::TakeAll() {
  // The counter resets because every task leaves.
  pending_high_res_tasks_ = 0;
  return heap_.TakeAll();
}

ValueList TaskQueueImpl::DelayedIncomingQueue::AsValue(TimeTicks now) const {
  ValueList list;
  for (const Task& task : heap_)
    list.Append(TaskAsValue(task, now));
  return list;
}

// ---------------------------------------------------------------------------
// TaskQueueImpl

TaskQueueImpl::MainThreadOnly::MainThreadOnly(TaskQueueImpl* task_queue, WakeUpQueue* wake_up_queue)
    : wake_up_queue(wake_up_queue),
      delayed_work_queue(
          std::make_unique<WorkQueue>(task_queue, "delayed", WorkQueue::QueueType::kDelayed)),
      immediate_work_queue(
          std::make_unique<WorkQueue>(task_queue, "immediate", WorkQueue::QueueType::kImmediate)) {}

TaskQueueImpl::MainThreadOnly::~MainThreadOnly() = default;

// Without a manager the queue binds to the creating thread and gets no reload or cross-thread
// flags. Its poster never starts accepting, so every post through its runners is refused.
TaskQueueImpl::TaskQueueImpl(SequenceManagerImpl* sequence_manager,
                             WakeUpQueue* wake_up_queue,
                             const TaskQueueSpec& spec)
    : name_(spec.name),
      sequence_manager_(sequence_manager),
      associated_thread_(sequence_manager ? sequence_manager->associated_thread()
                                          : AssociatedThreadId::CreateBound()),
      task_poster_(new GuardedTaskPoster(this)),
      main_thread_only_(this, wake_up_queue),
      empty_queues_to_reload_handle_(
          sequence_manager ? sequence_manager->GetFlagToRequestReloadForEmptyQueue(this)
                           : AtomicFlagSet::AtomicFlag()),
      cross_thread_delayed_tasks_handle_(
          sequence_manager ? sequence_manager->GetFlagToMoveCrossThreadDelayedTasks(this)
                           : AtomicFlagSet::AtomicFlag()),
      monitor_quiescence_(spec.monitor_quiescence),
      notify_observers_(spec.notify_observers),
      delayed_fence_allowed_(spec.delayed_fence_allowed),
      default_task_runner_(new TaskRunner(task_poster_,
                                          associated_thread_,
                                          /*task_type=*/0,
                                          /*queue_default=*/true)) {
  // Nobody else can see the queue yet: no lock needed.
  UpdateCrossThreadQueueStateLocked();
  if (sequence_manager_)
    task_poster_->StartAcceptingOperations();
}

// Waits for in-flight posts, then clears the poster's pointer to this queue under the lock. The
// poster is shared with runners that may outlive the queue.
TaskQueueImpl::~TaskQueueImpl() {
  // A queue made without a manager never unregisters; its poster must stop
  // refusing nothing before the queue goes.
  task_poster_->ShutdownAndWaitForZeroOperations();
  {
    AutoLock lock(any_thread_lock_);
    task_poster_->outer_ = nullptr;
  }
  empty_queues_to_reload_handle_.ReleaseAtomicFlag();
  cross_thread_delayed_tasks_handle_.ReleaseAtomicFlag();
  if (main_thread_only_.delayed_work_queue) {
    // Still registered (no manager): drop everything before the stores go.
    std::vector<Task> delayed = main_thread_only_.delayed_incoming_queue.TakeAll();
    main_thread_only_.delayed_work_queue->DeletePendingTasks();
    main_thread_only_.immediate_work_queue->DeletePendingTasks();
  }
}

TimeTicks TaskQueueImpl::NowTicks() const {
  return sequence_manager_->NowTicks();
}

WeakPtr<SequenceManagerImpl> TaskQueueImpl::GetSequenceManagerWeakPtr() {
  return sequence_manager_->GetWeakPtr();
}

// Each extra runner shares the queue's poster, so unregistering stops all of them at once. Its
// posts carry `task_type`.
scoped_refptr<SingleThreadTaskRunner> TaskQueueImpl::CreateTaskRunner(TaskType task_type) {
  return scoped_refptr<SingleThreadTaskRunner>(
      new TaskRunner(task_poster_, associated_thread_, task_type));
}

bool TaskQueueImpl::IsUnregistered() const {
  // Locked because unregistration sets the flag under any_thread_lock_, possibly while another
  // thread is asking.
  AutoLock lock(any_thread_lock_);
  return any_thread_.unregistered;
}

void TaskQueueImpl::UnregisterTaskQueue() {
  TRACE_EVENT_BEGIN("base", "TaskQueueImpl::UnregisterTaskQueue");
  // Invalidated first, so voters destroyed from now on leave the counts alone.
  voter_weak_ptr_factory_.InvalidateWeakPtrs();

  {
    ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(
        Location("UnregisterTaskQueue", "task_queue_impl.cc", 318));
    // Blocks until every post holding an operation token has returned, which is why base sync
    // primitives are allowed here.
    task_poster_->ShutdownAndWaitForZeroOperations();
  }

  TaskDeque immediate_incoming_queue;
  std::vector<Task> cross_thread_delayed_tasks;
  std::vector<std::pair<TaskQueueOnTaskPostedHandlerHandle*, OnTaskPostedHandler>> handlers;
  {
    AutoLock lock(any_thread_lock_);
    // From here on every post is refused.
    task_poster_->outer_ = nullptr;
    any_thread_.unregistered = true;
    // The stores are swapped out under the lock and destroyed later without it.
    immediate_incoming_queue.swap(any_thread_.immediate_incoming_queue);
    cross_thread_delayed_tasks.swap(any_thread_.cross_thread_delayed_tasks);
    handlers = std::move(any_thread_.on_task_posted_handlers);
    any_thread_.on_task_posted_handlers.clear();
    // Detached handles skip RemoveOnTaskPostedHandler when they are destroyed.
    for (auto& pair : handlers)
      pair.first->task_queue_impl_ = nullptr;
    // The incoming queue and handler list are now empty, so the straight-push flag drops.
    UpdateStraightPushBlockedLocked();
  }

  // Stops wake-ups for this queue. Clearing wake_up_queue below keeps UpdateWakeUp from reaching
  // it again.
  if (main_thread_only_.wake_up_queue)
    main_thread_only_.wake_up_queue->UnregisterQueue(this);
  main_thread_only_.on_task_started_handler = OnTaskStartedHandler();
  main_thread_only_.on_task_completed_handler = OnTaskCompletedHandler();
  main_thread_only_.wake_up_queue = nullptr;
  main_thread_only_.throttler = nullptr;
  empty_queues_to_reload_handle_.ReleaseAtomicFlag();
  cross_thread_delayed_tasks_handle_.ReleaseAtomicFlag();

  // Tasks are destroyed with no lock held: their destructors may post.
  std::vector<Task> delayed_tasks = main_thread_only_.delayed_incoming_queue.TakeAll();
  // Moving the work queues out leaves null pointers. GetNumberOfPendingTasks, ReclaimMemory,
  // RequeueDeferredNonNestableTask, TraceQueueSize and the destructor read null as unregistered.
  std::unique_ptr<WorkQueue> delayed_work_queue = std::move(main_thread_only_.delayed_work_queue);
  std::unique_ptr<WorkQueue> immediate_work_queue =
      std::move(main_thread_only_.immediate_work_queue);
  delayed_work_queue->DeletePendingTasks();
  immediate_work_queue->DeletePendingTasks();
  delayed_work_queue.reset();
  immediate_work_queue.reset();
  delayed_tasks.clear();
  handlers.clear();
  immediate_incoming_queue.clear();
  cross_thread_delayed_tasks.clear();
  TRACE_EVENT_END("base");
}

// Splits on whether the task carries a delay. It always returns true; refusals happen earlier, in
// GuardedTaskPoster.
bool TaskQueueImpl::PostTask(PostedTask&& task) {
  CHECK(task.callback);
  if (task.is_delayed())
    PostDelayedTaskImpl(std::move(task));
  else
    PostImmediateTaskImpl(std::move(task));
  return true;
}

bool TaskQueueImpl::CanPushStraightToWorkQueue() const {
  // Only from inside a task on the queue's own thread (nothing else reads the
  // work queue, and no synchronous work can be running elsewhere), and only
  // when a reload would do nothing more than move the task: no fence now or
  // pending, no throttler to tell, enabled.
  return sequence_manager_->IsRunningTaskOnCurrentThread() && main_thread_only_.is_enabled &&
         !main_thread_only_.current_fence && !main_thread_only_.delayed_fence &&
         !main_thread_only_.throttler && main_thread_only_.immediate_work_queue;
}

void TaskQueueImpl::PostImmediateTaskImpl(PostedTask&& task) {
  CHECK(task.callback);
  bool should_schedule_work = false;
  // Queue time is read only when the manager records it or delayed fences are allowed, because
  // TakeImmediateIncomingQueueTasks compares it with a delayed fence. Otherwise it stays null.
  const auto queue_time = [this] {
    return (sequence_manager_->ShouldRecordQueueTime() || delayed_fence_allowed_)
               ? sequence_manager_->NowTicks()
               : TimeTicks();
  };
  // Builds the task, numbered and timed, in the work queue's next slot.
  const auto emplace_in_work_queue = [&](WorkQueue::TaskPusher& pusher) {
    const TimeTicks time = queue_time();
    // An immediate task's enqueue order is fixed when it is posted and equals its sequence number;
    // delayed tasks get theirs only when they ripen.
    const EnqueueOrder sequence_number = sequence_manager_->GetNextSequenceNumber();
    Task& queued = pusher.Emplace(std::move(task), sequence_number, sequence_number, time);
    sequence_manager_->WillQueueTask(&queued);
  };
  if (CanPushStraightToWorkQueue()) {
    // Without the lock when other threads have nothing to learn and nothing
    // queued ahead: the work queue is known to them as non-empty (this thread
    // alone writes that flag), and no earlier post waits in the incoming
    // queue nor is there a posted-task handler to tell. A post from another
    // thread that raced with this one has no order relative to it.
    if (!any_thread_.immediate_work_queue_empty &&
        !straight_push_blocked_.load(std::memory_order_relaxed)) {
      WorkQueue::TaskPusher pusher = main_thread_only_.immediate_work_queue->CreateTaskPusher();
      emplace_in_work_queue(pusher);
      TraceQueueSize();
      return;
    }
    // The task is built in its work queue slot (no move of the whole task);
    // the pusher tells the sets once it goes, after the lock.
    WorkQueue::TaskPusher pusher = main_thread_only_.immediate_work_queue->CreateTaskPusher();
    // Stays false when tasks or handlers arrived before the lock was taken. The task then takes
    // the incoming-queue path below, behind them, and the unused pusher ends with this block.
    bool pushed = false;
    {
      AutoLock lock(any_thread_lock_);
      // Every earlier task is in the work queue already when the incoming
      // queue is empty: appending there keeps the order.
      if (any_thread_.immediate_incoming_queue.empty() &&
          any_thread_.on_task_posted_handlers.empty()) {
        emplace_in_work_queue(pusher);
        // The first task into an empty work queue wakes the thread, as the
        // first one into the incoming queue would.
        if (any_thread_.immediate_work_queue_empty)
          should_schedule_work = any_thread_.post_immediate_task_should_schedule_work;
        // Set before the lock is dropped: a post from another thread must not
        // ask for a reload of a work queue that holds a task.
        any_thread_.immediate_work_queue_empty = false;
        pushed = true;
      }
    }
    if (pushed) {
      if (should_schedule_work)
        sequence_manager_->ScheduleWork();
      TraceQueueSize();
      return;
    }
  }
  {
    AutoLock lock(any_thread_lock_);
    const TimeTicks time = queue_time();
    const EnqueueOrder sequence_number = sequence_manager_->GetNextSequenceNumber();
    const bool was_empty = any_thread_.immediate_incoming_queue.empty();
    any_thread_.immediate_incoming_queue.push_back(
        Task(std::move(task), sequence_number, sequence_number, time));
    Task& queued = any_thread_.immediate_incoming_queue.back();
    // Blocks the lock-free straight push until a reload empties the incoming queue, so a later
    // task from the queue's thread cannot overtake this one.
    straight_push_blocked_.store(true, std::memory_order_relaxed);
    sequence_manager_->WillQueueTask(&queued);
    // Handlers run under the lock, on the posting thread, once per queued task.
    for (auto& pair : any_thread_.on_task_posted_handlers)
      pair.second.Run(queued);

    // Only the first task that reaches an incoming queue whose work queue is
    // empty wakes the thread.
    if (was_empty && any_thread_.immediate_work_queue_empty) {
      // The reload request and the flag tell the manager which queue to refill. A second post
      // before that refill finds was_empty false and adds neither.
      sequence_manager_->RequestReloadImmediateWorkQueue();
      empty_queues_to_reload_handle_.SetActive(true);
      should_schedule_work = any_thread_.post_immediate_task_should_schedule_work;
    }
  }
  // ScheduleWork is called after the lock is dropped.
  if (should_schedule_work)
    sequence_manager_->ScheduleWork();
  TraceQueueSize();
}

// Turns a relative delay into an absolute run time, or an absolute time back into a delay: 10 ms
// at now = 100 ms gives a run time of 110 ms. Precise tasks whose delay is at or above the feature
// limit become flexible-no-sooner. The task gets its sequence number now, no enqueue order, and
// now as its queue time.
Task TaskQueueImpl::MakeDelayedTask(PostedTask&& delayed_task, LazyNow* lazy_now) const {
  const EnqueueOrder sequence_number = sequence_manager_->GetNextSequenceNumber();
  TimeDelta delay;
  WakeUpResolution resolution = WakeUpResolution::kLow;
  if (TimeDelta* delay_value = std::get_if<TimeDelta>(&delayed_task.delay_or_delayed_run_time)) {
    delay = *delay_value;
    delayed_task.delay_or_delayed_run_time = lazy_now->Now() + delay;
  } else {
    delay = std::get<TimeTicks>(delayed_task.delay_or_delayed_run_time) - lazy_now->Now();
  }
  if (delayed_task.delay_policy == subtle::DelayPolicy::kPrecise &&
      delay >= features::kMaxPreciseDelay.Get()) {
    delayed_task.delay_policy = subtle::DelayPolicy::kFlexibleNoSooner;
  }
  if (!kLowResolutionOnly && delay < kHighResolutionDelayLimit)
    resolution = WakeUpResolution::kHigh;
  return Task(std::move(delayed_task), sequence_number, kNoEnqueueOrder, lazy_now->Now(),
              resolution);
}

void TaskQueueImpl::PostDelayedTaskImpl(PostedTask&& task) {
  CHECK(task.callback);
  // On the queue's thread the task goes straight into the heap with its leeway. Elsewhere it waits
  // in the cross-thread list and gets its leeway when moved.
  if (associated_thread_->IsBoundToCurrentThread()) {
    LazyNow lazy_now(sequence_manager_->main_thread_clock());
    Task pending_task = MakeDelayedTask(std::move(task), &lazy_now);
    sequence_manager_->MaybeSetTaskLeeway(&pending_task);
    PushOntoDelayedIncomingQueueFromMainThread(std::move(pending_task), &lazy_now,
                                               /*notify_task_annotator=*/true);
  } else {
    LazyNow lazy_now(sequence_manager_->main_thread_clock());
    PushOntoDelayedIncomingQueue(MakeDelayedTask(std::move(task), &lazy_now));
  }
}

void TaskQueueImpl::PushOntoDelayedIncomingQueueFromMainThread(Task pending_task,
                                                               LazyNow* lazy_now,
                                                               bool notify_task_annotator) {
  // False for tasks already announced to WillQueueTask when they were posted from another thread.
  if (notify_task_annotator)
    sequence_manager_->WillQueueTask(&pending_task);
  main_thread_only_.delayed_incoming_queue.push(std::move(pending_task));
  UpdateWakeUp(lazy_now);
  TraceQueueSize();
}

void TaskQueueImpl::PushOntoDelayedIncomingQueue(Task pending_task) {
  sequence_manager_->WillQueueTask(&pending_task);
  // The heap changes only on the queue's thread: the task waits in a list
  // that the thread empties before it selects a task or computes its next
  // wake-up. The first task into the list wakes the thread, which may sleep
  // past the new task's time.
  bool was_empty;
  {
    AutoLock lock(any_thread_lock_);
    was_empty = any_thread_.cross_thread_delayed_tasks.empty();
    any_thread_.cross_thread_delayed_tasks.push_back(std::move(pending_task));
    // The flag tells the manager to call MoveCrossThreadDelayedTasks for this queue.
    if (was_empty)
      cross_thread_delayed_tasks_handle_.SetActive(true);
  }
  if (was_empty)
    sequence_manager_->ScheduleWork();
}

void TaskQueueImpl::MoveCrossThreadDelayedTasks() {
  if (sequence_manager_->nesting_depth() > 0) {
    // Looked at again at the next selection, which the nested loop's end
    // leads to.
    cross_thread_delayed_tasks_handle_.SetActive(true);
    return;
  }
  std::vector<Task> tasks;
  {
    AutoLock lock(any_thread_lock_);
    // Swapped out under the lock and scheduled without it, since scheduling pushes into work
    // queues and updates wake-ups.
    tasks.swap(any_thread_.cross_thread_delayed_tasks);
  }
  for (Task& task : tasks)
    ScheduleDelayedWorkTask(std::move(task));
}

// Three cases. A task not yet ripe goes into the heap. A ripe task with other tasks in the heap
// joins it, and all ripe tasks move together. A ripe task alone goes straight to the delayed work
// queue.
void TaskQueueImpl::ScheduleDelayedWorkTask(Task pending_task) {
  sequence_manager_->MaybeSetTaskLeeway(&pending_task);
  LazyNow lazy_now(sequence_manager_->main_thread_clock());
  if (lazy_now.Now() < pending_task.earliest_delayed_run_time()) {
    PushOntoDelayedIncomingQueueFromMainThread(std::move(pending_task), &lazy_now,
                                               /*notify_task_annotator=*/false);
  } else if (!main_thread_only_.delayed_incoming_queue.empty()) {
    // Already ripe: straight to the delayed work queue, with the ripe tasks
    // of the heap.
    pending_task.delayed_run_time = lazy_now.Now();
    main_thread_only_.delayed_incoming_queue.push(std::move(pending_task));
    // Every task moved in this call shares one fresh enqueue order.
    MoveReadyDelayedTasksToWorkQueue(&lazy_now, sequence_manager_->GetNextSequenceNumber());
  } else {
    // Already ripe and alone: what MoveReadyDelayedTasksToWorkQueue would do
    // with it as the heap's only task, without passing through the heap.
    pending_task.delayed_run_time = lazy_now.Now();
    const EnqueueOrder enqueue_order = sequence_manager_->GetNextSequenceNumber();
    CHECK(pending_task.task);
    // Cancellation is read before the pusher exists, so a cancelled task is skipped and destroyed
    // after the pusher goes.
    const bool is_cancelled = pending_task.IsCanceled();
    {
      WorkQueue::TaskPusher pusher = main_thread_only_.delayed_work_queue->CreateTaskPusher();
      if (!is_cancelled) {
        pending_task.set_enqueue_order(enqueue_order);
        // The fence check comes before the push, as in MoveReadyDelayedTasksToWorkQueue.
        ActivateDelayedFenceIfNeeded(pending_task);
        pusher.Push(std::move(pending_task));
      }
      UpdateWakeUp(&lazy_now);
    }
    if (is_cancelled) {
      // Destroyed after the bookkeeping (its destruction may run code), as
      // there.
      Task doomed = std::move(pending_task);
    }
  }
  TraceQueueSize();
}

void TaskQueueImpl::TakeImmediateIncomingQueueTasks(TaskDeque* queue) {
  // Called with the immediate work queue's own emptied deque.
  CHECK(queue->empty());
  // Shrinking while empty moves no tasks. The swap then hands this storage to the incoming queue
  // for later posts.
  queue->MaybeShrinkQueue();
  std::optional<TaskOrder> activated_fence;
  {
    AutoLock lock(any_thread_lock_);
    queue->swap(any_thread_.immediate_incoming_queue);
    UpdateStraightPushBlockedLocked();

    if (main_thread_only_.delayed_fence) {
      // The first task queued at or after the delayed fence time becomes the fence. With a fence
      // time of 50 and tasks queued at 40, 55 and 60, the fence is task 55's order: 40 runs and
      // the rest wait.
      queue->ForEach([&](const Task& task) {
        if (!activated_fence && task.queue_time >= *main_thread_only_.delayed_fence)
          activated_fence = task.task_order();
      });
      if (activated_fence) {
        main_thread_only_.delayed_fence.reset();
        main_thread_only_.current_fence = *activated_fence;
        // The immediate work queue's sets hear about it when the taken tasks
        // are pushed.
        main_thread_only_.immediate_work_queue->InsertFenceSilently(*activated_fence);
      }
    }
    // Refreshes the posters' view now that the work queue has the tasks and a fence may have
    // appeared.
    UpdateCrossThreadQueueStateLocked();
  }
  // The delayed work queue's front may now be blocked: its sets must know,
  // or the selector would run a task past the fence.
  if (activated_fence)
    main_thread_only_.delayed_work_queue->InsertFence(*activated_fence);
}

// Must run under the lock after every change to the incoming queue or the handler list, because
// the fast path in PostImmediateTaskImpl reads it without the lock.
void TaskQueueImpl::UpdateStraightPushBlockedLocked() {
  straight_push_blocked_.store(
      !any_thread_.immediate_incoming_queue.empty() || !any_thread_.on_task_posted_handlers.empty(),
      std::memory_order_relaxed);
}

void TaskQueueImpl::UpdateCrossThreadQueueStateLocked() {
  any_thread_.immediate_work_queue_empty = main_thread_only_.immediate_work_queue->Empty();
  any_thread_.is_enabled = main_thread_only_.is_enabled;
  if (main_thread_only_.throttler) {
    // With a throttler, even a fenced queue wakes on its first post, so the reload can tell the
    // throttler. Without one, a fenced queue does not wake on posts.
    any_thread_.post_immediate_task_should_schedule_work = IsQueueEnabled();
  } else {
    any_thread_.post_immediate_task_should_schedule_work =
        IsQueueEnabled() && !main_thread_only_.current_fence;
  }
}

void TaskQueueImpl::ReloadEmptyImmediateWorkQueue() {
  // exchange also clears the deferral flag.
  if (std::exchange(main_thread_only_.immediate_reload_deferred, false) &&
      !main_thread_only_.immediate_work_queue->Empty()) {
    // Filled on this thread since the refill was put off: every posted task
    // is in the work queue already.
    return;
  }
  // The refill swaps deques, which needs the work queue to be empty.
  CHECK(main_thread_only_.immediate_work_queue->Empty());
  main_thread_only_.immediate_work_queue->TakeImmediateIncomingQueueTasks();
  // The throttler hears about new immediate work only while the queue is enabled.
  if (main_thread_only_.throttler && IsQueueEnabled())
    main_thread_only_.throttler->OnHasImmediateTask();
}

bool TaskQueueImpl::TryDeferImmediateWorkQueueReload() {
  // While the refill waits, posters from other threads still see a non-empty
  // work queue and neither ask for a reload nor wake the thread; that is
  // safe only because the thread is inside DoWork and reloads before it
  // selects again or goes idle. Fences and throttlers act at refill time, so
  // a queue with either refills at once.
  if (!main_thread_only_.is_enabled || main_thread_only_.current_fence ||
      main_thread_only_.delayed_fence || main_thread_only_.throttler) {
    return false;
  }
  // Registers with the manager once per deferral; later calls just report that the reload is still
  // deferred.
  if (!main_thread_only_.immediate_reload_deferred) {
    main_thread_only_.immediate_reload_deferred = true;
    sequence_manager_->DeferImmediateWorkQueueReload(this);
  }
  return true;
}

void TaskQueueImpl::ReloadDeferredImmediateWorkQueue() {
  // Does nothing when the refill already happened or RequeueDeferredNonNestableTask withdrew it.
  if (main_thread_only_.immediate_reload_deferred)
    ReloadEmptyImmediateWorkQueue();
}

void TaskQueueImpl::OnWakeUp(LazyNow* lazy_now, EnqueueOrder enqueue_order) {
  // Ripe tasks move first, so the throttler's OnWakeUp sees the updated heap.
  MoveReadyDelayedTasksToWorkQueue(lazy_now, enqueue_order);
  if (main_thread_only_.throttler)
    main_thread_only_.throttler->OnWakeUp(lazy_now);
}

void TaskQueueImpl::ActivateDelayedFenceIfNeeded(const Task& task) {
  if (!main_thread_only_.delayed_fence)
    return;
  // A task earlier than the fence time leaves the fence pending. With a fence at 100, a run time
  // of 99 returns, while 100 or later puts a fence at this task's order, blocking it and
  // everything after.
  if (main_thread_only_.delayed_fence.value() > task.delayed_run_time)
    return;
  InsertFence(task.task_order());
  main_thread_only_.delayed_fence.reset();
}

void TaskQueueImpl::MoveReadyDelayedTasksToWorkQueue(LazyNow* lazy_now,
                                                     EnqueueOrder enqueue_order) {
  // Set aside: destroying a task may run code that posts or cancels.
  std::vector<Task> cancelled;
  {
    // The pusher tells the work queue sets about pushed tasks when it goes, at the end of this
    // block.
    WorkQueue::TaskPusher pusher = main_thread_only_.delayed_work_queue->CreateTaskPusher();
    DelayedIncomingQueue& heap = main_thread_only_.delayed_incoming_queue;
    while (!heap.empty()) {
      const Task& top = heap.top();
      CHECK(top.task);
      const bool is_cancelled = top.IsCanceled();
      // Cancelled tasks leave the heap even before they are ripe. The loop stops at the first live
      // top that is not yet ripe.
      if (!is_cancelled && lazy_now->Now() < top.earliest_delayed_run_time())
        break;
      Task task = heap.take_top();
      if (is_cancelled) {
        cancelled.push_back(std::move(task));
        continue;
      }
      // Every task moved in one call shares `enqueue_order`.
      task.set_enqueue_order(enqueue_order);
      ActivateDelayedFenceIfNeeded(task);
      pusher.Push(std::move(task));
    }
    // The wake-up is recomputed from the new heap top before the pusher notifies.
    UpdateWakeUp(lazy_now);
  }
  // Cancelled tasks are destroyed after the pusher, with the queue consistent, since destroying a
  // task may run code that posts or cancels.
  cancelled.clear();
}

bool TaskQueueImpl::RemoveAllCanceledDelayedTasksFromFront(LazyNow* lazy_now) {
  std::vector<Task> cancelled;
  DelayedIncomingQueue& heap = main_thread_only_.delayed_incoming_queue;
  // Only cancelled tasks at the top are removed; cancelled tasks deeper in the heap stay until
  // ReclaimMemory sweeps them. Only a removal leads to a new wake-up and a true result.
  while (!heap.empty() && heap.top().IsCanceled())
    cancelled.push_back(heap.take_top());
  if (cancelled.empty())
    return false;
  UpdateWakeUp(lazy_now);
  cancelled.clear();
  return true;
}

void TaskQueueImpl::RemoveCancelableTask(HeapHandle heap_handle) {
  Task removed = main_thread_only_.delayed_incoming_queue.take(heap_handle);
  // Only removing the top changes the next wake-up.
  if (heap_handle.index == 0) {
    LazyNow lazy_now(sequence_manager_->main_thread_clock());
    UpdateWakeUp(&lazy_now);
  }
  // `removed` is destroyed after the heap is consistent again.
}

std::optional<WakeUp> TaskQueueImpl::GetNextDesiredWakeUp() {
  // No wake-up while the heap is empty or the queue is disabled.
  if (main_thread_only_.delayed_incoming_queue.empty() || !IsQueueEnabled())
    return std::nullopt;
  const Task& top_task = main_thread_only_.delayed_incoming_queue.top();
  const QueuePriority default_priority = sequence_manager_->settings().default_priority;
  // Larger numbers are less urgent. With a default priority of 3, a queue at 4 is above default
  // and gets a low-resolution, flexible wake-up even for precise tasks.
  const bool above_default = GetQueuePriority() > default_priority;
  const WakeUpResolution resolution = (has_pending_high_resolution_tasks() && !above_default)
                                          ? WakeUpResolution::kHigh
                                          : WakeUpResolution::kLow;
  subtle::DelayPolicy delay_policy = top_task.delay_policy;
  if (delay_policy == subtle::DelayPolicy::kPrecise && above_default)
    delay_policy = subtle::DelayPolicy::kFlexibleNoSooner;
  // Takes the top task's run time and leeway.
  return WakeUp{top_task.delayed_run_time, top_task.leeway, resolution, delay_policy};
}

void TaskQueueImpl::UpdateWakeUp(LazyNow* lazy_now) {
  std::optional<WakeUp> wake_up = GetNextDesiredWakeUp();
  // For an enabled queue, a throttler may move or drop the wake-up.
  if (main_thread_only_.throttler && IsQueueEnabled()) {
    wake_up = main_thread_only_.throttler->GetNextAllowedWakeUp(
        lazy_now, wake_up, HasTaskToRunImmediatelyOrReadyDelayedTask());
  }
  // A wake-up equal to the scheduled one is not reported again.
  if (wake_up == main_thread_only_.scheduled_wake_up)
    return;
  main_thread_only_.scheduled_wake_up = wake_up;
  if (main_thread_only_.wake_up_queue)
    main_thread_only_.wake_up_queue->SetNextWakeUpForQueue(this, lazy_now, wake_up);
}

bool TaskQueueImpl::IsEmpty() const {
  // The main-thread stores are checked first, so the lock is taken only when they are all empty.
  if (!main_thread_only_.delayed_work_queue->Empty() ||
      !main_thread_only_.delayed_incoming_queue.empty() ||
      !main_thread_only_.immediate_work_queue->Empty()) {
    return false;
  }
  AutoLock lock(any_thread_lock_);
  return any_thread_.immediate_incoming_queue.empty() &&
         any_thread_.cross_thread_delayed_tasks.empty();
}

size_t TaskQueueImpl::GetNumberOfPendingTasks() const {
  // A null work queue means the queue is unregistered, so nothing is pending.
  if (!main_thread_only_.delayed_work_queue)
    return 0;
  size_t task_count = main_thread_only_.delayed_work_queue->Size() +
                      main_thread_only_.immediate_work_queue->Size() +
                      main_thread_only_.delayed_incoming_queue.size();
  AutoLock lock(any_thread_lock_);
  return task_count + any_thread_.immediate_incoming_queue.size() +
         any_thread_.cross_thread_delayed_tasks.size();
}

bool TaskQueueImpl::HasTaskToRunImmediatelyOrReadyDelayedTask() const {
  if (!main_thread_only_.delayed_work_queue->Empty() ||
      !main_thread_only_.immediate_work_queue->Empty()) {
    return true;
  }
  // A heap top whose run time has passed counts as ready even before it moves.
  if (!main_thread_only_.delayed_incoming_queue.empty() &&
      sequence_manager_->NowTicks() >=
          main_thread_only_.delayed_incoming_queue.top().delayed_run_time) {
    return true;
  }
  AutoLock lock(any_thread_lock_);
  // A delayed task from another thread counts until the thread has looked at
  // its time.
  return !any_thread_.immediate_incoming_queue.empty() ||
         !any_thread_.cross_thread_delayed_tasks.empty();
}

QueuePriority TaskQueueImpl::GetQueuePriority() const {
  // The priority is stored as the immediate work queue's set index.
  return static_cast<QueuePriority>(main_thread_only_.immediate_work_queue->work_queue_set_index());
}

void TaskQueueImpl::SetQueuePriority(QueuePriority priority) {
  const QueuePriority previous_priority = GetQueuePriority();
  if (priority == previous_priority)
    return;
  // The selector moves the queue between priority sets. The wake-up is recomputed because its
  // resolution and policy depend on priority.
  sequence_manager_->selector().SetQueuePriority(this, priority);
  LazyNow lazy_now(sequence_manager_->main_thread_clock());
  UpdateWakeUp(&lazy_now);
  const QueuePriority default_priority = sequence_manager_->settings().default_priority;
  // With a default of 3, moving to 4 makes every task count as low priority. Moving back from 4 to
  // 3 counts tasks enqueued from the next sequence number on as unblocked.
  if (priority > default_priority) {
    // Every task now counts as low priority.
    main_thread_only_.enqueue_order_at_which_we_became_unblocked =
        std::numeric_limits<EnqueueOrder>::max();
  } else if (previous_priority > default_priority) {
    main_thread_only_.enqueue_order_at_which_we_became_unblocked =
        sequence_manager_->GetNextSequenceNumber();
  }
}

void TaskQueueImpl::AddTaskObserver(TaskObserver* task_observer) {
  main_thread_only_.task_observers.AddObserver(task_observer);
}

void TaskQueueImpl::RemoveTaskObserver(TaskObserver* task_observer) {
  main_thread_only_.task_observers.RemoveObserver(task_observer);
}

void TaskQueueImpl::InsertFence(InsertFencePosition position) {
  // kNow puts the fence at the next sequence number, so tasks already posted run and later ones
  // wait. Any other position uses a blocking fence, which stops every task.
  const TaskOrder fence =
      position == InsertFencePosition::kNow
          ? TaskOrder::CreateFenceForEnqueueOrder(sequence_manager_->GetNextSequenceNumber())
          : TaskOrder::BlockingFence();
  InsertFence(fence);
}

void TaskQueueImpl::InsertFence(TaskOrder current_fence) {
  // An immediate fence replaces any pending delayed fence.
  main_thread_only_.delayed_fence.reset();
  std::optional<TaskOrder> previous_fence = main_thread_only_.current_fence;
  main_thread_only_.current_fence = current_fence;

  // Each work queue reports whether moving the fence lets its front task run.
  bool front_task_unblocked = main_thread_only_.immediate_work_queue->InsertFence(current_fence);
  front_task_unblocked |= main_thread_only_.delayed_work_queue->InsertFence(current_fence);

  {
    AutoLock lock(any_thread_lock_);
    // An incoming front between the old and the new fence was blocked and now is not: old 10, new
    // 20, front 15.
    if (!front_task_unblocked && previous_fence && *previous_fence < current_fence &&
        !any_thread_.immediate_incoming_queue.empty()) {
      const TaskOrder front = any_thread_.immediate_incoming_queue.front().task_order();
      if (front > *previous_fence && front < current_fence)
        front_task_unblocked = true;
    }
    UpdateCrossThreadQueueStateLocked();
  }

  // An unblocked queue gets a new unblock point and a wake.
  if (IsQueueEnabled() && front_task_unblocked) {
    MarkQueueUnblocked();
    sequence_manager_->ScheduleWork();
  }
}

void TaskQueueImpl::InsertFenceAt(TimeTicks time) {
  // The current fence goes first. The fence time then waits for a task to reach it, either at a
  // reload or when a delayed task moves.
  RemoveFence();
  main_thread_only_.delayed_fence = time;
}

void TaskQueueImpl::RemoveFence() {
  std::optional<TaskOrder> previous_fence = main_thread_only_.current_fence;
  main_thread_only_.current_fence.reset();
  main_thread_only_.delayed_fence.reset();

  bool front_task_unblocked = main_thread_only_.immediate_work_queue->RemoveFence();
  front_task_unblocked |= main_thread_only_.delayed_work_queue->RemoveFence();

  {
    AutoLock lock(any_thread_lock_);
    // An incoming front past the old fence was blocked by it.
    if (!front_task_unblocked && previous_fence && !any_thread_.immediate_incoming_queue.empty()) {
      if (any_thread_.immediate_incoming_queue.front().task_order() > *previous_fence)
        front_task_unblocked = true;
    }
    UpdateCrossThreadQueueStateLocked();
  }

  if (IsQueueEnabled() && front_task_unblocked) {
    MarkQueueUnblocked();
    sequence_manager_->ScheduleWork();
  }
}

bool TaskQueueImpl::BlockedByFence() const {
  if (!main_thread_only_.current_fence)
    return false;
  // If either work queue can run, the queue is not blocked.
  if (!main_thread_only_.immediate_work_queue->BlockedByFence() ||
      !main_thread_only_.delayed_work_queue->BlockedByFence()) {
    return false;
  }
  AutoLock lock(any_thread_lock_);
  if (any_thread_.immediate_incoming_queue.empty())
    return true;
  // With both work queues blocked, the front of the incoming queue decides.
  return any_thread_.immediate_incoming_queue.front().task_order() >
         *main_thread_only_.current_fence;
}

bool TaskQueueImpl::HasActiveFence() {
  // A delayed fence counts once its time has passed, even before a task activates it.
  if (main_thread_only_.delayed_fence &&
      sequence_manager_->NowTicks() > *main_thread_only_.delayed_fence) {
    return true;
  }
  return main_thread_only_.current_fence.has_value();
}

void TaskQueueImpl::MarkQueueUnblocked() {
  // A sequence number is used up for every queue, but only queues at default priority or more
  // urgent move their unblock point; less urgent queues keep every task low priority.
  const EnqueueOrder order = sequence_manager_->GetNextSequenceNumber();
  if (GetQueuePriority() <= sequence_manager_->settings().default_priority)
    main_thread_only_.enqueue_order_at_which_we_became_unblocked = order;
}

bool TaskQueueImpl::WasBlockedOrLowPriority(EnqueueOrder enqueue_order) const {
  // Tasks enqueued before the last unblock point count as blocked or low priority.
  return enqueue_order < main_thread_only_.enqueue_order_at_which_we_became_unblocked;
}

std::unique_ptr<QueueEnabledVoter> TaskQueueImpl::CreateQueueEnabledVoter() {
  // Voters hold a weak pointer from the voter factory, which UnregisterTaskQueue invalidates.
  return std::unique_ptr<QueueEnabledVoter>(
      new QueueEnabledVoter(voter_weak_ptr_factory_.GetWeakPtr()));
}

void TaskQueueImpl::AddQueueEnabledVoter(bool voter_is_enabled) {
  ++main_thread_only_.voter_count;
  if (voter_is_enabled)
    ++main_thread_only_.enabled_voter_count;
}

void TaskQueueImpl::RemoveQueueEnabledVoter(bool voter_is_enabled) {
  --main_thread_only_.voter_count;
  if (voter_is_enabled)
    --main_thread_only_.enabled_voter_count;
}

void TaskQueueImpl::SetThrottler(TaskQueueThrottler* throttler) {
  main_thread_only_.throttler = throttler;
}

void TaskQueueImpl::ResetThrottler() {
  // Dropping the throttler recomputes the wake-up from the queue alone.
  main_thread_only_.throttler = nullptr;
  LazyNow lazy_now(sequence_manager_->main_thread_clock());
  UpdateWakeUp(&lazy_now);
}

void TaskQueueImpl::SetShouldReportPostedTasksWhenDisabled(bool should_report) {
  if (main_thread_only_.should_report_posted_tasks_when_disabled == should_report)
    return;
  // Turning reporting on needs the lifecycles trace category; turning it off always goes through.
  if (should_report && !TRACE_EVENT_CATEGORY_ENABLED("disabled-by-default-lifecycles"))
    return;
  main_thread_only_.should_report_posted_tasks_when_disabled = should_report;
  AutoLock lock(any_thread_lock_);
  // Mirrored for posters on other threads.
  any_thread_.should_report_posted_tasks_when_disabled = should_report;
}

void TaskQueueImpl::SetOnTaskStartedHandler(OnTaskStartedHandler handler) {
  main_thread_only_.on_task_started_handler = std::move(handler);
}

void TaskQueueImpl::SetOnTaskCompletedHandler(OnTaskCompletedHandler handler) {
  main_thread_only_.on_task_completed_handler = std::move(handler);
}

void TaskQueueImpl::SetTaskExecutionTraceLogger(TaskExecutionTraceLogger logger) {
  main_thread_only_.task_execution_trace_logger = std::move(logger);
}

std::unique_ptr<TaskQueueOnTaskPostedHandlerHandle> TaskQueueImpl::AddOnTaskPostedHandler(
    OnTaskPostedHandler handler) {
  // Built before the lock is taken. The handle's destructor removes the handler again.
  std::unique_ptr<TaskQueueOnTaskPostedHandlerHandle> handle(
      new TaskQueueOnTaskPostedHandlerHandle(this));
  AutoLock lock(any_thread_lock_);
  auto& handlers = any_thread_.on_task_posted_handlers;
  // Handlers stay sorted by handle address and are found by binary search; an address already
  // present is not added twice.
  auto it = std::lower_bound(
      handlers.begin(), handlers.end(), handle.get(),
      [](const auto& pair, TaskQueueOnTaskPostedHandlerHandle* key) { return pair.first < key; });
  if (it == handlers.end() || it->first != handle.get())
    handlers.insert(it, {handle.get(), std::move(handler)});
  // Any handler stops the lock-free straight push, since posts must reach the handlers under the
  // lock.
  UpdateStraightPushBlockedLocked();
  return handle;
}

void TaskQueueImpl::RemoveOnTaskPostedHandler(TaskQueueOnTaskPostedHandlerHandle* handle) {
  // Declared outside the lock, so the removed handler is destroyed after the lock is released.
  OnTaskPostedHandler doomed;
  {
    AutoLock lock(any_thread_lock_);
    auto& handlers = any_thread_.on_task_posted_handlers;
    auto it = std::lower_bound(
        handlers.begin(), handlers.end(), handle,
        [](const auto& pair, TaskQueueOnTaskPostedHandlerHandle* key) { return pair.first < key; });
    if (it != handlers.end() && it->first == handle) {
      doomed = std::move(it->second);
      handlers.erase(it);
    }
    UpdateStraightPushBlockedLocked();
  }
}

void TaskQueueImpl::NotifyWillProcessTask(const Task& task, bool was_blocked_or_low_priority) {
  // An empty list is not walked: a walk registers an iterator with it.
  if (main_thread_only_.task_observers.empty())
    return;
  for (TaskObserver& observer : main_thread_only_.task_observers)
    observer.WillProcessTask(task, was_blocked_or_low_priority);
}

void TaskQueueImpl::NotifyDidProcessTask(const Task& task) {
  if (main_thread_only_.task_observers.empty())
    return;
  for (TaskObserver& observer : main_thread_only_.task_observers)
    observer.DidProcessTask(task);
}

void TaskQueueImpl::OnTaskStarted(const Task& task, const TaskTiming& task_timing) {
  if (main_thread_only_.on_task_started_handler)
    main_thread_only_.on_task_started_handler.Run(task, task_timing);
}

void TaskQueueImpl::OnTaskCompleted(const Task& task, TaskTiming* task_timing, LazyNow* lazy_now) {
  // Without a handler, the end time is still recorded here.
  if (main_thread_only_.on_task_completed_handler) {
    main_thread_only_.on_task_completed_handler.Run(task, task_timing, lazy_now);
  } else {
    task_timing->RecordTaskEnd(lazy_now);
  }
}

void TaskQueueImpl::ReclaimMemory(TimeTicks now) {
  if (main_thread_only_.delayed_incoming_queue.empty())
    return;
  // Cancelled tasks anywhere in the heap are swept out.
  std::vector<Task> removed = main_thread_only_.delayed_incoming_queue.SweepCancelledTasks();
  // Destroying a task may unregister this queue.
  removed.clear();
  // Destroying a removed task may have unregistered the queue, which leaves null work queues.
  if (!main_thread_only_.delayed_work_queue)
    return;
  LazyNow lazy_now(now);
  // The top may have changed, so the wake-up is recomputed before shrinking.
  UpdateWakeUp(&lazy_now);
  main_thread_only_.delayed_work_queue->MaybeShrinkQueue();
  main_thread_only_.immediate_work_queue->MaybeShrinkQueue();
  AutoLock lock(any_thread_lock_);
  // The incoming queue is shared with posters, so it shrinks under the lock.
  any_thread_.immediate_incoming_queue.MaybeShrinkQueue();
}

void TaskQueueImpl::RequeueDeferredNonNestableTask(DeferredNonNestableTask task) {
  if (!main_thread_only_.delayed_work_queue)
    return;  // unregistered: the task is destroyed here
  // The task goes back to the front of the work queue it came from.
  if (task.work_queue_type == WorkQueue::QueueType::kDelayed) {
    main_thread_only_.delayed_work_queue->PushNonNestableTaskToFront(std::move(task.task));
    return;
  }
  // ReloadEmptyImmediateWorkQueue CHECKs that the work queue is empty. So a pending reload request
  // and any deferred reload are withdrawn, and posters see a non-empty queue, before the task is
  // pushed.
  if (main_thread_only_.immediate_work_queue->Empty()) {
    // No reload request: the task goes first, before the incoming ones.
    {
      AutoLock lock(any_thread_lock_);
      empty_queues_to_reload_handle_.SetActive(false);
      main_thread_only_.immediate_reload_deferred = false;
      any_thread_.immediate_work_queue_empty = false;
    }
    main_thread_only_.immediate_work_queue->PushNonNestableTaskToFront(std::move(task.task));
  } else {
    main_thread_only_.immediate_work_queue->PushNonNestableTaskToFront(std::move(task.task));
  }
}

void TaskQueueImpl::TraceQueueSize() const {
  if (!TRACE_EVENT_CATEGORY_ENABLED("disabled-by-default-sequence_manager"))
    return;
  // Runs only on the queue's thread while registered, because it reads main-thread stores.
  if (!associated_thread_->IsBoundToCurrentThread() || !main_thread_only_.delayed_work_queue)
    return;
  size_t total;
  {
    AutoLock lock(any_thread_lock_);
    total = any_thread_.immediate_incoming_queue.size() +
            any_thread_.cross_thread_delayed_tasks.size() +
            main_thread_only_.immediate_work_queue->Size() +
            main_thread_only_.delayed_work_queue->Size() +
            main_thread_only_.delayed_incoming_queue.size();
  }
  TRACE_COUNTER("disabled-by-default-sequence_manager", GetName(), static_cast<int32_t>(total));
}

ValueDictionary TaskQueueImpl::AsValue(TimeTicks now, bool force_verbose) const {
  // Held for the whole dump, so the incoming-queue fields agree with each other.
  AutoLock lock(any_thread_lock_);
  ValueDictionary state;
  state.SetString("name", GetName());
  // An unregistered queue reports only its name and this flag.
  if (any_thread_.unregistered) {
    state.SetBoolean("unregistered", true);
    return state;
  }
  state.SetString(
      "task_queue_id",
      FormatString("0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this))));
  state.SetBoolean("enabled", IsQueueEnabled());
  state.SetInteger("any_thread_.immediate_incoming_queuesize",
                   static_cast<int>(any_thread_.immediate_incoming_queue.size()));
  state.SetInteger("delayed_incoming_queue_size",
                   static_cast<int>(main_thread_only_.delayed_incoming_queue.size()));
  state.SetInteger("immediate_work_queue_size",
                   static_cast<int>(main_thread_only_.immediate_work_queue->Size()));
  state.SetInteger("delayed_work_queue_size",
                   static_cast<int>(main_thread_only_.delayed_work_queue->Size()));
  state.SetInteger("any_thread_.immediate_incoming_queuecapacity",
                   static_cast<int>(any_thread_.immediate_incoming_queue.capacity()));
  state.SetInteger("immediate_work_queue_capacity",
                   static_cast<int>(main_thread_only_.immediate_work_queue->Capacity()));
  state.SetInteger("delayed_work_queue_capacity",
                   static_cast<int>(main_thread_only_.delayed_work_queue->Capacity()));
  if (!main_thread_only_.delayed_incoming_queue.empty()) {
    // For example, a top due at 150 ms with now at 100 ms gives 50 ms; a due time in the past
    // gives a negative value.
    const TimeDelta delay = main_thread_only_.delayed_incoming_queue.top().delayed_run_time - now;
    state.SetDouble("delay_to_next_task_ms", static_cast<double>(delay.InMicroseconds()) / 1000.0);
  }
  if (main_thread_only_.current_fence) {
    ValueDictionary fence_state;
    fence_state.SetDouble("enqueue_order",
                          static_cast<double>(main_thread_only_.current_fence->enqueue_order()));
    fence_state.SetBoolean("activated_in_wake_up", !main_thread_only_.delayed_fence.has_value());
    state.SetDictionary("current_fence", std::move(fence_state));
  }
  if (main_thread_only_.delayed_fence) {
    state.SetDouble("delayed_fence_seconds_from_now",
                    (*main_thread_only_.delayed_fence - now).InSecondsF());
  }
  // Per-task lists appear only when forced or when the debug category is on.
  if (force_verbose || TRACE_EVENT_CATEGORY_ENABLED("disabled-by-default-sequence_manager.debug")) {
    ValueList incoming;
    any_thread_.immediate_incoming_queue.ForEach(
        [&](const Task& task) { incoming.Append(TaskAsValue(task, now)); });
    state.SetList("immediate_incoming_queue", std::move(incoming));
    state.SetList("delayed_work_queue", main_thread_only_.delayed_work_queue->AsValue(now));
    state.SetList("immediate_work_queue", main_thread_only_.immediate_work_queue->AsValue(now));
    state.SetList("delayed_incoming_queue", main_thread_only_.delayed_incoming_queue.AsValue(now));
  }
  state.SetInteger("priority", GetQueuePriority());
  return state;
}

}  // namespace base::sequence_manager::internal
