// ThreadControllerWithPump: the thread controller that drives a sequence
// manager from a message pump. It runs tasks in batches in DoWork, tells the
// pump when work is pending or when the next delayed task is due (at most one
// pump wake-up per idle period, however many threads post), and keeps the
// per-thread bookkeeping of each work item: run levels, a hang-watch scope and
// the work-item counter.

#ifndef BASE_TASK_SEQUENCE_MANAGER_THREAD_CONTROLLER_WITH_PUMP_H_
#define BASE_TASK_SEQUENCE_MANAGER_THREAD_CONTROLLER_WITH_PUMP_H_

#include <stdint.h>

#include <memory>
#include <optional>

#include "base/power_monitor/power_monitor.h"
#include "base/synchronization/lock.h"
#include "base/task/sequence_manager/thread_controller.h"
#include "base/task/sequence_manager/work_deduplicator.h"
#include "base/task/task_annotator.h"
#include "base/threading/hang_watcher.h"

namespace base::sequence_manager::internal {

class ThreadControllerWithPump : public ThreadController,
                                 public MessagePump::Delegate,
                                 public RunLoop::Delegate,
                                 public RunLoop::NestingObserver {
 public:
  // `option` is the settings' controller option (no effect in this system).
  ThreadControllerWithPump(const TickClock* time_source, bool option = false);
  ~ThreadControllerWithPump() override;

  // ThreadController:
  void SetWorkBatchSize(int work_batch_size) override;
  void WillQueueTask(PendingTask* pending_task) override;
  void ScheduleWork() override;
  void SetNextDelayedDoWork(LazyNow* lazy_now, std::optional<WakeUp> wake_up) override;
  void SetSequencedTaskSource(SequencedTaskSource* source) override;
  void BindToCurrentThread(std::unique_ptr<MessagePump> message_pump) override;
  void SetTaskExecutionAllowedInNativeNestedLoop(bool allowed) override;
  bool IsTaskExecutionAllowed() const override;
  MessagePump* GetBoundMessagePump() const override;
  bool ShouldQuitRunLoopWhenIdle() override;
  void PrioritizeYieldingToNative(TimeTicks prioritize_until) override;
  void SetDefaultTaskRunner(scoped_refptr<SingleThreadTaskRunner> runner) override;
  bool RunsTasksInCurrentSequence() override;
  scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() override;
  void RestoreDefaultTaskRunner() override;
  void AddNestingObserver(RunLoop::NestingObserver* observer) override;
  void RemoveNestingObserver(RunLoop::NestingObserver* observer) override;

  // MessagePump::Delegate:
  MessagePump::NextWorkInfo DoWork() override;
  bool DoIdleWork() override;
  void WillWait() override;
  void BeforeNativeWork() override;
  int CurrentRunDepth() override;
  void BeginWorkItem() override;
  void EndWorkItem(int run_level_depth) override;

  // RunLoop::Delegate:
  void Run(bool application_tasks_allowed, TimeDelta timeout) override;
  void Quit() override;
  void EnsureWorkPending() override;

  // RunLoop::NestingObserver (forwarded to the manager):
  void OnBeginNestedRunLoop() override;
  void OnExitNestedRunLoop() override;

  uint32_t work_deduplicator_state_for_testing() const {
    return work_deduplicator_.state_for_testing();
  }
  size_t num_run_levels_for_testing() const { return run_level_tracker_.num_run_levels(); }
  uint32_t work_id_for_testing() const;

 private:
  std::optional<WakeUp> DoWorkImpl(LazyNow* continuation_lazy_now);
  // `hang_watch_fresh`: the hang-watch scope was restarted just before (by
  // the previous item's end, in the same batch), so it is not restarted again.
  void BeginWorkItemImpl(LazyNow* lazy_now, bool hang_watch_fresh = false);
  void EndWorkItemImpl(LazyNow* lazy_now, int run_level_depth);
  void InstallDefaultTaskRunnerLocked();
  void RestartHangWatchScope();
  void EndHangWatchScope();
  void AdvanceWorkId();
  bool IsInHighResolutionMode() const { return in_high_resolution_mode_; }

  // Registered while the controller is bound with a default runner; nothing
  // in this system sends power events, so it stays not suspended.
  class PowerObserver : public PowerSuspendObserver {
   public:
    void OnSuspend() override;
    void OnResume() override;
    bool IsProcessInPowerSuspendState() const { return suspended_; }

   private:
    bool suspended_ = false;
  };

  SequencedTaskSource* task_source_ = nullptr;
  RunLoop::NestingObserver* nesting_observer_ = nullptr;
  std::unique_ptr<SingleThreadTaskRunner::CurrentDefaultHandle> current_default_handle_;
  bool quit_pending_ = false;
  bool in_high_resolution_mode_ = false;
  int work_batch_size_ = 1;
  bool batch_size_may_change_ = true;
  TimeTicks prioritize_until_;
  TimeTicks quit_after_ = TimeTicks::Max();
  bool task_execution_allowed_ = true;
  Lock task_runner_lock_;
  scoped_refptr<SingleThreadTaskRunner> task_runner_;
  WorkDeduplicator work_deduplicator_;
  TaskAnnotator task_annotator_;
  uint32_t* work_id_ = nullptr;
  std::optional<HangWatchScope> hang_watch_scope_;
  PowerObserver power_observer_;
  bool power_observer_registered_ = false;
  // Kept as given; nothing reads it in this system.
  [[maybe_unused]] const bool option_;
  std::unique_ptr<MessagePump> pump_;
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_THREAD_CONTROLLER_WITH_PUMP_H_
