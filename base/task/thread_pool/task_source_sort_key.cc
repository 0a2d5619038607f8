/*
 * Implements the key's constructor and its comparison, which looks at priority, then worker count,
 * then ready time, each only when all before it tie.
 */
#include "base/task/thread_pool/task_source_sort_key.h"

namespace base::internal {

// Members are initialized in declaration order, which differs from the parameter order.
TaskSourceSortKey::TaskSourceSortKey(TaskPriority priority,
                                     TimeTicks ready_time,
                                     uint8_t worker_count)
    : priority_(priority), worker_count_(worker_count), ready_time_(ready_time) {}

bool TaskSourceSortKey::IsLessImportantThan(const TaskSourceSortKey& other) const {
  if (priority_ != other.priority_)
    return priority_ < other.priority_;
  if (worker_count_ != other.worker_count_)
    return worker_count_ > other.worker_count_;
  return ready_time_ > other.ready_time_;
}

}  // namespace base::internal
