/*
 * Implements Sequence with two task stores. The immediate FIFO keeps its front task inline in an
 * optional and the rest in a deque. The delayed tasks form a binary min-heap in a vector, ordered
 * by DelayedTaskGreater. Each push or take recomputes two atomic ready times, which the lock-free
 * sort key and readiness checks read. A push to an idle sequence (no task, no worker) takes a
 * reference to the runner; DidProcessTask on an emptied sequence, or Clear on an idle one, drops
 * it. Methods with an optional transaction use the caller's after checking it belongs to this
 * sequence, or lock for their own scope.
 */
#include "base/task/thread_pool/sequence.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/functional/location.h"
#include "base/task/task_runner.h"
#include "base/task/thread_pool/block_recycler.h"

namespace base::internal {

namespace {

// Whether delayed task `a` runs after `b`: a later latest run time, or the
// same one and a greater sequence number.
bool DelayedTaskGreater(const Task& a, const Task& b) {
  // A strict order: with equal latest run times, the lower sequence number stays on top. A task is
  // never greater than itself.
  const TimeTicks a_latest = a.latest_delayed_run_time();
  const TimeTicks b_latest = b.latest_delayed_run_time();
  if (a_latest != b_latest)
    return a_latest > b_latest;
  return a.sequence_num > b.sequence_num;
}

using SequenceRecycler = BlockRecycler<sizeof(Sequence), Sequence>;
static_assert(alignof(Sequence) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

}  // namespace

// static
void* Sequence::operator new(size_t size) {
  // A derived class has blocks of its own size.
  if (size != sizeof(Sequence))
    return ::operator new(size);
  // Only objects of exactly Sequence's size use the recycler. The matching operator delete routes
  // by the same size test.
  return SequenceRecycler::Allocate();
}

// static
void Sequence::operator delete(void* block, size_t size) {
  // Because the destructor is virtual, the sized delete receives the dynamic type's size. A
  // derived object therefore goes back to the global allocator, just as it came from it.
  if (size != sizeof(Sequence)) {
    ::operator delete(block);
    return;
  }
  SequenceRecycler::Free(block);
}

class Sequence::ScopedTransaction {
 public:
  // A caller's transaction must lock this very sequence. Otherwise the lock is taken here and held
  // until the scope ends.
  ScopedTransaction(Sequence* sequence, Transaction* transaction) {
    if (transaction)
      CHECK(sequence->IsTransactionOf(*transaction));
    else
      own_transaction_.emplace(sequence->BeginTransaction());
  }
  ScopedTransaction(const ScopedTransaction&) = delete;
  ScopedTransaction& operator=(const ScopedTransaction&) = delete;

 private:
  std::optional<Transaction> own_transaction_;
};

Sequence::Sequence(const TaskTraits& traits,
                   SequencedTaskRunner* task_runner,
                   TaskSourceExecutionMode execution_mode)
    : TaskSource(traits, execution_mode),
      token_(SequenceToken::Create()),
      task_runner_(task_runner) {}

// The storage map goes first (declared last), then the tasks left.
Sequence::~Sequence() = default;

bool Sequence::WillPushImmediateTask(Transaction& transaction) {
  CHECK(IsTransactionOf(transaction));
  // The exchange lets exactly one caller see the flag go from clear to set, so only one poster
  // queues the sequence.
  return !is_immediate_.exchange(true, std::memory_order_relaxed);
}

void Sequence::PushImmediateTask(Transaction& transaction, Task task) {
  CHECK(IsTransactionOf(transaction));
  CHECK(task.task);
  // Read before the push: afterwards HasTasks is true, and an idle sequence would look retained.
  const bool was_unretained = IsUnretained();
  if (ImmediateQueueEmpty()) {
    front_task_.emplace(std::move(task));
    // Only a new front changes the ready times.
    UpdateReadyTimes();
  } else {
    queue_.PushBack(std::move(task));
  }
  if (was_unretained)
    RetainTaskRunner();
}

void Sequence::PushDelayedTask(Transaction& transaction, Task task) {
  CHECK(IsTransactionOf(transaction));
  CHECK(task.task);
  CHECK(!task.delayed_run_time.is_null());
  const bool was_unretained = IsUnretained();

  // Insertion sifts up from a new last slot.
  size_t index = delayed_queue_.size();
  delayed_queue_.emplace_back();
  while (index > 0) {
    const size_t parent = (index - 1) / 2;
    if (!DelayedTaskGreater(delayed_queue_[parent], task))
      break;
    delayed_queue_[index] = std::move(delayed_queue_[parent]);
    index = parent;
  }
  delayed_queue_[index] = std::move(task);

  UpdateReadyTimes();
  if (was_unretained)
    RetainTaskRunner();
}

bool Sequence::IsEmpty(const Transaction& transaction) const {
  CHECK(IsTransactionOf(transaction));
  return !HasTasks();
}

ExecutionEnvironment Sequence::GetExecutionEnvironment() {
  ExecutionEnvironment environment;
  environment.token = token_;
  environment.sequence_local_storage = &sequence_local_storage_;
  if (execution_mode() == TaskSourceExecutionMode::kSingleThread)
    environment.single_thread_task_runner = static_cast<SingleThreadTaskRunner*>(task_runner_);
  else
    environment.sequenced_task_runner = task_runner_;
  return environment;
}

size_t Sequence::GetRemainingConcurrency() const {
  return 1;
}

TaskSourceSortKey Sequence::GetSortKey() const {
  return TaskSourceSortKey(priority_racy(), latest_ready_time_.load(std::memory_order_relaxed));
}

TimeTicks Sequence::GetDelayedSortKey() const {
  return latest_ready_time_.load(std::memory_order_relaxed);
}

bool Sequence::HasReadyTasks(TimeTicks now) const {
  return now >= earliest_ready_time_.load(std::memory_order_relaxed);
}

bool Sequence::OnBecomeReady() {
  return !is_immediate_.exchange(true, std::memory_order_relaxed);
}

TaskSource::RunStatus Sequence::WillRunTask() {
  // A sequence never runs on two workers at once: the group pops it.
  has_worker_.store(true, std::memory_order_relaxed);
  return RunStatus::kAllowedSaturated;
}

Task Sequence::TakeTask(Transaction* transaction) {
  ScopedTransaction scoped_transaction(this, transaction);
  CHECK(has_worker_.load(std::memory_order_relaxed));
  CHECK(HasTasks());
  Task task = TakeEarliestTask();
  // UpdateReadyTimes requires a task. On an emptied sequence the old ready times simply stay.
  if (HasTasks())
    UpdateReadyTimes();
  return task;
}

bool Sequence::DidProcessTask(Transaction* transaction) {
  ScopedTransaction scoped_transaction(this, transaction);
  has_worker_.store(false, std::memory_order_relaxed);
  if (HasTasks())
    return true;
  // Clearing lets the next WillPushImmediateTask answer true, so the next post queues the sequence
  // again.
  is_immediate_.store(false, std::memory_order_relaxed);
  // The caller's registration keeps this sequence alive should the runner
  // go (and drop its own reference to us) here.
  ReleaseTaskRunner();
  return false;
}

bool Sequence::WillReEnqueue(TimeTicks now, Transaction* transaction) {
  ScopedTransaction scoped_transaction(this, transaction);
  // With only unripe delayed tasks, the flag is cleared so that OnBecomeReady answers true later
  // and one caller requeues it.
  if (HasReadyTasks(now))
    return true;
  is_immediate_.store(false, std::memory_order_relaxed);
  return false;
}

std::optional<Task> Sequence::Clear(Transaction* transaction) {
  ScopedTransaction scoped_transaction(this, transaction);
  // A running sequence drops the reference in DidProcessTask.
  if (HasTasks() && !has_worker_.load(std::memory_order_relaxed))
    ReleaseTaskRunner();

  // Immediate tasks first, then delayed ones earliest first: the order in
  // which they would have run.
  CircularDeque<Task> tasks;
  // Both loops leave the sequence empty. The returned closure owns the tasks, so they die when it
  // is run or destroyed.
  while (!ImmediateQueueEmpty())
    tasks.PushBack(TakeNextImmediateTask());
  while (!delayed_queue_.empty())
    tasks.PushBack(TakeDelayedTop());

  return Task(Location("Clear", "base\\task\\thread_pool\\sequence", 309),
              BindOneShot([](CircularDeque<Task>) {}, std::move(tasks)));
}

// The transaction is taken only so the field is read under the lock.
bool Sequence::HasTaskRunnerReferenceForTesting() {
  Transaction transaction = BeginTransaction();
  return retained_task_runner_ != nullptr;
}

// For example, an immediate front queued at 100 and a delayed top due latest at 80 give latest 80
// and earliest null. With only that delayed top, whose earliest time is 70, they give latest 80
// and earliest 70.
void Sequence::UpdateReadyTimes() {
  CHECK(HasTasks());
  if (ImmediateQueueEmpty()) {
    const Task& top = delayed_queue_.front();
    latest_ready_time_.store(top.latest_delayed_run_time(), std::memory_order_relaxed);
    earliest_ready_time_.store(top.earliest_delayed_run_time(), std::memory_order_relaxed);
    return;
  }
  TimeTicks latest = ImmediateFront().queue_time;
  if (!delayed_queue_.empty())
    latest = std::min(latest, delayed_queue_.front().latest_delayed_run_time());
  latest_ready_time_.store(latest, std::memory_order_relaxed);
  earliest_ready_time_.store(TimeTicks(), std::memory_order_relaxed);
}

Task Sequence::TakeEarliestTask() {
  if (ImmediateQueueEmpty())
    return TakeDelayedTop();
  if (delayed_queue_.empty())
    return TakeNextImmediateTask();
  // A tie goes to the immediate task.
  if (ImmediateFront().queue_time <= delayed_queue_.front().latest_delayed_run_time())
    return TakeNextImmediateTask();
  return TakeDelayedTop();
}

// Refills the inline front from the deque, so the front is empty only when the deque is empty too.
// The caller must ensure a front exists.
Task Sequence::TakeNextImmediateTask() {
  Task task = std::move(*front_task_);
  if (queue_.empty()) {
    front_task_.reset();
  } else {
    *front_task_ = std::move(queue_.front());
    queue_.PopFront();
  }
  return task;
}

// Removing from [1, 3, 2, 7, 4] takes 1 and holds 4 aside. The hole moves to the earlier child 2,
// giving [2, 3, _, 7]. Then 4 fills that leaf, since its parent 2 is not greater, giving [2, 3, 4,
// 7].
Task Sequence::TakeDelayedTop() {
  CHECK(!delayed_queue_.empty());
  Task top = std::move(delayed_queue_.front());
  Task last = std::move(delayed_queue_.back());
  delayed_queue_.pop_back();
  if (delayed_queue_.empty())
    return top;

  // Bottom-up: walk the hole down to a leaf along the earlier children, then
  // sift the last task up from there.
  const size_t size = delayed_queue_.size();
  size_t hole = 0;
  for (;;) {
    const size_t left = 2 * hole + 1;
    if (left >= size)
      break;
    size_t child = left;
    if (left + 1 < size && DelayedTaskGreater(delayed_queue_[left], delayed_queue_[left + 1]))
      child = left + 1;
    delayed_queue_[hole] = std::move(delayed_queue_[child]);
    hole = child;
  }
  while (hole > 0) {
    const size_t parent = (hole - 1) / 2;
    if (!DelayedTaskGreater(delayed_queue_[parent], last))
      break;
    delayed_queue_[hole] = std::move(delayed_queue_[parent]);
    hole = parent;
  }
  delayed_queue_[hole] = std::move(last);
  return top;
}

void Sequence::RetainTaskRunner() {
  // A sequence without a runner (one-off tasks) keeps no reference.
  if (task_runner_)
    retained_task_runner_ = task_runner_;
}

void Sequence::ReleaseTaskRunner() {
  retained_task_runner_.reset();
}

}  // namespace base::internal
