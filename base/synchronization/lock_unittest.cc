/*
 * Tests that Lock serialises increments of a plain counter across threads, and that AutoLock
 * releases at the end of its scope so another thread can then acquire the lock.
 */
#include "base/synchronization/lock.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(LockTest, GivesMutualExclusion) {
  Lock lock;
  long counter = 0;  // Unsynchronised except through the lock.
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        AutoLock hold(lock);
        // The read and the write are two steps, so overlapping threads would lose increments; 4
        // threads of 20000 must reach 80000.
        long seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(kThreads * kIncrements, counter);
}

TEST(LockTest, AutoLockReleasesAtScopeEnd) {
  Lock lock;
  { AutoLock hold(lock); }
  bool acquired_elsewhere = false;
  std::thread other([&] {
    lock.Acquire();
    acquired_elsewhere = true;
    lock.Release();
  });
  other.join();
  EXPECT_TRUE(acquired_elsewhere);
}

}  // namespace
}  // namespace base
