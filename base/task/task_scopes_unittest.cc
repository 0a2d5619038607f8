// Tests of what surrounds a task run: the annotator's posting chain, long
// task tracking, deferred posting and sequence-local storage.

#include <set>
#include <thread>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/long_task_tracker.h"
#include "base/task/recording_task_runner.h"
#include "base/task/scoped_defer_task_posting.h"
#include "base/task/sequence_local_storage_map.h"
#include "base/task/sequence_token.h"
#include "base/task/task_annotator.h"
#include "base/trace_event/trace_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using test::RecordingTaskRunner;
using trace_event::ScopedTraceRecording;
using trace_event::TraceEventRecord;
using trace_event::TracePhase;

// A clock the test steps; counts its readings.
class TestTickClock : public TickClock {
 public:
  explicit TestTickClock(TimeTicks start) : now_(start) {}
  TimeTicks NowTicks() const override {
    // Counted even through the const accessor, so tests can tell whether a component read the
    // clock at all.
    ++reads_;
    return now_;
  }
  void Advance(TimeDelta delta) { now_ += delta; }
  int reads() const { return reads_; }

 private:
  TimeTicks now_;
  mutable int reads_ = 0;
};

// ---- TaskAnnotator ----

// Each task of a chain runs the post of the next one, as a scheduler would
// run them one after the other. A task keeps the four nearest posting sites
// before it and notes that older ones were dropped.
TEST(TaskAnnotatorTest, PostingChainIsInheritedAndOverflows) {
  // Each FROM_HERE is its own expression; the assertion below checks that their program counters
  // differ, or the backtrace checks could not tell sites apart.
  const Location kSites[] = {FROM_HERE, FROM_HERE, FROM_HERE, FROM_HERE,
                             FROM_HERE, FROM_HERE, FROM_HERE};
  constexpr size_t kTasks = std::size(kSites);
  std::set<const void*> distinct;
  for (const Location& site : kSites)
    distinct.insert(site.program_counter());
  ASSERT_EQ(kTasks, distinct.size());

  TaskAnnotator annotator;
  std::vector<PendingTask> tasks;
  for (size_t i = 0; i < kTasks; ++i)
    tasks.emplace_back(kSites[i], OneShotClosure());
  // Task i's closure queues task i+1, so i+1 is queued while i runs and inherits i's site and
  // backtrace.
  for (size_t i = 0; i + 1 < kTasks; ++i) {
    tasks[i].task = BindOneShot(
        [&annotator](PendingTask* next) { annotator.WillQueueTask("Test", next); }, &tasks[i + 1]);
  }
  tasks.back().task = BindOneShot([] {});
  // Queued outside any running task, the first task gets an empty backtrace.
  annotator.WillQueueTask("Test", &tasks[0]);
  for (PendingTask& task : tasks)
    annotator.RunTask("Test", task);

  for (size_t k = 0; k < kTasks; ++k) {
    SCOPED_TRACE(k);
    for (size_t j = 0; j < PendingTask::kTaskBacktraceLength; ++j) {
      // Nearest site first: task 3 holds sites 2, 1 and 0, then null.
      const void* expected = j < k ? kSites[k - 1 - j].program_counter() : nullptr;
      EXPECT_EQ(expected, tasks[k].task_backtrace[j]) << "entry " << j;
    }
    // Task 5 is the first whose chain (tasks 0 to 4) does not fit.
    EXPECT_EQ(k >= 5, tasks[k].task_backtrace_overflow);
  }
}

TEST(TaskAnnotatorTest, ATaskIsAnnotatedOnce) {
  TaskAnnotator annotator;
  PendingTask child(FROM_HERE, BindOneShot([] {}));
  PendingTask first_parent(FROM_HERE,
                           BindOneShot([&] { annotator.WillQueueTask("Test", &child); }));
  // A nonzero hash and a name, so any annotation from the second queue would show.
  const TaskAnnotator::IpcContext ipc{0x1234u, "test.mojom.Widget"};
  PendingTask second_parent(FROM_HERE, BindOneShot([&] {
                              TaskAnnotator::SetCurrentIpcContext(&ipc);
                              annotator.WillQueueTask("Test", &child);
                              // Cleared at once so the context does not reach later queues on this
                              // thread.
                              TaskAnnotator::SetCurrentIpcContext(nullptr);
                            }));
  annotator.RunTask("Test", first_parent);
  // Queues child a second time, now under an IPC context.
  annotator.RunTask("Test", second_parent);

  // The first annotation stands: first_parent's site only, and the IPC fields untouched.
  EXPECT_EQ(first_parent.posted_from.program_counter(), child.task_backtrace[0]);
  EXPECT_EQ(nullptr, child.task_backtrace[1]);
  EXPECT_EQ(0u, child.ipc_hash);
  EXPECT_EQ(nullptr, child.ipc_interface_name);
}

// ---- LongTaskTracker ----

class LongTaskTrackerTest : public testing::Test {
 protected:
  // Ten seconds past the zero tick, so readings are never the null TimeTicks.
  TestTickClock clock_{TimeTicks() + TimeDelta::Seconds(10)};
  TaskAnnotator annotator_;
  PendingTask task_{Location(), OneShotClosure()};
};

TEST_F(LongTaskTrackerTest, SliceFromFourMilliseconds) {
  struct Case {
    int64_t run_us;
    bool long_task;
  };
  // The threshold is inclusive: 3999 µs leaves no trace, while 4000 µs emits a slice.
  const Case kCases[] = {{0, false}, {3'999, false}, {4'000, true}, {250'000, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.run_us);
    // A new recording for each case keeps the cases' events apart.
    ScopedTraceRecording recording("scheduler.long_tasks");
    // The slice should begin at this tick, since the clock is not stepped before the tracker is
    // built.
    const TimeTicks start = clock_.NowTicks();
    {
      LongTaskTracker tracker(&clock_, task_, &annotator_);
      // The only time that passes inside the tracked task.
      clock_.Advance(TimeDelta::Microseconds(c.run_us));
    }
    const std::vector<TraceEventRecord> events = recording.GetEvents();
    if (!c.long_task) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(TracePhase::kSliceBegin, events[0].phase);
    EXPECT_EQ("LongTaskTracker", events[0].name);
    EXPECT_STREQ("scheduler.long_tasks", events[0].category);
    EXPECT_EQ(trace_event::TimeTicksToTraceNanoseconds(start), events[0].timestamp_ns);
    EXPECT_EQ(TracePhase::kSliceEnd, events[1].phase);
    EXPECT_EQ("LongTaskTracker", events[1].name) << "the end closes the tracker's own slice";
    EXPECT_EQ(trace_event::TimeTicksToTraceNanoseconds(clock_.NowTicks()), events[1].timestamp_ns);
    // Begin and end are expected from the same thread.
    EXPECT_EQ(events[0].thread_id, events[1].thread_id);
  }
}

TEST_F(LongTaskTrackerTest, WithoutTracingReadsNoClock) {
  {
    LongTaskTracker tracker(&clock_, task_, &annotator_);
    clock_.Advance(TimeDelta::Seconds(1));
  }
  // With no recording active the tracker never reads the clock, even over a second-long task.
  EXPECT_EQ(0, clock_.reads());
}

TEST_F(LongTaskTrackerTest, NestedTrackersRestoreTheOuterOne) {
  // No tracker is current outside a tracked task.
  EXPECT_EQ(nullptr, LongTaskTracker::GetCurrentForThread());
  LongTaskTracker outer(&clock_, task_, &annotator_);
  {
    PendingTask inner_task(FROM_HERE, OneShotClosure());
    LongTaskTracker inner(&clock_, inner_task, &annotator_);
    EXPECT_EQ(&inner, LongTaskTracker::GetCurrentForThread());
  }
  // The inner tracker's end restores the outer one as current.
  EXPECT_EQ(&outer, LongTaskTracker::GetCurrentForThread());
}

// ---- ScopedDeferTaskPosting ----

TEST(ScopedDeferTaskPostingTest, WithoutScopePostsAtOnce) {
  auto runner = MakeRefCounted<RecordingTaskRunner>();
  EXPECT_FALSE(ScopedDeferTaskPosting::IsPresent());
  // Outside any scope the post goes straight to the runner, with its delay kept.
  EXPECT_TRUE(ScopedDeferTaskPosting::PostOrDefer(runner, FROM_HERE, BindOneShot([] {}),
                                                  TimeDelta::Milliseconds(3)));
  std::vector<RecordingTaskRunner::Post> posts = runner->TakePosts();
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ(TimeDelta::Milliseconds(3), posts[0].delay);
}

// Posts inside nested scopes wait for the outermost scope's end, then go out
// in the order they were made, each to its own runner with its own delay.
TEST(ScopedDeferTaskPostingTest, NestedScopesHoldPostsUntilTheOutermostEnds) {
  auto first = MakeRefCounted<RecordingTaskRunner>();
  auto second = MakeRefCounted<RecordingTaskRunner>();
  std::vector<int> log;
  auto note = [&log](int n) { return BindOneShot([&log, n] { log.push_back(n); }); };
  const Location kOrigin = FROM_HERE;
  {
    ScopedDeferTaskPosting outer;
    EXPECT_TRUE(ScopedDeferTaskPosting::IsPresent());
    ScopedDeferTaskPosting::PostOrDefer(first, kOrigin, note(1), TimeDelta());
    {
      ScopedDeferTaskPosting inner;
      ScopedDeferTaskPosting::PostOrDefer(second, FROM_HERE, note(2), TimeDelta::Seconds(2));
      ScopedDeferTaskPosting::PostOrDefer(first, FROM_HERE, note(3), TimeDelta());
    }
    EXPECT_TRUE(ScopedDeferTaskPosting::IsPresent()) << "the inner scope ends nothing";
    ScopedDeferTaskPosting::PostOrDefer(second, FROM_HERE, note(4), TimeDelta());
    // Nothing reaches either runner while a scope is alive.
    EXPECT_EQ(0u, first->num_pending());
    EXPECT_EQ(0u, second->num_pending());
  }
  EXPECT_FALSE(ScopedDeferTaskPosting::IsPresent());
  // The outermost end flushed all four posts: 1 and 3 to first, 2 and 4 to second.
  std::vector<RecordingTaskRunner::Post> first_posts = first->TakePosts();
  std::vector<RecordingTaskRunner::Post> second_posts = second->TakePosts();
  ASSERT_EQ(2u, first_posts.size());
  ASSERT_EQ(2u, second_posts.size());
  // The deferred post keeps the location it was made at.
  EXPECT_EQ(kOrigin.program_counter(), first_posts[0].from_here.program_counter());
  EXPECT_EQ(TimeDelta::Seconds(2), second_posts[0].delay);
  for (auto* posts : {&first_posts, &second_posts}) {
    for (RecordingTaskRunner::Post& post : *posts)
      std::move(post.task).Run();
  }
  // Running first's posts and then second's gives 1, 3, 2, 4, which shows each post reached its
  // own runner in posting order.
  EXPECT_EQ((std::vector<int>{1, 3, 2, 4}), log);
}

// A runner whose posting posts once more, as a posting path that itself
// posts would.
class ReentrantRunner : public RecordingTaskRunner {
 public:
  bool PostDelayedTask(const Location& from_here, OneShotClosure task, TimeDelta delay) override {
    RecordingTaskRunner::PostDelayedTask(from_here, std::move(task), delay);
    // Guards against recursion, since the reentrant post comes back through this method.
    if (reentered_)
      return true;
    reentered_ = true;
    // While the scope is flushing, this calls PostOrDefer again; the test expects the post to
    // reach the runner at once.
    return ScopedDeferTaskPosting::PostOrDefer(this, FROM_HERE, BindOneShot(*reentrant_task_),
                                               TimeDelta());
  }
  // Borrowed from the test, which keeps the closure alive for as long as the runner may use it.
  const RepeatableClosure* reentrant_task_ = nullptr;

 private:
  ~ReentrantRunner() override = default;
  bool reentered_ = false;
};

TEST(ScopedDeferTaskPostingTest, APostMadeWhileFlushingIsNotHeldAgain) {
  auto runner = MakeRefCounted<ReentrantRunner>();
  std::vector<int> log;
  const RepeatableClosure reentrant = BindRepeatable([&log] { log.push_back(0); });
  runner->reentrant_task_ = &reentrant;
  {
    ScopedDeferTaskPosting scope;
    ScopedDeferTaskPosting::PostOrDefer(runner, FROM_HERE,
                                        BindOneShot([&log] { log.push_back(1); }), TimeDelta());
    ScopedDeferTaskPosting::PostOrDefer(runner, FROM_HERE,
                                        BindOneShot([&log] { log.push_back(2); }), TimeDelta());
  }
  // Had the reentrant post been held again, 0 would come after 2 or not at all; 1, 0, 2 shows it
  // went straight to the runner during the flush of 1.
  runner->RunUntilIdle();
  EXPECT_EQ((std::vector<int>{1, 0, 2}), log);
}

// ---- SequenceLocalStorageMap ----

// Destroying a value notes its number in the log that the test owns.
struct LoggedValue {
  int id;
  std::vector<int>* log;
  // Logs the id before freeing, so tests see the order of destruction.
  static void Destroy(void* value) {
    auto* logged = static_cast<LoggedValue*>(value);
    logged->log->push_back(logged->id);
    delete logged;
  }
};

TEST(SequenceLocalStorageMapTest, DestroysValuesLastAddedFirst) {
  std::vector<int> log;
  {
    SequenceLocalStorageMap map;
    map.Set(7, new LoggedValue{1, &log}, &LoggedValue::Destroy);
    map.Set(3, new LoggedValue{2, &log}, &LoggedValue::Destroy);
    map.Set(9, new LoggedValue{3, &log}, &LoggedValue::Destroy);
    // Replacing keeps the entry's place and destroys the old value at once.
    map.Set(7, new LoggedValue{4, &log}, &LoggedValue::Destroy);
    // Only the replaced value 1 has been destroyed; key 7 now holds value 4.
    EXPECT_EQ(std::vector<int>{1}, log);
    EXPECT_EQ(4, static_cast<LoggedValue*>(map.Get(7))->id);
    map.Reset(3);
    // Resetting a missing key is a no-op, so the log stays at 1, 2.
    map.Reset(3);
    EXPECT_EQ((std::vector<int>{1, 2}), log);
    EXPECT_FALSE(map.Has(3));
    EXPECT_EQ(nullptr, map.Get(3));
    EXPECT_TRUE(map.Has(9));
  }
  // Last added first: key 9 (value 3) goes before key 7 (value 4); had replacing moved key 7 to
  // the end, the order would be 4, 3.
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), log);
}

// A value whose destruction reads the map (as a sequence-bound object that
// looks up another slot would) sees only the entries still alive.
TEST(SequenceLocalStorageMapTest, DestructorSeesOnlyLiveEntries) {
  // Destroying a probe records whether keys 1 and 2 are still in the map.
  struct Probe {
    SequenceLocalStorageMap* map;
    std::vector<bool>* seen;
    static void Destroy(void* value) {
      auto* probe = static_cast<Probe*>(value);
      probe->seen->push_back(probe->map->Has(1));
      probe->seen->push_back(probe->map->Has(2));
      delete probe;
    }
  };
  std::vector<bool> seen;
  {
    SequenceLocalStorageMap map;
    map.Set(1, new Probe{&map, &seen}, &Probe::Destroy);
    map.Set(2, new Probe{&map, &seen}, &Probe::Destroy);
  }
  // Key 2's probe goes first and sees key 1 but not its own entry; key 1's probe then sees
  // neither.
  EXPECT_EQ((std::vector<bool>{true, false, false, false}), seen);
}

TEST(SequenceLocalStorageMapTest, ScopedSetRestoresThePreviousMap) {
  SequenceLocalStorageMap outer_map;
  SequenceLocalStorageMap inner_map;
  EXPECT_FALSE(SequenceLocalStorageMap::IsSetForCurrentThread());
  {
    ScopedSetSequenceLocalStorageMapForCurrentThread outer(&outer_map);
    {
      ScopedSetSequenceLocalStorageMapForCurrentThread inner(&inner_map);
      EXPECT_EQ(&inner_map, SequenceLocalStorageMap::GetForCurrentThread());
    }
    // Ending the inner scope brings back the outer map, not null.
    EXPECT_EQ(&outer_map, SequenceLocalStorageMap::GetForCurrentThread());
  }
  EXPECT_EQ(nullptr, SequenceLocalStorageMap::GetForCurrentThread());
}

// Threads take token values in blocks of their own: tokens made on several
// threads at once, more than a block each, are still valid and all distinct.
TEST(SequenceTokenTest, TokensFromManyThreadsAreDistinct) {
  constexpr int kThreads = 8;
  constexpr int kTokensEach = 1000;
  std::vector<std::vector<int32_t>> values(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // All threads run at once, so their token creation overlaps.
    threads.emplace_back([&values, t] {
      for (int i = 0; i < kTokensEach; ++i) {
        const SequenceToken token = SequenceToken::Create();
        EXPECT_TRUE(token.IsValid());
        values[static_cast<size_t>(t)].push_back(token.ToInternalValue());
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  std::set<int32_t> distinct;
  for (const std::vector<int32_t>& of_thread : values)
    distinct.insert(of_thread.begin(), of_thread.end());
  // Every token is distinct: the set holds all 8 × 1000 = 8000 values.
  EXPECT_EQ(static_cast<size_t>(kThreads * kTokensEach), distinct.size());
}

}  // namespace
}  // namespace base
