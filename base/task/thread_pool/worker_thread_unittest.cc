// Tests of the worker thread, its idle set and the semaphore it may wait on,
// with real threads and a real task tracker; the delegate is the test's.

#include "base/task/thread_pool/worker_thread.h"

#include <stddef.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/memory/set_once_flag.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/worker_thread_observer.h"
#include "base/task/thread_pool/worker_thread_set.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"
#include "winsys/sync/sync.h"

namespace base::internal {
namespace {

constexpr TimeDelta kMustHappenTimeout = TimeDelta::Seconds(30);

// Hands out the sources it was given, one per GetWork; a source that comes
// back from the tracker with more work is run again at once.
class TestWorkerDelegate : public WorkerThreadWaitableEvent::Delegate {
 public:
  WorkerThread::ThreadLabel GetThreadLabel() const override {
    return WorkerThread::ThreadLabel::kDedicated;
  }

  void OnMainEntry(WorkerThread* worker) override {
    AutoLock lock(lock_);
    ++main_entries_;
  }

  RegisteredTaskSource GetWork(WorkerThread* worker) override {
    RegisteredTaskSource task_source;
    {
      AutoLock lock(lock_);
      thread_types_at_get_work_.push_back(PlatformThread::GetRecordedThreadType());
      if (!work_.empty()) {
        task_source = std::move(work_.front());
        work_.erase(work_.begin());
      }
    }
    if (task_source) {
      EXPECT_NE(TaskSource::RunStatus::kDisallowed, task_source.WillRunTask());
    }
    got_work_.Signal();
    return task_source;
  }

  RegisteredTaskSource SwapFinishedTask(RegisteredTaskSource task_source,
                                        WorkerThread* worker) override {
    {
      AutoLock lock(lock_);
      swapped_back_.push_back(static_cast<bool>(task_source));
    }
    if (task_source) {
      EXPECT_NE(TaskSource::RunStatus::kDisallowed, task_source.WillRunTask());
    }
    return task_source;
  }

  TimeDelta GetSleepTimeout() override { return TimeDelta::Max(); }

  void OnMainExit(WorkerThread* worker) override { exited_.Signal(); }

  void AddWork(RegisteredTaskSource task_source) {
    AutoLock lock(lock_);
    work_.push_back(std::move(task_source));
  }

  int main_entries() const {
    AutoLock lock(lock_);
    return main_entries_;
  }
  std::vector<bool> swapped_back() const {
    AutoLock lock(lock_);
    return swapped_back_;
  }
  std::vector<ThreadType> thread_types_at_get_work() const {
    AutoLock lock(lock_);
    return thread_types_at_get_work_;
  }

  // Signaled at each GetWork (automatic reset).
  WaitableEvent got_work_{WaitableEvent::ResetPolicy::kAutomatic,
                          WaitableEvent::InitialState::kNotSignaled};
  WaitableEvent exited_;

 private:
  mutable Lock lock_;
  std::vector<RegisteredTaskSource> work_;
  int main_entries_ = 0;
  std::vector<bool> swapped_back_;
  std::vector<ThreadType> thread_types_at_get_work_;
};

class CountingObserver : public WorkerThreadObserver {
 public:
  void OnWorkerThreadMainEntry() override { entries_.fetch_add(1); }
  void OnWorkerThreadMainExit() override { exits_.fetch_add(1); }
  int entries() const { return entries_.load(); }
  int exits() const { return exits_.load(); }

 private:
  std::atomic<int> entries_{0};
  std::atomic<int> exits_{0};
};

class WorkerThreadTest : public testing::Test {
 protected:
  // A worker whose delegate is kept in `delegate_`.
  scoped_refptr<WorkerThreadWaitableEvent> CreateWorker(ThreadType thread_type,
                                                        size_t sequence_num = 0) {
    auto delegate = std::make_unique<TestWorkerDelegate>();
    delegate_ = delegate.get();
    return MakeRefCounted<WorkerThreadWaitableEvent>(thread_type, std::move(delegate),
                                                     task_tracker_.GetTrackedRef(), sequence_num);
  }

  // A registered sequence holding `closures`, in order.
  RegisteredTaskSource CreateSequence(std::vector<OneShotClosure> closures,
                                      TaskShutdownBehavior behavior) {
    const TaskTraits traits(behavior);
    scoped_refptr<Sequence> sequence =
        MakeRefCounted<Sequence>(traits, nullptr, TaskSourceExecutionMode::kSequenced);
    {
      TaskSource::Transaction transaction = sequence->BeginTransaction();
      for (OneShotClosure& closure : closures) {
        Task task(FROM_HERE, std::move(closure), TimeTicks::Now(), TimeDelta());
        EXPECT_TRUE(task_tracker_.WillPostTask(&task, behavior));
        sequence->WillPushImmediateTask(transaction);
        sequence->PushImmediateTask(transaction, std::move(task));
      }
    }
    return task_tracker_.RegisterTaskSource(sequence);
  }

  TaskTracker task_tracker_;
  TestWorkerDelegate* delegate_ = nullptr;
};

TEST_F(WorkerThreadTest, RunsSourcesAndSwapsThemBackUntilDrained) {
  scoped_refptr<WorkerThreadWaitableEvent> worker = CreateWorker(ThreadType::kDefault);
  std::vector<int> ran;
  WaitableEvent second_ran;
  std::vector<OneShotClosure> closures;
  closures.push_back(
      BindOneShot([](std::vector<int>* ran) { ran->push_back(1); }, Unretained(&ran)));
  closures.push_back(BindOneShot(
      [](std::vector<int>* ran, WaitableEvent* done) {
        ran->push_back(2);
        done->Signal();
      },
      Unretained(&ran), Unretained(&second_ran)));
  delegate_->AddWork(CreateSequence(std::move(closures), TaskShutdownBehavior::SKIP_ON_SHUTDOWN));

  CountingObserver observer;
  ASSERT_TRUE(worker->Start(&observer));
  worker->WakeUp();
  ASSERT_TRUE(second_ran.TimedWait(kMustHappenTimeout));
  worker->Join();

  EXPECT_EQ((std::vector<int>{1, 2}), ran);
  // The source came back after the first task (more work) and not after the
  // second; the worker never slept in between.
  EXPECT_EQ((std::vector<bool>{true, false}), delegate_->swapped_back());
  EXPECT_EQ(1, delegate_->main_entries());
  EXPECT_EQ(1, observer.entries());
  EXPECT_EQ(1, observer.exits());
  EXPECT_EQ(0, task_tracker_.NumIncompleteTaskSourcesForTesting());
}

// Once shutdown has started, a background worker runs at the default type;
// once shutdown is complete it leaves its loop on its own.
TEST_F(WorkerThreadTest, BackgroundWorkerAtShutdown) {
  scoped_refptr<WorkerThreadWaitableEvent> worker = CreateWorker(ThreadType::kBackground);
  ASSERT_TRUE(worker->Start());

  worker->WakeUp();
  ASSERT_TRUE(delegate_->got_work_.TimedWait(kMustHappenTimeout));

  // Work that blocks shutdown keeps it from completing.
  RegisteredTaskSource blocks_shutdown = CreateSequence({}, TaskShutdownBehavior::BLOCK_SHUTDOWN);
  ASSERT_TRUE(blocks_shutdown);
  task_tracker_.StartShutdown();
  EXPECT_EQ(ThreadType::kDefault, worker->GetDesiredThreadType());
  worker->WakeUp();
  ASSERT_TRUE(delegate_->got_work_.TimedWait(kMustHappenTimeout));
  EXPECT_FALSE(worker->ShouldExit());

  blocks_shutdown = RegisteredTaskSource();
  ASSERT_TRUE(task_tracker_.IsShutdownComplete());
  EXPECT_TRUE(worker->ShouldExit());
  worker->WakeUp();
  // It exits without Cleanup or Join.
  ASSERT_TRUE(delegate_->exited_.TimedWait(kMustHappenTimeout));
  worker->Join();

  EXPECT_EQ((std::vector<ThreadType>{ThreadType::kBackground, ThreadType::kDefault}),
            delegate_->thread_types_at_get_work());
}

TEST_F(WorkerThreadTest, WorkerAskedToExitBeforeStartGetsNoThread) {
  struct Case {
    const char* name;
    bool join;
  };
  const Case kCases[] = {{"cleanup", false}, {"join", true}};
  for (const Case& c : kCases) {
    scoped_refptr<WorkerThreadWaitableEvent> worker = CreateWorker(ThreadType::kDefault);
    if (c.join)
      worker->Join();
    else
      worker->Cleanup();
    EXPECT_TRUE(worker->ShouldExit()) << c.name;
    CountingObserver observer;
    EXPECT_TRUE(worker->Start(&observer)) << c.name;
    // Joins the thread, had one been made.
    worker->Join();
    EXPECT_EQ(0, delegate_->main_entries()) << c.name;
    EXPECT_EQ(0, observer.entries()) << c.name;
  }
}

// The front of the idle set never has a reclaim clock; every other worker's
// runs from when it went behind the front.
TEST_F(WorkerThreadTest, IdleSetKeepsReclaimClocks) {
  std::vector<scoped_refptr<WorkerThreadWaitableEvent>> workers;
  for (size_t i = 0; i < 3; ++i)
    workers.push_back(CreateWorker(ThreadType::kDefault, i));
  WorkerThreadWaitableEvent* const w0 = workers[0].get();
  WorkerThreadWaitableEvent* const w1 = workers[1].get();
  WorkerThreadWaitableEvent* const w2 = workers[2].get();

  WorkerThreadSet set;
  EXPECT_EQ(nullptr, set.Take());

  set.Insert(w1);
  EXPECT_TRUE(w1->GetLastUsedTime().is_null());

  const TimeTicks before_insert = TimeTicks::Now();
  set.Insert(w2);
  EXPECT_GE(w2->GetLastUsedTime(), before_insert);
  EXPECT_EQ(w1, set.Peek());

  // A new front starts the clock of the one it pushed back.
  set.Insert(w0);
  EXPECT_EQ(w0, set.Peek());
  EXPECT_TRUE(w0->GetLastUsedTime().is_null());
  EXPECT_FALSE(w1->GetLastUsedTime().is_null());

  // Taking the front stops the clock of the new front.
  EXPECT_EQ(w0, set.Take());
  EXPECT_EQ(w1, set.Peek());
  EXPECT_TRUE(w1->GetLastUsedTime().is_null());
  EXPECT_FALSE(w2->GetLastUsedTime().is_null());

  EXPECT_TRUE(set.Contains(w2));
  set.Remove(w2);
  EXPECT_FALSE(set.Contains(w2));
  EXPECT_EQ(1u, set.Size());
  EXPECT_EQ(w1, set.Take());
  EXPECT_TRUE(set.IsEmpty());

  EXPECT_DEATH(set.Remove(w0), "it != set_.end\\(\\)");
}

// Whatever the order of insertion, workers come out lowest number first, and
// the first ones to come out are the ones said to be among the first.
TEST_F(WorkerThreadTest, IdleSetTakesLowestNumberFirst) {
  struct Case {
    std::vector<size_t> inserted;  // Indexes into the workers, in order.
    size_t removed;                // Removed before taking; -1: none.
    std::vector<size_t> taken;
  };
  const Case kCases[] = {
      {{0, 1, 2, 3, 4}, static_cast<size_t>(-1), {0, 1, 2, 3, 4}},
      {{4, 3, 2, 1, 0}, static_cast<size_t>(-1), {0, 1, 2, 3, 4}},
      {{2, 4, 0, 3, 1}, 3, {0, 1, 2, 4}},
      {{3, 1}, 1, {3}},
      {{1}, static_cast<size_t>(-1), {1}},
  };
  std::vector<scoped_refptr<WorkerThreadWaitableEvent>> workers;
  for (size_t i = 0; i < 5; ++i)
    workers.push_back(CreateWorker(ThreadType::kDefault, i));

  for (const Case& c : kCases) {
    WorkerThreadSet set;
    for (size_t index : c.inserted)
      set.Insert(workers[index].get());
    if (c.removed != static_cast<size_t>(-1))
      set.Remove(workers[c.removed].get());
    ASSERT_EQ(c.taken.size(), set.Size());
    for (size_t i = 0; i < workers.size(); ++i) {
      const auto position = std::find(c.taken.begin(), c.taken.end(), i);
      const bool in_set = position != c.taken.end();
      EXPECT_EQ(in_set, set.Contains(workers[i].get())) << i;
      EXPECT_EQ(in_set && position - c.taken.begin() < 2, set.IsAmongFirst(workers[i].get(), 2))
          << i;
    }
    for (size_t index : c.taken)
      EXPECT_EQ(workers[index].get(), set.Take()) << index;
    EXPECT_TRUE(set.IsEmpty());
  }
}

TEST(SemaphoreTest, TimeoutMilliseconds) {
  struct Case {
    const char* name;
    TimeDelta timeout;
    winsys::DWORD milliseconds;
  };
  const Case kCases[] = {
      {"33 s", TimeDelta::Seconds(33), 33000},
      {"rounded up", TimeDelta::Microseconds(1001), 2},
      {"below 1 ms waits 1 ms, not 0", TimeDelta::Microseconds(1), 1},
      {"nothing left", TimeDelta(), 0},
      {"negative", TimeDelta::Milliseconds(-5), 0},
      {"largest finite", TimeDelta::Milliseconds(4294967294), 4294967294u},
      {"2^32 ms", TimeDelta::Milliseconds(int64_t{1} << 32), winsys::INFINITE},
      {"max", TimeDelta::Max(), winsys::INFINITE},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.milliseconds, Semaphore::TimeoutMilliseconds(c.timeout)) << c.name;
}

// The CPU time the calling thread has used.
TimeDelta ThreadCpuTime() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return TimeDelta::Microseconds(int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000);
}

// A timeout with a partial millisecond is waited as a whole one: once, and
// asleep. (Truncated, 30.5 ms would wait 30 ms and then 30 ms again, and
// 0.9 ms would poll in a busy loop until the deadline.)
TEST(SemaphoreTest, TimedWaitWaitsWhatRemainsRoundedUp) {
  Semaphore semaphore(0);
  // A busy machine makes single waits late; the quickest of a few attempts
  // shows what the wait itself asks for.
  TimeDelta quickest = TimeDelta::Max();
  TimeDelta least_cpu = TimeDelta::Max();
  for (int attempt = 0; attempt < 5; ++attempt) {
    TimeTicks start = TimeTicks::Now();
    EXPECT_FALSE(semaphore.TimedWait(TimeDelta::Microseconds(30'500)));
    TimeDelta took = TimeTicks::Now() - start;
    EXPECT_GE(took, TimeDelta::Microseconds(30'500));
    quickest = std::min(quickest, took);

    const TimeDelta cpu_before = ThreadCpuTime();
    start = TimeTicks::Now();
    EXPECT_FALSE(semaphore.TimedWait(TimeDelta::Microseconds(900)));
    took = TimeTicks::Now() - start;
    EXPECT_GE(took, TimeDelta::Microseconds(900));
    least_cpu = std::min(least_cpu, ThreadCpuTime() - cpu_before);
  }
  // A wait counted twice over would take 61 ms.
  EXPECT_LT(quickest, TimeDelta::Milliseconds(60));
  // Asleep, not spinning: far less CPU than the time waited.
  EXPECT_LT(least_cpu, TimeDelta::Microseconds(450));
}

TEST(SemaphoreTest, WaitTakesOneSignal) {
  Semaphore semaphore(0);
  EXPECT_FALSE(semaphore.TimedWait(TimeDelta()));
  const TimeTicks start = TimeTicks::Now();
  EXPECT_FALSE(semaphore.TimedWait(TimeDelta::Milliseconds(20)));
  EXPECT_GE(TimeTicks::Now() - start, TimeDelta::Milliseconds(20));

  semaphore.Signal();
  semaphore.Signal();
  EXPECT_TRUE(semaphore.TimedWait(TimeDelta::Max()));
  EXPECT_TRUE(semaphore.TimedWait(TimeDelta()));
  EXPECT_FALSE(semaphore.TimedWait(TimeDelta()));
}

class NeverWorkingSemaphoreDelegate : public WorkerThreadSemaphore::Delegate {
 public:
  using WorkerThreadSemaphore::Delegate::Delegate;
  WorkerThread::ThreadLabel GetThreadLabel() const override {
    return WorkerThread::ThreadLabel::kPooled;
  }
  void OnMainEntry(WorkerThread* worker) override {}
  RegisteredTaskSource GetWork(WorkerThread* worker) override { return nullptr; }
  RegisteredTaskSource SwapFinishedTask(RegisteredTaskSource task_source,
                                        WorkerThread* worker) override {
    return task_source;
  }
  TimeDelta GetSleepTimeout() override { return TimeDelta::Max(); }
};

// A semaphore worker waits on the shared semaphore, and leaves once its
// group's join flag is set and it takes a signal; joining it before the flag
// is set would never return, so the process stops instead.
TEST(WorkerThreadSemaphoreTest, JoinsAfterGroupJoinFlagAndSignal) {
  TaskTracker task_tracker;
  Semaphore semaphore(0);
  SetOnceFlag join_called_for_group;
  scoped_refptr<WorkerThreadSemaphore> worker = MakeRefCounted<WorkerThreadSemaphore>(
      ThreadType::kDefault,
      std::make_unique<NeverWorkingSemaphoreDelegate>(&semaphore, &join_called_for_group),
      task_tracker.GetTrackedRef(), 0);
  ASSERT_TRUE(worker->Start());

  EXPECT_DEATH(worker->Join(), "");

  join_called_for_group.Set();
  EXPECT_TRUE(worker->ShouldExit());
  semaphore.Signal();
  worker->Join();
  // The worker took the one signal.
  EXPECT_FALSE(semaphore.TimedWait(TimeDelta()));
}

}  // namespace
}  // namespace base::internal
