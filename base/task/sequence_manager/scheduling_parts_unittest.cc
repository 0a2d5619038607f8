// The small lock-free and heap parts of the sequence manager: the flag set,
// the operations controller, the work deduplicator, the task order, and the
// selector's choice between immediate and delayed work.

#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/sequence_manager/atomic_flag_set.h"
#include "base/task/sequence_manager/operations_controller.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/test/test_support.h"
#include "base/task/sequence_manager/work_deduplicator.h"
#include "gtest/gtest.h"

namespace base::sequence_manager::internal {
namespace {

TEST(AtomicFlagSetTest, RunsTheCallbacksOfRaisedFlagsOnce) {
  AtomicFlagSet set;
  std::vector<int> ran;
  std::vector<AtomicFlagSet::AtomicFlag> flags;
  for (int i = 0; i < 65; ++i)
    flags.push_back(
        set.AddFlag(BindRepeatable([](std::vector<int>* r, int n) { r->push_back(n); }, &ran, i)));
  flags[64].SetActive(true);  // the 65th flag lives in a second group
  flags[3].SetActive(true);
  flags[0].SetActive(true);
  flags[5].SetActive(true);
  flags[5].SetActive(false);
  set.RunActiveCallbacks();
  // Newest group first, lowest bit first within a group.
  EXPECT_EQ((std::vector<int>{64, 0, 3}), ran);
  ran.clear();
  set.RunActiveCallbacks();
  EXPECT_TRUE(ran.empty());

  // Releasing every flag frees the groups (the set's destructor checks).
  for (AtomicFlagSet::AtomicFlag& flag : flags)
    flag.ReleaseAtomicFlag();
  EXPECT_TRUE(flags[0].is_empty());
  // A released slot is reused.
  AtomicFlagSet::AtomicFlag again = set.AddFlag(BindRepeatable([] {}));
  again.ReleaseAtomicFlag();
}

TEST(AtomicFlagSetTest, FlagsRaisedFromManyThreadsAreAllSeen) {
  AtomicFlagSet set;
  std::atomic<int> runs{0};
  std::vector<AtomicFlagSet::AtomicFlag> flags;
  for (int i = 0; i < 100; ++i)
    flags.push_back(set.AddFlag(BindRepeatable([](std::atomic<int>* r) { ++*r; }, &runs)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&flags, t] {
      for (int i = t; i < 100; i += 4)
        flags[i].SetActive(true);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  set.RunActiveCallbacks();
  EXPECT_EQ(100, runs.load());
  for (AtomicFlagSet::AtomicFlag& flag : flags)
    flag.ReleaseAtomicFlag();
}

TEST(OperationsControllerTest, RefusesBeforeAcceptingAndAfterShutdown) {
  base::internal::OperationsController controller;
  EXPECT_FALSE(controller.TryBeginOperation());
  EXPECT_FALSE(controller.TryBeginOperation());
  // Refused attempts are reported and not carried into the accepting state.
  EXPECT_TRUE(controller.StartAcceptingOperations());
  {
    auto token = controller.TryBeginOperation();
    EXPECT_TRUE(token);
  }
  controller.ShutdownAndWaitForZeroOperations();
  EXPECT_FALSE(controller.TryBeginOperation());
  controller.ShutdownAndWaitForZeroOperations();  // a second call does nothing
}

TEST(OperationsControllerTest, ShutdownWithoutAcceptingReturnsAtOnce) {
  base::internal::OperationsController controller;
  EXPECT_FALSE(controller.TryBeginOperation());
  controller.ShutdownAndWaitForZeroOperations();
  EXPECT_FALSE(controller.TryBeginOperation());
}

TEST(OperationsControllerTest, ShutdownWaitsForAnOperationInProgress) {
  base::internal::OperationsController controller;
  controller.StartAcceptingOperations();
  std::atomic<bool> operation_ended{false};
  std::atomic<bool> begun{false};
  std::thread worker([&] {
    auto token = controller.TryBeginOperation();
    ASSERT_TRUE(token);
    begun = true;
    while (!operation_ended.load()) {
      // Ends once shutdown has started below.
      std::this_thread::yield();
      if (!controller.TryBeginOperation())
        operation_ended = true;
    }
  });
  while (!begun.load())
    std::this_thread::yield();
  controller.ShutdownAndWaitForZeroOperations();
  EXPECT_TRUE(operation_ended.load());
  worker.join();
}

TEST(WorkDeduplicatorTest, StateMachine) {
  using S = WorkDeduplicator::ShouldScheduleWork;
  WorkDeduplicator dedup;
  // Work requested before binding is scheduled at binding.
  EXPECT_EQ(S::kNotNeeded, dedup.OnWorkRequested());
  EXPECT_EQ(S::kScheduleImmediate, dedup.BindToCurrentThread());
  dedup.OnWorkStarted();
  EXPECT_EQ(S::kNotNeeded, dedup.DidCheckForMoreWork(WorkDeduplicator::NextTask::kIsDelayed));
  EXPECT_EQ(WorkDeduplicator::kIdle, dedup.state_for_testing());

  // Idle: the first request schedules, the rest do not.
  EXPECT_EQ(S::kScheduleImmediate, dedup.OnWorkRequested());
  EXPECT_EQ(S::kNotNeeded, dedup.OnWorkRequested());
  EXPECT_EQ(WorkDeduplicator::kDoWorkPending, dedup.state_for_testing());

  // Requests during DoWork are remembered and reported at its end.
  dedup.OnWorkStarted();
  EXPECT_EQ(S::kNotNeeded, dedup.OnDelayedWorkRequested());
  EXPECT_EQ(S::kNotNeeded, dedup.OnWorkRequested());
  EXPECT_EQ(S::kScheduleImmediate,
            dedup.DidCheckForMoreWork(WorkDeduplicator::NextTask::kIsDelayed));
  dedup.OnWorkStarted();
  EXPECT_EQ(S::kScheduleImmediate,
            dedup.DidCheckForMoreWork(WorkDeduplicator::NextTask::kIsImmediate));
  EXPECT_EQ(WorkDeduplicator::kDoWorkPending, dedup.state_for_testing());
}

TEST(TaskOrderTest, LexicographicAndFences) {
  const TimeTicks t = TimeTicks() + TimeDelta::Seconds(1);
  struct Case {
    TaskOrder a;
    TaskOrder b;
    bool a_less;
  };
  const Case kCases[] = {
      {TaskOrder(5, TimeTicks(), 9), TaskOrder(6, TimeTicks(), 0), true},
      // Same enqueue order: an immediate task goes before a delayed one.
      {TaskOrder(5, TimeTicks(), 9), TaskOrder(5, t, 0), true},
      {TaskOrder(5, t, 1), TaskOrder(5, t, 2), true},
      {TaskOrder(5, t, 2), TaskOrder(5, t, 2), false},
      // The sequence number is signed: a wrapped number sorts first.
      {TaskOrder(5, t, -1), TaskOrder(5, t, 0), true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.a_less, c.a < c.b);
    EXPECT_EQ(c.a_less, c.b > c.a);
  }
  // A task whose order equals the fence is blocked by it (>=).
  const TaskOrder fence = TaskOrder::CreateFenceForEnqueueOrder(7);
  EXPECT_TRUE(TaskOrder(7, TimeTicks(), 0) >= fence);
  EXPECT_FALSE(TaskOrder(6, t, 100) >= fence);
  EXPECT_TRUE(TaskOrder(2, TimeTicks(), 0) >= TaskOrder::BlockingFence());
}

TEST(WakeUpTest, EarliestAndLatestTimesByPolicy) {
  const TimeTicks t = TimeTicks() + TimeDelta::Milliseconds(100);
  const TimeDelta l = TimeDelta::Milliseconds(16);
  using subtle::DelayPolicy;
  struct Case {
    DelayPolicy policy;
    TimeTicks earliest;
    TimeTicks latest;
  };
  const Case kCases[] = {
      {DelayPolicy::kFlexibleNoSooner, t, t + l},
      {DelayPolicy::kFlexiblePreferEarly, t - l, t},
      {DelayPolicy::kPrecise, t, t},
  };
  for (const Case& c : kCases) {
    WakeUp wake_up{t, l, WakeUpResolution::kLow, c.policy};
    EXPECT_EQ(c.earliest, wake_up.earliest_time());
    EXPECT_EQ(c.latest, wake_up.latest_time());
  }
  // An infinite time stays infinite.
  EXPECT_TRUE((WakeUp{TimeTicks::Max(), l}).latest_time().is_max());
}

// The selector prefers the smaller task order, but after three delayed tasks
// chosen while immediate work waited, the immediate queue goes first.
TEST(TaskQueueSelectorTest, DelayedTasksCannotStarveImmediateOnes) {
  test::SingleThreadTaskEnvironment env;
  std::vector<std::string> order;
  auto record = [&order](std::string label) {
    return BindOneShot([](std::vector<std::string>* o, std::string l) { o->push_back(l); }, &order,
                       std::move(label));
  };
  env.time_domain().set_auto_advance(false);
  for (int i = 0; i < 5; ++i)
    env.runner()->PostDelayedTask(FROM_HERE, record("d" + std::to_string(i)),
                                  TimeDelta::Milliseconds(1));
  env.time_domain().Advance(TimeDelta::Milliseconds(1));
  // The delayed tasks become ripe at the first selection (one enqueue order,
  // after "first" but before the immediate tasks "first" posts).
  TaskQueue other = env.manager()->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ});
  other.task_runner()->PostTask(
      FROM_HERE, BindOneShot(
                     [](scoped_refptr<SingleThreadTaskRunner> runner, std::vector<std::string>* o) {
                       o->push_back("first");
                       for (int i = 0; i < 3; ++i) {
                         runner->PostTask(FROM_HERE, BindOneShot(
                                                         [](std::vector<std::string>* o2, int n) {
                                                           o2->push_back("i" + std::to_string(n));
                                                         },
                                                         o, i));
                       }
                     },
                     env.runner(), &order));
  env.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"first", "d0", "d1", "d2", "i0", "d3", "d4", "i1", "i2"}),
            order);
}

}  // namespace
}  // namespace base::sequence_manager::internal
