// Tests of the two kinds of thread group, on real worker threads with a real
// task tracker. Most behaviours are run for both kinds.

#include "base/task/thread_pool/thread_group.h"

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/debug/dump_without_crashing.h"
#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_group_impl.h"
#include "base/task/thread_pool/thread_group_semaphore.h"
#include "base/task/thread_pool/worker_thread_observer.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/threading/thread.h"
#include "base/trace_event/trace_recorder.h"
#include "gtest/gtest.h"
#include "winsys/com/com.h"

namespace base::internal {
namespace {

// For waits on things that must happen; only a broken group reaches it.
constexpr TimeDelta kMustHappenTimeout = TimeDelta::Seconds(30);

enum class GroupKind { kImpl, kSemaphore };

// Gives each instantiated test the suffix Impl or Semaphore after its parameter.
std::string KindName(const testing::TestParamInfo<GroupKind>& info) {
  return info.param == GroupKind::kImpl ? "Impl" : "Semaphore";
}

// Maps every trait to the group under test.
class TestThreadGroupDelegate : public ThreadGroup::Delegate {
 public:
  // Ignores the traits: every source the group hands to its delegate goes back to the one group
  // under test, and the result is null until set_group runs.
  ThreadGroup* GetThreadGroupForTraits(const TaskTraits& traits) override { return group_; }
  void set_group(ThreadGroup* group) { group_ = group; }
  TrackedRef<ThreadGroup::Delegate> GetTrackedRef() { return tracked_ref_factory_.GetTrackedRef(); }

 private:
  // Set before any worker exists.
  ThreadGroup* group_ = nullptr;
  // Hands out the tracked references the group keeps to its delegate.
  TrackedRefFactory<ThreadGroup::Delegate> tracked_ref_factory_{this};
};

// Holds every worker at its entry until released, so that a test decides
// when workers start looking for work.
class GatedWorkerObserver : public WorkerThreadObserver {
 public:
  // Blocks every worker at its entry on a manual-reset event; once Open signals it, later workers
  // pass too, since the event stays signalled.
  void OnWorkerThreadMainEntry() override { gate_.Wait(); }
  void OnWorkerThreadMainExit() override {}
  void Open() { gate_.Signal(); }

 private:
  WaitableEvent gate_{WaitableEvent::ResetPolicy::kManual,
                      WaitableEvent::InitialState::kNotSignaled};
};

// Counts tasks that run at once, the most seen, and those done.
class ConcurrencyCounter {
 public:
  // max_running_ is updated under the same lock as running_, so it is the most tasks seen inside
  // Enter at once; Broadcast wakes both kinds of waiter.
  void Enter() {
    AutoLock lock(lock_);
    ++running_;
    max_running_ = std::max(max_running_, running_);
    cv_.Broadcast();
  }
  void Exit() {
    AutoLock lock(lock_);
    --running_;
    ++done_;
    cv_.Broadcast();
  }
  // No timeout: if the count is never reached the test hangs instead of failing.
  void WaitForRunning(size_t n) {
    AutoLock lock(lock_);
    while (running_ < n)
      cv_.Wait();
  }
  void WaitForDone(size_t n) {
    AutoLock lock(lock_);
    while (done_ < n)
      cv_.Wait();
  }
  size_t max_running() const {
    AutoLock lock(lock_);
    return max_running_;
  }

 private:
  mutable Lock lock_;
  ConditionVariable cv_{&lock_};
  size_t running_ = 0;
  size_t max_running_ = 0;
  size_t done_ = 0;
};

// Forwards to a real runner and notes each post, and whether its task ran.
class RecordingRunner : public SequencedTaskRunner {
 public:
  struct Post {
    std::string function_name;
    TimeDelta delay;
  };

  explicit RecordingRunner(scoped_refptr<SequencedTaskRunner> target)
      : target_(std::move(target)) {}

  // Records the caller's function name (empty when there is none) and the delay before forwarding,
  // then wraps the task so num_started_ rises just as it begins; the wrapper holds a reference
  // that keeps this runner alive.
  bool PostDelayedTask(const Location& from_here, OneShotClosure task, TimeDelta delay) override {
    {
      AutoLock lock(lock_);
      posts_.push_back({from_here.function_name() ? from_here.function_name() : "", delay});
    }
    return target_->PostDelayedTask(
        from_here,
        BindOneShot(
            [](scoped_refptr<RecordingRunner> self, OneShotClosure inner) {
              self->num_started_.fetch_add(1);
              std::move(inner).Run();
            },
            scoped_refptr<RecordingRunner>(this), std::move(task)),
        delay);
  }
  // Non-nesting makes no difference here: the post is recorded and forwarded like any other.
  bool PostNonNestableDelayedTask(const Location& from_here,
                                  OneShotClosure task,
                                  TimeDelta delay) override {
    return PostDelayedTask(from_here, std::move(task), delay);
  }
  bool RunsTasksInCurrentSequence() const override { return target_->RunsTasksInCurrentSequence(); }

  // Returns a copy taken under the lock, so a caller may read it while posts continue.
  std::vector<Post> posts() const {
    AutoLock lock(lock_);
    return posts_;
  }
  // Posted tasks that have started to run.
  int num_started() const { return num_started_.load(); }

 private:
  // Private because the runner is reference-counted and goes away only with its last reference.
  ~RecordingRunner() override = default;

  const scoped_refptr<SequencedTaskRunner> target_;
  mutable Lock lock_;
  std::vector<Post> posts_;
  // Atomic because the wrapped tasks raise it on the service thread while the test thread reads
  // it.
  std::atomic<int> num_started_{0};
};

class ThreadGroupTest : public testing::TestWithParam<GroupKind> {
 protected:
  // The gate opens so held workers can end, Join waits for them, the service thread stops, and
  // only then is the group destroyed.
  void TearDown() override {
    // Workers held at their entry could never be joined.
    gate_.Open();
    // group_ is null here when the test already joined and reset it.
    if (group_)
      group_->Join();
    if (service_thread_)
      service_thread_->Stop();
    group_.reset();
  }

  // Builds the group kind named by the test parameter and points the delegate at it before any
  // worker exists.
  void CreateGroup(std::string_view histogram_label = "Test",
                   std::string_view thread_group_label = "Test",
                   ThreadType thread_type = ThreadType::kDefault) {
    if (GetParam() == GroupKind::kImpl) {
      group_ = std::make_unique<ThreadGroupImpl>(histogram_label, thread_group_label, thread_type,
                                                 task_tracker_.GetTrackedRef(),
                                                 delegate_.GetTrackedRef());
    } else {
      group_ = std::make_unique<ThreadGroupSemaphore>(histogram_label, thread_group_label,
                                                      thread_type, task_tracker_.GetTrackedRef(),
                                                      delegate_.GetTrackedRef());
    }
    delegate_.set_group(group_.get());
  }

  struct StartOptions {
    // A reclaim time of Max means workers are never reclaimed unless a test lowers it.
    TimeDelta reclaim_time = TimeDelta::Max();
    // Max: tasks that wait on events never raise max tasks by themselves.
    std::optional<TimeDelta> may_block_threshold = TimeDelta::Max();
    WorkerThreadObserver* observer = nullptr;
    scoped_refptr<SequencedTaskRunner> service_thread_task_runner;
    ThreadGroup::WorkerEnvironment environment = ThreadGroup::WorkerEnvironment::NONE;
  };

  // Hands every option to Start; the service runner is moved out, so the same options are not
  // reused.
  void StartGroup(size_t max_tasks, size_t max_best_effort_tasks, StartOptions options) {
    group_->Start(max_tasks, max_best_effort_tasks, options.reclaim_time,
                  std::move(options.service_thread_task_runner), options.observer,
                  options.environment, options.may_block_threshold);
  }
  void StartGroup(size_t max_tasks, size_t max_best_effort_tasks) {
    StartGroup(max_tasks, max_best_effort_tasks, StartOptions());
  }

  // A real service thread whose runner is recorded.
  scoped_refptr<RecordingRunner> StartServiceThread() {
    // The thread lives in service_thread_ so TearDown can stop it after the group has joined.
    service_thread_.emplace("ThreadPoolServiceThread");
    EXPECT_TRUE(service_thread_->StartWithOptions(Thread::Options()));
    return MakeRefCounted<RecordingRunner>(service_thread_->task_runner());
  }

  // Posts `closure` as the one task of a new sequence with `traits`, the way
  // the pool does. False when the tracker refuses it.
  bool PostTask(const TaskTraits& traits, OneShotClosure closure) {
    scoped_refptr<Sequence> sequence =
        MakeRefCounted<Sequence>(traits, nullptr, TaskSourceExecutionMode::kParallel);
    Task task(FROM_HERE, std::move(closure), TimeTicks::Now(), TimeDelta());
    if (!task_tracker_.WillPostTask(&task, traits.shutdown_behavior()))
      return false;
    TaskSource::Transaction transaction = sequence->BeginTransaction();
    // The sequence reports whether it must be queued; only then is it registered with the tracker
    // and pushed to the group, and a failed registration refuses the post.
    const bool must_queue = sequence->WillPushImmediateTask(transaction);
    RegisteredTaskSource registered;
    if (must_queue) {
      registered = task_tracker_.RegisterTaskSource(sequence);
      if (!registered)
        return false;
    }
    // Checked with the task's priority after registration; on refusal the function returns before
    // the task reaches the sequence.
    if (!task_tracker_.WillPostTaskNow(task, traits.priority()))
      return false;
    // The task is in the sequence before the group sees it, so a worker woken by the push finds
    // it.
    sequence->PushImmediateTask(transaction, std::move(task));
    if (must_queue) {
      // The transaction moves along with the source, so the group receives the sequence still
      // under the transaction begun above.
      group_->PushTaskSourceAndWakeUpWorkers(
          TransactionWithRegisteredTaskSource(std::move(registered), std::move(transaction)));
    }
    return true;
  }

  void CheckShutdownPassIsNotRaisedAgainByBlocking(bool upgrade_to_will_block);

  // Members are destroyed in reverse order, so group_, declared last, goes before the gate, the
  // delegate and the tracker that its workers and tracked references point to.
  TaskTracker task_tracker_;
  TestThreadGroupDelegate delegate_;
  // Outlives the workers, which call it until they end.
  GatedWorkerObserver gate_;
  // Empty unless a test calls StartServiceThread.
  std::optional<Thread> service_thread_;
  std::unique_ptr<ThreadGroup> group_;
};

// Every TEST_P of ThreadGroupTest runs once for each kind, named by KindName.
INSTANTIATE_TEST_SUITE_P(Kinds,
                         ThreadGroupTest,
                         testing::Values(GroupKind::kImpl, GroupKind::kSemaphore),
                         KindName);

// The wake-ups ("WorkerThreadWaitableEvent::WakeUp") or semaphore signals
// ("WorkerThreadSemaphore::Signal") that the calling thread sent.
size_t CountWakeUpsSentByThisThread(const std::vector<trace_event::TraceEventRecord>& events) {
  // Only events from the calling thread count, so wake-ups or signals that workers send as they
  // pick up work are left out.
  const auto this_thread = static_cast<int32_t>(PlatformThread::CurrentId());
  return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const auto& event) {
    return event.thread_id == this_thread && (event.name == "WorkerThreadWaitableEvent::WakeUp" ||
                                              event.name == "WorkerThreadSemaphore::Signal");
  }));
}

// Five tasks queued before Start and five after, all blocked on release: the group may never run
// more than three at once, and no single call may send more than two wake-ups.
TEST_P(ThreadGroupTest, MaxTasksBoundsConcurrencyAndWakeUps) {
  CreateGroup();
  ConcurrencyCounter counter;
  WaitableEvent release;
  // Queued before Start: the first decision wants three workers at once.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING},
                         BindOneShot(
                             [](ConcurrencyCounter* counter, WaitableEvent* release) {
                               counter->Enter();
                               release->Wait();
                               counter->Exit();
                             },
                             Unretained(&counter), Unretained(&release))));
  }

  // Recording starts after the first five posts, so the count below is what Start alone sent.
  trace_event::ScopedTraceRecording recording("wakeup.flow");
  StartGroup(/*max_tasks=*/3, /*max_best_effort_tasks=*/2);
  // Two is the most one decision wakes, though three workers are wanted.
  EXPECT_EQ(2u, CountWakeUpsSentByThisThread(recording.TakeEvents()));

  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING},
                         BindOneShot(
                             [](ConcurrencyCounter* counter, WaitableEvent* release) {
                               counter->Enter();
                               release->Wait();
                               counter->Exit();
                             },
                             Unretained(&counter), Unretained(&release))));
    // Each post sends at most two wake-ups however many tasks are already queued.
    EXPECT_LE(CountWakeUpsSentByThisThread(recording.TakeEvents()), 2u) << "post " << i;
  }

  // Three running means every allowed slot is taken; the other seven tasks stay queued.
  counter.WaitForRunning(3);
  // No more workers than max tasks exist, so no fourth task can be running.
  EXPECT_EQ(3u, group_->NumberOfWorkersForTesting());
  EXPECT_EQ(3u, counter.max_running());

  // One Signal releases all ten tasks, since they wait on the same event and it stays signalled.
  release.Signal();
  counter.WaitForDone(10);
  // Draining the seven queued tasks with three workers must not push concurrency past the limit.
  EXPECT_EQ(3u, counter.max_running());
}

// Four slots in all but two for best effort: of three best-effort tasks two run and block, and the
// third must wait although two slots stay free.
TEST_P(ThreadGroupTest, BestEffortTasksStayUnderTheirLimit) {
  CreateGroup();
  StartGroup(/*max_tasks=*/4, /*max_best_effort_tasks=*/2);

  ConcurrencyCounter best_effort;
  WaitableEvent release;
  std::atomic<int> best_effort_started{0};
  std::atomic<bool> third_ran_early{false};
  std::atomic<bool> released{false};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PostTask(
        {TaskPriority::BEST_EFFORT},
        BindOneShot(
            [](ConcurrencyCounter* counter, WaitableEvent* release, std::atomic<int>* started,
               std::atomic<bool>* third_ran_early, std::atomic<bool>* released) {
              // A third one that starts before the release must not block,
              // so that the test sees it rather than hanging.
              const bool early = started->fetch_add(1) >= 2 && !released->load();
              counter->Enter();
              if (early)
                third_ran_early->store(true);
              else
                release->Wait();
              counter->Exit();
            },
            Unretained(&best_effort), Unretained(&release), Unretained(&best_effort_started),
            Unretained(&third_ran_early), Unretained(&released))));
  }
  // Both allowed best-effort tasks now run and hold their workers.
  best_effort.WaitForRunning(2);

  WaitableEvent foreground_ran;
  // A user-blocking task still runs, which shows the group had a free worker that it did not give
  // to the third best-effort task.
  ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING},
                       BindOneShot(&WaitableEvent::Signal, Unretained(&foreground_ran))));
  ASSERT_TRUE(foreground_ran.TimedWait(kMustHappenTimeout));
  // Every worker but the two running best-effort tasks is idle again: none
  // took the third one.
  group_->WaitForWorkersIdleForTesting(group_->NumberOfWorkersForTesting() - 2);
  // Had the third task started, it would have set this instead of blocking.
  EXPECT_FALSE(third_ran_early.load());
  EXPECT_EQ(2, best_effort_started.load());

  // Set before the Signal, so a third task that starts from here on waits on release like the
  // others.
  released.store(true);
  release.Signal();
  // All three finish, the third only after one of the first two freed a best-effort slot.
  best_effort.WaitForDone(3);
  EXPECT_EQ(2u, best_effort.max_running());
}

// A will-block scope raises max tasks from 1 to 2 on entry, with no adjustment call, and leaving
// it brings the limit back to 1.
TEST_P(ThreadGroupTest, WillBlockScopeRaisesMaxTasksAtOnce) {
  CreateGroup();
  StartGroup(/*max_tasks=*/1, /*max_best_effort_tasks=*/1);

  WaitableEvent blocked;
  WaitableEvent release;
  WaitableEvent blocking_task_done;
  ASSERT_TRUE(
      PostTask({TaskPriority::USER_BLOCKING},
               BindOneShot(
                   [](WaitableEvent* blocked, WaitableEvent* release, WaitableEvent* done) {
                     {
                       ScopedBlockingCall will_block(FROM_HERE, BlockingType::kWillBlock);
                       blocked->Signal();
                       release->Wait();
                     }
                     done->Signal();
                   },
                   Unretained(&blocked), Unretained(&release), Unretained(&blocking_task_done))));
  ASSERT_TRUE(blocked.TimedWait(kMustHappenTimeout));
  // Checked once the task is inside the scope, so the raise has happened by then.
  EXPECT_EQ(2u, group_->GetMaxTasksForTesting());

  // Only the raised limit lets this one run while the first still blocks.
  WaitableEvent second_ran;
  ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING},
                       BindOneShot(&WaitableEvent::Signal, Unretained(&second_ran))));
  ASSERT_TRUE(second_ran.TimedWait(kMustHappenTimeout));
  // A second worker was created to fill the raised limit.
  EXPECT_EQ(2u, group_->NumberOfWorkersForTesting());

  release.Signal();
  ASSERT_TRUE(blocking_task_done.TimedWait(kMustHappenTimeout));
  // done is signalled only after the scope ends, so the limit is back down by now.
  EXPECT_EQ(1u, group_->GetMaxTasksForTesting());
}

// AdjustMaxTasks, called here directly, raises max tasks for a may-block
// scope only once the scope has lasted the threshold, and once per scope.
TEST_P(ThreadGroupTest, MayBlockScopeRaisesMaxTasksOnlyAfterThreshold) {
  // Each case gives the threshold passed to Start and the max tasks expected after AdjustMaxTasks
  // while the scope lasts.
  struct Case {
    const char* name;
    TimeDelta may_block_threshold;
    size_t max_tasks_while_blocked;
  };
  // Max never passes, so the first case never raises; 1 ms passes during the 5 ms sleep, so the
  // second raises to 2.
  const Case kCases[] = {
      {"threshold not reached", TimeDelta::Max(), 1},
      {"threshold reached", TimeDelta::Milliseconds(1), 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new group per case; the previous one was joined and reset at the end of the loop.
    CreateGroup();
    StartOptions options;
    options.may_block_threshold = c.may_block_threshold;
    StartGroup(/*max_tasks=*/1, /*max_best_effort_tasks=*/1, options);

    WaitableEvent blocked;
    WaitableEvent release;
    WaitableEvent done;
    ASSERT_TRUE(
        PostTask({TaskPriority::USER_VISIBLE},
                 BindOneShot(
                     [](WaitableEvent* blocked, WaitableEvent* release, WaitableEvent* done) {
                       {
                         ScopedBlockingCall may_block(FROM_HERE, BlockingType::kMayBlock);
                         blocked->Signal();
                         release->Wait();
                       }
                       done->Signal();
                     },
                     Unretained(&blocked), Unretained(&release), Unretained(&done))));
    ASSERT_TRUE(blocked.TimedWait(kMustHappenTimeout));
    // A may-block scope raises nothing by itself.
    EXPECT_EQ(1u, group_->GetMaxTasksForTesting());

    // Sleeping makes sure that the shorter threshold has passed.
    PlatformThread::Sleep(TimeDelta::Milliseconds(5));
    group_->AdjustMaxTasks();
    EXPECT_EQ(c.max_tasks_while_blocked, group_->GetMaxTasksForTesting());
    // A second call finds the same scope already counted and leaves the limit as it is.
    group_->AdjustMaxTasks();
    EXPECT_EQ(c.max_tasks_while_blocked, group_->GetMaxTasksForTesting());

    release.Signal();
    ASSERT_TRUE(done.TimedWait(kMustHappenTimeout));
    // After the scope ends, any raise is undone.
    EXPECT_EQ(1u, group_->GetMaxTasksForTesting());
    // Joined and destroyed before the next case builds its group into group_.
    group_->Join();
    group_.reset();
  }
}

// With a task blocked in a may-block scope and work waiting, the group posts
// AdjustMaxTasks to the service thread, which lets the waiting work run.
TEST_P(ThreadGroupTest, BlockedWorkersAreAdjustedFromTheServiceThread) {
  // Started before the group so that its recording runner can go into the start options.
  scoped_refptr<RecordingRunner> service_runner = StartServiceThread();
  CreateGroup();
  StartOptions options;
  options.may_block_threshold = TimeDelta::Milliseconds(1);
  options.service_thread_task_runner = service_runner;
  StartGroup(/*max_tasks=*/1, /*max_best_effort_tasks=*/1, options);

  WaitableEvent blocked;
  WaitableEvent release;
  ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING},
                       BindOneShot(
                           [](WaitableEvent* blocked, WaitableEvent* release) {
                             ScopedBlockingCall may_block(FROM_HERE, BlockingType::kMayBlock);
                             blocked->Signal();
                             release->Wait();
                           },
                           Unretained(&blocked), Unretained(&release))));
  ASSERT_TRUE(blocked.TimedWait(kMustHappenTimeout));

  WaitableEvent second_ran;
  std::atomic<int> adjustments_before_second{-1};
  // The second task stores how many service-thread tasks had started when it began; at least one
  // proves an adjustment ran before it.
  ASSERT_TRUE(
      PostTask({TaskPriority::USER_BLOCKING},
               BindOneShot(
                   [](WaitableEvent* ran, std::atomic<int>* adjustments, RecordingRunner* runner) {
                     adjustments->store(runner->num_started());
                     ran->Signal();
                   },
                   Unretained(&second_ran), Unretained(&adjustments_before_second),
                   Unretained(service_runner.get()))));
  ASSERT_TRUE(second_ran.TimedWait(kMustHappenTimeout));
  // Only an adjustment could have let it run.
  EXPECT_GE(adjustments_before_second.load(), 1);
  EXPECT_EQ(2u, group_->GetMaxTasksForTesting());

  const std::vector<RecordingRunner::Post> posts = service_runner->posts();
  ASSERT_FALSE(posts.empty());
  // The first post to the service thread is the group's scheduled adjustment, with the delay this
  // test expects, 1200 ms.
  EXPECT_EQ("ScheduleAdjustMaxTasks", posts[0].function_name);
  EXPECT_EQ(TimeDelta::Milliseconds(1200), posts[0].delay);

  // Released before Join, which waits for the blocked worker to finish.
  release.Signal();
  // The blocked task still uses `release` as it wakes.
  group_->Join();
}

// The only slot is held by a continue-on-shutdown task; when shutdown starts the group raises max
// tasks to 2 so the queued block-shutdown task can still run, and the stuck task does not keep
// shutdown from completing.
TEST_P(ThreadGroupTest, ContinueOnShutdownTaskDoesNotHoldBackShutdownWork) {
  CreateGroup();
  StartGroup(/*max_tasks=*/1, /*max_best_effort_tasks=*/1);

  WaitableEvent stuck_started;
  WaitableEvent unstick;
  ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING, TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN},
                       BindOneShot(
                           [](WaitableEvent* started, WaitableEvent* unstick) {
                             started->Signal();
                             unstick->Wait();
                           },
                           Unretained(&stuck_started), Unretained(&unstick))));
  ASSERT_TRUE(stuck_started.TimedWait(kMustHappenTimeout));

  WaitableEvent shutdown_work_ran;
  ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING, TaskShutdownBehavior::BLOCK_SHUTDOWN},
                       BindOneShot(&WaitableEvent::Signal, Unretained(&shutdown_work_ran))));

  // The tracker enters shutdown first; the group then learns of it through OnShutdownStarted.
  task_tracker_.StartShutdown();
  group_->OnShutdownStarted();
  // The stuck worker no longer counts against the limit, which leaves one more slot.
  EXPECT_EQ(2u, group_->GetMaxTasksForTesting());
  ASSERT_TRUE(shutdown_work_ran.TimedWait(kMustHappenTimeout));
  // Returns although the continue-on-shutdown task still runs.
  task_tracker_.CompleteShutdown();

  // The limit returns to 1 only once the stuck task ends and the group joins.
  unstick.Signal();
  group_->Join();
  EXPECT_EQ(1u, group_->GetMaxTasksForTesting());
}

// A worker that stopped counting at shutdown raises nothing more when its
// task then blocks (after its may-block scope lasted the threshold, or when
// the scope is upgraded to will-block), so the limit comes back to where it
// was.
void ThreadGroupTest::CheckShutdownPassIsNotRaisedAgainByBlocking(bool upgrade_to_will_block) {
  CreateGroup();
  StartOptions options;
  options.may_block_threshold = TimeDelta::Milliseconds(1);
  StartGroup(/*max_tasks=*/1, /*max_best_effort_tasks=*/1, options);

  WaitableEvent started;
  WaitableEvent go_block;
  WaitableEvent in_scope;
  WaitableEvent release;
  WaitableEvent done;
  ASSERT_TRUE(
      PostTask({TaskPriority::USER_BLOCKING, TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN},
               BindOneShot(
                   [](bool upgrade, WaitableEvent* started, WaitableEvent* go_block,
                      WaitableEvent* in_scope, WaitableEvent* release, WaitableEvent* done) {
                     started->Signal();
                     // The task waits here, outside any blocking scope, while shutdown starts, so
                     // its worker has already stopped counting before it blocks.
                     go_block->Wait();
                     {
                       ScopedBlockingCall may_block(FROM_HERE, BlockingType::kMayBlock);
                       std::optional<ScopedBlockingCall> will_block;
                       // A will-block scope nested in the may-block one upgrades it.
                       if (upgrade)
                         will_block.emplace(FROM_HERE, BlockingType::kWillBlock);
                       in_scope->Signal();
                       release->Wait();
                     }
                     done->Signal();
                   },
                   upgrade_to_will_block, Unretained(&started), Unretained(&go_block),
                   Unretained(&in_scope), Unretained(&release), Unretained(&done))));
  ASSERT_TRUE(started.TimedWait(kMustHappenTimeout));

  // A block-shutdown source keeps shutdown from completing meanwhile.
  RegisteredTaskSource blocks_shutdown = task_tracker_.RegisterTaskSource(
      MakeRefCounted<Sequence>(TaskTraits(TaskShutdownBehavior::BLOCK_SHUTDOWN), nullptr,
                               TaskSourceExecutionMode::kParallel));
  ASSERT_TRUE(blocks_shutdown);
  task_tracker_.StartShutdown();
  group_->OnShutdownStarted();
  // Shutdown gave one extra slot for the continue-on-shutdown worker.
  EXPECT_EQ(2u, group_->GetMaxTasksForTesting());

  go_block.Signal();
  ASSERT_TRUE(in_scope.TimedWait(kMustHappenTimeout));
  // Long enough for the 1 ms may-block threshold to pass before adjusting.
  PlatformThread::Sleep(TimeDelta::Milliseconds(5));
  group_->AdjustMaxTasks();
  // Still 2, not 3: blocking by the worker that no longer counts adds nothing.
  EXPECT_EQ(2u, group_->GetMaxTasksForTesting());

  release.Signal();
  ASSERT_TRUE(done.TimedWait(kMustHappenTimeout));
  // Dropping the registration ends what held shutdown open, so CompleteShutdown can return.
  blocks_shutdown = RegisteredTaskSource();
  task_tracker_.CompleteShutdown();
  group_->Join();
  EXPECT_EQ(1u, group_->GetMaxTasksForTesting());
}

TEST_P(ThreadGroupTest, ShutdownPassIsNotRaisedAgainByMayBlockAdjustment) {
  CheckShutdownPassIsNotRaisedAgainByBlocking(/*upgrade_to_will_block=*/false);
}

TEST_P(ThreadGroupTest, ShutdownPassIsNotRaisedAgainByWillBlockUpgrade) {
  CheckShutdownPassIsNotRaisedAgainByBlocking(/*upgrade_to_will_block=*/true);
}

// Reclaim time 100 ms and max tasks 2: a will-block task lets a third worker exist, and only that
// excess worker leaves once idle.
TEST_P(ThreadGroupTest, OnlyExcessWorkersAreReclaimed) {
  constexpr TimeDelta kReclaimTime = TimeDelta::Milliseconds(100);
  CreateGroup();
  StartOptions options;
  options.reclaim_time = kReclaimTime;
  StartGroup(/*max_tasks=*/2, /*max_best_effort_tasks=*/2, options);

  // Two tasks occupy the two workers that belong to max tasks; one blocks,
  // which lets a third (excess) worker run the third task.
  WaitableEvent both_running;
  std::atomic<int> running{0};
  WaitableEvent release;
  WaitableEvent blocking_done;
  WaitableEvent other_done;
  ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING},
                       BindOneShot(
                           [](std::atomic<int>* running, WaitableEvent* both,
                              WaitableEvent* release, WaitableEvent* done) {
                             {
                               // Raises the limit to 3 for as long as this task is inside the
                               // scope.
                               ScopedBlockingCall will_block(FROM_HERE, BlockingType::kWillBlock);
                               // fetch_add returns the previous value, so whichever of the two
                               // tasks starts second signals both_running.
                               if (running->fetch_add(1) == 1)
                                 both->Signal();
                               release->Wait();
                             }
                             done->Signal();
                           },
                           Unretained(&running), Unretained(&both_running), Unretained(&release),
                           Unretained(&blocking_done))));
  ASSERT_TRUE(
      PostTask({TaskPriority::USER_BLOCKING}, BindOneShot(
                                                  [](std::atomic<int>* running, WaitableEvent* both,
                                                     WaitableEvent* release, WaitableEvent* done) {
                                                    if (running->fetch_add(1) == 1)
                                                      both->Signal();
                                                    release->Wait();
                                                    done->Signal();
                                                  },
                                                  Unretained(&running), Unretained(&both_running),
                                                  Unretained(&release), Unretained(&other_done))));
  ASSERT_TRUE(both_running.TimedWait(kMustHappenTimeout));

  WaitableEvent third_ran;
  ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING},
                       BindOneShot(&WaitableEvent::Signal, Unretained(&third_ran))));
  // The third task could run only on a third worker, made while the limit was raised.
  ASSERT_TRUE(third_ran.TimedWait(kMustHappenTimeout));
  EXPECT_EQ(3u, group_->NumberOfWorkersForTesting());

  // Both tasks end, the scope with them, and the limit drops back to 2.
  release.Signal();
  ASSERT_TRUE(blocking_done.TimedWait(kMustHappenTimeout));
  ASSERT_TRUE(other_done.TimedWait(kMustHappenTimeout));

  // The excess worker leaves once idle for the reclaim time.
  group_->WaitForWorkersExitedForTesting(1);
  EXPECT_EQ(2u, group_->NumberOfWorkersForTesting());
  // The others never do (they do not even wake on their own). Reclaim is
  // driven by time alone, so only letting several reclaim times pass can
  // show that it did not happen.
  PlatformThread::Sleep(kReclaimTime * 3);
  // Still only the one excess worker has exited.
  EXPECT_EQ(1u, group_->NumberOfWorkersExitedForTesting());
  EXPECT_EQ(2u, group_->NumberOfWorkersForTesting());
}

// Two user-visible tasks hold both slots while a user-blocking task waits; ShouldYield then lets
// one caller yield for each update of the group.
TEST_P(ThreadGroupTest, ShouldYieldLetsOneWorkerYieldPerUpdate) {
  CreateGroup();
  StartGroup(/*max_tasks=*/2, /*max_best_effort_tasks=*/2);

  // Two user-visible tasks fill the group; a user-blocking one waits.
  WaitableEvent ask;
  WaitableEvent release;
  ConcurrencyCounter counter;
  std::atomic<int> yields{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(PostTask(
        {TaskPriority::USER_VISIBLE},
        BindOneShot(
            [](ConcurrencyCounter* counter, WaitableEvent* ask, WaitableEvent* release,
               std::atomic<int>* yields, ThreadGroup* group) {
              counter->Enter();
              ask->Wait();
              // Both tasks ask with a user-visible key against the waiting user-blocking source;
              // only one gets true.
              if (group->ShouldYield(TaskSourceSortKey(TaskPriority::USER_VISIBLE, TimeTicks())))
                yields->fetch_add(1);
              counter->Exit();
              release->Wait();
            },
            Unretained(&counter), Unretained(&ask), Unretained(&release), Unretained(&yields),
            Unretained(group_.get()))));
  }
  counter.WaitForRunning(2);
  WaitableEvent waiting_ran;
  ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING},
                       BindOneShot(&WaitableEvent::Signal, Unretained(&waiting_ran))));

  ask.Signal();
  counter.WaitForDone(2);
  // Two asked, one yielded.
  EXPECT_EQ(1, yields.load());

  // Each later update of the group lets one caller yield again, depending
  // on its key against the waiting user-blocking source.
  struct Case {
    const char* name;
    TaskSourceSortKey key;
    bool should_yield;
  };
  // The lower priority yields; at the same priority only the key with the larger third argument
  // (2, not 0 or 1) yields.
  const Case kCases[] = {
      {"lower priority", TaskSourceSortKey(TaskPriority::BEST_EFFORT, TimeTicks()), true},
      {"same priority, same workers", TaskSourceSortKey(TaskPriority::USER_BLOCKING, TimeTicks()),
       false},
      {"same priority, one more worker",
       TaskSourceSortKey(TaskPriority::USER_BLOCKING, TimeTicks(), 1), false},
      {"same priority, two more workers",
       TaskSourceSortKey(TaskPriority::USER_BLOCKING, TimeTicks(), 2), true},
  };
  for (const Case& c : kCases) {
    // An update before each case gives it a fresh yield to grant.
    group_->DidUpdateCanRunPolicy();
    EXPECT_EQ(c.should_yield, group_->ShouldYield(c.key)) << c.name;
  }
  group_->DidUpdateCanRunPolicy();
  const TaskSourceSortKey lower(TaskPriority::USER_VISIBLE, TimeTicks());
  EXPECT_TRUE(group_->ShouldYield(lower));
  // The first call after the update takes the one yield; the second call with the same key gets
  // false.
  EXPECT_FALSE(group_->ShouldYield(lower));

  // A priority that may no longer run always yields.
  task_tracker_.SetCanRunPolicy(CanRunPolicy::kForegroundOnly);
  EXPECT_TRUE(group_->ShouldYield(TaskSourceSortKey(TaskPriority::BEST_EFFORT, TimeTicks())));
  task_tracker_.SetCanRunPolicy(CanRunPolicy::kAll);

  // Both workers sit on release, so the user-blocking task can run only after this.
  release.Signal();
  ASSERT_TRUE(waiting_ran.TimedWait(kMustHappenTimeout));
  // The two tasks still use `release` as they wake.
  group_->Join();
}

// A worker goes on with its sequence's next task only while nothing else is
// queued: work queued meanwhile is weighed against the sequence first. With
// one worker, a user-blocking task posted by the sequence's first task runs
// before its second; with nothing posted, the sequence's tasks run in order
// on that worker.
TEST_P(ThreadGroupTest, SequenceGoesOnOnlyWhileNothingElseIsQueued) {
  // Runs twice on fresh groups with one worker: once where the first task posts a user-blocking
  // task, once where it posts nothing.
  for (const bool post_in_between : {true, false}) {
    SCOPED_TRACE(post_in_between ? "user-blocking task posted in between" : "nothing in between");
    CreateGroup();
    StartGroup(/*max_tasks=*/1, /*max_best_effort_tasks=*/1);
    Lock lock;
    std::vector<std::string> order;
    auto note = [&lock, &order](std::string what) {
      AutoLock hold(lock);
      order.push_back(std::move(what));
    };
    WaitableEvent done;
    auto sequence = MakeRefCounted<Sequence>(TaskTraits(TaskPriority::USER_VISIBLE), nullptr,
                                             TaskSourceExecutionMode::kSequenced);
    std::vector<OneShotClosure> closures;
    // Captures this and note by reference; both outlive the group, which is joined before the loop
    // body ends.
    closures.push_back(BindOneShot([this, &note, post_in_between] {
      note("first");
      if (post_in_between) {
        EXPECT_TRUE(PostTask({TaskPriority::USER_BLOCKING}, BindOneShot([&note] { note("other"); })));
      }
    }));
    closures.push_back(BindOneShot([&note] { note("second"); }));
    closures.push_back(BindOneShot(&WaitableEvent::Signal, Unretained(&done)));
    {
      // All three tasks go into the sequence under one transaction before the group sees it.
      TaskSource::Transaction transaction = sequence->BeginTransaction();
      bool must_queue = false;
      for (OneShotClosure& closure : closures) {
        Task task(FROM_HERE, std::move(closure), TimeTicks::Now(), TimeDelta());
        ASSERT_TRUE(task_tracker_.WillPostTask(&task, TaskShutdownBehavior::SKIP_ON_SHUTDOWN));
        // Only the first push reports that the sequence must be queued; the OR keeps that answer.
        must_queue |= sequence->WillPushImmediateTask(transaction);
        sequence->PushImmediateTask(transaction, std::move(task));
      }
      ASSERT_TRUE(must_queue);
      RegisteredTaskSource registered = task_tracker_.RegisterTaskSource(sequence);
      ASSERT_TRUE(registered);
      // Queued once, with all three tasks already in it.
      group_->PushTaskSourceAndWakeUpWorkers(
          TransactionWithRegisteredTaskSource(std::move(registered), std::move(transaction)));
    }
    // Waits without a timeout for the third task.
    done.Wait();
    // Joined and reset before order is read, so no task can still be writing it.
    group_->Join();
    group_.reset();
    AutoLock hold(lock);
    EXPECT_EQ(post_in_between ? (std::vector<std::string>{"first", "other", "second"})
                              : (std::vector<std::string>{"first", "second"}),
              order);
  }
}

// Before Start, the same sequence is registered and pushed twice; the group queues it once and its
// task runs once.
TEST_P(ThreadGroupTest, PushingAQueuedSourceAgainQueuesItOnce) {
  CreateGroup();
  scoped_refptr<Sequence> sequence = MakeRefCounted<Sequence>(
      TaskTraits(TaskPriority::USER_BLOCKING), nullptr, TaskSourceExecutionMode::kParallel);
  std::atomic<int> runs{0};
  WaitableEvent ran;
  {
    Task task(FROM_HERE,
              BindOneShot(
                  [](std::atomic<int>* runs, WaitableEvent* ran) {
                    runs->fetch_add(1);
                    ran->Signal();
                  },
                  Unretained(&runs), Unretained(&ran)),
              TimeTicks::Now(), TimeDelta());
    ASSERT_TRUE(task_tracker_.WillPostTask(&task, TaskShutdownBehavior::SKIP_ON_SHUTDOWN));
    TaskSource::Transaction transaction = sequence->BeginTransaction();
    ASSERT_TRUE(sequence->WillPushImmediateTask(transaction));
    sequence->PushImmediateTask(transaction, std::move(task));
  }
  // Two posters that both believe they must queue it (before Start: nothing
  // runs meanwhile).
  for (int i = 0; i < 2; ++i) {
    RegisteredTaskSource registered = task_tracker_.RegisterTaskSource(sequence);
    ASSERT_TRUE(registered);
    group_->PushTaskSourceAndWakeUpWorkers(
        TransactionWithRegisteredTaskSource::FromTaskSource(std::move(registered)));
    // The count stays 1 after the second push too, so the second registration did not remain as a
    // second queued source.
    EXPECT_EQ(1, task_tracker_.NumIncompleteTaskSourcesForTesting()) << "push " << i;
  }
  // -1 would mean the sequence is in no heap; here it sits in the group's queue.
  EXPECT_NE(-1, sequence->immediate_heap_handle());

  StartGroup(/*max_tasks=*/2, /*max_best_effort_tasks=*/2);
  ASSERT_TRUE(ran.TimedWait(kMustHappenTimeout));
  // Flush returns once no source is incomplete, so the counts below are read after the run is
  // fully accounted.
  task_tracker_.Flush();
  EXPECT_EQ(1, runs.load());
  EXPECT_EQ(0, task_tracker_.NumIncompleteTaskSourcesForTesting());
}

// Hand-overs move queued sources between groups (nothing runs: neither group
// is started).
TEST_P(ThreadGroupTest, HandoffsMoveQueuedSources) {
  // Four sources with priorities user-blocking, best-effort, user-visible and user-blocking are
  // queued in the group under test; the non-user-blocking hand-off moves the middle two, and a
  // full hand-off brings them back.
  CreateGroup();
  std::unique_ptr<ThreadGroup> destination;
  if (GetParam() == GroupKind::kImpl) {
    destination =
        std::make_unique<ThreadGroupImpl>("Other", "Other", ThreadType::kDefault,
                                          task_tracker_.GetTrackedRef(), delegate_.GetTrackedRef());
  } else {
    destination = std::make_unique<ThreadGroupSemaphore>("Other", "Other", ThreadType::kDefault,
                                                         task_tracker_.GetTrackedRef(),
                                                         delegate_.GetTrackedRef());
  }

  const TaskPriority kPriorities[] = {TaskPriority::USER_BLOCKING, TaskPriority::BEST_EFFORT,
                                      TaskPriority::USER_VISIBLE, TaskPriority::USER_BLOCKING};
  std::vector<scoped_refptr<Sequence>> sequences;
  for (TaskPriority priority : kPriorities) {
    scoped_refptr<Sequence> sequence =
        MakeRefCounted<Sequence>(TaskTraits(priority), nullptr, TaskSourceExecutionMode::kParallel);
    {
      TaskSource::Transaction transaction = sequence->BeginTransaction();
      sequence->WillPushImmediateTask(transaction);
      sequence->PushImmediateTask(
          transaction, Task(FROM_HERE, BindOneShot([] {}), TimeTicks::Now(), TimeDelta()));
    }
    // Registered inline and pushed without holding a transaction.
    group_->PushTaskSourceAndWakeUpWorkers(TransactionWithRegisteredTaskSource::FromTaskSource(
        task_tracker_.RegisterTaskSource(sequence)));
    sequences.push_back(sequence);
  }

  // Which group holds each source: 0 this one, 1 the destination, -1 none.
  auto where = [&](const Sequence& sequence) {
    // Taking a source out and pushing it straight back tells where it is without moving it.
    if (RegisteredTaskSource taken = group_->RemoveTaskSource(sequence)) {
      group_->PushTaskSourceAndWakeUpWorkers(
          TransactionWithRegisteredTaskSource::FromTaskSource(std::move(taken)));
      return 0;
    }
    if (RegisteredTaskSource taken = destination->RemoveTaskSource(sequence)) {
      destination->PushTaskSourceAndWakeUpWorkers(
          TransactionWithRegisteredTaskSource::FromTaskSource(std::move(taken)));
      return 1;
    }
    return -1;
  };
  auto places = [&]() {
    std::vector<int> result;
    for (const scoped_refptr<Sequence>& sequence : sequences)
      result.push_back(where(*sequence));
    return result;
  };

  // Best-effort and user-visible move; the user-blocking sources at positions 0 and 3 stay.
  group_->HandoffNonUserBlockingTaskSourcesToOtherThreadGroup(destination.get());
  EXPECT_EQ((std::vector<int>{0, 1, 1, 0}), places());
  // Only user-blocking sources are left: nothing moves.
  group_->HandoffNonUserBlockingTaskSourcesToOtherThreadGroup(destination.get());
  EXPECT_EQ((std::vector<int>{0, 1, 1, 0}), places());
  destination->HandoffAllTaskSourcesToOtherThreadGroup(group_.get());
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), places());
  // Nothing ran, so all four registrations are still incomplete.
  EXPECT_EQ(4, task_tracker_.NumIncompleteTaskSourcesForTesting());
}

// A worker is named after its group; a wake-up that finds nothing it may run
// is recorded under the group's histogram label.
TEST_P(ThreadGroupTest, WorkerNameAndUnnecessaryWakeupHistogram) {
  // Built from the histogram label passed to CreateGroup below.
  const std::string kHistogramName = "ThreadPool.UnnecessaryWakeup.installer.Foreground";
  auto count_unnecessary_wakeups = [&]() -> int {
    // A histogram not yet made counts as 0; GetCount(1) reads the true samples.
    HistogramBase* histogram = StatisticsRecorder::FindHistogram(kHistogramName);
    return histogram ? histogram->SnapshotSamples()->GetCount(1) : 0;
  };
  // Read first, since the other kind's run of this test may already have recorded to the same
  // histogram.
  const int wakeups_before = count_unnecessary_wakeups();

  CreateGroup("installer.Foreground", "Foreground");
  StartOptions options;
  options.observer = &gate_;
  // The observer holds the worker at its entry until the gate opens.
  StartGroup(/*max_tasks=*/1, /*max_best_effort_tasks=*/1, options);

  std::string worker_name;
  bool bound_to_worker = false;
  WaitableEvent ran;
  ASSERT_TRUE(
      PostTask({TaskPriority::USER_BLOCKING},
               BindOneShot(
                   [](std::string* name, bool* bound, ThreadGroup* group, WaitableEvent* ran) {
                     *name = PlatformThread::GetName();
                     *bound = group->IsBoundToCurrentThread();
                     ran->Signal();
                   },
                   Unretained(&worker_name), Unretained(&bound_to_worker), Unretained(group_.get()),
                   Unretained(&ran))));
  // The worker was woken for the task; by the time it looks, no task may run.
  task_tracker_.SetCanRunPolicy(CanRunPolicy::kNone);
  gate_.Open();
  // The worker found nothing it may run and went idle, recording one unnecessary wake-up.
  group_->WaitForWorkersIdleForTesting(1);

  task_tracker_.SetCanRunPolicy(CanRunPolicy::kAll);
  // Telling the group about the restored policy wakes a worker for the queued task.
  group_->DidUpdateCanRunPolicy();
  ASSERT_TRUE(ran.TimedWait(kMustHappenTimeout));

  // "ThreadPool", then the thread group label, then "Worker".
  EXPECT_EQ("ThreadPoolForegroundWorker", worker_name);
  EXPECT_TRUE(bound_to_worker);
  // The test thread is not a worker of the group.
  EXPECT_FALSE(group_->IsBoundToCurrentThread());
  // The same worker recorded its empty wake-up before it ran the task.
  EXPECT_EQ(wakeups_before + 1, count_unnecessary_wakeups());
}

// With COM_MTA as the environment, a task runs on a thread in the multithreaded apartment.
TEST_P(ThreadGroupTest, ComWorkersRunInTheMultithreadedApartment) {
  CreateGroup();
  StartOptions options;
  options.environment = ThreadGroup::WorkerEnvironment::COM_MTA;
  StartGroup(/*max_tasks=*/1, /*max_best_effort_tasks=*/1, options);
  std::atomic<int> apartment{-1};
  WaitableEvent ran;
  ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING}, BindOneShot([&] {
                         winsys::APTTYPE type;
                         winsys::APTTYPEQUALIFIER qualifier;
                         // apartment stays -1 if the query fails, and then the check below fails.
                         if (winsys::CoGetApartmentType(&type, &qualifier) == winsys::S_OK)
                           apartment = type;
                         ran.Signal();
                       })));
  ASSERT_TRUE(ran.TimedWait(kMustHappenTimeout));
  EXPECT_EQ(winsys::APTTYPE_MTA, apartment.load());
}

// An environment that always reports failure.
class FailingEnvironment : public ScopedWindowsThreadEnvironment {
 public:
  bool Succeeded() const override { return false; }
};

// Used as the factory for every environment kind, whatever is asked for.
std::unique_ptr<ScopedWindowsThreadEnvironment> MakeFailingEnvironment(
    ThreadGroup::WorkerEnvironment environment) {
  return std::make_unique<FailingEnvironment>();
}

TEST_P(ThreadGroupTest, WorkerWhoseEnvironmentFailsIsReportedAndRunsOn) {
  // With the default factory, COM_MTA gives an environment that succeeds and NONE gives none.
  EXPECT_TRUE(
      GetScopedWindowsThreadEnvironment(ThreadGroup::WorkerEnvironment::COM_MTA)->Succeeded());
  EXPECT_EQ(nullptr, GetScopedWindowsThreadEnvironment(ThreadGroup::WorkerEnvironment::NONE));

  // From here on every worker entering with COM_MTA gets the failing environment.
  SetScopedWindowsThreadEnvironmentFactoryForTesting(&MakeFailingEnvironment);
  // Both statuses are added so that a report counts whether or not a dump was written.
  const int64_t reports_before = debug::GetDumpWithoutCrashingStatusCount(debug::kDumpNotDumped) +
                                 debug::GetDumpWithoutCrashingStatusCount(debug::kDumpDumped);
  CreateGroup();
  StartOptions options;
  options.environment = ThreadGroup::WorkerEnvironment::COM_MTA;
  StartGroup(/*max_tasks=*/1, /*max_best_effort_tasks=*/1, options);

  WaitableEvent ran;
  ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING},
                       BindOneShot(&WaitableEvent::Signal, Unretained(&ran))));
  // The task runs although its worker's environment failed.
  ASSERT_TRUE(ran.TimedWait(kMustHappenTimeout));
  SetScopedWindowsThreadEnvironmentFactoryForTesting(nullptr);

  // One worker entered: one report.
  EXPECT_EQ(1u, group_->NumberOfWorkersForTesting());
  EXPECT_EQ(reports_before + 1, debug::GetDumpWithoutCrashingStatusCount(debug::kDumpNotDumped) +
                                    debug::GetDumpWithoutCrashingStatusCount(debug::kDumpDumped));
}

// ---- The semaphore kind ----

class ThreadGroupSemaphoreTest : public ThreadGroupTest {
 protected:
  // The cast holds because this suite is instantiated with kSemaphore only.
  ThreadGroupSemaphore* semaphore_group() {
    return static_cast<ThreadGroupSemaphore*>(group_.get());
  }
};

INSTANTIATE_TEST_SUITE_P(Semaphore,
                         ThreadGroupSemaphoreTest,
                         testing::Values(GroupKind::kSemaphore),
                         KindName);

// With ten sources queued and max tasks 3, the group creates two workers at
// the first decision and the third at the next, and never has more workers
// signalled than it has.
TEST_P(ThreadGroupSemaphoreTest, CreatesWorkersTwoThenOne) {
  // Ten blocked tasks are queued before Start, with max tasks 3 and the workers gated.
  CreateGroup();
  ConcurrencyCounter counter;
  WaitableEvent release;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING},
                         BindOneShot(
                             [](ConcurrencyCounter* counter, WaitableEvent* release) {
                               counter->Enter();
                               release->Wait();
                               counter->Exit();
                             },
                             Unretained(&counter), Unretained(&release))));
  }
  StartOptions options;
  options.observer = &gate_;
  StartGroup(/*max_tasks=*/3, /*max_best_effort_tasks=*/3, options);
  // The workers are held at their entry: only Start has decided.
  EXPECT_EQ(2u, group_->NumberOfWorkersForTesting());
  EXPECT_EQ(2, semaphore_group()->NumAwakeForTesting());

  gate_.Open();
  counter.WaitForRunning(3);
  // A later decision, made once the workers took tasks, added the third worker; max tasks stops a
  // fourth.
  EXPECT_EQ(3u, group_->NumberOfWorkersForTesting());
  EXPECT_EQ(3, semaphore_group()->NumAwakeForTesting());

  release.Signal();
  counter.WaitForDone(10);
  EXPECT_EQ(3u, counter.max_running());
  // The awake count never exceeds the workers that could take the signals.
  EXPECT_LE(static_cast<size_t>(semaphore_group()->NumAwakeForTesting()),
            group_->NumberOfWorkersForTesting());
}

// Four workers that have all gone idle each get exactly one signal at Join, and all of them exit.
TEST_P(ThreadGroupSemaphoreTest, JoinSignalsOncePerWorker) {
  CreateGroup();
  StartGroup(/*max_tasks=*/4, /*max_best_effort_tasks=*/4);
  ConcurrencyCounter counter;
  WaitableEvent release;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(PostTask({TaskPriority::USER_BLOCKING},
                         BindOneShot(
                             [](ConcurrencyCounter* counter, WaitableEvent* release) {
                               counter->Enter();
                               release->Wait();
                               counter->Exit();
                             },
                             Unretained(&counter), Unretained(&release))));
  }
  counter.WaitForRunning(4);
  release.Signal();
  counter.WaitForDone(4);
  // Each worker has gone idle and lowered the count before Join, so the signals recorded are
  // Join's own.
  group_->WaitForWorkersIdleForTesting(4);
  ASSERT_EQ(4u, group_->NumberOfWorkersForTesting());

  trace_event::ScopedTraceRecording recording("wakeup.flow");
  group_->Join();
  const std::vector<trace_event::TraceEventRecord> events = recording.TakeEvents();
  // Signals from all threads count here, not only the test thread's.
  EXPECT_EQ(4, std::count_if(events.begin(), events.end(), [](const auto& event) {
              return event.name == "WorkerThreadSemaphore::Signal";
            }));
  EXPECT_EQ(4u, group_->NumberOfWorkersExitedForTesting());
  EXPECT_EQ(0u, group_->NumberOfWorkersForTesting());
}

}  // namespace
}  // namespace base::internal
