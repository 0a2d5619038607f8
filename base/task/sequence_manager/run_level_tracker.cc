#include "base/task/sequence_manager/run_level_tracker.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "base/check.h"
#include "base/metrics/histogram.h"
#include "base/random/rand_util.h"
#include "base/task/sequence_manager/sample_metadata.h"
#include "base/trace_event/trace_event.h"

namespace base::sequence_manager::internal {

namespace {

// Reading the thread's CPU time is costly: one active interval in a
// thousand is measured.
constexpr double kThreadSamplingRateForRecording = 0.001;

// No thread name is configured in this program.
constexpr std::string_view kThreadName = "Other";

constexpr char kIdleDuration[] = "Scheduling.ThreadController.IdleDuration";
constexpr char kActiveIntervalDuration[] = "Scheduling.ThreadController.ActiveIntervalDuration";
constexpr char kActiveIntervalOffCpuDuration[] =
    "Scheduling.ThreadController.ActiveIntervalOffCpuDuration";
constexpr char kActiveIntervalOnCpuDuration[] =
    "Scheduling.ThreadController.ActiveIntervalOnCpuDuration";
constexpr char kActiveIntervalOnCpuPercentage[] =
    "Scheduling.ThreadController.ActiveIntervalOnCpuPercentage";

constexpr TimeDelta kShortIntervalLimit = TimeDelta::Microseconds(1'000);
constexpr TimeDelta kMediumIntervalLimit = TimeDelta::Microseconds(100'000);

constexpr SampleMetadata kActiveMetadata(RunLevelTracker::kThreadControllerActive);

std::string HistogramName(std::string_view metric, std::string_view word) {
  std::string name;
  name.reserve(metric.size() + word.size() + kThreadName.size() + 2);
  name.append(metric).append(".").append(word).append(".").append(kThreadName);
  return name;
}

// The length class of an interval: empty for 100 ms and more.
std::string_view IntervalWord(TimeDelta interval) {
  if (interval < kShortIntervalLimit)
    return "Short";
  if (interval < kMediumIntervalLimit)
    return "Medium";
  return "";
}

// Records `sample` under the Any name, and under the interval's length class
// for intervals below 100 ms.
void RecordTimeInInterval(std::string_view metric, TimeDelta sample, TimeDelta interval) {
  RecordHistogramTimes(HistogramName(metric, "Any"), sample);
  if (interval < kShortIntervalLimit) {
    RecordHistogramCustomMicrosecondsTimes(HistogramName(metric, "Short"), sample,
                                           TimeDelta::Microseconds(1), kShortIntervalLimit, 100);
  } else if (interval < kMediumIntervalLimit) {
    RecordHistogramCustomTimes(HistogramName(metric, "Medium"), sample, kShortIntervalLimit,
                               kMediumIntervalLimit, 100);
  }
}

// Records `percentage` under the Any name and under the interval's length
// class, also when the class is empty.
void RecordPercentageInInterval(std::string_view metric, int percentage, TimeDelta interval) {
  RecordHistogramPercentage(HistogramName(metric, "Any"), percentage);
  RecordHistogramPercentage(HistogramName(metric, IntervalWord(interval)), percentage);
}

// On-CPU time as a share of wall time, in percent; 100 for an empty interval.
int OnCpuPercentage(TimeDelta on_cpu, TimeDelta elapsed) {
  if (elapsed.is_zero())
    return 100;
  const int64_t on_cpu_us = on_cpu.InMicroseconds();
  int64_t scaled;
  if (__builtin_mul_overflow(on_cpu_us, int64_t{100}, &scaled))
    scaled =
        on_cpu_us < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  const int64_t percentage = scaled / elapsed.InMicroseconds();
  return static_cast<int>(std::clamp<int64_t>(percentage, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

// Whether the thread's CPU time can be read; asked once per process.
bool ThreadTimeIsMeasurable() {
  static const bool measurable = ThreadTicks::IsSupported();
  return measurable;
}

}  // namespace

// One element of the stack. The vector may move levels when it grows: a
// moved level's old copy does nothing when destroyed.
class RunLevelTracker::RunLevel {
 public:
  // Creating a level applies the change from idle to `initial_state`.
  RunLevel(const RunLevelTracker* tracker,
           RunLevelState initial_state,
           bool is_nested,
           LazyNow& lazy_now)
      : is_nested_(is_nested), tracker_(tracker) {
    UpdateState(initial_state, lazy_now);
  }

  RunLevel(RunLevel&& other)
      : last_active_end_(other.last_active_end_),
        last_active_start_(other.last_active_start_),
        last_active_threadtick_start_(other.last_active_threadtick_start_),
        metrics_sampler_(other.metrics_sampler_),
        state_(other.state_),
        is_nested_(other.is_nested_),
        tracker_(other.tracker_),
        exit_lazy_now_(other.exit_lazy_now_),
        activation_id_(other.activation_id_),
        trace_slice_open_(other.trace_slice_open_) {
    other.was_moved_ = true;
  }
  RunLevel& operator=(RunLevel&&) = delete;
  RunLevel(const RunLevel&) = delete;
  RunLevel& operator=(const RunLevel&) = delete;

  // Goes idle at the exit time. A nested level's parent is still active, so
  // the thread's metadata item is set again for it.
  ~RunLevel() {
    if (was_moved_)
      return;
    CHECK(exit_lazy_now_);
    UpdateState(RunLevelState::kIdle, *exit_lazy_now_);
    if (is_nested_) {
      ++activation_id_;
      kActiveMetadata.Set(static_cast<int64_t>(activation_id_));
    }
  }

  // Sets the clock reading the level goes idle with when destroyed.
  void set_exit_lazy_now(LazyNow* lazy_now) { exit_lazy_now_ = lazy_now; }

  RunLevelState state() const { return state_; }

  void UpdateState(RunLevelState new_state, LazyNow& lazy_now) {
    const bool was_active = state_ != RunLevelState::kIdle;
    const bool is_active = new_state != RunLevelState::kIdle;
    state_ = new_state;
    if (was_active == is_active)
      return;
    if (is_active)
      OnActive(lazy_now);
    else
      OnIdle(lazy_now);
  }

 private:
  ThreadTicks ThreadNow() const {
    if (const TickClock* clock = tracker_->thread_clock_for_testing_)
      return ThreadTicks() + (clock->NowTicks() - TimeTicks());
    return ThreadTicks::Now();
  }

  bool ShouldMeasureThisInterval() {
    if (tracker_->thread_clock_for_testing_)
      return true;
    return ThreadTimeIsMeasurable() &&
           metrics_sampler_.ShouldSample(kThreadSamplingRateForRecording);
  }

  void OnActive(LazyNow& lazy_now) {
    // A measured interval is always closed when the level goes idle.
    CHECK(last_active_start_.is_null());
    CHECK(last_active_threadtick_start_.is_null());

    if (!last_active_end_.is_null()) {
      const TimeDelta idle_time = lazy_now.Now() - last_active_end_;
      RecordTimeInInterval(kIdleDuration, idle_time, idle_time);
      last_active_end_ = TimeTicks();
    }

    if (ShouldMeasureThisInterval()) {
      last_active_start_ = lazy_now.Now();
      last_active_threadtick_start_ = ThreadNow();
    }

    if (TRACE_EVENT_CATEGORY_ENABLED("base")) {
      TRACE_EVENT_BEGIN("base", kThreadControllerActive, lazy_now.Now());
      trace_slice_open_ = true;
    }

    ++activation_id_;
    kActiveMetadata.Set(static_cast<int64_t>(activation_id_));
  }

  void OnIdle(LazyNow& lazy_now) {
    kActiveMetadata.Remove();

    if (!last_active_start_.is_null()) {
      const TimeTicks now = lazy_now.Now();
      const TimeDelta elapsed = now - last_active_start_;
      const TimeDelta thread_elapsed = ThreadNow() - last_active_threadtick_start_;
      // The CPU clock's granularity can make it run ahead of the wall clock.
      const TimeDelta on_cpu = std::min(thread_elapsed, elapsed);

      RecordTimeInInterval(kActiveIntervalDuration, elapsed, elapsed);
      RecordTimeInInterval(kActiveIntervalOffCpuDuration, elapsed - on_cpu, elapsed);
      RecordTimeInInterval(kActiveIntervalOnCpuDuration, on_cpu, elapsed);
      RecordPercentageInInterval(kActiveIntervalOnCpuPercentage, OnCpuPercentage(on_cpu, elapsed),
                                 elapsed);

      last_active_start_ = TimeTicks();
      last_active_threadtick_start_ = ThreadTicks();
      last_active_end_ = now;
    }

    // Only a slice that began is ended: an end without its begin would close
    // some other slice of the thread.
    if (trace_slice_open_) {
      trace_slice_open_ = false;
      TRACE_EVENT_END("base", lazy_now.Now());
    }
  }

  // When the level last went idle after a measured interval; null = none.
  TimeTicks last_active_end_;
  // Set only while a measured interval is open.
  TimeTicks last_active_start_;
  ThreadTicks last_active_threadtick_start_;
  MetricsSampler metrics_sampler_;
  RunLevelState state_ = RunLevelState::kIdle;
  const bool is_nested_;
  const RunLevelTracker* const tracker_;
  LazyNow* exit_lazy_now_ = nullptr;
  uint64_t activation_id_ = 0;
  bool trace_slice_open_ = false;
  bool was_moved_ = false;
};

RunLevelTracker::RunLevelTracker(const TickClock* time_source) : time_source_(time_source) {}

RunLevelTracker::~RunLevelTracker() {
  if (run_levels_.empty())
    return;
  LazyNow exit_lazy_now(time_source_);
  while (!run_levels_.empty()) {
    run_levels_.back().set_exit_lazy_now(&exit_lazy_now);
    run_levels_.pop_back();
  }
}

void RunLevelTracker::SetTickClock(const TickClock* time_source) {
  time_source_ = time_source;
}

void RunLevelTracker::OnRunLoopStarted(RunLevelState initial_state, LazyNow& lazy_now) {
  const bool is_nested = !run_levels_.empty();
  run_levels_.emplace_back(this, initial_state, is_nested, lazy_now);
}

void RunLevelTracker::OnRunLoopEnded() {
  CHECK(!run_levels_.empty());
  LazyNow exit_lazy_now(time_source_);
  run_levels_.back().set_exit_lazy_now(&exit_lazy_now);
  run_levels_.pop_back();
}

void RunLevelTracker::OnWorkStarted(LazyNow& lazy_now) {
  // Work outside any run loop.
  if (run_levels_.empty())
    return;
  // A work item inside a running one: a native nested loop runs it.
  if (run_levels_.back().state() == RunLevelState::kRunningWorkItem) {
    run_levels_.emplace_back(this, RunLevelState::kRunningWorkItem, /*is_nested=*/true, lazy_now);
    return;
  }
  run_levels_.back().UpdateState(RunLevelState::kRunningWorkItem, lazy_now);
}

void RunLevelTracker::OnApplicationTaskSelected(TimeTicks queue_time, LazyNow& lazy_now) {
  // The level already runs a work item; picking its task changes nothing.
}

void RunLevelTracker::OnWorkEnded(LazyNow& lazy_now, int run_level_depth) {
  if (run_levels_.empty())
    return;
  // The item began below a native nested level that opened during it. Only
  // a stack that grew is popped: a depth above the stack names no level the
  // item opened.
  if (run_level_depth >= 0 && run_levels_.size() > static_cast<size_t>(run_level_depth)) {
    run_levels_.back().set_exit_lazy_now(&lazy_now);
    run_levels_.pop_back();
    if (run_levels_.empty())
      return;
  }
  run_levels_.back().UpdateState(RunLevelState::kInBetweenWorkItems, lazy_now);
}

void RunLevelTracker::OnIdle(LazyNow& lazy_now) {
  if (run_levels_.empty())
    return;
  run_levels_.back().UpdateState(RunLevelState::kIdle, lazy_now);
}

void RunLevelTracker::RecordScheduleWork() {
  TRACE_EVENT_INSTANT("wakeup.flow", "ScheduleWork", trace_event::Flow::FromPointer(this));
}

size_t RunLevelTracker::num_run_levels() const {
  return run_levels_.size();
}

RunLevelState RunLevelTracker::state_for_testing(size_t level) const {
  CHECK(level < run_levels_.size());
  return run_levels_[level].state();
}

void RunLevelTracker::SetMetricsSamplingForTesting(const TickClock* thread_clock) {
  thread_clock_for_testing_ = thread_clock;
}

}  // namespace base::sequence_manager::internal
