// TaskSource: what the thread pool queues and runs. A task source holds tasks
// and tells the pool how many workers may run it at once; a group queues
// sources, never single tasks. Sequence (sequence.h) is the one kind built
// here; a job would be another.
//
// Everybody touches a source through three wrappers:
// - TaskSource::Transaction (alias TaskSourceTransaction): the source's lock,
//   held for the transaction's life. The source's queues and flags change
//   only inside one.
// - RegisteredTaskSource: a reference to the source plus the TaskTracker that
//   admitted it. Only TaskTracker::RegisterTaskSource makes one; destroying a
//   non-empty one unregisters the source (which may unblock shutdown or end a
//   flush). A group's priority queue holds sources only in this form.
// - TransactionWithRegisteredTaskSource: both, the transaction taken on the
//   registered source.
//
// Thread safety: the reference count, the racy priority copy and the
// operations that say "without the lock" may be used from any thread; the rest
// needs a transaction (the operations that take a `Transaction*` take the lock
// themselves when given none).

#ifndef BASE_TASK_THREAD_POOL_TASK_SOURCE_H_
#define BASE_TASK_THREAD_POOL_TASK_SOURCE_H_

#include <stdint.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/synchronization/lock.h"
#include "base/task/pending_task.h"
#include "base/task/sequence_token.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/task_source_sort_key.h"
#include "base/time/time.h"

namespace base {

class SequenceLocalStorageMap;
class SequencedTaskRunner;
class SingleThreadTaskRunner;

namespace internal {

class TaskTracker;

// In the thread pool a task is a PendingTask.
using Task = PendingTask;

// How a source's tasks may run relative to each other.
enum class TaskSourceExecutionMode : int32_t {
  // One-off tasks: each posted task gets a sequence of its own.
  kParallel = 0,
  // One at a time, in posting order, on any worker.
  kSequenced = 1,
  // One at a time, in posting order, on one thread.
  kSingleThread = 2,
  // Many workers run the same job at once.
  kJob = 3,
};

// What the tracker installs on the running thread while one of a source's
// tasks runs. At most one of the two runners is set.
struct ExecutionEnvironment {
  SequenceToken token;
  // Null when the source keeps no sequence-local storage.
  SequenceLocalStorageMap* sequence_local_storage = nullptr;
  SingleThreadTaskRunner* single_thread_task_runner = nullptr;
  SequencedTaskRunner* sequenced_task_runner = nullptr;
};

class TaskSource : public AtomicRefCounted<TaskSource> {
 public:
  // Answer of WillRunTask.
  enum class RunStatus : int32_t {
    // No worker may run the source now.
    kDisallowed = 0,
    // Allowed, and further workers may take the source as well.
    kAllowedNotSaturated = 1,
    // Allowed; no further worker may take the source.
    kAllowedSaturated = 2,
  };

  // The source's lock, held from construction to destruction (or to an
  // earlier Release). Move-only; a moved-from transaction holds nothing.
  class Transaction {
   public:
    Transaction(Transaction&& other);
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Releases the lock when still held.
    ~Transaction();

    // The source this transaction holds; null once moved from or released.
    TaskSource* task_source() const { return task_source_; }

    // The source's traits as they stand now (the priority may change).
    TaskTraits traits() const;

    // Stores `priority` in the traits and in the racy copy. The caller
    // re-sorts the source in whatever queue holds it.
    void UpdatePriority(TaskPriority priority);

    // Releases the lock before the transaction is destroyed.
    void Release();

   private:
    friend class TaskSource;
    explicit Transaction(TaskSource* task_source);

    TaskSource* task_source_ = nullptr;
  };

  // Takes the source's lock.
  Transaction BeginTransaction();

  // ---- Without the lock ----

  // The token, storage and default runner that the tracker installs while
  // one of the source's tasks runs.
  virtual ExecutionEnvironment GetExecutionEnvironment() = 0;

  // How many more workers could run the source now (always 1 for a
  // sequence, which a group pops when a worker takes it).
  virtual size_t GetRemainingConcurrency() const = 0;

  // The key under which a priority queue orders the source.
  virtual TaskSourceSortKey GetSortKey() const = 0;

  // The key under which a queue of sources waiting for delayed work orders
  // the source: the time by which it must run.
  virtual TimeTicks GetDelayedSortKey() const = 0;

  // Whether the source holds a task that may run at `now`.
  virtual bool HasReadyTasks(TimeTicks now) const = 0;

  // Marks the source as ready for a priority queue; true when it was not
  // marked already (the caller then queues it).
  virtual bool OnBecomeReady() = 0;

  // Called by a worker that took the source before TakeTask: whether it may
  // run a task, and whether other workers may still take the source.
  virtual RunStatus WillRunTask() = 0;

  // ---- Under the lock: given the caller's transaction, or taken here ----

  // Removes and returns the next task to run. Only after WillRunTask allowed
  // it; the source must hold a task.
  virtual Task TakeTask(Transaction* transaction = nullptr) = 0;

  // Called once the task from TakeTask ran (or was dropped): whether the
  // source must be queued again.
  virtual bool DidProcessTask(Transaction* transaction = nullptr) = 0;

  // Called before a source is queued again: whether it has a task ready at
  // `now`. When not, the source leaves the immediate queues.
  virtual bool WillReEnqueue(TimeTicks now, Transaction* transaction = nullptr) = 0;

  // Empties the source: returns a task that, when run or destroyed,
  // destroys every task the source held (none of them runs), or nothing
  // when the source has no clearing to do. Used when tasks may no longer run.
  virtual std::optional<Task> Clear(Transaction* transaction = nullptr) = 0;

  // ---- Plain accessors ----

  // The priority, readable without the lock; it may be stale.
  TaskPriority priority_racy() const {
    return static_cast<TaskPriority>(priority_racy_.load(std::memory_order_relaxed));
  }
  // Neither changes after construction.
  TaskShutdownBehavior shutdown_behavior() const { return shutdown_behavior_; }
  ThreadPolicy thread_policy() const { return thread_policy_; }
  TaskSourceExecutionMode execution_mode() const { return execution_mode_; }

  // The source's index in the priority queue that holds it, -1 when none.
  // Written only by that queue, under the queue owner's lock.
  int64_t immediate_heap_handle() const { return immediate_heap_handle_; }
  void SetImmediateHeapHandle(int64_t index) { immediate_heap_handle_ = index; }
  void ClearImmediateHeapHandle() { immediate_heap_handle_ = -1; }

  // The same for a queue of sources that wait for delayed work.
  int64_t delayed_heap_handle() const { return delayed_heap_handle_; }
  void SetDelayedHeapHandle(int64_t index) { delayed_heap_handle_ = index; }
  void ClearDelayedHeapHandle() { delayed_heap_handle_ = -1; }

 protected:
  friend class AtomicRefCounted<TaskSource>;

  TaskSource(const TaskTraits& traits, TaskSourceExecutionMode execution_mode);
  virtual ~TaskSource();

  // Whether `transaction` holds this source's lock (the operations that are
  // given one check it).
  bool IsTransactionOf(const Transaction& transaction) const {
    return transaction.task_source_ == this;
  }

  // The traits; guarded by the lock (the priority may change).
  TaskTraits traits_;

 private:
  std::atomic<uint8_t> priority_racy_;
  Lock lock_;
  int64_t immediate_heap_handle_ = -1;
  int64_t delayed_heap_handle_ = -1;
  const TaskSourceExecutionMode execution_mode_;
  const TaskShutdownBehavior shutdown_behavior_;
  const ThreadPolicy thread_policy_;
};

using TaskSourceTransaction = TaskSource::Transaction;

// A task source admitted by a TaskTracker. Move-only; moving leaves the
// source empty. Destroying or overwriting a non-empty one unregisters its
// source from the tracker, then drops the reference.
class RegisteredTaskSource {
 public:
  // Empty.
  RegisteredTaskSource() = default;
  RegisteredTaskSource(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // Inline: a posted task's registration moves through several hands (queue
  // entries, executors) and is mostly empty when destroyed.
  RegisteredTaskSource(RegisteredTaskSource&& other) noexcept
      : task_source_(std::move(other.task_source_)),
        task_tracker_(std::exchange(other.task_tracker_, nullptr)) {}
  // Unregisters the source held before, then takes `other`'s.
  RegisteredTaskSource& operator=(RegisteredTaskSource&& other) noexcept {
    if (this != &other) {
      if (task_source_)
        Unregister();
      task_source_ = std::move(other.task_source_);
      task_tracker_ = std::exchange(other.task_tracker_, nullptr);
    }
    return *this;
  }
  RegisteredTaskSource(const RegisteredTaskSource&) = delete;
  RegisteredTaskSource& operator=(const RegisteredTaskSource&) = delete;
  ~RegisteredTaskSource() {
    if (task_source_)
      Unregister();
  }

  // A registration without a tracker: releasing it only drops the reference.
  // For tests of queues and groups.
  static RegisteredTaskSource CreateForTesting(scoped_refptr<TaskSource> task_source,
                                               TaskTracker* task_tracker = nullptr);

  // Unregisters the source and hands back the reference; empty afterwards.
  scoped_refptr<TaskSource> Unregister();

  explicit operator bool() const { return task_source_ != nullptr; }
  TaskSource* get() const { return task_source_.get(); }
  TaskSource* operator->() const { return task_source_.get(); }
  TaskSource& operator*() const { return *task_source_; }

  // Forwarders to the source's operations of the same names.
  TaskSource::RunStatus WillRunTask();
  Task TakeTask(TaskSource::Transaction* transaction = nullptr);
  bool DidProcessTask(TaskSource::Transaction* transaction = nullptr);
  bool WillReEnqueue(TimeTicks now, TaskSource::Transaction* transaction = nullptr);
  std::optional<Task> Clear(TaskSource::Transaction* transaction = nullptr);

 private:
  friend class TaskTracker;

  RegisteredTaskSource(scoped_refptr<TaskSource> task_source, TaskTracker* task_tracker);

  scoped_refptr<TaskSource> task_source_;
  TaskTracker* task_tracker_ = nullptr;
};

// A registered source with its lock held. The transaction is released before
// the registration (members go in reverse order), so unregistering never
// happens under the source's lock.
struct TransactionWithRegisteredTaskSource {
  TransactionWithRegisteredTaskSource(RegisteredTaskSource task_source_in,
                                      TaskSource::Transaction transaction_in);
  TransactionWithRegisteredTaskSource(TransactionWithRegisteredTaskSource&&) = default;
  TransactionWithRegisteredTaskSource& operator=(TransactionWithRegisteredTaskSource&&) = delete;
  TransactionWithRegisteredTaskSource(const TransactionWithRegisteredTaskSource&) = delete;
  TransactionWithRegisteredTaskSource& operator=(const TransactionWithRegisteredTaskSource&) =
      delete;
  ~TransactionWithRegisteredTaskSource() = default;

  // Takes the lock of `task_source` (which must not be empty).
  static TransactionWithRegisteredTaskSource FromTaskSource(RegisteredTaskSource task_source);

  RegisteredTaskSource task_source;
  TaskSource::Transaction transaction;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_TASK_SOURCE_H_
