#include "base/threading/platform_thread.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "gtest/gtest.h"

namespace base {
namespace {

int64_t MonotonicMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

void IgnoreSignal(int) {}

TEST(PlatformThreadTest, SleepLastsAtLeastTheDuration) {
  const TimeDelta kDurations[] = {TimeDelta::Microseconds(1), TimeDelta::Milliseconds(1),
                                  TimeDelta::Microseconds(12345)};
  for (TimeDelta duration : kDurations) {
    const int64_t start = MonotonicMicroseconds();
    PlatformThread::Sleep(duration);
    EXPECT_GE(MonotonicMicroseconds() - start, duration.InMicroseconds())
        << duration.InMicroseconds() << " us";
  }
}

TEST(PlatformThreadTest, SleepResumesAfterSignals) {
  // A handler without SA_RESTART makes the sleep see EINTR.
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = &IgnoreSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

  constexpr int64_t kSleepMicroseconds = 150000;
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  int64_t slept = 0;
  std::thread sleeper([&] {
    started = true;
    const int64_t start = MonotonicMicroseconds();
    PlatformThread::Sleep(TimeDelta::Microseconds(kSleepMicroseconds));
    slept = MonotonicMicroseconds() - start;
    done = true;
  });
  while (!started)
    PlatformThread::YieldCurrentThread();
  while (!done) {
    pthread_kill(sleeper.native_handle(), SIGUSR1);
    PlatformThread::Sleep(TimeDelta::Milliseconds(5));
  }
  sleeper.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(slept, kSleepMicroseconds);
}

}  // namespace
}  // namespace base
