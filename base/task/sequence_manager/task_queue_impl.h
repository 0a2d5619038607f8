// TaskQueueImpl: one named queue of tasks owned by a sequence manager.
//
// Any thread may post through the queue's task runners; only the queue's own
// thread (the manager's) moves tasks onward, runs them and changes settings.
// Four stores: the immediate incoming queue (any thread appends, under the
// queue's lock), the immediate work queue, the delayed incoming heap and the
// delayed work queue (the manager's thread only). A task posted by a task of
// the manager's thread goes straight to the immediate work queue when the
// incoming queue is empty and no fence or throttler could tell the
// difference. Tasks leave only through
// the two work queues, chosen by the manager's selector.

#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_IMPL_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/containers/observer_list.h"
#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"
#include "base/synchronization/lock.h"
#include "base/task/lazy_now.h"
#include "base/task/sequence_manager/associated_thread_id.h"
#include "base/task/sequence_manager/atomic_flag_set.h"
#include "base/task/sequence_manager/handle_heap.h"
#include "base/task/sequence_manager/operations_controller.h"
#include "base/task/sequence_manager/task_deque.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/sequence_manager/work_queue.h"
#include "base/values/values.h"

namespace base::sequence_manager::internal {

class SequenceManagerImpl;
class WakeUpQueue;

class TaskQueueImpl {
 public:
  // A non-nestable task the manager took but may not run inside a nested
  // loop; it goes back to the front of the work queue it came from.
  struct DeferredNonNestableTask {
    Task task;
    TaskQueueImpl* task_queue;
    WorkQueue::QueueType work_queue_type;
  };

  enum class InsertFencePosition : int32_t {
    // Tasks posted before the fence may run, later ones wait.
    kNow = 0,
    // Every task waits.
    kBeginningOfTime = 1,
  };

  using OnTaskStartedHandler = RepeatableCallback<void(const Task&, const TaskTiming&)>;
  using OnTaskCompletedHandler = RepeatableCallback<void(const Task&, TaskTiming*, LazyNow*)>;
  using OnTaskPostedHandler = RepeatableCallback<void(const Task&)>;
  using TaskExecutionTraceLogger = RepeatableCallback<void(const Task&)>;

  // The thread-safe front of a queue, shared by all its runners; refuses
  // posts before the queue accepts them and after it unregistered.
  class GuardedTaskPoster : public AtomicRefCounted<GuardedTaskPoster> {
   public:
    explicit GuardedTaskPoster(TaskQueueImpl* outer);

    // Queues the task; false (the task destroyed here) when refused.
    bool PostTask(PostedTask task);
    // The same for a cancelable task; an empty handle when refused.
    DelayedTaskHandle PostCancelableTask(PostedTask task);
    // Runs the task right here when the manager allows synchronous work on
    // this thread, else posts it.
    bool RunOrPostTask(PostedTask task);

    void StartAcceptingOperations() { operations_controller_.StartAcceptingOperations(); }
    void ShutdownAndWaitForZeroOperations() {
      operations_controller_.ShutdownAndWaitForZeroOperations();
    }

   private:
    friend class AtomicRefCounted<GuardedTaskPoster>;
    friend class TaskQueueImpl;
    ~GuardedTaskPoster();

    // Whether the caller is on the thread of the queue's manager, which
    // alone starts and shuts down the operations: posts from there need no
    // operation token.
    bool OnManagerThread() const;

    base::internal::OperationsController operations_controller_;
    // Cleared after the queue unregistered; read only inside an operation
    // or on the manager's thread.
    TaskQueueImpl* outer_;
    // Compared with the calling thread's manager, never dereferenced here.
    const SequenceManagerImpl* const sequence_manager_;
  };

  // The queue's SingleThreadTaskRunner of one task type.
  class TaskRunner : public SingleThreadTaskRunner {
   public:
    // `queue_default`: the queue's own default runner, which the queue keeps
    // alive for as long as any of its tasks exists.
    TaskRunner(scoped_refptr<GuardedTaskPoster> task_poster,
               scoped_refptr<AssociatedThreadId> associated_thread,
               TaskType task_type,
               bool queue_default = false);

    bool PostDelayedTask(const Location& location,
                         OneShotClosure callback,
                         TimeDelta delay) override;
    bool PostNonNestableDelayedTask(const Location& location,
                                    OneShotClosure callback,
                                    TimeDelta delay) override;
    DelayedTaskHandle PostCancelableDelayedTask(const Location& location,
                                                OneShotClosure callback,
                                                TimeDelta delay) override;
    DelayedTaskHandle PostCancelableDelayedTaskAt(const Location& location,
                                                  OneShotClosure callback,
                                                  TimeTicks delayed_run_time,
                                                  subtle::DelayPolicy delay_policy) override;
    bool PostDelayedTaskAt(const Location& location,
                           OneShotClosure callback,
                           TimeTicks delayed_run_time,
                           subtle::DelayPolicy delay_policy) override;
    bool RunOrPostTask(const Location& location, OneShotClosure callback) override;
    bool RunsTasksInCurrentSequence() const override;
    bool BelongsToCurrentThread() const override;

   private:
    ~TaskRunner() override;

    // The reference a posted task holds on its runner; none for the queue's
    // default runner (two atomic operations fewer per task): the task's
    // queue keeps that one alive and hands it out instead (see
    // SequenceManagerImpl::GetTaskRunnerForCurrentTask).
    scoped_refptr<SequencedTaskRunner> RunnerForTask() {
      return queue_default_ ? nullptr : scoped_refptr<SequencedTaskRunner>(this);
    }

    const scoped_refptr<GuardedTaskPoster> task_poster_;
    const scoped_refptr<AssociatedThreadId> associated_thread_;
    const TaskType task_type_;
    const bool queue_default_;
  };

  TaskQueueImpl(SequenceManagerImpl* sequence_manager,
                WakeUpQueue* wake_up_queue,
                const TaskQueueSpec& spec);
  TaskQueueImpl(const TaskQueueImpl&) = delete;
  TaskQueueImpl& operator=(const TaskQueueImpl&) = delete;
  ~TaskQueueImpl();

  // --- Settings and queries (the queue's thread).

  const char* GetName() const { return QueueNameToString(name_); }
  int32_t name() const { return name_; }

  std::unique_ptr<QueueEnabledVoter> CreateQueueEnabledVoter();
  void AddQueueEnabledVoter(bool voter_is_enabled);
  void RemoveQueueEnabledVoter(bool voter_is_enabled);
  bool IsQueueEnabled() const { return main_thread_only_.is_enabled; }

  // No task in any store.
  bool IsEmpty() const;
  size_t GetNumberOfPendingTasks() const;
  // A work queue holds a task, a delayed task is due, or an incoming task
  // waits. Fences are not considered.
  bool HasTaskToRunImmediatelyOrReadyDelayedTask() const;

  // The wake-up the queue wants for its first delayed task, or none.
  std::optional<WakeUp> GetNextDesiredWakeUp();
  // Recomputes the wake-up and tells the wake-up queue when it changed.
  void UpdateWakeUp(LazyNow* lazy_now);

  void SetQueuePriority(QueuePriority priority);
  QueuePriority GetQueuePriority() const;

  void AddTaskObserver(TaskObserver* task_observer);
  void RemoveTaskObserver(TaskObserver* task_observer);

  void InsertFence(InsertFencePosition position);
  void InsertFence(TaskOrder fence);
  // A fence that takes effect for the first task at or after `time`.
  void InsertFenceAt(TimeTicks time);
  void RemoveFence();
  bool HasActiveFence();
  bool BlockedByFence() const;

  void SetThrottler(TaskQueueThrottler* throttler);
  void ResetThrottler();

  void SetShouldReportPostedTasksWhenDisabled(bool should_report);

  scoped_refptr<SingleThreadTaskRunner> CreateTaskRunner(TaskType task_type);
  const scoped_refptr<SingleThreadTaskRunner>& task_runner() const { return default_task_runner_; }

  void SetOnTaskStartedHandler(OnTaskStartedHandler handler);
  void SetOnTaskCompletedHandler(OnTaskCompletedHandler handler);
  std::unique_ptr<TaskQueueOnTaskPostedHandlerHandle> AddOnTaskPostedHandler(
      OnTaskPostedHandler handler);
  void SetTaskExecutionTraceLogger(TaskExecutionTraceLogger logger);
  const TaskExecutionTraceLogger& task_execution_trace_logger() const {
    return main_thread_only_.task_execution_trace_logger;
  }

  // --- Used by the sequence manager and the work and wake-up queues.

  // Refuses every later post, drops every task and leaves the wake-up queue.
  void UnregisterTaskQueue();
  bool IsUnregistered() const;

  // Swaps the incoming deque into `queue` (an empty immediate work queue's).
  void TakeImmediateIncomingQueueTasks(TaskDeque* queue);
  // The queue's reload flag was raised.
  void ReloadEmptyImmediateWorkQueue();
  // The manager's reload after TryDeferImmediateWorkQueueReload; nothing
  // when a reload or a requeued task settled the deferral meanwhile.
  void ReloadDeferredImmediateWorkQueue();
  // The queue's flag for delayed tasks posted from other threads was raised:
  // they go into the delayed incoming queue (not inside a nested loop: such a
  // task waits for the outermost loop, as a non-nestable task would).
  void MoveCrossThreadDelayedTasks();
  // The immediate work queue just ran dry as its last task was selected. When
  // nothing else needs it refilled now, the refill (and its lock) waits for
  // the manager's next reload, at the next selection or idle check: a task
  // that posts to its own queue meanwhile fills the work queue directly. True
  // when the refill was put off.
  bool TryDeferImmediateWorkQueueReload();

  // Moves the ripe delayed tasks, all with `enqueue_order`; then the
  // throttler's hook.
  void OnWakeUp(LazyNow* lazy_now, EnqueueOrder enqueue_order);
  void MoveReadyDelayedTasksToWorkQueue(LazyNow* lazy_now, EnqueueOrder enqueue_order);
  // Drops cancelled tasks from the top of the delayed heap.
  bool RemoveAllCanceledDelayedTasksFromFront(LazyNow* lazy_now);
  // A delayed task's handle cancelled it while in the heap.
  void RemoveCancelableTask(HeapHandle heap_handle);

  void NotifyWillProcessTask(const Task& task, bool was_blocked_or_low_priority);
  void NotifyDidProcessTask(const Task& task);
  void OnTaskStarted(const Task& task, const TaskTiming& task_timing);
  void OnTaskCompleted(const Task& task, TaskTiming* task_timing, LazyNow* lazy_now);
  // Inline: asked for every task selected.
  bool RequiresTaskTiming() const {
    return !main_thread_only_.on_task_started_handler.is_null() ||
           !main_thread_only_.on_task_completed_handler.is_null();
  }
  bool has_task_observers() const { return !main_thread_only_.task_observers.empty(); }
  bool WasBlockedOrLowPriority(EnqueueOrder enqueue_order) const;

  void ReclaimMemory(TimeTicks now);
  void RequeueDeferredNonNestableTask(DeferredNonNestableTask task);

  void TraceQueueSize() const;

  ValueDictionary AsValue(TimeTicks now, bool force_verbose) const;

  WorkQueue* delayed_work_queue() { return main_thread_only_.delayed_work_queue.get(); }
  WorkQueue* immediate_work_queue() { return main_thread_only_.immediate_work_queue.get(); }
  const WorkQueue* delayed_work_queue() const { return main_thread_only_.delayed_work_queue.get(); }
  const WorkQueue* immediate_work_queue() const {
    return main_thread_only_.immediate_work_queue.get();
  }

  // The position in the wake-up queue's heap.
  HeapHandle heap_handle() const { return main_thread_only_.heap_handle; }
  void set_heap_handle(HeapHandle handle) { main_thread_only_.heap_handle = handle; }

  bool has_pending_high_resolution_tasks() const {
    return main_thread_only_.delayed_incoming_queue.pending_high_res_tasks() > 0;
  }
  bool should_monitor_quiescence() const { return monitor_quiescence_; }
  bool should_notify_observers() const { return notify_observers_; }
  const scoped_refptr<AssociatedThreadId>& associated_thread() const { return associated_thread_; }
  size_t delayed_incoming_queue_size() const {
    return main_thread_only_.delayed_incoming_queue.size();
  }
  std::optional<WakeUp> scheduled_wake_up_for_testing() const {
    return main_thread_only_.scheduled_wake_up;
  }
  WeakPtr<SequenceManagerImpl> GetSequenceManagerWeakPtr();

 private:
  friend class ::base::sequence_manager::TaskQueueOnTaskPostedHandlerHandle;

  struct DelayedTaskTraits {
    static bool Less(const Task& a, const Task& b) {
      const TimeTicks a_time = a.latest_delayed_run_time();
      const TimeTicks b_time = b.latest_delayed_run_time();
      if (a_time != b_time)
        return a_time < b_time;
      return a.sequence_num < b.sequence_num;
    }
    static void SetHeapHandle(Task& task, HeapHandle handle) { task.SetHeapHandle(handle); }
  };

  class DelayedIncomingQueue {
   public:
    void push(Task&& task);
    Task take_top();
    Task take(HeapHandle handle);
    const Task& top() const { return heap_.top(); }
    bool empty() const { return heap_.empty(); }
    size_t size() const { return heap_.size(); }
    size_t pending_high_res_tasks() const { return pending_high_res_tasks_; }
    // Takes the cancelled tasks out (the heap is rebuilt before they are
    // returned to be destroyed).
    std::vector<Task> SweepCancelledTasks();
    // Takes every task out.
    std::vector<Task> TakeAll();
    ValueList AsValue(TimeTicks now) const;

   private:
    HandleHeap<Task, DelayedTaskTraits> heap_;
    size_t pending_high_res_tasks_ = 0;
  };

  struct AnyThread {
    TaskDeque immediate_incoming_queue;
    // Delayed tasks posted from other threads, in posting order, until the
    // queue's thread moves them into its delayed incoming queue.
    std::vector<Task> cross_thread_delayed_tasks;
    bool immediate_work_queue_empty = true;
    bool post_immediate_task_should_schedule_work = true;
    bool unregistered = false;
    bool is_enabled = true;
    // Sorted by handle address.
    std::vector<std::pair<TaskQueueOnTaskPostedHandlerHandle*, OnTaskPostedHandler>>
        on_task_posted_handlers;
    std::optional<TimeTicks> disabled_time;
    bool should_report_posted_tasks_when_disabled = false;
  };

  struct MainThreadOnly {
    MainThreadOnly(TaskQueueImpl* task_queue, WakeUpQueue* wake_up_queue);
    ~MainThreadOnly();

    WakeUpQueue* wake_up_queue;
    TaskQueueThrottler* throttler = nullptr;
    std::unique_ptr<WorkQueue> delayed_work_queue;
    std::unique_ptr<WorkQueue> immediate_work_queue;
    DelayedIncomingQueue delayed_incoming_queue;
    ObserverList<TaskObserver> task_observers;
    HeapHandle heap_handle;
    bool is_enabled = true;
    std::optional<TaskOrder> current_fence;
    std::optional<TimeTicks> delayed_fence;
    EnqueueOrder enqueue_order_at_which_we_became_unblocked = 0;
    OnTaskStartedHandler on_task_started_handler;
    OnTaskCompletedHandler on_task_completed_handler;
    TaskExecutionTraceLogger task_execution_trace_logger;
    std::optional<WakeUp> scheduled_wake_up;
    std::optional<TimeTicks> disabled_time;
    bool should_report_posted_tasks_when_disabled = false;
    int32_t enabled_voter_count = 0;
    int32_t voter_count = 0;
    // The immediate work queue's refill was put off (see
    // TryDeferImmediateWorkQueueReload); the manager holds the queue in its
    // list of deferred reloads.
    bool immediate_reload_deferred = false;
  };

  bool PostTask(PostedTask&& task);
  // Whether an immediate task posted now may skip the incoming queue.
  bool CanPushStraightToWorkQueue() const;
  void PostImmediateTaskImpl(PostedTask&& task);
  void PostDelayedTaskImpl(PostedTask&& task);
  Task MakeDelayedTask(PostedTask&& delayed_task, LazyNow* lazy_now) const;
  void PushOntoDelayedIncomingQueueFromMainThread(Task pending_task,
                                                  LazyNow* lazy_now,
                                                  bool notify_task_annotator);
  void PushOntoDelayedIncomingQueue(Task pending_task);
  void ScheduleDelayedWorkTask(Task pending_task);
  void ActivateDelayedFenceIfNeeded(const Task& task);
  // Updates the any-thread mirrors; the lock must be held (or the queue not
  // yet visible to other threads).
  void UpdateCrossThreadQueueStateLocked();
  // Mirrors into straight_push_blocked_ whether the incoming queue holds a
  // task or a posted-task handler is registered; the lock must be held.
  void UpdateStraightPushBlockedLocked();
  void MarkQueueUnblocked();
  void RemoveOnTaskPostedHandler(TaskQueueOnTaskPostedHandlerHandle* handle);
  TimeTicks NowTicks() const;

  const int32_t name_;
  SequenceManagerImpl* const sequence_manager_;
  const scoped_refptr<AssociatedThreadId> associated_thread_;
  const scoped_refptr<GuardedTaskPoster> task_poster_;

  mutable Lock any_thread_lock_;
  AnyThread any_thread_;
  // Written under the lock, read by the queue's thread without it: a post
  // from inside one of the queue's tasks skips the lock while this is false
  // (see PostImmediateTaskImpl).
  std::atomic<bool> straight_push_blocked_{false};

  MainThreadOnly main_thread_only_;

  AtomicFlagSet::AtomicFlag empty_queues_to_reload_handle_;
  AtomicFlagSet::AtomicFlag cross_thread_delayed_tasks_handle_;

  const bool monitor_quiescence_;
  const bool notify_observers_;
  const bool delayed_fence_allowed_;

  const scoped_refptr<SingleThreadTaskRunner> default_task_runner_;

  WeakPtrFactory<TaskQueueImpl> voter_weak_ptr_factory_{this};
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_IMPL_H_
