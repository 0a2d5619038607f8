/*
 * Builds the pool's worker groups at construction, can swap them for semaphore-based groups and
 * add a utility group at Start, and then sends each post through the task tracker to the group
 * that the task's priority and thread policy select. Delayed posts wait in the delayed task
 * manager, whose service-thread callback re-enters PostTaskWithSequenceNow once the task is ripe.
 * Fence counters and the command-line switch are folded into one can-run policy, which is pushed
 * to the tracker, each group and the single-thread manager whenever it changes. Shutdown stops
 * delayed work and the service thread before the tracker's shutdown, and Join joins every thread
 * before refused tasks are destroyed.
 */
#include "base/task/thread_pool/thread_pool_impl.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/features.h"
#include "base/message_loop/message_pump.h"
#include "base/task/thread_pool/environment_config.h"
#include "base/task/thread_pool/pooled_sequenced_task_runner.h"
#include "base/task/thread_pool/thread_group_impl.h"
#include "base/task/thread_pool/thread_group_semaphore.h"

namespace base::internal {

namespace {

// Returns false when no command line exists for the process yet, so a pool built before
// command-line setup simply sees no switch; the short-circuit keeps ForCurrentProcess from being
// called then.
bool HasSwitch(const char* name) {
  return CommandLine::IsInitializedForCurrentProcess() &&
         CommandLine::ForCurrentProcess()->HasSwitch(name);
}

// An empty histogram label gives an empty group label rather than ".Foreground"; "installer" with
// "Foreground" gives "installer.Foreground".
std::string GroupLabel(const std::string& histogram_label, const char* group) {
  return histogram_label.empty() ? std::string() : histogram_label + "." + group;
}

std::unique_ptr<ThreadGroup> MakeGroup(bool semaphore,
                                       const std::string& histogram_label,
                                       const char* group_label,
                                       ThreadType thread_type,
                                       TrackedRef<TaskTracker> task_tracker,
                                       TrackedRef<ThreadGroup::Delegate> delegate) {
  // Both kinds receive the same labels, thread type, tracker reference and delegate reference;
  // only the implementation differs.
  if (semaphore) {
    return std::make_unique<ThreadGroupSemaphore>(GroupLabel(histogram_label, group_label),
                                                  group_label, thread_type, std::move(task_tracker),
                                                  std::move(delegate));
  }
  return std::make_unique<ThreadGroupImpl>(GroupLabel(histogram_label, group_label), group_label,
                                           thread_type, std::move(task_tracker),
                                           std::move(delegate));
}

// Moves every task source queued in `from` into a new group of the other
// kind built by `make`, and destroys `from`.
std::unique_ptr<ThreadGroup> ReplaceGroup(std::unique_ptr<ThreadGroup> from,
                                          std::unique_ptr<ThreadGroup> to) {
  // Sources posted before Start sit in `from`; they are handed to `to` before `from` is destroyed
  // when this function returns.
  from->HandoffAllTaskSourcesToOtherThreadGroup(to.get());
  return to;
}

}  // namespace

// No worker exists after construction, so posts made before Start are only queued in these groups;
// the background group exists only when the platform allows that thread type.
ThreadPoolImpl::ThreadPoolImpl(std::string_view histogram_label)
    : histogram_label_(histogram_label),
      single_thread_task_runner_manager_(task_tracker_.GetTrackedRef(), &delayed_task_manager_),
      has_disable_best_effort_switch_(HasSwitch("disable-best-effort-tasks")),
      tracked_ref_factory_(this) {
  // These tracked references are what the factory waits on when the pool is destroyed.
  foreground_thread_group_ =
      MakeGroup(/*semaphore=*/false, histogram_label_, "Foreground", ThreadType::kDefault,
                task_tracker_.GetTrackedRef(), tracked_ref_factory_.GetTrackedRef());
  if (CanUseBackgroundThreadTypeForWorkerThread()) {
    background_thread_group_ =
        MakeGroup(/*semaphore=*/false, histogram_label_, "Background", ThreadType::kBackground,
                  task_tracker_.GetTrackedRef(), tracked_ref_factory_.GetTrackedRef());
  }
}

ThreadPoolImpl::~ThreadPoolImpl() {
  // Destroying queued tasks may post: such posts must not reach a group
  // that is being destroyed.
  accepts_posts_ = false;
  // The groups go first (each frees its held task sources); the tracked
  // reference factory then waits for their references.
  foreground_thread_group_.reset();
  // Resetting a group that was never created does nothing, so the optional groups need no check
  // here.
  utility_thread_group_.reset();
  background_thread_group_.reset();
  // What was refused, also while the groups went.
  task_tracker_.DestroyRefusedTasks();
}

void ThreadPoolImpl::Start(const InitParams& init_params,
                           WorkerThreadObserver* worker_thread_observer) {
  // Start may run once; started_ is set only at the end, after every group has started.
  CHECK(!started_);
  // A pool without its service thread cannot run delayed work.
  CHECK(service_thread_.StartWithOptions(Thread::Options()));

  // The same flag decides both the replacement of the existing groups and the kind of the utility
  // group below, so all groups are of one kind.
  const bool use_semaphore = FeatureList::IsEnabled(features::kThreadGroupSemaphore);
  if (use_semaphore) {
    foreground_thread_group_ = ReplaceGroup(
        std::move(foreground_thread_group_),
        MakeGroup(true, histogram_label_, "Foreground", ThreadType::kDefault,
                  task_tracker_.GetTrackedRef(), tracked_ref_factory_.GetTrackedRef()));
    if (background_thread_group_) {
      background_thread_group_ = ReplaceGroup(
          std::move(background_thread_group_),
          MakeGroup(true, histogram_label_, "Background", ThreadType::kBackground,
                    task_tracker_.GetTrackedRef(), tracked_ref_factory_.GetTrackedRef()));
    }
  }
  // The utility group exists only with the feature on and the utility thread type allowed; queued
  // foreground sources that are not user-blocking are then handed to it, since routing may now
  // send such work there.
  if (FeatureList::IsEnabled(features::kUseUtilityThreadGroup) &&
      CanUseUtilityThreadTypeForWorkerThread()) {
    utility_thread_group_ =
        MakeGroup(use_semaphore, histogram_label_, "Utility", ThreadType::kUtility,
                  task_tracker_.GetTrackedRef(), tracked_ref_factory_.GetTrackedRef());
    foreground_thread_group_->HandoffNonUserBlockingTaskSourcesToOtherThreadGroup(
        utility_thread_group_.get());
  }

  // Applied before any group starts, so workers created by the Start calls below already see the
  // fence counts and the switch.
  UpdateCanRunPolicy();

  scoped_refptr<SequencedTaskRunner> service_thread_task_runner = service_thread_.task_runner();
  delayed_task_manager_.Start(service_thread_task_runner);
  single_thread_task_runner_manager_.Start(worker_thread_observer);

  const ThreadGroup::WorkerEnvironment environment =
      init_params.common_thread_pool_environment == InitParams::CommonThreadPoolEnvironment::COM_MTA
          ? ThreadGroup::WorkerEnvironment::COM_MTA
          : ThreadGroup::WorkerEnvironment::NONE;
  // With 7 foreground threads, min(7, 2) gives 2 best-effort tasks; with 1 thread it gives 1.
  const size_t max_best_effort_tasks = std::min<size_t>(init_params.max_num_foreground_threads, 2);
  foreground_thread_group_->Start(init_params.max_num_foreground_threads, max_best_effort_tasks,
                                  init_params.suggested_reclaim_time, service_thread_task_runner,
                                  worker_thread_observer, environment);
  if (utility_thread_group_) {
    utility_thread_group_->Start(init_params.max_num_utility_threads, max_best_effort_tasks,
                                 init_params.suggested_reclaim_time, service_thread_task_runner,
                                 worker_thread_observer, environment);
  }
  if (background_thread_group_) {
    // The background group gets the best-effort bound as its whole size, e.g. 2 workers at most on
    // an 8-processor setup.
    background_thread_group_->Start(max_best_effort_tasks, max_best_effort_tasks,
                                    init_params.suggested_reclaim_time, service_thread_task_runner,
                                    worker_thread_observer, environment);
  }
  started_ = true;
}

bool ThreadPoolImpl::WasStarted() const {
  return started_;
}

// The delayed task manager and service thread stop first, so no ripe delayed task is posted once
// shutdown is under way.
void ThreadPoolImpl::Shutdown() {
  // Delayed tasks that are not ripe yet never run.
  delayed_task_manager_.Shutdown();
  service_thread_.Stop();

  // Must precede UpdateCanRunPolicy: HasShutdownStarted then forces kAll, which releases fenced
  // block-shutdown work.
  task_tracker_.StartShutdown();
  // Fences no longer hold block-shutdown work back.
  UpdateCanRunPolicy();
  foreground_thread_group_->OnShutdownStarted();
  if (utility_thread_group_)
    utility_thread_group_->OnShutdownStarted();
  if (background_thread_group_)
    background_thread_group_->OnShutdownStarted();
  // Called only after every group has been told that shutdown started.
  task_tracker_.CompleteShutdown();
}

void ThreadPoolImpl::FlushForTesting() {
  task_tracker_.Flush();
}

void ThreadPoolImpl::FlushAsyncForTesting(OneShotClosure flush_callback) {
  task_tracker_.FlushAsync(std::move(flush_callback));
}

void ThreadPoolImpl::Join() {
  // The service thread stops before any worker is joined, so that no delayed
  // task reaches a group whose workers are gone.
  delayed_task_manager_.Shutdown();
  service_thread_.Stop();
  // Single-thread runner threads are joined before the pooled workers.
  single_thread_task_runner_manager_.Join();
  foreground_thread_group_->Join();
  if (utility_thread_group_)
    utility_thread_group_->Join();
  if (background_thread_group_)
    background_thread_group_->Join();
  // No worker is left to run anything posted from now on.
  accepts_posts_ = false;
  // Refused tasks kept by PostTaskWithSequence are destroyed here, on the joining thread.
  task_tracker_.DestroyRefusedTasks();
}

void ThreadPoolImpl::BeginDroppingLateBlockShutdownTasks() {
  // The count belongs to the calling thread; calls nest, and each Begin needs an End on the same
  // thread.
  ++ScopedDropLateBlockShutdownTasks::CurrentThreadCount();
}

void ThreadPoolImpl::EndDroppingLateBlockShutdownTasks() {
  int& count = ScopedDropLateBlockShutdownTasks::CurrentThreadCount();
  // An End without a matching Begin on this thread fails here instead of driving the count
  // negative.
  CHECK(count >= 1);
  --count;
}

size_t ThreadPoolImpl::GetMaxConcurrentNonBlockedTasks(const TaskTraits& traits) const {
  // The group lookup is non-const, hence the const_cast; only the chosen group's limit is read.
  return const_cast<ThreadPoolImpl*>(this)
      ->GetThreadGroupForTraits(traits)
      ->GetMaxConcurrentNonBlockedTasks();
}

void ThreadPoolImpl::BeginFence() {
  // Fences nest: after two BeginFence calls, work is held back until both have ended.
  ++num_fences_;
  UpdateCanRunPolicy();
}

void ThreadPoolImpl::EndFence() {
  CHECK(num_fences_ > 0);
  --num_fences_;
  UpdateCanRunPolicy();
}

void ThreadPoolImpl::BeginBestEffortFence() {
  ++num_best_effort_fences_;
  UpdateCanRunPolicy();
}

void ThreadPoolImpl::EndBestEffortFence() {
  CHECK(num_best_effort_fences_ > 0);
  --num_best_effort_fences_;
  UpdateCanRunPolicy();
}

// No fences and no switch give kAll; any full fence gives kNone; only a best-effort fence or the
// switch gives kForegroundOnly; once shutdown started, kAll whatever the counts.
void ThreadPoolImpl::UpdateCanRunPolicy() {
  CanRunPolicy policy;
  if ((num_fences_ == 0 && num_best_effort_fences_ == 0 && !has_disable_best_effort_switch_) ||
      task_tracker_.HasShutdownStarted()) {
    policy = CanRunPolicy::kAll;
  } else if (num_fences_ != 0) {
    policy = CanRunPolicy::kNone;
  } else {
    policy = CanRunPolicy::kForegroundOnly;
  }
  task_tracker_.SetCanRunPolicy(policy);
  // Each group and the single-thread manager is told, so work held under the old policy can be
  // picked up under the new one.
  foreground_thread_group_->DidUpdateCanRunPolicy();
  if (utility_thread_group_)
    utility_thread_group_->DidUpdateCanRunPolicy();
  if (background_thread_group_)
    background_thread_group_->DidUpdateCanRunPolicy();
  single_thread_task_runner_manager_.DidUpdateCanRunPolicy();
}

bool ThreadPoolImpl::PostDelayedTask(const Location& from_here,
                                     const TaskTraits& traits,
                                     OneShotClosure task,
                                     TimeDelta delay) {
  // A sequence of its own, in parallel mode.
  auto sequence = MakeRefCounted<Sequence>(traits, nullptr, TaskSourceExecutionMode::kParallel);
  // Each post gets its own parallel sequence without a task runner, so unrelated posts never wait
  // on each other.
  return PostTaskWithSequence(
      Task(from_here, std::move(task), TimeTicks::Now(), delay, GetDefaultTaskLeeway()),
      std::move(sequence));
}

scoped_refptr<SequencedTaskRunner> ThreadPoolImpl::CreateSequencedTaskRunner(
    const TaskTraits& traits) {
  // The runner keeps this pool as its delegate; its posts come back through PostTaskWithSequence.
  return MakeRefCounted<PooledSequencedTaskRunner>(traits, this);
}

scoped_refptr<SingleThreadTaskRunner> ThreadPoolImpl::CreateSingleThreadTaskRunner(
    const TaskTraits& traits,
    SingleThreadTaskRunnerThreadMode thread_mode) {
  return single_thread_task_runner_manager_.CreateSingleThreadTaskRunner(traits, thread_mode);
}

ThreadGroup* ThreadPoolImpl::GetThreadGroupForPriority(TaskPriority priority,
                                                       ThreadPolicy thread_policy) {
  const bool prefer_background = thread_policy == ThreadPolicy::PREFER_BACKGROUND;
  // USER_BLOCKING always runs in the foreground; with PREFER_BACKGROUND, USER_VISIBLE uses the
  // utility group and BEST_EFFORT uses background, then utility, whichever exists;
  // MUST_USE_FOREGROUND keeps both in the foreground.
  switch (priority) {
    case TaskPriority::USER_BLOCKING:
      return foreground_thread_group_.get();
    case TaskPriority::USER_VISIBLE:
      if (prefer_background && utility_thread_group_)
        return utility_thread_group_.get();
      return foreground_thread_group_.get();
    case TaskPriority::BEST_EFFORT:
      if (prefer_background && background_thread_group_)
        return background_thread_group_.get();
      if (prefer_background && utility_thread_group_)
        return utility_thread_group_.get();
      return foreground_thread_group_.get();
  }
  // Reached only for a priority outside the enumerators above.
  return foreground_thread_group_.get();
}

ThreadGroup* ThreadPoolImpl::GetThreadGroupForTraits(const TaskTraits& traits) {
  return GetThreadGroupForPriority(traits.priority(), traits.thread_policy());
}

bool ThreadPoolImpl::ShouldYield(const TaskSource* task_source) {
  // The priority is read without a transaction, so it can change concurrently through
  // UpdatePriority.
  ThreadGroup* group =
      GetThreadGroupForPriority(task_source->priority_racy(), task_source->thread_policy());
  // The source belongs to another group now: give the worker back.
  if (!group->IsBoundToCurrentThread())
    return true;
  return group->ShouldYield(task_source->GetSortKey());
}

bool ThreadPoolImpl::PostTaskWithSequence(Task task, const scoped_refptr<Sequence>& sequence) {
  // A null closure fails this CHECK instead of being queued.
  CHECK(task.task);
  if (!accepts_posts_.load(std::memory_order_acquire) ||
      !task_tracker_.WillPostTask(&task, sequence->shutdown_behavior())) {
    // Not destroyed now (its bound arguments may belong to sequences that
    // are shutting down): destroyed at Join, once no pool thread is left.
    task_tracker_.KeepRefusedTask(std::move(task));
    return false;
  }
  // Undelayed tasks are queued now; delayed ones wait in the manager and, once ripe, go to
  // PostTaskWithSequenceNow without passing WillPostTask a second time.
  if (task.delayed_run_time.is_null())
    return PostTaskWithSequenceNow(std::move(task), sequence);

  scoped_refptr<SequencedTaskRunner> task_runner = sequence->task_runner();
  // The callback holds the pool through Unretained, so it relies on Shutdown and Join stopping the
  // delayed manager before the pool goes; it keeps references to the sequence and its runner until
  // it runs or is destroyed.
  delayed_task_manager_.AddDelayedTask(
      std::move(task), BindOneShot(
                           [](ThreadPoolImpl* pool, scoped_refptr<Sequence> ripe_sequence,
                              scoped_refptr<SequencedTaskRunner> runner, Task ripe_task) {
                             pool->PostTaskWithSequenceNow(std::move(ripe_task),
                                                           std::move(ripe_sequence));
                           },
                           Unretained(this), sequence, std::move(task_runner)));
  // True once queued as delayed, even though shutdown can still keep the task from ever running.
  return true;
}

bool ThreadPoolImpl::PostTaskWithSequenceNow(Task task, const scoped_refptr<Sequence>& sequence) {
  TaskSource::Transaction transaction = sequence->BeginTransaction();
  // Asked first: a refusal here must leave the sequence as it was (marked
  // as holding work, an empty sequence would never be queued again).
  if (!task_tracker_.WillPostTaskNow(task, transaction.traits().priority()))
    return false;
  // True only when the sequence must be queued; a second post to a sequence already queued or
  // running just adds its task and registers nothing.
  const bool sequence_should_be_queued = sequence->WillPushImmediateTask(transaction);
  RegisteredTaskSource task_source;
  if (sequence_should_be_queued) {
    task_source = task_tracker_.RegisterTaskSource(sequence);
    // A failed registration returns before the push, leaving the sequence as it was.
    if (!task_source)
      return false;
  }
  sequence->PushImmediateTask(transaction, std::move(task));
  if (task_source) {
    ThreadGroup* const group = GetThreadGroupForTraits(transaction.traits());
    TransactionWithRegisteredTaskSource queued(std::move(task_source), std::move(transaction));
    // A parallel sequence is a post's own: no other thread knows it yet.
    if (sequence->execution_mode() == TaskSourceExecutionMode::kParallel)
      group->PushNewTaskSourceAndWakeUpWorkers(std::move(queued));
    else
      group->PushTaskSourceAndWakeUpWorkers(std::move(queued));
  }
  return true;
}

void ThreadPoolImpl::UpdatePriority(scoped_refptr<TaskSource> task_source, TaskPriority priority) {
  TaskSource::Transaction transaction = task_source->BeginTransaction();
  // An unchanged priority needs no re-sorting or move.
  if (transaction.traits().priority() == priority)
    return;
  ThreadGroup* current_group = GetThreadGroupForTraits(transaction.traits());
  transaction.UpdatePriority(priority);
  ThreadGroup* new_group = GetThreadGroupForTraits(transaction.traits());
  // Staying in the same group only needs the source re-sorted under its new key.
  if (new_group == current_group) {
    current_group->UpdateSortKey(std::move(transaction));
    return;
  }
  RegisteredTaskSource registered = current_group->RemoveTaskSource(*task_source);
  // Nothing is returned when the source is not queued in the old group, for instance while a
  // worker runs it; then only its stored priority changed.
  if (registered) {
    new_group->PushTaskSourceAndWakeUpWorkers(
        TransactionWithRegisteredTaskSource(std::move(registered), std::move(transaction)));
  }
}

}  // namespace base::internal
