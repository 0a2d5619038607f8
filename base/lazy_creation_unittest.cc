/*
 * Exercises the lazy-creation protocol. It checks that a first use or a race of eight threads
 * gives one creation and one at-exit destruction, that nothing is registered when the destructor
 * or the instance is null, and that a waiter through a slow creation neither returns early nor
 * burns processor time.
 */
#include "base/lazy_creation.h"

#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/at_exit.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// A process-wide-style instance: counts constructions and destructions.
struct Instance {
  // Shared across threads; SetUp zeroes both before each test.
  static inline std::atomic<int> constructed{0};
  static inline std::atomic<int> destroyed{0};
  static void Reset() {
    constructed = 0;
    destroyed = 0;
  }
};

void DestroyInstance(void* instance) {
  delete static_cast<Instance*>(instance);
  ++Instance::destroyed;
}

// The whole protocol as every user of a lazily created instance follows it.
Instance* GetOrCreate(std::atomic<uintptr_t>* state) {
  // Below 2 means not created or in progress. Whether the claim is won or lost, the word holds the
  // address afterwards, so reading it again gives the result.
  uintptr_t value = state->load(std::memory_order_acquire);
  if (value < 2) {
    if (ClaimLazyCreation(state)) {
      ++Instance::constructed;
      Instance* instance = new Instance;
      CompleteLazyCreation(state, instance, &DestroyInstance, instance);
    }
    value = state->load(std::memory_order_acquire);
  }
  return reinterpret_cast<Instance*>(value);
}

// Processor time used by this thread alone, in microseconds, so time spent sleeping does not count
// but spinning does.
int64_t ThreadCpuMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

class LazyCreationTest : public testing::Test {
 protected:
  void SetUp() override { Instance::Reset(); }

  AtExitRegistry registry_;
  std::atomic<uintptr_t> state_{0};
};

TEST_F(LazyCreationTest, FirstClaimCreatesLaterOnesFindTheInstance) {
  Instance* first = GetOrCreate(&state_);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first), state_.load());
  EXPECT_FALSE(ClaimLazyCreation(&state_));
  EXPECT_EQ(first, GetOrCreate(&state_));
  EXPECT_EQ(1, Instance::constructed);

  AtExitRegistry::ProcessCallbacksNow();
  EXPECT_EQ(1, Instance::destroyed);
}

TEST_F(LazyCreationTest, DestructorIsRegisteredOnlyForAnInstanceThatHasOne) {
  // Static, so nothing here owns it. Had DestroyInstance been registered for it and run,
  // `destroyed` would count it.
  static Instance kept;
  std::atomic<uintptr_t> no_destructor{0};
  ASSERT_TRUE(ClaimLazyCreation(&no_destructor));
  CompleteLazyCreation(&no_destructor, &kept, nullptr, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&kept), no_destructor.load());

  std::atomic<uintptr_t> no_instance{0};
  ASSERT_TRUE(ClaimLazyCreation(&no_instance));
  // A null instance with a destructor registers nothing, so the later ProcessCallbacksNow runs no
  // DestroyInstance.
  CompleteLazyCreation(&no_instance, nullptr, &DestroyInstance, &kept);

  AtExitRegistry::ProcessCallbacksNow();
  EXPECT_EQ(0, Instance::destroyed);
}

TEST_F(LazyCreationTest, ManyThreadsGetTheOneInstance) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<Instance*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The threads wait on `go` so that their GetOrCreate calls start together and race for the
      // claim.
      while (!go)
        PlatformThread::YieldCurrentThread();
      seen[t] = GetOrCreate(&state_);
    });
  }
  go = true;
  for (std::thread& thread : threads)
    thread.join();

  EXPECT_EQ(1, Instance::constructed);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(seen[0], seen[t]) << "thread " << t;
  AtExitRegistry::ProcessCallbacksNow();
  EXPECT_EQ(1, Instance::destroyed);
}

TEST_F(LazyCreationTest, WaiterSleepsThroughASlowCreation) {
  ASSERT_TRUE(ClaimLazyCreation(&state_));

  std::atomic<bool> waiting{false};
  std::atomic<bool> returned{false};
  Instance* seen = nullptr;
  int64_t waiter_cpu = 0;
  std::thread waiter([&] {
    waiting = true;
    const int64_t cpu_start = ThreadCpuMicroseconds();
    EXPECT_FALSE(ClaimLazyCreation(&state_));
    waiter_cpu = ThreadCpuMicroseconds() - cpu_start;
    seen = reinterpret_cast<Instance*>(state_.load(std::memory_order_acquire));
    returned = true;
  });
  // The waiter flags itself before it calls ClaimLazyCreation, so the 200 ms creation starts only
  // once it is waiting or about to wait.
  while (!waiting)
    PlatformThread::YieldCurrentThread();

  // A creation that takes far longer than the first millisecond of polite
  // spinning: the waiter must not return early, nor burn the processor.
  PlatformThread::Sleep(TimeDelta::Milliseconds(200));
  // The word stays 1 until CompleteLazyCreation, so the waiter must still be inside
  // ClaimLazyCreation.
  EXPECT_FALSE(returned);
  Instance* instance = new Instance;
  CompleteLazyCreation(&state_, instance, &DestroyInstance, instance);
  waiter.join();

  EXPECT_EQ(instance, seen);
  // Of the 200 ms wait, only about the first millisecond is spent yielding, and sleeping after
  // that keeps the waiter's processor time under 50 ms.
  EXPECT_LT(waiter_cpu, 50000) << "microseconds of processor time while waiting";
  AtExitRegistry::ProcessCallbacksNow();
  EXPECT_EQ(1, Instance::destroyed);
}

}  // namespace
}  // namespace base
