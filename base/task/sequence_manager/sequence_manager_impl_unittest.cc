/*
 * Tests SequenceManagerImpl on the test's own thread by posting labelled tasks and checking the
 * order they run in. The fixture builds a manager over a counting pump with a manual clock and, by
 * default, a virtual time domain that jumps straight to the next delayed run time. It then creates
 * one default queue whose runner becomes the thread's default. Record appends a label to order_
 * when its task runs, RunLoop drives the manager, and table-driven tests clear order_ and drain
 * before each case so that cases stay apart. A few tests step the manager by hand through
 * OnBeginWork, SelectNextTask and DidRunTask to stop between two tasks.
 */
#include "base/task/sequence_manager/sequence_manager_impl.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/debug/crash_logging.h"
#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/message_loop/message_pump_default.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/run_loop.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/test/test_support.h"
#include "base/task/task_annotator.h"
#include "base/threading/platform_thread.h"
#include "base/trace_event/trace_recorder.h"
#include "gtest/gtest.h"

namespace base::sequence_manager {
namespace {

using internal::SequenceManagerImpl;
using internal::TaskQueueImpl;
using test::CountingMessagePump;
using test::ManualTickClock;
using test::VirtualTimeDomain;

// A sequence manager bound to the test's thread with a counting default pump.
class SequenceManagerTest : public testing::Test {
 public:
  // The clock goes in through the settings before the manager exists. With use_virtual_time the
  // time domain is installed before the default queue is created, and Now() then follows
  // time_domain_; without it, Now() follows clock_.
  explicit SequenceManagerTest(bool use_virtual_time = true) {
    SequenceManagerSettings settings;
    settings.clock = &clock_;
    // The counting pump writes into pump_counters_, which tests read to see how many ScheduleWork
    // calls and which delayed run times the manager handed to the pump.
    manager_ = CreateSequenceManagerOnCurrentThreadWithPump(
        std::make_unique<CountingMessagePump>(&pump_counters_), std::move(settings));
    if (use_virtual_time)
      manager_->SetTimeDomain(&time_domain_);
    // The queue is kept in an optional so that tests and the destructor can drop it and build it
    // again.
    queue_.emplace(manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ}));
    // Code that asks the thread for its default runner now posts to queue_.
    manager_->SetDefaultTaskRunner(runner());
  }

  // Drops the queue before the manager that made it, while clock_, time_domain_ and
  // pump_counters_, which the manager was given pointers to, are still alive.
  ~SequenceManagerTest() override {
    queue_.reset();
    manager_.reset();
  }

  // Valid only while queue_ holds a queue; tests that reset queue_ emplace a new one before
  // runner() is used again.
  const scoped_refptr<SingleThreadTaskRunner>& runner() { return queue_->task_runner(); }

  // Replaces the manager by one over a plain default pump with
  // `priority_count` priorities (default 1), with a default queue.
  void RecreateOverDefaultPump(uint8_t priority_count) {
    // The old queue goes before the old manager. The new manager has no time domain and no
    // counting pump, so Now() follows clock_ and pump_counters_ no longer change.
    queue_.reset();
    manager_.reset();
    SequenceManagerSettings settings;
    settings.clock = &clock_;
    settings.priority_count = priority_count;
    // New queues start at priority 1. With 3 priorities, a queue set to 0 runs ahead of them and
    // one set to 2 runs after them, as PrioritiesAndLowPriorityFlag expects.
    settings.default_priority = 1;
    manager_ = CreateSequenceManagerOnCurrentThreadWithPump(
        std::make_unique<MessagePumpDefault>(), std::move(settings));
    queue_.emplace(manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ}));
    manager_->SetDefaultTaskRunner(runner());
  }
  // Raw pointer to the default queue's implementation, used for fences, priorities and test hooks;
  // it dangles once queue_ is reset.
  TaskQueueImpl* queue() { return queue_->get(); }
  TimeTicks Now() { return manager_->NowTicks(); }

  // Appends `label` to the order when the task runs.
  OneShotClosure Record(std::string label) {
    // The label is moved into the bound state and order_ is bound by pointer. The closure must
    // therefore run or be destroyed before the fixture ends; tasks posted from other threads still
    // push on the manager's thread, where they run.
    return BindOneShot([](std::vector<std::string>* order, std::string l) { order->push_back(l); },
                       &order_, std::move(label));
  }

  // With the auto-advancing virtual time this also runs delayed tasks, because time jumps to each
  // due time once nothing else is ready.
  void RunUntilIdle() { RunLoop().RunUntilIdle(); }

  // Runs until idle and expects `before`; then lifts the queue's fence, if
  // any, runs again and expects `after` to have followed.
  void ExpectOrderAroundFenceRemoval(const std::vector<std::string>& before,
                                     const std::vector<std::string>& after,
                                     const char* name) {
    RunUntilIdle();
    EXPECT_EQ(before, order_) << name;
    // Only an active fence is removed. Cases without a fence just run again, and with an empty
    // `after` they expect nothing new.
    if (queue()->HasActiveFence())
      queue()->RemoveFence();
    RunUntilIdle();
    // order_ is not cleared between the two runs, so the second expectation is `before` followed
    // by `after`: {"outer"} and {"own 1", "other"} give {"outer", "own 1", "other"}.
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(expected, order_) << name;
  }

  // Manual clock read by the manager; tests without a time domain move it by hand with Advance.
  ManualTickClock clock_;
  // Installed only when use_virtual_time is set; set_auto_advance(false) makes a test move time
  // itself with Advance.
  VirtualTimeDomain time_domain_;
  // Filled by the counting pump and read with load(), so posts from other threads can bump them
  // while the test reads.
  CountingMessagePump::Counters pump_counters_;
  std::unique_ptr<SequenceManagerImpl> manager_;
  std::optional<TaskQueue> queue_;
  // Labels of the tasks that ran, in run order; table-driven tests clear it at the start of each
  // case.
  std::vector<std::string> order_;
};

TEST_F(SequenceManagerTest, ImmediateAndDelayedTasksRunInTaskOrder) {
  // Two tasks share the 10 ms run time; "a" is posted before "b" and is expected to run first. The
  // 5 ms task is posted between them but is due earlier.
  runner()->PostDelayedTask(FROM_HERE, Record("delayed 10ms a"), TimeDelta::Milliseconds(10));
  runner()->PostDelayedTask(FROM_HERE, Record("delayed 5ms"), TimeDelta::Milliseconds(5));
  runner()->PostDelayedTask(FROM_HERE, Record("delayed 10ms b"), TimeDelta::Milliseconds(10));
  runner()->PostTask(FROM_HERE, Record("immediate 1"));
  runner()->PostTask(FROM_HERE, Record("immediate 2"));
  // Taken after the posts; virtual time has not moved yet, so the delays still count from here.
  const TimeTicks start = Now();
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"immediate 1", "immediate 2", "delayed 5ms", "delayed 10ms a",
                                      "delayed 10ms b"}),
            order_);
  // Virtual time jumped exactly to the last run time.
  EXPECT_EQ(TimeDelta::Milliseconds(10), Now() - start);
}

// The same fixture on a manual clock without a time domain, so that leeway
// and the pump's delayed wake-ups are real.
class SequenceManagerRealWakeUpTest : public SequenceManagerTest {
 protected:
  // Without a time domain, RunUntilIdle never moves time: a test must call clock_.Advance to make
  // a delayed task due.
  SequenceManagerRealWakeUpTest() : SequenceManagerTest(/*use_virtual_time=*/false) {}
};

TEST_F(SequenceManagerTest, EqualRunTimesKeepPostingOrderAndShareOneEnqueueOrder) {
  std::vector<EnqueueOrder> orders;
  // Each task records its label and also its own enqueue order, read from the task the annotator
  // reports as currently running.
  auto record_order = [&](const char* label) {
    return BindOneShot(
        [](std::vector<std::string>* order, std::vector<EnqueueOrder>* orders,
           SequenceManagerImpl* manager, const char* l) {
          order->push_back(l);
          orders->push_back(
              static_cast<const Task*>(TaskAnnotator::CurrentTaskForThread())->enqueue_order());
        },
        &order_, &orders, manager_.get(), label);
  };
  // Three posts with the same 7 ms delay: they are expected to become ripe together, share one
  // enqueue order, and still run in posting order.
  for (const char* label : {"a", "b", "c"})
    runner()->PostDelayedTask(FROM_HERE, record_order(label), TimeDelta::Milliseconds(7));
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), order_);
  ASSERT_EQ(3u, orders.size());
  EXPECT_EQ(orders[0], orders[1]);
  EXPECT_EQ(orders[1], orders[2]);
}

TEST_F(SequenceManagerTest, DelayedTaskThatBecameRipeBeforeAnImmediateOneRunsFirst) {
  // With auto-advance off, time moves only through Advance, so the test controls exactly when the
  // delayed task is due relative to the immediate post.
  time_domain_.set_auto_advance(false);
  runner()->PostDelayedTask(FROM_HERE, Record("delayed"), TimeDelta::Milliseconds(5));
  // The delayed task is now due, but it has not yet been moved into a work queue.
  time_domain_.Advance(TimeDelta::Milliseconds(5));
  // The delayed task gets its enqueue order when it becomes ripe, which is
  // when the next task is selected: after this post.
  runner()->PostTask(FROM_HERE, Record("immediate"));
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"immediate", "delayed"}), order_);
}

TEST_F(SequenceManagerRealWakeUpTest, LeewayAndDelayPolicyOfWakeUps) {
  struct Case {
    const char* name;
    subtle::DelayPolicy policy;
    TimeDelta delay;
    subtle::DelayPolicy expected_policy;
    TimeDelta expected_earliest;
    TimeDelta expected_latest;
  };
  using subtle::DelayPolicy;
  // The leeway the manager is expected to give each wake-up. For a 100 ms delay: no-sooner gives
  // the window 100 ms to 116 ms; prefer-early gives 84 ms to 100 ms.
  const TimeDelta leeway = TimeDelta::Milliseconds(16);
  // The last two cases put the expected boundary between 35 ms and 36 ms: a precise delay of 35 ms
  // stays precise with a zero-width window, while 36 ms is reported as no-sooner with the full
  // leeway after it.
  const Case kCases[] = {
      {"no sooner", DelayPolicy::kFlexibleNoSooner, TimeDelta::Milliseconds(100),
       DelayPolicy::kFlexibleNoSooner, TimeDelta::Milliseconds(100),
       TimeDelta::Milliseconds(100) + leeway},
      {"prefer early", DelayPolicy::kFlexiblePreferEarly, TimeDelta::Milliseconds(100),
       DelayPolicy::kFlexiblePreferEarly, TimeDelta::Milliseconds(100) - leeway,
       TimeDelta::Milliseconds(100)},
      {"precise 35ms stays precise", DelayPolicy::kPrecise, TimeDelta::Milliseconds(35),
       DelayPolicy::kPrecise, TimeDelta::Milliseconds(35), TimeDelta::Milliseconds(35)},
      {"precise 36ms becomes no sooner", DelayPolicy::kPrecise, TimeDelta::Milliseconds(36),
       DelayPolicy::kFlexibleNoSooner, TimeDelta::Milliseconds(36),
       TimeDelta::Milliseconds(36) + leeway},
  };
  for (const Case& c : kCases) {
    // A fresh queue for each case, so the queue's next wake-up is that of this case's single task;
    // the queue is destroyed at the end of the iteration.
    TaskQueue queue = manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ});
    const TimeTicks start = Now();
    queue.task_runner()->PostDelayedTaskAt(FROM_HERE, BindOneShot([] {}), start + c.delay,
                                           c.policy);
    // Asks the queue itself, not the pump, for the wake-up it wants.
    std::optional<WakeUp> wake_up = queue->GetNextDesiredWakeUp();
    ASSERT_TRUE(wake_up) << c.name;
    EXPECT_EQ(c.expected_policy, wake_up->delay_policy) << c.name;
    EXPECT_EQ(leeway, wake_up->leeway) << c.name;
    EXPECT_EQ(start + c.expected_earliest, wake_up->earliest_time()) << c.name;
    EXPECT_EQ(start + c.expected_latest, wake_up->latest_time()) << c.name;
  }
}

TEST_F(SequenceManagerRealWakeUpTest, PreferEarlyTaskIsRipeAtItsEarliestTime) {
  // Both tasks are due at 100 ms; the prefer-early one may run from 100 − 16 = 84 ms onward, the
  // no-sooner one only from 100 ms.
  runner()->PostDelayedTaskAt(FROM_HERE, Record("prefer early"),
                              Now() + TimeDelta::Milliseconds(100),
                              subtle::DelayPolicy::kFlexiblePreferEarly);
  runner()->PostDelayedTaskAt(FROM_HERE, Record("no sooner"), Now() + TimeDelta::Milliseconds(100),
                              subtle::DelayPolicy::kFlexibleNoSooner);
  // At 84 ms only the prefer-early task is ripe.
  clock_.Advance(TimeDelta::Milliseconds(84));
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"prefer early"}), order_);
  // At 99 ms the no-sooner task is still not due, so nothing new runs.
  clock_.Advance(TimeDelta::Milliseconds(15));
  RunUntilIdle();
  EXPECT_EQ(1u, order_.size());
  // At 100 ms it runs.
  clock_.Advance(TimeDelta::Milliseconds(1));
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"prefer early", "no sooner"}), order_);
}

TEST_F(SequenceManagerRealWakeUpTest, PumpIsAskedToWakeAtTheEarliestTimeCappedAtOneDay) {
  const TimeTicks start = Now();
  runner()->PostDelayedTask(FROM_HERE, Record("later"), TimeDelta::Milliseconds(250));
  // The pump receives the run time as microseconds since the zero TimeTicks; here that is start
  // plus 250 ms.
  EXPECT_EQ((start + TimeDelta::Milliseconds(250) - TimeTicks()).InMicroseconds(),
            pump_counters_.last_delayed_run_time_us.load());
  TaskQueue far_queue = manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ});
  // A 2-day task on another queue does not replace the earlier 250 ms wake-up.
  far_queue.task_runner()->PostDelayedTask(FROM_HERE, Record("far"), TimeDelta::Days(2));
  // The earlier wake-up stays on top.
  EXPECT_EQ((start + TimeDelta::Milliseconds(250) - TimeTicks()).InMicroseconds(),
            pump_counters_.last_delayed_run_time_us.load());
  queue_.reset();  // drops "later"
  // With only the 2-day task left, the wake-up handed to the pump is expected to be capped at one
  // day from start.
  EXPECT_EQ((start + TimeDelta::Days(1) - TimeTicks()).InMicroseconds(),
            pump_counters_.last_delayed_run_time_us.load());
  // Rebuilds the default queue so that runner() and the destructor find a queue again.
  queue_.emplace(manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ}));
}

TEST_F(SequenceManagerTest, CancelledDelayedTasksNeverRun) {
  DelayedTaskHandle first =
      runner()->PostCancelableDelayedTask(FROM_HERE, Record("first"), TimeDelta::Milliseconds(10));
  DelayedTaskHandle second =
      runner()->PostCancelableDelayedTask(FROM_HERE, Record("second"), TimeDelta::Milliseconds(20));
  DelayedTaskHandle third =
      runner()->PostCancelableDelayedTask(FROM_HERE, Record("third"), TimeDelta::Milliseconds(30));
  EXPECT_TRUE(first.IsValid());
  // The queue's scheduled wake-up is that of its earliest task, the 10 ms one.
  ASSERT_TRUE(queue()->scheduled_wake_up_for_testing());
  const TimeTicks first_time = queue()->scheduled_wake_up_for_testing()->time;

  // Cancelling a task that is not the top leaves the wake-up alone.
  second.CancelTask();
  // A cancelled handle reports invalid at once.
  EXPECT_FALSE(second.IsValid());
  EXPECT_EQ(first_time, queue()->scheduled_wake_up_for_testing()->time);
  // The cancelled 20 ms task leaves the delayed incoming queue: 3 tasks become 2.
  EXPECT_EQ(2u, queue()->delayed_incoming_queue_size());

  // Cancelling the top recomputes it.
  first.CancelTask();
  // With the 10 ms task gone, the top is the 30 ms task: first_time is start + 10 ms, so the new
  // wake-up is start + 30 ms.
  EXPECT_EQ(first_time + TimeDelta::Milliseconds(20),
            queue()->scheduled_wake_up_for_testing()->time);
  // The handle is already invalid, so this call is expected to do nothing.
  second.CancelTask();  // a second cancel does nothing

  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"third"}), order_);
  // A handle whose task has run reports invalid too.
  EXPECT_FALSE(third.IsValid());
}

TEST_F(SequenceManagerTest, TaskCancelledAfterSelectionRunsNothing) {
  DelayedTaskHandle handle;
  // The observer cancels the task from WillProcessTask, which runs after the task was selected and
  // before it runs.
  struct CancellingObserver : TaskObserver {
    DelayedTaskHandle* handle;
    void WillProcessTask(const PendingTask&, bool) override {
      // The check keeps a second notification from cancelling through an invalid handle.
      if (handle->IsValid())
        handle->CancelTask();
    }
    void DidProcessTask(const PendingTask&) override {}
  } observer;
  observer.handle = &handle;
  handle = runner()->PostCancelableDelayedTask(FROM_HERE, Record("cancelled"),
                                               TimeDelta::Milliseconds(1));
  // Added after the post and removed before the observer leaves scope.
  manager_->AddTaskObserver(&observer);
  RunUntilIdle();
  manager_->RemoveTaskObserver(&observer);
  // Even though it was already selected, the cancelled task is expected never to run.
  EXPECT_TRUE(order_.empty());
}

// Posts made by a running task interleave with another thread's posts in
// posting order, whichever store of the queue each lands in, and a fence or a
// blocking fence set by the task still holds them back.
TEST_F(SequenceManagerTest, PostsFromARunningTaskKeepPostingOrder) {
  enum class Setting { kNone, kFenceAtNow, kBlockingFence };
  struct Case {
    const char* name;
    Setting setting;
    std::vector<std::string> before_release;
    std::vector<std::string> after_release;
  };
  // With a fence set by "outer", everything posted after it is held. Once the fence is lifted, the
  // held tasks run in posting order, the other thread's post included.
  const Case kCases[] = {
      {"no setting", Setting::kNone, {"outer", "own 1", "other", "own 2", "own 3"}, {}},
      {"fence", Setting::kFenceAtNow, {"outer"}, {"own 1", "other", "own 2", "own 3"}},
      {"blocking fence", Setting::kBlockingFence, {"outer"}, {"own 1", "other", "own 2", "own 3"}},
  };
  for (const Case& c : kCases) {
    // Clears the record and drains leftovers so that each case starts from an empty queue.
    order_.clear();
    RunUntilIdle();
    runner()->PostTask(
        FROM_HERE,
        BindOneShot(
            [](SequenceManagerTest* test, Setting setting) {
              test->order_.push_back("outer");
              // A fence at now holds back the tasks posted after this point.
              if (setting == Setting::kFenceAtNow)
                test->queue()->InsertFence(TaskQueueImpl::InsertFencePosition::kNow);
              // A fence at the beginning of time blocks every task of the queue, including ones
              // already queued.
              if (setting == Setting::kBlockingFence)
                test->queue()->InsertFence(TaskQueueImpl::InsertFencePosition::kBeginningOfTime);
              test->runner()->PostTask(FROM_HERE, test->Record("own 1"));
              // Posted from another thread while this task runs, after
              // "own 1" and before "own 2".
              std::thread([test] { test->runner()->PostTask(FROM_HERE, test->Record("other")); })
                  .join();
              test->runner()->PostTask(FROM_HERE, test->Record("own 2"));
              test->runner()->PostTask(FROM_HERE, test->Record("own 3"));
            },
            this, c.setting));
    // Runs, checks the held part, lifts the fence if one is active, and checks what follows.
    ExpectOrderAroundFenceRemoval(c.before_release, c.after_release, c.name);
  }
}

TEST_F(SequenceManagerTest, FenceAtNowHoldsBackLaterTasksUntilRemoved) {
  runner()->PostTask(FROM_HERE, Record("before"));
  // "before" was posted ahead of the fence and is expected to pass it; "after" and the delayed
  // post come behind it.
  queue()->InsertFence(TaskQueueImpl::InsertFencePosition::kNow);
  runner()->PostTask(FROM_HERE, Record("after"));
  runner()->PostDelayedTask(FROM_HERE, Record("delayed after"), TimeDelta::Milliseconds(1));
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"before"}), order_);
  EXPECT_TRUE(queue()->HasActiveFence());

  // Counts ScheduleWork calls to check that removing the fence wakes the pump exactly once for the
  // held work.
  const int wake_ups_before = pump_counters_.schedule_work.load();
  queue()->RemoveFence();
  EXPECT_EQ(wake_ups_before + 1, pump_counters_.schedule_work.load());
  RunUntilIdle();
  // The delayed task, due 1 ms after it was posted, is also held until the fence goes and then
  // runs after "after".
  EXPECT_EQ((std::vector<std::string>{"before", "after", "delayed after"}), order_);
}

TEST_F(SequenceManagerTest, BlockingFenceBlocksEverything) {
  runner()->PostTask(FROM_HERE, Record("queued"));
  // The blocking fence also holds "queued", which was posted before it.
  queue()->InsertFence(TaskQueueImpl::InsertFencePosition::kBeginningOfTime);
  RunUntilIdle();
  EXPECT_TRUE(order_.empty());
  EXPECT_TRUE(queue()->BlockedByFence());

  // A queue with no tasks at all still reports itself blocked by a blocking fence.
  TaskQueue empty = manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ});
  empty->InsertFence(TaskQueueImpl::InsertFencePosition::kBeginningOfTime);
  EXPECT_TRUE(empty->BlockedByFence());

  queue()->RemoveFence();
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"queued"}), order_);
}

// A delayed fence counts as active only once its time has passed, but a task
// posted at its very time is already held back (and makes it a real fence).
TEST_F(SequenceManagerTest, DelayedFenceTakesEffectAtItsTime) {
  // Both queues opt in to delayed fences in their spec. "fenced" receives posts; "idle" never
  // does, to show how the fence turns active without tasks.
  TaskQueue fenced =
      manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ, .delayed_fence_allowed = true});
  TaskQueue idle =
      manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ, .delayed_fence_allowed = true});
  // Auto-advance is off so that Now() lands exactly on fence_time, and neither before nor after
  // it.
  time_domain_.set_auto_advance(false);
  const TimeTicks fence_time = Now() + TimeDelta::Milliseconds(10);
  fenced->InsertFenceAt(fence_time);
  idle->InsertFenceAt(fence_time);
  // Posted before the fence time, so it runs.
  fenced.task_runner()->PostTask(FROM_HERE, Record("before fence"));
  RunUntilIdle();
  EXPECT_FALSE(fenced->HasActiveFence());

  time_domain_.Advance(TimeDelta::Milliseconds(10));
  ASSERT_EQ(fence_time, Now());
  EXPECT_FALSE(fenced->HasActiveFence()) << "its time has come but not passed";
  EXPECT_FALSE(idle->HasActiveFence()) << "its time has come but not passed";
  // Posted exactly at the fence time: it is held back, and the existing expectation states it
  // activates the fence.
  fenced.task_runner()->PostTask(FROM_HERE, Record("at fence"));
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"before fence"}), order_);
  EXPECT_TRUE(fenced->HasActiveFence()) << "the task at the fence's time activated it";

  // Past its time a delayed fence is active before any task activated it.
  time_domain_.Advance(TimeDelta::Milliseconds(1));
  // One more millisecond makes the delayed fence active on "idle", where no task ever reached it.
  EXPECT_TRUE(idle->HasActiveFence());
  fenced.task_runner()->PostTask(FROM_HERE, Record("after fence"));
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"before fence"}), order_);
  // Removing the fence releases both held tasks in posting order.
  fenced->RemoveFence();
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"before fence", "at fence", "after fence"}), order_);
}

TEST_F(SequenceManagerTest, NonNestableTasksWaitOutNestedRunLoops) {
  runner()->PostTask(FROM_HERE, BindOneShot(
                                    [](SequenceManagerTest* test) {
                                      test->order_.push_back("outer");
                                      // Non-nestable posts made inside a task must wait until that
                                      // task's loop level ends; they cannot run in the nested loop
                                      // below.
                                      test->runner()->PostNonNestableTask(
                                          FROM_HERE, test->Record("non-nestable 1"));
                                      test->runner()->PostNonNestableTask(
                                          FROM_HERE, test->Record("non-nestable 2"));
                                      test->runner()->PostTask(FROM_HERE, test->Record("nestable"));
                                      // A nested loop that may run application tasks; the quit is
                                      // posted after "nestable", so the nested loop runs "posted
                                      // before nesting" and "nestable" and then stops.
                                      RunLoop nested(RunLoop::Type::kNestableTasksAllowed);
                                      test->runner()->PostTask(FROM_HERE, nested.QuitClosure());
                                      nested.Run();
                                      test->order_.push_back("outer done");
                                    },
                                    this));
  runner()->PostTask(FROM_HERE, Record("posted before nesting"));
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"outer", "posted before nesting", "nestable", "outer done",
                                      "non-nestable 1", "non-nestable 2"}),
            order_);
  // The deferred non-nestable tasks have all run, so none remain in the deferred list.
  EXPECT_EQ(0u, manager_->non_nestable_task_count_for_testing());
}

TEST_F(SequenceManagerTest, DeferredNonNestableTasksGoAheadOfTasksPostedMeanwhile) {
  runner()->PostTask(FROM_HERE,
                     BindOneShot(
                         [](SequenceManagerTest* test) {
                           // Both are deferred while the nested loop below is running.
                           test->runner()->PostNonNestableTask(FROM_HERE, test->Record("n1"));
                           test->runner()->PostNonNestableTask(FROM_HERE, test->Record("n2"));
                           RunLoop nested(RunLoop::Type::kNestableTasksAllowed);
                           nested.RunUntilIdle();
                           // Both waited out the nested loop.
                           EXPECT_TRUE(test->order_.empty());
                           // Posted after the nested loop and before the outer task returns; the
                           // deferred tasks are expected to run ahead of it.
                           test->runner()->PostTask(FROM_HERE, test->Record("posted meanwhile"));
                         },
                         this));
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"n1", "n2", "posted meanwhile"}), order_);
}

TEST_F(SequenceManagerTest, QuitBeforeRunReturnsAtOnce) {
  RunLoop run_loop;
  // A quit before Run makes Run return without running anything.
  run_loop.Quit();
  runner()->PostTask(FROM_HERE, Record("not run"));
  run_loop.Run();
  EXPECT_TRUE(order_.empty());
  // The task stayed queued and runs on the next drain.
  RunUntilIdle();
  EXPECT_EQ(1u, order_.size());
}

TEST_F(SequenceManagerTest, QuitOfOuterLoopTakesEffectWhenInnerEnds) {
  RunLoop outer;
  runner()->PostTask(FROM_HERE, BindOneShot(
                                    [](SequenceManagerTest* test, RunLoop* outer_loop) {
                                      // Quitting the outer loop from inside one of its tasks does
                                      // not stop this inner loop, which runs until its own quit
                                      // task.
                                      RunLoop inner(RunLoop::Type::kNestableTasksAllowed);
                                      outer_loop->Quit();
                                      test->runner()->PostTask(FROM_HERE,
                                                               test->Record("inner task"));
                                      test->runner()->PostTask(FROM_HERE, inner.QuitClosure());
                                      inner.Run();
                                      test->order_.push_back("inner ended");
                                      // Posted after the inner loop ended; outer.Run returns when
                                      // this task returns, so "after" has not run yet when
                                      // outer.Run returns.
                                      test->runner()->PostTask(FROM_HERE, test->Record("after"));
                                    },
                                    this, &outer));
  outer.Run();
  EXPECT_EQ((std::vector<std::string>{"inner task", "inner ended"}), order_);
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"inner task", "inner ended", "after"}), order_);
}

TEST_F(SequenceManagerTest, NestedDefaultLoopRunsNoApplicationTasks) {
  runner()->PostTask(FROM_HERE, BindOneShot(
                                    [](SequenceManagerTest* test) {
                                      // The nested loop is idle at once, because it may not run
                                      // the queued application task.
                                      RunLoop nested;  // kDefault: no application tasks
                                      test->runner()->PostTask(FROM_HERE, test->Record("posted"));
                                      nested.QuitWhenIdle();
                                      nested.Run();
                                      test->order_.push_back("nested ended");
                                    },
                                    this));
  RunUntilIdle();
  // "posted" runs only after the outer task returned, in the outer drain.
  EXPECT_EQ((std::vector<std::string>{"nested ended", "posted"}), order_);
}

TEST_F(SequenceManagerTest, QuitWhenIdleFromAnotherThreadWaitsForQueuedWork) {
  RunLoop run_loop;
  // The quit-when-idle request is made from another thread, before Run and before the post below.
  std::thread other([&] { run_loop.QuitWhenIdle(); });
  other.join();
  // Queued after the quit request, yet the loop is expected to run it before it counts as idle.
  runner()->PostTask(FROM_HERE, Record("queued"));
  run_loop.Run();
  // The posted quit-when-idle ran first; the loop still drained the queue.
  EXPECT_EQ((std::vector<std::string>{"queued"}), order_);
}

// The only task of a queue empties its work queue when it is selected; what
// is posted while it runs, from its own thread or another, still runs, in
// posting order, and the work queue it fills still gives way to a fence and
// to a more important queue.
TEST_F(SequenceManagerTest, TasksPostedWhileTheOnlyTaskRunsAreAllRun) {
  // Two priorities: "urgent" at 0 runs ahead of the default queue at 1.
  RecreateOverDefaultPump(/*priority_count=*/2);
  TaskQueue urgent = manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ});
  urgent->SetQueuePriority(0);

  // Steps the task takes, in order.
  enum class Step { kPostOwn, kPostFromOtherThread, kPostUrgent, kFenceAtNow };
  // Each step numbers its label with its 1-based position in the steps, so "own 1" is the first
  // step and "other 2" the second.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expected;
    // After the fence (if any) is removed.
    std::vector<std::string> expected_after_fence;
  };
  // A post to the more important queue runs ahead of own posts made before it: "urgent 2" runs
  // before "own 1". In the fence case, "own 1" precedes the fence and runs; "own 3" and "other 4"
  // come after it.
  const Case kCases[] = {
      {"other thread only", {Step::kPostFromOtherThread}, {"task", "other 1"}, {}},
      {"other thread, then own",
       {Step::kPostFromOtherThread, Step::kPostOwn},
       {"task", "other 1", "own 2"},
       {}},
      {"own, then other thread",
       {Step::kPostOwn, Step::kPostFromOtherThread, Step::kPostOwn},
       {"task", "own 1", "other 2", "own 3"},
       {}},
      {"own, then a more important queue",
       {Step::kPostOwn, Step::kPostUrgent, Step::kPostOwn},
       {"task", "urgent 2", "own 1", "own 3"},
       {}},
      {"own, then a fence",
       {Step::kPostOwn, Step::kFenceAtNow, Step::kPostOwn, Step::kPostFromOtherThread},
       {"task", "own 1"},
       {"own 3", "other 4"}},
  };
  for (const Case& c : kCases) {
    order_.clear();
    // Starts each case from an empty record and an empty queue.
    RunUntilIdle();
    runner()->PostTask(
        FROM_HERE, BindOneShot(
                       [](SequenceManagerTest* test, TaskQueue* urgent, const Case* c) {
                         test->order_.push_back("task");
                         int n = 0;
                         for (Step step : c->steps) {
                           const std::string index = std::to_string(++n);
                           switch (step) {
                             case Step::kPostOwn:
                               test->runner()->PostTask(FROM_HERE, test->Record("own " + index));
                               break;
                             case Step::kPostFromOtherThread:
                               // The thread captures by reference and is joined at once, so
                               // `index` and `test` are still alive; its post lands strictly
                               // between the steps before and after it.
                               std::thread([&] {
                                 test->runner()->PostTask(FROM_HERE,
                                                          test->Record("other " + index));
                               }).join();
                               break;
                             case Step::kPostUrgent:
                               urgent->task_runner()->PostTask(FROM_HERE,
                                                               test->Record("urgent " + index));
                               break;
                             case Step::kFenceAtNow:
                               test->queue()->InsertFence(TaskQueueImpl::InsertFencePosition::kNow);
                               break;
                           }
                         }
                       },
                       this, &urgent, &c));
    // The "task" that runs first empties the queue when it is selected; every later label comes
    // from posts made while it ran.
    ExpectOrderAroundFenceRemoval(c.expected, c.expected_after_fence, c.name);
  }
}

// A queue emptied by the task just selected keeps its place in the selector
// until its refill: what that task does to its own queue meanwhile must leave
// the other queues' order intact.
TEST_F(SequenceManagerTest, QueueEmptiedByTheRunningTaskKeepsOrderWithOtherQueues) {
  // Three priorities; "other" stays at the default 1.
  RecreateOverDefaultPump(/*priority_count=*/3);
  TaskQueue other = manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ});
  enum class Action { kNone, kPostOwn, kLowerOwnPriority, kLowerOwnPriorityThenPostOwn };
  struct Case {
    const char* name;
    Action action;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"posts nothing", Action::kNone, {"first", "other"}},
      // The successor was posted after "other": it runs after it.
      {"posts its successor", Action::kPostOwn, {"first", "other", "successor"}},
      {"lowers its priority", Action::kLowerOwnPriority, {"first", "other"}},
      {"lowers its priority, then posts",
       Action::kLowerOwnPriorityThenPostOwn,
       {"first", "other", "successor"}},
  };
  for (const Case& c : kCases) {
    order_.clear();
    // Restores priority 1 each case, since two cases lower it to 2.
    queue()->SetQueuePriority(1);
    RunUntilIdle();
    // "first" is its queue's only task, posted before "other".
    runner()->PostTask(FROM_HERE, BindOneShot(
                                      [](SequenceManagerTest* test, Action action) {
                                        test->order_.push_back("first");
                                        if (action == Action::kLowerOwnPriority ||
                                            action == Action::kLowerOwnPriorityThenPostOwn) {
                                          // Lowering its priority mid-run moves the emptied queue
                                          // in the selector while it is still waiting for its
                                          // refill.
                                          test->queue()->SetQueuePriority(2);
                                        }
                                        if (action == Action::kPostOwn ||
                                            action == Action::kLowerOwnPriorityThenPostOwn) {
                                          test->runner()->PostTask(FROM_HERE,
                                                                   test->Record("successor"));
                                        }
                                      },
                                      this, c.action));
    // Posted after "first" but before the task runs; with equal priority "first" is expected to
    // run first, and "other" is expected to run before the successor.
    other.task_runner()->PostTask(FROM_HERE, Record("other"));
    RunUntilIdle();
    EXPECT_EQ(c.expected, order_) << c.name;
    // Later tasks of both queues still run.
    runner()->PostTask(FROM_HERE, Record("later own"));
    other.task_runner()->PostTask(FROM_HERE, Record("later other"));
    RunUntilIdle();
    ASSERT_GE(order_.size(), 2u) << c.name;
    // Counts "later" labels among the last two entries: both later tasks must have run, and run
    // last.
    EXPECT_EQ(2, std::count_if(order_.end() - 2, order_.end(),
                               [](const std::string& label) { return label.starts_with("later"); }))
        << c.name;
  }
}

// After the last task ran, the manager reports no pending work unless that
// task posted some (the emptied queue's place in the selector is not work).
TEST_F(SequenceManagerTest, PendingWakeUpAfterTheLastTaskRan) {
  // The same run is done once without and once with a successor post.
  for (const bool posts_successor : {false, true}) {
    order_.clear();
    RunUntilIdle();
    runner()->PostTask(FROM_HERE, BindOneShot(
                                      [](SequenceManagerTest* test, bool post) {
                                        test->order_.push_back("task");
                                        if (post)
                                          test->runner()->PostTask(FROM_HERE,
                                                                   test->Record("successor"));
                                      },
                                      this, posts_successor));
    // The same sequence the controller follows: begin work, select a task, run it, and report that
    // it ran.
    manager_->OnBeginWork();
    LazyNow lazy_now(&clock_);
    std::optional<internal::SequencedTaskSource::SelectedTask> selected =
        manager_->SelectNextTask(&lazy_now);
    ASSERT_TRUE(selected);
    std::move(selected->task->task).Run();
    manager_->DidRunTask(&lazy_now);
    // A successor posted by the task makes the pending wake-up immediate. Without one, the emptied
    // queue must not count as pending work.
    const std::optional<WakeUp> wake_up = manager_->GetPendingWakeUp(&lazy_now);
    if (posts_successor) {
      ASSERT_TRUE(wake_up);
      EXPECT_TRUE(wake_up->is_immediate());
    } else {
      EXPECT_FALSE(wake_up) << "reported work after the only task ran";
    }
    // Runs the successor, if any, before the expectations.
    RunUntilIdle();
    const std::vector<std::string> expected =
        posts_successor ? std::vector<std::string>{"task", "successor"}
                        : std::vector<std::string>{"task"};
    EXPECT_EQ(expected, order_);
  }
}

// Whatever listens to a queue's tasks hears of each one, whichever kind of
// listener it is (the manager skips the notifications when nothing listens).
TEST_F(SequenceManagerTest, EveryKindOfListenerHearsOfATask) {
  enum class Listener {
    kManagerObserver,
    kQueueObserver,
    kTimeObserver,
    kStartedAndCompletedHandlers,
    kQuiescenceMonitor
  };
  // Implements both observer interfaces, one per overload set, so that a single object can serve
  // either kind of listener.
  struct Recorder : TaskObserver, internal::TaskTimeObserver {
    std::vector<std::string>* events;
    explicit Recorder(std::vector<std::string>* e) : events(e) {}
    void WillProcessTask(const PendingTask&, bool) override { events->push_back("will"); }
    void DidProcessTask(const PendingTask&) override { events->push_back("did"); }
    void WillProcessTask(TimeTicks) override { events->push_back("will (time)"); }
    void DidProcessTask(TimeTicks, TimeTicks) override { events->push_back("did (time)"); }
  };
  struct Case {
    const char* name;
    Listener listener;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"manager's task observer", Listener::kManagerObserver, {"will", "task", "did"}},
      {"queue's task observer", Listener::kQueueObserver, {"will", "task", "did"}},
      {"task time observer", Listener::kTimeObserver, {"will (time)", "task", "did (time)"}},
      {"queue's started and completed handlers",
       Listener::kStartedAndCompletedHandlers,
       {"started", "task", "completed"}},
      {"quiescence monitor", Listener::kQuiescenceMonitor, {"task", "not quiescent"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> events;
    Recorder recorder(&events);
    // Only the quiescence case turns on quiescence monitoring for the queue.
    TaskQueue listened = manager_->CreateTaskQueue(TaskQueueSpec{
        .name = DEFAULT_TQ, .monitor_quiescence = c.listener == Listener::kQuiescenceMonitor});
    // Drains and resets the quiescence state, so that only this case's task can mark the queue as
    // not quiescent.
    RunUntilIdle();
    manager_->CheckQuiescenceAndReset();
    switch (c.listener) {
      case Listener::kManagerObserver:
        manager_->AddTaskObserver(&recorder);
        break;
      case Listener::kQueueObserver:
        listened->AddTaskObserver(&recorder);
        break;
      case Listener::kTimeObserver:
        manager_->AddTaskTimeObserver(&recorder);
        break;
      case Listener::kStartedAndCompletedHandlers:
        listened->SetOnTaskStartedHandler(BindRepeatable(
            [](std::vector<std::string>* e, const Task&, const TaskTiming&) {
              e->push_back("started");
            },
            &events));
        // The completed handler is given the task's timing and records the task's end itself
        // before logging.
        listened->SetOnTaskCompletedHandler(BindRepeatable(
            [](std::vector<std::string>* e, const Task&, TaskTiming* timing, LazyNow* now) {
              timing->RecordTaskEnd(now);
              e->push_back("completed");
            },
            &events));
        break;
      case Listener::kQuiescenceMonitor:
        break;
    }
    listened.task_runner()->PostTask(
        FROM_HERE,
        BindOneShot([](std::vector<std::string>* e) { e->push_back("task"); }, &events));
    RunUntilIdle();
    // CheckQuiescenceAndReset returns false once a task ran on a monitored queue, giving "not
    // quiescent" after "task" in that case.
    if (!manager_->CheckQuiescenceAndReset())
      events.push_back("not quiescent");
    EXPECT_EQ(c.expected, events) << c.name;
    // Observers are removed before `recorder` goes out of scope; the handlers leave with the
    // `listened` queue.
    switch (c.listener) {
      case Listener::kManagerObserver:
        manager_->RemoveTaskObserver(&recorder);
        break;
      case Listener::kQueueObserver:
        listened->RemoveTaskObserver(&recorder);
        break;
      case Listener::kTimeObserver:
        manager_->RemoveTaskTimeObserver(&recorder);
        break;
      case Listener::kStartedAndCompletedHandlers:
      case Listener::kQuiescenceMonitor:
        break;
    }
  }
}

TEST_F(SequenceManagerTest, BurstOfCrossThreadPostsWakesThePumpOnce) {
  // Drain the wake-ups of the set-up first.
  RunUntilIdle();
  const int before = pump_counters_.schedule_work.load();
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  // 4 threads post 250 tasks each, 1000 in all, while the manager's thread is idle.
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 250; ++i)
        runner()->PostTask(FROM_HERE, BindOneShot([](std::atomic<int>* n) { ++*n; }, &ran));
    });
  }
  for (std::thread& poster : posters)
    poster.join();
  // The whole burst is expected to cost exactly one ScheduleWork call.
  EXPECT_EQ(before + 1, pump_counters_.schedule_work.load());
  RunUntilIdle();
  // The increment runs on the manager's thread; the counter is atomic because threads bind and
  // share it.
  EXPECT_EQ(1000, ran.load());
}

TEST_F(SequenceManagerTest, PostsWhileRunningTasksDoNotWakeThePump) {
  RunUntilIdle();
  const int before = pump_counters_.schedule_work.load();
  runner()->PostTask(FROM_HERE, BindOneShot(
                                    [](SequenceManagerTest* test) {
                                      // Ten posts made while a task runs on the manager's thread.
                                      for (int i = 0; i < 10; ++i)
                                        test->runner()->PostTask(FROM_HERE, test->Record("x"));
                                    },
                                    this));
  RunUntilIdle();
  // The outer task records nothing, so order_ holds the ten "x" entries.
  EXPECT_EQ(11, static_cast<int>(order_.size()) + 1);
  // The first post woke the idle pump; posts made during DoWork did not.
  EXPECT_EQ(before + 1, pump_counters_.schedule_work.load());
}

TEST_F(SequenceManagerTest, UnregisteredQueueRefusesPostsAndDestroysTheirArguments) {
  TaskQueue doomed = manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ});
  scoped_refptr<SingleThreadTaskRunner> doomed_runner = doomed.task_runner();
  doomed_runner->PostTask(FROM_HERE, Record("queued before"));
  { TaskQueue gone = std::move(doomed); }
  // The moved-from Flag gives up its pointer, so only the last Flag alive sets the flag when it is
  // destroyed.
  struct Flag {
    explicit Flag(bool* destroyed) : destroyed(destroyed) {}
    Flag(Flag&& other) : destroyed(std::exchange(other.destroyed, nullptr)) {}
    ~Flag() {
      if (destroyed)
        *destroyed = true;
    }
    bool* destroyed;
  };
  bool destroyed = false;
  // A refused post still destroys the task's bound arguments, as the flag shows.
  EXPECT_FALSE(doomed_runner->PostTask(FROM_HERE, BindOneShot([](Flag) {}, Flag(&destroyed))));
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(doomed_runner->RunOrPostTask(FROM_HERE, Record("never")));
  // A refused cancelable post returns an invalid handle.
  EXPECT_FALSE(
      doomed_runner
          ->PostCancelableDelayedTask(FROM_HERE, Record("never"), TimeDelta::Milliseconds(1))
          .IsValid());
  RunUntilIdle();
  // "queued before" was dropped with the queue and never runs.
  EXPECT_TRUE(order_.empty());
}

// Posts from the manager's own thread skip the operation token; the refusal
// after unregistration must hold there as it does for other threads.
TEST_F(SequenceManagerTest, UnregisteredQueueRefusesPostsFromInsideATaskAndFromOtherThreads) {
  enum class From { kTaskOnTheManagersThread, kAnotherThread };
  for (From from : {From::kTaskOnTheManagersThread, From::kAnotherThread}) {
    SCOPED_TRACE(static_cast<int>(from));
    // Held by unique_ptr so that the task below can destroy the queue while it runs.
    auto doomed =
        std::make_unique<TaskQueue>(manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ}));
    scoped_refptr<SingleThreadTaskRunner> doomed_runner = doomed->task_runner();
    std::atomic<int> ran{0};
    auto count = [](std::atomic<int>* r) { ++*r; };
    std::optional<bool> accepted;
    runner()->PostTask(
        FROM_HERE, BindOneShot(
                       [](std::unique_ptr<TaskQueue>* queue, SingleThreadTaskRunner* target,
                          std::atomic<int>* r, std::optional<bool>* result, From from_where) {
                         // Accepted while registered, also from inside a task.
                         EXPECT_TRUE(target->PostTask(
                             FROM_HERE, BindOneShot([](std::atomic<int>* c) { ++*c; }, r)));
                         // Unregisters the target queue from inside a task running on another
                         // queue of the same manager.
                         queue->reset();
                         if (from_where == From::kTaskOnTheManagersThread) {
                           *result = target->PostTask(
                               FROM_HERE, BindOneShot([](std::atomic<int>* c) { ++*c; }, r));
                         }
                       },
                       &doomed, doomed_runner.get(), &ran, &accepted,
                       from));
    RunUntilIdle();
    ASSERT_FALSE(doomed);
    // In the other case the refused post comes from a separate thread, after the queue is gone.
    if (from == From::kAnotherThread) {
      std::thread other([&] {
        accepted = doomed_runner->PostTask(FROM_HERE, BindOneShot(count, &ran));
      });
      other.join();
    }
    RunUntilIdle();
    // Both paths store a result.
    ASSERT_TRUE(accepted.has_value());
    EXPECT_FALSE(*accepted);
    // The task posted before the queue went was dropped with it.
    EXPECT_EQ(0, ran.load());
  }
}

TEST_F(SequenceManagerTest, QueueUnregisteredByItsOwnTaskLivesUntilTheTaskEnds) {
  auto doomed =
      std::make_unique<TaskQueue>(manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ}));
  TaskQueueImpl* impl = doomed->get();
  // The only task of the queue destroys the queue handle; the test expects the implementation to
  // stay usable until the task returns.
  doomed->task_runner()->PostTask(FROM_HERE,
                                  BindOneShot(
                                      [](std::unique_ptr<TaskQueue>* queue, TaskQueueImpl* impl,
                                         std::vector<std::string>* order) {
                                        queue->reset();
                                        // Still alive (ASan would catch a use after free).
                                        order->push_back(impl->GetName());
                                      },
                                      &doomed, impl, &order_));
  RunUntilIdle();
  // The queue's name is "DEFAULT_TQ", as given in its spec.
  EXPECT_EQ((std::vector<std::string>{"DEFAULT_TQ"}), order_);
}

TEST_F(SequenceManagerTest, DelayedPostFromAnotherThreadThatIsAlreadyRipeRunsAtOnce) {
  // Auto-advance is off, so only the Advance below moves time.
  time_domain_.set_auto_advance(false);
  const TimeTicks posted_at = Now();
  TimeTicks run_time_seen;
  std::thread other([&] {
    // Due 5 ms after the post, but only taken in by the manager's thread after 50 ms.
    runner()->PostDelayedTask(FROM_HERE,
                              BindOneShot(
                                  [](TimeTicks* seen) {
                                    *seen = TaskAnnotator::CurrentTaskForThread()->delayed_run_time;
                                  },
                                  &run_time_seen),
                              TimeDelta::Milliseconds(5));
  });
  other.join();
  // This thread takes the task in only now, long after it became due.
  time_domain_.Advance(TimeDelta::Milliseconds(50));
  RunUntilIdle();
  // The task sees its run time as the moment it was taken in, start + 50 ms, and not as the post
  // time plus 5 ms.
  EXPECT_EQ(posted_at + TimeDelta::Milliseconds(50), run_time_seen);
}

// A delayed task from another thread that is due when this thread takes it
// in goes to the delayed work queue at once, whether or not other delayed
// tasks wait in the queue; it keeps its cancellation and meets a delayed
// fence like any due task.
TEST_F(SequenceManagerTest, DueDelayedPostFromAnotherThreadTakenIn) {
  enum class Setting { kNone, kCancelled, kLaterTaskWaiting, kDelayedFence };
  struct Case {
    const char* name;
    Setting setting;
    std::vector<std::string> expected;
    // After the fence (if any) is removed and the later task is due.
    std::vector<std::string> expected_at_end;
  };
  // Each case posts from another thread a task due at start + 5 ms, which is taken in only at
  // start + 50 ms. The delayed fence at start + 10 ms lies before that take-in, so the task is
  // held until the fence is removed.
  const Case kCases[] = {
      {"alone", Setting::kNone, {"other thread"}, {"other thread"}},
      {"cancelled", Setting::kCancelled, {}, {}},
      {"a later task waits", Setting::kLaterTaskWaiting, {"other thread"},
       {"other thread", "later"}},
      {"behind a delayed fence", Setting::kDelayedFence, {}, {"other thread"}},
  };
  time_domain_.set_auto_advance(false);
  for (const Case& c : kCases) {
    // A fresh queue per case that allows delayed fences, so that no case's fence or leftover task
    // reaches the next.
    TaskQueue queue = manager_->CreateTaskQueue(
        TaskQueueSpec{.name = DEFAULT_TQ, .delayed_fence_allowed = true});
    order_.clear();
    RunUntilIdle();
    const TimeTicks start = Now();
    if (c.setting == Setting::kLaterTaskWaiting) {
      queue.task_runner()->PostDelayedTask(FROM_HERE, Record("later"),
                                           TimeDelta::Milliseconds(100));
    }
    if (c.setting == Setting::kDelayedFence)
      queue->InsertFenceAt(start + TimeDelta::Milliseconds(10));
    DelayedTaskHandle handle;
    // Joined at once, so the handle is set before the test goes on.
    std::thread([&] {
      handle = queue.task_runner()->PostCancelableDelayedTask(FROM_HERE, Record("other thread"),
                                                              TimeDelta::Milliseconds(5));
    }).join();
    // Cancelled before the manager's thread took the task in.
    if (c.setting == Setting::kCancelled)
      handle.CancelTask();
    // Taken in only now, long after it became due.
    time_domain_.Advance(TimeDelta::Milliseconds(50));
    RunUntilIdle();
    EXPECT_EQ(c.expected, order_) << c.name;
    if (queue->HasActiveFence())
      queue->RemoveFence();
    // Moves to start + 150 ms, past the later task's start + 100 ms due time.
    time_domain_.Advance(TimeDelta::Milliseconds(100));
    RunUntilIdle();
    EXPECT_EQ(c.expected_at_end, order_) << c.name;
    // Whether it ran or was cancelled, the handle is expected to be invalid.
    EXPECT_FALSE(handle.IsValid()) << c.name;
  }
}

// Delayed tasks posted from another thread run in order of due time, in
// posting order among equal times (also against this thread's posts), each at
// its due time.
TEST_F(SequenceManagerTest, DelayedPostsFromAnotherThreadKeepOrderAndDueTimes) {
  struct Post {
    bool from_other_thread;
    int delay_ms;
    const char* label;
  };
  struct Case {
    const char* name;
    std::vector<Post> posts;
    std::vector<std::string> expected;
  };
  // In the second case "other 4", due at 5 ms, runs first; the three 10 ms posts then run in
  // posting order across both threads.
  const Case kCases[] = {
      {"other thread only",
       {{true, 30, "30"}, {true, 10, "10 a"}, {true, 20, "20"}, {true, 10, "10 b"}},
       {"10 a", "10 b", "20", "30"}},
      {"both threads, equal times",
       {{false, 10, "this 1"}, {true, 10, "other 2"}, {false, 10, "this 3"}, {true, 5, "other 4"}},
       {"other 4", "this 1", "other 2", "this 3"}},
  };
  for (const Case& c : kCases) {
    order_.clear();
    RunUntilIdle();
    const TimeTicks start = Now();
    std::vector<std::pair<std::string, TimeDelta>> ran;
    for (const Post& post : c.posts) {
      // Each task records its label and how much virtual time had passed since start when it ran.
      auto task = BindOneShot(
          [](SequenceManagerTest* test, std::vector<std::pair<std::string, TimeDelta>>* ran,
             TimeTicks start, std::string label) {
            ran->emplace_back(label, test->Now() - start);
            test->order_.push_back(label);
          },
          this, &ran, start, std::string(post.label));
      const TimeDelta delay = TimeDelta::Milliseconds(post.delay_ms);
      if (post.from_other_thread) {
        // The thread captures by reference and is joined at once, so moving `task` out of this
        // iteration's variable completes before the variable dies.
        std::thread([&] { runner()->PostDelayedTask(FROM_HERE, std::move(task), delay); }).join();
      } else {
        runner()->PostDelayedTask(FROM_HERE, std::move(task), delay);
      }
    }
    // Taken in by this thread only after some time: the due times still
    // count from the posts.
    time_domain_.Advance(TimeDelta::Milliseconds(5));
    RunUntilIdle();
    EXPECT_EQ(c.expected, order_) << c.name;
    EXPECT_EQ(c.expected.size(), ran.size()) << c.name;
    // Labels are unique within a case, so each run is matched to its one post, and its elapsed
    // time must equal that post's delay.
    for (const auto& [label, when] : ran) {
      for (const Post& post : c.posts) {
        if (label == post.label) {
          EXPECT_EQ(TimeDelta::Milliseconds(post.delay_ms), when) << c.name << " " << label;
        }
      }
    }
  }
}

// A delayed task posted from another thread while a nested loop runs waits
// for the outermost loop, even when it is due during the nested one.
TEST_F(SequenceManagerTest, DelayedPostFromAnotherThreadWaitsOutNestedLoops) {
  runner()->PostTask(
      FROM_HERE, BindOneShot(
                     [](SequenceManagerTest* test) {
                       // The delayed post comes from another thread while the outer task runs on
                       // the manager's thread.
                       std::thread([test] {
                         test->runner()->PostDelayedTask(FROM_HERE, test->Record("delayed"),
                                                         TimeDelta::Milliseconds(1));
                       }).join();
                       test->runner()->PostTask(FROM_HERE, test->Record("nested"));
                       RunLoop nested(RunLoop::Type::kNestableTasksAllowed);
                       // The nested loop runs "nested". It is expected not to run "delayed", even
                       // though virtual time could jump to its due time.
                       nested.RunUntilIdle();
                       test->order_.push_back("outer done");
                     },
                     this));
  RunUntilIdle();
  // The delayed task runs only after the outer task returned.
  EXPECT_EQ((std::vector<std::string>{"nested", "outer done", "delayed"}), order_);
}

TEST_F(SequenceManagerTest, TaskObserversAndLongTaskEvents) {
  struct Observer : TaskObserver {
    std::vector<std::string> calls;
    void WillProcessTask(const PendingTask&, bool) override { calls.push_back("will"); }
    void DidProcessTask(const PendingTask&) override { calls.push_back("did"); }
  } observer;
  struct TimeObserver : internal::TaskTimeObserver {
    std::vector<TimeDelta> durations;
    void WillProcessTask(TimeTicks) override {}
    void DidProcessTask(TimeTicks start, TimeTicks end) override {
      durations.push_back(end - start);
    }
  } time_observer;
  manager_->AddTaskObserver(&observer);
  manager_->AddTaskTimeObserver(&time_observer);
  // Records trace events for the category named here while the tasks run.
  trace_event::ScopedTraceRecording recording("tamsel");
  // Makes a task that advances virtual time by `duration` while it runs, so that the task appears
  // to take that long.
  auto take = [](VirtualTimeDomain* domain, TimeDelta duration) {
    return BindOneShot([](VirtualTimeDomain* d, TimeDelta t) { d->Advance(t); }, domain, duration);
  };
  runner()->PostTask(FROM_HERE, take(&time_domain_, TimeDelta::Milliseconds(50)));
  runner()->PostTask(FROM_HERE, take(&time_domain_, TimeDelta::Microseconds(50001)));
  RunUntilIdle();
  manager_->RemoveTaskTimeObserver(&time_observer);
  manager_->RemoveTaskObserver(&observer);

  EXPECT_EQ((std::vector<std::string>{"will", "did", "will", "did"}), observer.calls);
  // The time observer sees the time each task took: 50 ms and 50.001 ms.
  EXPECT_EQ((std::vector<TimeDelta>{TimeDelta::Milliseconds(50), TimeDelta::Microseconds(50001)}),
            time_observer.durations);
  int long_tasks = 0;
  for (const auto& event : recording.GetEvents()) {
    if (std::string(event.name) == "LongTask")
      ++long_tasks;
  }
  // Only the task that took more than 50 ms yields a LongTask event; exactly 50 ms does not.
  EXPECT_EQ(1, long_tasks);
}

TEST_F(SequenceManagerTest, QueueWithoutObserverNotificationTellsNobody) {
  struct Observer : TaskObserver {
    int calls = 0;
    void WillProcessTask(const PendingTask&, bool) override { ++calls; }
    void DidProcessTask(const PendingTask&) override { ++calls; }
  } observer;
  manager_->AddTaskObserver(&observer);
  TaskQueue quiet =
      manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ, .notify_observers = false});
  quiet.task_runner()->PostTask(FROM_HERE, Record("quiet"));
  RunUntilIdle();
  manager_->RemoveTaskObserver(&observer);
  // The task ran, but the manager's observer was never called for it.
  EXPECT_EQ(0, observer.calls);
  EXPECT_EQ(1u, order_.size());
}

TEST_F(SequenceManagerTest, GetTaskRunnerForCurrentTask) {
  // Outside any task there is no current runner.
  EXPECT_EQ(nullptr, manager_->GetTaskRunnerForCurrentTask());
  TaskQueue other = manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ});
  // The queue's default runner (its tasks hold no reference to it) and one
  // made for a task type.
  for (scoped_refptr<SingleThreadTaskRunner> runner :
       {other.task_runner(), other->CreateTaskRunner(/*task_type=*/3)}) {
    scoped_refptr<SequencedTaskRunner> seen;
    runner->PostTask(FROM_HERE,
                     BindOneShot(
                         [](SequenceManagerImpl* m, scoped_refptr<SequencedTaskRunner>* out) {
                           *out = m->GetTaskRunnerForCurrentTask();
                         },
                         manager_.get(), &seen));
    RunUntilIdle();
    EXPECT_EQ(runner.get(), seen.get());
  }
}

TEST_F(SequenceManagerTest, IdleWithOnlyCancelledTasks) {
  DelayedTaskHandle handle =
      runner()->PostCancelableDelayedTask(FROM_HERE, Record("x"), TimeDelta::Milliseconds(1));
  // A delayed task that is not yet due does not stop the manager from counting as idle.
  EXPECT_TRUE(manager_->IsIdleForTesting());
  runner()->PostTask(FROM_HERE, Record("y"));
  EXPECT_FALSE(manager_->IsIdleForTesting());
  // The pending count does include it: one delayed and one immediate task give 2.
  EXPECT_EQ(2u, manager_->GetPendingTaskCountForTesting());
  RunUntilIdle();
  // Cancelling after the run leaves the manager idle.
  handle.CancelTask();
  EXPECT_TRUE(manager_->IsIdleForTesting());
}

TEST_F(SequenceManagerTest, NonWakingQueueNeverWakesTheThread) {
  TaskQueue lazy = manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ, .non_waking = true});
  lazy.task_runner()->PostDelayedTask(FROM_HERE, Record("lazy"), TimeDelta::Milliseconds(10));
  // The non-waking queue's delayed task yields no delayed wake-up.
  EXPECT_FALSE(manager_->GetNextDelayedWakeUp());
  // Nothing is due and there is no wake-up, so nothing runs.
  RunUntilIdle();  // virtual time has nothing to jump to
  EXPECT_TRUE(order_.empty());
  time_domain_.Advance(TimeDelta::Milliseconds(10));
  runner()->PostTask(FROM_HERE, Record("wakes"));
  RunUntilIdle();
  // The lazy task got its enqueue order only when the thread woke for the
  // other one, so it runs second.
  EXPECT_EQ((std::vector<std::string>{"wakes", "lazy"}), order_);
}

TEST_F(SequenceManagerTest, PrioritiesAndLowPriorityFlag) {
  // A manager with three priorities.
  RecreateOverDefaultPump(/*priority_count=*/3);
  TaskQueue urgent = manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ});
  TaskQueue low = manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ});
  // Priority 0 runs first and priority 2 runs last; the default queue sits at 1 in between.
  urgent->SetQueuePriority(0);
  low->SetQueuePriority(2);

  struct Observer : TaskObserver {
    std::vector<bool> flags;
    void WillProcessTask(const PendingTask&, bool low) override { flags.push_back(low); }
    void DidProcessTask(const PendingTask&) override {}
  } observer;
  manager_->AddTaskObserver(&observer);
  // Posted lowest first, so the run order can only come from priority.
  low.task_runner()->PostTask(FROM_HERE, Record("low"));
  runner()->PostTask(FROM_HERE, Record("default"));
  urgent.task_runner()->PostTask(FROM_HERE, Record("urgent"));
  RunUntilIdle();
  manager_->RemoveTaskObserver(&observer);
  EXPECT_EQ((std::vector<std::string>{"urgent", "default", "low"}), order_);
  // The observer's flag is expected set only for the task of the priority-2 queue.
  EXPECT_EQ((std::vector<bool>{false, false, true}), observer.flags);
}

TEST_F(SequenceManagerTest, DescribesQueuesAsJson) {
  runner()->PostTask(FROM_HERE, Record("x"));
  // JSON description of every queue with its pending tasks, its time domain and the wake-up queue.
  const std::string json = manager_->DescribeAllPendingTasks();
  EXPECT_NE(std::string::npos, json.find("\"name\":\"DEFAULT_TQ\"")) << json;
  EXPECT_NE(std::string::npos, json.find("\"immediate_incoming_queue\":[{")) << json;
  EXPECT_NE(std::string::npos, json.find("\"time_domain\":{\"name\":\"VirtualTimeDomain\"}"))
      << json;
  EXPECT_NE(std::string::npos, json.find("\"name\":\"DefaultWakeUpQueue\"")) << json;
  RunUntilIdle();

  // An unregistered queue describes itself by its name alone; a code outside
  // the name table has the unknown-value name.
  auto doomed = std::make_unique<TaskQueue>(manager_->CreateTaskQueue(TaskQueueSpec{.name = 99}));
  std::string description;
  doomed->task_runner()->PostTask(
      FROM_HERE, BindOneShot(
                     [](std::unique_ptr<TaskQueue>* queue, std::string* out) {
                       TaskQueueImpl* impl = (**queue).get();
                       // The implementation is used after its handle is reset, inside the queue's
                       // own task, to describe itself once unregistered.
                       queue->reset();
                       // Writes the description as JSON into `description`.
                       JsonWriter::Write(Value(impl->AsValue(TimeTicks(), false)), out, 200);
                     },
                     &doomed, &description));
  RunUntilIdle();
  EXPECT_EQ("{\"name\":\"PBZERO_UNKNOWN_ENUM_VALUE\",\"unregistered\":true}", description);
}

TEST_F(SequenceManagerTest, MemoryIsReclaimedAtMostEvery30Seconds) {
  // Auto-advance is off so that time moves only by the Advance calls below.
  time_domain_.set_auto_advance(false);
  const TimeTicks first = manager_->next_time_to_reclaim_memory_for_testing();
  // The first reclaim is due 30 s after the manager was made.
  EXPECT_EQ(Now() + TimeDelta::Seconds(30), first);
  time_domain_.Advance(TimeDelta::Seconds(29));
  runner()->PostTask(FROM_HERE, BindOneShot([] {}));
  RunUntilIdle();
  // At 29 s the run leaves the reclaim time unchanged.
  EXPECT_EQ(first, manager_->next_time_to_reclaim_memory_for_testing());
  time_domain_.Advance(TimeDelta::Seconds(1));
  // Moves to 30 s, then 1 ms past it with a delayed task due then. After the run the next reclaim
  // is 30 s after that moment.
  runner()->PostDelayedTask(FROM_HERE, BindOneShot([] {}), TimeDelta::Milliseconds(1));
  time_domain_.Advance(TimeDelta::Milliseconds(1));
  RunUntilIdle();
  EXPECT_EQ(Now() + TimeDelta::Seconds(30), manager_->next_time_to_reclaim_memory_for_testing());
}

TEST_F(SequenceManagerTest, CrashKeyRecordsWhereTheRunningTaskCameFrom) {
  struct RecordingCrashKeys : debug::CrashKeyImplementation {
    std::vector<std::string> values;
    // The key is expected to be allocated with room for 64 characters.
    debug::CrashKeyString* Allocate(const char*, size_t max_length) override {
      EXPECT_EQ(64u, max_length);
      // The object's own address serves as the key handle that Set and Clear receive back.
      return reinterpret_cast<debug::CrashKeyString*>(this);
    }
    void Set(debug::CrashKeyString*, std::string_view value) override {
      values.emplace_back(value);
    }
    void Clear(debug::CrashKeyString*) override {}
  } keys;
  debug::SetCrashKeyImplementationForTesting(&keys);
  // Turns on the crash key that records where the running task came from.
  manager_->EnableCrashKeys("async_stack");
  const Location posted_from = FROM_HERE;
  runner()->PostTask(posted_from, BindOneShot([] {}));
  RunUntilIdle();
  debug::SetCrashKeyImplementationForTesting(nullptr);

  char expected[64];
  // The expected value is the posting location's program counter in hex, followed by "0x0" for the
  // task's empty first backtrace entry.
  snprintf(
      expected, sizeof(expected), "0x%llX 0x0",
      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(posted_from.program_counter())));
  EXPECT_EQ((std::vector<std::string>{expected}), keys.values);

  PendingTask task;
  // A default task with only its first backtrace entry set.
  task.task_backtrace[0] = reinterpret_cast<const void*>(uintptr_t{0x1F});
  char buffer[64];
  // The location comes first, here "0x0", then the first backtrace entry, 0x1F.
  EXPECT_EQ("0x0 0x1F", SequenceManagerImpl::AsyncStackText(task, buffer));
}

TEST_F(SequenceManagerTest, OnTaskPostedHandlersSeeImmediatePostsWhileRegistered) {
  std::vector<int32_t> seen;
  // The handler records each posted task's sequence number while the handle is alive.
  auto handle = queue()->AddOnTaskPostedHandler(BindRepeatable(
      [](std::vector<int32_t>* out, const Task& task) { out->push_back(task.sequence_num); },
      &seen));
  runner()->PostTask(FROM_HERE, BindOneShot([] {}));
  // A post from another thread reaches the handler too, with a higher sequence number than the
  // earlier post.
  std::thread([&] { runner()->PostTask(FROM_HERE, BindOneShot([] {})); }).join();
  EXPECT_EQ(2u, seen.size());
  EXPECT_LT(seen[0], seen[1]);
  // Destroying the handle unregisters the handler, so the next post is not seen.
  handle.reset();
  runner()->PostTask(FROM_HERE, BindOneShot([] {}));
  EXPECT_EQ(2u, seen.size());

  // A handle that outlives its queue does nothing when destroyed.
  auto doomed = std::make_unique<TaskQueue>(manager_->CreateTaskQueue(TaskQueueSpec{.name = 1}));
  // A handle for a queue that is destroyed while the handle still lives.
  auto late_handle = (*doomed)->AddOnTaskPostedHandler(BindRepeatable([](const Task&) {}));
  doomed.reset();
  RunUntilIdle();
  // Its destruction after the queue is gone is expected to do nothing.
  late_handle.reset();
}

// Posts from inside one of the queue's own tasks reach the handlers
// registered at the time, also when the task registered them itself.
TEST_F(SequenceManagerTest, PostsFromInsideATaskReachTheHandlersRegisteredThen) {
  std::vector<int32_t> seen;
  runner()->PostTask(
      FROM_HERE,
      BindOneShot(
          [](SequenceManagerTest* test, std::vector<int32_t>* seen) {
            test->order_.push_back("task");
            // Posted before a handler was registered, so it is not seen.
            test->runner()->PostTask(FROM_HERE, test->Record("before"));
            auto handle = test->queue()->AddOnTaskPostedHandler(BindRepeatable(
                [](std::vector<int32_t>* out, const Task& task) {
                  out->push_back(task.sequence_num);
                },
                seen));
            test->runner()->PostTask(FROM_HERE, test->Record("while registered"));
            // Unregistered before the last post, which is therefore not seen either.
            handle.reset();
            test->runner()->PostTask(FROM_HERE, test->Record("after"));
          },
          this, &seen));
  RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"task", "before", "while registered", "after"}), order_);
  // Only "while registered" reached the handler.
  EXPECT_EQ(1u, seen.size());
}

TEST_F(SequenceManagerTest, TasksQueuedBehindAFenceCountAsBlocked) {
  struct Observer : TaskObserver {
    std::vector<bool> flags;
    void WillProcessTask(const PendingTask&, bool blocked) override { flags.push_back(blocked); }
    void DidProcessTask(const PendingTask&) override {}
  } observer;
  manager_->AddTaskObserver(&observer);
  // Everything posted from here on is held until the fence goes.
  queue()->InsertFence(TaskQueueImpl::InsertFencePosition::kNow);
  runner()->PostTask(FROM_HERE, Record("held"));
  RunUntilIdle();
  queue()->RemoveFence();
  runner()->PostTask(FROM_HERE, Record("after removal"));
  RunUntilIdle();
  manager_->RemoveTaskObserver(&observer);
  EXPECT_EQ((std::vector<std::string>{"held", "after removal"}), order_);
  // The flag is expected set for the task that waited behind the fence, and clear for the one
  // posted after the fence was removed.
  EXPECT_EQ((std::vector<bool>{true, false}), observer.flags);
}

// One DoWork step of one task, as the controller makes it, so that a test can
// stop between two tasks.
bool RunOneTask(SequenceManagerImpl* manager, const TickClock* clock) {
  // Each step starts work the way the controller does before selecting.
  manager->OnBeginWork();
  LazyNow lazy_now(clock);
  auto selected = manager->SelectNextTask(&lazy_now);
  // False when nothing can be selected, for example when the only ripe work sits behind a fence.
  if (!selected)
    return false;
  std::move(selected->task->task).Run();
  // A fresh LazyNow, so that DidRunTask sees the time after the task ran.
  LazyNow after(clock);
  manager->DidRunTask(&after);
  return true;
}

TEST_F(SequenceManagerRealWakeUpTest, DelayedFenceActivatedOnRefillBlocksTheDelayedWorkQueue) {
  TaskQueue fenced =
      manager_->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ, .delayed_fence_allowed = true});
  scoped_refptr<SingleThreadTaskRunner> runner = fenced.task_runner();
  const TimeTicks start = Now();
  runner->PostTask(FROM_HERE, Record("i0"));
  runner->PostTask(FROM_HERE, Record("i1"));
  // Due at 1 ms, before the fence time of 5 ms.
  runner->PostDelayedTask(FROM_HERE, Record("delayed, due before the fence"),
                          TimeDelta::Milliseconds(1));
  fenced->InsertFenceAt(start + TimeDelta::Milliseconds(5));
  // Runs i0; i1 stays in the immediate work queue.
  ASSERT_TRUE(RunOneTask(manager_.get(), &clock_));  // i0; i1 stays in the work queue
  // Now 6 ms: past the fence time and past the delayed task's due time.
  clock_.Advance(TimeDelta::Milliseconds(6));
  runner->PostTask(FROM_HERE, Record("posted after the fence time"));
  // Runs i1; the delayed task becomes ripe (after the last post in order) and
  // the refill activates the fence at the last post.
  ASSERT_TRUE(RunOneTask(manager_.get(), &clock_));
  // The delayed work queue is blocked and has left the selector's heap, so nothing in it can be
  // selected.
  EXPECT_TRUE(fenced->delayed_work_queue()->BlockedByFence());
  EXPECT_FALSE(fenced->delayed_work_queue()->heap_handle().IsValid());
  // Nothing is left to select while the fence stands.
  EXPECT_FALSE(RunOneTask(manager_.get(), &clock_));
  EXPECT_EQ((std::vector<std::string>{"i0", "i1"}), order_);
  fenced->RemoveFence();
  RunUntilIdle();
  // The post made after the fence time runs before the delayed task, which became ripe only after
  // it.
  EXPECT_EQ((std::vector<std::string>{"i0", "i1", "posted after the fence time",
                                      "delayed, due before the fence"}),
            order_);
}

TEST_F(SequenceManagerRealWakeUpTest, DroppingATaskThatOwnsItsQueueWhileLookingForWork) {
  struct Target {
    // The method takes the queue's handle, so the bound task owns its own queue.
    void Method(std::unique_ptr<TaskQueue>) {}
    WeakPtrFactory<Target> weak{this};
  } target;
  auto owned = std::make_unique<TaskQueue>(manager_->CreateTaskQueue(TaskQueueSpec{.name = 1}));
  TaskQueueImpl* impl = owned->get();
  scoped_refptr<SingleThreadTaskRunner> owned_runner = owned->task_runner();
  // The handle is moved into the task, so the queue lives exactly as long as this task.
  owned_runner->PostDelayedTask(
      FROM_HERE, BindOneShot(&Target::Method, target.weak.GetWeakPtr(), std::move(owned)),
      TimeDelta::Milliseconds(1));
  // The blocking fence keeps the task from running once it is moved into the delayed work queue.
  impl->InsertFence(TaskQueueImpl::InsertFencePosition::kBeginningOfTime);
  clock_.Advance(TimeDelta::Milliseconds(50));
  EXPECT_FALSE(RunOneTask(manager_.get(), &clock_));  // moved into the fenced work queue
  // Invalidating the weak pointer cancels the task.
  target.weak.InvalidateWeakPtrs();
  // Dropping the cancelled task unregisters its own queue mid-walk.
  EXPECT_TRUE(manager_->HasNoPendingWork());
  // The queue is gone, so posts to its runner are refused.
  EXPECT_FALSE(owned_runner->PostTask(FROM_HERE, BindOneShot([] {})));
}

TEST(SequenceManagerIdleTest, DelayedTaskPostedDuringIdleWorkIsWokenFor) {
  // A manager over a plain pump with the real clock, built without the fixture.
  auto manager =
      CreateSequenceManagerOnCurrentThreadWithPump(std::make_unique<MessagePumpDefault>());
  std::optional<TaskQueue> queue;
  queue.emplace(manager->CreateTaskQueue(TaskQueueSpec{.name = DEFAULT_TQ}));
  manager->SetDefaultTaskRunner(queue->task_runner());
  RunLoop loop;
  // The callback runs when the manager goes idle and posts a quit due 10 ms later. The loop must
  // wake for that delayed quit.
  manager->RegisterOnNextIdleCallback(BindOneShot(
      [](scoped_refptr<SingleThreadTaskRunner> runner, RunLoop* run_loop) {
        runner->PostDelayedTask(FROM_HERE, run_loop->QuitClosure(), TimeDelta::Milliseconds(10));
      },
      queue->task_runner(), &loop));
  // Without the fix the pump sleeps on the answer it had before the idle
  // work (forever); the watchdog bounds the test.
  WaitableEvent test_done;
  scoped_refptr<SingleThreadTaskRunner> runner = queue->task_runner();
  // If the test has not finished within 3 s, an empty post wakes the loop so that the test fails
  // instead of hanging.
  std::thread watchdog([&] {
    if (!test_done.TimedWait(TimeDelta::Seconds(3)))
      runner->PostTask(FROM_HERE, BindOneShot([] {}));
  });
  const TimeTicks start = TimeTicks::Now();
  loop.Run();
  const TimeDelta took = TimeTicks::Now() - start;
  test_done.Signal();
  watchdog.join();
  // The quit cannot run before its 10 ms delay, and must run well before the watchdog's 3 s.
  EXPECT_GE(took, TimeDelta::Milliseconds(10));
  EXPECT_LT(took, TimeDelta::Seconds(2));
  // Queue before manager, as in the fixture's destructor.
  queue.reset();
  manager.reset();
}

TEST_F(SequenceManagerTest, QuitClosureRunElsewhereAfterTheLoopIsGoneDoesNothing) {
  {
    RunLoop loop;
    // The closure is copied out, so the other thread runs it without touching the loop directly.
    RepeatableClosure quit = loop.QuitClosure();
    std::thread([&] { quit.Run(); }).join();
  }
  // The quit posted by the other thread finds the loop gone.
  RunUntilIdle();
}

TEST_F(SequenceManagerTest, CancellingADelayedTaskOffItsSequenceStops) {
  DelayedTaskHandle handle =
      runner()->PostCancelableDelayedTask(FROM_HERE, Record("x"), TimeDelta::Milliseconds(5));
  // Cancelling a delayed task from a thread other than its sequence is expected to stop the
  // process.
  EXPECT_DEATH(std::thread([&] { handle.CancelTask(); }).join(), "");
  // Cancelled on its own sequence, the task never runs.
  handle.CancelTask();
}

}  // namespace
}  // namespace base::sequence_manager
