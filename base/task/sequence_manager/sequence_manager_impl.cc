/*
 * Lets a thread controller pull tasks from many task queues one at a time. The controller calls
 * SelectNextTask, runs the returned task, then calls DidRunTask. Between tasks it asks
 * GetPendingWakeUp when to run next and passes the answer to SetNextWakeUp, and it calls OnIdle
 * when nothing is ready. Selection first refills empty work queues (through the atomic flag set
 * and the deferred-reload list) and moves due delayed tasks in from the two wake-up queues; then
 * the selector picks a work queue. The execution stack holds the task being run, plus one entry
 * per nested run loop that is running a task. Unregistered queues stay alive until no running task
 * can refer to them.
 */
#include "base/task/sequence_manager/sequence_manager_impl.h"

#include <utility>

#include "base/check.h"
#include "base/json/json_writer.h"
#include "base/random/rand_util.h"
#include "base/strings/string_util.h"
#include "base/task/sequence_manager/thread_controller_with_pump.h"
#include "base/task/sequence_manager/work_queue.h"
#include "base/trace_event/trace_event.h"

namespace base::sequence_manager {

namespace internal {

namespace {

// Set only when the manager is bound to a message pump. The destructor clears it only while it
// still points at this manager.
thread_local SequenceManagerImpl* g_current_sequence_manager = nullptr;

// Once a time read during selection reaches the reclaim deadline, OnIdle reclaims memory and sets
// the next deadline 30 s after that moment, not 30 s after the previous deadline.
constexpr TimeDelta kReclaimMemoryInterval = TimeDelta::Seconds(30);
// Only recorded tasks run at nesting depth 0 that take strictly longer than this get a LongTask
// event; a task of exactly 50 ms gets none.
constexpr TimeDelta kLongTaskTraceEventThreshold = TimeDelta::Milliseconds(50);

// Whether the manager's own slices are recorded.
bool TraceSliceOn() {
  // The notify fast paths check this so that, with the category on, their slices are still written
  // even when no observer or timing needs them.
  return TRACE_EVENT_CATEGORY_ENABLED("disabled-by-default-sequence_manager");
}

}  // namespace

// task_type is read from pending_task, so pending_task must be declared before task_type in the
// struct. Otherwise the field would be read before the task was moved in. The queue's name and
// priority are captured at selection time.
SequenceManagerImpl::ExecutingTask::ExecutingTask(Task&& task,
                                                  TaskQueueImpl* task_queue,
                                                  bool wants_wall_time,
                                                  bool wants_thread_time)
    : pending_task(std::move(task)),
      task_queue(task_queue),
      task_queue_name(task_queue->name()),
      task_timing(wants_wall_time, wants_thread_time),
      priority(task_queue->GetQueuePriority()),
      task_type(pending_task.task_type) {}

// random_generator exists only when randomised sampling is enabled. Only then can the sampling
// rate be above 0, and SelectNextTaskImpl checks that it exists before using it.
SequenceManagerImpl::MainThreadOnly::MainThreadOnly(SequenceManagerImpl* sequence_manager,
                                                    const SequenceManagerSettings& settings)
    : selector(settings.priority_count),
      default_clock(settings.clock),
      wake_up_queue(std::make_unique<DefaultWakeUpQueue>(sequence_manager)),
      non_waking_wake_up_queue(std::make_unique<NonWakingWakeUpQueue>()) {
  if (settings.randomised_sampling_enabled)
    random_generator.emplace(RandUint64(), RandUint64());
}

SequenceManagerImpl::MainThreadOnly::~MainThreadOnly() = default;

// static
std::unique_ptr<SequenceManagerImpl> SequenceManagerImpl::CreateUnbound(
    SequenceManagerSettings settings) {
  // The controller ticks on the clock from the settings until a time domain replaces it.
  auto controller =
      std::make_unique<ThreadControllerWithPump>(settings.clock, settings.controller_option);
  return std::make_unique<SequenceManagerImpl>(std::move(controller), std::move(settings));
}

// static
SequenceManagerImpl::MetricRecordingSettings SequenceManagerImpl::InitializeMetricRecordingSettings(
    bool randomised_sampling_enabled) {
  // Worked case: with sampling enabled and thread ticks supported, a draw below 0.0001 makes this
  // manager sample every task (rate 1.0). Any other draw gives 0.01, so a task samples thread time
  // when NextDouble() < 0.01.
  if (!randomised_sampling_enabled || !ThreadTicks::IsSupported())
    return MetricRecordingSettings{0};
  return MetricRecordingSettings{RandDouble() < 0.0001 ? 1.0 : 0.01};
}

// After settings is moved into settings_, every later initializer reads settings_ and never the
// moved-from parameter. associated_thread_ is fetched before controller_ takes the pointer, which
// depends on the members' declaration order.
SequenceManagerImpl::SequenceManagerImpl(std::unique_ptr<ThreadController> controller,
                                         SequenceManagerSettings settings)
    : associated_thread_(controller->GetAssociatedThread()),
      controller_(std::move(controller)),
      settings_(std::move(settings)),
      metric_recording_settings_(
          InitializeMetricRecordingSettings(settings_.randomised_sampling_enabled)),
      add_queue_time_to_tasks_(settings_.add_queue_time_to_tasks ? 1 : 0),
      main_thread_only_(this, settings_),
      clock_(settings_.clock) {
  TRACE_EVENT_INSTANT("disabled-by-default-sequence_manager", "SequenceManager", "object_created",
                      static_cast<const void*>(this));
  main_thread_only_.selector.SetTaskQueueSelectorObserver(this);
  main_thread_only_.next_time_to_reclaim_memory = NowTicks() + kReclaimMemoryInterval;
  // Done last, so the controller can only reach this manager as its task source once the selector
  // and the reclaim deadline are set up.
  controller_->SetSequencedTaskSource(this);
}

SequenceManagerImpl::~SequenceManagerImpl() {
  TRACE_EVENT_INSTANT("disabled-by-default-sequence_manager", "SequenceManager", "object_deleted",
                      static_cast<const void*>(this));

  // Unregistering destroys tasks, which may unregister other queues.
  while (!main_thread_only_.active_queues.empty()) {
    // begin() is read again after each unregister, so queues that another queue's task teardown
    // removed from the set are not visited.
    TaskQueueImpl* queue = *main_thread_only_.active_queues.begin();
    main_thread_only_.active_queues.erase(main_thread_only_.active_queues.begin());
    main_thread_only_.selector.RemoveQueue(queue);
    // The queue also leaves the deferred-reload list, so no later reload can reach it.
    std::erase(main_thread_only_.queues_with_deferred_reload, queue);
    queue->UnregisterTaskQueue();
  }
  // The queues themselves belong to their TaskQueue handles.

  controller_->RestoreDefaultTaskRunner();

  // The nesting observer was added only when the manager was bound; an unbound manager has nothing
  // to remove.
  main_thread_only_.selector.SetTaskQueueSelectorObserver(nullptr);
  if (main_thread_only_.nesting_observer_registered)
    controller_->RemoveNestingObserver(this);

  for (DestructionObserver& observer : main_thread_only_.destruction_observers)
    observer.WillDestroySequenceManager();

  if (controller_->GetBoundMessagePump() && g_current_sequence_manager == this)
    g_current_sequence_manager = nullptr;

  // TaskQueue handles returned by CreateTaskQueue hold weak pointers from this factory; from here
  // on those pointers are null.
  weak_factory_.InvalidateWeakPtrs();
  // Queues awaiting deletion and the execution stack go with the main-thread
  // block; then the flag set, the work tracker and the controller.
  main_thread_only_.non_nestable_task_queue = {};
  main_thread_only_.task_execution_stack.clear();
  main_thread_only_.queues_to_delete.clear();
}

// Binds only the associated thread and not a pump, so GetCurrent stays null for this manager.
void SequenceManagerImpl::BindToCurrentThread() {
  associated_thread_->BindToCurrentThread();
  CompleteInitializationOnBoundThread();
}

void SequenceManagerImpl::BindToMessagePump(std::unique_ptr<MessagePump> message_pump) {
  controller_->BindToCurrentThread(std::move(message_pump));
  CompleteInitializationOnBoundThread();
}

// Shared tail of both bind paths. The flag tells the destructor whether the nesting observer needs
// removing.
void SequenceManagerImpl::CompleteInitializationOnBoundThread() {
  controller_->AddNestingObserver(this);
  main_thread_only_.nesting_observer_registered = true;
  if (controller_->GetBoundMessagePump())
    g_current_sequence_manager = this;
}

// static
SequenceManagerImpl* SequenceManagerImpl::GetCurrent() {
  return g_current_sequence_manager;
}

// The back of the stack is the innermost running task, because a nested run loop pushes its task
// above the outer one. The result is null when no task is running.
scoped_refptr<SequencedTaskRunner> SequenceManagerImpl::GetTaskRunnerForCurrentTask() {
  if (main_thread_only_.task_execution_stack.empty())
    return nullptr;
  const ExecutingTask& executing_task = main_thread_only_.task_execution_stack.back();
  // Tasks of a queue's default runner hold no reference to it.
  if (!executing_task.pending_task.task_runner)
    return executing_task.task_queue->task_runner();
  return executing_task.pending_task.task_runner;
}

void SequenceManagerImpl::SetNestingObserver(RunLoop::NestingObserver* observer) {
  main_thread_only_.nesting_observer = observer;
}

void SequenceManagerImpl::AddTaskTimeObserver(TaskTimeObserver* task_time_observer) {
  main_thread_only_.task_time_observers.AddObserver(task_time_observer);
}

void SequenceManagerImpl::RemoveTaskTimeObserver(TaskTimeObserver* task_time_observer) {
  main_thread_only_.task_time_observers.RemoveObserver(task_time_observer);
}

void SequenceManagerImpl::AddTaskObserver(TaskObserver* task_observer) {
  main_thread_only_.task_observers.AddObserver(task_observer);
}

void SequenceManagerImpl::RemoveTaskObserver(TaskObserver* task_observer) {
  main_thread_only_.task_observers.RemoveObserver(task_observer);
}

void SequenceManagerImpl::AddDestructionObserver(DestructionObserver* observer) {
  main_thread_only_.destruction_observers.AddObserver(observer);
}

void SequenceManagerImpl::RemoveDestructionObserver(DestructionObserver* observer) {
  main_thread_only_.destruction_observers.RemoveObserver(observer);
}

// Each callback runs once, at the next OnIdle that does not return early because a time domain
// advanced the clock.
void SequenceManagerImpl::RegisterOnNextIdleCallback(OneShotClosure callback) {
  main_thread_only_.on_next_idle_callbacks.push_back(std::move(callback));
}

// While a time domain is set, tasks keep their leeway unchanged. No delayed wake-up goes to the
// controller; OnIdle instead offers the next wake-up to the domain.
void SequenceManagerImpl::SetTimeDomain(TimeDomain* time_domain) {
  CHECK(time_domain);
  time_domain->OnAssignedToSequenceManager(this);
  controller_->SetTickClock(time_domain);
  main_thread_only_.time_domain = time_domain;
  clock_ = time_domain;
}

// Restores the clock from the settings. The domain's pointer back to this manager is left as it
// was.
void SequenceManagerImpl::ResetTimeDomain() {
  controller_->SetTickClock(main_thread_only_.default_clock);
  clock_ = main_thread_only_.default_clock;
  main_thread_only_.time_domain = nullptr;
}

const TickClock* SequenceManagerImpl::GetTickClock() const {
  return clock_;
}

TimeTicks SequenceManagerImpl::NowTicks() const {
  return clock_->NowTicks();
}

// Only the waking queue counts; a non-waking queue never produces a wake-up.
std::optional<WakeUp> SequenceManagerImpl::GetNextDelayedWakeUp() const {
  return main_thread_only_.wake_up_queue->GetNextDesiredWakeUp();
}

void SequenceManagerImpl::SetDefaultTaskRunner(scoped_refptr<SingleThreadTaskRunner> task_runner) {
  controller_->SetDefaultTaskRunner(std::move(task_runner));
}

// A copy, so callers can walk it while tasks they destroy unregister queues.
std::vector<TaskQueueImpl*> SequenceManagerImpl::ActiveQueuesSnapshot() const {
  return std::vector<TaskQueueImpl*>(main_thread_only_.active_queues.begin(),
                                     main_thread_only_.active_queues.end());
}

void SequenceManagerImpl::ReclaimMemory() {
  LazyNow lazy_now(main_thread_clock());
  // Destroying a cancelled task may unregister any queue, also the one being
  // visited: walk a copy and skip what left.
  for (TaskQueueImpl* queue : ActiveQueuesSnapshot()) {
    if (!main_thread_only_.active_queues.contains(queue))
      continue;
    queue->ReclaimMemory(lazy_now.Now());
    if (queue->immediate_work_queue())
      queue->immediate_work_queue()->RemoveAllCanceledTasksFromFront();
    if (queue->delayed_work_queue())
      queue->delayed_work_queue()->RemoveAllCanceledTasksFromFront();
  }
}

// Returns true when no task from a quiescence-monitored queue has run since the previous call.
// NotifyWillProcessTask raises the flag that this clears.
bool SequenceManagerImpl::CheckQuiescenceAndReset() {
  const bool task_was_run = main_thread_only_.task_was_run_on_quiescence_monitored_queue;
  main_thread_only_.task_was_run_on_quiescence_monitored_queue = false;
  return !task_was_run;
}

void SequenceManagerImpl::EnableCrashKeys(const char* name) {
  // 64 matches the async_stack_buffer size that AsyncStackText writes into.
  main_thread_only_.async_stack_crash_key = debug::AllocateCrashKey(name, 64);
}

// static
std::string_view SequenceManagerImpl::AsyncStackText(const PendingTask& task, char (&buffer)[64]) {
  // Written backwards from the end of the buffer.
  char* const end = buffer + sizeof(buffer);
  // Worked case: posted_from program counter 0x1A2 and task_backtrace[0] 0x3 give "0x1A2 0x3". The
  // second value is written first, at the buffer's end. Two 64-bit values take at most 18
  // characters each, plus one space, which is 37 of the 64 bytes.
  char* position = end;
  auto prepend_hex = [&position](uintptr_t value) {
    // do/while writes at least one digit, so a zero value still gives "0x0".
    do {
      *--position = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value);
    *--position = 'x';
    *--position = '0';
  };
  prepend_hex(reinterpret_cast<uintptr_t>(task.task_backtrace[0]));
  *--position = ' ';
  prepend_hex(reinterpret_cast<uintptr_t>(task.posted_from.program_counter()));
  return std::string_view(position, static_cast<size_t>(end - position));
}

void SequenceManagerImpl::SetWorkBatchSize(int work_batch_size) {
  controller_->SetWorkBatchSize(work_batch_size);
}

// A non_waking spec puts the queue's delayed tasks in the wake-up queue that never schedules a
// wake-up. Every new queue starts in the selector at the settings' default priority.
TaskQueue SequenceManagerImpl::CreateTaskQueue(const TaskQueueSpec& spec) {
  WakeUpQueue* wake_up_queue = spec.non_waking ? main_thread_only_.non_waking_wake_up_queue.get()
                                               : main_thread_only_.wake_up_queue.get();
  auto task_queue = std::make_unique<TaskQueueImpl>(this, wake_up_queue, spec);
  main_thread_only_.active_queues.insert(task_queue.get());
  main_thread_only_.selector.AddQueue(task_queue.get(), settings_.default_priority);
  return TaskQueue(std::move(task_queue), GetWeakPtr());
}

// The queue leaves the selector and the deferred list before it is unregistered, so no later
// selection or reload can reach it. Its storage waits in queues_to_delete until a task finishes at
// nesting depth 0 (DidRunTask) or the manager is destroyed.
void SequenceManagerImpl::UnregisterTaskQueue(std::unique_ptr<TaskQueueImpl> task_queue) {
  TRACE_EVENT("sequence_manager", "SequenceManagerImpl::UnregisterTaskQueue", "queue_name",
              task_queue->GetName());
  main_thread_only_.selector.RemoveQueue(task_queue.get());
  std::erase(main_thread_only_.queues_with_deferred_reload, task_queue.get());
  task_queue->UnregisterTaskQueue();
  main_thread_only_.active_queues.erase(task_queue.get());
  // Kept until no task of it can be running.
  TaskQueueImpl* key = task_queue.get();
  main_thread_only_.queues_to_delete[key] = std::move(task_queue);
}

AtomicFlagSet::AtomicFlag SequenceManagerImpl::GetFlagToRequestReloadForEmptyQueue(
    TaskQueueImpl* task_queue) {
  // Both flag kinds live in one set, run by ReloadEmptyWorkQueues. The callback holds the queue
  // unretained, so its flag must be released before the queue is destroyed.
  return empty_queues_to_reload_.AddFlag(
      BindRepeatable(&TaskQueueImpl::ReloadEmptyImmediateWorkQueue, Unretained(task_queue)));
}

AtomicFlagSet::AtomicFlag SequenceManagerImpl::GetFlagToMoveCrossThreadDelayedTasks(
    TaskQueueImpl* task_queue) {
  return empty_queues_to_reload_.AddFlag(
      BindRepeatable(&TaskQueueImpl::MoveCrossThreadDelayedTasks, Unretained(task_queue)));
}

void SequenceManagerImpl::ReloadEmptyWorkQueues() {
  // The work tracker hears of the reload before any queue is refilled.
  work_tracker_.WillReloadImmediateWorkQueues();
  // The flags first: a flagged queue that also put its refill off is settled
  // by its flag's reload, and the deferred one then does nothing.
  empty_queues_to_reload_.RunActiveCallbacks();
  // Each queue leaves the list before its reload, which may tell a throttler
  // (whatever that does to the list, no queue is reloaded twice or after it
  // was unregistered).
  std::vector<TaskQueueImpl*>& deferred = main_thread_only_.queues_with_deferred_reload;
  while (!deferred.empty()) {
    TaskQueueImpl* queue = deferred.back();
    deferred.pop_back();
    queue->ReloadDeferredImmediateWorkQueue();
  }
}

void SequenceManagerImpl::MoveReadyDelayedTasksToWorkQueues(LazyNow* lazy_now) {
  TRACE_EVENT("disabled-by-default-sequence_manager",
              "SequenceManagerImpl::MoveReadyDelayedTasksToWorkQueues");
  // Nothing delayed: no enqueue order is needed (the shared counter is the
  // posting threads' hot spot).
  if (main_thread_only_.wake_up_queue->empty() &&
      main_thread_only_.non_waking_wake_up_queue->empty()) {
    return;
  }
  // One enqueue order for every task that became due together.
  const EnqueueOrder delayed_task_group_enqueue_order = GetNextSequenceNumber();
  // The waking queue moves its tasks first, then the non-waking one, both under the same group
  // order.
  main_thread_only_.wake_up_queue->MoveReadyDelayedTasksToWorkQueues(
      lazy_now, delayed_task_group_enqueue_order);
  main_thread_only_.non_waking_wake_up_queue->MoveReadyDelayedTasksToWorkQueues(
      lazy_now, delayed_task_group_enqueue_order);
}

void SequenceManagerImpl::MaybeSetTaskLeeway(Task* task) const {
  // Under a time domain, leeway is left as posted; otherwise the current thread's leeway is
  // applied.
  if (!main_thread_only_.time_domain)
    task->leeway = GetTaskLeewayForCurrentThread();
}

void SequenceManagerImpl::AllowSyncWork(bool allowed) {
  work_tracker_.SetRunTaskSynchronouslyAllowed(allowed);
}

void SequenceManagerImpl::OnBeginWork() {
  work_tracker_.OnBeginWork();
}

void SequenceManagerImpl::OnWorkAvailable() {
  work_tracker_.OnBeginWork();
}

std::optional<SequencedTaskSource::SelectedTask> SequenceManagerImpl::SelectNextTask(
    LazyNow* lazy_now,
    SelectTaskOption option) {
  // A selected task means the thread is working, so the tracker must not be in its idle state
  // here.
  std::optional<SelectedTask> selected_task = SelectNextTaskImpl(lazy_now, option);
  if (selected_task)
    work_tracker_.AssertNotIdle();
  return selected_task;
}

// A queue that requires timing always gets it. Otherwise timing is recorded only in the outermost
// run loop, and only when a task time observer exists.
bool SequenceManagerImpl::ShouldRecordTaskTiming(const TaskQueueImpl* task_queue) const {
  if (task_queue->RequiresTaskTiming())
    return true;
  return main_thread_only_.nesting_depth == 0 && !main_thread_only_.task_time_observers.empty();
}

std::optional<SequencedTaskSource::SelectedTask> SequenceManagerImpl::SelectNextTaskImpl(
    LazyNow* lazy_now,
    SelectTaskOption option) {
  TRACE_EVENT("disabled-by-default-sequence_manager", "SequenceManagerImpl::SelectNextTask");

  // Order matters: refilled work queues and newly due delayed tasks must be in place before the
  // selector looks.
  ReloadEmptyWorkQueues();
  MoveReadyDelayedTasksToWorkQueues(lazy_now);

  // The memory check only uses a time already read.
  if (lazy_now->has_value() && lazy_now->Now() >= main_thread_only_.next_time_to_reclaim_memory)
    main_thread_only_.memory_reclaim_scheduled = true;

  // Repeats only after dropping cancelled tasks or deferring a non-nestable one. It ends with a
  // task or with nothing.
  for (;;) {
    // The cast relies on the two SelectTaskOption enums having matching values.
    WorkQueue* work_queue = main_thread_only_.selector.SelectWorkQueueToService(
        static_cast<TaskQueueSelector::SelectTaskOption>(option));
    TRACE_EVENT_INSTANT("disabled-by-default-sequence_manager.debug", "SequenceManager", "state",
                        DescribeStateWithSelectedQueue(work_queue));
    if (!work_queue)
      return std::nullopt;

    // Cancelled tasks at the front: drop them and choose again.
    if (work_queue->RemoveAllCanceledTasksFromFront())
      continue;

    // Worked case: at nesting depth 1, a non-nestable front task moves to non_nestable_task_queue.
    // OnExitNestedRunLoop puts it back once the depth returns to 0.
    if (work_queue->GetFrontTask()->nestable == Nestable::kNonNestable &&
        main_thread_only_.nesting_depth > 0) {
      // Waits until the outermost nested loop ends.
      TaskQueueImpl* task_queue = work_queue->task_queue();
      const WorkQueue::QueueType queue_type = work_queue->queue_type();
      main_thread_only_.non_nestable_task_queue.PushBack(TaskQueueImpl::DeferredNonNestableTask{
          work_queue->TakeTaskFromWorkQueue(), task_queue, queue_type});
      continue;
    }

    TaskQueueImpl* task_queue = work_queue->task_queue();
    const bool wants_wall_time = ShouldRecordTaskTiming(task_queue);
    bool wants_thread_time = false;
    // Thread time is only ever sampled for tasks that already record wall time.
    if (wants_wall_time &&
        metric_recording_settings_.task_sampling_rate_for_recording_cpu_time > 0) {
      CHECK(main_thread_only_.random_generator);
      wants_thread_time = main_thread_only_.random_generator->NextDouble() <
                          metric_recording_settings_.task_sampling_rate_for_recording_cpu_time;
    }
    // Moved once, from the work queue's slot to the execution stack.
    main_thread_only_.task_execution_stack.emplace_back(std::move(work_queue->MoveFrontTask()),
                                                        task_queue, wants_wall_time,
                                                        wants_thread_time);
    // The slot was emptied by the move; it is popped only after the stack entry owns the task.
    work_queue->PopMovedFrontTask();
    ExecutingTask& executing_task = main_thread_only_.task_execution_stack.back();

    // Observers run before the crash key is set and before a cancelled task is replaced.
    NotifyWillProcessTask(&executing_task, lazy_now);

    if (main_thread_only_.async_stack_crash_key) {
      debug::SetCrashKeyValue(
          main_thread_only_.async_stack_crash_key,
          AsyncStackText(executing_task.pending_task, main_thread_only_.async_stack_buffer));
    }

    // A task cancelled after it was chosen still counts as selected, but
    // runs nothing.
    if (!executing_task.pending_task.WillRunTask())
      executing_task.pending_task.task = BindOneShot([] {});

    // Points into the stack entry, which stays until DidRunTask pops it.
    return SelectedTask{&executing_task.pending_task,
                        executing_task.task_queue->task_execution_trace_logger(),
                        executing_task.priority, executing_task.task_queue_name};
  }
}

void SequenceManagerImpl::NotifyWillProcessTask(ExecutingTask* executing_task,
                                                LazyNow* time_before_task) {
  TaskQueueImpl* task_queue = executing_task->task_queue;
  // The common case: no observer, no timing and no slices (every slice below
  // is of the one category that TraceSliceOn reads). Nothing to tell.
  if (!executing_task->task_timing.has_wall_time() && !task_queue->should_monitor_quiescence() &&
      main_thread_only_.task_observers.empty() && !task_queue->has_task_observers() &&
      !TraceSliceOn()) {
    return;
  }
  TRACE_EVENT("disabled-by-default-sequence_manager",
              "SequenceManagerImpl::NotifyWillProcessTaskObservers");
  // Raised before the should_notify_observers check, so a monitored queue that does not notify
  // observers still counts for CheckQuiescenceAndReset.
  if (task_queue->should_monitor_quiescence())
    main_thread_only_.task_was_run_on_quiescence_monitored_queue = true;

  // Asked when the task was selected, just before this.
  if (executing_task->task_timing.has_wall_time())
    executing_task->task_timing.Start(time_before_task);

  if (!task_queue->should_notify_observers())
    return;

  // Computed once and shared by the manager's observers and the queue's own.
  const bool was_blocked_or_low_priority =
      task_queue->WasBlockedOrLowPriority(executing_task->pending_task.enqueue_order());
  // An empty list is not walked (a walk registers an iterator with it)
  // unless the walk's slice is traced.
  if (!main_thread_only_.task_observers.empty() || TraceSliceOn()) {
    TRACE_EVENT("disabled-by-default-sequence_manager", "SequenceManager.WillProcessTaskObservers");
    for (TaskObserver& observer : main_thread_only_.task_observers)
      observer.WillProcessTask(executing_task->pending_task, was_blocked_or_low_priority);
  }
  {
    TRACE_EVENT("disabled-by-default-sequence_manager",
                "SequenceManager.QueueNotifyWillProcessTask");
    task_queue->NotifyWillProcessTask(executing_task->pending_task, was_blocked_or_low_priority);
  }
  // Without started timing, neither the time observers nor the queue's OnTaskStarted are told.
  if (executing_task->task_timing.state() == TaskTiming::State::kNotStarted)
    return;
  // Task time observers see only outermost tasks; nested tasks would overlap their parent's time.
  if (main_thread_only_.nesting_depth == 0) {
    TRACE_EVENT("disabled-by-default-sequence_manager",
                "SequenceManager.WillProcessTaskTimeObservers");
    for (TaskTimeObserver& observer : main_thread_only_.task_time_observers)
      observer.WillProcessTask(executing_task->task_timing.start_time());
  }
  {
    TRACE_EVENT("disabled-by-default-sequence_manager", "SequenceManager.QueueOnTaskStarted");
    task_queue->OnTaskStarted(executing_task->pending_task, executing_task->task_timing);
  }
}

// Observers are told before the entry is popped, so they still see the task. Pending queues are
// freed only at depth 0: an outer task's entry may still point at a queue that was unregistered
// during a nested loop.
void SequenceManagerImpl::DidRunTask(LazyNow* lazy_now) {
  work_tracker_.AssertNotIdle();
  CHECK(!main_thread_only_.task_execution_stack.empty());
  ExecutingTask& executing_task = main_thread_only_.task_execution_stack.back();
  NotifyDidProcessTask(&executing_task, lazy_now);
  main_thread_only_.task_execution_stack.pop_back();
  if (main_thread_only_.nesting_depth == 0)
    DeletePendingQueues();
}

void SequenceManagerImpl::NotifyDidProcessTask(ExecutingTask* executing_task,
                                               LazyNow* time_after_task) {
  TaskQueueImpl* task_queue = executing_task->task_queue;
  // Without wall time the timing never started: as above, nothing to tell.
  if (!executing_task->task_timing.has_wall_time() && main_thread_only_.task_observers.empty() &&
      !task_queue->has_task_observers() && !TraceSliceOn()) {
    return;
  }
  TRACE_EVENT("disabled-by-default-sequence_manager",
              "SequenceManagerImpl::NotifyDidProcessTaskObservers");
  if (!task_queue->should_notify_observers())
    return;

  TaskTiming& task_timing = executing_task->task_timing;
  {
    TRACE_EVENT("disabled-by-default-sequence_manager", "SequenceManager.QueueOnTaskCompleted");
    // OnTaskCompleted is told only when wall time was recorded.
    if (task_timing.has_wall_time())
      task_queue->OnTaskCompleted(executing_task->pending_task, &task_timing, time_after_task);
  }

  // Computed again at the task's end, so a time observer added during the task lets the end be
  // recorded.
  const bool record = ShouldRecordTaskTiming(task_queue);
  if (task_timing.state() != TaskTiming::State::kNotStarted) {
    if (record)
      task_timing.RecordTaskEnd(time_after_task);
    if (task_timing.has_wall_time() && main_thread_only_.nesting_depth == 0) {
      TRACE_EVENT("disabled-by-default-sequence_manager",
                  "SequenceManager.DidProcessTaskTimeObservers");
      for (TaskTimeObserver& observer : main_thread_only_.task_time_observers)
        observer.DidProcessTask(task_timing.start_time(), task_timing.end_time());
    }
  }

  if (!main_thread_only_.task_observers.empty() || TraceSliceOn()) {
    TRACE_EVENT("disabled-by-default-sequence_manager", "SequenceManager.DidProcessTaskObservers");
    for (TaskObserver& observer : main_thread_only_.task_observers)
      observer.DidProcessTask(executing_task->pending_task);
  }
  {
    TRACE_EVENT("disabled-by-default-sequence_manager",
                "SequenceManager.QueueNotifyDidProcessTask");
    task_queue->NotifyDidProcessTask(executing_task->pending_task);
  }

  if (record && task_timing.has_wall_time() &&
      task_timing.state() == TaskTiming::State::kFinished) {
    const TimeDelta duration = task_timing.wall_duration();
    if (duration > kLongTaskTraceEventThreshold && main_thread_only_.nesting_depth == 0) {
      double seconds = duration.InSecondsF();
      // Worked case: an unbounded duration is reported as +infinity rather than as the largest
      // finite number of seconds.
      if (duration.is_max())
        seconds = __builtin_inf();
      else if (duration.is_min())
        seconds = -__builtin_inf();
      TRACE_EVENT_INSTANT("tamsel", "LongTask", "duration", seconds);
    }
  }
}

std::optional<WakeUp> SequenceManagerImpl::GetPendingWakeUp(LazyNow* lazy_now,
                                                            SelectTaskOption option) {
  // Cancelled delayed tasks are dropped first, so they cannot make the next wake-up too early.
  main_thread_only_.wake_up_queue->RemoveAllCanceledDelayedTasksFromFront(lazy_now);
  main_thread_only_.non_waking_wake_up_queue->RemoveAllCanceledDelayedTasksFromFront(lazy_now);

  // Refilled first: a queue whose refill was deferred may still hold its
  // entry in the selector while empty.
  ReloadEmptyWorkQueues();
  const auto selector_option = static_cast<TaskQueueSelector::SelectTaskOption>(option);
  // Any ready immediate work means wake now; a default WakeUp stands for "now".
  if (main_thread_only_.selector.GetHighestPendingPriority(selector_option))
    return WakeUp{};  // immediate

  // Callers that skip delayed tasks get no wake-up for them.
  if (option == SelectTaskOption::kSkipDelayedTask)
    return std::nullopt;
  std::optional<WakeUp> next_wake_up = GetNextDelayedWakeUp();
  if (!next_wake_up)
    return std::nullopt;
  // Worked case: with now at 100 ms and a flexible-prefer-early wake-up at 116 ms with 16 ms
  // leeway, the earliest time is 100 ms, so the wake-up is immediate.
  if (lazy_now->Now() >= next_wake_up->earliest_time())
    return WakeUp{};
  // Under a time domain the controller gets no delayed wake-up; OnIdle lets the domain jump its
  // clock instead.
  if (main_thread_only_.time_domain)
    return std::nullopt;
  return next_wake_up;
}

// Follows the same rules as GetPendingWakeUp: no wake-up clears the timer, a due one schedules
// work now, and a time domain suppresses delayed timers.
void SequenceManagerImpl::SetNextWakeUp(LazyNow* lazy_now, std::optional<WakeUp> wake_up) {
  if (!wake_up) {
    controller_->SetNextDelayedDoWork(lazy_now, std::nullopt);
    return;
  }
  if (wake_up->earliest_time() <= lazy_now->Now()) {
    controller_->ScheduleWork();
    return;
  }
  if (main_thread_only_.time_domain) {
    controller_->SetNextDelayedDoWork(lazy_now, std::nullopt);
    return;
  }
  controller_->SetNextDelayedDoWork(lazy_now, wake_up);
}

// Looks only at the waking queue's next wake-up; a precise delay policy counts as high resolution.
bool SequenceManagerImpl::HasPendingHighResolutionTasks() {
  std::optional<WakeUp> wake_up = main_thread_only_.wake_up_queue->GetNextDesiredWakeUp();
  return wake_up && wake_up->delay_policy == subtle::DelayPolicy::kPrecise;
}

// Returns true as soon as the time domain advances its clock, skipping memory reclaim and idle
// callbacks so the controller looks for work again first.
bool SequenceManagerImpl::OnIdle() {
  if (TimeDomain* time_domain = main_thread_only_.time_domain) {
    if (time_domain->MaybeFastForwardToWakeUp(
            main_thread_only_.wake_up_queue->GetNextDesiredWakeUp(),
            controller_->ShouldQuitRunLoopWhenIdle())) {
      return true;
    }
  }

  if (main_thread_only_.memory_reclaim_scheduled) {
    {
      TRACE_EVENT("sequence_manager", "SequenceManagerImpl::MaybeReclaimMemory");
      ReclaimMemory();
    }
    main_thread_only_.next_time_to_reclaim_memory = NowTicks() + kReclaimMemoryInterval;
    main_thread_only_.memory_reclaim_scheduled = false;
  }

  if (!main_thread_only_.on_next_idle_callbacks.empty()) {
    // The callbacks are moved out before any runs, so a callback that registers another leaves it
    // for the next idle.
    std::vector<OneShotClosure> callbacks = std::move(main_thread_only_.on_next_idle_callbacks);
    main_thread_only_.on_next_idle_callbacks.clear();
    for (OneShotClosure& callback : callbacks) {
      if (callback)
        std::move(callback).Run();
    }
  }

  // Inside a nested loop started by a running task, the thread is not idle, so the tracker is not
  // told.
  if (main_thread_only_.task_execution_stack.empty())
    work_tracker_.OnIdle();
  return false;
}

void SequenceManagerImpl::OnBeginNestedRunLoop() {
  // Non-nestable tasks are deferred and time observers are skipped while this is above 0.
  ++main_thread_only_.nesting_depth;
  if (main_thread_only_.nesting_observer)
    main_thread_only_.nesting_observer->OnBeginNestedRunLoop();
}

void SequenceManagerImpl::OnExitNestedRunLoop() {
  --main_thread_only_.nesting_depth;
  if (main_thread_only_.nesting_depth == 0) {
    // The newest goes back first, so the deferred tasks end up at the fronts
    // of their work queues in the order they were deferred.
    LazyNow lazy_now(main_thread_clock());
    while (!main_thread_only_.non_nestable_task_queue.empty()) {
      TaskQueueImpl::DeferredNonNestableTask& deferred =
          main_thread_only_.non_nestable_task_queue.back();
      // Only a task that recorded a queue time gets it reset to now.
      if (!deferred.task.queue_time.is_null())
        deferred.task.queue_time = lazy_now.Now();
      TaskQueueImpl* task_queue = deferred.task_queue;
      task_queue->RequeueDeferredNonNestableTask(std::move(deferred));
      main_thread_only_.non_nestable_task_queue.PopBack();
    }
  }
  if (main_thread_only_.nesting_observer)
    main_thread_only_.nesting_observer->OnExitNestedRunLoop();
}

void SequenceManagerImpl::DeletePendingQueues() {
  main_thread_only_.queues_to_delete.clear();
}

// Delayed tasks still in the wake-up queues are not counted. Only refilled work queues, minus
// cancelled front tasks, decide the answer.
bool SequenceManagerImpl::HasNoPendingWork() {
  ReloadEmptyWorkQueues();
  RemoveAllCanceledTasksFromFrontOfWorkQueues();
  return !main_thread_only_.selector.GetHighestPendingPriority();
}

void SequenceManagerImpl::RemoveAllCanceledTasksFromFrontOfWorkQueues() {
  for (TaskQueueImpl* queue : ActiveQueuesSnapshot()) {
    if (!main_thread_only_.active_queues.contains(queue))
      continue;
    if (queue->delayed_work_queue())
      queue->delayed_work_queue()->RemoveAllCanceledTasksFromFront();
    if (queue->immediate_work_queue())
      queue->immediate_work_queue()->RemoveAllCanceledTasksFromFront();
  }
}

// Queues waiting for deletion are not counted.
size_t SequenceManagerImpl::CountPendingTasks() const {
  size_t count = 0;
  for (TaskQueueImpl* queue : main_thread_only_.active_queues)
    count += queue->GetNumberOfPendingTasks();
  return count;
}

// Queues waiting for deletion are listed apart from the active ones. The selected queue appears
// only when one was passed.
ValueDictionary SequenceManagerImpl::AsValueWithSelectorResult(WorkQueue* selected_work_queue,
                                                               bool force_verbose) const {
  const TimeTicks now = NowTicks();
  ValueDictionary state;
  ValueList active_queues;
  for (TaskQueueImpl* queue : main_thread_only_.active_queues)
    active_queues.Append(queue->AsValue(now, force_verbose));
  state.SetList("active_queues", std::move(active_queues));
  ValueList queues_to_delete;
  for (const auto& pair : main_thread_only_.queues_to_delete)
    queues_to_delete.Append(pair.first->AsValue(now, force_verbose));
  state.SetList("queues_to_delete", std::move(queues_to_delete));
  ValueDictionary selector;
  selector.SetInteger("immediate_starvation_count",
                      main_thread_only_.selector.immediate_starvation_count());
  state.SetDictionary("selector", std::move(selector));
  if (selected_work_queue) {
    state.SetString("selected_queue", selected_work_queue->task_queue()->GetName());
    state.SetString("work_queue_name", selected_work_queue->name());
  }
  ValueDictionary time_domain;
  if (main_thread_only_.time_domain)
    time_domain.SetString("name", main_thread_only_.time_domain->GetName());
  state.SetDictionary("time_domain", std::move(time_domain));
  state.SetDictionary("wake_up_queue", main_thread_only_.wake_up_queue->AsValue(now));
  state.SetDictionary("non_waking_wake_up_queue",
                      main_thread_only_.non_waking_wake_up_queue->AsValue(now));
  return state;
}

// Built on every selection, but only used by a debug trace event.
std::string SequenceManagerImpl::DescribeStateWithSelectedQueue(WorkQueue* work_queue) const {
  std::string json;
  JsonWriter::Write(Value(AsValueWithSelectorResult(work_queue, false)), &json,
                    kJsonWriterMaxDepthLimit);
  return json;
}

std::string SequenceManagerImpl::DescribeStateAsJson() const {
  std::string json;
  JsonWriter::Write(Value(AsValueWithSelectorResult(nullptr, false)), &json,
                    kJsonWriterMaxDepthLimit);
  return json;
}

// force_verbose asks each queue to include its full task list.
std::string SequenceManagerImpl::DescribeAllPendingTasks() const {
  std::string json;
  JsonWriter::Write(Value(AsValueWithSelectorResult(nullptr, true)), &json,
                    kJsonWriterMaxDepthLimit);
  return json;
}

void SequenceManagerImpl::PrioritizeYieldingToNative(TimeTicks prioritize_until) {
  controller_->PrioritizeYieldingToNative(prioritize_until);
}

}  // namespace internal

std::unique_ptr<internal::SequenceManagerImpl> CreateUnboundSequenceManager(
    SequenceManagerSettings settings) {
  return internal::SequenceManagerImpl::CreateUnbound(std::move(settings));
}

// Creates the manager, then binds it to the calling thread and the pump before returning, so
// GetCurrent returns it from then on.
std::unique_ptr<internal::SequenceManagerImpl> CreateSequenceManagerOnCurrentThreadWithPump(
    std::unique_ptr<MessagePump> message_pump,
    SequenceManagerSettings settings) {
  auto manager = internal::SequenceManagerImpl::CreateUnbound(std::move(settings));
  manager->BindToMessagePump(std::move(message_pump));
  return manager;
}

}  // namespace base::sequence_manager
