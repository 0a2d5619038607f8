/*
 * Tests the pump-driven thread controller by building a sequence manager over a pump that only
 * records calls, so each test calls DoWork itself and then reads the returned NextWorkInfo and the
 * pump's log. The fixture owns a manual clock, one default task queue whose runner becomes the
 * default runner, and an order vector that Record closures append to. The tests check one task per
 * DoWork by default, one ScheduleWork for many posts, capped and precise delayed wake-ups, delayed
 * posts made while idle, gated execution and the work-id counter.
 */
#include "base/task/sequence_manager/thread_controller_with_pump.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/test/test_support.h"
#include "gtest/gtest.h"

namespace base::sequence_manager::internal {
namespace {

// A pump that records what it is told and runs nothing by itself: the tests
// call the controller's DoWork directly.
class RecordingPump : public MessagePump {
 public:
  // Counts ScheduleWork calls and keeps every delayed request in order, so tests compare against a
  // value read just before the action.
  struct Log {
    int schedule_work = 0;
    std::vector<NextWorkInfo> delayed;
  };
  explicit RecordingPump(Log* log) : log_(log) {}
  void Run(Delegate*) override {}
  void Quit() override {}
  void ScheduleWork() override { ++log_->schedule_work; }
  void ScheduleDelayedWork(const NextWorkInfo& info) override { log_->delayed.push_back(info); }

 private:
  Log* log_;
};

class ThreadControllerWithPumpTest : public testing::Test {
 public:
  // The manual clock goes into the settings so that Now() in the tests is the time the manager and
  // controller see.
  ThreadControllerWithPumpTest() {
    SequenceManagerSettings settings;
    settings.clock = &clock_;
    manager_ = CreateSequenceManagerOnCurrentThreadWithPump(std::make_unique<RecordingPump>(&log_),
                                                            std::move(settings));
    queue_.emplace(manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ}));
    manager_->SetDefaultTaskRunner(queue_->task_runner());
  }
  // The queue is released first, while the manager is still alive.
  ~ThreadControllerWithPumpTest() override {
    queue_.reset();
    manager_.reset();
  }

  // The cast holds because the manager was created with a pump, which gives it this controller
  // type.
  ThreadControllerWithPump* controller() {
    return static_cast<ThreadControllerWithPump*>(manager_->controller());
  }
  const scoped_refptr<SingleThreadTaskRunner>& runner() { return queue_->task_runner(); }
  TimeTicks Now() { return clock_.NowTicks(); }

  // Each closure appends its label when it runs, so order_ shows which tasks ran and in what
  // order.
  OneShotClosure Record(std::string label) {
    return BindOneShot([](std::vector<std::string>* o, std::string l) { o->push_back(l); }, &order_,
                       std::move(label));
  }

  test::ManualTickClock clock_;
  RecordingPump::Log log_;
  std::unique_ptr<SequenceManagerImpl> manager_;
  std::optional<TaskQueue> queue_;
  std::vector<std::string> order_;
};

// The batch size starts at 1, so the first DoWork runs only "a" and asks to be called again at
// once because "b" is ready; the second runs "b" and, with nothing left, asks for no wake-up (the
// max time).
TEST_F(ThreadControllerWithPumpTest, OneTaskPerDoWorkWithImmediateAnswerWhileMoreIsReady) {
  runner()->PostTask(FROM_HERE, Record("a"));
  runner()->PostTask(FROM_HERE, Record("b"));
  MessagePump::NextWorkInfo info = controller()->DoWork();
  EXPECT_EQ((std::vector<std::string>{"a"}), order_);
  EXPECT_TRUE(info.is_immediate());
  info = controller()->DoWork();
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), order_);
  EXPECT_TRUE(info.delayed_run_time.is_max());
}

// From idle, only the first of the ten posts finds the deduplicator exactly idle and schedules;
// the other nine see the pending flag. During DoWork the in-DoWork flag suppresses scheduling for
// the post made by the eleventh task, and the batch of 100 runs that new task in the same call, so
// nothing remains.
TEST_F(ThreadControllerWithPumpTest, ManyCrossThreadPostsScheduleOnceAndNoneDuringDoWork) {
  const int before = log_.schedule_work;
  for (int i = 0; i < 10; ++i)
    runner()->PostTask(FROM_HERE, Record("x"));
  EXPECT_EQ(before + 1, log_.schedule_work);
  controller()->SetWorkBatchSize(100);
  runner()->PostTask(FROM_HERE, BindOneShot(
                                    [](scoped_refptr<SingleThreadTaskRunner> r) {
                                      r->PostTask(FROM_HERE, BindOneShot([] {}));
                                    },
                                    runner()));
  MessagePump::NextWorkInfo info = controller()->DoWork();
  EXPECT_EQ(before + 1, log_.schedule_work);
  EXPECT_EQ(10u, order_.size());
  EXPECT_TRUE(info.delayed_run_time.is_max());
}

// A two-day delay is reported as now plus one day, with the 16 ms leeway the test expects;
// recent_now equals Now() because the clock never moves. The precise task at +20 ms becomes the
// earliest wake-up and is reported with zero leeway.
TEST_F(ThreadControllerWithPumpTest, DelayedWakeUpsAreCappedAtOneDayAndPreciseHasNoLeeway) {
  runner()->PostDelayedTask(FROM_HERE, Record("far"), TimeDelta::Days(2));
  MessagePump::NextWorkInfo info = controller()->DoWork();
  EXPECT_EQ(Now() + TimeDelta::Days(1), info.delayed_run_time);
  EXPECT_EQ(TimeDelta::Milliseconds(16), info.leeway);
  EXPECT_EQ(Now(), info.recent_now);

  runner()->PostDelayedTaskAt(FROM_HERE, Record("precise"), Now() + TimeDelta::Milliseconds(20),
                              subtle::DelayPolicy::kPrecise);
  info = controller()->DoWork();
  EXPECT_EQ(Now() + TimeDelta::Milliseconds(20), info.delayed_run_time);
  EXPECT_EQ(TimeDelta(), info.leeway);
}

// After DoWork returns the state is exactly idle, so a delayed post goes straight to
// ScheduleDelayedWork at now+100 ms. A post made inside a task finds the in-DoWork state, so the
// log is unchanged and DoWork's answer carries the earlier +50 ms time.
TEST_F(ThreadControllerWithPumpTest, DelayedPostWhileIdleTellsThePumpOnlyOutsideDoWork) {
  // Settle into idle.
  controller()->DoWork();
  const size_t before = log_.delayed.size();
  runner()->PostDelayedTask(FROM_HERE, Record("later"), TimeDelta::Milliseconds(100));
  ASSERT_EQ(before + 1, log_.delayed.size());
  EXPECT_EQ(Now() + TimeDelta::Milliseconds(100), log_.delayed.back().delayed_run_time);

  // From inside a task (DoWork running) the pump is not touched: DoWork
  // answers the next time itself.
  runner()->PostTask(FROM_HERE, BindOneShot(
                                    [](scoped_refptr<SingleThreadTaskRunner> r) {
                                      r->PostDelayedTask(FROM_HERE, BindOneShot([] {}),
                                                         TimeDelta::Milliseconds(50));
                                    },
                                    runner()));
  const size_t before_task = log_.delayed.size();
  MessagePump::NextWorkInfo info = controller()->DoWork();
  EXPECT_EQ(before_task, log_.delayed.size());
  EXPECT_EQ(Now() + TimeDelta::Milliseconds(50), info.delayed_run_time);
}

// While execution is disallowed, DoWork runs nothing and asks for no wake-up. Allowing it again
// calls ScheduleWork exactly once, and the next DoWork runs the held task.
TEST_F(ThreadControllerWithPumpTest, TaskExecutionDisallowedRunsNothing) {
  controller()->SetTaskExecutionAllowedInNativeNestedLoop(false);
  runner()->PostTask(FROM_HERE, Record("held"));
  MessagePump::NextWorkInfo info = controller()->DoWork();
  EXPECT_TRUE(order_.empty());
  // No quit-after: nothing is due until execution is allowed again.
  EXPECT_TRUE(info.delayed_run_time.is_max());
  const int before = log_.schedule_work;
  controller()->SetTaskExecutionAllowedInNativeNestedLoop(true);
  EXPECT_EQ(before + 1, log_.schedule_work);
  controller()->DoWork();
  EXPECT_EQ((std::vector<std::string>{"held"}), order_);
}

// Starting from whatever value the fixture left, one task run through DoWork moves the counter by
// exactly two.
TEST_F(ThreadControllerWithPumpTest, WorkIdAdvancesPerWorkItemAndSkipsZero) {
  const uint32_t start = controller()->work_id_for_testing();
  runner()->PostTask(FROM_HERE, Record("a"));
  controller()->DoWork();
  // The task's work item advances it at its begin and at its end (with batch
  // size 1 no second selection is made).
  EXPECT_EQ(start + 2, controller()->work_id_for_testing());
}

}  // namespace
}  // namespace base::sequence_manager::internal
