// TaskQueue: the owning handle through which a user holds a task queue of a
// sequence manager, and the observers, voters and handler handles a queue
// offers. Destroying the handle unregisters the queue (it then refuses posts
// and is deleted once no task of it is running).

#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_H_

#include <stdint.h>

#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/task/lazy_now.h"
#include "base/task/pending_task.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/task_runner.h"

namespace base::sequence_manager {

namespace internal {
class SequenceManagerImpl;
class TaskQueueImpl;
}  // namespace internal

// Queue priorities: 0 is the most urgent.
using QueuePriority = uint8_t;

// The name codes of task queues; a code outside the table has the name
// "PBZERO_UNKNOWN_ENUM_VALUE".
enum QueueName : int32_t {
  UNKNOWN_TQ = 0,
  DEFAULT_TQ = 1,
  TASK_ENVIRONMENT_DEFAULT_TQ = 2,
  CONTROL_TQ = 5,
};
const char* QueueNameToString(int32_t name);

// The creation parameters of a task queue.
struct TaskQueueSpec {
  int32_t name = UNKNOWN_TQ;
  bool monitor_quiescence = false;
  bool notify_observers = true;
  // Immediate posts record their queue time (delayed fences need it).
  bool delayed_fence_allowed = false;
  // The queue's delayed tasks never wake the thread by themselves.
  bool non_waking = false;
};

// Hears about every task of the queues it is added to.
class TaskObserver {
 public:
  virtual ~TaskObserver() = default;
  virtual void WillProcessTask(const PendingTask& pending_task,
                               bool was_blocked_or_low_priority) = 0;
  virtual void DidProcessTask(const PendingTask& pending_task) = 0;
};

// Start and end times of a task, recorded when wanted.
class TaskTiming {
 public:
  enum class State : int32_t { kNotStarted = 0, kRunning = 1, kFinished = 2 };

  TaskTiming(bool has_wall_time, bool has_thread_time);

  void Start(LazyNow* now);
  void RecordTaskEnd(LazyNow* now);

  State state() const { return state_; }
  bool has_wall_time() const { return has_wall_time_; }
  bool has_thread_time() const { return has_thread_time_; }
  TimeTicks start_time() const { return start_time_; }
  TimeTicks end_time() const { return end_time_; }
  TimeDelta wall_duration() const { return end_time_ - start_time_; }
  ThreadTicks start_thread_time() const { return start_thread_time_; }
  ThreadTicks end_thread_time() const { return end_thread_time_; }

 private:
  State state_ = State::kNotStarted;
  bool has_wall_time_;
  bool has_thread_time_;
  TimeTicks start_time_;
  TimeTicks end_time_;
  ThreadTicks start_thread_time_;
  ThreadTicks end_thread_time_;
};

// Optional hooks that shape a queue's wake-ups. Not owned by the queue.
class TaskQueueThrottler {
 public:
  virtual ~TaskQueueThrottler() = default;
  virtual void OnWakeUp(LazyNow* lazy_now) = 0;
  virtual void OnHasImmediateTask() = 0;
  virtual std::optional<WakeUp> GetNextAllowedWakeUp(LazyNow* lazy_now,
                                                     std::optional<WakeUp> next_desired_wake_up,
                                                     bool has_ready_task) = 0;
};

// Keeps an on-task-posted handler registered while alive.
class TaskQueueOnTaskPostedHandlerHandle {
 public:
  virtual ~TaskQueueOnTaskPostedHandlerHandle();
  TaskQueueOnTaskPostedHandlerHandle(const TaskQueueOnTaskPostedHandlerHandle&) = delete;
  TaskQueueOnTaskPostedHandlerHandle& operator=(const TaskQueueOnTaskPostedHandlerHandle&) = delete;

 private:
  friend class internal::TaskQueueImpl;
  explicit TaskQueueOnTaskPostedHandlerHandle(internal::TaskQueueImpl* task_queue_impl);
  internal::TaskQueueImpl* task_queue_impl_;
};

// One vote on whether a queue is enabled (nothing in this system disables a
// queue: the votes are counted only).
class QueueEnabledVoter {
 public:
  QueueEnabledVoter(const QueueEnabledVoter&) = delete;
  QueueEnabledVoter& operator=(const QueueEnabledVoter&) = delete;
  ~QueueEnabledVoter();

  bool enabled() const { return enabled_; }

 private:
  friend class internal::TaskQueueImpl;
  explicit QueueEnabledVoter(WeakPtr<internal::TaskQueueImpl> task_queue);

  WeakPtr<internal::TaskQueueImpl> task_queue_;
  bool enabled_ = true;
};

// The owning handle of a queue.
class TaskQueue {
 public:
  TaskQueue(std::unique_ptr<internal::TaskQueueImpl> impl,
            WeakPtr<internal::SequenceManagerImpl> sequence_manager);
  TaskQueue(TaskQueue&&);
  TaskQueue& operator=(TaskQueue&&) = delete;
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;
  // Unregisters the queue from its manager (the process stops when the
  // manager is gone while the queue is still registered).
  ~TaskQueue();

  internal::TaskQueueImpl* get() const { return impl_.get(); }
  internal::TaskQueueImpl* operator->() const { return impl_.get(); }

  // The queue's default runner (task type 0).
  const scoped_refptr<SingleThreadTaskRunner>& task_runner() const;

  std::unique_ptr<QueueEnabledVoter> CreateQueueEnabledVoter();

 private:
  std::unique_ptr<internal::TaskQueueImpl> impl_;
  WeakPtr<internal::SequenceManagerImpl> sequence_manager_;
};

}  // namespace base::sequence_manager

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_H_
