/*
 * Runs a group of worker threads that pull task sources from one shared priority queue, and sizes
 * the number of awake workers to the queued work and the current limits. Callers post through a
 * lock-free incoming list or under the group lock; workers call back through
 * ThreadGroupWorkerDelegate to get work, report finished tasks and report blocking calls. Blocking
 * calls raise the task limit at once (will-block) or after a threshold checked by AdjustMaxTasks
 * on the service thread (may-block). Work that must not run under the group lock, such as starting
 * threads, waking workers, releasing registrations and pushing to another group, is queued on
 * ScopedCommandsExecutor or ScopedReenqueueExecutor. Each of these is declared before the lock, so
 * it runs after the lock is released.
 */
#include "base/task/thread_pool/thread_group.h"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/features.h"
#include "base/functional/bind.h"
#include "base/functional/location.h"
#include "base/logging/check_error.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_base.h"
#include "base/strings/stringprintf.h"
#include "base/system/os_info.h"
#include "base/task/thread_pool/cpu_relax.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/worker_thread_observer.h"
#include "base/trace_event/trace_event.h"
#include "base/win/com_util.h"
#include "base/win/scoped_com_initializer.h"
#include "winsys/com/com.h"

namespace base::internal {

namespace {

// The group whose worker the calling thread is; null elsewhere.
thread_local const ThreadGroup* g_current_thread_group = nullptr;

// How long a may-block scope lasts before it raises max tasks, and how
// often blocked workers are looked at, for groups that are not background /
// that are.
constexpr TimeDelta kForegroundMayBlockThreshold = TimeDelta::Milliseconds(1000);
constexpr TimeDelta kBackgroundMayBlockThreshold = TimeDelta::Seconds(10);
// Each poll period is 1.2 times the threshold that matches it, so one AdjustMaxTasks pass after a
// scheduled delay can find a may-block scope that has already passed its threshold.
constexpr TimeDelta kForegroundBlockedWorkersPollPeriod = TimeDelta::Milliseconds(1200);
constexpr TimeDelta kBackgroundBlockedWorkersPollPeriod = TimeDelta::Seconds(12);

// The max allowed sort key: a priority in the low byte, a worker count in
// the high byte.
uint16_t EncodeSortKey(TaskPriority priority, uint8_t worker_count) {
  // With a worker count of 3 and a priority value p, the result is (3 << 8) | p, which is 768 + p.
  // Only the low 8 bits of a priority and a count that fits in a uint8_t survive the encoding.
  return static_cast<uint16_t>(static_cast<uint16_t>(priority) |
                               (static_cast<uint16_t>(worker_count) << 8));
}
// Inverse of EncodeSortKey for the low byte, for example 768 + p decodes back to p.
TaskPriority PriorityOf(uint16_t encoded) {
  return static_cast<TaskPriority>(encoded & 0xFF);
}
uint8_t WorkerCountOf(uint16_t encoded) {
  // Inverse of EncodeSortKey for the high byte, for example 768 + p decodes back to a count of 3.
  return static_cast<uint8_t>(encoded >> 8);
}

// How many times a taker of the group's lock tries again, a pause apart,
// before it sleeps on the lock.
constexpr int kGroupLockSpins = 64;

// The multithreaded apartment entered through the Windows Runtime's entry
// points; a missing entry point counts as a failed entry.
class ScopedWinrtInitializer : public ScopedWindowsThreadEnvironment {
 public:
  // If combase does not export RoInitialize, hr_ is set to E_FAIL, so Succeeded() reports false
  // and the destructor does not uninitialize.
  ScopedWinrtInitializer() {
    using RoInitializeFunction = winsys::HRESULT (*)(winsys::RO_INIT_TYPE);
    auto ro_initialize =
        reinterpret_cast<RoInitializeFunction>(win::GetCombaseFunction("RoInitialize"));
    // A non-negative HRESULT counts as success, so S_FALSE (already initialized on this thread)
    // also needs a matching RoUninitialize.
    hr_ = ro_initialize ? ro_initialize(winsys::RO_INIT_MULTITHREADED) : winsys::E_FAIL;
  }
  ~ScopedWinrtInitializer() override {
    // Uninitialize only after a successful initialize, to keep each thread's calls balanced.
    if (!Succeeded())
      return;
    using RoUninitializeFunction = void (*)();
    if (auto ro_uninitialize =
            reinterpret_cast<RoUninitializeFunction>(win::GetCombaseFunction("RoUninitialize"))) {
      ro_uninitialize();
    }
  }
  bool Succeeded() const override { return hr_ >= 0; }

 private:
  winsys::HRESULT hr_;
};

// The multithreaded apartment entered through COM itself, for systems older
// than the Windows Runtime.
class ScopedComMultithreadedApartment : public ScopedWindowsThreadEnvironment {
 public:
  // The MTA initializer member enters the apartment when this object is built and leaves it when
  // the object is destroyed.
  bool Succeeded() const override { return com_.Succeeded(); }

 private:
  win::ScopedComInitializer com_{win::ScopedComInitializer::kMTA};
};

// COM_MTA uses the Windows Runtime entry points on systems newer than Windows 7, and plain COM on
// older ones.
std::unique_ptr<ScopedWindowsThreadEnvironment> DefaultScopedWindowsThreadEnvironment(
    ThreadGroup::WorkerEnvironment environment) {
  switch (environment) {
    case ThreadGroup::WorkerEnvironment::NONE:
      return nullptr;
    case ThreadGroup::WorkerEnvironment::COM_MTA:
      if (GetWindowsVersion() > WindowsVersion::kWin7)
        return std::make_unique<ScopedWinrtInitializer>();
      return std::make_unique<ScopedComMultithreadedApartment>();
  }
  // Reached only for an environment value that matches no enumerator.
  return nullptr;
}

// A test-installed factory; null means DefaultScopedWindowsThreadEnvironment is used.
std::atomic<ScopedWindowsThreadEnvironmentFactory> g_environment_factory{nullptr};

}  // namespace

std::unique_ptr<ScopedWindowsThreadEnvironment> GetScopedWindowsThreadEnvironment(
    ThreadGroup::WorkerEnvironment environment) {
  // NONE never builds an environment, not even through a test factory.
  if (environment == ThreadGroup::WorkerEnvironment::NONE)
    return nullptr;
  if (ScopedWindowsThreadEnvironmentFactory factory =
          g_environment_factory.load(std::memory_order_acquire)) {
    return factory(environment);
  }
  return DefaultScopedWindowsThreadEnvironment(environment);
}

void SetScopedWindowsThreadEnvironmentFactoryForTesting(
    ScopedWindowsThreadEnvironmentFactory factory) {
  g_environment_factory.store(factory, std::memory_order_release);
}

// ---- ThreadGroup::ScopedGroupLock ----

ThreadGroup::ScopedGroupLock::ScopedGroupLock(Lock& lock) : lock_(lock) {
  // The lock is tried up to kGroupLockSpins times, with a pause between tries, before the thread
  // blocks on it. Its hold times are short on the hot paths that use it.
  AcquireSpinningFirst(lock_, kGroupLockSpins);
}

// ---- ThreadGroup::ScopedCommandsExecutor ----

ThreadGroup::ScopedCommandsExecutor::ScopedCommandsExecutor(ThreadGroup* outer) : outer_(outer) {}

ThreadGroup::ScopedCommandsExecutor::~ScopedCommandsExecutor() {
  // Wakes and signals are sent first, then queued threads are started, then registrations are
  // dropped. All of this runs after the owning scope has released the group lock, because the
  // executor is declared before that lock.
  if (num_wake_ups_ != 0 || num_signals_ != 0)
    outer_->WakeUpWorkers(*this);
  Flush();
  // Releasing may unregister a source from the tracker (and run flush
  // callbacks): never under the group's lock.
  task_source_to_release_ = RegisteredTaskSource();
  more_task_sources_to_release_.clear();
}

void ThreadGroup::ScopedCommandsExecutor::ScheduleWakeUp(scoped_refptr<WorkerThread> worker) {
  // The first kInlineWakeUps workers are stored in the inline array and the rest go to the vector.
  // wake_up() uses the same split.
  if (num_wake_ups_ < kInlineWakeUps)
    inline_wake_ups_[num_wake_ups_] = std::move(worker);
  else
    more_wake_ups_.push_back(std::move(worker));
  // num_wake_ups_ counts both storage areas, so it is the logical index of the next wake-up.
  ++num_wake_ups_;
}

WorkerThread* ThreadGroup::ScopedCommandsExecutor::wake_up(size_t index) const {
  CHECK(index < num_wake_ups_);
  // For example, if kInlineWakeUps is 4, index 5 reads more_wake_ups_[1].
  return index < kInlineWakeUps ? inline_wake_ups_[index].get()
                                : more_wake_ups_[index - kInlineWakeUps].get();
}

void ThreadGroup::ScopedCommandsExecutor::ScheduleStart(scoped_refptr<WorkerThread> worker) {
  workers_to_start_.push_back(std::move(worker));
}

void ThreadGroup::ScopedCommandsExecutor::ScheduleAdjustMaxTasks() {
  must_schedule_adjust_max_tasks_ = true;
}

void ThreadGroup::ScopedCommandsExecutor::ScheduleReleaseTaskSource(
    RegisteredTaskSource task_source) {
  // The first registration is stored inline; any further ones go to the vector. The destructor
  // clears both.
  if (!task_source_to_release_)
    task_source_to_release_ = std::move(task_source);
  else
    more_task_sources_to_release_.push_back(std::move(task_source));
}

void ThreadGroup::ScopedCommandsExecutor::FlushWorkerCreation(Lock* held_lock) {
  // When nothing is queued, the lock is kept and callers see no gap in their critical section.
  if (workers_to_start_.empty() && !must_schedule_adjust_max_tasks_)
    return;
  // The lock is dropped so threads can start and the adjust task can be posted without holding it.
  // State that the caller read before this call may have changed by the time the lock is taken
  // back.
  held_lock->Release();
  Flush();
  held_lock->Acquire();
}

void ThreadGroup::ScopedCommandsExecutor::Flush() {
  for (scoped_refptr<WorkerThread>& worker : workers_to_start_) {
    // A worker whose thread cannot be created stays in the group without
    // one.
    worker->Start(outer_->worker_thread_observer_);
  }
  // Cleared so that a later Flush (from the destructor) does not start the same workers twice.
  workers_to_start_.clear();

  if (must_schedule_adjust_max_tasks_) {
    // The flag is reset before posting so that each ScheduleAdjustMaxTasks call leads to at most
    // one post.
    must_schedule_adjust_max_tasks_ = false;
    // With no service thread, no adjust is posted, and may-block scopes only raise the limit when
    // upgraded to will-block.
    if (outer_->service_thread_task_runner_) {
      outer_->service_thread_task_runner_->PostDelayedTask(
          Location("ScheduleAdjustMaxTasks", "base\\task\\thread_pool\\thread_group", 611),
          BindOneShot(&ThreadGroup::AdjustMaxTasks, Unretained(outer_)),
          outer_->blocked_workers_poll_period_);
    }
  }
}

// ---- ThreadGroup::ScopedReenqueueExecutor ----

ThreadGroup::ScopedReenqueueExecutor::ScopedReenqueueExecutor() = default;

ThreadGroup::ScopedReenqueueExecutor::~ScopedReenqueueExecutor() {
  // The push to the other group happens only after this group's lock is gone, so one thread never
  // holds two group locks.
  if (destination_)
    destination_->PushTaskSourceAndWakeUpWorkers(std::move(*transaction_with_task_source_));
}

void ThreadGroup::ScopedReenqueueExecutor::SchedulePushTaskSourceAndWakeUpWorkers(
    TransactionWithRegisteredTaskSource transaction_with_task_source,
    ThreadGroup* destination) {
  // Each executor carries at most one deferred push, and it needs a non-null destination.
  CHECK(!destination_);
  CHECK(destination);
  transaction_with_task_source_.emplace(std::move(transaction_with_task_source));
  destination_ = destination;
}

// ---- ThreadGroup ----

ThreadGroup::ThreadGroup(std::string_view histogram_label,
                         std::string_view thread_group_label,
                         ThreadType thread_type_hint,
                         TrackedRef<TaskTracker> task_tracker,
                         TrackedRef<Delegate> delegate)
    : histogram_label_(histogram_label),
      unnecessary_wakeup_histogram_(
          BooleanHistogram::FactoryGet("ThreadPool.UnnecessaryWakeup." + histogram_label_,
                                       HistogramBase::kUploadTargetedFlag)),
      thread_group_label_(thread_group_label),
      thread_type_hint_(thread_type_hint),
      task_tracker_(std::move(task_tracker)),
      delegate_(std::move(delegate)) {
  // Both references are used without checks on every path below.
  CHECK(task_tracker_);
  CHECK(delegate_);
}

ThreadGroup::~ThreadGroup() {
  // A post that raced the end leaves its source to the queue, which clears
  // it with the rest.
  AutoLock lock(lock_);
  // Moves any sources still on the incoming list into the priority queue, so their registrations
  // are released when the queue is destroyed.
  QueueIncomingTaskSourcesLockRequired();
}

// Must be called once, before Join. The settings set here are fixed afterwards, and workers read
// them without the lock.
void ThreadGroup::Start(size_t max_tasks,
                        size_t max_best_effort_tasks,
                        TimeDelta suggested_reclaim_time,
                        scoped_refptr<SequencedTaskRunner> service_thread_task_runner,
                        WorkerThreadObserver* worker_thread_observer,
                        WorkerEnvironment worker_environment,
                        std::optional<TimeDelta> may_block_threshold) {
  const bool background = thread_type_hint_ == ThreadType::kBackground;
  const bool no_worker_reclaim = FeatureList::IsEnabled(features::kNoWorkerThreadReclaim);
  // A feature value below 1 is raised to 1 below, so at least one worker can be created.
  const int max_num_workers_created = features::kMaxNumWorkersCreated.Get();

  ScopedCommandsExecutor executor(this);
  AutoLock lock(lock_);
  // The settings are read without the lock once workers exist.
  CHECK(!started_);
  CHECK(!join_called_.IsSet());
  started_ = true;
  no_worker_reclaim_ = no_worker_reclaim;
  may_block_threshold_ = may_block_threshold.value_or(background ? kBackgroundMayBlockThreshold
                                                                 : kForegroundMayBlockThreshold);
  blocked_workers_poll_period_ =
      background ? kBackgroundBlockedWorkersPollPeriod : kForegroundBlockedWorkersPollPeriod;
  max_num_workers_created_ = static_cast<size_t>(std::max(max_num_workers_created, 1));
  max_tasks_ = max_tasks;
  // initial_max_tasks_ keeps the starting limit, capped at kMaxNumberOfWorkers, while max_tasks_
  // moves up and down as tasks block.
  initial_max_tasks_ = std::min(max_tasks, kMaxNumberOfWorkers);
  max_best_effort_tasks_ = max_best_effort_tasks;
  suggested_reclaim_time_ = suggested_reclaim_time;
  worker_environment_ = worker_environment;
  service_thread_task_runner_ = std::move(service_thread_task_runner);
  worker_thread_observer_ = worker_thread_observer;
  // Creates and schedules the first workers for any work queued before Start. The threads start
  // after the lock is released.
  EnsureEnoughWorkersLockRequired(&executor);
}

void ThreadGroup::Join() {
  // The copy keeps the workers alive and lets them be joined without the lock. A worker leaving
  // its main function takes the lock in OnMainExitImpl, so joining while holding it would
  // deadlock.
  std::vector<scoped_refptr<WorkerThread>> workers_copy;
  {
    ScopedCommandsExecutor executor(this);
    AutoLock lock(lock_);
    priority_queue_.EnableClearSourcesOnDestroy();
    join_called_.Set();
    // After this point, no worker removes itself from workers_, so the copy and workers_ stay in
    // step.
    worker_cleanup_disallowed_ = true;
    workers_copy = workers_;
    WakeUpWorkersForJoinLockRequired(&executor);
  }
  for (const scoped_refptr<WorkerThread>& worker : workers_copy)
    worker->Join();

  // The swapped-out workers are released when this block ends, after the lock it declares later
  // has been released.
  std::vector<scoped_refptr<WorkerThread>> joined;
  {
    AutoLock lock(lock_);
    joined.swap(workers_);
    OnWorkersJoinedLockRequired();
  }
}

void ThreadGroup::UpdateSortKey(TaskSource::Transaction transaction) {
  // The source is moved to the position its current sort key calls for; a higher priority may then
  // need more workers.
  CHECK(transaction.task_source());
  ScopedCommandsExecutor executor(this);
  AutoLock lock(lock_);
  priority_queue_.UpdateSortKey(*transaction.task_source(),
                                transaction.task_source()->GetSortKey());
  EnsureEnoughWorkersLockRequired(&executor);
}

void ThreadGroup::PushTaskSourceAndWakeUpWorkers(
    TransactionWithRegisteredTaskSource transaction_with_task_source) {
  ScopedCommandsExecutor executor(this);
  PushTaskSourceAndWakeUpWorkersImpl(&executor, std::move(transaction_with_task_source));
}

void ThreadGroup::PushNewTaskSourceAndWakeUpWorkers(
    TransactionWithRegisteredTaskSource transaction_with_task_source) {
  // Only parallel sources take the lock-free path, because the incoming link lives on Sequence.
  CHECK(transaction_with_task_source.task_source);
  CHECK(transaction_with_task_source.task_source->execution_mode() ==
        TaskSourceExecutionMode::kParallel);
  // Parallel sources are sequences.
  auto* const sequence = static_cast<Sequence*>(transaction_with_task_source.task_source.get());
  Sequence::IncomingLink& link = sequence->incoming_link();
  // The key and the registration are stored on the sequence itself, so the list needs no
  // allocation.
  link.sort_key = sequence->GetSortKey();
  link.registration = std::move(transaction_with_task_source.task_source);
  // The transaction is released before the sequence is published. After the compare-exchange
  // succeeds, another thread may already be queuing it.
  transaction_with_task_source.transaction.Release();
  Sequence* head = incoming_task_sources_.load(std::memory_order_relaxed);
  // A lock-free push onto the head. On failure, compare_exchange_weak reloads head, and link.next
  // is set again.
  do {
    link.next = head;
  } while (!incoming_task_sources_.compare_exchange_weak(
      head, sequence, std::memory_order_release, std::memory_order_relaxed));
  // The poster that found the list empty queues it, ours included.
  if (head)
    return;
  // Only the poster that found the list empty takes the lock to drain it. Later posters leave
  // their sources for this drain, for a worker with an empty queue, or for the destructor.
  ScopedCommandsExecutor executor(this);
  ScopedGroupLock lock(lock_);
  QueueIncomingTaskSourcesLockRequired();
  EnsureEnoughWorkersLockRequired(&executor);
}

void ThreadGroup::QueueIncomingTaskSourcesLockRequired() {
  // The whole list is taken in one exchange. The acquire pairs with the posters' release, so each
  // link's fields are visible.
  Sequence* newest_first = incoming_task_sources_.exchange(nullptr, std::memory_order_acquire);
  if (!newest_first)
    return;
  Sequence* oldest_first = nullptr;
  // Reverses the newest-first list. For posts A, B, C the list C→B→A becomes A→B→C, so sources
  // enter the queue in posting order.
  while (newest_first) {
    Sequence::IncomingLink& link = newest_first->incoming_link();
    oldest_first = std::exchange(newest_first, std::exchange(link.next, oldest_first));
  }
  while (oldest_first) {
    // The registration keeps the sequence alive; it is taken last.
    Sequence::IncomingLink& link = oldest_first->incoming_link();
    // Each link is cleared before its sequence is queued, so the sequence can be put on the
    // incoming list again.
    oldest_first = std::exchange(link.next, nullptr);
    priority_queue_.Push(std::move(link.registration), link.sort_key);
  }
}

void ThreadGroup::PushTaskSourceAndWakeUpWorkersImpl(
    ScopedCommandsExecutor* executor,
    TransactionWithRegisteredTaskSource transaction_with_task_source) {
  CHECK(transaction_with_task_source.task_source);
  ScopedGroupLock lock(lock_);
  // A handle other than -1 means the source is already in the heap. Pushing it a second time would
  // put one source in the queue twice.
  if (transaction_with_task_source.task_source->immediate_heap_handle() != -1) {
    // Already queued (only the first of concurrent pushes queues it): the
    // extra registration goes after the lock.
    executor->ScheduleReleaseTaskSource(std::move(transaction_with_task_source.task_source));
    return;
  }
  const TaskSourceSortKey sort_key = transaction_with_task_source.task_source->GetSortKey();
  // The transaction is released before the push, because Push takes the registration.
  transaction_with_task_source.transaction.Release();
  priority_queue_.Push(std::move(transaction_with_task_source.task_source), sort_key);
  EnsureEnoughWorkersLockRequired(executor);
}

size_t ThreadGroup::GetMaxConcurrentNonBlockedTasks() const {
  AutoLock lock(lock_);
  // Returns the starting limit, not max_tasks_, which rises while tasks block.
  return initial_max_tasks_;
}

void ThreadGroup::DidUpdateCanRunPolicy() {
  ScopedCommandsExecutor executor(this);
  AutoLock lock(lock_);
  EnsureEnoughWorkersLockRequired(&executor);
}

void ThreadGroup::OnShutdownStarted() {
  ScopedCommandsExecutor executor(this);
  AutoLock lock(lock_);
  // No work is done for a group that never started with capacity or that is already joining.
  if (max_tasks_ == 0 || join_called_.IsSet())
    return;
  for (const scoped_refptr<WorkerThread>& worker : workers_)
    GetWorkerDelegate(worker.get())->OnShutdownStartedLockRequired(&executor);
  EnsureEnoughWorkersLockRequired(&executor);
  // Set after the loop. CanKeepTaskSourceLockRequired then stops workers from keeping their
  // source.
  shutdown_started_ = true;
}

RegisteredTaskSource ThreadGroup::RemoveTaskSource(const TaskSource& task_source) {
  AutoLock lock(lock_);
  RegisteredTaskSource removed = priority_queue_.RemoveTaskSource(task_source);
  // Removing a source can change the queue's top, so the yield key is recomputed.
  UpdateMinAllowedPriorityLockRequired();
  return removed;
}

void ThreadGroup::TakeTaskSources(PriorityQueue& priority_queue) {
  ScopedCommandsExecutor executor(this);
  AutoLock lock(lock_);
  while (!priority_queue.IsEmpty()) {
    // Each source is moved with the key it was queued under, so the ordering is kept.
    const TaskSourceSortKey sort_key = priority_queue.PeekSortKey();
    priority_queue_.Push(priority_queue.PopTaskSource(), sort_key);
  }
  EnsureEnoughWorkersLockRequired(&executor);
}

void ThreadGroup::HandoffAllTaskSourcesToOtherThreadGroup(ThreadGroup* destination) {
  CHECK(destination && destination != this);
  PriorityQueue taken;
  {
    AutoLock lock(lock_);
    // Incoming sources are queued first so that they are handed off too.
    QueueIncomingTaskSourcesLockRequired();
    // The queue is swapped out under this group's lock and given to the destination only after
    // that lock is released, so the two group locks are never held together.
    taken.swap(priority_queue_);
    UpdateMinAllowedPriorityLockRequired();
  }
  destination->TakeTaskSources(taken);
}

void ThreadGroup::HandoffNonUserBlockingTaskSourcesToOtherThreadGroup(ThreadGroup* destination) {
  CHECK(destination && destination != this);
  PriorityQueue kept;
  {
    AutoLock lock(lock_);
    QueueIncomingTaskSourcesLockRequired();
    // User-blocking sources sit at the front of the queue.
    while (!priority_queue_.IsEmpty() &&
           priority_queue_.PeekSortKey().priority() == TaskPriority::USER_BLOCKING) {
      const TaskSourceSortKey sort_key = priority_queue_.PeekSortKey();
      kept.Push(priority_queue_.PopTaskSource(), sort_key);
    }
    // After the swap, this group keeps the user-blocking sources.
    kept.swap(priority_queue_);
    UpdateMinAllowedPriorityLockRequired();
  }
  // `kept` now holds the others.
  destination->TakeTaskSources(kept);
}

bool ThreadGroup::ShouldYield(TaskSourceSortKey sort_key) {
  // A task whose priority can no longer run must always yield.
  if (!task_tracker_->CanRunPriority(sort_key.priority()))
    return true;
  // The key is read without the lock. It may be stale, which at worst lets a worker yield one task
  // later or earlier.
  const uint16_t max_allowed = max_allowed_sort_key_.load(std::memory_order_relaxed);
  const TaskPriority max_allowed_priority = PriorityOf(max_allowed);
  // Nothing waits, or only best-effort work, or the key outranks what waits.
  if (max_allowed_priority == TaskPriority::BEST_EFFORT ||
      sort_key.priority() > max_allowed_priority) {
    return false;
  }
  // A source of the same priority yields only to one that runs on clearly
  // fewer workers.
  if (sort_key.priority() == max_allowed_priority &&
      sort_key.worker_count() <= WorkerCountOf(max_allowed) + 1) {
    return false;
  }
  // One update of the key lets one worker yield; the others see 0.
  const uint16_t taken = max_allowed_sort_key_.exchange(0, std::memory_order_relaxed);
  return PriorityOf(taken) != TaskPriority::BEST_EFFORT;
}

bool ThreadGroup::IsBoundToCurrentThread() const {
  // True only on worker threads of this group, which set the thread-local in OnMainEntryImpl.
  return g_current_thread_group == this;
}

void ThreadGroup::AdjustMaxTasks() {
  ScopedCommandsExecutor executor(this);
  AutoLock lock(lock_);
  // The flag is cleared under the lock, so MaybeScheduleAdjustMaxTasksLockRequired may post again
  // if blocking continues.
  adjust_max_tasks_posted_ = false;
  for (const scoped_refptr<WorkerThread>& worker : workers_)
    GetWorkerDelegate(worker.get())->MaybeIncrementMaxTasksLockRequired();
  EnsureEnoughWorkersLockRequired(&executor);
}

size_t ThreadGroup::NumberOfWorkersForTesting() const {
  AutoLock lock(lock_);
  return workers_.size();
}

size_t ThreadGroup::NumberOfIdleWorkersForTesting() const {
  AutoLock lock(lock_);
  return NumberOfIdleWorkersLockRequired();
}

size_t ThreadGroup::GetMaxTasksForTesting() const {
  AutoLock lock(lock_);
  return max_tasks_;
}

size_t ThreadGroup::GetMaxBestEffortTasksForTesting() const {
  AutoLock lock(lock_);
  return max_best_effort_tasks_;
}

void ThreadGroup::WaitForWorkersIdleForTesting(size_t n) {
  AutoLock lock(lock_);
  // The condition variable is signalled elsewhere as workers go idle, and the count is checked
  // again after each wake.
  while (NumberOfIdleWorkersLockRequired() < n)
    idle_workers_cv_.Wait();
}

void ThreadGroup::WaitForWorkersExitedForTesting(size_t n) {
  AutoLock lock(lock_);
  // Woken by the Broadcast in OnMainExitImpl.
  while (num_workers_exited_ < n)
    workers_exited_cv_.Wait();
}

size_t ThreadGroup::NumberOfWorkersExitedForTesting() const {
  AutoLock lock(lock_);
  return num_workers_exited_;
}

size_t ThreadGroup::GetNumAdditionalWorkersForBestEffortTaskSourcesLockRequired() const {
  const size_t num_queued =
      priority_queue_.GetNumTaskSourcesWithPriority(TaskPriority::BEST_EFFORT);
  // No workers are needed when best-effort work is queued but may not run.
  if (num_queued == 0 || !task_tracker_->CanRunPriority(TaskPriority::BEST_EFFORT))
    return 0;
  if (priority_queue_.PeekSortKey().priority() == TaskPriority::BEST_EFFORT) {
    // The top source is worth its remaining concurrency, the others one
    // worker each.
    return std::max<size_t>(
        1, num_queued + priority_queue_.PeekTaskSource()->GetRemainingConcurrency() - 1);
  }
  // Best-effort sources below a higher-priority top count as one worker each.
  return num_queued;
}

size_t ThreadGroup::GetNumAdditionalWorkersForForegroundTaskSourcesLockRequired() const {
  const size_t num_queued =
      priority_queue_.GetNumTaskSourcesWithPriority(TaskPriority::USER_VISIBLE) +
      priority_queue_.GetNumTaskSourcesWithPriority(TaskPriority::USER_BLOCKING);
  // Foreground work is counted only when USER_BLOCKING may run.
  if (num_queued == 0 || !task_tracker_->CanRunPriority(TaskPriority::USER_BLOCKING))
    return 0;
  const TaskPriority top_priority = priority_queue_.PeekSortKey().priority();
  if (top_priority == TaskPriority::USER_VISIBLE || top_priority == TaskPriority::USER_BLOCKING) {
    // As for best effort: the top source counts for its remaining concurrency, and each other
    // foreground source counts as one worker.
    return std::max<size_t>(
        1, num_queued + priority_queue_.PeekTaskSource()->GetRemainingConcurrency() - 1);
  }
  return num_queued;
}

size_t ThreadGroup::GetDesiredNumAwakeWorkersLockRequired() const {
  // Best-effort workers are capped at max_best_effort_tasks_, but never below the number already
  // running.
  const size_t num_running_or_queued_best_effort =
      num_running_best_effort_tasks_ +
      GetNumAdditionalWorkersForBestEffortTaskSourcesLockRequired();
  const size_t best_effort_workers =
      std::max(std::min(num_running_or_queued_best_effort, max_best_effort_tasks_),
               num_running_best_effort_tasks_);
  const size_t foreground_workers = (num_running_tasks_ - num_running_best_effort_tasks_) +
                                    GetNumAdditionalWorkersForForegroundTaskSourcesLockRequired();
  // For example, with 5 running tasks (2 best-effort), 4 more best-effort wanted, a best-effort
  // limit of 3 and 2 more foreground wanted: best effort gives max(min(6, 3), 2) = 3, foreground
  // gives 3 + 2 = 5, and the total of 8 is capped by max_tasks_ of 6 to 6.
  return std::min({best_effort_workers + foreground_workers, max_tasks_, kMaxNumberOfWorkers});
}

void ThreadGroup::UpdateMinAllowedPriorityLockRequired() {
  // A yield is only asked for when work waits and every task slot is taken. Otherwise 0 is stored
  // and ShouldYield returns false.
  if (priority_queue_.IsEmpty() || num_running_tasks_ < max_tasks_) {
    max_allowed_sort_key_.store(0, std::memory_order_relaxed);
    return;
  }
  const TaskSourceSortKey& top = priority_queue_.PeekSortKey();
  max_allowed_sort_key_.store(EncodeSortKey(top.priority(), top.worker_count()),
                              std::memory_order_relaxed);
}

void ThreadGroup::IncrementTasksRunningLockRequired(TaskPriority priority) {
  ++num_running_tasks_;
  if (priority == TaskPriority::BEST_EFFORT)
    ++num_running_best_effort_tasks_;
  // Each counter change below recomputes the yield key, because it depends on num_running_tasks_
  // and max_tasks_.
  UpdateMinAllowedPriorityLockRequired();
}

void ThreadGroup::DecrementTasksRunningLockRequired(TaskPriority priority) {
  // Each decrement must match an earlier increment for the same priority.
  CHECK(num_running_tasks_ > 0);
  --num_running_tasks_;
  if (priority == TaskPriority::BEST_EFFORT) {
    CHECK(num_running_best_effort_tasks_ > 0);
    --num_running_best_effort_tasks_;
  }
  UpdateMinAllowedPriorityLockRequired();
}

void ThreadGroup::IncrementMaxTasksLockRequired() {
  ++max_tasks_;
  UpdateMinAllowedPriorityLockRequired();
}

void ThreadGroup::DecrementMaxTasksLockRequired() {
  CHECK(max_tasks_ > 0);
  --max_tasks_;
  UpdateMinAllowedPriorityLockRequired();
}

void ThreadGroup::IncrementMaxBestEffortTasksLockRequired() {
  ++max_best_effort_tasks_;
  UpdateMinAllowedPriorityLockRequired();
}

void ThreadGroup::DecrementMaxBestEffortTasksLockRequired() {
  CHECK(max_best_effort_tasks_ > 0);
  --max_best_effort_tasks_;
  UpdateMinAllowedPriorityLockRequired();
}

void ThreadGroup::MaybeScheduleAdjustMaxTasksLockRequired(ScopedCommandsExecutor* executor) {
  // Either reason below needs an unresolved may-block call: none, nothing
  // to count.
  if (adjust_max_tasks_posted_ ||
      (num_unresolved_may_block_ <= 0 && num_unresolved_best_effort_may_block_ <= 0)) {
    return;
  }
  const size_t additional_best_effort =
      GetNumAdditionalWorkersForBestEffortTaskSourcesLockRequired();
  // Best-effort work exceeds its limit while some best-effort task is in an unresolved may-block
  // scope.
  const bool best_effort_waits_on_blocked =
      num_running_best_effort_tasks_ + additional_best_effort > max_best_effort_tasks_ &&
      num_unresolved_best_effort_may_block_ > 0;
  // The 1 leaves room for an idle worker.
  const bool work_waits_on_blocked =
      num_running_tasks_ + additional_best_effort +
              GetNumAdditionalWorkersForForegroundTaskSourcesLockRequired() + 1 >
          max_tasks_ &&
      num_unresolved_may_block_ > 0;
  if (!best_effort_waits_on_blocked && !work_waits_on_blocked)
    return;
  executor->ScheduleAdjustMaxTasks();
  adjust_max_tasks_posted_ = true;
}

void ThreadGroup::ReEnqueueTaskSourceLockRequired(
    ScopedCommandsExecutor* workers_executor,
    ScopedReenqueueExecutor* reenqueue_executor,
    TransactionWithRegisteredTaskSource transaction_with_task_source,
    TimeTicks now) {
  ThreadGroup* const destination =
      delegate_->GetThreadGroupForTraits(transaction_with_task_source.transaction.traits());
  // WillReEnqueue is called before any branch, including the one that sends the source to another
  // group.
  const bool push = transaction_with_task_source.task_source.WillReEnqueue(
      now, &transaction_with_task_source.transaction);

  if (destination != this) {
    // The push to another group is deferred until this group's lock has been released.
    reenqueue_executor->SchedulePushTaskSourceAndWakeUpWorkers(
        std::move(transaction_with_task_source), destination);
    return;
  }

  // Another registration of this source is already queued, so this one is only released.
  if (transaction_with_task_source.task_source->immediate_heap_handle() != -1) {
    workers_executor->ScheduleReleaseTaskSource(
        std::move(transaction_with_task_source.task_source));
  } else if (push) {
    const TaskSourceSortKey sort_key = transaction_with_task_source.task_source->GetSortKey();
    transaction_with_task_source.transaction.Release();
    priority_queue_.Push(std::move(transaction_with_task_source.task_source), sort_key);
  } else {
    // Nothing is ready: the registration ends, after the lock (its release
    // may run flush callbacks).
    workers_executor->ScheduleReleaseTaskSource(
        std::move(transaction_with_task_source.task_source));
  }
  // Re-queuing or releasing can change how many workers are wanted.
  EnsureEnoughWorkersLockRequired(workers_executor);
}

RegisteredTaskSource ThreadGroup::TakeRegisteredTaskSource(ScopedCommandsExecutor* executor) {
  CHECK(!priority_queue_.IsEmpty());
  // WillRunTask is asked of the top source. Its answer decides whether the source is dropped,
  // popped or shared.
  const TaskSource::RunStatus run_status = priority_queue_.PeekTaskSource().WillRunTask();

  if (run_status == TaskSource::RunStatus::kDisallowed) {
    executor->ScheduleReleaseTaskSource(priority_queue_.PopTaskSource());
    // An empty result makes GetWorkLockRequired's loop try the next source.
    return RegisteredTaskSource();
  }
  if (run_status == TaskSource::RunStatus::kAllowedSaturated)
    return priority_queue_.PopTaskSource();

  // More workers may run the source: it stays queued under a new
  // registration and this worker gets the old one.
  RegisteredTaskSource task_source = task_tracker_->RegisterTaskSource(
      scoped_refptr<TaskSource>(priority_queue_.PeekTaskSource().get()));
  // If the tracker refuses a new registration, the worker takes the source out of the queue
  // instead.
  if (!task_source)
    return priority_queue_.PopTaskSource();
  // The queue keeps the new registration and the worker gets the old one. The key is updated
  // because the worker count changed.
  std::swap(task_source, priority_queue_.PeekTaskSource());
  priority_queue_.UpdateSortKey(*task_source, task_source->GetSortKey());
  return task_source;
}

bool ThreadGroup::CanKeepTaskSourceLockRequired(const TransactionWithRegisteredTaskSource& finished,
                                                const ThreadGroupWorkerDelegate& worker_delegate,
                                                bool worker_may_keep_working) const {
  // The worker keeps its source only when no other work is queued or incoming, and shutdown has
  // not begun.
  if (!worker_may_keep_working || shutdown_started_ || !priority_queue_.IsEmpty() ||
      incoming_task_sources_.load(std::memory_order_relaxed)) {
    return false;
  }
  const TaskSource& task_source = *finished.task_source;
  // Only sequenced sources that are not already in the queue can be kept.
  if (task_source.execution_mode() != TaskSourceExecutionMode::kSequenced ||
      task_source.immediate_heap_handle() != -1) {
    return false;
  }
  const TaskTraits traits = finished.transaction.traits();
  const TaskPriority priority = traits.priority();
  // The priority must match the slot this worker holds, the source must still belong to this group
  // and its priority must still be allowed to run.
  if (worker_delegate.current_task_priority_ != priority ||
      worker_delegate.incremented_max_tasks_for_shutdown_ ||
      delegate_->GetThreadGroupForTraits(traits) != this ||
      !task_tracker_->CanRunPriority(priority)) {
    return false;
  }
  // The worker counts as running one: it may go on as long as the count
  // does not exceed the limit.
  return priority != TaskPriority::BEST_EFFORT ||
         num_running_best_effort_tasks_ <= max_best_effort_tasks_;
}

RegisteredTaskSource ThreadGroup::GetWorkLockRequired(ScopedCommandsExecutor* executor,
                                                      WorkerThread* worker) {
  // The delegate belongs to this group's worker.
  ThreadGroupWorkerDelegate* const worker_delegate = GetWorkerDelegate(worker);
  // Sources left on the incoming list are queued by the poster that holds
  // the queuing duty; a worker with nothing else to do takes them itself
  // rather than going idle (that poster may have been preempted).
  if (priority_queue_.IsEmpty())
    QueueIncomingTaskSourcesLockRequired();
  EnsureEnoughWorkersLockRequired(executor);
  // New workers are started with the lock briefly released. The checks below run on state read
  // after it is taken again.
  executor->FlushWorkerCreation(&lock_);

  // The worker delegate decides whether this worker may take work now, for example an excess
  // worker beyond the wanted count.
  if (!worker_delegate->CanGetWorkLockRequired(executor, worker))
    return RegisteredTaskSource();

  RegisteredTaskSource task_source;
  TaskPriority priority = TaskPriority::BEST_EFFORT;
  while (!task_source && !priority_queue_.IsEmpty()) {
    priority = priority_queue_.PeekSortKey().priority();
    // The queue's top is its highest priority. If that priority cannot run, or best effort is at
    // its limit, nothing lower in the queue can run either.
    if (!task_tracker_->CanRunPriority(priority) ||
        (priority == TaskPriority::BEST_EFFORT &&
         num_running_best_effort_tasks_ >= max_best_effort_tasks_)) {
      break;
    }
    task_source = TakeRegisteredTaskSource(executor);
  }
  if (!task_source) {
    // With no runnable source, the worker is handed to the delegate to become idle.
    worker_delegate->OnWorkerBecomesIdleLockRequired(executor, worker);
    return RegisteredTaskSource();
  }

  // The slot is counted under the priority found at the top. OnTaskFinishedLockRequired undoes it
  // with the stored current_task_priority_.
  IncrementTasksRunningLockRequired(priority);
  worker_delegate->current_task_priority_ = priority;
  worker_delegate->current_shutdown_behavior_ = task_source->shutdown_behavior();
  return task_source;
}

void ThreadGroup::RemoveWorkerLockRequired(WorkerThread* worker) {
  auto worker_iter = std::find_if(
      workers_.begin(), workers_.end(),
      [worker](const scoped_refptr<WorkerThread>& candidate) { return candidate.get() == worker; });
  if (worker_iter == workers_.end())
    CheckError::Check("worker_iter != outer()->workers_.end()", kNoMilestone, FROM_HERE);
  workers_.erase(worker_iter);
}

std::string ThreadGroup::GetWorkerThreadName() const {
  // For example, the label "Foreground" gives "ThreadPoolForegroundWorker".
  return FormatString("ThreadPool%sWorker", thread_group_label_.c_str());
}

// ---- ThreadGroup::ThreadGroupWorkerDelegate ----

ThreadGroup::ThreadGroupWorkerDelegate::ThreadGroupWorkerDelegate(TrackedRef<ThreadGroup> outer,
                                                                  bool is_excess)
    : outer_(std::move(outer)), is_excess_(is_excess) {}

ThreadGroup::ThreadGroupWorkerDelegate::~ThreadGroupWorkerDelegate() = default;

void ThreadGroup::ThreadGroupWorkerDelegate::BlockingStarted(BlockingType blocking_type) {
  // Only a running task's blocking counts (written on this thread).
  if (!current_task_priority_)
    return;
  if (worker_)
    worker_->MaybeUpdateThreadType();

  ScopedCommandsExecutor executor(outer_.get());
  AutoLock lock(outer_->lock_);
  // Start time is set even after a shutdown bump, so MaybeIncrementMaxTasksLockRequired and
  // BlockingEnded see that a scope is open.
  blocking_start_time_ = TimeTicks::Now();
  // A worker that stopped counting at shutdown changes nothing more.
  if (incremented_max_tasks_for_shutdown_)
    return;
  // The best-effort count rises for both blocking types, and is resolved later by the adjust pass
  // or by BlockingEnded.
  if (*current_task_priority_ == TaskPriority::BEST_EFFORT)
    ++outer_->num_unresolved_best_effort_may_block_;
  if (blocking_type == BlockingType::kWillBlock) {
    incremented_max_tasks_since_blocked_ = true;
    // A will-block call raises the limit at once, so another worker can take this one's place.
    outer_->IncrementMaxTasksLockRequired();
    outer_->EnsureEnoughWorkersLockRequired(&executor);
  } else {
    // A may-block call is left unresolved until it passes the threshold or is upgraded.
    ++outer_->num_unresolved_may_block_;
  }
  outer_->MaybeScheduleAdjustMaxTasksLockRequired(&executor);
}

void ThreadGroup::ThreadGroupWorkerDelegate::BlockingTypeUpgraded() {
  if (!current_task_priority_)
    return;
  ScopedCommandsExecutor executor(outer_.get());
  AutoLock lock(outer_->lock_);
  // Already raised for this scope, or not counting since shutdown started
  // (the may-block start was then not counted either).
  if (incremented_max_tasks_since_blocked_ || incremented_max_tasks_for_shutdown_)
    return;
  // The may-block scope counted as unresolved is now resolved by a direct raise.
  --outer_->num_unresolved_may_block_;
  incremented_max_tasks_since_blocked_ = true;
  outer_->IncrementMaxTasksLockRequired();
  outer_->EnsureEnoughWorkersLockRequired(&executor);
}

void ThreadGroup::ThreadGroupWorkerDelegate::BlockingEnded() {
  if (!current_task_priority_)
    return;
  AutoLock lock(outer_->lock_);
  // A null start time closes the scope for MaybeIncrementMaxTasksLockRequired.
  blocking_start_time_ = TimeTicks();
  if (!incremented_max_tasks_for_shutdown_) {
    // Exactly one of the two is undone, matching whichever BlockingStarted, BlockingTypeUpgraded
    // or the adjust pass applied.
    if (incremented_max_tasks_since_blocked_)
      outer_->DecrementMaxTasksLockRequired();
    else
      --outer_->num_unresolved_may_block_;

    if (*current_task_priority_ == TaskPriority::BEST_EFFORT) {
      if (incremented_max_best_effort_tasks_since_blocked_)
        outer_->DecrementMaxBestEffortTasksLockRequired();
      else
        --outer_->num_unresolved_best_effort_may_block_;
    }
  }
  // Both flags are reset so the next blocking scope starts clean.
  incremented_max_tasks_since_blocked_ = false;
  incremented_max_best_effort_tasks_since_blocked_ = false;
}

void ThreadGroup::ThreadGroupWorkerDelegate::MaybeIncrementMaxTasksLockRequired() {
  // A worker that no longer counts (shutdown) has nothing to raise: its
  // blocking scope was never counted as unresolved.
  if (blocking_start_time_.is_null() || incremented_max_tasks_for_shutdown_)
    return;
  // With the foreground threshold of 1000 ms, a scope that has lasted 1200 ms raises the limits
  // and one that has lasted 800 ms waits for the next pass.
  if (TimeTicks::Now() - blocking_start_time_ < outer_->may_block_threshold_)
    return;
  IncrementMaxTasksLockRequired();
}

void ThreadGroup::ThreadGroupWorkerDelegate::IncrementMaxTasksLockRequired() {
  const bool in_blocking_scope = !blocking_start_time_.is_null();
  // Raises max_tasks_ once per scope. Inside a scope, the flag is set and the unresolved count
  // resolved. Outside one (the shutdown case), only the raise is made, and
  // OnTaskFinishedLockRequired undoes it.
  if (!incremented_max_tasks_since_blocked_) {
    outer_->IncrementMaxTasksLockRequired();
    if (in_blocking_scope) {
      incremented_max_tasks_since_blocked_ = true;
      --outer_->num_unresolved_may_block_;
    }
  }
  // Best-effort tasks also raise the best-effort limit, under the same once-per-scope rule.
  if (current_task_priority_ == TaskPriority::BEST_EFFORT &&
      !incremented_max_best_effort_tasks_since_blocked_) {
    outer_->IncrementMaxBestEffortTasksLockRequired();
    if (in_blocking_scope) {
      incremented_max_best_effort_tasks_since_blocked_ = true;
      --outer_->num_unresolved_best_effort_may_block_;
    }
  }
}

void ThreadGroup::ThreadGroupWorkerDelegate::OnShutdownStartedLockRequired(
    ScopedCommandsExecutor* executor) {
  // Only a running CONTINUE_ON_SHUTDOWN task stops counting, and only once.
  if (!current_task_priority_ ||
      current_shutdown_behavior_ != TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN ||
      incremented_max_tasks_for_shutdown_) {
    return;
  }
  incremented_max_tasks_for_shutdown_ = true;
  IncrementMaxTasksLockRequired();
}

TimeDelta ThreadGroup::ThreadGroupWorkerDelegate::ThreadPoolSleepTimeout() const {
  // Workers that are not excess sleep until they are woken.
  if (!is_excess_)
    return TimeDelta::Max();
  // Long enough that an excess worker idle for the reclaim time is found
  // reclaimable when it wakes.
  return TimeDelta::FromMicrosecondsD(
      static_cast<double>(outer_->suggested_reclaim_time_.InMicroseconds()) * 1.1);
}

void ThreadGroup::ThreadGroupWorkerDelegate::OnMainEntryImpl(WorkerThread* worker) {
  worker_ = worker;
  // The thread enters its COM environment before it runs any task, and leaves it in
  // OnMainExitImpl.
  scoped_environment_ = GetScopedWindowsThreadEnvironment(outer_->worker_environment_);
  // A worker whose environment failed reports it and runs on without it.
  if (const ScopedWindowsThreadEnvironment* const scoped_environment = scoped_environment_.get())
    DUMP_WILL_BE_CHECK(scoped_environment->Succeeded());
  PlatformThread::SetName(outer_->GetWorkerThreadName().c_str());
  // From here on, IsBoundToCurrentThread is true on this thread, and blocking calls reach this
  // delegate.
  g_current_thread_group = outer_.get();
  SetBlockingObserverForCurrentThread(this);
}

void ThreadGroup::ThreadGroupWorkerDelegate::OnMainExitImpl() {
  // Teardown runs in the reverse order of OnMainEntryImpl, before the exit is counted.
  SetBlockingObserverForCurrentThread(nullptr);
  g_current_thread_group = nullptr;
  scoped_environment_.reset();
  AutoLock lock(outer_->lock_);
  // Counted under the lock, then all waiters in WaitForWorkersExitedForTesting are woken.
  ++outer_->num_workers_exited_;
  outer_->workers_exited_cv_.Broadcast();
}

void ThreadGroup::ThreadGroupWorkerDelegate::RecordUnnecessaryWakeupImpl() const {
  // Records a true sample in the boolean histogram made in the ThreadGroup constructor.
  outer_->unnecessary_wakeup_histogram_->Add(1);
  TRACE_EVENT_INSTANT("base", "ThreadPool.UnnecessaryWakeup");
}

RegisteredTaskSource ThreadGroup::ThreadGroupWorkerDelegate::GetWorkImpl(WorkerThread* worker) {
  ScopedCommandsExecutor executor(outer_.get());
  // The spinning lock is used here because every worker takes it between tasks.
  ScopedGroupLock lock(outer_->lock_);
  return outer_->GetWorkLockRequired(&executor, worker);
}

void ThreadGroup::ThreadGroupWorkerDelegate::OnTaskFinishedLockRequired() {
  CHECK(current_task_priority_);
  // Undoes the shutdown raise for max_tasks_, and for the best-effort limit if the task was best
  // effort. All raise flags are cleared, so a later BlockingEnded undoes nothing twice.
  if (incremented_max_tasks_for_shutdown_) {
    outer_->DecrementMaxTasksLockRequired();
    if (*current_task_priority_ == TaskPriority::BEST_EFFORT)
      outer_->DecrementMaxBestEffortTasksLockRequired();
    incremented_max_tasks_since_blocked_ = false;
    incremented_max_best_effort_tasks_since_blocked_ = false;
    incremented_max_tasks_for_shutdown_ = false;
  }
  // Frees the slot taken in GetWorkLockRequired, under the same priority it was counted with.
  outer_->DecrementTasksRunningLockRequired(*current_task_priority_);
  // With no current priority, later blocking notifications on this thread are ignored until the
  // next task.
  current_task_priority_.reset();
  current_shutdown_behavior_.reset();
}

}  // namespace base::internal
