/*
 * These tests drive both timers on a single-thread task environment whose clock moves only when a
 * test fast-forwards it, so every run time is exact. Most tasks record env_.Now() into runs_. The
 * tests compare those times with the start time plus the delay, check IsRunning from inside tasks,
 * and count pending tasks to show that cancelled posts are gone.
 */
#include "base/task/timer.h"

#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/test/test_support.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using sequence_manager::test::SingleThreadTaskEnvironment;

class TimerTest : public testing::Test {
 public:
  SingleThreadTaskEnvironment env_;
  std::vector<TimeTicks> runs_;

  // Each call makes a task that appends the environment's current time to runs_, so the time of
  // each run can be checked exactly.
  RepeatableClosure RecordRun() {
    return BindRepeatable([](TimerTest* test) { test->runs_.push_back(test->env_.Now()); }, this);
  }
};

TEST_F(TimerTest, OneShotTimerRunsOnceAfterItsDelay) {
  OneShotTimer timer;
  // With the environment's clock, desired_run_time() can be compared exactly with start.
  timer.SetTickClock(&env_.time_domain());
  const TimeTicks start = env_.Now();
  // This starts true, so a false value can only come from the task seeing a stopped timer.
  bool running_inside = true;
  timer.Start(FROM_HERE, TimeDelta::Milliseconds(30),
              BindOneShot(
                  [](TimerTest* test, OneShotTimer* t, bool* running) {
                    *running = t->IsRunning();
                    test->runs_.push_back(test->env_.Now());
                  },
                  this, &timer, &running_inside));
  EXPECT_TRUE(timer.IsRunning());
  EXPECT_EQ(start + TimeDelta::Milliseconds(30), timer.desired_run_time());
  // 29 ms is one short of the delay. The following second holds exactly one run, at 30 ms.
  env_.FastForwardBy(TimeDelta::Milliseconds(29));
  EXPECT_TRUE(runs_.empty());
  env_.FastForwardBy(TimeDelta::Seconds(1));
  EXPECT_EQ((std::vector<TimeTicks>{start + TimeDelta::Milliseconds(30)}), runs_);
  // A fired one-shot timer stopped itself before its task ran.
  EXPECT_FALSE(running_inside);
  EXPECT_FALSE(timer.IsRunning());
}

TEST_F(TimerTest, ResetCancelsThePendingTaskAndPostsANewOne) {
  OneShotTimer timer;
  const TimeTicks start = env_.Now();
  timer.Start(FROM_HERE, TimeDelta::Milliseconds(30), RecordRun());
  env_.FastForwardBy(TimeDelta::Milliseconds(20));
  // Reset at 20 ms restarts the full 30 ms, so the run moves to 50 ms: there is none by 40 ms and
  // one by 60 ms.
  timer.Reset();
  env_.FastForwardBy(TimeDelta::Milliseconds(20));
  EXPECT_TRUE(runs_.empty());
  env_.FastForwardBy(TimeDelta::Milliseconds(20));
  EXPECT_EQ((std::vector<TimeTicks>{start + TimeDelta::Milliseconds(50)}), runs_);
  // Only one task was ever pending.
  EXPECT_EQ(0u, env_.manager()->GetPendingTaskCountForTesting());
}

TEST_F(TimerTest, ZeroAndNegativeDelaysRunNow) {
  for (TimeDelta delay : {TimeDelta(), TimeDelta::Milliseconds(-5), TimeDelta::Microseconds(-1)}) {
    OneShotTimer timer;
    timer.SetTickClock(&env_.time_domain());
    runs_.clear();
    const TimeTicks start = env_.Now();
    timer.Start(FROM_HERE, delay, RecordRun());
    // Delays below 1 µs are clamped to zero, so the run is due at start and RunUntilIdle runs it
    // without moving the clock.
    EXPECT_EQ(start, timer.desired_run_time());
    env_.RunUntilIdle();
    EXPECT_EQ((std::vector<TimeTicks>{start}), runs_);
  }
}

TEST_F(TimerTest, StopOfRepeatingTimerKeepsItsTaskOneShotDropsIt) {
  RepeatingTimer repeating;
  repeating.Start(FROM_HERE, TimeDelta::Milliseconds(10), RecordRun());
  repeating.Stop();
  EXPECT_FALSE(repeating.IsRunning());
  EXPECT_FALSE(repeating.user_task().is_null());
  env_.FastForwardBy(TimeDelta::Milliseconds(50));
  EXPECT_TRUE(runs_.empty());
  // Reset after Stop reuses the kept task, so the 25 ms that follow hold runs at 10 and 20 ms.
  repeating.Reset();
  env_.FastForwardBy(TimeDelta::Milliseconds(25));
  EXPECT_EQ(2u, runs_.size());
  repeating.Stop();

  struct Flag {
    bool* destroyed;
    explicit Flag(bool* d) : destroyed(d) {}
    // The move nulls the source, so only the last owner marks destruction, not the temporaries
    // that the binding moves from.
    Flag(Flag&& other) : destroyed(std::exchange(other.destroyed, nullptr)) {}
    ~Flag() {
      if (destroyed)
        *destroyed = true;
    }
  };
  bool destroyed = false;
  OneShotTimer one_shot;
  one_shot.Start(FROM_HERE, TimeDelta::Milliseconds(10),
                 BindOneShot([](Flag) {}, Flag(&destroyed)));
  // Stop drops the one-shot timer's task without running it, which destroys the bound Flag.
  one_shot.Stop();
  EXPECT_TRUE(destroyed);
}

TEST_F(TimerTest, RepeatingTimerFiresEveryPeriodAndIsRunningInsideItsTask) {
  RepeatingTimer timer;
  const TimeTicks start = env_.Now();
  bool running_inside = false;
  timer.Start(FROM_HERE, TimeDelta::Milliseconds(10),
              BindRepeatable(
                  [](TimerTest* test, RepeatingTimer* t, bool* running) {
                    *running = t->IsRunning();
                    test->runs_.push_back(test->env_.Now());
                  },
                  this, &timer, &running_inside));
  // 35 ms holds runs at 10, 20 and 30 ms, each timed from the run before it.
  env_.FastForwardBy(TimeDelta::Milliseconds(35));
  EXPECT_EQ((std::vector<TimeTicks>{start + TimeDelta::Milliseconds(10),
                                    start + TimeDelta::Milliseconds(20),
                                    start + TimeDelta::Milliseconds(30)}),
            runs_);
  // It rescheduled before running the task.
  EXPECT_TRUE(running_inside);
}

TEST_F(TimerTest, OneShotTaskMayRestartItsOwnTimer) {
  OneShotTimer timer;
  int runs = 0;
  RepeatableClosure restart;
  restart = BindRepeatable(
      [](OneShotTimer* t, int* n, RepeatableClosure* self) {
        // Runs 1 and 2 restart the timer from inside its own task. Run 3 does not, so the timer
        // ends stopped.
        if (++*n < 3)
          t->Start(FROM_HERE, TimeDelta::Milliseconds(5), OneShotClosure(*self));
      },
      &timer, &runs, &restart);
  timer.Start(FROM_HERE, TimeDelta::Milliseconds(5), OneShotClosure(restart));
  env_.FastForwardBy(TimeDelta::Seconds(1));
  EXPECT_EQ(3, runs);
  EXPECT_FALSE(timer.IsRunning());
}

TEST_F(TimerTest, RepeatingTaskThatStopsItsTimerCancelsTheNextRun) {
  RepeatingTimer timer;
  timer.Start(FROM_HERE, TimeDelta::Milliseconds(10),
              BindRepeatable(
                  [](TimerTest* test, RepeatingTimer* t) {
                    test->runs_.push_back(test->env_.Now());
                    // The next run was already posted when this task ran; this Stop cancels it and
                    // leaves nothing pending.
                    t->Stop();
                  },
                  this, &timer));
  env_.FastForwardBy(TimeDelta::Milliseconds(100));
  EXPECT_EQ(1u, runs_.size());
  EXPECT_FALSE(timer.IsRunning());
  EXPECT_EQ(0u, env_.manager()->GetPendingTaskCountForTesting());
}

TEST_F(TimerTest, DestroyingARunningTimerCancelsItsTask) {
  auto timer = std::make_unique<OneShotTimer>();
  timer->Start(FROM_HERE, TimeDelta::Milliseconds(10), RecordRun());
  // The timer's destructor cancels the task, so nothing has run 100 ms later.
  timer.reset();
  env_.FastForwardBy(TimeDelta::Milliseconds(100));
  EXPECT_TRUE(runs_.empty());
}

TEST_F(TimerTest, TimerPostsToTheRunnerItWasGiven) {
  sequence_manager::TaskQueue other =
      env_.manager()->CreateTaskQueue(sequence_manager::TaskQueueSpec{.name = 1});
  OneShotTimer timer;
  timer.SetTaskRunner(other.task_runner());
  scoped_refptr<SequencedTaskRunner> seen;
  timer.Start(
      FROM_HERE, TimeDelta::Milliseconds(1),
      BindOneShot(
          [](sequence_manager::internal::SequenceManagerImpl* m,
             scoped_refptr<SequencedTaskRunner>* out) { *out = m->GetTaskRunnerForCurrentTask(); },
          env_.manager(), &seen));
  env_.FastForwardBy(TimeDelta::Milliseconds(1));
  EXPECT_EQ(other.task_runner().get(), seen.get());
}

}  // namespace
}  // namespace base
