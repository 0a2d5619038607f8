// Sequence: the task source whose tasks run one at a time, in posting order.
//
// A one-off posted task gets a sequence of its own (parallel mode); a
// sequenced or single-thread task runner owns one sequence for its whole
// life. A sequence keeps an immediate queue (FIFO of due tasks) and a delayed
// queue (heap of tasks ordered by their latest run time, then their sequence
// number), and runs at most one task at a time: WillRunTask always answers
// saturated. While it holds tasks or a worker runs it, it keeps a reference
// to its task runner, so that a runner with pending work stays alive.
//
// Posting, from the runner's side:
//
//   TaskSource::Transaction transaction = sequence->BeginTransaction();
//   const bool must_queue = sequence->WillPushImmediateTask(transaction);
//   ... admit the task (tracker) ...
//   sequence->PushImmediateTask(transaction, std::move(task));
//   if (must_queue) ... register the sequence and push it into a group ...

#ifndef BASE_TASK_THREAD_POOL_SEQUENCE_H_
#define BASE_TASK_THREAD_POOL_SEQUENCE_H_

#include <stddef.h>

#include <atomic>
#include <optional>
#include <vector>

#include "base/containers/circular_deque.h"
#include "base/memory/scoped_refptr.h"
#include "base/task/sequence_local_storage_map.h"
#include "base/task/sequence_token.h"
#include "base/task/thread_pool/task_source.h"

namespace base {

class SequencedTaskRunner;

namespace internal {

class Sequence : public TaskSource {
 public:
  // `task_runner` (may be null: one-off tasks) is the runner that owns the
  // sequence; the sequence holds a reference to it only while it has work.
  // In single-thread mode the runner must be a SingleThreadTaskRunner.
  Sequence(const TaskTraits& traits,
           SequencedTaskRunner* task_runner,
           TaskSourceExecutionMode execution_mode);

  // A one-off post makes a sequence that a worker destroys: its memory is
  // recycled between threads (block_recycler.h) rather than freed.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

  // ---- Posting (the caller holds a transaction of this sequence) ----

  // Marks the sequence as holding immediate work; true when it was not
  // marked already: the caller must then register the sequence and push it
  // into a group, exactly one poster does.
  bool WillPushImmediateTask(Transaction& transaction);

  // Appends `task` (its closure must not be empty) to the immediate queue
  // and updates the ready times. The first task of an idle sequence takes a
  // reference to the runner.
  void PushImmediateTask(Transaction& transaction, Task task);

  // Adds `task` (delayed run time set) to the delayed queue and updates the
  // ready times. Like PushImmediateTask, the first task of an idle sequence
  // takes a reference to the runner. The caller decides where the sequence
  // waits until the task is ripe (HasReadyTasks tells).
  void PushDelayedTask(Transaction& transaction, Task task);

  // Whether the sequence holds no task, immediate or delayed.
  bool IsEmpty(const Transaction& transaction) const;

  // ---- TaskSource ----

  // Token, the sequence's own storage map, and the runner: as single-thread
  // runner in single-thread mode, else as sequenced runner.
  ExecutionEnvironment GetExecutionEnvironment() override;
  // Always 1.
  size_t GetRemainingConcurrency() const override;
  // {racy priority, 0 workers, latest ready time}.
  TaskSourceSortKey GetSortKey() const override;
  // The latest ready time.
  TimeTicks GetDelayedSortKey() const override;
  // now >= earliest ready time (null, so always, while immediate work waits).
  bool HasReadyTasks(TimeTicks now) const override;
  // Sets "is immediate"; true when it was clear.
  bool OnBecomeReady() override;
  // Marks the sequence taken by a worker; always kAllowedSaturated.
  RunStatus WillRunTask() override;
  // The earliest task: the immediate front, unless the delayed top must run
  // strictly before the front's queue time. The sequence must hold a task.
  Task TakeTask(Transaction* transaction = nullptr) override;
  // Clears "has worker". With no task left: clears "is immediate", drops the
  // runner reference and answers false; else true.
  bool DidProcessTask(Transaction* transaction = nullptr) override;
  // Whether a task is ready at `now`; when not, clears "is immediate".
  bool WillReEnqueue(TimeTicks now, Transaction* transaction = nullptr) override;
  // Moves every task into a closure whose run or destruction destroys them,
  // in order, and returns it as a task posted from "Clear". An idle
  // sequence (no worker) drops its runner reference here; a running one
  // drops it in DidProcessTask.
  std::optional<Task> Clear(Transaction* transaction = nullptr) override;

  // ---- Without the lock ----

  SequenceToken token() const { return token_; }
  // The runner given at construction (not a reference).
  SequencedTaskRunner* task_runner() const { return task_runner_; }
  // The sequence's storage map, installed while its tasks run.
  SequenceLocalStorageMap* sequence_local_storage() { return &sequence_local_storage_; }
  // Whether the sequence is queued (or about to be) as holding ready work.
  bool is_immediate() const { return is_immediate_.load(std::memory_order_relaxed); }
  // Whether the sequence currently holds a reference to its runner (takes
  // the lock).
  bool HasTaskRunnerReferenceForTesting();

  // Where a new parallel sequence waits on a thread group's incoming list
  // until the group queues it (no allocation of its own per post). Used by
  // that group only.
  struct IncomingLink {
    RegisteredTaskSource registration;
    TaskSourceSortKey sort_key;
    Sequence* next = nullptr;
  };
  IncomingLink& incoming_link() { return incoming_link_; }

 private:
  ~Sequence() override;

  // A lock held for the operation: the caller's transaction, or one taken
  // here when the caller gave none.
  class ScopedTransaction;

  // Recomputes the two ready times; the sequence must hold a task.
  void UpdateReadyTimes();
  Task TakeEarliestTask();
  Task TakeNextImmediateTask();
  // Removes the delayed queue's top.
  Task TakeDelayedTop();
  bool HasTasks() const { return front_task_.has_value() || !delayed_queue_.empty(); }
  // The immediate queue: the front task inline, the ones after it in
  // `queue_`; most sequences (one-off tasks above all) never hold more than
  // one, and then never allocate for it.
  bool ImmediateQueueEmpty() const { return !front_task_.has_value(); }
  const Task& ImmediateFront() const { return *front_task_; }
  // Whether nothing holds the runner: no task and no worker.
  bool IsUnretained() const { return !HasTasks() && !has_worker_.load(std::memory_order_relaxed); }
  void RetainTaskRunner();
  void ReleaseTaskRunner();

  const SequenceToken token_;
  SequencedTaskRunner* const task_runner_;
  // Set while the sequence holds a reference to `task_runner_`.
  scoped_refptr<SequencedTaskRunner> retained_task_runner_;
  // The immediate tasks after the front one.
  CircularDeque<Task> queue_;
  // The oldest immediate task; empty only when `queue_` is empty too.
  std::optional<Task> front_task_;
  // Heap, earliest latest-run-time (then lowest sequence number) on top.
  std::vector<Task> delayed_queue_;
  // Read without the lock (sort keys, readiness).
  std::atomic<TimeTicks> latest_ready_time_{TimeTicks()};
  std::atomic<TimeTicks> earliest_ready_time_{TimeTicks()};
  // Set by WillRunTask, which a worker calls without the lock.
  std::atomic<bool> has_worker_{false};
  std::atomic<bool> is_immediate_{false};
  SequenceLocalStorageMap sequence_local_storage_;
  IncomingLink incoming_link_;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_SEQUENCE_H_
