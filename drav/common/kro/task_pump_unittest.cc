#include "drav/common/kro/task_pump.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "drav/common/drav_time.h"
#include "drav/common/kro/lock_order.h"
#include "gtest/gtest.h"
#include "winsys/sync/thread.h"

namespace kro {
namespace {

using std::chrono::milliseconds;

// Records the order in which tasks ran.
class RunLog {
 public:
  void Add(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.push_back(id);
  }
  std::vector<int> ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> ids_;
};

// Polls `condition` for up to 10 s.
template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// A pump of the test's own, so that a test's delayed tasks and fake clock
// meet no other work. Pumps are never destroyed; a few idle ones are cheap.
TaskPump* NewTestPump() {
  return new TaskPump("TestPump");
}

TEST(GetTaskPump, NamesTheThreePumpsAndNothingElse) {
  const struct {
    int type;
    const char* name;
  } kCases[] = {{kIOThread, "IOThread"}, {kWorkThread, "WorkThread"}, {kFileThread, "FileThread"}};
  std::vector<winsys::DWORD> thread_ids;
  for (const auto& c : kCases) {
    TaskPump* pump = GetTaskPump(c.type);
    ASSERT_NE(nullptr, pump) << c.type;
    EXPECT_EQ(c.name, pump->name());
    EXPECT_EQ(pump, GetTaskPump(c.type));
    EXPECT_NE(winsys::GetCurrentThreadId(), pump->thread_id());
    for (winsys::DWORD other : thread_ids)
      EXPECT_NE(other, pump->thread_id()) << c.name;
    thread_ids.push_back(pump->thread_id());
  }
  EXPECT_EQ(nullptr, GetTaskPump(3));
  EXPECT_EQ(nullptr, GetTaskPump(-1));
}

TEST(RunOnTaskPump, RunsTasksOnThePumpThreadInPostingOrder) {
  for (int type : {kIOThread, kWorkThread, kFileThread}) {
    TaskPump* pump = GetTaskPump(type);
    RunLog log;
    std::atomic<bool> wrong_thread{false};
    for (int i = 0; i < 50; ++i) {
      RunOnTaskPump(pump, MakeRunnableTask([&log, &wrong_thread, pump, i] {
                      if (winsys::GetCurrentThreadId() != pump->thread_id())
                        wrong_thread = true;
                      log.Add(i);
                    }),
                    false, 0);
    }
    auto last = MakeRunnableTask([] {});
    RunOnTaskPump(pump, last, true, 0);
    EXPECT_TRUE(last->done());
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
      expected[i] = i;
    EXPECT_EQ(expected, log.ids()) << pump->name();
    EXPECT_FALSE(wrong_thread) << pump->name();
  }
}

TEST(RunOnTaskPump, SyncFromThePumpsOwnThreadRunsInlineAndAsyncQueues) {
  TaskPump* pump = GetTaskPump(kWorkThread);
  bool sync_ran_before_return = false;
  bool sync_done = false;
  winsys::DWORD sync_thread = 0;
  bool async_ran_before_return = true;
  size_t pending_after_async = 0;
  std::atomic<bool> async_ran{false};
  PostTask(
      kWorkThread,
      [&] {
        bool ran = false;
        auto inner = MakeRunnableTask([&] {
          ran = true;
          sync_thread = winsys::GetCurrentThreadId();
        });
        // The delay is ignored on this path.
        RunOnTaskPump(pump, inner, true, 60'000);
        sync_ran_before_return = ran;
        sync_done = inner->done();

        RunOnTaskPump(pump, MakeRunnableTask([&] { async_ran = true; }), false, 0);
        async_ran_before_return = async_ran;
        pending_after_async = pump->PendingTaskCount();
      },
      true);
  EXPECT_TRUE(sync_ran_before_return);
  EXPECT_TRUE(sync_done);
  EXPECT_EQ(pump->thread_id(), sync_thread);
  EXPECT_FALSE(async_ran_before_return);
  EXPECT_EQ(1u, pending_after_async);
  EXPECT_TRUE(WaitUntil([&] { return async_ran.load(); }));
}

// A synchronous post returns only once the task has run, from the main
// thread and from every other pump's thread, the IO pump's included.
TEST(RunOnTaskPump, SyncFromAnotherThreadWaitsForTheTask) {
  const struct {
    const char* caller;
    int from;  // -1: the main thread
    int to;
  } kCases[] = {
      {"main to WorkThread", -1, kWorkThread},
      {"main to IOThread", -1, kIOThread},
      {"IOThread to WorkThread", kIOThread, kWorkThread},
      {"IOThread to FileThread", kIOThread, kFileThread},
      {"WorkThread to IOThread", kWorkThread, kIOThread},
      {"FileThread to WorkThread", kFileThread, kWorkThread},
  };
  for (const auto& c : kCases) {
    std::atomic<bool> ran{false};
    bool ran_before_return = false;
    bool done_before_return = false;
    auto post = [&] {
      auto task = MakeRunnableTask([&] {
        // Long enough that a caller that did not wait would see it unfinished.
        std::this_thread::sleep_for(milliseconds(50));
        ran = true;
      });
      RunOnTaskPump(GetTaskPump(c.to), task, true, 0);
      ran_before_return = ran;
      done_before_return = task->done();
    };
    if (c.from < 0)
      post();
    else
      PostTask(c.from, post, true);
    EXPECT_TRUE(ran_before_return) << c.caller;
    EXPECT_TRUE(done_before_return) << c.caller;
  }
}

TEST(RunOnTaskPump, AsyncReturnsBeforeTheTaskRuns) {
  std::atomic<bool> release{false};
  std::atomic<bool> ran{false};
  PostTask(kFileThread, [&] {
    while (!release)
      std::this_thread::sleep_for(milliseconds(1));
    ran = true;
  });
  EXPECT_FALSE(ran);
  release = true;
  EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
}

TEST(RunOnTaskPump, NullPumpOrTaskDoesNothing) {
  bool ran = false;
  RunOnTaskPump(nullptr, MakeRunnableTask([&] { ran = true; }), true, 0);
  RunOnTaskPump(GetTaskPump(kWorkThread), nullptr, true, 0);
  EXPECT_FALSE(ran);
}

TEST(RunOnTaskPump, SyncDelayedPostReturnsAfterTheDelayOnTheMonotonicClock) {
  const double start = drav::MonotonicSeconds();
  double ran_at = 0;
  auto task = MakeRunnableTask([&] { ran_at = drav::MonotonicSeconds(); });
  RunOnTaskPump(GetTaskPump(kWorkThread), task, true, 1500);
  const double returned_at = drav::MonotonicSeconds();
  EXPECT_TRUE(task->done());
  EXPECT_GE(ran_at - start, 1.5);
  EXPECT_GE(returned_at, ran_at);
  // The pump wakes for the due time, not at its 30 s idle look.
  EXPECT_LT(returned_at - start, 10.0);
}

// Synchronous delayed posts in quick succession each run about their delay
// later, whatever the pump was doing when they came in.
TEST(RunOnTaskPump, ShortDelaysPostedBackToBackRunPromptly) {
  TaskPump* pump = NewTestPump();
  const double start = drav::MonotonicSeconds();
  for (int i = 0; i < 300; ++i)
    RunOnTaskPump(pump, MakeRunnableTask([] {}), true, 1);
  EXPECT_LT(drav::MonotonicSeconds() - start, 20.0);
}

// Many threads post to all pumps at once; each poster's tasks run in its own
// posting order, and none is lost.
TEST(RunOnTaskPump, ConcurrentPostersKeepTheirOrder) {
  constexpr int kPosters = 6;
  constexpr int kTasks = 200;
  RunLog logs[kPosters];
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([p, &logs] {
      const int type = p % 3;
      for (int i = 0; i < kTasks; ++i)
        PostTask(type, [p, i, &logs] { logs[p].Add(i); }, i == kTasks - 1, i % 7 == 0 ? 1 : 0);
    });
  }
  for (std::thread& poster : posters)
    poster.join();
  for (int p = 0; p < kPosters; ++p) {
    // The last task ran; delayed ones may still be due.
    ASSERT_TRUE(WaitUntil([&] { return logs[p].ids().size() == kTasks; })) << p;
    std::vector<int> ids = logs[p].ids();
    // Immediate tasks keep their order among themselves; the delayed ones
    // (every 7th) come later, in their own order.
    std::vector<int> immediate;
    std::vector<int> delayed;
    for (int id : ids)
      (id % 7 == 0 ? delayed : immediate).push_back(id);
    EXPECT_TRUE(std::is_sorted(immediate.begin(), immediate.end())) << p;
    EXPECT_TRUE(std::is_sorted(delayed.begin(), delayed.end())) << p;
  }
}

// The tests below step a fake monotonic clock: delayed tasks run when the
// clock says they are due, and the pump's waits are worked out from it.
std::atomic<double> g_now{1000.0};
double FakeNow() {
  return g_now.load();
}

class FakeClockPumpTest : public testing::Test {
 protected:
  FakeClockPumpTest() {
    g_now = 1000.0;
    drav::SetClockSourcesForTesting(&FakeNow, nullptr);
  }
  ~FakeClockPumpTest() override { drav::SetClockSourcesForTesting(nullptr, nullptr); }

  // Waits until the pump has slept once more after the clock read `now`,
  // and gives that sleep's length.
  static int64_t NextWaitAt(TaskPump* pump, double now, uint64_t after_count) {
    TaskPump::WaitRecord record;
    EXPECT_TRUE(WaitUntil([&] {
      record = pump->GetWaitRecordForTesting();
      return record.wait_count > after_count && record.last_now == now;
    })) << now;
    return record.last_wait_ms;
  }
};

TEST_F(FakeClockPumpTest, DelayedTasksRunInDueOrderAndEqualDuesInPostingOrder) {
  TaskPump* pump = NewTestPump();
  RunLog log;
  const struct {
    int id;
    uint64_t delay_ms;
  } kPosts[] = {{1, 1000}, {2, 1000}, {3, 500}, {4, 1000}, {5, 2000}, {6, 500}, {7, 0}};
  for (const auto& post : kPosts)
    pump->Post(MakeRunnableTask([&log, id = post.id] { log.Add(id); }), post.delay_ms);
  ASSERT_TRUE(WaitUntil([&] { return log.ids().size() == 1; }));
  EXPECT_EQ(std::vector<int>{7}, log.ids());

  // Nothing else is due until the clock says so.
  g_now = 1000.499;
  pump->Wake();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(std::vector<int>{7}, log.ids());

  g_now = 1001.0;
  pump->Wake();
  ASSERT_TRUE(WaitUntil([&] { return log.ids().size() == 6; }));
  EXPECT_EQ((std::vector<int>{7, 3, 6, 1, 2, 4}), log.ids());

  g_now = 1002.0;
  pump->Wake();
  ASSERT_TRUE(WaitUntil([&] { return log.ids().size() == 7; }));
  EXPECT_EQ(5, log.ids().back());
}

TEST_F(FakeClockPumpTest, WaitsUntilTheNextDueTimeRoundedToTheMillisecond) {
  TaskPump* pump = NewTestPump();
  // Nothing scheduled: the idle look every 30 s.
  EXPECT_EQ(30'000, NextWaitAt(pump, 1000.0, 0));

  std::atomic<bool> ran{false};
  pump->Post(MakeRunnableTask([&] { ran = true; }), 2000);  // due at 1002.0
  // The remaining time plus half a millisecond, truncated.
  const struct {
    double now;
    int64_t wait_ms;
  } kCases[] = {
      {1000.0, 2000}, {1001.25, 750},   {1001.9986, 1}, {1001.9994, 1},
      {1001.9996, 0}, {1001.99949, 1}, {1001.999, 1},  {1001.9984, 2},
  };
  for (const auto& c : kCases) {
    const uint64_t count = pump->GetWaitRecordForTesting().wait_count;
    g_now = c.now;
    pump->Wake();
    EXPECT_EQ(c.wait_ms, NextWaitAt(pump, c.now, count)) << c.now;
    EXPECT_FALSE(ran) << c.now;
  }

  g_now = 1002.0;
  pump->Wake();
  ASSERT_TRUE(WaitUntil([&] { return ran.load(); }));
  // With the list empty again, back to the idle wait.
  const uint64_t count = pump->GetWaitRecordForTesting().wait_count;
  g_now = 1003.0;
  pump->Wake();
  EXPECT_EQ(30'000, NextWaitAt(pump, 1003.0, count));
}

// A delayed task posted after the pump worked out its wait, but before it
// sleeps, still wakes it: the pump does not sleep the 30 s it worked out for
// an empty list.
TEST_F(FakeClockPumpTest, APostBetweenWorkingOutTheWaitAndSleepingIsNotMissed) {
  TaskPump* pump = NewTestPump();
  EXPECT_EQ(30'000, NextWaitAt(pump, 1000.0, 0));

  std::atomic<bool> ran{false};
  std::atomic<bool> fired{false};
  std::atomic<uint64_t> count_at_post{0};
  const std::function<void()> post_once = [&] {
    if (fired.exchange(true))
      return;
    count_at_post = pump->GetWaitRecordForTesting().wait_count;
    pump->Post(MakeRunnableTask([&] { ran = true; }), 1);  // due at 1000.0011
  };
  pump->SetBeforeWaitHookForTesting(&post_once);
  g_now = 1000.0001;
  pump->Wake();
  ASSERT_TRUE(WaitUntil([&] { return fired.load(); }));
  // The next sleep is for the new task: 1 ms + 0.5 ms, truncated.
  EXPECT_EQ(1, NextWaitAt(pump, 1000.0001, count_at_post));
  pump->SetBeforeWaitHookForTesting(nullptr);
  EXPECT_FALSE(ran);

  g_now = 1000.002;
  pump->Wake();
  EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
}

#ifndef NDEBUG
TEST(LockOrder, TakingTheDelayedLockUnderTheQueueLockStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::mutex queue_lock;
  std::mutex delayed_lock;
  // The documented order is fine.
  {
    internal::DelayedLockScope delayed(delayed_lock);
    internal::QueueLockScope queue(queue_lock);
  }
  EXPECT_DEATH(
      {
        internal::QueueLockScope queue(queue_lock);
        internal::DelayedLockScope delayed(delayed_lock);
      },
      "delayed lock taken while holding a queue lock");
}
#endif

}  // namespace
}  // namespace kro
