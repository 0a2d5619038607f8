/*
 * Drives PooledSequencedTaskRunner against TestPool, a delegate that records every post and
 * priority update. TestPool admits undelayed tasks through a real TaskTracker and runs their
 * sequences on one thread of its own. The tests check per-poster order and
 * RunsTasksInCurrentSequence under concurrent posting, and the queue time, leeway, policy and run
 * time of each built task. They also check that a runner whose pool is no longer current refuses
 * posts and destroys the task, logging only when another pool is current.
 */
#include "base/task/thread_pool/pooled_sequenced_task_runner.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "base/memory/scoped_refptr.h"
#include "base/message_loop/message_pump.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_tracker.h"
#include "gtest/gtest.h"

namespace base::internal {
namespace {

// What the pool was handed for one post.
struct PostedTask {
  TimeTicks queue_time;
  // Null for an undelayed post; otherwise queue time plus delay, or the absolute time passed in.
  TimeTicks delayed_run_time;
  TimeDelta leeway;
  subtle::DelayPolicy delay_policy;
  // Kept only to compare identity: every post of one runner must show the same sequence.
  Sequence* sequence;
};

// A stand-in for the pool: admits tasks through a real TaskTracker, queues
// undelayed ones into their real Sequence and runs the sequences on a thread
// of its own. It records every post; delayed tasks are only recorded (the
// delayed task manager is not the runner's business).
class TestPool : public PooledTaskRunnerDelegate {
 public:
  TestPool() : thread_([this] { RunSequences(); }) {}
  TestPool(const TestPool&) = delete;
  TestPool& operator=(const TestPool&) = delete;
  // stop_ is set under the mutex before notifying, so the waiting thread cannot miss it; the
  // thread still runs out any queued sequences before it returns.
  ~TestPool() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  bool ShouldYield(const TaskSource*) override { return false; }

  // Recording comes first, so delayed and later-refused posts appear in posted() too.
  bool PostTaskWithSequence(Task task, const scoped_refptr<Sequence>& sequence) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(
          {task.queue_time, task.delayed_run_time, task.leeway, task.delay_policy, sequence.get()});
    }
    // Delayed tasks end here, reported as posted but never run.
    if (!task.delayed_run_time.is_null())
      return true;
    // On refusal the task is destroyed with the local `task` when this returns.
    if (!tracker_.WillPostTask(&task, sequence->shutdown_behavior()))
      return false;

    TaskSource::Transaction transaction = sequence->BeginTransaction();
    // Asked before pushing: the sequence is registered and queued only when this says it must be,
    // and later pushes just add to it, so one sequence's tasks run one after another.
    const bool must_queue = sequence->WillPushImmediateTask(transaction);
    sequence->PushImmediateTask(transaction, std::move(task));
    transaction.Release();
    if (must_queue) {
      RegisteredTaskSource task_source = tracker_.RegisterTaskSource(sequence);
      if (!task_source)
        return false;
      Enqueue(std::move(task_source));
    }
    return true;
  }

  // Only recorded; the sequence's own priority is not changed here.
  void UpdatePriority(scoped_refptr<TaskSource> task_source, TaskPriority priority) override {
    std::lock_guard<std::mutex> lock(mutex_);
    priority_updates_.emplace_back(task_source.get(), priority);
  }

  // Returns a copy taken under the mutex, so callers can read it while the run thread keeps going.
  std::vector<PostedTask> posted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_;
  }
  std::vector<std::pair<TaskSource*, TaskPriority>> priority_updates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return priority_updates_;
  }

  // Waits until every registered sequence has run out of tasks.
  void Flush() { tracker_.Flush(); }

 private:
  void Enqueue(RegisteredTaskSource task_source) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(task_source));
    }
    cv_.notify_one();
  }

  // Each pass runs one task of the front sequence, then puts the sequence back at the end while
  // WillReEnqueue says it has more, so queued sequences take turns.
  void RunSequences() {
    for (;;) {
      RegisteredTaskSource task_source;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // An empty queue here means stop_ was set: a non-empty queue is always served first.
        if (queue_.empty())
          return;
        task_source = std::move(queue_.front());
        queue_.pop_front();
      }
      task_source.WillRunTask();
      // The tracker runs one task and hands the source back; a null result means there is nothing
      // to requeue.
      task_source = tracker_.RunAndPopNextTask(std::move(task_source));
      if (task_source && task_source.WillReEnqueue(TimeTicks::Now()))
        Enqueue(std::move(task_source));
    }
  }

  TaskTracker tracker_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<RegisteredTaskSource> queue_;
  bool stop_ = false;
  std::vector<PostedTask> posted_;
  std::vector<std::pair<TaskSource*, TaskPriority>> priority_updates_;
  // Last: started once the rest exists.
  std::thread thread_;
};

// Sets `*destroyed` when destroyed: tells whether a refused task was dropped.
class DestructionObserver {
 public:
  explicit DestructionObserver(bool* destroyed) : destroyed_(destroyed) {}
  // The move leaves the source with a null pointer, so only the last holder, the copy the task
  // owns, sets the flag.
  DestructionObserver(DestructionObserver&& other) : destroyed_(other.destroyed_) {
    other.destroyed_ = nullptr;
  }
  ~DestructionObserver() {
    if (destroyed_)
      *destroyed_ = true;
  }

 private:
  bool* destroyed_;
};

// Four threads post 50 tasks each at once. Each task must see itself on runner's sequence and not
// on other_runner's, and each poster's indices must arrive in order.
TEST(PooledSequencedTaskRunnerTest, RunsTasksInOrderAndKnowsItsSequence) {
  TestPool pool;
  auto runner = MakeRefCounted<PooledSequencedTaskRunner>(TaskTraits(), &pool);
  auto other_runner = MakeRefCounted<PooledSequencedTaskRunner>(TaskTraits(), &pool);

  // Several posting threads: each one's tasks keep their order.
  constexpr int kThreads = 4;
  constexpr int kTasksPerThread = 50;
  Lock lock;
  std::vector<std::vector<int>> seen(kThreads);
  bool all_in_sequence = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTasksPerThread; ++i) {
        EXPECT_TRUE(
            runner->PostTask(FROM_HERE, BindOneShot(
                                            [&](int thread, int index) {
                                              AutoLock auto_lock(lock);
                                              seen[thread].push_back(index);
                                              // other_runner shares the pool and traits but not
                                              // the sequence, so this checks that the sequence
                                              // token decides, not the thread.
                                              if (!runner->RunsTasksInCurrentSequence() ||
                                                  other_runner->RunsTasksInCurrentSequence()) {
                                                all_in_sequence = false;
                                              }
                                            },
                                            t, i)));
      }
    });
  }
  for (std::thread& poster : posters)
    poster.join();
  // seen and all_in_sequence are read only after Flush, once every queued task has run.
  pool.Flush();

  EXPECT_TRUE(all_in_sequence);
  std::vector<int> expected(kTasksPerThread);
  for (int i = 0; i < kTasksPerThread; ++i)
    expected[i] = i;
  // Only the order within each poster is fixed; how the four posters interleave is not checked.
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(expected, seen[t]) << "poster " << t;
  // After all tasks finished, the main thread runs no task of the sequence.
  EXPECT_FALSE(runner->RunsTasksInCurrentSequence());
}

// Each case posts once through one entry point and checks what the pool recorded: a queue time
// between two Now() readings, the default leeway, the delay policy and the run time.
TEST(PooledSequencedTaskRunnerTest, BuildsTheTaskThePoolGets) {
  TestPool pool;
  auto runner = MakeRefCounted<PooledSequencedTaskRunner>(TaskTraits(), &pool);
  // Five seconds ahead: delayed tasks never run in TestPool, so this only needs to be a distinct,
  // non-null time that the PostDelayedTaskAt cases must pass through unchanged.
  const TimeTicks at = TimeTicks::Now() + TimeDelta::Seconds(5);
  using Post = bool (*)(PooledSequencedTaskRunner*, TimeTicks);

  struct Case {
    const char* name;
    Post post;
    // Expected run time from the queue time (offset) or absolute.
    std::optional<TimeDelta> delay;
    TimeTicks delayed_run_time;
    subtle::DelayPolicy delay_policy;
  };
  const Case kCases[] = {
      {"PostTask",
       [](PooledSequencedTaskRunner* r, TimeTicks) {
         return r->PostTask(FROM_HERE, BindOneShot([] {}));
       },
       std::nullopt, TimeTicks(), subtle::DelayPolicy::kFlexibleNoSooner},
      {"PostDelayedTask",
       [](PooledSequencedTaskRunner* r, TimeTicks) {
         return r->PostDelayedTask(FROM_HERE, BindOneShot([] {}), TimeDelta::Milliseconds(70));
       },
       TimeDelta::Milliseconds(70), TimeTicks(), subtle::DelayPolicy::kFlexibleNoSooner},
      {"PostNonNestableDelayedTask",
       [](PooledSequencedTaskRunner* r, TimeTicks) {
         return r->PostNonNestableDelayedTask(FROM_HERE, BindOneShot([] {}),
                                              TimeDelta::Milliseconds(30));
       },
       TimeDelta::Milliseconds(30), TimeTicks(), subtle::DelayPolicy::kFlexibleNoSooner},
      {"PostDelayedTaskAt precise",
       [](PooledSequencedTaskRunner* r, TimeTicks t) {
         return r->PostDelayedTaskAt(FROM_HERE, BindOneShot([] {}), t,
                                     subtle::DelayPolicy::kPrecise);
       },
       std::nullopt, at, subtle::DelayPolicy::kPrecise},
      {"PostDelayedTaskAt prefer early",
       [](PooledSequencedTaskRunner* r, TimeTicks t) {
         return r->PostDelayedTaskAt(FROM_HERE, BindOneShot([] {}), t,
                                     subtle::DelayPolicy::kFlexiblePreferEarly);
       },
       std::nullopt, at, subtle::DelayPolicy::kFlexiblePreferEarly},
      {"PostDelayedTaskAt null time",
       [](PooledSequencedTaskRunner* r, TimeTicks) {
         // A null absolute time makes an undelayed task, which TestPool queues and runs like a
         // plain PostTask.
         return r->PostDelayedTaskAt(FROM_HERE, BindOneShot([] {}), TimeTicks(),
                                     subtle::DelayPolicy::kFlexibleNoSooner);
       },
       std::nullopt, TimeTicks(), subtle::DelayPolicy::kFlexibleNoSooner},
  };

  for (const Case& c : kCases) {
    const size_t before_count = pool.posted().size();
    const TimeTicks before = TimeTicks::Now();
    // The post runs on this thread, so the two readings bracket the Now() the runner stamps as
    // queue time.
    EXPECT_TRUE(c.post(runner.get(), at)) << c.name;
    const TimeTicks after = TimeTicks::Now();
    const std::vector<PostedTask> posted = pool.posted();
    // ASSERT, so that back() below never reads an earlier case's entry.
    ASSERT_EQ(before_count + 1, posted.size()) << c.name;
    const PostedTask& task = posted.back();
    EXPECT_GE(task.queue_time, before) << c.name;
    EXPECT_LE(task.queue_time, after) << c.name;
    EXPECT_EQ(GetDefaultTaskLeeway(), task.leeway) << c.name;
    EXPECT_EQ(c.delay_policy, task.delay_policy) << c.name;
    if (c.delay)
      EXPECT_EQ(task.queue_time + *c.delay, task.delayed_run_time) << c.name;
    else
      EXPECT_EQ(c.delayed_run_time, task.delayed_run_time) << c.name;
  }
  // Every post went into the runner's one sequence.
  for (const PostedTask& task : pool.posted())
    EXPECT_EQ(pool.posted().front().sequence, task.sequence);
}

// Two pools are made in turn, and the second becomes the current delegate. The first runner is
// then stale while its pool object still exists, which is the case that logs.
TEST(PooledSequencedTaskRunnerTest, StaleRunnerRefusesAndSaysWhy) {
  const std::string kStaleMessage =
      "Stale pooled_task_runner_delegate_ - task not posted. This is\n"
      "almost certainly caused by a previous test leaving a stale task\n"
      "runner in a global object, and a subsequent test triggering the\n"
      " global object to post a task to the stale task runner.\n";

  auto old_pool = std::make_unique<TestPool>();
  auto stale_runner = MakeRefCounted<PooledSequencedTaskRunner>(TaskTraits(), old_pool.get());
  auto new_pool = std::make_unique<TestPool>();
  auto runner = MakeRefCounted<PooledSequencedTaskRunner>(TaskTraits(), new_pool.get());

  {
    test::ScopedLogCapture capture;
    bool destroyed = false;
    // The refused task must already be destroyed when PostTask returns, as the observer's flag
    // shows.
    EXPECT_FALSE(stale_runner->PostTask(
        FROM_HERE, BindOneShot([](DestructionObserver) {}, DestructionObserver(&destroyed))));
    EXPECT_TRUE(destroyed);
    ASSERT_EQ(1u, capture.lines.size());
    EXPECT_EQ(LOGGING_ERROR, capture.lines[0].severity);
    // File, line and text of the single ERROR line are all pinned, so any change to that log
    // statement fails here.
    EXPECT_EQ("pooled_task_runner_delegate", capture.lines[0].file);
    EXPECT_EQ(45, capture.lines[0].line);
    EXPECT_EQ(kStaleMessage + "\n", capture.lines[0].message());

    // The same for a post at a time; and a priority change is not forwarded.
    EXPECT_FALSE(stale_runner->PostDelayedTaskAt(FROM_HERE, BindOneShot([] {}),
                                                 TimeTicks::Now() + TimeDelta::Seconds(1),
                                                 subtle::DelayPolicy::kPrecise));
    stale_runner->UpdatePriority(TaskPriority::BEST_EFFORT);
    // Two more lines: the refused timed post and the dropped priority update each log once.
    EXPECT_EQ(3u, capture.lines.size());
    // The old pool saw neither the posts nor the update: staleness is checked before the delegate
    // is touched.
    EXPECT_TRUE(old_pool->posted().empty());
    EXPECT_TRUE(old_pool->priority_updates().empty());

    // The current pool's runner is not affected.
    WaitableEvent ran;
    EXPECT_TRUE(runner->PostTask(FROM_HERE, BindOneShot(&WaitableEvent::Signal, &ran)));
    // Waiting for the task to run shows the current pool really queued and ran it, not just
    // recorded it.
    ran.Wait();
    runner->UpdatePriority(TaskPriority::USER_VISIBLE);
    const auto updates = new_pool->priority_updates();
    ASSERT_EQ(1u, updates.size());
    // The update names the same sequence that received the runner's posts.
    EXPECT_EQ(new_pool->posted().front().sequence, updates[0].first);
    EXPECT_EQ(TaskPriority::USER_VISIBLE, updates[0].second);
    // Nothing was logged for the current pool's runner.
    EXPECT_EQ(3u, capture.lines.size());
  }

  // With no pool at all, posts are refused without a word.
  old_pool.reset();
  // With both pools destroyed no delegate is current, so the refusal below is silent, unlike the
  // stale case above.
  new_pool.reset();
  test::ScopedLogCapture capture;
  bool destroyed = false;
  EXPECT_FALSE(runner->PostTask(
      FROM_HERE, BindOneShot([](DestructionObserver) {}, DestructionObserver(&destroyed))));
  // Even without a log line, the refused task is still destroyed inside the call.
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(capture.lines.empty());
}

}  // namespace
}  // namespace base::internal
