#include "base/task/thread_pool/worker_thread_set.h"

#include "base/check.h"
#include "base/functional/location.h"
#include "base/logging/check_error.h"
#include "base/task/thread_pool/worker_thread.h"

namespace base::internal {

bool WorkerThreadSet::Compare::operator()(const WorkerThreadWaitableEvent* a,
                                          const WorkerThreadWaitableEvent* b) const {
  return a->sequence_num() < b->sequence_num();
}

WorkerThreadSet::WorkerThreadSet() = default;

WorkerThreadSet::~WorkerThreadSet() = default;

void WorkerThreadSet::Insert(WorkerThreadWaitableEvent* worker) {
  CHECK(worker);
  WorkerThreadWaitableEvent* const previous_front = Peek();
  const bool inserted = set_.insert(worker).second;
  CHECK(inserted);
  if (Peek() != worker) {
    worker->BeginUnusedPeriod();
  } else if (previous_front) {
    // The new front never becomes reclaimable; the one it pushed back now
    // can.
    previous_front->BeginUnusedPeriod();
  }
}

WorkerThreadWaitableEvent* WorkerThreadSet::Take() {
  if (set_.empty())
    return nullptr;
  WorkerThreadWaitableEvent* const worker = *set_.begin();
  set_.erase(set_.begin());
  if (!set_.empty())
    (*set_.begin())->EndUnusedPeriod();
  return worker;
}

WorkerThreadWaitableEvent* WorkerThreadSet::Peek() const {
  if (set_.empty())
    return nullptr;
  return *set_.begin();
}

void WorkerThreadSet::Remove(const WorkerThreadWaitableEvent* worker) {
  auto it = set_.find(worker);
  if (it == set_.end())
    CheckError::Check("it != set_.end()", kNoMilestone, FROM_HERE);
  set_.erase(it);
}

bool WorkerThreadSet::Contains(const WorkerThreadWaitableEvent* worker) const {
  return set_.find(worker) != set_.end();
}

}  // namespace base::internal
