/*
 * Checks the single-thread runner manager end to end, each test on a fresh manager built over a
 * real task tracker and a delayed task manager driven by a service thread. Tasks posted to runners
 * report back through waitable events, atomics and lock-guarded vectors, and the test thread then
 * checks which thread ran them, its name and type, their order, when the run policy wakes a
 * worker, and what becomes of refused or queued tasks at shutdown and join. Waits that must end
 * are bounded by kLongWait, so a failure fails instead of hanging; kTinyWait is used only to
 * witness that something did not happen.
 */
#include "base/task/thread_pool/pooled_single_thread_task_runner_manager.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/memory/scoped_refptr.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/blocked_thread_probe.h"
#include "base/task/single_thread_task_runner_thread_mode.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/delayed_task_manager.h"
#include "base/task/thread_pool/service_thread.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/worker_thread.h"
#include "base/task/thread_pool/worker_thread_observer.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base::internal {
namespace {

using Mode = SingleThreadTaskRunnerThreadMode;

// Long enough for a thread that must not get anywhere to show that it did;
// used only where nothing but time can show it.
constexpr TimeDelta kTinyWait = TimeDelta::Milliseconds(60);
// A bound on waits that must end; a failure then fails instead of hanging.
constexpr TimeDelta kLongWait = TimeDelta::Seconds(20);

// Sets `*destroyed` when destroyed: tells whether a task was dropped.
class DestructionObserver {
 public:
  explicit DestructionObserver(std::atomic<bool>* destroyed) : destroyed_(destroyed) {}
  // Moving nulls the source, so only the last owner reports; without this, the temporaries made
  // while binding a task would set the flag as soon as they are destroyed.
  DestructionObserver(DestructionObserver&& other) : destroyed_(other.destroyed_) {
    other.destroyed_ = nullptr;
  }
  // A moved-from observer holds null and reports nothing.
  ~DestructionObserver() {
    if (destroyed_)
      destroyed_->store(true);
  }

 private:
  std::atomic<bool>* destroyed_;
};

// What a task saw of the thread it ran on.
struct ThreadInfo {
  // Tests compare ids to tell whether two runners share a worker; the defaults remain if the task
  // never ran, and the failed wait in InfoOf then reports it.
  PlatformThreadId id = 0;
  std::string name;
  ThreadType type = ThreadType::kDefault;
  bool belongs = false;
  bool runs_in_sequence = false;
};

// Records the names of the worker threads that entered and left.
class RecordingObserver : public WorkerThreadObserver {
 public:
  // Worker threads call this concurrently, so the set is written under the lock.
  void OnWorkerThreadMainEntry() override {
    AutoLock auto_lock(lock_);
    entered_.insert(PlatformThread::GetName());
  }
  // The name is recorded before the signal, so a waiter woken by this exit finds it.
  void OnWorkerThreadMainExit() override {
    {
      AutoLock auto_lock(lock_);
      exited_.insert(PlatformThread::GetName());
    }
    exit_event_.Signal();
  }

  bool HasExited(const std::string& name) {
    AutoLock auto_lock(lock_);
    return exited_.count(name) != 0;
  }

  // Waits until the thread `name` has left, for at most `timeout`.
  bool WaitForExit(const std::string& name, TimeDelta timeout) {
    // Any worker's exit signals the one auto-reset event, so a wake-up may be for another name;
    // the loop rechecks and shortens each wait. For example, with 20 s allowed and an unrelated
    // exit at 3 s, the next wait is about 17 s.
    const TimeTicks deadline = TimeTicks::Now() + timeout;
    while (!HasExited(name)) {
      const TimeDelta left = deadline - TimeTicks::Now();
      if (left <= TimeDelta())
        return false;
      exit_event_.TimedWait(left);
    }
    return true;
  }

 private:
  Lock lock_;
  std::set<std::string> entered_;
  std::set<std::string> exited_;
  WaitableEvent exit_event_{WaitableEvent::ResetPolicy::kAutomatic,
                            WaitableEvent::InitialState::kNotSignaled};
};

class PooledSingleThreadTaskRunnerManagerTest : public testing::Test {
 protected:
  // The service thread must run before the delayed task manager takes its runner; the manager is
  // built but not started, since each test chooses when to call Start.
  void SetUp() override {
    ASSERT_TRUE(service_thread_.StartWithOptions(Thread::Options()));
    delayed_task_manager_.Start(service_thread_.task_runner());
    manager_ = std::make_unique<PooledSingleThreadTaskRunnerManager>(tracker_.GetTrackedRef(),
                                                                     &delayed_task_manager_);
  }

  void TearDown() override {
    // As the pool does: no delayed task arrives while the workers are joined.
    service_thread_.Stop();
    // Joins before destroying, since a worker still running when the manager goes keeps its thread
    // and its reference to the tracker.
    DestroyManager();
  }

  void DestroyManager() {
    // A test may already have destroyed the manager itself; the null check lets TearDown pass over
    // it.
    if (!manager_)
      return;
    manager_->Join();
    manager_.reset();
  }

  // A manager of its own for a test that needs fresh worker numbers.
  void ReplaceManager() {
    // The old manager is joined and destroyed first, because only one manager exists at a time;
    // the new one numbers its workers from 0 again.
    DestroyManager();
    manager_ = std::make_unique<PooledSingleThreadTaskRunnerManager>(tracker_.GetTrackedRef(),
                                                                     &delayed_task_manager_);
  }

  scoped_refptr<SingleThreadTaskRunner> Create(const TaskTraits& traits, Mode mode) {
    return manager_->CreateSingleThreadTaskRunner(traits, mode);
  }

  // Runs a task on `runner` and reports what it saw.
  static ThreadInfo InfoOf(const scoped_refptr<SingleThreadTaskRunner>& runner) {
    // The task writes `info` on the worker, and the Signal/TimedWait pair orders those writes
    // before this thread reads them. BelongsToCurrentThread is asked from inside the task, so it
    // is expected to be true there.
    ThreadInfo info;
    WaitableEvent done;
    EXPECT_TRUE(runner->PostTask(
        FROM_HERE, BindOneShot(
                       [](SingleThreadTaskRunner* r, ThreadInfo* out, WaitableEvent* event) {
                         out->id = PlatformThread::CurrentId();
                         out->name = PlatformThread::GetName();
                         out->type = PlatformThread::GetRecordedThreadType();
                         out->belongs = r->BelongsToCurrentThread();
                         out->runs_in_sequence = r->RunsTasksInCurrentSequence();
                         event->Signal();
                       },
                       runner.get(), &info, &done)));
    EXPECT_TRUE(done.TimedWait(kLongWait));
    return info;
  }

  // Members are destroyed in reverse order, so the manager goes first, while the delayed task
  // manager and the tracker it refers to still exist.
  TaskTracker tracker_;
  ServiceThread service_thread_;
  DelayedTaskManager delayed_task_manager_;
  std::unique_ptr<PooledSingleThreadTaskRunnerManager> manager_;
};

TEST_F(PooledSingleThreadTaskRunnerManagerTest, SharedThreadByEnvironmentAndShutdownChoice) {
  manager_->Start();
  struct Case {
    const char* name;
    TaskTraits a;
    TaskTraits b;
    bool same_thread;
  };
  // Each case builds two new shared runners and compares the thread ids their tasks saw; equal ids
  // mean the runners landed on the same shared worker. The third case expects USER_VISIBLE and
  // USER_BLOCKING to share a worker, which holds only while Start has not chosen the utility
  // environments.
  const Case kCases[] = {
      {"skip and block shutdown",
       {MayBlock()},
       {MayBlock(), TaskShutdownBehavior::BLOCK_SHUTDOWN},
       true},
      {"continue vs skip",
       {TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN},
       {TaskShutdownBehavior::SKIP_ON_SHUTDOWN},
       false},
      {"user visible joins user blocking (no utility)",
       {TaskPriority::USER_VISIBLE, TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN},
       {TaskPriority::USER_BLOCKING, TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN},
       true},
      {"blocking vs not",
       {TaskPriority::USER_BLOCKING},
       {TaskPriority::USER_BLOCKING, MayBlock()},
       false},
      {"sync primitives block too", {WithBaseSyncPrimitives()}, {MayBlock()}, true},
      {"background vs foreground",
       {TaskPriority::BEST_EFFORT},
       {TaskPriority::USER_BLOCKING},
       false},
      {"best effort kept in the foreground",
       {TaskPriority::BEST_EFFORT, ThreadPolicy::MUST_USE_FOREGROUND},
       {TaskPriority::USER_BLOCKING},
       true},
  };
  for (const Case& c : kCases) {
    // The runners are temporaries, but a shared worker stays until Join, so a later runner with
    // matching traits still finds it.
    const ThreadInfo a = InfoOf(Create(c.a, Mode::SHARED));
    const ThreadInfo b = InfoOf(Create(c.b, Mode::SHARED));
    EXPECT_EQ(c.same_thread, a.id == b.id) << c.name << ": " << a.name << " / " << b.name;
  }

  // Dedicated runners never share, not even with the same traits.
  const TaskTraits traits{TaskPriority::USER_BLOCKING};
  const ThreadInfo shared = InfoOf(Create(traits, Mode::SHARED));
  // Two dedicated runners with identical traits each get a worker of their own, distinct from the
  // shared one.
  const ThreadInfo dedicated1 = InfoOf(Create(traits, Mode::DEDICATED));
  const ThreadInfo dedicated2 = InfoOf(Create(traits, Mode::DEDICATED));
  EXPECT_NE(shared.id, dedicated1.id);
  EXPECT_NE(shared.id, dedicated2.id);
  EXPECT_NE(dedicated1.id, dedicated2.id);
}

TEST_F(PooledSingleThreadTaskRunnerManagerTest, NamesAndTypesThreadsByEnvironment) {
  manager_->Start();
  struct Case {
    TaskTraits traits;
    Mode mode;
    const char* name;
    ThreadType type;
  };
  // In creation order: the number is the manager's count of workers so far.
  const Case kCases[] = {
      {{TaskPriority::USER_BLOCKING, MayBlock()},
       Mode::SHARED,
       "ThreadPoolSingleThreadSharedForegroundBlocking0",
       ThreadType::kDefault},
      {{TaskPriority::BEST_EFFORT},
       Mode::DEDICATED,
       "ThreadPoolSingleThreadBackground1",
       ThreadType::kBackground},
      // Reuses the first shared worker: no number is used up.
      {{TaskPriority::USER_VISIBLE, WithBaseSyncPrimitives(), TaskShutdownBehavior::BLOCK_SHUTDOWN},
       Mode::SHARED,
       "ThreadPoolSingleThreadSharedForegroundBlocking0",
       ThreadType::kDefault},
      {{TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN},
       Mode::SHARED,
       "ThreadPoolSingleThreadSharedForeground2",
       ThreadType::kDefault},
      {{TaskPriority::BEST_EFFORT, MayBlock()},
       Mode::DEDICATED,
       "ThreadPoolSingleThreadBackgroundBlocking3",
       ThreadType::kBackground},
      {{TaskPriority::BEST_EFFORT, MayBlock()},
       Mode::SHARED,
       "ThreadPoolSingleThreadSharedBackgroundBlocking4",
       ThreadType::kBackground},
      {{TaskPriority::BEST_EFFORT, ThreadPolicy::MUST_USE_FOREGROUND},
       Mode::SHARED,
       "ThreadPoolSingleThreadSharedForeground5",
       ThreadType::kDefault},
  };
  std::vector<scoped_refptr<SingleThreadTaskRunner>> runners;
  // Only new workers take a number: cases one and two create workers 0 and 1, case three reuses
  // worker 0, so case four's new worker gets 2 and the later ones 3, 4 and 5.
  for (const Case& c : kCases) {
    runners.push_back(Create(c.traits, c.mode));
    const ThreadInfo info = InfoOf(runners.back());
    EXPECT_EQ(c.name, info.name);
    EXPECT_EQ(c.type, info.type) << c.name;
  }

  // The setup program's own runner, first of its manager.
  ReplaceManager();
  manager_->Start();
  // The fresh manager starts counting at 0; dedicated, not blocking and foreground, the name has
  // neither "Shared" nor "Blocking".
  EXPECT_EQ("ThreadPoolSingleThreadForeground0",
            InfoOf(Create({TaskPriority::USER_BLOCKING, TaskShutdownBehavior::SKIP_ON_SHUTDOWN},
                          Mode::DEDICATED))
                .name);
}

TEST_F(PooledSingleThreadTaskRunnerManagerTest, DedicatedThreadEndsWithItsRunnerSharedDoesNot) {
  // The observer must outlive the workers that report to it; the Join below ends them while it is
  // still alive.
  RecordingObserver observer;
  manager_->Start(&observer);
  scoped_refptr<SingleThreadTaskRunner> dedicated = Create({MayBlock()}, Mode::DEDICATED);
  scoped_refptr<SingleThreadTaskRunner> shared = Create({MayBlock()}, Mode::SHARED);
  const std::string dedicated_name = InfoOf(dedicated).name;
  const ThreadInfo shared_info = InfoOf(shared);
  const std::string& shared_name = shared_info.name;
  // Created first, the dedicated worker takes number 0 and the shared one number 1.
  ASSERT_EQ("ThreadPoolSingleThreadForegroundBlocking0", dedicated_name);
  ASSERT_EQ("ThreadPoolSingleThreadSharedForegroundBlocking1", shared_name);

  // Dropping the last reference to a dedicated runner ends its worker, which the observer sees as
  // an exit under that name.
  dedicated = nullptr;
  EXPECT_TRUE(observer.WaitForExit(dedicated_name, kLongWait));

  // A worker told to exit runs nothing more; a new shared runner of that
  // kind still runs on the same thread after the old runner went, so that
  // thread was never told to.
  shared = nullptr;
  // The released shared runner's worker serves a new runner with the same traits: same id, same
  // name, still not exited.
  const ThreadInfo again = InfoOf(Create({MayBlock()}, Mode::SHARED));
  EXPECT_EQ(shared_info.id, again.id);
  EXPECT_EQ(shared_name, again.name);
  EXPECT_FALSE(observer.HasExited(shared_name));

  // Join ends the shared worker too, which the observer now records.
  manager_->Join();
  EXPECT_TRUE(observer.HasExited(shared_name));
}

TEST_F(PooledSingleThreadTaskRunnerManagerTest, TasksPostedBeforeStartRunAfterItInOrder) {
  // A snapshot of the process's threads, to show later that creating runners and posting start no
  // thread before Start.
  const std::set<pid_t> threads_before = test::ThreadIdsOfProcess();
  scoped_refptr<SingleThreadTaskRunner> shared = Create({}, Mode::SHARED);
  scoped_refptr<SingleThreadTaskRunner> dedicated = Create({MayBlock()}, Mode::DEDICATED);
  const scoped_refptr<SingleThreadTaskRunner> runners[] = {shared, dedicated};

  // Twenty tasks on each of two runners, posted alternately; every task checks it runs on its own
  // runner's worker and not on the other's, and records its index in that runner's order.
  constexpr int kTasks = 20;
  Lock lock;
  std::vector<int> order[2];
  std::atomic<int> misplaced{0};
  WaitableEvent all_ran;
  // Counts down from 40; whichever task takes it to zero signals the test thread.
  std::atomic<int> remaining{2 * kTasks};
  for (int i = 0; i < kTasks; ++i) {
    for (int r = 0; r < 2; ++r) {
      SingleThreadTaskRunner* self = runners[r].get();
      SingleThreadTaskRunner* other = runners[1 - r].get();
      EXPECT_TRUE(runners[r]->PostTask(FROM_HERE, BindOneShot([&, self, other, r, i] {
                                         if (!self->BelongsToCurrentThread() ||
                                             other->BelongsToCurrentThread()) {
                                           ++misplaced;
                                         }
                                         {
                                           AutoLock auto_lock(lock);
                                           order[r].push_back(i);
                                         }
                                         if (--remaining == 0)
                                           all_ran.Signal();
                                       })));
    }
  }
  // Posting ran nothing, and no worker thread exists yet that could.
  EXPECT_TRUE(test::NewThreads(threads_before, test::ThreadIdsOfProcess()).empty());
  {
    AutoLock auto_lock(lock);
    EXPECT_TRUE(order[0].empty());
    EXPECT_TRUE(order[1].empty());
  }
  // No thread belongs to a runner whose worker has not started.
  for (const auto& runner : runners) {
    EXPECT_FALSE(runner->BelongsToCurrentThread());
    EXPECT_FALSE(runner->RunsTasksInCurrentSequence());
    // Also asked from a brand new thread, which must not belong to either runner.
    std::thread([&] { EXPECT_FALSE(runner->BelongsToCurrentThread()); }).join();
  }

  // Start starts the workers created so far, and each runs its queue in posting order.
  manager_->Start();
  ASSERT_TRUE(all_ran.TimedWait(kLongWait));
  std::vector<int> expected(kTasks);
  for (int i = 0; i < kTasks; ++i)
    expected[i] = i;
  AutoLock auto_lock(lock);
  EXPECT_EQ(expected, order[0]);
  EXPECT_EQ(expected, order[1]);
  EXPECT_EQ(0, misplaced.load());
  // Even after its tasks ran, the test thread does not belong to either runner.
  for (const auto& runner : runners)
    EXPECT_FALSE(runner->BelongsToCurrentThread());
}

TEST_F(PooledSingleThreadTaskRunnerManagerTest, PolicyDecidesWhetherTheWorkerIsWoken) {
  manager_->Start();
  struct Case {
    CanRunPolicy policy;
    TaskPriority priority;
    Mode mode;
    bool runs_at_once;
  };
  // kNone holds every priority and kForegroundOnly holds BEST_EFFORT alone; these cases expect no
  // run until the policy allows it and the manager wakes the worker, while kAll runs at once.
  const Case kCases[] = {
      {CanRunPolicy::kNone, TaskPriority::USER_BLOCKING, Mode::DEDICATED, false},
      {CanRunPolicy::kNone, TaskPriority::USER_BLOCKING, Mode::SHARED, false},
      {CanRunPolicy::kForegroundOnly, TaskPriority::BEST_EFFORT, Mode::DEDICATED, false},
      {CanRunPolicy::kForegroundOnly, TaskPriority::USER_VISIBLE, Mode::DEDICATED, true},
      {CanRunPolicy::kAll, TaskPriority::BEST_EFFORT, Mode::SHARED, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "policy " << static_cast<int>(c.policy) << " priority "
                 << static_cast<int>(c.priority) << " mode " << static_cast<int>(c.mode));
    scoped_refptr<SingleThreadTaskRunner> runner = Create({c.priority}, c.mode);
    // The worker is up and asleep before the policy changes.
    InfoOf(runner);

    // The policy changes while the worker sleeps, so only a wake decided at posting can make the
    // task run.
    tracker_.SetCanRunPolicy(c.policy);
    WaitableEvent ran;
    ASSERT_TRUE(runner->PostTask(FROM_HERE, BindOneShot(&WaitableEvent::Signal, &ran)));
    if (c.runs_at_once) {
      EXPECT_TRUE(ran.TimedWait(kLongWait));
    } else {
      // Nothing else shows that an idle worker stays asleep: a short bounded
      // wait is the only witness that the post did not run.
      EXPECT_FALSE(ran.TimedWait(kTinyWait));
      // Allowing is not enough: nobody woke the worker.
      tracker_.SetCanRunPolicy(CanRunPolicy::kAll);
      EXPECT_FALSE(ran.TimedWait(kTinyWait));
      // Only this call wakes the sleeping worker, now that its queued task may run.
      manager_->DidUpdateCanRunPolicy();
      EXPECT_TRUE(ran.TimedWait(kLongWait));
    }
    // Restores kAll so the next case's InfoOf task runs.
    tracker_.SetCanRunPolicy(CanRunPolicy::kAll);
  }
}

TEST_F(PooledSingleThreadTaskRunnerManagerTest, DelayedTasksRunOnTheWorkerAfterTheirDelay) {
  manager_->Start();
  scoped_refptr<SingleThreadTaskRunner> runner = Create({}, Mode::DEDICATED);
  constexpr TimeDelta kDelay = TimeDelta::Milliseconds(120);

  struct Run {
    TimeTicks time;
    bool on_worker = false;
  };
  Lock lock;
  std::vector<std::pair<int, Run>> runs;
  WaitableEvent all_ran;
  // Builds a task that records its id, arrival time and whether it ran on the runner's worker; the
  // task with `last_id` signals completion.
  auto record = [&](int id, int last_id) {
    return BindOneShot(
        [&, id, last_id](SingleThreadTaskRunner* r) {
          AutoLock auto_lock(lock);
          runs.push_back({id, {TimeTicks::Now(), r->BelongsToCurrentThread()}});
          if (id == last_id)
            all_ran.Signal();
        },
        runner.get());
  };

  // The worker has never been woken when the delayed posts are accepted.
  const TimeTicks posted = TimeTicks::Now();
  // Delayed posts wait in the delayed task manager and reach the worker's queue only once due.
  ASSERT_TRUE(runner->PostDelayedTask(FROM_HERE, record(1, 2), kDelay));
  ASSERT_TRUE(runner->PostDelayedTaskAt(FROM_HERE, record(2, 2), posted + 2 * kDelay,
                                        subtle::DelayPolicy::kPrecise));
  // Posted last but queued directly, so it runs before both delayed tasks.
  ASSERT_TRUE(runner->PostTask(FROM_HERE, record(0, 2)));
  ASSERT_TRUE(all_ran.TimedWait(kLongWait));

  AutoLock auto_lock(lock);
  ASSERT_EQ(3u, runs.size());
  EXPECT_EQ(0, runs[0].first);
  EXPECT_EQ(1, runs[1].first);
  EXPECT_EQ(2, runs[2].first);
  // Neither delayed task runs before it is due: with kDelay of 120 ms, task 1 no earlier than
  // posted + 120 ms and task 2 no earlier than posted + 240 ms.
  EXPECT_GE(runs[1].second.time, posted + kDelay);
  EXPECT_GE(runs[2].second.time, posted + 2 * kDelay);
  for (const auto& run : runs)
    EXPECT_TRUE(run.second.on_worker) << run.first;
}

TEST_F(PooledSingleThreadTaskRunnerManagerTest, TaskRefusedAtPostingIsKeptUntilDestroyedAtJoin) {
  manager_->Start();
  scoped_refptr<SingleThreadTaskRunner> skip = Create({}, Mode::DEDICATED);
  scoped_refptr<SingleThreadTaskRunner> block =
      Create({TaskShutdownBehavior::BLOCK_SHUTDOWN}, Mode::SHARED);
  // Shutdown has started before the posts, so the default skip-on-shutdown task is refused at
  // posting.
  tracker_.StartShutdown();

  std::atomic<bool> destroyed_undelayed{false};
  std::atomic<bool> destroyed_delayed{false};
  EXPECT_FALSE(skip->PostTask(FROM_HERE, BindOneShot([](DestructionObserver) {},
                                                     DestructionObserver(&destroyed_undelayed))));
  // Delayed tasks are refused once shutdown started, even block-shutdown ones.
  EXPECT_FALSE(block->PostDelayedTask(
      FROM_HERE, BindOneShot([](DestructionObserver) {}, DestructionObserver(&destroyed_delayed)),
      TimeDelta::Milliseconds(1)));
  // A refused task is neither run nor destroyed at posting; the tracker keeps both.
  EXPECT_FALSE(destroyed_undelayed.load());
  EXPECT_FALSE(destroyed_delayed.load());
  EXPECT_EQ(2u, tracker_.NumRefusedTasksForTesting());
  tracker_.CompleteShutdown();
  // What the pool's Join does last.
  tracker_.DestroyRefusedTasks();
  EXPECT_TRUE(destroyed_undelayed.load());
  EXPECT_TRUE(destroyed_delayed.load());
}

TEST_F(PooledSingleThreadTaskRunnerManagerTest, DelayedTaskDueAfterShutdownStartedLeavesNoTrace) {
  manager_->Start();
  const TaskTraits block_traits{TaskShutdownBehavior::BLOCK_SHUTDOWN};
  // Two dedicated workers, so the holder's blocked task does not keep the runner's worker busy.
  scoped_refptr<SingleThreadTaskRunner> holder = Create(block_traits, Mode::DEDICATED);
  scoped_refptr<SingleThreadTaskRunner> runner = Create(block_traits, Mode::DEDICATED);

  // A running block-shutdown task keeps shutdown from completing.
  WaitableEvent holding;
  WaitableEvent release;
  ASSERT_TRUE(holder->PostTask(FROM_HERE, BindOneShot(
                                              [](WaitableEvent* started, WaitableEvent* done) {
                                                started->Signal();
                                                done->Wait();
                                              },
                                              &holding, &release)));
  // Waits until the holding task is running before shutdown starts.
  ASSERT_TRUE(holding.TimedWait(kLongWait));

  std::atomic<bool> delayed_ran{false};
  std::atomic<bool> delayed_destroyed{false};
  // Accepted before shutdown starts; with a 50 ms delay it normally comes due after StartShutdown
  // below.
  ASSERT_TRUE(runner->PostDelayedTask(
      FROM_HERE,
      BindOneShot([&delayed_ran](DestructionObserver) { delayed_ran = true; },
                  DestructionObserver(&delayed_destroyed)),
      TimeDelta::Milliseconds(50)));
  tracker_.StartShutdown();

  // Due after shutdown started: dropped when it reaches the worker.
  const TimeTicks deadline = TimeTicks::Now() + kLongWait;
  // The task is destroyed on another thread with no event to wait on, so the test polls in 5 ms
  // steps, bounded by kLongWait.
  while (!delayed_destroyed.load() && TimeTicks::Now() < deadline)
    PlatformThread::Sleep(TimeDelta::Milliseconds(5));
  EXPECT_TRUE(delayed_destroyed.load());
  EXPECT_FALSE(delayed_ran.load());

  // The runner's sequence was left as it was: a block-shutdown task posted
  // now is queued and runs.
  WaitableEvent ran;
  EXPECT_TRUE(runner->PostTask(FROM_HERE, BindOneShot(&WaitableEvent::Signal, &ran)));
  EXPECT_TRUE(ran.TimedWait(kLongWait));

  // The holder is released first, so its block-shutdown task has ended when shutdown completes.
  release.Signal();
  tracker_.CompleteShutdown();
}

TEST_F(PooledSingleThreadTaskRunnerManagerTest, RunnersOfAGoneManagerRefuse) {
  manager_->Start();
  scoped_refptr<SingleThreadTaskRunner> shared = Create({}, Mode::SHARED);
  scoped_refptr<SingleThreadTaskRunner> dedicated = Create({}, Mode::DEDICATED);
  InfoOf(shared);
  InfoOf(dedicated);

  // Joined: every post is refused and its task destroyed.
  manager_->Join();
  for (const auto& runner : {shared, dedicated}) {
    std::atomic<bool> destroyed{false};
    EXPECT_FALSE(runner->PostTask(
        FROM_HERE, BindOneShot([](DestructionObserver) {}, DestructionObserver(&destroyed))));
    EXPECT_TRUE(destroyed.load());
    EXPECT_FALSE(runner->RunsTasksInCurrentSequence());
  }

  // Destroyed, and another manager live: the old runners still refuse.
  ReplaceManager();
  manager_->Start();
  for (const auto& runner : {shared, dedicated}) {
    std::atomic<bool> destroyed{false};
    EXPECT_FALSE(runner->PostDelayedTask(
        FROM_HERE, BindOneShot([](DestructionObserver) {}, DestructionObserver(&destroyed)),
        TimeDelta::Milliseconds(5)));
    EXPECT_TRUE(destroyed.load());
    EXPECT_FALSE(runner->BelongsToCurrentThread());
  }
  // The new manager's first worker is number 0.
  EXPECT_EQ("ThreadPoolSingleThreadSharedForeground0", InfoOf(Create({}, Mode::SHARED)).name);

  // Releasing the old dedicated runner leaves the new manager's workers be.
  dedicated = nullptr;
  shared = nullptr;
  // The new manager's shared worker is still there under the same name, and no new worker was
  // numbered.
  EXPECT_EQ("ThreadPoolSingleThreadSharedForeground0", InfoOf(Create({}, Mode::SHARED)).name);
}

TEST_F(PooledSingleThreadTaskRunnerManagerTest, JoinDestroysQueuedTasksUnrun) {
  manager_->Start();
  scoped_refptr<SingleThreadTaskRunner> shared = Create({}, Mode::SHARED);
  scoped_refptr<SingleThreadTaskRunner> dedicated = Create({}, Mode::DEDICATED);
  InfoOf(shared);
  InfoOf(dedicated);

  // kNone keeps the tasks posted next sitting in their workers' queues.
  tracker_.SetCanRunPolicy(CanRunPolicy::kNone);
  std::atomic<bool> ran{false};
  std::atomic<bool> shared_destroyed{false};
  std::atomic<bool> dedicated_destroyed{false};
  ASSERT_TRUE(shared->PostTask(FROM_HERE, BindOneShot([&ran](DestructionObserver) { ran = true; },
                                                      DestructionObserver(&shared_destroyed))));
  ASSERT_TRUE(
      dedicated->PostTask(FROM_HERE, BindOneShot([&ran](DestructionObserver) { ran = true; },
                                                 DestructionObserver(&dedicated_destroyed))));
  // One incomplete task source for each runner's queued task.
  EXPECT_EQ(2, tracker_.NumIncompleteTaskSourcesForTesting());

  // The shared worker goes with Join, and its queue with it.
  manager_->Join();
  EXPECT_TRUE(shared_destroyed.load());
  // The dedicated worker stays until its runner or the manager goes; its
  // queue is cleared then.
  EXPECT_FALSE(dedicated_destroyed.load());
  // Destroying the manager releases the dedicated worker, and its queued task is destroyed unrun
  // with it.
  manager_.reset();
  EXPECT_TRUE(dedicated_destroyed.load());
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(0, tracker_.NumIncompleteTaskSourcesForTesting());
  // Restores kAll; TearDown then finds no manager and skips Join.
  tracker_.SetCanRunPolicy(CanRunPolicy::kAll);
}

TEST_F(PooledSingleThreadTaskRunnerManagerTest, ManyPostersWhilePolicyFlips) {
  manager_->Start();
  scoped_refptr<SingleThreadTaskRunner> runner = Create({MayBlock()}, Mode::SHARED);
  constexpr int kPosters = 4;
  constexpr int kTasksPerPoster = 300;

  Lock lock;
  std::vector<std::vector<int>> seen(kPosters);
  std::atomic<int> remaining{kPosters * kTasksPerPoster};
  WaitableEvent all_ran;
  std::atomic<bool> stop_flipping{false};

  // Flips the policy between kNone and kAll as fast as it can, waking the worker after each flip,
  // to race the wakes done at posting against the policy wakes.
  std::thread flipper([&] {
    bool none = false;
    while (!stop_flipping.load()) {
      none = !none;
      tracker_.SetCanRunPolicy(none ? CanRunPolicy::kNone : CanRunPolicy::kAll);
      manager_->DidUpdateCanRunPolicy();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kTasksPerPoster; ++i) {
        // Four threads post into one shared sequence; each poster's own tasks must still run in
        // the order it posted them.
        EXPECT_TRUE(runner->PostTask(FROM_HERE, BindOneShot([&, p, i] {
                                       {
                                         AutoLock auto_lock(lock);
                                         seen[p].push_back(i);
                                       }
                                       if (--remaining == 0)
                                         all_ran.Signal();
                                     })));
      }
    });
  }
  for (std::thread& poster : posters)
    poster.join();
  stop_flipping = true;
  flipper.join();
  // The flipper may have stopped on kNone, leaving tasks queued behind a sleeping worker; allowing
  // everything and waking it lets the rest run.
  tracker_.SetCanRunPolicy(CanRunPolicy::kAll);
  manager_->DidUpdateCanRunPolicy();

  ASSERT_TRUE(all_ran.TimedWait(kLongWait));
  std::vector<int> expected(kTasksPerPoster);
  for (int i = 0; i < kTasksPerPoster; ++i)
    expected[i] = i;
  AutoLock auto_lock(lock);
  for (int p = 0; p < kPosters; ++p)
    EXPECT_EQ(expected, seen[p]) << "poster " << p;
}

// A worker delegate for a worker that no manager knows.
class IdleDelegate : public WorkerThreadWaitableEvent::Delegate {
 public:
  // A worker built on this delegate gets no work and sleeps without a timeout; it exists only to
  // be a worker the manager never registered.
  WorkerThread::ThreadLabel GetThreadLabel() const override {
    return WorkerThread::ThreadLabel::kDedicated;
  }
  void OnMainEntry(WorkerThread*) override {}
  RegisteredTaskSource GetWork(WorkerThread*) override { return nullptr; }
  RegisteredTaskSource SwapFinishedTask(RegisteredTaskSource, WorkerThread*) override {
    return nullptr;
  }
  TimeDelta GetSleepTimeout() override { return TimeDelta::Max(); }
};

using PooledSingleThreadTaskRunnerManagerDeathTest = PooledSingleThreadTaskRunnerManagerTest;

TEST_F(PooledSingleThreadTaskRunnerManagerDeathTest, UnregisteringAStrangerStopsTheProcess) {
  // The runner makes the manager hold a worker, so the check fails because the list lacks this
  // particular worker, not because the list is empty.
  scoped_refptr<SingleThreadTaskRunner> runner = Create({}, Mode::DEDICATED);
  auto stranger = MakeRefCounted<WorkerThreadWaitableEvent>(
      ThreadType::kDefault, std::make_unique<IdleDelegate>(), tracker_.GetTrackedRef(), 0);
  // The regex escapes the dot and parentheses of the check's text.
  EXPECT_DEATH(manager_->UnregisterWorkerThread(stranger.get()),
               "Check failed: worker_iter != workers_\\.end\\(\\)");
}

}  // namespace
}  // namespace base::internal
