// WorkerThreadSet: the idle workers of a ThreadGroupImpl, ordered by their
// sequence number, lowest first.
//
// The group wakes the lowest-numbered idle worker first (Take), so the
// workers created last stay idle longest and are the ones reclaimed. The set
// also keeps the workers' reclaim clocks (their last-used times): the front
// worker never has one, so it never becomes reclaimable, and every other
// worker's clock runs from the moment it joined the set behind the front.
//   - Insert starts the clock of the inserted worker or, when that worker
//     becomes the new front, of the previous front.
//   - Take stops the clock of the worker that becomes the new front.
//   - Remove just removes (the group removes only workers it reclaims, which
//     are never the front).
//
// A sorted vector (highest sequence number first, so that the front is the
// last element): a group has few idle workers, and taking the front is the
// common operation.
//
// The set holds plain pointers; the group keeps the workers alive. Not
// thread-safe: the group's lock guards it (each clock change also takes the
// worker's own lock, after the group's).

#ifndef BASE_TASK_THREAD_POOL_WORKER_THREAD_SET_H_
#define BASE_TASK_THREAD_POOL_WORKER_THREAD_SET_H_

#include <stddef.h>

#include <vector>

namespace base::internal {

class WorkerThreadWaitableEvent;

class WorkerThreadSet {
 public:
  WorkerThreadSet();
  WorkerThreadSet(const WorkerThreadSet&) = delete;
  WorkerThreadSet& operator=(const WorkerThreadSet&) = delete;
  ~WorkerThreadSet();

  // Adds `worker` (not null, not in the set; no two workers of a set share a
  // sequence number) and starts a reclaim clock as described above.
  void Insert(WorkerThreadWaitableEvent* worker);

  // Removes and returns the front worker; null when the set is empty. Stops
  // the clock of the new front.
  WorkerThreadWaitableEvent* Take();

  // The front worker, or null.
  WorkerThreadWaitableEvent* Peek() const;

  // Removes `worker`, which must be in the set: the process stops with the
  // failed check "it != set_.end()" otherwise.
  void Remove(const WorkerThreadWaitableEvent* worker);

  // Whether `worker` is in the set.
  bool Contains(const WorkerThreadWaitableEvent* worker) const;

  // Whether `worker` is in the set among the `count` taken first.
  bool IsAmongFirst(const WorkerThreadWaitableEvent* worker, size_t count) const;

  size_t Size() const { return workers_.size(); }
  bool IsEmpty() const { return workers_.empty(); }

  // Forgets every worker without touching their clocks (the group has
  // joined them all).
  void Clear() { workers_.clear(); }

 private:
  // Where a worker with `sequence_num` is or would go.
  std::vector<WorkerThreadWaitableEvent*>::iterator LowerBound(size_t sequence_num);
  std::vector<WorkerThreadWaitableEvent*>::const_iterator LowerBound(size_t sequence_num) const;

  // Decreasing sequence numbers; the front worker is the last.
  std::vector<WorkerThreadWaitableEvent*> workers_;
};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_WORKER_THREAD_SET_H_
