#include "base/task/thread_pool/thread_pool_impl.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/system/sys_info.h"
#include "base/task/blocked_thread_probe.h"
#include "base/task/sequence_manager/test/test_support.h"
#include "base/task/thread_pool.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Thread-safe record of what ran.
struct Record {
  Lock lock;
  std::vector<std::string> labels;
  std::set<std::string> thread_names;
  void Add(std::string label) {
    AutoLock hold(lock);
    labels.push_back(std::move(label));
    thread_names.insert(PlatformThread::GetName());
  }
  std::vector<std::string> Labels() {
    AutoLock hold(lock);
    return labels;
  }
  std::set<std::string> ThreadNames() {
    AutoLock hold(lock);
    return thread_names;
  }
};

OneShotClosure AddLabel(Record* record, std::string label) {
  return BindOneShot([](Record* r, std::string l) { r->Add(std::move(l)); }, record,
                     std::move(label));
}

OneShotClosure Signal(WaitableEvent* event) {
  return BindOneShot(&WaitableEvent::Signal, Unretained(event));
}

// A bound argument that signals when it is destroyed: the task it is bound
// to has run or was dropped.
struct SignalOnDestruction {
  explicit SignalOnDestruction(WaitableEvent* e) : event(e) {}
  SignalOnDestruction(SignalOnDestruction&& other) : event(std::exchange(other.event, nullptr)) {}
  ~SignalOnDestruction() {
    if (event)
      event->Signal();
  }
  WaitableEvent* event;
};

// A task that notes in `ran` that it ran, and signals `gone` when it is
// destroyed, run or not.
OneShotClosure NoteRun(std::atomic<bool>* ran, WaitableEvent* gone) {
  return BindOneShot([](std::atomic<bool>* ran, SignalOnDestruction) { *ran = true; }, ran,
                     SignalOnDestruction(gone));
}

// Waits until every worker of `group` is idle at the same time.
void WaitForAllWorkersIdle(internal::ThreadGroup* group) {
  for (;;) {
    const size_t workers = group->NumberOfWorkersForTesting();
    group->WaitForWorkersIdleForTesting(workers);
    // Workers are only added this soon after Start, never reclaimed: the
    // same count before and after the idle count means all were idle.
    if (group->NumberOfIdleWorkersForTesting() == workers &&
        group->NumberOfWorkersForTesting() == workers) {
      return;
    }
  }
}

class ThreadPoolTest : public testing::Test {
 protected:
  void SetUp() override { ThreadPoolInstance::Create("installer"); }
  void TearDown() override {
    if (ThreadPoolInstance::Get()) {
      if (!shut_down_)
        ThreadPoolInstance::Get()->Shutdown();
      ThreadPoolInstance::Get()->Join();
      ThreadPoolInstance::Set(nullptr);
    }
  }
  void StartWithProcessors(int processors) {
    ThreadPoolInstance::Get()->Start(ThreadPoolInstance::SetupProgramInitParams(processors));
  }
  void Shutdown() {
    ThreadPoolInstance::Get()->Shutdown();
    shut_down_ = true;
  }
  internal::ThreadPoolImpl* pool() {
    return static_cast<internal::ThreadPoolImpl*>(ThreadPoolInstance::Get());
  }

  bool shut_down_ = false;
};

TEST_F(ThreadPoolTest, SizingFollowsTheProcessorCount) {
  struct Case {
    int processors;
    size_t foreground;
  };
  for (const Case& c : {Case{1, 3}, Case{4, 3}, Case{5, 4}, Case{8, 7}}) {
    ThreadPoolInstance::InitParams params =
        ThreadPoolInstance::SetupProgramInitParams(c.processors);
    EXPECT_EQ(c.foreground, params.max_num_foreground_threads) << c.processors;
    EXPECT_EQ(ThreadPoolInstance::InitParams::CommonThreadPoolEnvironment::COM_MTA,
              params.common_thread_pool_environment);
    EXPECT_EQ(TimeDelta::Seconds(30), params.suggested_reclaim_time);
  }
  // Cores of one class: half the foreground threads, at least two.
  SysInfo::SetNumberOfCoresForUtilityForTesting(0);
  EXPECT_EQ(2u, ThreadPoolInstance::InitParams(1).max_num_utility_threads);
  EXPECT_EQ(5u, ThreadPoolInstance::InitParams(10).max_num_utility_threads);
  // Small cores: as many as they have processors, up to the foreground count.
  SysInfo::SetNumberOfCoresForUtilityForTesting(4);
  EXPECT_EQ(4u, ThreadPoolInstance::InitParams(10).max_num_utility_threads);
  EXPECT_EQ(3u, ThreadPoolInstance::InitParams(3).max_num_utility_threads);
  EXPECT_EQ(2u, ThreadPoolInstance::InitParams(1).max_num_utility_threads);
  SysInfo::SetNumberOfCoresForUtilityForTesting(-1);

  StartWithProcessors(8);
  EXPECT_EQ(7u, ThreadPoolInstance::Get()->GetMaxConcurrentNonBlockedTasks({}));
  EXPECT_EQ(7u, ThreadPoolInstance::Get()->GetMaxConcurrentNonBlockedTasks(
                    {TaskPriority::BEST_EFFORT, ThreadPolicy::MUST_USE_FOREGROUND}));
  EXPECT_EQ(
      2u, ThreadPoolInstance::Get()->GetMaxConcurrentNonBlockedTasks({TaskPriority::BEST_EFFORT}));
  EXPECT_EQ(2u, pool()->foreground_thread_group_for_testing()->GetMaxBestEffortTasksForTesting());
  EXPECT_EQ(2u, pool()->background_thread_group_for_testing()->GetMaxTasksForTesting());
}

TEST_F(ThreadPoolTest, TasksRunOnWorkersOfTheGroupTheirTraitsSelect) {
  StartWithProcessors(4);
  Record record;
  WaitableEvent done[3];
  ThreadPool::PostTask(FROM_HERE, BindOneShot(
                                      [](Record* r, WaitableEvent* e) {
                                        r->Add("user blocking");
                                        e->Signal();
                                      },
                                      &record, &done[0]));
  ThreadPool::PostTask(FROM_HERE, {TaskPriority::BEST_EFFORT},
                       BindOneShot(
                           [](Record* r, WaitableEvent* e) {
                             r->Add("best effort");
                             e->Signal();
                           },
                           &record, &done[1]));
  ThreadPool::PostTask(FROM_HERE, {TaskPriority::BEST_EFFORT, ThreadPolicy::MUST_USE_FOREGROUND},
                       BindOneShot(
                           [](Record* r, WaitableEvent* e) {
                             r->Add("best effort in the foreground");
                             e->Signal();
                           },
                           &record, &done[2]));
  for (WaitableEvent& event : done)
    event.Wait();
  EXPECT_EQ((std::set<std::string>{"ThreadPoolForegroundWorker", "ThreadPoolBackgroundWorker"}),
            record.ThreadNames());
}

TEST_F(ThreadPoolTest, TasksPostedBeforeStartRunAfterIt) {
  Record record;
  WaitableEvent done;
  scoped_refptr<SequencedTaskRunner> runner = ThreadPool::CreateSequencedTaskRunner({});
  runner->PostTask(FROM_HERE, AddLabel(&record, "first"));
  runner->PostTask(FROM_HERE, AddLabel(&record, "second"));
  runner->PostTask(FROM_HERE, Signal(&done));
  // Posting did not run them, and nothing can yet: no worker exists before
  // Start.
  EXPECT_TRUE(record.Labels().empty());
  EXPECT_EQ(0u, pool()->foreground_thread_group_for_testing()->NumberOfWorkersForTesting());
  StartWithProcessors(4);
  done.Wait();
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), record.Labels());
}

// Posters racing each other hand their new sources to whichever of them
// queues the incoming list (or to a worker): every task still runs exactly
// once, at every priority, and shutdown waits for the blocking ones.
TEST_F(ThreadPoolTest, ConcurrentPostersRunEveryTaskOnce) {
  constexpr int kPosters = 8;
  constexpr int kTasksEach = 2000;
  StartWithProcessors(4);
  std::vector<std::atomic<int>> runs(kPosters * kTasksEach);
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      while (!go.load(std::memory_order_acquire))
        std::this_thread::yield();
      for (int i = 0; i < kTasksEach; ++i) {
        const TaskPriority priority = static_cast<TaskPriority>(i % 3);
        ThreadPool::PostTask(FROM_HERE, {priority, TaskShutdownBehavior::BLOCK_SHUTDOWN},
                             BindOneShot([](std::atomic<int>* slot) { ++*slot; },
                                         &runs[static_cast<size_t>(poster * kTasksEach + i)]));
      }
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& poster : posters)
    poster.join();
  Shutdown();
  int not_once = 0;
  for (const std::atomic<int>& slot : runs)
    not_once += slot.load() != 1;
  EXPECT_EQ(0, not_once);
}

TEST_F(ThreadPoolTest, ShutDownJoinAndClearRunsBlockingWorkFirst) {
  StartWithProcessors(4);
  internal::TaskTracker* const tracker = pool()->task_tracker_for_testing();
  Record record;
  // A fence holds the task back until shutdown lifts it: it is still queued
  // when shutdown starts, and shutdown is complete only after it ran.
  ThreadPoolInstance::Get()->BeginFence();
  ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::BLOCK_SHUTDOWN},
                       BindOneShot(
                           [](Record* record, internal::TaskTracker* tracker) {
                             record->Add(tracker->IsShutdownComplete()
                                             ? "blocking, after shutdown completed"
                                             : "blocking");
                           },
                           &record, tracker));
  ThreadPoolInstance::ShutDownJoinAndClear();
  EXPECT_EQ((std::vector<std::string>{"blocking"}), record.Labels());
  EXPECT_EQ(nullptr, ThreadPoolInstance::Get());
  ThreadPoolInstance::ShutDownJoinAndClear();  // Without a pool: nothing.
}

TEST_F(ThreadPoolTest, SequencedRunnerRunsInOrderOneAtATime) {
  StartWithProcessors(8);
  scoped_refptr<SequencedTaskRunner> runner =
      ThreadPool::CreateSequencedTaskRunner({TaskPriority::USER_VISIBLE, MayBlock()});
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
  std::vector<int> order;
  WaitableEvent done;
  for (int i = 0; i < 200; ++i) {
    runner->PostTask(FROM_HERE,
                     BindOneShot(
                         [](std::atomic<int>* now, std::atomic<int>* max, std::vector<int>* out,
                            int n, scoped_refptr<SequencedTaskRunner> self) {
                           EXPECT_TRUE(self->RunsTasksInCurrentSequence());
                           const int value = ++*now;
                           int seen = max->load();
                           while (value > seen && !max->compare_exchange_weak(seen, value)) {
                           }
                           out->push_back(n);
                           --*now;
                         },
                         &running, &max_running, &order, i, runner));
  }
  runner->PostTask(FROM_HERE, Signal(&done));
  done.Wait();
  EXPECT_EQ(1, max_running.load());
  ASSERT_EQ(200u, order.size());
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(i, order[static_cast<size_t>(i)]);
  EXPECT_FALSE(runner->RunsTasksInCurrentSequence());
}

TEST_F(ThreadPoolTest, SingleThreadRunnersAndTheirThreadNames) {
  StartWithProcessors(4);
  scoped_refptr<SingleThreadTaskRunner> dedicated = ThreadPool::CreateSingleThreadTaskRunner(
      {TaskPriority::USER_BLOCKING, TaskShutdownBehavior::SKIP_ON_SHUTDOWN},
      SingleThreadTaskRunnerThreadMode::DEDICATED);
  std::string name;
  PlatformThreadId first_id = 0;
  PlatformThreadId second_id = 0;
  WaitableEvent done;
  dedicated->PostTask(FROM_HERE, BindOneShot(
                                     [](std::string* n, PlatformThreadId* id) {
                                       *n = PlatformThread::GetName();
                                       *id = PlatformThread::CurrentId();
                                     },
                                     &name, &first_id));
  dedicated->PostTask(
      FROM_HERE,
      BindOneShot(
          [](PlatformThreadId* id, WaitableEvent* e, scoped_refptr<SingleThreadTaskRunner> self) {
            *id = PlatformThread::CurrentId();
            EXPECT_TRUE(self->BelongsToCurrentThread());
            EXPECT_EQ(self.get(), SingleThreadTaskRunner::GetCurrentDefault().get());
            e->Signal();
          },
          &second_id, &done, dedicated));
  done.Wait();
  EXPECT_EQ("ThreadPoolSingleThreadForeground0", name);
  EXPECT_EQ(first_id, second_id);
}

TEST_F(ThreadPoolTest, TaskAndReplyComesBackToThePostingSequence) {
  StartWithProcessors(4);
  sequence_manager::test::SingleThreadTaskEnvironment env;
  PlatformThreadId task_thread = 0;
  PlatformThreadId reply_thread = 0;
  WaitableEvent task_ran;
  ASSERT_TRUE(ThreadPool::PostTaskAndReply(
      FROM_HERE, {MayBlock()},
      BindOneShot(
          [](PlatformThreadId* id, WaitableEvent* e) {
            *id = PlatformThread::CurrentId();
            e->Signal();
          },
          &task_thread, &task_ran),
      BindOneShot([](PlatformThreadId* id) { *id = PlatformThread::CurrentId(); }, &reply_thread)));
  task_ran.Wait();
  // The reply is posted once the task returned; run the env until it came.
  while (reply_thread == 0) {
    env.RunUntilIdle();
    PlatformThread::Sleep(TimeDelta::Milliseconds(1));
  }
  EXPECT_NE(PlatformThread::CurrentId(), task_thread);
  EXPECT_EQ(PlatformThread::CurrentId(), reply_thread);

  int result = 0;
  ASSERT_TRUE(ThreadPool::PostTaskAndReplyWithResult<int>(
      FROM_HERE, {}, BindOneShot([] { return 42; }),
      BindOneShot([](int* out, int value) { *out = value; }, &result)));
  while (result == 0) {
    env.RunUntilIdle();
    PlatformThread::Sleep(TimeDelta::Milliseconds(1));
  }
  EXPECT_EQ(42, result);
}

TEST_F(ThreadPoolTest, DelayedTasksRunAfterTheirDelayInOrder) {
  StartWithProcessors(4);
  Record record;
  WaitableEvent done;
  const TimeTicks start = TimeTicks::Now();
  scoped_refptr<SequencedTaskRunner> runner = ThreadPool::CreateSequencedTaskRunner({});
  runner->PostDelayedTask(FROM_HERE, AddLabel(&record, "60ms"), TimeDelta::Milliseconds(60));
  runner->PostDelayedTask(FROM_HERE, AddLabel(&record, "20ms"), TimeDelta::Milliseconds(20));
  runner->PostDelayedTask(FROM_HERE, Signal(&done), TimeDelta::Milliseconds(80));
  done.Wait();
  EXPECT_GE(TimeTicks::Now() - start, TimeDelta::Milliseconds(80));
  EXPECT_EQ((std::vector<std::string>{"20ms", "60ms"}), record.Labels());
}

TEST_F(ThreadPoolTest, ShutdownHonoursEachBehaviour) {
  StartWithProcessors(4);
  internal::TaskTracker* const tracker = pool()->task_tracker_for_testing();
  Record record;
  WaitableEvent skip_started;
  WaitableEvent release_skip;
  WaitableEvent continue_started;
  WaitableEvent release_continue;

  // A skip-on-shutdown task already running is waited for.
  ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::SKIP_ON_SHUTDOWN, MayBlock()},
                       BindOneShot(
                           [](WaitableEvent* started, WaitableEvent* release, Record* record) {
                             started->Signal();
                             ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(FROM_HERE);
                             release->Wait();
                             record->Add("running skip-on-shutdown task finished");
                           },
                           &skip_started, &release_skip, &record));
  skip_started.Wait();
  // A continue-on-shutdown task that never returns before shutdown does not
  // hold it; it is released after the pool shut down.
  ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN, MayBlock()},
                       BindOneShot(
                           [](WaitableEvent* started, WaitableEvent* release) {
                             started->Signal();
                             ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(FROM_HERE);
                             release->Wait();
                           },
                           &continue_started, &release_continue));
  continue_started.Wait();
  // Block-shutdown work is run. It is gone before shutdown starts, so that
  // the running tasks alone can hold shutdown.
  WaitableEvent block_ran;
  ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::BLOCK_SHUTDOWN}, Signal(&block_ran));
  block_ran.Wait();
  while (tracker->NumIncompleteTaskSourcesForTesting() > 2)
    std::this_thread::yield();

  // Queued when shutdown starts (a fence holds them until shutdown lifts
  // it): continue- and skip-on-shutdown work is dropped unrun. A delayed
  // task that is not due never runs.
  ThreadPoolInstance::Get()->BeginFence();
  std::atomic<bool> queued_ran{false};
  WaitableEvent queued_continue_gone;
  WaitableEvent queued_skip_gone;
  ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN},
                       NoteRun(&queued_ran, &queued_continue_gone));
  ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::SKIP_ON_SHUTDOWN},
                       NoteRun(&queued_ran, &queued_skip_gone));
  std::atomic<bool> delayed_ran{false};
  ThreadPool::PostDelayedTask(
      FROM_HERE, {TaskShutdownBehavior::BLOCK_SHUTDOWN},
      BindOneShot([](std::atomic<bool>* ran) { *ran = true; }, &delayed_ran),
      TimeDelta::Seconds(30));

  // Shutdown runs on this thread. The running skip-on-shutdown task is let
  // go only once Shutdown sleeps after shutdown started, and once the queued
  // tasks, which the lifted fence hands to workers meanwhile, were dropped.
  test::BlockedThreadProbe shutdown_probe([tracker] { return tracker->HasShutdownStarted(); });
  WaitableEvent shutdown_returned;
  std::thread releaser([&] {
    const bool blocked = shutdown_probe.WaitUntilBlocked();
    EXPECT_TRUE(blocked) << "Shutdown returned while a skip-on-shutdown task ran";
    if (blocked) {
      EXPECT_TRUE(queued_continue_gone.TimedWait(test::BlockedThreadProbe::kMustHappenTimeout));
      EXPECT_TRUE(queued_skip_gone.TimedWait(test::BlockedThreadProbe::kMustHappenTimeout));
    }
    release_skip.Signal();
    // The bound only turns a Shutdown that waits for the running
    // continue-on-shutdown task into a failure rather than a hang.
    if (!shutdown_returned.TimedWait(test::BlockedThreadProbe::kMustHappenTimeout)) {
      ADD_FAILURE() << "Shutdown waits for a running continue-on-shutdown task";
      release_continue.Signal();
    }
  });
  shutdown_probe.Run([&] { Shutdown(); });
  record.Add("Shutdown returned");
  shutdown_returned.Signal();
  releaser.join();
  EXPECT_EQ(
      (std::vector<std::string>{"running skip-on-shutdown task finished", "Shutdown returned"}),
      record.Labels());
  EXPECT_FALSE(queued_ran.load());
  EXPECT_FALSE(delayed_ran.load());

  // After shutdown only undelayed block-shutdown posts are admitted.
  EXPECT_FALSE(ThreadPool::PostTask(FROM_HERE, BindOneShot([] {})));
  EXPECT_FALSE(ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN},
                                    BindOneShot([] {})));
  // A refused task is kept (not destroyed by the refusal) and destroyed at
  // Join, when no pool thread is left.
  struct Flag {
    std::atomic<bool>* destroyed;
    explicit Flag(std::atomic<bool>* d) : destroyed(d) {}
    Flag(Flag&& other) : destroyed(std::exchange(other.destroyed, nullptr)) {}
    ~Flag() {
      if (destroyed)
        *destroyed = true;
    }
  };
  std::atomic<bool> refused_destroyed{false};
  EXPECT_FALSE(ThreadPool::PostTask(FROM_HERE, BindOneShot([](Flag) {}, Flag(&refused_destroyed))));
  EXPECT_FALSE(refused_destroyed.load());

  // The continue-on-shutdown task still waits: let it end before its event
  // goes, then join.
  release_continue.Signal();
  ThreadPoolInstance::Get()->Join();
  EXPECT_TRUE(refused_destroyed.load());
  ThreadPoolInstance::Set(nullptr);
}

TEST_F(ThreadPoolTest, FenceHoldsEverythingBackUntilItEnds) {
  StartWithProcessors(4);
  internal::ThreadGroup* const group = pool()->foreground_thread_group_for_testing();
  ThreadPoolInstance::Get()->BeginFence();
  std::atomic<bool> ran{false};
  WaitableEvent done;
  ThreadPool::PostTask(FROM_HERE, BindOneShot(
                                      [](std::atomic<bool>* r, WaitableEvent* e) {
                                        *r = true;
                                        e->Signal();
                                      },
                                      &ran, &done));
  // A worker woken for the task leaves the idle set while the task is
  // posted and comes back only after it took it: every worker idle at once
  // with the task not run means none took it.
  WaitForAllWorkersIdle(group);
  EXPECT_FALSE(ran.load());
  ThreadPoolInstance::Get()->EndFence();
  done.Wait();
  EXPECT_TRUE(ran.load());
}

TEST_F(ThreadPoolTest, WillBlockScopeAddsAWorker) {
  // One foreground task at a time would not let the second task run while
  // the first waits for it, unless blocking adds capacity.
  ThreadPoolInstance::InitParams params(1);
  ThreadPoolInstance::Get()->Start(params);
  WaitableEvent second_ran;
  WaitableEvent first_done;
  ThreadPool::PostTask(FROM_HERE, {MayBlock()},
                       BindOneShot(
                           [](WaitableEvent* second, WaitableEvent* done) {
                             ThreadPool::PostTask(FROM_HERE, Signal(second));
                             {
                               ScopedBlockingCall blocking(FROM_HERE, BlockingType::kWillBlock);
                               second->Wait();
                             }
                             done->Signal();
                           },
                           &second_ran, &first_done));
  first_done.Wait();
  EXPECT_TRUE(second_ran.IsSignaled());
}

// Block-shutdown work posted once shutdown is complete would never run: the
// post is refused. The refused task's bound arguments may post from their
// destructor; that post is refused too, not delivered to a pool that is
// going away.
TEST_F(ThreadPoolTest, BlockShutdownPostsAfterShutdownCompletedAreRefused) {
  struct PostsWhenDestroyed {
    std::atomic<int>* refused;
    explicit PostsWhenDestroyed(std::atomic<int>* r) : refused(r) {}
    PostsWhenDestroyed(PostsWhenDestroyed&& other)
        : refused(std::exchange(other.refused, nullptr)) {}
    ~PostsWhenDestroyed() {
      if (refused && !ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::BLOCK_SHUTDOWN},
                                           BindOneShot([] {}))) {
        ++*refused;
      }
    }
  };
  StartWithProcessors(4);
  Shutdown();
  std::atomic<int> refused{0};
  // Block shutdown, undelayed, from a plain thread: the workers left when
  // shutdown completed, so nothing would run it.
  EXPECT_FALSE(
      ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::BLOCK_SHUTDOWN},
                           BindOneShot([](PostsWhenDestroyed) {}, PostsWhenDestroyed(&refused))));
  ThreadPoolInstance::Get()->Join();
  ThreadPoolInstance::Set(nullptr);
  EXPECT_EQ(1, refused.load());
}

TEST_F(ThreadPoolTest, CreatingAgainReplacesThePool) {
  ThreadPoolInstance* first = ThreadPoolInstance::Get();
  ThreadPoolInstance::Create("installer");
  EXPECT_NE(first, ThreadPoolInstance::Get());
  ThreadPoolInstance::Set(nullptr);
  EXPECT_EQ(nullptr, ThreadPoolInstance::Get());
}

}  // namespace
}  // namespace base
