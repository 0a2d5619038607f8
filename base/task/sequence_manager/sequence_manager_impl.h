// SequenceManagerImpl: the per-thread scheduler of a thread that runs its own
// task loop.
//
// It owns the thread's task queues, picks the next task through the selector,
// moves ripe delayed tasks from its two wake-up queues into work queues,
// brackets every task with observer notifications, and answers the thread
// controller's questions: which task runs next, when the thread must wake
// next, and what to do when idle. Everything runs on the bound thread except
// posting (the queues' business) and the few atomic members posting touches.

#ifndef BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_IMPL_H_
#define BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/containers/circular_deque.h"
#include "base/containers/observer_list.h"
#include "base/debug/crash_logging.h"
#include "base/functional/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/random/rand_util.h"
#include "base/task/lazy_now.h"
#include "base/task/run_loop.h"
#include "base/task/sequence_manager/associated_thread_id.h"
#include "base/task/sequence_manager/atomic_flag_set.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/sequenced_task_source.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/task_queue_selector.h"
#include "base/task/sequence_manager/thread_controller.h"
#include "base/task/sequence_manager/wake_up_queue.h"
#include "base/task/sequence_manager/work_tracker.h"
#include "base/values/values.h"

namespace base::sequence_manager::internal {

// Hears the start and end times of the tasks run outside nested loops.
class TaskTimeObserver {
 public:
  virtual ~TaskTimeObserver() = default;
  virtual void WillProcessTask(TimeTicks start_time) = 0;
  virtual void DidProcessTask(TimeTicks start_time, TimeTicks end_time) = 0;
};

// Told once when the manager is destroyed.
class DestructionObserver {
 public:
  virtual ~DestructionObserver() = default;
  virtual void WillDestroySequenceManager() = 0;
};

class SequenceManagerImpl : public SequencedTaskSource,
                            public TaskQueueSelector::Observer,
                            public RunLoop::NestingObserver {
 public:
  // Sampling rate of thread time: 0 unless randomised sampling is enabled.
  struct MetricRecordingSettings {
    double task_sampling_rate_for_recording_cpu_time = 0;
  };

  static std::unique_ptr<SequenceManagerImpl> CreateUnbound(SequenceManagerSettings settings);

  SequenceManagerImpl(std::unique_ptr<ThreadController> controller,
                      SequenceManagerSettings settings);
  SequenceManagerImpl(const SequenceManagerImpl&) = delete;
  SequenceManagerImpl& operator=(const SequenceManagerImpl&) = delete;
  ~SequenceManagerImpl() override;

  // --- Public face.

  void BindToCurrentThread();
  scoped_refptr<SequencedTaskRunner> GetTaskRunnerForCurrentTask();
  void BindToMessagePump(std::unique_ptr<MessagePump> message_pump);
  void SetNestingObserver(RunLoop::NestingObserver* observer);
  void AddTaskTimeObserver(TaskTimeObserver* task_time_observer);
  void RemoveTaskTimeObserver(TaskTimeObserver* task_time_observer);
  void SetTimeDomain(TimeDomain* time_domain);
  void ResetTimeDomain();
  const TickClock* GetTickClock() const;
  TimeTicks NowTicks() const;
  // The earliest wake-up of the waking queue (the non-waking one is not
  // consulted).
  virtual std::optional<WakeUp> GetNextDelayedWakeUp() const;
  void SetDefaultTaskRunner(scoped_refptr<SingleThreadTaskRunner> task_runner);
  void ReclaimMemory();
  bool CheckQuiescenceAndReset();
  void SetWorkBatchSize(int work_batch_size);
  // Makes the manager record, before each task runs, where the task and the
  // task that posted it were posted from, in the crash key `name`.
  void EnableCrashKeys(const char* name);
  // The text the crash key gets for `task`: "0x<pc> 0x<parent pc>", upper-case
  // hexadecimal without leading zeros, built in `buffer` (64 bytes) without
  // allocating; returns the part of `buffer` that holds it.
  static std::string_view AsyncStackText(const PendingTask& task, char (&buffer)[64]);
  const MetricRecordingSettings& GetMetricRecordingSettings() const {
    return metric_recording_settings_;
  }
  uint8_t GetPriorityCount() const { return settings_.priority_count; }
  TaskQueue CreateTaskQueue(const TaskQueueSpec& spec);
  // Reloads and trims the queues; true when nothing can run now.
  bool HasNoPendingWork();
  bool IsIdleForTesting() { return HasNoPendingWork(); }
  size_t CountPendingTasks() const;
  size_t GetPendingTaskCountForTesting() const { return CountPendingTasks(); }
  std::string DescribeStateAsJson() const;
  std::string DescribeAllPendingTasks() const;
  void PrioritizeYieldingToNative(TimeTicks prioritize_until);
  void AddTaskObserver(TaskObserver* task_observer);
  void RemoveTaskObserver(TaskObserver* task_observer);
  void AddDestructionObserver(DestructionObserver* observer);
  void RemoveDestructionObserver(DestructionObserver* observer);
  // Runs `callback` at the next idle point of the thread.
  void RegisterOnNextIdleCallback(OneShotClosure callback);
  // The calling thread's bound manager, or null.
  static SequenceManagerImpl* GetCurrent();

  // --- SequencedTaskSource.

  void AllowSyncWork(bool allowed) override;
  std::optional<SelectedTask> SelectNextTask(
      LazyNow* lazy_now,
      SelectTaskOption option = SelectTaskOption::kDefault) override;
  void DidRunTask(LazyNow* lazy_now) override;
  std::optional<WakeUp> GetPendingWakeUp(
      LazyNow* lazy_now,
      SelectTaskOption option = SelectTaskOption::kDefault) override;
  bool HasPendingHighResolutionTasks() override;
  void OnBeginWork() override;
  bool OnIdle() override;

  // --- TaskQueueSelector::Observer.

  void OnWorkAvailable() override;

  // --- RunLoop::NestingObserver.

  void OnBeginNestedRunLoop() override;
  void OnExitNestedRunLoop() override;

  // --- Used by task queues (any thread where noted).

  // Any thread.
  EnqueueOrder GetNextSequenceNumber() {
    return enqueue_order_generator_.fetch_add(1, std::memory_order_relaxed);
  }
  bool ShouldRecordQueueTime() const { return add_queue_time_to_tasks_ != 0; }
  // Any thread.
  void ScheduleWork() { controller_->ScheduleWork(); }
  // Any thread: true only on the bound thread while one of the manager's
  // tasks runs there.
  bool IsRunningTaskOnCurrentThread() const {
    return GetCurrent() == this && !main_thread_only_.task_execution_stack.empty();
  }
  // Any thread, under the posting queue's lock.
  void WillQueueTask(Task* pending_task) { controller_->WillQueueTask(pending_task); }
  // Any thread.
  void RequestReloadImmediateWorkQueue() { work_tracker_.WillRequestReloadImmediateWorkQueue(); }
  // Bound thread: `queue` put off refilling its emptied immediate work queue
  // until the next reload (TaskQueueImpl::TryDeferImmediateWorkQueueReload).
  // Kept off the reload flags: no atomic operation for what only this thread
  // does.
  void DeferImmediateWorkQueueReload(TaskQueueImpl* queue) {
    main_thread_only_.queues_with_deferred_reload.push_back(queue);
  }
  // Any thread.
  SyncWorkAuthorization TryAcquireSyncWorkAuthorization() {
    return work_tracker_.TryAcquireSyncWorkAuthorization();
  }
  // Any thread.
  scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() {
    return controller_->GetDefaultTaskRunner();
  }
  AtomicFlagSet::AtomicFlag GetFlagToRequestReloadForEmptyQueue(TaskQueueImpl* task_queue);
  // Raised when delayed tasks posted from another thread wait for the queue's
  // thread; run with the reload flags.
  AtomicFlagSet::AtomicFlag GetFlagToMoveCrossThreadDelayedTasks(TaskQueueImpl* task_queue);
  WeakPtr<SequenceManagerImpl> GetWeakPtr() { return weak_factory_.GetWeakPtr(); }
  void UnregisterTaskQueue(std::unique_ptr<TaskQueueImpl> task_queue);
  // Sets a delayed task's leeway unless a time domain rules the clock.
  void MaybeSetTaskLeeway(Task* task) const;
  // The wake-up of the waking queue changed.
  void SetNextWakeUp(LazyNow* lazy_now, std::optional<WakeUp> wake_up);

  const TickClock* main_thread_clock() const { return clock_; }
  const scoped_refptr<AssociatedThreadId>& associated_thread() const { return associated_thread_; }
  const SequenceManagerSettings& settings() const { return settings_; }
  TaskQueueSelector& selector() { return main_thread_only_.selector; }
  ThreadController* controller() const { return controller_.get(); }
  int nesting_depth() const { return main_thread_only_.nesting_depth; }
  size_t non_nestable_task_count_for_testing() const {
    return main_thread_only_.non_nestable_task_queue.size();
  }
  uint32_t work_tracker_state_for_testing() const { return work_tracker_.state_for_testing(); }
  TimeTicks next_time_to_reclaim_memory_for_testing() const {
    return main_thread_only_.next_time_to_reclaim_memory;
  }

 private:
  struct ExecutingTask {
    // The timing is built in place (a TaskTiming copied in costs a stalled
    // reload of what was just stored).
    ExecutingTask(Task&& task, TaskQueueImpl* task_queue, bool wants_wall_time,
                  bool wants_thread_time);

    Task pending_task;
    TaskQueueImpl* task_queue;
    int32_t task_queue_name;
    TaskTiming task_timing;
    QueuePriority priority;
    int32_t task_type;
  };

  struct MainThreadOnly {
    MainThreadOnly(SequenceManagerImpl* sequence_manager, const SequenceManagerSettings& settings);
    ~MainThreadOnly();

    int nesting_depth = 0;
    std::optional<FastRandomGenerator> random_generator;
    TaskQueueSelector selector;
    ObserverList<TaskObserver> task_observers;
    ObserverList<TaskTimeObserver> task_time_observers;
    const TickClock* default_clock;
    TimeDomain* time_domain = nullptr;
    std::unique_ptr<WakeUpQueue> wake_up_queue;
    std::unique_ptr<WakeUpQueue> non_waking_wake_up_queue;
    bool memory_reclaim_scheduled = false;
    TimeTicks next_time_to_reclaim_memory;
    std::set<TaskQueueImpl*> active_queues;
    std::map<TaskQueueImpl*, std::unique_ptr<TaskQueueImpl>> queues_to_delete;
    std::deque<ExecutingTask> task_execution_stack;
    // Refilled at the next ReloadEmptyWorkQueues; a queue leaves when it is
    // unregistered.
    std::vector<TaskQueueImpl*> queues_with_deferred_reload;
    RunLoop::NestingObserver* nesting_observer = nullptr;
    CircularDeque<TaskQueueImpl::DeferredNonNestableTask> non_nestable_task_queue;
    bool task_was_run_on_quiescence_monitored_queue = false;
    bool nesting_observer_registered = false;
    ObserverList<DestructionObserver> destruction_observers;
    std::vector<OneShotClosure> on_next_idle_callbacks;
    debug::CrashKeyString* async_stack_crash_key = nullptr;
    char async_stack_buffer[64] = {};
  };

  void CompleteInitializationOnBoundThread();
  void ReloadEmptyWorkQueues();
  void MoveReadyDelayedTasksToWorkQueues(LazyNow* lazy_now);
  std::optional<SelectedTask> SelectNextTaskImpl(LazyNow* lazy_now, SelectTaskOption option);
  bool ShouldRecordTaskTiming(const TaskQueueImpl* task_queue) const;
  void NotifyWillProcessTask(ExecutingTask* executing_task, LazyNow* time_before_task);
  void NotifyDidProcessTask(ExecutingTask* executing_task, LazyNow* time_after_task);
  void RemoveAllCanceledTasksFromFrontOfWorkQueues();
  std::vector<TaskQueueImpl*> ActiveQueuesSnapshot() const;
  void DeletePendingQueues();
  bool GetAddQueueTimeToTasks() const;
  ValueDictionary AsValueWithSelectorResult(WorkQueue* selected_work_queue,
                                            bool force_verbose) const;
  std::string DescribeStateWithSelectedQueue(WorkQueue* work_queue) const;
  static MetricRecordingSettings InitializeMetricRecordingSettings(
      bool randomised_sampling_enabled);

  const scoped_refptr<AssociatedThreadId> associated_thread_;
  std::atomic<EnqueueOrder> enqueue_order_generator_{kFirstEnqueueOrder};
  const std::unique_ptr<ThreadController> controller_;
  const SequenceManagerSettings settings_;
  const MetricRecordingSettings metric_recording_settings_;
  WorkTracker work_tracker_;
  const uint32_t add_queue_time_to_tasks_;
  AtomicFlagSet empty_queues_to_reload_;
  MainThreadOnly main_thread_only_;
  const TickClock* clock_;
  WeakPtrFactory<SequenceManagerImpl> weak_factory_{this};
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_IMPL_H_
