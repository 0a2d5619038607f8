#include "base/task/thread_pool/task_tracker.h"

#include <optional>
#include <utility>

#include "base/check.h"
#include "base/command_line.h"
#include "base/functional/bind.h"
#include "base/logging/check_error.h"
#include "base/logging/logging.h"
#include "base/task/sequence_local_storage_map.h"
#include "base/task/sequence_token.h"
#include "base/task/task_runner.h"
#include "base/task/thread_pool/task_priority_scope.h"

namespace base::internal {

namespace {

constexpr char kLogBestEffortTasksSwitch[] = "log-best-effort-tasks";
constexpr char kRunTaskTraceName[] = "ThreadPool_RunTask";

// Where the best-effort post log line says it comes from.
constexpr char kLogFile[] = "task_tracker";
constexpr int kLogBestEffortLine = 363;

// The state word: bit 0 is "shutdown started", each blocking item adds 2.
constexpr int32_t kShutdownHasStartedMask = 1;
constexpr int32_t kNumItemsBlockingShutdownIncrement = 2;

bool HasLogBestEffortTasksSwitch() {
  return CommandLine::IsInitializedForCurrentProcess() &&
         CommandLine::ForCurrentProcess()->HasSwitch(kLogBestEffortTasksSwitch);
}

}  // namespace

TaskTracker::TaskTracker()
    : has_log_best_effort_tasks_switch_(HasLogBestEffortTasksSwitch()),
      flush_cv_(&flush_lock_) {}

TaskTracker::~TaskTracker() = default;

void TaskTracker::StartShutdown() {
  AutoLock lock(shutdown_lock_);
  // Called once: the event is never replaced.
  CHECK(!shutdown_event_);
  shutdown_event_ = std::make_unique<WaitableEvent>(WaitableEvent::ResetPolicy::kManual,
                                                    WaitableEvent::InitialState::kNotSignaled);
  const int32_t new_state = state_.fetch_add(1, std::memory_order_acq_rel) + 1;
  CHECK(new_state & kShutdownHasStartedMask);
  if (new_state == kShutdownHasStartedMask)
    shutdown_event_->Signal();
}

void TaskTracker::CompleteShutdown() {
  WaitableEvent* shutdown_event;
  {
    AutoLock lock(shutdown_lock_);
    CHECK(shutdown_event_);
    shutdown_event = shutdown_event_.get();
  }
  BeginCompleteShutdown(*shutdown_event);
  shutdown_event->Wait();

  {
    AutoLock lock(flush_lock_);
    flush_cv_.Broadcast();
  }
  CallFlushCallbacks();
}

bool TaskTracker::HasShutdownStarted() const {
  return (state_.load(std::memory_order_acquire) & kShutdownHasStartedMask) != 0;
}

bool TaskTracker::IsShutdownComplete() const {
  AutoLock lock(shutdown_lock_);
  return shutdown_event_ && shutdown_event_->IsSignaled();
}

void TaskTracker::Flush() {
  AssertFlushAllowed();
  // Counted before the count of sources is read: the last source to go
  // either is seen gone or sees this waiter.
  num_flush_waiters_.fetch_add(1, std::memory_order_seq_cst);
  {
    AutoLock lock(flush_lock_);
    while (num_incomplete_task_sources_.load(std::memory_order_seq_cst) != 0 &&
           !IsShutdownComplete()) {
      flush_cv_.Wait();
    }
  }
  num_flush_waiters_.fetch_sub(1, std::memory_order_relaxed);
}

void TaskTracker::FlushAsync(OneShotClosure flush_callback) {
  CHECK(flush_callback);
  {
    AutoLock lock(flush_lock_);
    flush_callbacks_.PushBack(std::move(flush_callback));
    num_flush_waiters_.fetch_add(1, std::memory_order_seq_cst);
  }
  if (num_incomplete_task_sources_.load(std::memory_order_seq_cst) == 0 || IsShutdownComplete())
    CallFlushCallbacks();
}

bool TaskTracker::WillPostTask(Task* task, TaskShutdownBehavior shutdown_behavior) {
  CHECK(task);
  CHECK(task->task);
  // Every post consumes a number, also one that is refused.
  task->sequence_num = num_tasks_posted_.fetch_add(1, std::memory_order_relaxed);

  if (HasShutdownStarted()) {
    // Only undelayed block-shutdown work, from a thread that does not drop
    // it, may still come in.
    if (shutdown_behavior != TaskShutdownBehavior::BLOCK_SHUTDOWN ||
        !task->delayed_run_time.is_null() ||
        ScopedDropLateBlockShutdownTasks::CurrentThreadCount() > 0) {
      return false;
    }
    // Waits for a StartShutdown in progress to finish.
    AutoLock lock(shutdown_lock_);
  }

  task_annotator_.WillQueueTask("ThreadPool_PostTask", task);
  return true;
}

bool TaskTracker::WillPostTaskNow(const Task& task, TaskPriority priority) const {
  // Delayed tasks never block shutdown, whatever their traits say.
  if (!task.delayed_run_time.is_null() && HasShutdownStarted())
    return false;
  if (has_log_best_effort_tasks_switch_ && priority == TaskPriority::BEST_EFFORT &&
      ShouldLogAtSeverity(LOGGING_INFO)) {
    LogMessage(kLogFile, kLogBestEffortLine, LOGGING_INFO).stream() << task.posted_from.ToString();
  }
  return true;
}

RegisteredTaskSource TaskTracker::RegisterTaskSource(scoped_refptr<TaskSource> task_source) {
  CHECK(task_source);
  if (task_source->shutdown_behavior() == TaskShutdownBehavior::BLOCK_SHUTDOWN) {
    const int32_t previous_state =
        state_.fetch_add(kNumItemsBlockingShutdownIncrement, std::memory_order_acq_rel);
    if (previous_state == kShutdownHasStartedMask) {
      // Nothing blocked the started shutdown any more: it is complete (or is
      // being signaled so), and nobody would wait for this source to run.
      // Admitting it would report work as accepted that never runs.
      DecrementShutdownBlockingCount();
      return RegisteredTaskSource();
    }
    // Admitted while other work still blocks shutdown; waits for a
    // StartShutdown in progress.
    if (previous_state & kShutdownHasStartedMask)
      AutoLock lock(shutdown_lock_);
  } else if (HasShutdownStarted()) {
    return RegisteredTaskSource();
  }
  num_incomplete_task_sources_.fetch_add(1, std::memory_order_acq_rel);
  return RegisteredTaskSource(std::move(task_source), this);
}

void TaskTracker::WillEnqueueJob(Task& job_task) {
  const int32_t sequence_num = num_tasks_posted_.fetch_add(1, std::memory_order_relaxed);
  if (job_task.sequence_num != -1)
    return;
  job_task.sequence_num = sequence_num;
  task_annotator_.WillQueueTask("ThreadPool_PostJob", &job_task);
}

bool TaskTracker::CanRunPriority(TaskPriority priority) const {
  switch (static_cast<CanRunPolicy>(can_run_policy_.load(std::memory_order_relaxed))) {
    case CanRunPolicy::kAll:
      return true;
    case CanRunPolicy::kForegroundOnly:
      return priority > TaskPriority::BEST_EFFORT;
    case CanRunPolicy::kNone:
      return false;
  }
  return false;
}

void TaskTracker::SetCanRunPolicy(CanRunPolicy policy) {
  can_run_policy_.exchange(static_cast<int32_t>(policy), std::memory_order_relaxed);
}

RegisteredTaskSource TaskTracker::RunAndPopNextTask(RegisteredTaskSource task_source) {
  std::optional<TransactionWithRegisteredTaskSource> run_result =
      RunAndPopNextTaskKeepingTransaction(std::move(task_source));
  if (!run_result)
    return RegisteredTaskSource();
  run_result->transaction.Release();
  return std::move(run_result->task_source);
}

std::optional<TransactionWithRegisteredTaskSource> TaskTracker::RunAndPopNextTaskKeepingTransaction(
    RegisteredTaskSource task_source) {
  CHECK(task_source);
  const TaskShutdownBehavior shutdown_behavior = task_source->shutdown_behavior();
  const bool can_run_tasks = BeforeRunTask(shutdown_behavior);

  std::optional<Task> task;
  // User blocking and skip on shutdown until the transaction's are copied.
  TaskTraits traits;
  {
    TaskSource::Transaction transaction = task_source->BeginTransaction();
    if (can_run_tasks)
      task = task_source.TakeTask(&transaction);
    else
      task = task_source.Clear(&transaction);
    traits = transaction.traits();
  }

  if (task) {
    // A delayed task may not run once shutdown started; its bound arguments
    // are still destroyed on the sequence, when the do-nothing closure runs.
    if (!task->delayed_run_time.is_null() && HasShutdownStarted())
      task->task = BindOneShot([](OneShotClosure) {}, std::move(task->task));
    RunTask(std::move(*task), task_source.get(), traits);
  }
  if (can_run_tasks)
    AfterRunTask(shutdown_behavior);

  TaskSource::Transaction transaction = task_source->BeginTransaction();
  if (!task_source.DidProcessTask(&transaction)) {
    transaction.Release();
    return std::nullopt;  // `task_source` unregisters on return.
  }
  return std::optional<TransactionWithRegisteredTaskSource>(
      std::in_place, std::move(task_source), std::move(transaction));
}

void TaskTracker::RunTask(Task task, TaskSource* task_source, const TaskTraits& traits) {
  const ExecutionEnvironment environment = task_source->GetExecutionEnvironment();

  // Block-shutdown tasks that a continue-on-shutdown task posts once
  // shutdown started are dropped: nothing would wait for their poster.
  std::optional<ScopedDropLateBlockShutdownTasks> drop_late_block_shutdown_tasks;
  if (traits.shutdown_behavior() == TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN)
    drop_late_block_shutdown_tasks.emplace();

  TaskScope task_scope(environment.token,
                       task_source->execution_mode() == TaskSourceExecutionMode::kSingleThread,
                       /*is_thread_bound=*/false);
  TaskPriorityScope priority_scope(traits.priority());

  std::optional<SequenceLocalStorageMap> local_storage_for_this_run;
  SequenceLocalStorageMap* sequence_local_storage = environment.sequence_local_storage;
  if (!sequence_local_storage)
    sequence_local_storage = &local_storage_for_this_run.emplace();
  ScopedSetSequenceLocalStorageMapForCurrentThread scoped_sequence_local_storage(
      sequence_local_storage);

  std::optional<SequencedTaskRunner::CurrentDefaultHandle> sequenced_handle;
  std::optional<SingleThreadTaskRunner::CurrentDefaultHandle> single_thread_handle;
  if (environment.sequenced_task_runner) {
    sequenced_handle.emplace(scoped_refptr<SequencedTaskRunner>(environment.sequenced_task_runner));
  } else if (environment.single_thread_task_runner) {
    single_thread_handle.emplace(
        scoped_refptr<SingleThreadTaskRunner>(environment.single_thread_task_runner));
  }

  switch (traits.shutdown_behavior()) {
    case TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN:
      RunContinueOnShutdown(task, traits, task_source);
      break;
    case TaskShutdownBehavior::SKIP_ON_SHUTDOWN:
      RunSkipOnShutdown(task, traits, task_source);
      break;
    case TaskShutdownBehavior::BLOCK_SHUTDOWN:
      RunBlockShutdown(task, traits, task_source);
      break;
  }

  // The bound arguments go in the task's own context (a run has already
  // released them; an unrun callback is released here).
  task.task = OneShotClosure();
}

// Each entry keeps a distinct value alive on its frame so that the three are
// never folded into one; a crash stack then tells the task's behaviour.
[[gnu::noinline]] void TaskTracker::RunContinueOnShutdown(Task& task,
                                                          const TaskTraits& traits,
                                                          TaskSource* task_source) {
  volatile int marker = __LINE__;
  RunTaskImpl(task, traits, task_source);
  (void)marker;
}

[[gnu::noinline]] void TaskTracker::RunSkipOnShutdown(Task& task,
                                                      const TaskTraits& traits,
                                                      TaskSource* task_source) {
  volatile int marker = __LINE__;
  RunTaskImpl(task, traits, task_source);
  (void)marker;
}

[[gnu::noinline]] void TaskTracker::RunBlockShutdown(Task& task,
                                                     const TaskTraits& traits,
                                                     TaskSource* task_source) {
  volatile int marker = __LINE__;
  RunTaskImpl(task, traits, task_source);
  (void)marker;
}

void TaskTracker::RunTaskImpl(Task& task, const TaskTraits& traits, TaskSource* task_source) {
  task_annotator_.RunTask(kRunTaskTraceName, task);
}

void TaskTracker::UnregisterTaskSource(TaskSource* task_source) {
  CHECK(task_source);
  if (task_source->shutdown_behavior() == TaskShutdownBehavior::BLOCK_SHUTDOWN)
    DecrementShutdownBlockingCount();
  if (num_incomplete_task_sources_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      num_flush_waiters_.load(std::memory_order_seq_cst) != 0) {
    {
      AutoLock lock(flush_lock_);
      flush_cv_.Broadcast();
    }
    CallFlushCallbacks();
  }
}

bool TaskTracker::BeforeRunTask(TaskShutdownBehavior shutdown_behavior) {
  switch (shutdown_behavior) {
    case TaskShutdownBehavior::SKIP_ON_SHUTDOWN: {
      // Counted before looking, so that shutdown either sees this task or
      // this task sees shutdown.
      const int32_t previous_state =
          state_.fetch_add(kNumItemsBlockingShutdownIncrement, std::memory_order_acq_rel);
      if (!(previous_state & kShutdownHasStartedMask))
        return true;
      DecrementShutdownBlockingCount();
      return false;
    }
    case TaskShutdownBehavior::BLOCK_SHUTDOWN:
      // The source already counts as blocking.
      return true;
    case TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN:
      return !HasShutdownStarted();
  }
  NOTREACHED();
  return false;
}

void TaskTracker::AfterRunTask(TaskShutdownBehavior shutdown_behavior) {
  if (shutdown_behavior == TaskShutdownBehavior::SKIP_ON_SHUTDOWN)
    DecrementShutdownBlockingCount();
}

void TaskTracker::DecrementShutdownBlockingCount() {
  const int32_t previous_state =
      state_.fetch_sub(kNumItemsBlockingShutdownIncrement, std::memory_order_acq_rel);
  if (previous_state == kNumItemsBlockingShutdownIncrement + kShutdownHasStartedMask)
    SignalShutdownEvent();
}

void TaskTracker::SignalShutdownEvent() {
  AutoLock lock(shutdown_lock_);
  CHECK(shutdown_event_);
  shutdown_event_->Signal();
}

void TaskTracker::CallFlushCallbacks() {
  CircularDeque<OneShotClosure> flush_callbacks;
  {
    AutoLock lock(flush_lock_);
    flush_callbacks = std::move(flush_callbacks_);
    num_flush_waiters_.fetch_sub(static_cast<int32_t>(flush_callbacks.size()),
                                 std::memory_order_relaxed);
  }
  // Each is consumed as it runs; a callback may queue more for a later call.
  while (!flush_callbacks.empty()) {
    OneShotClosure flush_callback = std::move(flush_callbacks.front());
    flush_callbacks.PopFront();
    std::move(flush_callback).Run();
  }
}

void TaskTracker::KeepRefusedTask(Task task) {
  AutoLock lock(refused_tasks_lock_);
  refused_tasks_.push_back(std::move(task));
}

void TaskTracker::DestroyRefusedTasks() {
  std::vector<Task> doomed;
  {
    AutoLock lock(refused_tasks_lock_);
    doomed.swap(refused_tasks_);
  }
  // Destroying a task may post (and be refused) again: repeat until none.
  while (!doomed.empty()) {
    doomed.clear();
    AutoLock lock(refused_tasks_lock_);
    doomed.swap(refused_tasks_);
  }
}

size_t TaskTracker::NumRefusedTasksForTesting() const {
  AutoLock lock(refused_tasks_lock_);
  return refused_tasks_.size();
}

}  // namespace base::internal
