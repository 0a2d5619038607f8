// TaskSourceSortKey: what a thread group orders its queued task sources by.
//
// A key holds the source's priority, the number of workers already running
// it (always 0 for a sequence) and the time it became ready. The most
// important key has the highest priority, then the fewest workers, then the
// earliest ready time; keys equal in all three are equally important (nothing
// else breaks the tie).

#ifndef BASE_TASK_THREAD_POOL_TASK_SOURCE_SORT_KEY_H_
#define BASE_TASK_THREAD_POOL_TASK_SOURCE_SORT_KEY_H_

#include <stdint.h>

#include "base/task/task_traits.h"
#include "base/time/time.h"

namespace base::internal {

class TaskSourceSortKey {
 public:
  // Best effort, no worker, null ready time.
  TaskSourceSortKey() = default;
  TaskSourceSortKey(TaskPriority priority, TimeTicks ready_time, uint8_t worker_count = 0);

  // Whether this key ranks below `other`: a lower priority; with equal
  // priorities more workers; with both equal a later ready time. False for
  // equal keys.
  bool IsLessImportantThan(const TaskSourceSortKey& other) const;

  TaskPriority priority() const { return priority_; }
  uint8_t worker_count() const { return worker_count_; }
  TimeTicks ready_time() const { return ready_time_; }

  friend bool operator==(const TaskSourceSortKey&, const TaskSourceSortKey&) = default;

 private:
  TaskPriority priority_ = TaskPriority::BEST_EFFORT;
  uint8_t worker_count_ = 0;
  TimeTicks ready_time_;
};

static_assert(sizeof(TaskSourceSortKey) == 16);

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_TASK_SOURCE_SORT_KEY_H_
