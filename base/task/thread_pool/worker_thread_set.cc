/*
 * Keeps a ThreadGroupImpl's idle workers in a vector sorted by decreasing sequence number, so the
 * lowest number sits at the back, where Take and Peek reach it without shifting other elements.
 * Lookups by worker do a binary search on the sequence number, then compare the pointer found
 * there. Insert and Take start or stop the reclaim clock of whichever worker leaves or reaches the
 * front.
 */
#include "base/task/thread_pool/worker_thread_set.h"

#include <algorithm>

#include "base/check.h"
#include "base/functional/location.h"
#include "base/logging/check_error.h"
#include "base/task/thread_pool/worker_thread.h"

namespace base::internal {

namespace {

// Orders the vector by decreasing sequence number.
struct After {
  // True while the element's number is higher, so lower_bound lands on the first element numbered
  // sequence_num or lower: in [7, 4, 2], 3 lands on 2.
  bool operator()(const WorkerThreadWaitableEvent* worker, size_t sequence_num) const {
    return worker->sequence_num() > sequence_num;
  }
};

}  // namespace

WorkerThreadSet::WorkerThreadSet() = default;

WorkerThreadSet::~WorkerThreadSet() = default;

std::vector<WorkerThreadWaitableEvent*>::iterator WorkerThreadSet::LowerBound(
    size_t sequence_num) {
  return std::lower_bound(workers_.begin(), workers_.end(), sequence_num, After());
}

std::vector<WorkerThreadWaitableEvent*>::const_iterator WorkerThreadSet::LowerBound(
    size_t sequence_num) const {
  return std::lower_bound(workers_.begin(), workers_.end(), sequence_num, After());
}

void WorkerThreadSet::Insert(WorkerThreadWaitableEvent* worker) {
  CHECK(worker);
  WorkerThreadWaitableEvent* const previous_front = Peek();
  auto it = LowerBound(worker->sequence_num());
  // An equal number at the landing spot means a duplicate, which the check rejects; inserting 3
  // into [7, 4, 2] gives [7, 4, 3, 2], and inserting 1 lands at the end and becomes the front.
  const bool inserted = it == workers_.end() || (*it)->sequence_num() != worker->sequence_num();
  CHECK(inserted);
  workers_.insert(it, worker);
  if (Peek() != worker) {
    worker->BeginUnusedPeriod();
  } else if (previous_front) {
    // The new front never becomes reclaimable; the one it pushed back now
    // can.
    previous_front->BeginUnusedPeriod();
  }
}

WorkerThreadWaitableEvent* WorkerThreadSet::Take() {
  if (workers_.empty())
    return nullptr;
  WorkerThreadWaitableEvent* const worker = workers_.back();
  workers_.pop_back();
  if (!workers_.empty())
    workers_.back()->EndUnusedPeriod();
  return worker;
}

WorkerThreadWaitableEvent* WorkerThreadSet::Peek() const {
  if (workers_.empty())
    return nullptr;
  return workers_.back();
}

void WorkerThreadSet::Remove(const WorkerThreadWaitableEvent* worker) {
  auto it = LowerBound(worker->sequence_num());
  if (it == workers_.end() || *it != worker)
    CheckError::Check("it != set_.end()", kNoMilestone, FROM_HERE);
  workers_.erase(it);
}

bool WorkerThreadSet::IsAmongFirst(const WorkerThreadWaitableEvent* worker, size_t count) const {
  const size_t size = workers_.size();
  // Walks from the back, the order in which Take hands workers out; a count of 0 or an empty set
  // gives false.
  for (size_t i = 0; i < count && i < size; ++i) {
    if (workers_[size - 1 - i] == worker)
      return true;
  }
  return false;
}

bool WorkerThreadSet::Contains(const WorkerThreadWaitableEvent* worker) const {
  auto it = LowerBound(worker->sequence_num());
  return it != workers_.end() && *it == worker;
}

}  // namespace base::internal
