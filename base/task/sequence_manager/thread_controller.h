// ThreadController: sits between a message pump and the sequence manager. The
// pump calls it as its delegate, a RunLoop calls it as the thread's run-loop
// delegate, and the sequence manager calls it to schedule work and to learn
// about nesting.

#ifndef BASE_TASK_SEQUENCE_MANAGER_THREAD_CONTROLLER_H_
#define BASE_TASK_SEQUENCE_MANAGER_THREAD_CONTROLLER_H_

#include <memory>
#include <optional>

#include "base/memory/scoped_refptr.h"
#include "base/message_loop/message_pump.h"
#include "base/task/lazy_now.h"
#include "base/task/pending_task.h"
#include "base/task/run_loop.h"
#include "base/task/sequence_manager/associated_thread_id.h"
#include "base/task/sequence_manager/run_level_tracker.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/task_runner.h"
#include "base/time/tick_clock.h"

namespace base::sequence_manager::internal {

class SequencedTaskSource;

class ThreadController {
 public:
  explicit ThreadController(const TickClock* time_source);
  ThreadController(const ThreadController&) = delete;
  ThreadController& operator=(const ThreadController&) = delete;
  virtual ~ThreadController();

  // The most tasks one DoWork runs.
  virtual void SetWorkBatchSize(int work_batch_size) = 0;
  // Stamps a task about to be queued; any thread, under the queue's lock.
  virtual void WillQueueTask(PendingTask* pending_task) = 0;
  // Asks for a DoWork soon; any thread.
  virtual void ScheduleWork() = 0;
  // The next delayed wake-up (none: no delayed work).
  virtual void SetNextDelayedDoWork(LazyNow* lazy_now, std::optional<WakeUp> wake_up) = 0;
  virtual void SetSequencedTaskSource(SequencedTaskSource* source) = 0;
  // Takes the pump and binds to the calling thread.
  virtual void BindToCurrentThread(std::unique_ptr<MessagePump> message_pump) = 0;
  virtual void SetTaskExecutionAllowedInNativeNestedLoop(bool allowed) = 0;
  virtual bool IsTaskExecutionAllowed() const = 0;
  virtual MessagePump* GetBoundMessagePump() const = 0;
  virtual bool ShouldQuitRunLoopWhenIdle() = 0;
  virtual void PrioritizeYieldingToNative(TimeTicks prioritize_until) = 0;
  virtual void SetDefaultTaskRunner(scoped_refptr<SingleThreadTaskRunner> runner) = 0;
  virtual bool RunsTasksInCurrentSequence() = 0;
  virtual scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() = 0;
  virtual void RestoreDefaultTaskRunner() = 0;
  virtual void AddNestingObserver(RunLoop::NestingObserver* observer) = 0;
  virtual void RemoveNestingObserver(RunLoop::NestingObserver* observer) = 0;

  void SetTickClock(const TickClock* clock);
  const TickClock* time_source() const { return time_source_; }
  const scoped_refptr<AssociatedThreadId>& GetAssociatedThread() const {
    return associated_thread_;
  }

 protected:
  const scoped_refptr<AssociatedThreadId> associated_thread_;
  const TickClock* time_source_;
  RunLevelTracker run_level_tracker_;
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_THREAD_CONTROLLER_H_
