#include "base/task/thread_pool/pooled_single_thread_task_runner_manager.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/features.h"
#include "base/functional/bind.h"
#include "base/functional/location.h"
#include "base/logging/check_error.h"
#include "base/memory/ref_counted.h"
#include "base/memory/set_once_flag.h"
#include "base/message_loop/message_pump.h"
#include "base/task/thread_pool/delayed_task_manager.h"
#include "base/task/thread_pool/priority_queue.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_source.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/worker_thread_observer.h"

namespace base::internal {

namespace {

// The id of the live manager; 0 when none. Ids are never reused, so a runner
// of a destroyed manager never mistakes a later manager for its own.
std::atomic<uint64_t> g_live_manager_id{0};
std::atomic<uint64_t> g_last_manager_id{0};

// Whether runners created from now on may get utility environments; set by
// Start, cleared with the manager.
std::atomic<bool> g_use_utility_environments{false};

}  // namespace

// ---- The worker's delegate ----

class PooledSingleThreadTaskRunnerManager::WorkerThreadDelegate
    : public WorkerThreadWaitableEvent::Delegate {
 public:
  WorkerThreadDelegate(std::string thread_name,
                       WorkerThread::ThreadLabel thread_label,
                       TrackedRef<TaskTracker> task_tracker)
      : task_tracker_(std::move(task_tracker)),
        thread_name_(std::move(thread_name)),
        thread_label_(thread_label) {}
  WorkerThreadDelegate(const WorkerThreadDelegate&) = delete;
  WorkerThreadDelegate& operator=(const WorkerThreadDelegate&) = delete;
  ~WorkerThreadDelegate() override = default;

  // The worker that owns this delegate; set once, before the worker is
  // handed to anybody.
  void set_worker(WorkerThreadWaitableEvent* worker) { worker_ = worker; }

  // ---- WorkerThread::Delegate, on the worker's thread ----

  WorkerThread::ThreadLabel GetThreadLabel() const override { return thread_label_; }

  void OnMainEntry(WorkerThread* /*worker*/) override {
    thread_id_ = PlatformThread::CurrentId();
    // Publishes the id to the runners' RunsTasksInCurrentSequence.
    thread_id_known_.Set();
    PlatformThread::SetName(thread_name_.c_str());
  }

  RegisteredTaskSource GetWork(WorkerThread* /*worker*/) override {
    AutoLock auto_lock(lock_);
    return GetWorkLockRequired();
  }

  RegisteredTaskSource SwapFinishedTask(RegisteredTaskSource task_source,
                                        WorkerThread* /*worker*/) override {
    std::optional<TaskSource::Transaction> transaction;
    if (task_source) {
      transaction.emplace(task_source->BeginTransaction());
      // Delayed tasks never wait inside these sequences, so a sequence that
      // still has work has it ready; should one not, it leaves the queue and
      // the next post registers it again.
      if (!task_source.WillReEnqueue(TimeTicks::Now(), &*transaction)) {
        transaction.reset();
        task_source = RegisteredTaskSource();
      }
    }

    AutoLock auto_lock(lock_);
    if (transaction) {
      const TaskSourceSortKey sort_key = task_source->GetSortKey();
      priority_queue_.Push(std::move(task_source), sort_key);
      transaction.reset();
      EnsureWorkerAwakeLockRequired();
    }
    // Whatever woke the worker meanwhile is seen in the queue below.
    ResetWakeUpEvent();
    return GetWorkLockRequired();
  }

  TimeDelta GetSleepTimeout() override { return TimeDelta::Max(); }

  // ---- Any thread ----

  // Queues `task` (admitted by WillPostTask, undelayed or now due) into
  // `sequence` and, when the sequence was idle, queues the sequence here and
  // wakes the worker if the task may run. False when the tracker refuses the
  // task or the sequence; the task is then destroyed.
  bool PostTaskNow(scoped_refptr<Sequence> sequence, Task task) {
    TaskSource::Transaction transaction = sequence->BeginTransaction();

    // Asked before the sequence is marked as holding work, so that a refusal
    // leaves the sequence as it was (marked without a task it would never be
    // queued again).
    if (!task_tracker_->WillPostTaskNow(task, transaction.traits().priority()))
      return false;

    RegisteredTaskSource task_source;
    if (sequence->WillPushImmediateTask(transaction)) {
      task_source = task_tracker_->RegisterTaskSource(sequence);
      if (!task_source)
        return false;
    }
    sequence->PushImmediateTask(transaction, std::move(task));

    if (task_source) {
      bool wake_up;
      {
        AutoLock auto_lock(lock_);
        const TaskSourceSortKey sort_key = task_source->GetSortKey();
        transaction.Release();
        priority_queue_.Push(std::move(task_source), sort_key);
        wake_up = EnsureWorkerAwakeLockRequired();
      }
      if (wake_up)
        worker_->WakeUp();
    }
    return true;
  }

  // Wakes the worker when it sleeps while its queue holds a task that may
  // run now.
  void WakeUpIfNeeded() {
    bool wake_up;
    {
      AutoLock auto_lock(lock_);
      wake_up = EnsureWorkerAwakeLockRequired();
    }
    if (wake_up)
      worker_->WakeUp();
  }

  // Makes the queue destroy its sources' tasks when it goes (the worker is
  // being joined: they will never run).
  void EnableClearSourcesOnDestroy() {
    AutoLock auto_lock(lock_);
    priority_queue_.EnableClearSourcesOnDestroy();
  }

  // Whether the calling thread is the worker's thread (false until the
  // thread has started).
  bool RunsTasksInCurrentSequence() const {
    return thread_id_known_.IsSet() && thread_id_ == PlatformThread::CurrentId();
  }

 private:
  bool CanRunNextTaskSourceLockRequired() const {
    return !priority_queue_.IsEmpty() &&
           task_tracker_->CanRunPriority(priority_queue_.PeekSortKey().priority());
  }

  // Marks the worker awake when it is not and has a task that may run;
  // true when the caller must wake it (after releasing the lock).
  bool EnsureWorkerAwakeLockRequired() {
    if (worker_awake_ || !CanRunNextTaskSourceLockRequired())
      return false;
    worker_awake_ = true;
    return true;
  }

  RegisteredTaskSource GetWorkLockRequired() {
    if (!CanRunNextTaskSourceLockRequired()) {
      worker_awake_ = false;
      return nullptr;
    }
    RegisteredTaskSource task_source = priority_queue_.PopTaskSource();
    task_source.WillRunTask();
    return task_source;
  }

  // Declared before the queue, whose sources unregister through it.
  const TrackedRef<TaskTracker> task_tracker_;
  const std::string thread_name_;
  const WorkerThread::ThreadLabel thread_label_;
  WorkerThreadWaitableEvent* worker_ = nullptr;

  // Written once on the worker's thread before `thread_id_known_` is set.
  PlatformThreadId thread_id_ = 0;
  SetOnceFlag thread_id_known_;

  // Guards the queue and the awake flag.
  Lock lock_;
  bool worker_awake_ = false;
  PriorityQueue priority_queue_;
};

// ---- The runner ----

class PooledSingleThreadTaskRunnerManager::PooledSingleThreadTaskRunner
    : public SingleThreadTaskRunner {
 public:
  // `outer` and `worker` are not owned: the runner touches them only while
  // `outer` accepts posts (it holds `worker` until then).
  PooledSingleThreadTaskRunner(PooledSingleThreadTaskRunnerManager* outer,
                               const TaskTraits& traits,
                               WorkerThreadWaitableEvent* worker,
                               SingleThreadTaskRunnerThreadMode thread_mode)
      : outer_(outer),
        manager_id_(outer->manager_id_),
        worker_(worker),
        thread_mode_(thread_mode),
        sequence_(MakeRefCounted<Sequence>(traits, this, TaskSourceExecutionMode::kSingleThread)) {}
  PooledSingleThreadTaskRunner(const PooledSingleThreadTaskRunner&) = delete;
  PooledSingleThreadTaskRunner& operator=(const PooledSingleThreadTaskRunner&) = delete;

  bool PostDelayedTask(const Location& from_here,
                       OneShotClosure closure,
                       TimeDelta delay) override {
    if (!ManagerAcceptsPosts())
      return false;
    return PostBuiltTask(
        Task(from_here, std::move(closure), TimeTicks::Now(), delay, GetDefaultTaskLeeway()));
  }

  bool PostNonNestableDelayedTask(const Location& from_here,
                                  OneShotClosure closure,
                                  TimeDelta delay) override {
    return PostDelayedTask(from_here, std::move(closure), delay);
  }

  bool PostDelayedTaskAt(const Location& from_here,
                         OneShotClosure closure,
                         TimeTicks delayed_run_time,
                         subtle::DelayPolicy delay_policy) override {
    if (!ManagerAcceptsPosts())
      return false;
    return PostBuiltTask(Task(from_here, std::move(closure), TimeTicks::Now(), delayed_run_time,
                              GetDefaultTaskLeeway(), delay_policy));
  }

  bool RunsTasksInCurrentSequence() const override {
    return ManagerAcceptsPosts() && GetDelegate()->RunsTasksInCurrentSequence();
  }

 private:
  ~PooledSingleThreadTaskRunner() override {
    // A dedicated worker serves this runner alone. (A runner released while
    // its manager's destructor releases the workers finds it gone already.)
    if (thread_mode_ == SingleThreadTaskRunnerThreadMode::DEDICATED && ManagerIsLive())
      outer_->UnregisterWorkerThread(worker_);
  }

  bool ManagerIsLive() const {
    return g_live_manager_id.load(std::memory_order_acquire) == manager_id_;
  }

  bool ManagerAcceptsPosts() const { return ManagerIsLive() && outer_->AcceptsPosts(); }

  WorkerThreadDelegate* GetDelegate() const {
    return static_cast<WorkerThreadDelegate*>(worker_->delegate());
  }

  bool PostBuiltTask(Task task) {
    if (!outer_->task_tracker_->WillPostTask(&task, sequence_->shutdown_behavior())) {
      // Destroyed at the pool's Join, once no pool thread is left.
      outer_->task_tracker_->KeepRefusedTask(std::move(task));
      return false;
    }
    if (!task.delayed_run_time.is_null()) {
      // The callback holds a reference to the runner (and so its sequence)
      // until the task is due.
      outer_->delayed_task_manager_->AddDelayedTask(
          std::move(task), BindOneShot(&PooledSingleThreadTaskRunner::PostTaskNowWhenDue,
                                       scoped_refptr<PooledSingleThreadTaskRunner>(this)));
      return true;
    }
    return GetDelegate()->PostTaskNow(sequence_, std::move(task));
  }

  // On the service thread, once a delayed task is due. A task due after the
  // manager stopped accepting posts is destroyed.
  void PostTaskNowWhenDue(Task task) {
    if (!ManagerAcceptsPosts())
      return;
    GetDelegate()->PostTaskNow(sequence_, std::move(task));
  }

  PooledSingleThreadTaskRunnerManager* const outer_;
  const uint64_t manager_id_;
  WorkerThreadWaitableEvent* const worker_;
  const SingleThreadTaskRunnerThreadMode thread_mode_;
  const scoped_refptr<Sequence> sequence_;
};

// ---- The manager ----

PooledSingleThreadTaskRunnerManager::PooledSingleThreadTaskRunnerManager(
    TrackedRef<TaskTracker> task_tracker,
    DelayedTaskManager* delayed_task_manager)
    : task_tracker_(std::move(task_tracker)),
      delayed_task_manager_(delayed_task_manager),
      manager_id_(g_last_manager_id.fetch_add(1, std::memory_order_relaxed) + 1) {
  CHECK(task_tracker_);
  CHECK(delayed_task_manager_);
  g_live_manager_id.store(manager_id_, std::memory_order_release);
}

PooledSingleThreadTaskRunnerManager::~PooledSingleThreadTaskRunnerManager() {
  uint64_t expected = manager_id_;
  g_live_manager_id.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  g_use_utility_environments.store(false, std::memory_order_relaxed);
  // The members release the workers. A worker destroyed here may destroy the
  // last reference to a runner, which then finds the manager no longer live.
}

void PooledSingleThreadTaskRunnerManager::Start(WorkerThreadObserver* worker_thread_observer) {
  worker_thread_observer_ = worker_thread_observer;
  g_use_utility_environments.store(CanUseUtilityThreadTypeForWorkerThread() &&
                                       FeatureList::IsEnabled(features::kUseUtilityThreadGroup),
                                   std::memory_order_relaxed);

  std::vector<scoped_refptr<WorkerThreadWaitableEvent>> workers_to_start;
  {
    AutoLock auto_lock(lock_);
    CHECK(!started_);
    started_ = true;
    workers_to_start = workers_;
  }
  // A worker unregistered meanwhile was asked to exit: its Start does nothing.
  for (const scoped_refptr<WorkerThreadWaitableEvent>& worker : workers_to_start)
    worker->Start(worker_thread_observer_);
}

void PooledSingleThreadTaskRunnerManager::DidUpdateCanRunPolicy() {
  std::vector<scoped_refptr<WorkerThreadWaitableEvent>> workers;
  {
    AutoLock auto_lock(lock_);
    if (!started_)
      return;
    workers = workers_;
  }
  for (const scoped_refptr<WorkerThreadWaitableEvent>& worker : workers)
    static_cast<WorkerThreadDelegate*>(worker->delegate())->WakeUpIfNeeded();
}

scoped_refptr<SingleThreadTaskRunner>
PooledSingleThreadTaskRunnerManager::CreateSingleThreadTaskRunner(
    const TaskTraits& traits,
    SingleThreadTaskRunnerThreadMode thread_mode) {
  const EnvironmentType environment = GetEnvironmentIndexForTraits(
      traits, g_use_utility_environments.load(std::memory_order_relaxed));
  const bool shared = thread_mode == SingleThreadTaskRunnerThreadMode::SHARED;

  scoped_refptr<WorkerThreadWaitableEvent> worker;
  bool new_worker = false;
  bool started;
  {
    AutoLock auto_lock(lock_);
    scoped_refptr<WorkerThreadWaitableEvent>* slot = nullptr;
    if (shared) {
      const size_t continue_index =
          traits.shutdown_behavior() == TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN ? 0 : 1;
      slot = &shared_worker_threads_[environment][continue_index];
      worker = *slot;
    }
    if (!worker) {
      std::string name = "ThreadPoolSingleThread";
      if (shared)
        name += "Shared";
      name += kEnvironmentParams[environment].name_suffix;
      name += std::to_string(next_worker_id_++);
      worker = CreateAndRegisterWorkerThreadLockRequired(
          name, thread_mode, kEnvironmentParams[environment].thread_type);
      new_worker = true;
      if (slot)
        *slot = worker;
    }
    started = started_;
  }

  // Before Start, Start starts it.
  if (new_worker && started)
    worker->Start(worker_thread_observer_);

  return MakeRefCounted<PooledSingleThreadTaskRunner>(this, traits, worker.get(), thread_mode);
}

scoped_refptr<WorkerThreadWaitableEvent>
PooledSingleThreadTaskRunnerManager::CreateAndRegisterWorkerThreadLockRequired(
    const std::string& name,
    SingleThreadTaskRunnerThreadMode thread_mode,
    ThreadType thread_type) {
  auto delegate = std::make_unique<WorkerThreadDelegate>(
      name,
      thread_mode == SingleThreadTaskRunnerThreadMode::DEDICATED
          ? WorkerThread::ThreadLabel::kDedicated
          : WorkerThread::ThreadLabel::kShared,
      task_tracker_);
  WorkerThreadDelegate* const delegate_raw = delegate.get();
  auto worker = MakeRefCounted<WorkerThreadWaitableEvent>(thread_type, std::move(delegate),
                                                          task_tracker_, workers_.size());
  delegate_raw->set_worker(worker.get());
  workers_.push_back(worker);
  return worker;
}

void PooledSingleThreadTaskRunnerManager::UnregisterWorkerThread(WorkerThread* worker) {
  scoped_refptr<WorkerThreadWaitableEvent> worker_to_release;
  {
    AutoLock auto_lock(lock_);
    // Join holds the workers; it releases them itself.
    if (workers_.empty())
      return;
    auto worker_iter = std::find_if(
        workers_.begin(), workers_.end(),
        [worker](const scoped_refptr<WorkerThreadWaitableEvent>& w) { return w.get() == worker; });
    if (worker_iter == workers_.end()) {
      CheckError::Check("worker_iter != workers_.end()", kNoMilestone,
                        Location("UnregisterWorkerThread", __FILE__, 826));
    }
    worker_to_release = std::move(*worker_iter);
    workers_.erase(worker_iter);
  }
  // Outside the lock: releasing the worker may destroy its queue, and with it
  // tasks whose destruction posts or releases runners.
  worker_to_release->Cleanup();
}

void PooledSingleThreadTaskRunnerManager::ReleaseSharedWorkerThreads() {
  SharedWorkerThreads shared_workers;
  {
    AutoLock auto_lock(lock_);
    std::swap(shared_workers, shared_worker_threads_);
  }
  for (auto& environment_workers : shared_workers) {
    for (scoped_refptr<WorkerThreadWaitableEvent>& worker : environment_workers) {
      if (worker)
        UnregisterWorkerThread(worker.get());
    }
  }
}

void PooledSingleThreadTaskRunnerManager::Join() {
  joined_.store(true, std::memory_order_release);

  std::vector<scoped_refptr<WorkerThreadWaitableEvent>> local_workers;
  {
    AutoLock auto_lock(lock_);
    local_workers = std::move(workers_);
    workers_.clear();
  }

  for (const scoped_refptr<WorkerThreadWaitableEvent>& worker : local_workers) {
    static_cast<WorkerThreadDelegate*>(worker->delegate())->EnableClearSourcesOnDestroy();
    worker->Join();
  }

  {
    AutoLock auto_lock(lock_);
    // Nothing is created during Join; keep anything that was all the same.
    local_workers.insert(local_workers.end(), std::make_move_iterator(workers_.begin()),
                         std::make_move_iterator(workers_.end()));
    workers_ = std::move(local_workers);
  }

  // Only now: unregistering a shared worker before it was joined would let
  // it end without its queue being cleared.
  ReleaseSharedWorkerThreads();
}

bool PooledSingleThreadTaskRunnerManager::AcceptsPosts() const {
  return !joined_.load(std::memory_order_acquire);
}

}  // namespace base::internal
