/*
 * Exercises the thread pool's TaskTracker: admitting posts, running tasks from registered sources,
 * flushing and the two-step shutdown. The fixture's Post helper copies a pooled runner's posting
 * path: WillPostTask, then RegisterTaskSource when the sequence asks to be queued, then
 * WillPostTaskNow, then the push. Its Run helper copies a worker's turn: WillRunTask, then
 * RunAndPopNextTask, which hands the source back only while it still has tasks. Shutdown tests
 * call StartShutdown, check IsShutdownComplete, and then call CompleteShutdown. Context snapshots
 * and ContextOnDestruction record the thread state seen while a task runs and while its bound
 * arguments are destroyed. BlockedThreadProbe shows that a call on another thread is still
 * waiting.
 */
#include "base/task/thread_pool/task_tracker.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/command_line.h"
#include "base/functional/bind.h"
#include "base/functional/location.h"
#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "base/memory/scoped_refptr.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/blocked_thread_probe.h"
#include "base/task/recording_task_runner.h"
#include "base/task/sequence_local_storage_map.h"
#include "base/task/sequence_token.h"
#include "base/task/task_runner.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_priority_scope.h"
#include "base/threading/platform_thread.h"
#include "base/trace_event/trace_recorder.h"
#include "gtest/gtest.h"

namespace base::internal {
namespace {

using Behavior = TaskShutdownBehavior;

// Refuses every post and never claims the current sequence. It serves only as an identity, so a
// test can compare the installed single-thread default against it.
class IdleSingleThreadTaskRunner : public SingleThreadTaskRunner {
 public:
  bool PostDelayedTask(const Location&, OneShotClosure, TimeDelta) override { return false; }
  bool PostNonNestableDelayedTask(const Location&, OneShotClosure, TimeDelta) override {
    return false;
  }
  bool RunsTasksInCurrentSequence() const override { return false; }
};

// What the thread looked like while a task (or its bound arguments'
// destruction) ran.
struct Context {
  SequenceToken token;
  bool single_threaded = false;
  TaskPriority priority = TaskPriority::USER_BLOCKING;
  // How many ScopedDropLateBlockShutdownTasks scopes are active on this thread, as reported by
  // CurrentThreadCount.
  int drop_count = 0;
  SequenceLocalStorageMap* storage = nullptr;
  // Raw pointers taken from the returned scoped_refptr; they are only compared for identity and
  // never dereferenced.
  SequencedTaskRunner* sequenced_default = nullptr;
  SingleThreadTaskRunner* single_thread_default = nullptr;
};

// Each default is read only when one is installed, so a null pointer in the snapshot means there
// was no default.
Context CurrentContext() {
  Context context;
  context.token = SequenceToken::GetForCurrentThread();
  context.single_threaded = CurrentTaskIsSingleThreaded();
  context.priority = GetCurrentTaskPriority();
  context.drop_count = ScopedDropLateBlockShutdownTasks::CurrentThreadCount();
  context.storage = SequenceLocalStorageMap::GetForCurrentThread();
  if (SequencedTaskRunner::HasCurrentDefault())
    context.sequenced_default = SequencedTaskRunner::GetCurrentDefault().get();
  if (SingleThreadTaskRunner::HasCurrentDefault())
    context.single_thread_default = SingleThreadTaskRunner::GetCurrentDefault().get();
  return context;
}

// A bound argument that notes where it was destroyed.
struct ContextOnDestruction {
  explicit ContextOnDestruction(std::optional<Context>* out) : out(out) {}
  // Moving clears the source's pointer, so moved-from temporaries made while binding record
  // nothing and only the final copy records.
  ContextOnDestruction(ContextOnDestruction&& other) : out(std::exchange(other.out, nullptr)) {}
  // Each destruction with a live pointer overwrites the optional, so it holds the context of the
  // last recorded destruction.
  ~ContextOnDestruction() {
    if (out)
      out->emplace(CurrentContext());
  }
  // Not owned; the pointed-to optional must outlive the argument.
  std::optional<Context>* out;
};

// The counter is atomic because some tests run the task on worker threads while the test thread
// reads it.
OneShotClosure Counting(std::atomic<int>* ran) {
  return BindOneShot([](std::atomic<int>* ran) { ++*ran; }, ran);
}

class TaskTrackerTest : public testing::Test {
 protected:
  // Defaults give a parallel, runner-less, USER_VISIBLE sequence; the traits carry the shutdown
  // behaviour that the tracker later reads back.
  scoped_refptr<Sequence> MakeSequence(
      Behavior behavior,
      TaskSourceExecutionMode mode = TaskSourceExecutionMode::kParallel,
      SequencedTaskRunner* runner = nullptr,
      TaskPriority priority = TaskPriority::USER_VISIBLE) {
    return MakeRefCounted<Sequence>(TaskTraits(behavior, priority), runner, mode);
  }

  // The posting path of a pooled runner: admit, register when needed, push.
  // Empty when refused or when the sequence was already registered.
  RegisteredTaskSource Post(scoped_refptr<Sequence> sequence, OneShotClosure closure) {
    Task task(FROM_HERE, std::move(closure), TimeTicks::Now());
    // A refused task is never pushed; it is destroyed when this helper returns.
    if (!tracker_.WillPostTask(&task, sequence->shutdown_behavior()))
      return RegisteredTaskSource();
    // One transaction spans the registration check and the push, so the sequence's queue state
    // read by WillPushImmediateTask is the one the push updates.
    TaskSource::Transaction transaction = sequence->BeginTransaction();
    RegisteredTaskSource registered;
    // This is false for a sequence that already holds a queued task. The task is then pushed but
    // the helper returns an empty source, as the second Post in
    // SourceComesBackWhileItHasTasksAndIsUnregisteredAfter shows.
    if (sequence->WillPushImmediateTask(transaction)) {
      registered = tracker_.RegisterTaskSource(sequence);
      // Registration can be refused, for example after shutdown; the task is then dropped
      // unpushed.
      if (!registered)
        return RegisteredTaskSource();
    }
    // A refusal here drops `registered` on return, which gives back the registration just made.
    if (!tracker_.WillPostTaskNow(task, sequence->priority_racy()))
      return RegisteredTaskSource();
    sequence->PushImmediateTask(transaction, std::move(task));
    return registered;
  }

  // Each call uses a fresh sequence, so every admitted post registers a new source.
  RegisteredTaskSource Post(Behavior behavior, OneShotClosure closure) {
    return Post(MakeSequence(behavior), std::move(closure));
  }

  // A worker's turn: take the source and run one of its tasks.
  RegisteredTaskSource Run(RegisteredTaskSource source) {
    // RunAndPopNextTask returns the source while it still has tasks and an empty source once it is
    // drained and unregistered.
    EXPECT_NE(TaskSource::RunStatus::kDisallowed, source.WillRunTask());
    return tracker_.RunAndPopNextTask(std::move(source));
  }

  // Shared by fixture tests; tests that need a fresh shutdown state for each case build a local
  // TaskTracker instead.
  TaskTracker tracker_;
};

// A refused post still takes a number, and a block-shutdown post is admitted after shutdown
// starts; the four numbers must be consecutive.
TEST_F(TaskTrackerTest, EveryPostTakesTheNextSequenceNumber) {
  Task first(FROM_HERE, BindOneShot([] {}), TimeTicks::Now());
  Task second(FROM_HERE, BindOneShot([] {}), TimeTicks::Now());
  Task refused(FROM_HERE, BindOneShot([] {}), TimeTicks::Now());
  Task third(FROM_HERE, BindOneShot([] {}), TimeTicks::Now());
  ASSERT_TRUE(tracker_.WillPostTask(&first, Behavior::SKIP_ON_SHUTDOWN));
  ASSERT_TRUE(tracker_.WillPostTask(&second, Behavior::CONTINUE_ON_SHUTDOWN));
  tracker_.StartShutdown();
  EXPECT_FALSE(tracker_.WillPostTask(&refused, Behavior::SKIP_ON_SHUTDOWN));
  EXPECT_TRUE(tracker_.WillPostTask(&third, Behavior::BLOCK_SHUTDOWN));
  EXPECT_EQ(first.sequence_num + 1, second.sequence_num);
  EXPECT_EQ(second.sequence_num + 1, refused.sequence_num);
  EXPECT_EQ(refused.sequence_num + 1, third.sequence_num);
}

// Before shutdown every row is admitted. After it, only the undelayed block-shutdown post made
// without a drop scope is. For example, "delayed block shutdown" expects !true || false, which is
// false.
TEST_F(TaskTrackerTest, PostingAfterShutdownStarted) {
  struct Case {
    const char* what;
    Behavior behavior;
    bool delayed;
    bool dropping;
    bool admitted;
  };
  const Case kCases[] = {
      {"continue on shutdown", Behavior::CONTINUE_ON_SHUTDOWN, false, false, false},
      {"skip on shutdown", Behavior::SKIP_ON_SHUTDOWN, false, false, false},
      {"block shutdown", Behavior::BLOCK_SHUTDOWN, false, false, true},
      {"delayed block shutdown", Behavior::BLOCK_SHUTDOWN, true, false, false},
      {"block shutdown, poster drops late tasks", Behavior::BLOCK_SHUTDOWN, false, true, false},
  };
  for (const bool shutdown : {false, true}) {
    TaskTracker tracker;
    if (shutdown)
      tracker.StartShutdown();
    for (const Case& c : kCases) {
      Task task(FROM_HERE, BindOneShot([] {}), TimeTicks::Now(),
                c.delayed ? TimeDelta::Seconds(1) : TimeDelta());
      // The drop scope lives only for this row's WillPostTask call and ends before the next row.
      std::optional<ScopedDropLateBlockShutdownTasks> dropping;
      if (c.dropping)
        dropping.emplace();
      EXPECT_EQ(!shutdown || c.admitted, tracker.WillPostTask(&task, c.behavior))
          << c.what << (shutdown ? " after shutdown started" : " before shutdown");
    }
  }
}

// A block-shutdown post made from inside a running task after shutdown
// started is dropped only when the running task is continue-on-shutdown.
TEST_F(TaskTrackerTest, LateBlockShutdownPostFromInsideATask) {
  struct Case {
    Behavior running;
    bool admitted;
  };
  const Case kCases[] = {
      {Behavior::CONTINUE_ON_SHUTDOWN, false},
      {Behavior::SKIP_ON_SHUTDOWN, true},
      {Behavior::BLOCK_SHUTDOWN, true},
  };
  for (const Case& c : kCases) {
    TaskTracker tracker;
    std::optional<bool> admitted;
    scoped_refptr<Sequence> sequence = MakeSequence(c.running);
    Task task(FROM_HERE,
              BindOneShot(
                  [](TaskTracker* tracker, std::optional<bool>* admitted) {
                    tracker->StartShutdown();
                    Task late(FROM_HERE, BindOneShot([] {}), TimeTicks::Now());
                    *admitted = tracker->WillPostTask(&late, Behavior::BLOCK_SHUTDOWN);
                  },
                  &tracker, &admitted),
              TimeTicks::Now());
    {
      // Pushed directly rather than through Post, so no WillPostTask bookkeeping is added for the
      // running task itself.
      TaskSource::Transaction transaction = sequence->BeginTransaction();
      sequence->WillPushImmediateTask(transaction);
      sequence->PushImmediateTask(transaction, std::move(task));
    }
    RegisteredTaskSource source = tracker.RegisterTaskSource(sequence);
    source.WillRunTask();
    // The only task has run, so the source comes back empty.
    EXPECT_FALSE(tracker.RunAndPopNextTask(std::move(source)));
    ASSERT_TRUE(admitted.has_value());
    EXPECT_EQ(c.admitted, *admitted) << static_cast<int>(c.running);
    // Any drop scope installed for the running task is gone once the run returns.
    EXPECT_EQ(0, ScopedDropLateBlockShutdownTasks::CurrentThreadCount());
  }
}

// The same delayed task is accepted before shutdown and refused after it, while an undelayed task
// is still accepted after shutdown.
TEST_F(TaskTrackerTest, DelayedTaskIsRefusedWhenItBecomesDueDuringShutdown) {
  Task delayed(FROM_HERE, BindOneShot([] {}), TimeTicks::Now(), TimeDelta::Seconds(1));
  Task undelayed(FROM_HERE, BindOneShot([] {}), TimeTicks::Now());
  EXPECT_TRUE(tracker_.WillPostTaskNow(delayed, TaskPriority::USER_BLOCKING));
  tracker_.StartShutdown();
  EXPECT_FALSE(tracker_.WillPostTaskNow(delayed, TaskPriority::USER_BLOCKING));
  EXPECT_TRUE(tracker_.WillPostTaskNow(undelayed, TaskPriority::USER_BLOCKING));
}

TEST_F(TaskTrackerTest, LogsBestEffortPostsUnderTheSwitch) {
  for (const bool with_switch : {false, true}) {
    // Resetting and reinitialising gives each pass a fresh command line, so the switch is present
    // only on the second pass.
    CommandLine::ResetForCurrentProcessForTesting();
    ASSERT_TRUE(CommandLine::InitForCurrentProcess());
    if (with_switch)
      CommandLine::ForCurrentProcess()->AppendSwitch("log-best-effort-tasks");
    // The command line is reset again right after construction, yet logging still follows
    // with_switch, so the tracker reads the switch when it is constructed.
    TaskTracker tracker;
    CommandLine::ResetForCurrentProcessForTesting();

    test::ScopedLogCapture capture;
    const Location from("PostIt", "somewhere\\poster.cc", 42);
    Task task(from, BindOneShot([] {}), TimeTicks::Now());
    EXPECT_TRUE(tracker.WillPostTaskNow(task, TaskPriority::USER_VISIBLE));
    EXPECT_TRUE(tracker.WillPostTaskNow(task, TaskPriority::BEST_EFFORT));
    // Without the switch neither post logs; with it only the BEST_EFFORT post produces a line.
    if (!with_switch) {
      EXPECT_TRUE(capture.lines.empty());
      continue;
    }
    ASSERT_EQ(1u, capture.lines.size());
    EXPECT_EQ(LOGGING_INFO, capture.lines[0].severity);
    EXPECT_EQ("task_tracker", capture.lines[0].file);
    EXPECT_EQ(363, capture.lines[0].line);
    // The message is the posting location's string followed by a newline.
    EXPECT_EQ(from.ToString() + "\n", capture.lines[0].message());
  }
}

TEST_F(TaskTrackerTest, CanRunPriorityFollowsThePolicy) {
  struct Case {
    CanRunPolicy policy;
    bool best_effort;
    bool user_visible;
    bool user_blocking;
  };
  const Case kCases[] = {
      {CanRunPolicy::kAll, true, true, true},
      {CanRunPolicy::kForegroundOnly, false, true, true},
      {CanRunPolicy::kNone, false, false, false},
  };
  for (const Case& c : kCases) {
    // Cases run on the same fixture tracker, so each case checks the policy that was set last, not
    // an accumulation.
    tracker_.SetCanRunPolicy(c.policy);
    const int policy = static_cast<int>(c.policy);
    EXPECT_EQ(c.best_effort, tracker_.CanRunPriority(TaskPriority::BEST_EFFORT)) << policy;
    EXPECT_EQ(c.user_visible, tracker_.CanRunPriority(TaskPriority::USER_VISIBLE)) << policy;
    EXPECT_EQ(c.user_blocking, tracker_.CanRunPriority(TaskPriority::USER_BLOCKING)) << policy;
  }
}

// A sequence with two queued tasks counts as one incomplete source until its last task has run.
TEST_F(TaskTrackerTest, SourceComesBackWhileItHasTasksAndIsUnregisteredAfter) {
  scoped_refptr<Sequence> sequence = MakeSequence(Behavior::SKIP_ON_SHUTDOWN);
  std::atomic<int> ran{0};
  RegisteredTaskSource source = Post(sequence, Counting(&ran));
  ASSERT_TRUE(source);
  EXPECT_FALSE(Post(sequence, Counting(&ran))) << "already registered";
  EXPECT_EQ(1, tracker_.NumIncompleteTaskSourcesForTesting());

  // The first run leaves one task queued, so the source comes back for another turn.
  source = Run(std::move(source));
  EXPECT_EQ(1, ran.load());
  ASSERT_TRUE(source);
  // The second run drains the sequence, which unregisters it and brings the count to zero.
  EXPECT_FALSE(Run(std::move(source)));
  EXPECT_EQ(2, ran.load());
  EXPECT_EQ(0, tracker_.NumIncompleteTaskSourcesForTesting());
}

// Queued tasks that may no longer run are cleared: destroyed unrun, their
// bound arguments in the sequence's context.
TEST_F(TaskTrackerTest, QueuedTasksAfterShutdownStartedAreClearedOrRun) {
  struct Case {
    Behavior behavior;
    bool runs;
  };
  const Case kCases[] = {
      {Behavior::CONTINUE_ON_SHUTDOWN, false},
      {Behavior::SKIP_ON_SHUTDOWN, false},
      {Behavior::BLOCK_SHUTDOWN, true},
  };
  // Each case gets its own tracker, so shutdown from one case does not affect the next.
  for (const Case& c : kCases) {
    TaskTracker tracker;
    scoped_refptr<Sequence> sequence = MakeSequence(c.behavior);
    std::atomic<int> ran{0};
    std::optional<Context> destroyed_in;
    {
      TaskSource::Transaction transaction = sequence->BeginTransaction();
      sequence->WillPushImmediateTask(transaction);
      sequence->PushImmediateTask(
          transaction, Task(FROM_HERE,
                            BindOneShot([](std::atomic<int>* ran, ContextOnDestruction) { ++*ran; },
                                        &ran, ContextOnDestruction(&destroyed_in)),
                            TimeTicks::Now()));
    }
    // Registered before shutdown starts; a registration made after completion would be refused.
    RegisteredTaskSource source = tracker.RegisterTaskSource(sequence);
    tracker.StartShutdown();
    source.WillRunTask();
    // Skip and continue tasks are destroyed unrun, while the block-shutdown task still runs; both
    // paths return an empty source.
    EXPECT_FALSE(tracker.RunAndPopNextTask(std::move(source)));
    const int behavior = static_cast<int>(c.behavior);
    EXPECT_EQ(c.runs ? 1 : 0, ran.load()) << behavior;
    ASSERT_TRUE(destroyed_in.has_value()) << behavior;
    // The bound arguments are destroyed with the sequence's token and storage installed, not the
    // test thread's.
    EXPECT_EQ(sequence->token(), destroyed_in->token) << behavior;
    EXPECT_EQ(sequence->sequence_local_storage(), destroyed_in->storage) << behavior;
    // Nothing else blocks: the last unregistration completes shutdown.
    ASSERT_TRUE(tracker.IsShutdownComplete()) << behavior;
    // Called only after completion is asserted, so there is nothing left to wait for.
    tracker.CompleteShutdown();
  }
}

// A skip-on-shutdown task taken after shutdown started gives back what it
// added to the state word: only the block-shutdown source holds shutdown,
// and its unregistration completes it.
TEST_F(TaskTrackerTest, ClearedSkipOnShutdownTaskGivesBackItsCount) {
  std::atomic<int> ran{0};
  RegisteredTaskSource blocking = Post(Behavior::BLOCK_SHUTDOWN, Counting(&ran));
  RegisteredTaskSource skip = Post(Behavior::SKIP_ON_SHUTDOWN, Counting(&ran));
  tracker_.StartShutdown();
  EXPECT_FALSE(tracker_.IsShutdownComplete());

  // The skip task is taken after shutdown started, so it does not run, yet the block-shutdown
  // source still keeps shutdown incomplete.
  EXPECT_FALSE(Run(std::move(skip)));
  EXPECT_EQ(0, ran.load());
  EXPECT_FALSE(tracker_.IsShutdownComplete());

  // The block-shutdown task still runs, and dropping its source completes shutdown.
  EXPECT_FALSE(Run(std::move(blocking)));
  EXPECT_EQ(1, ran.load());
  ASSERT_TRUE(tracker_.IsShutdownComplete());
  tracker_.CompleteShutdown();
}

TEST_F(TaskTrackerTest, UnregisteringTheLastBlockShutdownSourceCompletesShutdown) {
  RegisteredTaskSource first = tracker_.RegisterTaskSource(MakeSequence(Behavior::BLOCK_SHUTDOWN));
  RegisteredTaskSource second = tracker_.RegisterTaskSource(MakeSequence(Behavior::BLOCK_SHUTDOWN));
  tracker_.StartShutdown();
  EXPECT_TRUE(tracker_.HasShutdownStarted());
  EXPECT_FALSE(tracker_.IsShutdownComplete());
  // Replacing the registration with an empty one releases it just as Unregister does below.
  first = RegisteredTaskSource();
  EXPECT_FALSE(tracker_.IsShutdownComplete());
  second.Unregister();
  ASSERT_TRUE(tracker_.IsShutdownComplete());
  tracker_.CompleteShutdown();
}

// A registered skip-on-shutdown source does not hold shutdown, so StartShutdown alone completes
// it.
TEST_F(TaskTrackerTest, ShutdownWithNothingBlockingCompletesAtOnce) {
  RegisteredTaskSource skip = tracker_.RegisterTaskSource(MakeSequence(Behavior::SKIP_ON_SHUTDOWN));
  EXPECT_FALSE(tracker_.HasShutdownStarted());
  EXPECT_FALSE(tracker_.IsShutdownComplete());
  tracker_.StartShutdown();
  ASSERT_TRUE(tracker_.IsShutdownComplete());
  tracker_.CompleteShutdown();
}

TEST_F(TaskTrackerTest, RegistrationAfterShutdownStarted) {
  RegisteredTaskSource early =
      tracker_.RegisterTaskSource(MakeSequence(Behavior::SKIP_ON_SHUTDOWN));
  tracker_.StartShutdown();
  for (const Behavior behavior : {Behavior::CONTINUE_ON_SHUTDOWN, Behavior::SKIP_ON_SHUTDOWN}) {
    scoped_refptr<Sequence> sequence = MakeSequence(behavior);
    // Non-blocking sources are refused once shutdown has started.
    EXPECT_FALSE(tracker_.RegisterTaskSource(sequence));
    EXPECT_TRUE(sequence->HasOneRef()) << "the refused registration dropped its reference";
    // The count stays at one, from the source registered before shutdown.
    EXPECT_EQ(1, tracker_.NumIncompleteTaskSourcesForTesting());
  }
  // Nothing blocks: shutdown is complete, and block-shutdown work that
  // nobody would wait for any more is refused rather than lost.
  EXPECT_TRUE(tracker_.IsShutdownComplete());
  // Contrast BlockShutdownRegisteredWhileShutdownWaitsIsWaitedFor, where the same registration is
  // accepted because shutdown is still waiting.
  EXPECT_FALSE(tracker_.RegisterTaskSource(MakeSequence(Behavior::BLOCK_SHUTDOWN)));
  EXPECT_EQ(1, tracker_.NumIncompleteTaskSourcesForTesting());
  EXPECT_TRUE(tracker_.IsShutdownComplete());
  tracker_.CompleteShutdown();
}

TEST_F(TaskTrackerTest, BlockShutdownRegisteredWhileShutdownWaitsIsWaitedFor) {
  RegisteredTaskSource blocking =
      tracker_.RegisterTaskSource(MakeSequence(Behavior::BLOCK_SHUTDOWN));
  tracker_.StartShutdown();
  // Accepted because the first source still holds shutdown incomplete.
  RegisteredTaskSource late = tracker_.RegisterTaskSource(MakeSequence(Behavior::BLOCK_SHUTDOWN));
  ASSERT_TRUE(late);
  EXPECT_EQ(2, tracker_.NumIncompleteTaskSourcesForTesting());
  blocking.Unregister();
  EXPECT_FALSE(tracker_.IsShutdownComplete()) << "the late source still holds shutdown";
  late.Unregister();
  EXPECT_TRUE(tracker_.IsShutdownComplete());
  tracker_.CompleteShutdown();
}

// With no incomplete source the callback runs synchronously on the calling thread before
// FlushAsync returns.
TEST_F(TaskTrackerTest, FlushAsyncWithNothingIncompleteRunsAtOnceHere) {
  const std::thread::id here = std::this_thread::get_id();
  std::optional<std::thread::id> ran_on;
  tracker_.FlushAsync(BindOneShot(
      [](std::optional<std::thread::id>* ran_on) { *ran_on = std::this_thread::get_id(); },
      &ran_on));
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_EQ(here, *ran_on);
}

TEST_F(TaskTrackerTest, FlushAsyncRunsWhenTheLastSourceIsUnregistered) {
  std::atomic<int> ran{0};
  RegisteredTaskSource first = Post(Behavior::SKIP_ON_SHUTDOWN, Counting(&ran));
  RegisteredTaskSource second = Post(Behavior::SKIP_ON_SHUTDOWN, Counting(&ran));
  std::vector<int> flushed;
  // Both callbacks wait for every incomplete source, then run in the order they were given.
  tracker_.FlushAsync(
      BindOneShot([](std::vector<int>* flushed) { flushed->push_back(1); }, &flushed));
  tracker_.FlushAsync(
      BindOneShot([](std::vector<int>* flushed) { flushed->push_back(2); }, &flushed));
  EXPECT_FALSE(Run(std::move(first)));
  // One source is still incomplete, so neither callback has run yet.
  EXPECT_TRUE(flushed.empty());
  EXPECT_FALSE(Run(std::move(second)));
  EXPECT_EQ((std::vector<int>{1, 2}), flushed);
}

TEST_F(TaskTrackerTest, FlushWaitsForAnIncompleteSourceOnAnotherThread) {
  std::atomic<int> ran{0};
  RegisteredTaskSource source = Post(Behavior::SKIP_ON_SHUTDOWN, Counting(&ran));
  test::BlockedThreadProbe flush_probe;
  // Flush blocks, so it runs on its own thread under the probe.
  std::thread flusher([&] { flush_probe.Run([&] { tracker_.Flush(); }); });
  EXPECT_TRUE(flush_probe.WaitUntilBlocked()) << "Flush returned with a source incomplete";
  // Running the only task unregisters the source, which lets the blocked Flush return.
  EXPECT_FALSE(Run(std::move(source)));
  flusher.join();
  EXPECT_EQ(1, ran.load());
}

// The registered source never runs, so only shutdown can end the flushes.
TEST_F(TaskTrackerTest, CompletedShutdownEndsFlushesDespiteIncompleteSources) {
  RegisteredTaskSource never_run =
      tracker_.RegisterTaskSource(MakeSequence(Behavior::SKIP_ON_SHUTDOWN));
  std::atomic<bool> flushed_async{false};
  tracker_.FlushAsync(BindOneShot([](std::atomic<bool>* flag) { *flag = true; }, &flushed_async));
  test::BlockedThreadProbe flush_probe;
  std::thread flusher([&] { flush_probe.Run([&] { tracker_.Flush(); }); });
  EXPECT_TRUE(flush_probe.WaitUntilBlocked()) << "Flush returned with a source incomplete";
  // The async flush is still pending while the synchronous one is blocked.
  EXPECT_FALSE(flushed_async.load());
  tracker_.StartShutdown();
  // Completing shutdown releases both the blocked Flush and the pending FlushAsync callback.
  tracker_.CompleteShutdown();
  flusher.join();
  EXPECT_TRUE(flushed_async.load());
}

// A task blocked on `release` while shutdown runs on other threads:
// CompleteShutdown waits for a skip-on-shutdown task, not for a
// continue-on-shutdown one.
TEST_F(TaskTrackerTest, RunningSkipOnShutdownTaskDelaysShutdown) {
  // The same scenario runs for each behaviour, and only skip-on-shutdown is expected to make
  // CompleteShutdown wait.
  for (const Behavior behavior : {Behavior::SKIP_ON_SHUTDOWN, Behavior::CONTINUE_ON_SHUTDOWN}) {
    const bool waits = behavior == Behavior::SKIP_ON_SHUTDOWN;
    SCOPED_TRACE(waits ? "skip on shutdown" : "continue on shutdown");
    TaskTracker tracker;
    WaitableEvent started;
    WaitableEvent release;
    scoped_refptr<Sequence> sequence = MakeSequence(behavior);
    {
      TaskSource::Transaction transaction = sequence->BeginTransaction();
      sequence->WillPushImmediateTask(transaction);
      sequence->PushImmediateTask(transaction,
                                  Task(FROM_HERE,
                                       BindOneShot(
                                           [](WaitableEvent* started, WaitableEvent* release) {
                                             started->Signal();
                                             release->Wait();
                                           },
                                           &started, &release),
                                       TimeTicks::Now()));
    }
    RegisteredTaskSource source = tracker.RegisterTaskSource(sequence);
    // The worker owns the source; its task signals `started` and then blocks until `release`.
    std::thread worker([&tracker, source = std::move(source)]() mutable {
      source.WillRunTask();
      EXPECT_FALSE(tracker.RunAndPopNextTask(std::move(source)));
    });
    // Shutdown starts only once the task is known to be running.
    started.Wait();

    tracker.StartShutdown();
    test::BlockedThreadProbe shutdown_probe;
    WaitableEvent completed;
    // CompleteShutdown may block, so it runs on its own thread and signals `completed` when it
    // returns.
    std::thread shutdown([&] {
      shutdown_probe.Run([&] { tracker.CompleteShutdown(); });
      completed.Signal();
    });
    if (waits) {
      EXPECT_TRUE(shutdown_probe.WaitUntilBlocked())
          << "CompleteShutdown returned while the task ran";
      EXPECT_FALSE(tracker.IsShutdownComplete());
    } else {
      // Returns while the task still runs; the bound only turns a wait that
      // never ends into a failure.
      EXPECT_TRUE(completed.TimedWait(test::BlockedThreadProbe::kMustHappenTimeout))
          << "CompleteShutdown waits for the running task";
    }
    // Letting the task finish unblocks CompleteShutdown in the skip case; in the continue case
    // shutdown has already returned.
    release.Signal();
    shutdown.join();
    EXPECT_TRUE(completed.IsSignaled());
    EXPECT_TRUE(tracker.IsShutdownComplete());
    // Joined last because the worker's run only returns after `release`.
    worker.join();
  }
}

TEST_F(TaskTrackerTest, DelayedTaskTakenAfterShutdownStartedDoesNothing) {
  scoped_refptr<Sequence> sequence = MakeSequence(Behavior::BLOCK_SHUTDOWN);
  std::atomic<int> ran{0};
  std::optional<Context> destroyed_in;
  {
    TaskSource::Transaction transaction = sequence->BeginTransaction();
    // Queued at the zero TimeTicks with a run time 1µs after it, so the task is due when the
    // worker takes it.
    sequence->PushDelayedTask(
        transaction, Task(FROM_HERE,
                          BindOneShot([](std::atomic<int>* ran, ContextOnDestruction) { ++*ran; },
                                      &ran, ContextOnDestruction(&destroyed_in)),
                          TimeTicks(), TimeTicks() + TimeDelta::Microseconds(1)));
  }
  RegisteredTaskSource source = tracker_.RegisterTaskSource(sequence);
  tracker_.StartShutdown();
  // A delayed block-shutdown task taken after shutdown started is destroyed unrun, matching the
  // refusal of delayed block-shutdown posts after shutdown.
  EXPECT_FALSE(Run(std::move(source)));
  EXPECT_EQ(0, ran.load());
  ASSERT_TRUE(destroyed_in.has_value());
  EXPECT_EQ(sequence->token(), destroyed_in->token);
  // With the only block-shutdown source unregistered, shutdown is complete.
  EXPECT_TRUE(tracker_.IsShutdownComplete());
}

// The context a task runs in, by execution mode and shutdown behaviour; all
// of it is gone again afterwards.
TEST_F(TaskTrackerTest, RunTaskInstallsAndRestoresTheTaskContext) {
  auto sequenced_runner = MakeRefCounted<test::RecordingTaskRunner>();
  auto single_thread_runner = MakeRefCounted<IdleSingleThreadTaskRunner>();
  struct Case {
    TaskSourceExecutionMode mode;
    Behavior behavior;
    TaskPriority priority;
  };
  const Case kCases[] = {
      {TaskSourceExecutionMode::kParallel, Behavior::SKIP_ON_SHUTDOWN, TaskPriority::BEST_EFFORT},
      {TaskSourceExecutionMode::kSequenced, Behavior::CONTINUE_ON_SHUTDOWN,
       TaskPriority::USER_VISIBLE},
      {TaskSourceExecutionMode::kSequenced, Behavior::BLOCK_SHUTDOWN, TaskPriority::BEST_EFFORT},
      {TaskSourceExecutionMode::kSingleThread, Behavior::SKIP_ON_SHUTDOWN,
       TaskPriority::USER_VISIBLE},
      {TaskSourceExecutionMode::kSingleThread, Behavior::CONTINUE_ON_SHUTDOWN,
       TaskPriority::BEST_EFFORT},
  };
  // Baseline taken outside any task; each case must restore exactly this state.
  const Context before = CurrentContext();
  ASSERT_EQ(nullptr, before.sequenced_default);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " behavior "
                                    << static_cast<int>(c.behavior));
    // Parallel sequences get no runner, so no default should be installed for them.
    SequencedTaskRunner* runner = nullptr;
    if (c.mode == TaskSourceExecutionMode::kSequenced)
      runner = sequenced_runner.get();
    else if (c.mode == TaskSourceExecutionMode::kSingleThread)
      runner = single_thread_runner.get();
    scoped_refptr<Sequence> sequence = MakeSequence(c.behavior, c.mode, runner, c.priority);

    std::optional<Context> during;
    std::optional<Context> destroyed_in;
    RegisteredTaskSource source =
        Post(sequence, BindOneShot([](std::optional<Context>* during,
                                      ContextOnDestruction) { during->emplace(CurrentContext()); },
                                   &during, ContextOnDestruction(&destroyed_in)));
    ASSERT_TRUE(source);
    EXPECT_FALSE(Run(std::move(source)));

    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(sequence->token(), during->token);
    EXPECT_EQ(c.mode == TaskSourceExecutionMode::kSingleThread, during->single_threaded);
    EXPECT_EQ(c.priority, during->priority);
    // Only a continue-on-shutdown task runs with one drop scope active, so its late block-shutdown
    // posts are dropped.
    EXPECT_EQ(c.behavior == Behavior::CONTINUE_ON_SHUTDOWN ? 1 : 0, during->drop_count);
    EXPECT_EQ(sequence->sequence_local_storage(), during->storage);
    switch (c.mode) {
      case TaskSourceExecutionMode::kParallel:
        EXPECT_EQ(nullptr, during->sequenced_default);
        EXPECT_EQ(nullptr, during->single_thread_default);
        break;
      case TaskSourceExecutionMode::kSequenced:
        EXPECT_EQ(sequenced_runner.get(), during->sequenced_default);
        EXPECT_EQ(nullptr, during->single_thread_default);
        break;
      default:
        // A single-thread default is also the sequenced default.
        EXPECT_EQ(single_thread_runner.get(), during->single_thread_default);
        EXPECT_EQ(single_thread_runner.get(), during->sequenced_default);
        break;
    }
    // The bound arguments went while the context was still in place.
    ASSERT_TRUE(destroyed_in.has_value());
    EXPECT_EQ(sequence->token(), destroyed_in->token);
    EXPECT_EQ(c.priority, destroyed_in->priority);

    // After the run every field is back to the baseline and both defaults are gone.
    const Context after = CurrentContext();
    EXPECT_EQ(before.token, after.token);
    EXPECT_EQ(before.single_threaded, after.single_threaded);
    EXPECT_EQ(before.priority, after.priority);
    EXPECT_EQ(before.drop_count, after.drop_count);
    EXPECT_EQ(before.storage, after.storage);
    EXPECT_EQ(nullptr, after.sequenced_default);
    EXPECT_EQ(nullptr, after.single_thread_default);
  }
  // A single reference each means the tracker and the sequences kept none of the runners after the
  // runs.
  EXPECT_TRUE(sequenced_runner->HasOneRef());
  EXPECT_TRUE(single_thread_runner->HasOneRef());
}

// A job-like source without storage of its own: the run gets a fresh map.
class StorageLessTaskSource : public TaskSource {
 public:
  // Job-mode source with default traits whose single closure is handed out by TakeTask.
  explicit StorageLessTaskSource(OneShotClosure closure)
      : TaskSource(TaskTraits(), TaskSourceExecutionMode::kJob), closure_(std::move(closure)) {}

  // The environment carries only a token and no storage map, so the tracker must supply one for
  // the run.
  ExecutionEnvironment GetExecutionEnvironment() override { return {token_}; }
  size_t GetRemainingConcurrency() const override { return 4; }
  TaskSourceSortKey GetSortKey() const override { return {}; }
  TimeTicks GetDelayedSortKey() const override { return TimeTicks(); }
  bool HasReadyTasks(TimeTicks) const override { return true; }
  bool OnBecomeReady() override { return true; }
  RunStatus WillRunTask() override { return RunStatus::kAllowedNotSaturated; }
  // Moves the closure out, so a second take would get an empty closure.
  Task TakeTask(Transaction*) override {
    return Task(FROM_HERE, std::move(closure_), TimeTicks::Now());
  }
  // Returning false ends the source after one task, so the run hands back an empty source and
  // unregisters it.
  bool DidProcessTask(Transaction*) override { return false; }
  bool WillReEnqueue(TimeTicks, Transaction*) override { return false; }
  std::optional<Task> Clear(Transaction*) override { return std::nullopt; }

  const SequenceToken token_ = SequenceToken::Create();

 private:
  ~StorageLessTaskSource() override = default;
  OneShotClosure closure_;
};

TEST_F(TaskTrackerTest, SourceWithoutStorageGetsAMapForTheRun) {
  std::optional<Context> during;
  auto source = MakeRefCounted<StorageLessTaskSource>(BindOneShot(
      [](std::optional<Context>* during) { during->emplace(CurrentContext()); }, &during));
  RegisteredTaskSource registered = tracker_.RegisterTaskSource(source);
  EXPECT_FALSE(Run(std::move(registered)));
  ASSERT_TRUE(during.has_value());
  // A map exists during the run and is removed again afterwards.
  EXPECT_NE(nullptr, during->storage);
  EXPECT_EQ(source->token_, during->token);
  EXPECT_EQ(nullptr, SequenceLocalStorageMap::GetForCurrentThread());
  EXPECT_EQ(0, tracker_.NumIncompleteTaskSourcesForTesting());
}

// One Post and one Run must produce exactly one ThreadPool_RunTask begin slice.
TEST_F(TaskTrackerTest, RunsAreTracedAsThreadPoolRunTask) {
  trace_event::ScopedTraceRecording recording("toplevel");
  std::atomic<int> ran{0};
  EXPECT_FALSE(Run(Post(Behavior::SKIP_ON_SHUTDOWN, Counting(&ran))));
  int slices = 0;
  for (const trace_event::TraceEventRecord& event : recording.GetEvents()) {
    if (event.name == "ThreadPool_RunTask" && event.phase == trace_event::TracePhase::kSliceBegin)
      ++slices;
  }
  EXPECT_EQ(1, slices);
}

TEST_F(TaskTrackerTest, JobIsNumberedAndTracedOnce) {
  trace_event::ScopedTraceRecording recording("toplevel.flow");
  Task job(FROM_HERE, BindOneShot([] {}), TimeTicks::Now());
  // Starts at -1; the first WillEnqueueJob below replaces it with the next post number.
  job.sequence_num = -1;
  Task before(FROM_HERE, BindOneShot([] {}), TimeTicks::Now());
  ASSERT_TRUE(tracker_.WillPostTask(&before, Behavior::SKIP_ON_SHUTDOWN));
  tracker_.WillEnqueueJob(job);
  // The job takes the number right after the last post.
  EXPECT_EQ(before.sequence_num + 1, job.sequence_num);
  const int32_t numbered = job.sequence_num;
  // A second enqueue keeps the number and emits no second ThreadPool_PostJob event.
  tracker_.WillEnqueueJob(job);
  EXPECT_EQ(numbered, job.sequence_num);
  int traced = 0;
  for (const trace_event::TraceEventRecord& event : recording.GetEvents())
    traced += event.name == "ThreadPool_PostJob";
  EXPECT_EQ(1, traced);
}

TEST_F(TaskTrackerTest, DestructionWaitsForTrackedReferences) {
  auto tracker = std::make_unique<TaskTracker>();
  test::BlockedThreadProbe destruction_probe;
  // The holder thread keeps a tracked reference alive while the tracker is destroyed on the test
  // thread.
  std::thread holder([ref = tracker->GetTrackedRef(), &destruction_probe]() mutable {
    // Let go only once the destruction sleeps waiting for this reference.
    EXPECT_TRUE(destruction_probe.WaitUntilBlocked())
        << "the tracker went while a reference was held";
    EXPECT_FALSE(ref->HasShutdownStarted()) << "the tracker is intact while references live";
    // Moving the reference into a local releases it when the lambda ends, which lets destruction
    // finish.
    TrackedRef<TaskTracker> dropped(std::move(ref));
  });
  // reset blocks until the holder's reference is gone.
  destruction_probe.Run([&] { tracker.reset(); });
  holder.join();
}

// Posters, workers and shutdown on real threads: when CompleteShutdown
// returns, every admitted block-shutdown task has run and no skip-on-shutdown
// task is still running.
TEST_F(TaskTrackerTest, ShutdownRacingWithPostersAndWorkers) {
  std::mutex mutex;
  std::condition_variable work_available;
  std::deque<RegisteredTaskSource> queue;
  bool stop = false;
  // Empty sources (refused, already drained, or still registered) are skipped, so the queue holds
  // only sources that have work.
  auto enqueue = [&](RegisteredTaskSource source) {
    if (!source)
      return;
    {
      std::lock_guard<std::mutex> hold(mutex);
      queue.push_back(std::move(source));
    }
    work_available.notify_one();
  };

  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      for (;;) {
        RegisteredTaskSource source;
        {
          std::unique_lock<std::mutex> hold(mutex);
          // Workers exit only when `stop` is set and the queue is empty, so queued sources are
          // drained before they exit.
          work_available.wait(hold, [&] { return stop || !queue.empty(); });
          if (queue.empty())
            return;
          source = std::move(queue.front());
          queue.pop_front();
        }
        source.WillRunTask();
        // A source handed back with tasks left goes back into the queue; an empty one is skipped.
        enqueue(tracker_.RunAndPopNextTask(std::move(source)));
      }
    });
  }

  std::atomic<int> admitted_block{0};
  std::atomic<int> ran_block{0};
  std::atomic<int> running_skip{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      // Each poster alternates between the two behaviours, 150 of each, and every post uses a
      // fresh sequence.
      for (int j = 0; j < 300; ++j) {
        if (j % 2 == 0) {
          RegisteredTaskSource source = Post(Behavior::BLOCK_SHUTDOWN, Counting(&ran_block));
          // A fresh sequence returns a source only when its task was admitted and registered, so
          // this counts admitted block-shutdown tasks.
          if (source)
            ++admitted_block;
          enqueue(std::move(source));
        } else {
          enqueue(Post(Behavior::SKIP_ON_SHUTDOWN, BindOneShot(
                                                       [](std::atomic<int>* running) {
                                                         ++*running;
                                                         PlatformThread::Sleep(
                                                             TimeDelta::Microseconds(50));
                                                         --*running;
                                                       },
                                                       &running_skip)));
        }
      }
    });
  }

  // Lets some posts land before shutdown, so posting, running and shutdown overlap.
  PlatformThread::Sleep(TimeDelta::Milliseconds(5));
  tracker_.StartShutdown();
  for (std::thread& poster : posters)
    poster.join();
  // Posters are joined first, so no admission races with CompleteShutdown.
  tracker_.CompleteShutdown();
  // Every admitted block-shutdown task ran before CompleteShutdown returned.
  EXPECT_EQ(admitted_block.load(), ran_block.load());
  EXPECT_EQ(0, running_skip.load());
  EXPECT_TRUE(tracker_.IsShutdownComplete());

  {
    std::lock_guard<std::mutex> hold(mutex);
    stop = true;
  }
  work_available.notify_all();
  for (std::thread& worker : workers)
    worker.join();
  // Every source was drained or cleared, so none is left registered.
  EXPECT_EQ(0, tracker_.NumIncompleteTaskSourcesForTesting());
}

}  // namespace
}  // namespace base::internal
