// TaskQueueSelector: picks the work queue whose front task runs next.
//
// Within one priority, tasks run in TaskOrder across all queues; a more
// urgent priority (smaller number) always wins; after three delayed tasks
// chosen in a row while immediate tasks of the same priority waited, the
// immediate queue goes first.

#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_SELECTOR_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_SELECTOR_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

#include "base/task/sequence_manager/work_queue_sets.h"

namespace base::sequence_manager::internal {

class TaskQueueImpl;
class WorkQueue;

class TaskQueueSelector : public WorkQueueSets::Observer {
 public:
  enum class SelectTaskOption : int32_t { kDefault = 0, kSkipDelayedTask = 1 };

  // Told when work becomes available after none was.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnWorkAvailable() = 0;
  };

  // Delayed tasks chosen in a row over waiting immediate ones.
  static constexpr int kMaxDelayedStarvationTasks = 3;

  explicit TaskQueueSelector(size_t priority_count);
  TaskQueueSelector(const TaskQueueSelector&) = delete;
  TaskQueueSelector& operator=(const TaskQueueSelector&) = delete;
  ~TaskQueueSelector() override;

  void AddQueue(TaskQueueImpl* queue, size_t priority);
  void RemoveQueue(TaskQueueImpl* queue);
  void SetQueuePriority(TaskQueueImpl* queue, size_t priority);

  // The work queue to take the next task from, or null.
  WorkQueue* SelectWorkQueueToService(SelectTaskOption option = SelectTaskOption::kDefault);
  // The most urgent priority with work, or none.
  std::optional<size_t> GetHighestPendingPriority(
      SelectTaskOption option = SelectTaskOption::kDefault) const;

  void SetTaskQueueSelectorObserver(Observer* observer) {
    task_queue_selector_observer_ = observer;
  }

  // WorkQueueSets::Observer:
  void WorkQueueSetBecameEmpty(size_t set_index) override;
  void WorkQueueSetBecameNonEmpty(size_t set_index) override;

  int immediate_starvation_count() const { return immediate_starvation_count_; }
  const WorkQueueSets& delayed_work_queue_sets() const { return delayed_work_queue_sets_; }
  const WorkQueueSets& immediate_work_queue_sets() const { return immediate_work_queue_sets_; }

 private:
  WorkQueue* ChooseWithPriority(size_t priority) const;

  std::vector<int32_t> non_empty_set_counts_;
  uint64_t active_priorities_ = 0;
  WorkQueueSets delayed_work_queue_sets_;
  WorkQueueSets immediate_work_queue_sets_;
  int immediate_starvation_count_ = 0;
  Observer* task_queue_selector_observer_ = nullptr;
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_SELECTOR_H_
