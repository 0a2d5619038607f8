/*
 * Tests ConditionVariable. It checks the millisecond truncation of TimeoutMilliseconds case by
 * case, a queue drained by several consumer threads, Broadcast waking every waiter, the lock still
 * being held after timed waits, and the blocking-call scope that waits open until
 * DeclareOnlyUsedWhileIdle.
 */
#include "base/synchronization/condition_variable.h"

#include <pthread.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "base/threading/recording_blocking_observer.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(ConditionVariableTest, TimeoutIsTruncatedToWholeMilliseconds) {
  struct Case {
    TimeDelta delta;
    uint32_t milliseconds;
  };
  const Case kCases[] = {
      {TimeDelta::Max(), 0xFFFFFFFF},
      {TimeDelta::Min(), 0},
      {TimeDelta::Microseconds(-5000), 0},
      {TimeDelta(), 0},
      {TimeDelta::Microseconds(500), 0},
      {TimeDelta::Microseconds(999), 0},
      {TimeDelta::Microseconds(1000), 1},
      {TimeDelta::Microseconds(1500), 1},
      {TimeDelta::Seconds(3), 3000},
      {TimeDelta::Milliseconds(0xFFFFFFFE), 0xFFFFFFFE},
      {TimeDelta::Milliseconds(int64_t{1} << 32), 0xFFFFFFFF},
      {TimeDelta::Days(100000), 0xFFFFFFFF},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.milliseconds, ConditionVariable::TimeoutMilliseconds(c.delta))
        << c.delta.InMicroseconds() << " us";
  }
}

TEST(ConditionVariableTest, WaitersSeeEveryItemOfAQueue) {
  Lock lock;
  ConditionVariable cv(&lock);
  std::deque<int> queue;
  bool done = false;
  constexpr int kConsumers = 3;
  constexpr int kItems = 3000;
  std::vector<long> sums(kConsumers, 0);
  std::vector<std::thread> consumers;
  for (int i = 0; i < kConsumers; ++i) {
    consumers.emplace_back([&, i] {
      AutoLock hold(lock);
      for (;;) {
        // The loop absorbs spurious wake-ups and a Signal whose item another consumer already
        // took. Once done is set, the queue is still drained before any consumer returns, so no
        // item is dropped.
        while (queue.empty() && !done)
          cv.Wait();
        if (queue.empty())
          return;
        sums[i] += queue.front();
        queue.pop_front();
      }
    });
  }
  for (int item = 1; item <= kItems; ++item) {
    AutoLock hold(lock);
    queue.push_back(item);
    cv.Signal();
  }
  {
    AutoLock hold(lock);
    done = true;
  }
  // Broadcast comes after done is set under the lock, so each consumer still waiting wakes, sees
  // done and an empty queue, and returns.
  cv.Broadcast();
  for (std::thread& consumer : consumers)
    consumer.join();
  long total = 0;
  for (long sum : sums)
    total += sum;
  // The items 1..3000 sum to 3000*3001/2 = 4501500; any lost or doubled item changes the total.
  EXPECT_EQ(long{kItems} * (kItems + 1) / 2, total);
}

TEST(ConditionVariableTest, BroadcastWakesEveryWaiter) {
  Lock lock;
  ConditionVariable cv(&lock);
  int waiting = 0;
  int generation = 0;
  constexpr int kWaiters = 5;
  std::vector<std::thread> waiters;
  // A second condition variable on the same lock lets the main thread wait until all five waiters
  // have counted themselves.
  ConditionVariable all_waiting(&lock);
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      AutoLock hold(lock);
      // Each waiter records the generation before waiting, so only a change of generation ends its
      // loop, not a spurious wake-up.
      const int seen = generation;
      ++waiting;
      all_waiting.Signal();
      while (generation == seen)
        cv.Wait();
      --waiting;
    });
  }
  {
    AutoLock hold(lock);
    while (waiting != kWaiters)
      all_waiting.Wait();
    // Every waiter is already counted and waiting when this runs, so none can miss the change;
    // waiting returns to 0 only if Broadcast reached all five.
    ++generation;
  }
  cv.Broadcast();
  for (std::thread& waiter : waiters)
    waiter.join();
  EXPECT_EQ(0, waiting);
}

TEST(ConditionVariableTest, TimedWaitReturnsWithTheLockHeld) {
  Lock lock;
  ConditionVariable cv(&lock);
  // The deltas cover below 1 ms, between 1 and 2 ms, 5 ms, and the minimum; the first and last
  // truncate to a wait whose deadline is now.
  const TimeDelta kDeltas[] = {TimeDelta::Microseconds(500), TimeDelta::Microseconds(1500),
                               TimeDelta::Milliseconds(5), TimeDelta::Min()};
  for (TimeDelta delta : kDeltas) {
    AutoLock hold(lock);
    cv.TimedWait(delta);
    // Held by this thread: another attempt fails.
    EXPECT_NE(0, pthread_mutex_trylock(lock.native_handle())) << delta.InMicroseconds();
  }
}

TEST(ConditionVariableTest, WaitsAreBlockingCallsUnlessOnlyUsedWhileIdle) {
  test::RecordingBlockingObserver observer;
  test::ScopedBlockingObserver scoped_observer(&observer);
  Lock lock;
  ConditionVariable cv(&lock);
  {
    AutoLock hold(lock);
    cv.TimedWait(TimeDelta::Microseconds(10));
  }
  // A 10 us wait truncates to 0 ms but still opens and closes one may-block scope.
  EXPECT_EQ("start(may),end,", observer.log);
  observer.log.clear();
  cv.DeclareOnlyUsedWhileIdle();
  {
    AutoLock hold(lock);
    cv.TimedWait(TimeDelta::Microseconds(10));
  }
  EXPECT_EQ("", observer.log);
}

}  // namespace
}  // namespace base
