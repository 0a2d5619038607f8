#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "base/time/elapsed_timer.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"
#include "base/time/time_now_internal.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

int64_t TicksUs(TimeTicks ticks) {
  return (ticks - TimeTicks()).InMicroseconds();
}

void SleepFor(TimeDelta delta) {
  std::this_thread::sleep_for(std::chrono::microseconds(delta.InMicroseconds()));
}

// The system clock read through the C++ library, as Time.
Time SystemClock() {
  const int64_t unix_us = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  return Time::FromDeltaSinceWindowsEpoch(TimeDelta::Microseconds(unix_us) +
                                          TimeDelta::Seconds(11'644'473'600));
}

TEST(PerformanceCounterTest, CountsConvertExactlyWithoutOverflow) {
  const int64_t kFrequencies[] = {10'000'000, 3'579'545, 2'400'000'000};
  const int64_t kCounts[] = {
      0, 1, 9'999'999, 10'000'000, 9'223'372'036'854, 9'223'372'036'855, int64_t{1} << 62, kMax};
  for (int64_t frequency : kFrequencies) {
    for (int64_t count : kCounts) {
      const int64_t expected =
          static_cast<int64_t>(static_cast<__int128>(count) * 1'000'000 / frequency);
      EXPECT_EQ(expected, internal::PerformanceCountToMicroseconds(count, frequency))
          << count << " counts at " << frequency;
    }
  }
}

std::atomic<uint32_t> g_scripted_ms{0};

uint32_t ScriptedMilliseconds() {
  return g_scripted_ms.load();
}

TEST(RolloverClockTest, WrapOfTheMillisecondCountKeepsTicksIncreasing) {
  struct Step {
    uint32_t ms;
    int64_t wraps;
  };
  const Step kSteps[] = {
      {0xFFFFFF00, 0}, {0xFFFFFFFF, 0}, {0, 1},          {5, 1},
      {0x7F000000, 1}, {0xFF000000, 1}, {0xFFFFFFFF, 1}, {1, 2},
  };
  internal::ScopedMillisecondTickOverride scripted(&ScriptedMilliseconds);
  int64_t previous = -1;
  for (const Step& step : kSteps) {
    g_scripted_ms = step.ms;
    const int64_t us = TicksUs(internal::RolloverTicksNow());
    EXPECT_EQ(((step.wraps << 32) | step.ms) * 1000, us) << std::hex << step.ms;
    EXPECT_GT(us, previous) << std::hex << step.ms;
    previous = us;
  }
}

// A shared 64-bit millisecond count advanced by every read; each thread
// remembers the full value behind the 32 bits it was given.
std::atomic<uint64_t> g_shared_ms{0};
thread_local uint64_t t_last_full_ms = 0;
constexpr uint64_t kSharedStep = 4096;

uint32_t SharedMilliseconds() {
  t_last_full_ms = g_shared_ms.fetch_add(kSharedStep);
  return static_cast<uint32_t>(t_last_full_ms);
}

TEST(RolloverClockTest, ConcurrentReadersExtendTheCountConsistently) {
  constexpr int kThreads = 4;
  constexpr int kReads = 20'000;
  // The count wraps half way through, and never comes near a second wrap.
  g_shared_ms = (uint64_t{1} << 32) - kThreads * kReads * kSharedStep / 2;
  internal::ScopedMillisecondTickOverride shared(&SharedMilliseconds);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&wrong] {
      for (int n = 0; n < kReads; ++n) {
        const int64_t us = TicksUs(internal::RolloverTicksNow());
        if (us != static_cast<int64_t>(t_last_full_ms) * 1000)
          ++wrong;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_GT(g_shared_ms.load(), uint64_t{1} << 32);
}

TEST(TimeTicksTest, NowNeverGoesBackwardsOnAnyThread) {
  constexpr int kThreads = 4;
  std::atomic<int> backwards{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&backwards] {
      TimeTicks previous = TimeTicks::Now();
      for (int n = 0; n < 20'000; ++n) {
        const TimeTicks now = TimeTicks::Now();
        if (now < previous)
          ++backwards;
        previous = now;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(0, backwards.load());
}

TEST(TimeTicksTest, NowAdvancesWithRealTime) {
  const TimeTicks before = TimeTicks::Now();
  SleepFor(TimeDelta::Milliseconds(20));
  // The coarse clock may lose up to a millisecond to truncation.
  EXPECT_GE(TimeTicks::Now() - before, TimeDelta::Milliseconds(19));
}

TEST(TimeTicksTest, HighResolutionWithAnInvariantTimeStampCounter) {
  // The performance counter always works here, so the processor decides.
  EXPECT_EQ(ThreadTicks::IsSupported(), TimeTicks::IsHighResolution());
  if (!TimeTicks::IsHighResolution())
    GTEST_SKIP() << "no invariant time-stamp counter: millisecond ticks";
  // Consecutive distinct readings are well under a millisecond apart.
  TimeDelta smallest_step = TimeDelta::Max();
  for (int i = 0; i < 100; ++i) {
    const TimeTicks first = TimeTicks::Now();
    TimeTicks next;
    while ((next = TimeTicks::Now()) == first) {
    }
    smallest_step = std::min(smallest_step, next - first);
  }
  EXPECT_LT(smallest_step, TimeDelta::Microseconds(1000));
}

// Each test leaves the wall clock synchronised with the system clock.
class WallClockTest : public testing::Test {
 protected:
  void TearDown() override { Time::NowFromSystemTime(); }

  // A baseline far from the present, so that it cannot pass for the system clock.
  const Time kBaseline = Time::FromDeltaSinceWindowsEpoch(TimeDelta::Days(145'000));
};

TEST_F(WallClockTest, NowFollowsTheSystemClock) {
  struct Case {
    const char* what;
    Time (*now)();
    // Derived time may trail the system clock by the tick clock's truncation.
    TimeDelta tolerance;
  };
  const Case kCases[] = {
      {"Now", &Time::Now, TimeDelta::Seconds(1)},
      {"NowFromSystemTime", &Time::NowFromSystemTime, TimeDelta()},
  };
  for (const Case& c : kCases) {
    const Time before = SystemClock();
    const Time now = c.now();
    const Time after = SystemClock();
    EXPECT_GE(now, before - c.tolerance) << c.what;
    EXPECT_LE(now, after + c.tolerance) << c.what;
  }
}

TEST_F(WallClockTest, ResynchronisesWhenTheBaselineIsMissingOrOld) {
  struct Case {
    const char* what;
    Time baseline;
    TimeDelta age;
    bool resynchronises;
  };
  const Case kCases[] = {
      {"no baseline", Time(), TimeDelta(), true},
      {"older than 60 s", kBaseline, TimeDelta::Seconds(70), true},
      {"younger than 60 s", kBaseline, TimeDelta::Seconds(50), false},
      {"fresh", kBaseline, TimeDelta(), false},
  };
  for (const Case& c : kCases) {
    const TimeTicks start = TimeTicks::Now();
    internal::SetWallClockBaselineForTesting(c.baseline, start - c.age);
    const Time system_before = SystemClock();
    const Time now = Time::Now();
    const TimeTicks end = TimeTicks::Now();
    if (c.resynchronises) {
      EXPECT_GE(now, system_before - TimeDelta::Seconds(1)) << c.what;
      EXPECT_LE(now, SystemClock() + TimeDelta::Seconds(1)) << c.what;
    } else {
      EXPECT_GE(now, c.baseline + c.age) << c.what;
      EXPECT_LE(now, c.baseline + c.age + (end - start)) << c.what;
    }
  }
}

TEST_F(WallClockTest, NowFromSystemTimeReplacesTheBaseline) {
  internal::SetWallClockBaselineForTesting(kBaseline, TimeTicks::Now());
  EXPECT_LT(Time::Now(), kBaseline + TimeDelta::Seconds(30));
  const Time system = Time::NowFromSystemTime();
  const Time now = Time::Now();
  EXPECT_GE(now, system);
  EXPECT_LT(now - system, TimeDelta::Seconds(30));
}

TEST_F(WallClockTest, ReadersNeverMixTwoBaselines) {
  // Every published pair tells the same wall time, but the pairs lie whole
  // hours apart: the time of one pair with the ticks of another is off by at
  // least an hour. Ticks lie in the future, so no pair is old enough to be
  // replaced by a resynchronisation.
  const TimeTicks origin = TimeTicks::Now();
  internal::SetWallClockBaselineForTesting(kBaseline, origin);
  constexpr int kReaders = 2;
  std::atomic<int> readers_left{kReaders};
  std::atomic<int> mixed{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; readers_left.load() > 0; ++i) {
        const TimeDelta shift = TimeDelta::Hours((2 * i + w) % 48);
        internal::SetWallClockBaselineForTesting(kBaseline + shift, origin + shift);
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int n = 0; n < 100'000; ++n) {
        const Time now = Time::Now();
        const Time expected = kBaseline + (TimeTicks::Now() - origin);
        if ((expected - now).InMicroseconds() < 0 || expected - now > TimeDelta::Minutes(30))
          ++mixed;
      }
      --readers_left;
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(0, mixed.load());
}

TEST_F(WallClockTest, ConcurrentResynchronisationNeverStepsBack) {
  // What a resynchronisation may correct: the tick clock's truncation and a
  // pause between the two reads of a baseline.
  const TimeDelta kResyncStep = TimeDelta::Milliseconds(250);
  std::atomic<int> backwards{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      Time latest = Time::Now();
      for (int n = 0; n < 20'000; ++n) {
        const Time now = n % 64 == 0 ? Time::NowFromSystemTime() : Time::Now();
        if (now < latest - kResyncStep)
          ++backwards;
        latest = std::max(latest, now);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(0, backwards.load());
}

// Spins until the thread clock has its counter rate, within |limit|.
bool WaitForThreadTicks(TimeDelta limit) {
  const TimeTicks start = TimeTicks::Now();
  while (ThreadTicks::Now().is_null()) {
    if (TimeTicks::Now() - start > limit)
      return false;
  }
  return true;
}

// Returns the process exit code that tells what went wrong, or 0.
int CheckFirstThreadTicks() {
  // Margins for a coarse tick clock around the 50 ms of the measurement.
  const TimeDelta kEarly = TimeDelta::Milliseconds(45);
  const TimeTicks start = TimeTicks::Now();
  const ThreadTicks first = ThreadTicks::Now();
  const ThreadTicks second = ThreadTicks::Now();
  if (TimeTicks::Now() - start < kEarly && (!first.is_null() || !second.is_null())) {
    fputs("thread ticks before the rate was measured\n", stderr);
    return 1;
  }
  if (!WaitForThreadTicks(TimeDelta::Seconds(10))) {
    fputs("thread ticks never measured\n", stderr);
    return 2;
  }
  if (TimeTicks::Now() - start < kEarly) {
    fputs("rate measured too early\n", stderr);
    return 3;
  }
  return 0;
}

TEST(ThreadTicksTest, ZeroForTheFirst50Milliseconds) {
  // In a fresh process, so that this is the thread clock's first use.
  EXPECT_EXIT(_exit(CheckFirstThreadTicks()), testing::ExitedWithCode(0), "");
}

TEST(ThreadTicksTest, CountsTheCallingThreadsCpuTime) {
  ASSERT_TRUE(WaitForThreadTicks(TimeDelta::Seconds(10)));

  // Busy: the thread's CPU time grows, but no faster than wall time.
  const ThreadTicks cpu_start = ThreadTicks::Now();
  const TimeTicks wall_start = TimeTicks::Now();
  while (TimeTicks::Now() - wall_start < TimeDelta::Milliseconds(20)) {
  }
  const TimeDelta busy_cpu = ThreadTicks::Now() - cpu_start;
  const TimeDelta busy_wall = TimeTicks::Now() - wall_start;
  EXPECT_GT(busy_cpu, TimeDelta());
  EXPECT_LE(busy_cpu, busy_wall + TimeDelta::Milliseconds(2));

  // Asleep: almost no CPU time.
  const ThreadTicks before_sleep = ThreadTicks::Now();
  SleepFor(TimeDelta::Milliseconds(30));
  EXPECT_LT(ThreadTicks::Now() - before_sleep, TimeDelta::Milliseconds(15));

  // A new thread has used far less CPU than this one has spun.
  const ThreadTicks here = ThreadTicks::Now();
  ThreadTicks there;
  std::thread([&there] { there = ThreadTicks::Now(); }).join();
  EXPECT_LT(there, here);
}

TEST(HighResolutionTimerTest, RequestLastsWhileAnyActivationIsOutstanding) {
  const internal::HighResolutionTimerState initial =
      internal::GetHighResolutionTimerStateForTesting();
  ASSERT_EQ(0, initial.activation_count);
  ASSERT_EQ(0u, initial.period_ms);

  const TimeTicks before_first = TimeTicks::Now();
  EXPECT_TRUE(Time::EnableHighResolutionTimer(true));
  const TimeTicks after_first = TimeTicks::Now();
  EXPECT_TRUE(Time::EnableHighResolutionTimer(true));
  SleepFor(TimeDelta::Milliseconds(2));
  EXPECT_TRUE(Time::EnableHighResolutionTimer(false));

  internal::HighResolutionTimerState state = internal::GetHighResolutionTimerStateForTesting();
  EXPECT_EQ(1, state.activation_count);
  EXPECT_EQ(8u, state.period_ms);
  EXPECT_GE(state.request_start, before_first);
  EXPECT_LE(state.request_start, after_first);
  EXPECT_EQ(initial.active_time, state.active_time);

  const TimeTicks before_last = TimeTicks::Now();
  EXPECT_TRUE(Time::EnableHighResolutionTimer(false));
  const TimeTicks after_last = TimeTicks::Now();

  state = internal::GetHighResolutionTimerStateForTesting();
  EXPECT_EQ(0, state.activation_count);
  EXPECT_EQ(0u, state.period_ms);
  const TimeDelta added = state.active_time - initial.active_time;
  EXPECT_GE(added, before_last - after_first);
  EXPECT_LE(added, after_last - before_first);
  EXPECT_GE(added, TimeDelta::Milliseconds(1));

  // A second request adds to the total.
  EXPECT_TRUE(Time::EnableHighResolutionTimer(true));
  SleepFor(TimeDelta::Milliseconds(2));
  EXPECT_TRUE(Time::EnableHighResolutionTimer(false));
  EXPECT_GE(internal::GetHighResolutionTimerStateForTesting().active_time - state.active_time,
            TimeDelta::Milliseconds(1));
}

TEST(ElapsedTimerTest, MeasuresFromConstruction) {
  const TimeTicks before = TimeTicks::Now();
  const ElapsedTimer timer;
  const TimeTicks after = TimeTicks::Now();
  SleepFor(TimeDelta::Milliseconds(10));
  const TimeTicks read_before = TimeTicks::Now();
  const TimeDelta elapsed = timer.Elapsed();
  const TimeTicks read_after = TimeTicks::Now();
  EXPECT_GE(elapsed, read_before - after);
  EXPECT_LE(elapsed, read_after - before);
  EXPECT_GE(elapsed, TimeDelta::Milliseconds(9));
}

TEST(SystemTickClockTest, OneInstanceReadingTheTickClock) {
  const SystemTickClock* instance = SystemTickClock::GetInstance();
  ASSERT_NE(nullptr, instance);
  EXPECT_EQ(instance, SystemTickClock::GetInstance());
  const TickClock* clock = instance;
  const TimeTicks before = TimeTicks::Now();
  const TimeTicks now = clock->NowTicks();
  const TimeTicks after = TimeTicks::Now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace base
