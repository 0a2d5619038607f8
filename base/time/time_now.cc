// The clocks: every reading goes through one process-wide table of clock
// functions. The tick source is chosen on the first read; wall time is derived
// from ticks and re-synchronised with the system clock.

#include <sched.h>
#include <time.h>

#include <atomic>

#include "base/synchronization/lock.h"
#include "base/system/cpu_info.h"
#include "base/time/time.h"
#include "base/time/time_now_internal.h"
#include "winsys/base/file_time.h"

namespace base {

namespace {

// The system counters. The performance counter is CLOCK_MONOTONIC counted in
// 100-ns units, so that the count/frequency arithmetic keeps the precision it
// has with a real counter.
constexpr int64_t kPerformanceCounterFrequency = 10'000'000;
// The timer period requested while high resolution is wanted.
constexpr uint32_t kHighResolutionPeriodMs = 8;
// Wall time derived from ticks drifts from the system clock; it is
// re-synchronised after this much tick time.
constexpr TimeDelta kMaxTimeBetweenResyncs = TimeDelta::Seconds(60);

int64_t TimespecTo(const timespec& ts, int64_t units_per_second) {
  return ts.tv_sec * units_per_second + ts.tv_nsec / (1'000'000'000 / units_per_second);
}

// Counts per second of the performance counter; 0 when it is not available.
int64_t QueryPerformanceFrequency() {
  timespec resolution;
  return clock_getres(CLOCK_MONOTONIC, &resolution) == 0 ? kPerformanceCounterFrequency : 0;
}

int64_t QueryPerformanceCounter() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return TimespecTo(now, kPerformanceCounterFrequency);
}

// The system clock as a FILETIME value.
int64_t GetSystemTimeAsFileTime() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(winsys::TimespecToFileTimeValue(now));
}

// The system's 32-bit millisecond count, which wraps every 49.7 days.
uint32_t TimeGetTime() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(TimespecTo(now, 1'000));
}

// Linux keeps no per-thread cycle count. A nominal time-stamp counter of one
// count per nanosecond (CLOCK_MONOTONIC_RAW, which no time adjustment
// touches) stands for the processor's, and the thread's CPU time in
// nanoseconds for the cycles the thread has run. Both count the same unit, so
// the counter rate measured against the performance counter converts the
// cycles into CPU time as it does on the real hardware.
uint64_t ReadTimeStampCounter() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<uint64_t>(TimespecTo(now, 1'000'000'000));
}

// The calling thread's cycles; 0 when they cannot be read.
uint64_t QueryThreadCycleTime() {
  timespec cpu;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) != 0)
    return 0;
  return static_cast<uint64_t>(TimespecTo(cpu, 1'000'000'000));
}

bool HasInvariantTimeStampCounter() {
  return CpuInfo().has_non_stop_time_stamp_counter();
}

// ---- Tick clock ----

using TickFunction = TimeTicks (*)();

TimeTicks ChooseTickClockAndRead();
TimeTicks DispatchTicksNow();
Time WallClockNow();
Time SystemClockNow();
ThreadTicks ThreadCycleClockNow();

struct ClockTable {
  Time (*const time_now)();
  Time (*const time_now_from_system_time)();
  // The first read replaces the dispatcher by the chosen tick source.
  std::atomic<TickFunction> time_ticks_now;
  ThreadTicks (*const thread_ticks_now)();
};

constinit ClockTable g_clock_table = {&WallClockNow,
                                      &SystemClockNow,
                                      {&DispatchTicksNow},
                                      &ThreadCycleClockNow};

// The chosen tick source, or the chooser until a choice is made.
constinit std::atomic<TickFunction> g_tick_function{&ChooseTickClockAndRead};
constinit std::atomic<int64_t> g_performance_frequency{0};

// Rollover state: bits 0-7 the top byte of the last millisecond count seen,
// bits 8-15 unused, bits 16-31 the number of wrap-arounds.
constinit std::atomic<uint32_t> g_rollover_state{0};
constinit std::atomic<internal::MillisecondTickFunction> g_millisecond_ticks{&TimeGetTime};

TickFunction ChooseTickFunction() {
  const int64_t frequency = QueryPerformanceFrequency();
  g_performance_frequency.store(frequency, std::memory_order_relaxed);
  const TickFunction chosen = frequency < 1 || !ThreadTicks::IsSupported()
                                  ? &internal::RolloverTicksNow
                                  : &internal::PerformanceCounterTicksNow;
  // A racing thread makes the same choice; only the first exchange succeeds.
  TickFunction expected = &DispatchTicksNow;
  g_clock_table.time_ticks_now.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel);
  g_tick_function.store(chosen, std::memory_order_release);
  return chosen;
}

TimeTicks ChooseTickClockAndRead() {
  return ChooseTickFunction()();
}

TimeTicks DispatchTicksNow() {
  return g_tick_function.load(std::memory_order_acquire)();
}

// ---- Wall clock ----

// The baseline pair is published under a sequence count, so that a reader
// never combines the time of one pair with the ticks of another: the count is
// odd while a writer stores, and a reader retries when it changed.
constinit std::atomic<uint64_t> g_baseline_sequence{0};
constinit std::atomic<int64_t> g_baseline_time_us{0};
constinit std::atomic<int64_t> g_baseline_ticks_us{0};

struct WallClockBaseline {
  Time time;
  TimeTicks ticks;
};

Time TimeFromMicroseconds(int64_t us) {
  return Time::FromDeltaSinceWindowsEpoch(TimeDelta::Microseconds(us));
}

TimeTicks TicksFromMicroseconds(int64_t us) {
  return TimeTicks() + TimeDelta::Microseconds(us);
}

WallClockBaseline LoadBaseline() {
  for (;;) {
    const uint64_t sequence = g_baseline_sequence.load(std::memory_order_acquire);
    if (sequence & 1) {
      sched_yield();
      continue;
    }
    const int64_t time_us = g_baseline_time_us.load(std::memory_order_relaxed);
    const int64_t ticks_us = g_baseline_ticks_us.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_baseline_sequence.load(std::memory_order_relaxed) == sequence)
      return {TimeFromMicroseconds(time_us), TicksFromMicroseconds(ticks_us)};
  }
}

void PublishBaseline(const WallClockBaseline& baseline) {
  uint64_t sequence = g_baseline_sequence.load(std::memory_order_relaxed);
  for (;;) {
    if (sequence & 1) {
      sched_yield();
      sequence = g_baseline_sequence.load(std::memory_order_relaxed);
      continue;
    }
    if (g_baseline_sequence.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
      break;
    }
  }
  std::atomic_thread_fence(std::memory_order_release);
  g_baseline_time_us.store(baseline.time.ToDeltaSinceWindowsEpoch().InMicroseconds(),
                           std::memory_order_relaxed);
  g_baseline_ticks_us.store((baseline.ticks - TimeTicks()).InMicroseconds(),
                            std::memory_order_relaxed);
  g_baseline_sequence.store(sequence + 2, std::memory_order_release);
}

// Ticks first, then the system clock, as a pair.
WallClockBaseline TakeBaseline() {
  WallClockBaseline baseline;
  baseline.ticks = g_tick_function.load(std::memory_order_acquire)();
  baseline.time = TimeFromMicroseconds(GetSystemTimeAsFileTime() / 10);
  PublishBaseline(baseline);
  return baseline;
}

Time WallClockNow() {
  WallClockBaseline baseline = LoadBaseline();
  if (baseline.time.is_null())
    baseline = TakeBaseline();
  for (;;) {
    const TimeDelta elapsed = g_tick_function.load(std::memory_order_acquire)() - baseline.ticks;
    if (elapsed > kMaxTimeBetweenResyncs) {
      baseline = TakeBaseline();
      continue;
    }
    return baseline.time + elapsed;
  }
}

Time SystemClockNow() {
  return TakeBaseline().time;
}

// ---- Thread clock ----

struct CounterPair {
  uint64_t time_stamp;
  int64_t performance;
};

CounterPair ReadCounters() {
  return {ReadTimeStampCounter(), QueryPerformanceCounter()};
}

constinit std::atomic<double> g_time_stamp_frequency{0};

// Counts per second of the time-stamp counter, measured against the
// performance counter from the first call on; 0 until 50 ms have passed.
double TimeStampCounterFrequency() {
  double frequency = g_time_stamp_frequency.load(std::memory_order_relaxed);
  if (frequency != 0)
    return frequency;
  // The thread's priority is not raised around the reads: an unprivileged
  // Linux thread cannot raise it, and a preemption only lengthens the
  // measurement window.
  static const CounterPair start = ReadCounters();
  const CounterPair now = ReadCounters();
  const int64_t performance_frequency = QueryPerformanceFrequency();
  if (performance_frequency < 1)
    return 0;
  const double elapsed_seconds =
      static_cast<double>(now.performance - start.performance) / performance_frequency;
  if (elapsed_seconds < 0.05)
    return 0;
  frequency = static_cast<double>(now.time_stamp - start.time_stamp) / elapsed_seconds;
  g_time_stamp_frequency.store(frequency, std::memory_order_relaxed);
  return frequency;
}

ThreadTicks ThreadCycleClockNow() {
  const uint64_t cycles = QueryThreadCycleTime();
  const double frequency = TimeStampCounterFrequency();
  if (frequency == 0)
    return ThreadTicks();
  return ThreadTicks() +
         TimeDelta::FromMicrosecondsD(static_cast<double>(cycles) / frequency * 1'000'000);
}

// ---- Timer resolution ----

struct HighResolutionTimer {
  Lock lock;
  int32_t activation_count = 0;
  uint32_t period_ms = 0;
  TimeTicks request_start;
  TimeDelta active_time;
};

HighResolutionTimer& GetHighResolutionTimer() {
  // Never destroyed, so that it serves until the process ends.
  static HighResolutionTimer* const timer = new HighResolutionTimer;
  return *timer;
}

}  // namespace

namespace internal {

int64_t PerformanceCountToMicroseconds(int64_t count, int64_t frequency) {
  // The largest count that can be multiplied by 1,000,000 without overflow.
  constexpr int64_t kMaxDirectCount = 9'223'372'036'854;
  if (count > kMaxDirectCount)
    return count / frequency * 1'000'000 + count % frequency * 1'000'000 / frequency;
  return count * 1'000'000 / frequency;
}

TimeTicks PerformanceCounterTicksNow() {
  return TicksFromMicroseconds(PerformanceCountToMicroseconds(
      QueryPerformanceCounter(), g_performance_frequency.load(std::memory_order_relaxed)));
}

TimeTicks RolloverTicksNow() {
  for (;;) {
    uint32_t state = g_rollover_state.load(std::memory_order_acquire);
    const uint32_t ms = g_millisecond_ticks.load(std::memory_order_relaxed)();
    const uint32_t top_byte = ms >> 24;
    uint32_t rollovers = state >> 16;
    if (top_byte < (state & 0xFF))
      rollovers = (rollovers + 1) & 0xFFFF;
    const uint32_t new_state = (state & 0xFF00) | rollovers << 16 | top_byte;
    // A failed exchange means another reader moved the state: read both again.
    if (new_state != state &&
        !g_rollover_state.compare_exchange_strong(state, new_state, std::memory_order_acq_rel)) {
      continue;
    }
    return TicksFromMicroseconds((static_cast<int64_t>(rollovers) << 32 | ms) * 1'000);
  }
}

ScopedMillisecondTickOverride::ScopedMillisecondTickOverride(MillisecondTickFunction source)
    : previous_source_(g_millisecond_ticks.exchange(source)),
      previous_state_(g_rollover_state.exchange(0)) {}

ScopedMillisecondTickOverride::~ScopedMillisecondTickOverride() {
  g_millisecond_ticks.store(previous_source_);
  g_rollover_state.store(previous_state_);
}

void SetWallClockBaselineForTesting(Time time, TimeTicks ticks) {
  PublishBaseline({time, ticks});
}

HighResolutionTimerState GetHighResolutionTimerStateForTesting() {
  HighResolutionTimer& timer = GetHighResolutionTimer();
  AutoLock lock(timer.lock);
  return {timer.activation_count, timer.period_ms, timer.request_start, timer.active_time};
}

}  // namespace internal

Time Time::Now() {
  return g_clock_table.time_now();
}

Time Time::NowFromSystemTime() {
  return g_clock_table.time_now_from_system_time();
}

TimeTicks TimeTicks::Now() {
  return g_clock_table.time_ticks_now.load(std::memory_order_acquire)();
}

ThreadTicks ThreadTicks::Now() {
  return g_clock_table.thread_ticks_now();
}

bool TimeTicks::IsHighResolution() {
  TickFunction chosen = g_tick_function.load(std::memory_order_acquire);
  if (chosen == &ChooseTickClockAndRead)
    chosen = ChooseTickFunction();
  return chosen == &internal::PerformanceCounterTicksNow;
}

bool ThreadTicks::IsSupported() {
  static const bool supported = HasInvariantTimeStampCounter();
  return supported;
}

bool Time::EnableHighResolutionTimer(bool activate) {
  HighResolutionTimer& timer = GetHighResolutionTimer();
  AutoLock lock(timer.lock);
  timer.activation_count += activate ? 1 : -1;
  const uint32_t needed_period = timer.activation_count == 0 ? 0 : kHighResolutionPeriodMs;
  if (needed_period != timer.period_ms) {
    // Linux timers have no process-wide resolution to request, so only the
    // bookkeeping of the requests remains.
    if (timer.period_ms != 0)
      timer.active_time += TimeTicks::Now() - timer.request_start;
    timer.period_ms = needed_period;
    if (timer.activation_count != 0)
      timer.request_start = TimeTicks::Now();
  }
  return true;
}

}  // namespace base
