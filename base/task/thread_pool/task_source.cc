/*
 * Implements the locking and registration wrappers around a task source. A Transaction takes the
 * source's lock when built and gives it up through Release, which the destructor also calls;
 * moving one hands the lock to the new object. RegisteredTaskSource checks that it holds a source
 * and then forwards each run operation to it. Its Unregister tells the tracker before handing back
 * the reference. TransactionWithRegisteredTaskSource pairs a registration with a transaction on
 * that same source.
 */
#include "base/task/thread_pool/task_source.h"

#include <utility>

#include "base/check.h"
#include "base/task/thread_pool/cpu_relax.h"
#include "base/task/thread_pool/task_tracker.h"

namespace base::internal {

namespace {

// A poster and the worker running the source take its lock in turns, each
// for a moment: a brief spin keeps either from sleeping on it.
constexpr int kTransactionLockSpins = 64;

}  // namespace

// ---- TaskSource::Transaction ----

TaskSource::Transaction::Transaction(TaskSource* task_source) : task_source_(task_source) {
  AcquireSpinningFirst(task_source_->lock_, kTransactionLockSpins);
}

// The moved-from transaction keeps a null source, so its destructor releases nothing.
TaskSource::Transaction::Transaction(Transaction&& other)
    : task_source_(std::exchange(other.task_source_, nullptr)) {}

TaskSource::Transaction::~Transaction() {
  Release();
}

TaskTraits TaskSource::Transaction::traits() const {
  // Reading traits through a moved-from or released transaction fails this check.
  CHECK(task_source_);
  return task_source_->traits_;
}

void TaskSource::Transaction::UpdatePriority(TaskPriority priority) {
  CHECK(task_source_);
  task_source_->traits_.UpdatePriority(priority);
  // A relaxed store: priority_racy readers may briefly see the old value, while traits_ under the
  // lock holds the current one.
  task_source_->priority_racy_.store(static_cast<uint8_t>(priority), std::memory_order_relaxed);
}

void TaskSource::Transaction::Release() {
  // The exchange makes Release idempotent: a second call, or the destructor after an explicit
  // Release, finds null and does nothing.
  if (TaskSource* task_source = std::exchange(task_source_, nullptr))
    task_source->lock_.Release();
}

// ---- TaskSource ----

TaskSource::TaskSource(const TaskTraits& traits, TaskSourceExecutionMode execution_mode)
    : traits_(traits),
      priority_racy_(static_cast<uint8_t>(traits.priority())),
      execution_mode_(execution_mode),
      shutdown_behavior_(traits.shutdown_behavior()),
      thread_policy_(traits.thread_policy()) {}

TaskSource::~TaskSource() = default;

TaskSource::Transaction TaskSource::BeginTransaction() {
  return Transaction(this);
}

// ---- RegisteredTaskSource ----

RegisteredTaskSource::RegisteredTaskSource(scoped_refptr<TaskSource> task_source,
                                           TaskTracker* task_tracker)
    : task_source_(std::move(task_source)), task_tracker_(task_tracker) {}

// static
RegisteredTaskSource RegisteredTaskSource::CreateForTesting(scoped_refptr<TaskSource> task_source,
                                                            TaskTracker* task_tracker) {
  return RegisteredTaskSource(std::move(task_source), task_tracker);
}

scoped_refptr<TaskSource> RegisteredTaskSource::Unregister() {
  // The tracker may run flush callbacks here; the reference is handed back
  // (or dropped) only afterwards.
  if (task_source_ && task_tracker_)
    std::exchange(task_tracker_, nullptr)->UnregisterTaskSource(task_source_.get());
  // Cleared even when no tracker was called, so the registration is fully empty once the reference
  // is moved out.
  task_tracker_ = nullptr;
  return std::move(task_source_);
}

TaskSource::RunStatus RegisteredTaskSource::WillRunTask() {
  CHECK(task_source_);
  return task_source_->WillRunTask();
}

Task RegisteredTaskSource::TakeTask(TaskSource::Transaction* transaction) {
  CHECK(task_source_);
  return task_source_->TakeTask(transaction);
}

bool RegisteredTaskSource::DidProcessTask(TaskSource::Transaction* transaction) {
  CHECK(task_source_);
  return task_source_->DidProcessTask(transaction);
}

bool RegisteredTaskSource::WillReEnqueue(TimeTicks now, TaskSource::Transaction* transaction) {
  CHECK(task_source_);
  return task_source_->WillReEnqueue(now, transaction);
}

std::optional<Task> RegisteredTaskSource::Clear(TaskSource::Transaction* transaction) {
  CHECK(task_source_);
  return task_source_->Clear(transaction);
}

// ---- TransactionWithRegisteredTaskSource ----

TransactionWithRegisteredTaskSource::TransactionWithRegisteredTaskSource(
    RegisteredTaskSource task_source_in,
    TaskSource::Transaction transaction_in)
    : task_source(std::move(task_source_in)), transaction(std::move(transaction_in)) {
  // The transaction must hold the lock of the very source that is registered.
  CHECK(transaction.task_source() == task_source.get());
}

// static
TransactionWithRegisteredTaskSource TransactionWithRegisteredTaskSource::FromTaskSource(
    RegisteredTaskSource task_source) {
  // An empty registration has no lock to take.
  CHECK(task_source);
  TaskSource::Transaction transaction = task_source->BeginTransaction();
  return TransactionWithRegisteredTaskSource(std::move(task_source), std::move(transaction));
}

}  // namespace base::internal
