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
  PlatformThread::Sleep(TimeDelta::Milliseconds(20));
  EXPECT_TRUE(record.Labels().empty());
  StartWithProcessors(4);
  done.Wait();
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), record.Labels());
}

TEST_F(ThreadPoolTest, ShutDownJoinAndClearRunsBlockingWorkFirst) {
  StartWithProcessors(4);
  Record record;
  ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::BLOCK_SHUTDOWN},
                       BindOneShot(
                           [](Record* record) {
                             PlatformThread::Sleep(TimeDelta::Milliseconds(20));
                             record->Add("blocking");
                           },
                           &record));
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
  std::atomic<bool> skip_running_finished{false};
  std::atomic<bool> block_ran{false};
  std::atomic<bool> continue_queued_ran{false};
  std::atomic<bool> delayed_ran{false};
  WaitableEvent skip_started;
  WaitableEvent release_skip;
  WaitableEvent release_continue;

  // A skip-on-shutdown task already running is waited for.
  ThreadPool::PostTask(
      FROM_HERE, {TaskShutdownBehavior::SKIP_ON_SHUTDOWN, MayBlock()},
      BindOneShot(
          [](WaitableEvent* started, WaitableEvent* release, std::atomic<bool>* done) {
            started->Signal();
            ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(FROM_HERE);
            release->Wait();
            *done = true;
          },
          &skip_started, &release_skip, &skip_running_finished));
  skip_started.Wait();
  // A continue-on-shutdown task that never returns before shutdown does not
  // hold it; it is released after the pool shut down.
  ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN, MayBlock()},
                       BindOneShot(
                           [](WaitableEvent* release) {
                             ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(FROM_HERE);
                             release->Wait();
                           },
                           &release_continue));
  // Block-shutdown work is run; a delayed task that is not due never is.
  ThreadPool::PostTask(FROM_HERE, {TaskShutdownBehavior::BLOCK_SHUTDOWN},
                       BindOneShot([](std::atomic<bool>* ran) { *ran = true; }, &block_ran));
  ThreadPool::PostDelayedTask(
      FROM_HERE, {TaskShutdownBehavior::BLOCK_SHUTDOWN},
      BindOneShot([](std::atomic<bool>* ran) { *ran = true; }, &delayed_ran),
      TimeDelta::Seconds(30));

  std::thread releaser([&] {
    PlatformThread::Sleep(TimeDelta::Milliseconds(50));
    EXPECT_FALSE(skip_running_finished.load());
    release_skip.Signal();
  });
  Shutdown();
  releaser.join();
  EXPECT_TRUE(skip_running_finished.load());
  EXPECT_TRUE(block_ran.load());
  EXPECT_FALSE(delayed_ran.load());
  EXPECT_FALSE(continue_queued_ran.load());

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
  ThreadPoolInstance::Get()->BeginFence();
  std::atomic<bool> ran{false};
  WaitableEvent done;
  ThreadPool::PostTask(FROM_HERE, BindOneShot(
                                      [](std::atomic<bool>* r, WaitableEvent* e) {
                                        *r = true;
                                        e->Signal();
                                      },
                                      &ran, &done));
  PlatformThread::Sleep(TimeDelta::Milliseconds(30));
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
