/*
 * Tests the delayed task manager on virtual time and on a real service thread. In the fixture, the
 * manager's tick clock is the test environment's time domain. Its runner is a recording wrapper
 * around the environment's runner, so each post's origin, each wake-up request and each wake-up
 * that ran can be checked. Hand builds post-now callbacks that note label, elapsed time and kept
 * policy, then run the task as its sequence would. Two tests use a real ServiceThread and the
 * system clock to cover adds from several threads and calls made off the service thread.
 */
#include "base/task/thread_pool/delayed_task_manager.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/memory/weak_ptr.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/sequence_manager/test/test_support.h"
#include "base/task/thread_pool/service_thread.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base::internal {
namespace {

using subtle::DelayPolicy;

// Passes every post on to a real runner and notes where it came from, so that
// a test sees which steps the manager posted and how many wake-ups it asked
// for and got.
class RecordingForwardingRunner : public SequencedTaskRunner {
 public:
  // One entry per PostCancelableDelayedTaskAt call, kept even if that wake-up is later cancelled.
  struct WakeUpRequest {
    TimeTicks delayed_run_time;
    DelayPolicy delay_policy;
  };

  explicit RecordingForwardingRunner(scoped_refptr<SequencedTaskRunner> target)
      : target_(std::move(target)) {}

  // Each override notes the location before forwarding, so posts() lists the manager's posts in
  // the order it made them.
  bool PostDelayedTask(const Location& from_here, OneShotClosure task, TimeDelta delay) override {
    Note(from_here);
    return target_->PostDelayedTask(from_here, std::move(task), delay);
  }
  bool PostNonNestableDelayedTask(const Location& from_here,
                                  OneShotClosure task,
                                  TimeDelta delay) override {
    Note(from_here);
    return target_->PostNonNestableDelayedTask(from_here, std::move(task), delay);
  }
  DelayedTaskHandle PostCancelableDelayedTaskAt(const Location& from_here,
                                                OneShotClosure task,
                                                TimeTicks delayed_run_time,
                                                DelayPolicy delay_policy) override {
    Note(from_here);
    {
      AutoLock hold(lock_);
      wake_up_requests_.push_back({delayed_run_time, delay_policy});
    }
    // The task is wrapped so that the counter moves only when the wake-up really runs. The
    // target's handle is returned, so the manager's CancelTask cancels the real post.
    return target_->PostCancelableDelayedTaskAt(
        from_here,
        BindOneShot(
            [](std::atomic<int>* ran, OneShotClosure inner) {
              ran->fetch_add(1);
              std::move(inner).Run();
            },
            &wake_ups_run_, std::move(task)),
        delayed_run_time, delay_policy);
  }
  // Forwarded so that ProcessRipeTasks, called on the test thread, counts as being on the service
  // sequence in the fixture tests.
  bool RunsTasksInCurrentSequence() const override { return target_->RunsTasksInCurrentSequence(); }

  // "function@file:line" of every post so far, oldest first.
  std::vector<std::string> posts() const {
    AutoLock hold(lock_);
    return posts_;
  }
  std::vector<WakeUpRequest> wake_up_requests() const {
    AutoLock hold(lock_);
    return wake_up_requests_;
  }
  // Wake-ups that actually ran (cancelled ones never do).
  int wake_ups_run() const { return wake_ups_run_.load(); }

 private:
  ~RecordingForwardingRunner() override = default;

  void Note(const Location& from_here) {
    AutoLock hold(lock_);
    posts_.push_back(from_here.ToString());
  }

  const scoped_refptr<SequencedTaskRunner> target_;
  mutable Lock lock_;
  std::vector<std::string> posts_;
  std::vector<WakeUpRequest> wake_up_requests_;
  std::atomic<int> wake_ups_run_{0};
};

// Each must equal Location::ToString of the manager's matching Location argument, so they change
// together.
constexpr char kAddPost[] = "AddDelayedTask@delayed_task_manager:116";
constexpr char kStartPost[] = "Start@delayed_task_manager:76";
constexpr char kShutdownPost[] = "Shutdown@delayed_task_manager:190";
constexpr char kProcessPost[] = "ProcessRipeTasks@delayed_task_manager:156";
constexpr char kWakeUpPost[] = "ScheduleProcessRipeTasksOnServiceThread@delayed_task_manager:232";

// Notes into a shared list when destroyed (unless moved from).
class DestructionNote {
 public:
  DestructionNote(std::vector<std::string>* notes, std::string label)
      : notes_(notes), label_(std::move(label)) {}
  // The source's pointer is cleared, so only the last holder notes its label. Bound arguments are
  // moved several times, and each object must be noted once.
  DestructionNote(DestructionNote&& other)
      : notes_(std::exchange(other.notes_, nullptr)), label_(std::move(other.label_)) {}
  DestructionNote& operator=(DestructionNote&&) = delete;
  ~DestructionNote() {
    if (notes_)
      notes_->push_back(label_);
  }

 private:
  std::vector<std::string>* notes_;
  std::string label_;
};

// The manager on virtual time, its service runner being the test thread's
// own task queue, so that every run time is exact.
class DelayedTaskManagerTest : public testing::Test {
 public:
  // What the post-now callback saw.
  struct Handed {
    std::string label;
    TimeDelta at;  // since the test began
    DelayPolicy delay_policy;
  };

  // The manager reads time from the environment's time domain, so FastForwardBy moves its clock.
  // start_ is the zero point for Handed::at.
  DelayedTaskManagerTest()
      : runner_(MakeRefCounted<RecordingForwardingRunner>(env_.runner())),
        manager_(std::make_unique<DelayedTaskManager>(&env_.time_domain())),
        start_(env_.Now()) {}

  PendingTask MakeTask(TimeDelta delay,
                       OneShotClosure closure,
                       DelayPolicy policy = DelayPolicy::kFlexibleNoSooner,
                       TimeDelta leeway = TimeDelta(),
                       int32_t sequence_num = 0) {
    // Queued now and due at now + delay. The leeway and policy set the task's earliest and latest
    // run times, and sequence_num breaks ties in the heap.
    PendingTask task(FROM_HERE, std::move(closure), env_.Now(), env_.Now() + delay, leeway, policy);
    task.sequence_num = sequence_num;
    return task;
  }

  // A post-now callback that notes the hand-back and then runs the task, as
  // its sequence would.
  DelayedTaskManager::PostTaskNowCallback Hand(std::string label) {
    return BindOneShot(
        [](DelayedTaskManagerTest* test, std::string l, PendingTask task) {
          // Records the policy the manager kept, so the tests can see a precise task turned
          // flexible.
          test->handed_.push_back({l, test->env_.Now() - test->start_, task.delay_policy});
          std::move(task.task).Run();
        },
        Unretained(this), std::move(label));
  }

  void Add(TimeDelta delay,
           std::string label,
           DelayPolicy policy = DelayPolicy::kFlexibleNoSooner,
           TimeDelta leeway = TimeDelta(),
           int32_t sequence_num = 0) {
    // The closure is empty: these tests check only when and in what order tasks come back.
    manager_->AddDelayedTask(MakeTask(delay, BindOneShot([] {}), policy, leeway, sequence_num),
                             Hand(std::move(label)));
  }

  std::vector<std::string> HandedLabels() const {
    std::vector<std::string> labels;
    for (const Handed& h : handed_)
      labels.push_back(h.label);
    return labels;
  }

  sequence_manager::test::SingleThreadTaskEnvironment env_;
  scoped_refptr<RecordingForwardingRunner> runner_;
  std::unique_ptr<DelayedTaskManager> manager_;
  const TimeTicks start_;
  std::vector<Handed> handed_;
};

// The 300 ms task sets a wake-up, the 100 ms task replaces it, and the 200 ms task leaves it. Each
// wake-up hands back one task and schedules the next, so exactly the three at 100, 200 and 300 ms
// run.
TEST_F(DelayedTaskManagerTest, HandsTasksBackInRunTimeOrderExactlyWhenDue) {
  manager_->Start(runner_);
  Add(TimeDelta::Milliseconds(300), "300");
  Add(TimeDelta::Milliseconds(100), "100");
  Add(TimeDelta::Milliseconds(200), "200");

  env_.FastForwardBy(TimeDelta::Milliseconds(99));
  EXPECT_TRUE(handed_.empty());
  env_.FastForwardBy(TimeDelta::Seconds(1));
  ASSERT_EQ(3u, handed_.size());
  const struct {
    const char* label;
    int at_ms;
  } kExpected[] = {{"100", 100}, {"200", 200}, {"300", 300}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(kExpected[i].label, handed_[i].label) << i;
    EXPECT_EQ(TimeDelta::Milliseconds(kExpected[i].at_ms), handed_[i].at) << i;
  }
  // One wake-up per distinct run time; none was wasted.
  EXPECT_EQ(3, runner_->wake_ups_run());
}

// The cases assume a max precise delay of 36 ms: a delay of 36 reaches it and 35 does not, and a
// policy other than precise is never changed.
TEST_F(DelayedTaskManagerTest, LongPreciseDelaysBecomeFlexible) {
  struct Case {
    int delay_ms;
    DelayPolicy posted;
    DelayPolicy kept;
  };
  const Case kCases[] = {
      {50, DelayPolicy::kPrecise, DelayPolicy::kFlexibleNoSooner},
      {36, DelayPolicy::kPrecise, DelayPolicy::kFlexibleNoSooner},  // the limit itself
      {35, DelayPolicy::kPrecise, DelayPolicy::kPrecise},
      {20, DelayPolicy::kPrecise, DelayPolicy::kPrecise},
      {50, DelayPolicy::kFlexiblePreferEarly, DelayPolicy::kFlexiblePreferEarly},
  };
  manager_->Start(runner_);
  for (const Case& c : kCases) {
    // handed_ is reset per case, while the recorded requests accumulate, so back() is the current
    // case's wake-up.
    handed_.clear();
    Add(TimeDelta::Milliseconds(c.delay_ms), std::to_string(c.delay_ms), c.posted);
    // Forwarding exactly by the delay also checks that the task is handed back at its run time and
    // not later.
    env_.FastForwardBy(TimeDelta::Milliseconds(c.delay_ms));
    ASSERT_EQ(1u, handed_.size()) << c.delay_ms;
    EXPECT_EQ(c.kept, handed_[0].delay_policy) << c.delay_ms;
    // The wake-up carries the kept policy too.
    ASSERT_FALSE(runner_->wake_up_requests().empty()) << c.delay_ms;
    EXPECT_EQ(c.kept, runner_->wake_up_requests().back().delay_policy) << c.delay_ms;
  }
}

// Before Start, AddDelayedTask returns right after the push because there is no runner, so nothing
// is scheduled.
TEST_F(DelayedTaskManagerTest, TasksAddedBeforeStartWaitForIt) {
  Add(TimeDelta::Milliseconds(100), "overdue at start");
  Add(TimeDelta::Milliseconds(500), "due after start");
  env_.FastForwardBy(TimeDelta::Milliseconds(200));
  // Nothing to post to yet, and nothing handed back.
  EXPECT_TRUE(handed_.empty());

  manager_->Start(runner_);
  // Start's own post is the only one so far; the wake-up step it posts has not run yet.
  EXPECT_EQ((std::vector<std::string>{kStartPost}), runner_->posts());
  // The wake-up is asked for at 100 ms, which has already passed, so it runs without time moving.
  // It hands back the overdue task at 200 ms and then schedules 500 ms.
  env_.FastForwardBy(TimeDelta());
  ASSERT_EQ(1u, handed_.size());
  EXPECT_EQ("overdue at start", handed_[0].label);
  EXPECT_EQ(TimeDelta::Milliseconds(200), handed_[0].at);

  env_.FastForwardBy(TimeDelta::Seconds(1));
  ASSERT_EQ(2u, handed_.size());
  EXPECT_EQ("due after start", handed_[1].label);
  EXPECT_EQ(TimeDelta::Milliseconds(500), handed_[1].at);
}

TEST_F(DelayedTaskManagerTest, StartWithoutTasksPostsNothing) {
  // Start returns at its empty-heap check before posting anything.
  manager_->Start(runner_);
  env_.FastForwardBy(TimeDelta::Seconds(1));
  EXPECT_TRUE(runner_->posts().empty());
}

class Receiver {
 public:
  void Run() { ++runs_; }
  int runs() const { return runs_; }
  WeakPtr<Receiver> GetWeakPtr() { return weak_factory_.GetWeakPtr(); }
  // Invalidating the weak pointers makes the bound closure report that it can no longer run, which
  // is what lets the manager release the task early.
  void InvalidateWeakPtrs() { weak_factory_.InvalidateWeakPtrs(); }

 private:
  int runs_ = 0;
  WeakPtrFactory<Receiver> weak_factory_{this};
};

TEST_F(DelayedTaskManagerTest, CancelledTaskLeavesEarlyWithItsTask) {
  manager_->Start(runner_);
  Receiver receiver;
  manager_->AddDelayedTask(
      MakeTask(TimeDelta::Seconds(1), BindOneShot(&Receiver::Run, receiver.GetWeakPtr())),
      Hand("cancelled"));
  Add(TimeDelta::Milliseconds(100), "ripe");
  Add(TimeDelta::Seconds(2), "later");
  // At 100 ms, the ripe task is popped first. Next on top is the cancelled 1 s task, popped
  // because it cannot run. The live 2 s task stops the loop.
  receiver.InvalidateWeakPtrs();

  env_.FastForwardBy(TimeDelta::Milliseconds(100));
  // The cancelled task came out with the ripe one, long before its second.
  ASSERT_EQ((std::vector<std::string>{"ripe", "cancelled"}), HandedLabels());
  EXPECT_EQ(TimeDelta::Milliseconds(100), handed_[1].at);
  EXPECT_EQ(0, receiver.runs());

  // The next wake-up is for the live task, not the cancelled one's second.
  ASSERT_FALSE(runner_->wake_up_requests().empty());
  EXPECT_EQ(start_ + TimeDelta::Seconds(2), runner_->wake_up_requests().back().delayed_run_time);
  env_.FastForwardBy(TimeDelta::Seconds(5));
  ASSERT_EQ((std::vector<std::string>{"ripe", "cancelled", "later"}), HandedLabels());
  EXPECT_EQ(TimeDelta::Seconds(2), handed_[2].at);
}

// While the weak pointer is valid, the 1 s task is treated like any other and waits for its time.
TEST_F(DelayedTaskManagerTest, LiveWeakBoundTaskWaitsForItsTime) {
  manager_->Start(runner_);
  Receiver receiver;
  manager_->AddDelayedTask(
      MakeTask(TimeDelta::Seconds(1), BindOneShot(&Receiver::Run, receiver.GetWeakPtr())),
      Hand("live"));
  Add(TimeDelta::Milliseconds(100), "ripe");
  env_.FastForwardBy(TimeDelta::Milliseconds(100));
  EXPECT_EQ((std::vector<std::string>{"ripe"}), HandedLabels());
  env_.FastForwardBy(TimeDelta::Seconds(1));
  ASSERT_EQ((std::vector<std::string>{"ripe", "live"}), HandedLabels());
  EXPECT_EQ(TimeDelta::Seconds(1), handed_[1].at);
  EXPECT_EQ(1, receiver.runs());
}

TEST_F(DelayedTaskManagerTest, AfterShutdownPendingTasksAreNeverPostedAndDieWithTheManager) {
  manager_->Start(runner_);
  std::vector<std::string> destroyed;
  bool ran = false;
  // The task and the callback each carry a DestructionNote, so the order in which they are
  // destroyed can be read from `destroyed`.
  manager_->AddDelayedTask(
      MakeTask(TimeDelta::Seconds(10), BindOneShot([](bool* r, DestructionNote) { *r = true; },
                                                   &ran, DestructionNote(&destroyed, "task"))),
      BindOneShot([](bool* r, DestructionNote, PendingTask) { *r = true; }, &ran,
                  DestructionNote(&destroyed, "callback")));
  env_.FastForwardBy(TimeDelta::Seconds(1));
  // Shutdown only posts the cancellation; it runs on the next FastForwardBy, before the 10 s mark.
  manager_->Shutdown();
  env_.FastForwardBy(TimeDelta::Seconds(20));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(destroyed.empty());
  // The wake-up for the 10 s mark was asked for and then cancelled.
  EXPECT_EQ(1u, runner_->wake_up_requests().size());
  EXPECT_EQ(0, runner_->wake_ups_run());
  ASSERT_FALSE(runner_->posts().empty());
  EXPECT_EQ(kShutdownPost, runner_->posts().back());

  // Clearing the heap destroys each entry's members in reverse order, so the callback, declared
  // after the task, is noted first.
  manager_.reset();
  EXPECT_FALSE(ran);
  EXPECT_EQ((std::vector<std::string>{"callback", "task"}), destroyed);
}

TEST_F(DelayedTaskManagerTest, OnlyAnEarlierTaskMovesThePendingWakeUp) {
  manager_->Start(runner_);
  const DelayPolicy kPolicy = DelayPolicy::kFlexibleNoSooner;
  Add(TimeDelta::Milliseconds(100), "100", kPolicy, TimeDelta(), 1);
  // The first task changes the top from "none" to 100 ms. That yields the Add post, and the
  // scheduling step it posts adds the wake-up post.
  env_.FastForwardBy(TimeDelta());
  EXPECT_EQ((std::vector<std::string>{kAddPost, kWakeUpPost}), runner_->posts());

  // Not before the top: the service thread is left alone.
  Add(TimeDelta::Milliseconds(200), "200", kPolicy, TimeDelta(), 2);
  // Same latest time as the first task but a higher sequence number, so it sits below it and the
  // top is unchanged.
  Add(TimeDelta::Milliseconds(100), "100 again", kPolicy, TimeDelta(), 3);
  env_.FastForwardBy(TimeDelta());
  EXPECT_EQ(2u, runner_->posts().size());

  // Earlier: the wake-up is replaced, and the one for 100 ms never runs.
  Add(TimeDelta::Milliseconds(50), "50", kPolicy, TimeDelta(), 4);
  env_.FastForwardBy(TimeDelta());
  ASSERT_EQ((std::vector<std::string>{kAddPost, kWakeUpPost, kAddPost, kWakeUpPost}),
            runner_->posts());
  EXPECT_EQ(start_ + TimeDelta::Milliseconds(50),
            runner_->wake_up_requests().back().delayed_run_time);

  env_.FastForwardBy(TimeDelta::Seconds(1));
  EXPECT_EQ((std::vector<std::string>{"50", "100", "100 again", "200"}), HandedLabels());
  // 50, 100 (both 100 ms tasks at once), 200.
  EXPECT_EQ(3, runner_->wake_ups_run());
}

TEST_F(DelayedTaskManagerTest, HeapOrderIsLatestRunTimeThenSequenceNumber) {
  manager_->Start(runner_);
  const TimeDelta ms100 = TimeDelta::Milliseconds(100);
  // Same time: sequence numbers decide, whatever the order of adding.
  Add(ms100, "seq 3", DelayPolicy::kPrecise, TimeDelta(), 3);
  Add(ms100, "seq 1", DelayPolicy::kPrecise, TimeDelta(), 1);
  Add(ms100, "seq 2", DelayPolicy::kPrecise, TimeDelta(), 2);
  env_.FastForwardBy(TimeDelta::Seconds(1));
  ASSERT_EQ((std::vector<std::string>{"seq 1", "seq 2", "seq 3"}), HandedLabels());
  EXPECT_EQ(ms100, handed_[0].at);
  EXPECT_EQ(ms100, handed_[2].at);
}

TEST_F(DelayedTaskManagerTest, LeewayCountsTowardsOrderButNotRipeness) {
  manager_->Start(runner_);
  // Runs from 100 ms, at the latest at 130 ms: below the precise one at 120.
  Add(TimeDelta::Milliseconds(100), "no sooner 100+30", DelayPolicy::kFlexibleNoSooner,
      TimeDelta::Milliseconds(30), 1);
  Add(TimeDelta::Milliseconds(120), "precise 120", DelayPolicy::kPrecise, TimeDelta(), 2);
  env_.FastForwardBy(TimeDelta::Seconds(1));
  // The wake-up is for the top (precise at 120); the other is ripe by then.
  ASSERT_EQ((std::vector<std::string>{"precise 120", "no sooner 100+30"}), HandedLabels());
  EXPECT_EQ(TimeDelta::Milliseconds(120), handed_[0].at);
  EXPECT_EQ(TimeDelta::Milliseconds(120), handed_[1].at);
  EXPECT_EQ(1, runner_->wake_ups_run());
}

TEST_F(DelayedTaskManagerTest, PreferEarlyTaskIsRipeAtItsEarliestTime) {
  manager_->Start(runner_);
  Add(TimeDelta::Milliseconds(100), "precise 100", DelayPolicy::kPrecise, TimeDelta(), 1);
  // May run from 90 ms on.
  Add(TimeDelta::Milliseconds(110), "prefer early 110-20", DelayPolicy::kFlexiblePreferEarly,
      TimeDelta::Milliseconds(20), 2);
  Add(TimeDelta::Milliseconds(110), "no sooner 110", DelayPolicy::kFlexibleNoSooner, TimeDelta(),
      3);
  // At the 100 ms wake-up, the prefer-early task (latest 110, sequence 2) comes next on top and is
  // already ripe. The no-sooner task's earliest time of 110 ms stops the loop.
  env_.FastForwardBy(TimeDelta::Milliseconds(100));
  EXPECT_EQ((std::vector<std::string>{"precise 100", "prefer early 110-20"}), HandedLabels());
  env_.FastForwardBy(TimeDelta::Seconds(1));
  ASSERT_EQ(3u, handed_.size());
  EXPECT_EQ(TimeDelta::Milliseconds(110), handed_[2].at);
}

TEST_F(DelayedTaskManagerTest, CallbacksMayAddTasks) {
  manager_->Start(runner_);
  // The lock is not held while callbacks run, so one may add the next task.
  manager_->AddDelayedTask(
      MakeTask(TimeDelta::Milliseconds(10), BindOneShot([] {})),
      BindOneShot([](DelayedTaskManagerTest* test,
                     PendingTask) { test->Add(TimeDelta::Milliseconds(10), "chained"); },
                  Unretained(this)));
  env_.FastForwardBy(TimeDelta::Seconds(1));
  ASSERT_EQ(1u, handed_.size());
  EXPECT_EQ(TimeDelta::Milliseconds(20), handed_[0].at);
}

TEST_F(DelayedTaskManagerTest, BeforeStartTheWakeUpStepsDoNothing) {
  // A zero delay makes the task ripe at once. Each call below returns at its missing-runner check,
  // and so no task is handed back.
  Add(TimeDelta(), "due");
  manager_->ProcessRipeTasks();
  manager_->ScheduleProcessRipeTasksOnServiceThread();
  manager_->Shutdown();
  env_.FastForwardBy(TimeDelta::Seconds(1));
  EXPECT_TRUE(handed_.empty());
}

TEST(DelayedTaskManagerDeathTest, TaskWithoutClosureStopsTheProcess) {
  DelayedTaskManager manager;
  // An empty OneShotClosure fails the manager's first CHECK; the empty pattern matches any death
  // message.
  EXPECT_DEATH(manager.AddDelayedTask(PendingTask(FROM_HERE, OneShotClosure(), TimeTicks::Now(),
                                                  TimeTicks::Now() + TimeDelta::Seconds(1)),
                                      BindOneShot([](PendingTask) {})),
               "");
}

// With the real service thread and clock: tasks added from several threads
// at once all come back on the service thread, in time and never early.
TEST(DelayedTaskManagerServiceThreadTest, TasksFromManyThreadsComeBackOnTheServiceThread) {
  ServiceThread service_thread;
  ASSERT_TRUE(service_thread.StartWithOptions(Thread::Options()));
  scoped_refptr<SingleThreadTaskRunner> service_runner = service_thread.task_runner();
  auto recording = MakeRefCounted<RecordingForwardingRunner>(service_runner);
  // Default-constructed, so it reads the system tick clock, as the callbacks below do.
  DelayedTaskManager manager;

  constexpr int kThreads = 4;
  constexpr int kTasksPerThread = 25;
  constexpr int kTotal = kThreads * kTasksPerThread;
  std::atomic<int> handed{0};
  std::atomic<int> early{0};
  std::atomic<int> off_thread{0};
  WaitableEvent all_handed;

  auto add_tasks = [&](int thread_index) {
    for (int i = 0; i < kTasksPerThread; ++i) {
      const TimeTicks now = TimeTicks::Now();
      // Delays lie between 0 and 39 ms; for example, thread 1, task 2 gives (7 + 6) % 40 = 13 ms.
      const TimeDelta delay = TimeDelta::Milliseconds((thread_index * 7 + i * 3) % 40);
      manager.AddDelayedTask(
          PendingTask(FROM_HERE, BindOneShot([] {}), now, now + delay),
          BindOneShot(
              [](SingleThreadTaskRunner* runner, std::atomic<int>* handed, std::atomic<int>* early,
                 std::atomic<int>* off_thread, WaitableEvent* all, PendingTask task) {
                // A task handed back before its earliest run time, or on another thread, is
                // counted so the checks below can see it.
                if (TimeTicks::Now() < task.earliest_delayed_run_time())
                  early->fetch_add(1);
                if (!runner->BelongsToCurrentThread())
                  off_thread->fetch_add(1);
                if (handed->fetch_add(1) + 1 == kTotal)
                  all->Signal();
              },
              service_runner.get(), &handed, &early, &off_thread, &all_handed));
    }
  };

  // Half the threads add before Start, racing with it.
  std::vector<std::thread> threads;
  // These threads may add before, during or after Start. Tasks added before it wait for Start's
  // post.
  for (int t = 0; t < kThreads / 2; ++t)
    threads.emplace_back(add_tasks, t);
  manager.Start(recording);
  for (int t = kThreads / 2; t < kThreads; ++t)
    threads.emplace_back(add_tasks, t);
  for (std::thread& thread : threads)
    thread.join();

  // Blocks until the 100th callback has signalled.
  all_handed.Wait();
  EXPECT_EQ(kTotal, handed.load());
  EXPECT_EQ(0, early.load());
  EXPECT_EQ(0, off_thread.load());

  // A task far away is still held at Shutdown, never handed back, and is
  // destroyed with the manager once the service thread has stopped.
  std::atomic<bool> far_handed{false};
  std::atomic<bool> far_destroyed{false};
  struct Flag {
    std::atomic<bool>* destroyed;
    explicit Flag(std::atomic<bool>* d) : destroyed(d) {}
    Flag(Flag&& other) : destroyed(std::exchange(other.destroyed, nullptr)) {}
    ~Flag() {
      if (destroyed)
        destroyed->store(true);
    }
  };
  const TimeTicks now = TimeTicks::Now();
  manager.AddDelayedTask(
      PendingTask(FROM_HERE, BindOneShot([](Flag) {}, Flag(&far_destroyed)), now,
                  now + TimeDelta::Seconds(10)),
      BindOneShot([](std::atomic<bool>* h, PendingTask) { h->store(true); }, &far_handed));
  // By the time Stop returns, the 10 s task has neither been handed back nor destroyed: the
  // manager still holds it.
  manager.Shutdown();
  service_thread.Stop();
  EXPECT_FALSE(far_handed.load());
  EXPECT_FALSE(far_destroyed.load());
  const std::vector<std::string> posts = recording->posts();
  EXPECT_NE(posts.end(), std::find(posts.begin(), posts.end(), kShutdownPost));
}

// ProcessRipeTasks called off the service thread posts the reschedule there
// instead of touching the wake-up handle.
TEST(DelayedTaskManagerServiceThreadTest, RescheduleFromAnotherThreadIsPosted) {
  ServiceThread service_thread;
  ASSERT_TRUE(service_thread.StartWithOptions(Thread::Options()));
  auto recording = MakeRefCounted<RecordingForwardingRunner>(service_thread.task_runner());
  DelayedTaskManager manager;
  manager.Start(recording);
  const TimeTicks now = TimeTicks::Now();
  manager.AddDelayedTask(PendingTask(FROM_HERE, BindOneShot([] {}), now, now + TimeDelta::Hours(1)),
                         BindOneShot([](PendingTask) {}));
  // Runs what was posted to the service thread so far, and what that posted.
  auto flush = [&] {
    // Each round returns after the service thread has run everything posted before it. The second
    // round covers steps posted by the first.
    for (int round = 0; round < 2; ++round) {
      WaitableEvent flushed;
      service_thread.task_runner()->PostTask(
          FROM_HERE, BindOneShot(&WaitableEvent::Signal, Unretained(&flushed)));
      flushed.Wait();
    }
  };
  flush();
  EXPECT_EQ((std::vector<std::string>{kAddPost, kWakeUpPost}), recording->posts());
  // Called from the test thread, ProcessRipeTasks does not touch the wake-up handle: it posts the
  // scheduling step, which cancels the first wake-up and asks for a new one.
  manager.ProcessRipeTasks();
  flush();
  EXPECT_EQ((std::vector<std::string>{kAddPost, kWakeUpPost, kProcessPost, kWakeUpPost}),
            recording->posts());
  // The replaced wake-up was cancelled; only the hour-away one is pending.
  EXPECT_EQ(0, recording->wake_ups_run());
  manager.Shutdown();
  service_thread.Stop();
}

}  // namespace
}  // namespace base::internal
