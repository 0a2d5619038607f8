/*
 * Tests ScopedCallbackRunner and MakeCountdownClosure by their visible effects: counters bumped by
 * bound closures, flags set by destructors, and death expectations for the cases that must stop
 * the process. Increment builds every probe closure, so a counter of 1 means the closure ran
 * exactly once. The countdown tests trace when |done| fires across counts, copies, threads and
 * conversion to one-shot handles.
 */
#include "base/functional/callback_helpers.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"

namespace base {
namespace {

OneShotClosure Increment(int* counter) {
  return BindOneShot([](int* counter) { ++*counter; }, counter);
}

TEST(ScopedCallbackRunnerTest, RunsOnDestruction) {
  int runs = 0;
  {
    ScopedCallbackRunner runner(Increment(&runs));
    EXPECT_EQ(0, runs);
  }
  EXPECT_EQ(1, runs);

  { ScopedCallbackRunner empty; }
  { ScopedCallbackRunner from_empty_closure{OneShotClosure()}; }
}

TEST(ScopedCallbackRunnerTest, ArgumentIsTakenOver) {
  int runs = 0;
  OneShotClosure closure = Increment(&runs);
  {
    ScopedCallbackRunner runner(std::move(closure));
    EXPECT_TRUE(closure.is_null());
  }
  EXPECT_EQ(1, runs);
}

// The inner holder takes the closure and runs it on leaving its block, so the outer holder has
// nothing left to run at its own end.
TEST(ScopedCallbackRunnerTest, MovedFromHolderRunsNothing) {
  int runs = 0;
  {
    ScopedCallbackRunner source(Increment(&runs));
    { ScopedCallbackRunner destination(std::move(source)); }
    EXPECT_EQ(1, runs);
  }
  EXPECT_EQ(1, runs);
}

TEST(ScopedCallbackRunnerTest, AssignmentRunsTheFirstClosureAtOnce) {
  int first = 0;
  int second = 0;
  {
    ScopedCallbackRunner runner(Increment(&first));
    ScopedCallbackRunner other(Increment(&second));
    // Assignment runs the closure bumping |first| before taking over |other|'s, which runs only
    // when |runner| dies at the block end.
    runner = std::move(other);
    EXPECT_EQ(1, first);
    EXPECT_EQ(0, second);

    ScopedCallbackRunner& alias = runner;
    runner = std::move(alias);  // The same holder: nothing runs.
    EXPECT_EQ(0, second);
  }
  EXPECT_EQ(1, first);
  EXPECT_EQ(1, second);
}

TEST(CountdownClosureTest, DoneRunsOnTheCountedRunOnly) {
  struct Case {
    uint64_t count;
    int runs;
    int done_expected;
  };
  // Each case is count, number of runs, and whether done should have fired: {3, 2, 0} stops one
  // run short so done stays 0, while {3, 10, 1} shows that runs past the count add nothing.
  const Case kCases[] = {
      {1, 1, 1}, {3, 2, 0}, {3, 3, 1}, {3, 4, 1}, {3, 10, 1}, {5, 1, 0},
  };
  for (const Case& c : kCases) {
    int done = 0;
    int done_at_run = -1;
    RepeatableClosure countdown = MakeCountdownClosure(c.count, Increment(&done));
    for (int i = 1; i <= c.runs; ++i) {
      countdown.Run();
      // Notes the first run after which done is seen; it must equal the count.
      if (done == 1 && done_at_run < 0)
        done_at_run = i;
    }
    EXPECT_EQ(c.done_expected, done) << "count " << c.count << ", runs " << c.runs;
    if (c.done_expected) {
      EXPECT_EQ(static_cast<int>(c.count), done_at_run) << "count " << c.count;
    }
  }
}

TEST(CountdownClosureTest, CopiesOnManyThreadsRunDoneExactlyOnce) {
  constexpr int kThreads = 4;
  constexpr int kRunsPerThread = 250;
  std::atomic<int> done{0};
  // 4 x 250 = 1000 runs over four copies reach the count once; fetch_sub in CountdownClosure::Run
  // returns 1 to only one thread.
  RepeatableClosure countdown =
      MakeCountdownClosure(kThreads * kRunsPerThread,
                           BindOneShot([](std::atomic<int>* done) { done->fetch_add(1); }, &done));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([copy = countdown] {
      for (int i = 0; i < kRunsPerThread; ++i)
        copy.Run();
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(1, done.load());
  countdown.Run();  // Beyond the count.
  EXPECT_EQ(1, done.load());
}

TEST(CountdownClosureTest, ConvertsToOneShotForPosting) {
  int done = 0;
  RepeatableClosure countdown = MakeCountdownClosure(2, Increment(&done));
  OneShotClosure first = countdown;
  OneShotClosure second = countdown;
  // The two one-shot copies still hold the shared state, so the counter survives until both have
  // run; the second run takes it from 1 to 0.
  countdown.Reset();
  std::move(first).Run();
  EXPECT_EQ(0, done);
  std::move(second).Run();
  EXPECT_EQ(1, done);
}

TEST(CountdownClosureTest, UnreachedCountReleasesDoneWithoutRunningIt) {
  int done = 0;
  bool done_state_destroyed = false;
  struct Probe {
    bool* destroyed;
    ~Probe() { *destroyed = true; }
  };
  RepeatableClosure countdown =
      MakeCountdownClosure(2, BindOneShot([](int* done, Probe*) { ++*done; }, &done,
                                          Owned(new Probe{&done_state_destroyed})));
  countdown.Run();
  // Dropping the last handle before the count is reached destroys the CountdownClosure, and with
  // it |done| and its owned Probe, without running it.
  countdown.Reset();
  EXPECT_EQ(0, done);
  EXPECT_TRUE(done_state_destroyed);
}

TEST(CountdownClosureDeathTest, ZeroCountRunsDoneAtOnce) {
  int done = 0;
  RepeatableClosure never = MakeCountdownClosure(0, Increment(&done));
  EXPECT_EQ(1, done);
  EXPECT_DEATH(never.Run(), "");
  // With a zero count |done| runs inside the call, so an empty |done| stops the process there.
  EXPECT_DEATH(MakeCountdownClosure(0, OneShotClosure()), "");
}

TEST(CountdownClosureDeathTest, CountLimits) {
  int done = 0;
  // The largest accepted count; one run leaves it far from zero.
  RepeatableClosure largest = MakeCountdownClosure(2147483647u, Increment(&done));
  largest.Run();
  EXPECT_EQ(0, done);
  // One above the int32_t maximum fails CHECK_LE before any state is made.
  EXPECT_DEATH(MakeCountdownClosure(2147483648u, Increment(&done)), "");
  // The count is reached on the first run, where running the empty |done| stops the process.
  RepeatableClosure empty_done = MakeCountdownClosure(1, OneShotClosure());
  EXPECT_DEATH(empty_done.Run(), "");
}

}  // namespace
}  // namespace base
