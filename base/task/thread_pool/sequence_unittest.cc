/*
 * Exercises Sequence through the calls a poster and a worker make. A post takes a transaction,
 * asks WillPushImmediateTask whether the caller must queue the sequence, then pushes the task. A
 * worker calls WillRunTask, TakeTask and DidProcessTask in that order. Closures built by Named log
 * to a Journal when they run and when their bound argument is destroyed, so tests can tell a task
 * that ran from one that was dropped. The reference count of the fixture's recording runner shows
 * whether the sequence holds it, and times are microseconds past the null TimeTicks.
 */
#include "base/task/thread_pool/sequence.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/functional/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/task/recording_task_runner.h"
#include "base/task/task_runner.h"
#include "gtest/gtest.h"

namespace base::internal {
namespace {

// At(10) is 10 microseconds after the null TimeTicks; every test time goes through it, so sort
// keys compare like small integers.
TimeTicks At(int64_t us) {
  return TimeTicks() + TimeDelta::Microseconds(us);
}

// Records which tasks ran and which bound arguments were destroyed.
struct Journal {
  std::vector<std::string> ran;
  std::vector<std::string> destroyed;
};

// The bound argument of a Named closure. Moving hands the journal pointer over and leaves the
// source null, so a moved-from object logs no destruction; only the holder that still has the
// journal does.
struct Tracked {
  Tracked(Journal* journal, std::string name) : journal(journal), name(std::move(name)) {}
  Tracked(Tracked&& other) : journal(std::exchange(other.journal, nullptr)), name(other.name) {}
  ~Tracked() {
    if (journal)
      journal->destroyed.push_back(name);
  }
  Journal* journal;
  std::string name;
};

// The closure appends `name` to journal->ran when it runs. Its Tracked logs to journal->destroyed
// when the holder that still owns the journal is destroyed, whether or not the task ran.
OneShotClosure Named(Journal* journal, const std::string& name) {
  return BindOneShot([](Tracked tracked) { tracked.journal->ran.push_back(tracked.name); },
                     Tracked(journal, name));
}

Task ImmediateTask(OneShotClosure closure, TimeTicks queue_time) {
  return Task(FROM_HERE, std::move(closure), queue_time);
}

// A delayed task with a null queue time. sequence_num breaks ties between equal run times, as
// DelayedTasksRunByLatestRunTimeThenSequenceNumber checks.
Task DelayedTask(OneShotClosure closure,
                 TimeTicks run_time,
                 TimeDelta leeway = TimeDelta(),
                 subtle::DelayPolicy policy = subtle::DelayPolicy::kPrecise,
                 int sequence_num = 0) {
  Task task(FROM_HERE, std::move(closure), TimeTicks(), run_time, leeway, policy);
  task.sequence_num = sequence_num;
  return task;
}

// A single-thread runner that only needs to exist.
class IdleSingleThreadTaskRunner : public SingleThreadTaskRunner {
 public:
  // Refuses every post; the tests only compare its address with the runner an execution
  // environment reports.
  bool PostDelayedTask(const Location&, OneShotClosure, TimeDelta) override { return false; }
  bool PostNonNestableDelayedTask(const Location&, OneShotClosure, TimeDelta) override {
    return false;
  }
  bool RunsTasksInCurrentSequence() const override { return false; }
};

// The worker side: take one task and report back.
Task RunOnce(Sequence& sequence, bool* requeue = nullptr) {
  // A sequence admits one worker at a time, so every allowed run is saturated. DidProcessTask
  // answers whether the worker must queue the sequence again.
  EXPECT_EQ(TaskSource::RunStatus::kAllowedSaturated, sequence.WillRunTask());
  Task task = sequence.TakeTask();
  const bool must_requeue = sequence.DidProcessTask();
  if (requeue)
    *requeue = must_requeue;
  return task;
}

class SequenceTest : public testing::Test {
 protected:
  scoped_refptr<Sequence> MakeSequence(
      TaskSourceExecutionMode mode = TaskSourceExecutionMode::kSequenced) {
    // kSingleThread sequences get the single-thread runner. kParallel and kSequenced ones get
    // runner_, whose reference count the tests read.
    SequencedTaskRunner* runner = runner_.get();
    if (mode == TaskSourceExecutionMode::kSingleThread)
      runner = single_thread_runner_.get();
    return MakeRefCounted<Sequence>(TaskTraits(TaskPriority::USER_VISIBLE), runner, mode);
  }

  // The check and the push happen under one transaction, so among concurrent posters into an idle
  // sequence only one sees true, which tells it to queue the sequence.
  bool Post(Sequence& sequence, Task task) {
    TaskSource::Transaction transaction = sequence.BeginTransaction();
    const bool must_queue = sequence.WillPushImmediateTask(transaction);
    sequence.PushImmediateTask(transaction, std::move(task));
    return must_queue;
  }

  void PostDelayed(Sequence& sequence, Task task) {
    TaskSource::Transaction transaction = sequence.BeginTransaction();
    sequence.PushDelayedTask(transaction, std::move(task));
  }

  scoped_refptr<test::RecordingTaskRunner> runner_ = MakeRefCounted<test::RecordingTaskRunner>();
  scoped_refptr<IdleSingleThreadTaskRunner> single_thread_runner_ =
      MakeRefCounted<IdleSingleThreadTaskRunner>();
  Journal journal_;
};

TEST_F(SequenceTest, RunsInPostingOrderAndTracksTheFrontsQueueTime) {
  scoped_refptr<Sequence> sequence = MakeSequence();
  Post(*sequence, ImmediateTask(Named(&journal_, "a"), At(10)));
  Post(*sequence, ImmediateTask(Named(&journal_, "b"), At(20)));
  Post(*sequence, ImmediateTask(Named(&journal_, "c"), At(30)));
  // The sort key carries the front task's queue time: 10 now, 20 once a has run.
  EXPECT_EQ(TaskSourceSortKey(TaskPriority::USER_VISIBLE, At(10)), sequence->GetSortKey());
  EXPECT_TRUE(sequence->HasReadyTasks(TimeTicks()));

  bool requeue = false;
  std::move(RunOnce(*sequence, &requeue).task).Run();
  // b and c remain, so the worker must queue the sequence again; after c the answer is false.
  EXPECT_TRUE(requeue);
  EXPECT_EQ(At(20), sequence->GetSortKey().ready_time());
  std::move(RunOnce(*sequence, &requeue).task).Run();
  EXPECT_EQ(At(30), sequence->GetDelayedSortKey());
  std::move(RunOnce(*sequence, &requeue).task).Run();
  EXPECT_FALSE(requeue);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), journal_.ran);
  EXPECT_EQ(1u, sequence->GetRemainingConcurrency());
}

TEST_F(SequenceTest, EmptiedSequenceIsQueuedAgainByTheNextPostAndReleasesItsRunner) {
  scoped_refptr<Sequence> sequence = MakeSequence();
  // Before any post, only the fixture holds runner_.
  EXPECT_TRUE(runner_->HasOneRef());

  EXPECT_TRUE(Post(*sequence, ImmediateTask(Named(&journal_, "a"), At(1))));
  EXPECT_TRUE(sequence->is_immediate());
  EXPECT_TRUE(sequence->HasTaskRunnerReferenceForTesting());
  // The first post into an idle sequence takes a runner reference, so the count is no longer one.
  EXPECT_FALSE(runner_->HasOneRef());
  // Already marked: the second poster must not queue it again.
  EXPECT_FALSE(Post(*sequence, ImmediateTask(Named(&journal_, "b"), At(2))));

  // While a worker runs the last task, the runner stays referenced.
  EXPECT_EQ(TaskSource::RunStatus::kAllowedSaturated, sequence->WillRunTask());
  Task a = sequence->TakeTask();
  EXPECT_TRUE(sequence->DidProcessTask());
  EXPECT_EQ(TaskSource::RunStatus::kAllowedSaturated, sequence->WillRunTask());
  Task b = sequence->TakeTask();
  EXPECT_TRUE(sequence->HasTaskRunnerReferenceForTesting());
  // With the queue empty, DidProcessTask answers false and drops both the runner reference and the
  // immediate mark, as the next lines check.
  EXPECT_FALSE(sequence->DidProcessTask());

  EXPECT_FALSE(sequence->is_immediate());
  EXPECT_FALSE(sequence->HasTaskRunnerReferenceForTesting());
  EXPECT_TRUE(runner_->HasOneRef());

  // The emptied sequence is idle again, so the next post must queue it and takes the reference
  // again.
  EXPECT_TRUE(Post(*sequence, ImmediateTask(Named(&journal_, "c"), At(3))));
  EXPECT_TRUE(sequence->HasTaskRunnerReferenceForTesting());
}

TEST_F(SequenceTest, PostWhileRunningTheLastTaskKeepsOneRunnerReference) {
  scoped_refptr<Sequence> sequence = MakeSequence();
  Post(*sequence, ImmediateTask(Named(&journal_, "a"), At(1)));
  EXPECT_EQ(TaskSource::RunStatus::kAllowedSaturated, sequence->WillRunTask());
  Task a = sequence->TakeTask();
  // Empty but running: a post here must not take a second reference.
  EXPECT_FALSE(Post(*sequence, ImmediateTask(Named(&journal_, "b"), At(2))));
  // The task posted mid-run makes this worker queue the sequence again, instead of the poster.
  EXPECT_TRUE(sequence->DidProcessTask());
  RunOnce(*sequence);
  // Draining b leaves no second reference behind.
  EXPECT_TRUE(runner_->HasOneRef());
}

// Posts and runs interleaved: whatever the mix, tasks run in posting order
// and the sort key follows the oldest task left.
TEST_F(SequenceTest, InterleavedPostsAndRunsKeepPostingOrder) {
  struct Case {
    const char* script;  // A letter posts a task of that name, '.' runs one.
    const char* ran;
  };
  const Case kCases[] = {
      {"a.", "a"},
      {"a.b.c.", "abc"},
      {"ab.c.d..", "abcd"},
      {"abc.d.e...", "abcde"},
      {"a.bc..d.", "abcd"},
      {"abcdef......", "abcdef"},
  };
  for (const Case& c : kCases) {
    Journal journal;
    scoped_refptr<Sequence> sequence = MakeSequence();
    std::vector<int64_t> queued;  // Queue times of the tasks left, oldest first.
    int64_t now = 0;
    for (const char* step = c.script; *step; ++step) {
      if (*step == '.') {
        ASSERT_FALSE(queued.empty()) << c.script;
        bool requeue = false;
        std::move(RunOnce(*sequence, &requeue).task).Run();
        queued.erase(queued.begin());
        // The worker must queue the sequence again exactly when tasks remain. Trace "ab.c.d..": a
        // and b queue at 10 and 20, running a leaves [20], c adds 30, and running b leaves [30];
        // the sort key is always the front entry.
        EXPECT_EQ(!queued.empty(), requeue) << c.script;
      } else {
        now += 10;
        // Each post gets a queue time 10 later than the last, so queue order equals posting order.
        Post(*sequence, ImmediateTask(Named(&journal, std::string(1, *step)), At(now)));
        queued.push_back(now);
      }
      if (!queued.empty()) {
        EXPECT_EQ(At(queued.front()), sequence->GetSortKey().ready_time()) << c.script;
      }
    }
    std::string ran;
    for (const std::string& name : journal.ran)
      ran += name;
    EXPECT_EQ(std::string(c.ran), ran) << c.script;
    // Every script runs as many tasks as it posts, so the sequence ends empty.
    TaskSource::Transaction transaction = sequence->BeginTransaction();
    EXPECT_TRUE(sequence->IsEmpty(transaction)) << c.script;
  }
}

TEST_F(SequenceTest, ClearDestroysTasksAndArgumentsWithoutRunningThem) {
  scoped_refptr<Sequence> sequence = MakeSequence();
  Post(*sequence, ImmediateTask(Named(&journal_, "a"), At(1)));
  Post(*sequence, ImmediateTask(Named(&journal_, "b"), At(2)));
  Post(*sequence, ImmediateTask(Named(&journal_, "c"), At(3)));

  std::optional<Task> clear_task = sequence->Clear();
  ASSERT_TRUE(clear_task);
  EXPECT_EQ(std::string("Clear"), clear_task->posted_from.function_name());
  EXPECT_EQ(309, clear_task->posted_from.line_number());
  EXPECT_TRUE(clear_task->queue_time.is_null());
  EXPECT_TRUE(clear_task->delayed_run_time.is_null());
  // An idle sequence lets its runner go at once; the tasks are not yet gone.
  EXPECT_FALSE(sequence->HasTaskRunnerReferenceForTesting());
  EXPECT_TRUE(runner_->HasOneRef());
  // Clear only moves the tasks out; they are destroyed when the returned task runs or is
  // destroyed.
  EXPECT_TRUE(journal_.destroyed.empty());
  {
    TaskSource::Transaction transaction = sequence->BeginTransaction();
    EXPECT_TRUE(sequence->IsEmpty(transaction));
  }

  std::move(clear_task->task).Run();
  EXPECT_TRUE(journal_.ran.empty());
  // Running the clear task destroys the three tasks in posting order and runs none of them.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), journal_.destroyed);
}

TEST_F(SequenceTest, ClearTaskDestroyedUnrunAlsoDestroysTheTasks) {
  scoped_refptr<Sequence> sequence = MakeSequence();
  Post(*sequence, ImmediateTask(Named(&journal_, "a"), At(1)));
  PostDelayed(*sequence, DelayedTask(Named(&journal_, "d"), At(50)));
  // Destroying the clear task without running it drops immediate and delayed tasks alike.
  sequence->Clear().reset();
  EXPECT_TRUE(journal_.ran.empty());
  EXPECT_EQ((std::vector<std::string>{"a", "d"}), journal_.destroyed);
}

TEST_F(SequenceTest, ClearWhileRunningKeepsTheRunnerUntilDidProcessTask) {
  scoped_refptr<Sequence> sequence = MakeSequence();
  Post(*sequence, ImmediateTask(Named(&journal_, "a"), At(1)));
  Post(*sequence, ImmediateTask(Named(&journal_, "b"), At(2)));
  EXPECT_EQ(TaskSource::RunStatus::kAllowedSaturated, sequence->WillRunTask());
  std::optional<Task> clear_task = sequence->Clear();
  // A worker that WillRunTask allowed still holds the sequence, so Clear keeps the runner
  // reference. DidProcessTask then finds nothing, answers false and releases it.
  EXPECT_TRUE(sequence->HasTaskRunnerReferenceForTesting());
  EXPECT_FALSE(sequence->DidProcessTask());
  EXPECT_FALSE(sequence->HasTaskRunnerReferenceForTesting());
  EXPECT_TRUE(runner_->HasOneRef());
}

TEST_F(SequenceTest, ImmediateTaskWinsATieWithADelayedTask) {
  struct Case {
    const char* what;
    TimeTicks immediate_queue_time;
    TimeTicks delayed_run_time;
    std::vector<std::string> order;
  };
  const Case kCases[] = {
      {"tie", At(100), At(100), {"immediate", "delayed"}},
      {"delayed strictly earlier", At(100), At(99), {"delayed", "immediate"}},
      {"immediate earlier", At(100), At(101), {"immediate", "delayed"}},
  };
  for (const Case& c : kCases) {
    Journal journal;
    scoped_refptr<Sequence> sequence = MakeSequence();
    PostDelayed(*sequence, DelayedTask(Named(&journal, "delayed"), c.delayed_run_time));
    Post(*sequence, ImmediateTask(Named(&journal, "immediate"), c.immediate_queue_time));
    // The sort key is the earlier of the immediate queue time and the delayed run time. On the tie
    // of 100 and 100 it is 100, and the immediate task still runs first.
    EXPECT_EQ(std::min(c.immediate_queue_time, c.delayed_run_time),
              sequence->GetSortKey().ready_time())
        << c.what;
    // Immediate work is ready at any time.
    EXPECT_TRUE(sequence->HasReadyTasks(TimeTicks())) << c.what;
    // One run per task, in the order the case lists.
    std::move(RunOnce(*sequence).task).Run();
    std::move(RunOnce(*sequence).task).Run();
    EXPECT_EQ(c.order, journal.ran) << c.what;
  }
}

TEST_F(SequenceTest, DelayedReadinessFollowsTheDelayPolicy) {
  // With run time 1000 and leeway 16: kFlexiblePreferEarly is ready from 984 but sorts at 1000,
  // kFlexibleNoSooner is ready from 1000 but sorts at 1016, and kPrecise uses 1000 for both.
  const TimeDelta leeway = TimeDelta::Microseconds(16);
  struct Case {
    const char* what;
    subtle::DelayPolicy policy;
    TimeTicks earliest_ready;
    TimeTicks sort_time;
  };
  const Case kCases[] = {
      {"prefer early: ready a leeway before", subtle::DelayPolicy::kFlexiblePreferEarly,
       At(1000 - 16), At(1000)},
      {"no sooner: ranked a leeway after", subtle::DelayPolicy::kFlexibleNoSooner, At(1000),
       At(1000 + 16)},
      {"precise", subtle::DelayPolicy::kPrecise, At(1000), At(1000)},
  };
  for (const Case& c : kCases) {
    scoped_refptr<Sequence> sequence = MakeSequence();
    PostDelayed(*sequence, DelayedTask(Named(&journal_, "d"), At(1000), leeway, c.policy));
    // One microsecond before the earliest ready time the task is not ready; at that time it is.
    EXPECT_FALSE(sequence->HasReadyTasks(c.earliest_ready - TimeDelta::Microseconds(1))) << c.what;
    EXPECT_TRUE(sequence->HasReadyTasks(c.earliest_ready)) << c.what;
    EXPECT_EQ(c.sort_time, sequence->GetDelayedSortKey()) << c.what;
    EXPECT_EQ(c.sort_time, sequence->GetSortKey().ready_time()) << c.what;

    // Not ready: a re-enqueue says no and the sequence leaves the
    // immediate queues; ready: yes.
    EXPECT_TRUE(sequence->OnBecomeReady()) << c.what;
    EXPECT_FALSE(sequence->WillReEnqueue(c.earliest_ready - TimeDelta::Microseconds(1)));
    EXPECT_FALSE(sequence->is_immediate());
    // The failed WillReEnqueue cleared the mark, so OnBecomeReady succeeds once more and then
    // refuses a duplicate.
    EXPECT_TRUE(sequence->OnBecomeReady());
    EXPECT_FALSE(sequence->OnBecomeReady());
    EXPECT_TRUE(sequence->WillReEnqueue(c.earliest_ready));
    EXPECT_TRUE(sequence->is_immediate());
  }
}

TEST_F(SequenceTest, DelayedTasksRunByLatestRunTimeThenSequenceNumber) {
  scoped_refptr<Sequence> sequence = MakeSequence();
  struct Posted {
    const char* name;
    int64_t run_time;
    int sequence_num;
  };
  const Posted kPosts[] = {
      {"t50#7", 50, 7}, {"t10#3", 10, 3}, {"t50#2", 50, 2}, {"t30#1", 30, 1},
      {"t10#9", 10, 9}, {"t20#4", 20, 4}, {"t90#0", 90, 0}, {"t30#0", 30, 0},
  };
  for (const Posted& p : kPosts) {
    PostDelayed(*sequence, DelayedTask(Named(&journal_, p.name), At(p.run_time), TimeDelta(),
                                       subtle::DelayPolicy::kPrecise, p.sequence_num));
  }
  // The delayed sort key is the earliest run time among the posted tasks, 10.
  EXPECT_EQ(At(10), sequence->GetDelayedSortKey());
  for (size_t i = 0; i < std::size(kPosts); ++i)
    std::move(RunOnce(*sequence).task).Run();
  // Tasks run by run time, then by sequence_num within an equal run time: t10#3 before t10#9, and
  // t30#0 before t30#1.
  EXPECT_EQ((std::vector<std::string>{"t10#3", "t10#9", "t20#4", "t30#0", "t30#1", "t50#2", "t50#7",
                                      "t90#0"}),
            journal_.ran);
}

TEST_F(SequenceTest, ExecutionEnvironmentByMode) {
  struct Case {
    TaskSourceExecutionMode mode;
    bool single_thread;
  };
  const Case kCases[] = {
      {TaskSourceExecutionMode::kParallel, false},
      {TaskSourceExecutionMode::kSequenced, false},
      {TaskSourceExecutionMode::kSingleThread, true},
  };
  for (const Case& c : kCases) {
    scoped_refptr<Sequence> sequence = MakeSequence(c.mode);
    const ExecutionEnvironment environment = sequence->GetExecutionEnvironment();
    EXPECT_EQ(sequence->token(), environment.token);
    EXPECT_TRUE(environment.token.IsValid());
    EXPECT_EQ(sequence->sequence_local_storage(), environment.sequence_local_storage);
    // kSingleThread installs only the single-thread runner; the other two modes install only the
    // sequenced one.
    if (c.single_thread) {
      EXPECT_EQ(single_thread_runner_.get(), environment.single_thread_task_runner);
      EXPECT_EQ(nullptr, environment.sequenced_task_runner);
    } else {
      EXPECT_EQ(nullptr, environment.single_thread_task_runner);
      EXPECT_EQ(runner_.get(), environment.sequenced_task_runner);
    }
  }
  // Every sequence has a token of its own.
  EXPECT_NE(MakeSequence()->token(), MakeSequence()->token());
}

TEST_F(SequenceTest, PriorityUpdateReachesTheRacyCopyAndTheSortKey) {
  scoped_refptr<Sequence> sequence = MakeSequence();
  Post(*sequence, ImmediateTask(Named(&journal_, "a"), At(1)));
  {
    TaskSource::Transaction transaction = sequence->BeginTransaction();
    // UpdatePriority writes both the locked traits and the racy copy that is read after the
    // transaction ends.
    transaction.UpdatePriority(TaskPriority::BEST_EFFORT);
    EXPECT_EQ(TaskPriority::BEST_EFFORT, transaction.traits().priority());
  }
  EXPECT_EQ(TaskPriority::BEST_EFFORT, sequence->priority_racy());
  EXPECT_EQ(TaskPriority::BEST_EFFORT, sequence->GetSortKey().priority());
}

// Many threads post into one idle sequence at once: exactly one of them is
// told to queue it, and every task arrives.
TEST_F(SequenceTest, ConcurrentPostersQueueTheSequenceOnce) {
  scoped_refptr<Sequence> sequence = MakeSequence();
  // 8 threads with 200 posts each send 1600 tasks, and only the post that finds the sequence idle
  // returns true.
  constexpr int kThreads = 8;
  constexpr int kTasksPerThread = 200;
  std::atomic<int> must_queue{0};
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTasksPerThread; ++i) {
        if (Post(*sequence, ImmediateTask(BindOneShot([](std::atomic<int>* ran) { ++*ran; }, &ran),
                                          TimeTicks::Now())))
          ++must_queue;
        // Racy readers of the sort key.
        (void)sequence->GetSortKey();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // No task runs while the threads post, so the sequence stays marked after the first post.
  EXPECT_EQ(1, must_queue.load());
  bool requeue = true;
  // Drain through the worker calls until DidProcessTask says no requeue is needed.
  while (requeue)
    std::move(RunOnce(*sequence, &requeue).task).Run();
  EXPECT_EQ(kThreads * kTasksPerThread, ran.load());
}

TEST_F(SequenceTest, PendingTaskDelayConstructor) {
  // With zero delay there is no delayed run time, and the desired execution time is the queue
  // time, 100.
  Task immediate(FROM_HERE, OneShotClosure(), At(100), TimeDelta(), TimeDelta::Microseconds(16));
  EXPECT_TRUE(immediate.delayed_run_time.is_null());
  EXPECT_EQ(At(100), immediate.GetDesiredExecutionTime());

  Task delayed(FROM_HERE, OneShotClosure(), At(100), TimeDelta::Microseconds(50),
               TimeDelta::Microseconds(16));
  // A positive delay adds to the queue time: 100 + 50 = 150. The default policy here is
  // kFlexibleNoSooner, so the latest run time also adds the leeway: 150 + 16 = 166.
  EXPECT_EQ(At(150), delayed.delayed_run_time);
  EXPECT_EQ(At(150), delayed.GetDesiredExecutionTime());
  EXPECT_EQ(subtle::DelayPolicy::kFlexibleNoSooner, delayed.delay_policy);
  EXPECT_EQ(At(166), delayed.latest_delayed_run_time());

  // Saturating: an infinite delay gives the maximum time.
  Task forever(FROM_HERE, OneShotClosure(), At(100), TimeDelta::Max());
  EXPECT_TRUE(forever.delayed_run_time.is_max());
}

using SequenceDeathTest = SequenceTest;

TEST_F(SequenceDeathTest, BrokenInvariantsStopTheProcess) {
  scoped_refptr<Sequence> sequence = MakeSequence();
  // Each of these ends the process: posting a null closure, running a sequence that holds no task,
  // and pushing under another sequence's transaction.
  EXPECT_DEATH(Post(*sequence, ImmediateTask(OneShotClosure(), At(1))), "");
  EXPECT_DEATH(RunOnce(*sequence), "");
  scoped_refptr<Sequence> other = MakeSequence();
  EXPECT_DEATH(
      {
        TaskSource::Transaction transaction = other->BeginTransaction();
        sequence->PushImmediateTask(transaction, ImmediateTask(Named(&journal_, "x"), At(1)));
      },
      "");
}

}  // namespace
}  // namespace base::internal
