/*
 * Drives RunLevelTracker by hand with two stepped clocks, one for wall time and one standing for
 * CPU time. Each test checks what the tracker reports: the run-level stack and each level's state,
 * the thread's sample metadata item, the trace slices and flows, and the exact set of histograms
 * with their sums. Every histogram check goes through HistogramDelta, which subtracts the samples
 * present when it was made, so earlier tests and earlier loop iterations do not leak in. The
 * fixture turns on testing sampling, so every active interval is measured rather than one in a
 * thousand.
 */
#include "base/task/sequence_manager/run_level_tracker.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/task/sequence_manager/sample_metadata.h"
#include "base/trace_event/trace_recorder.h"
#include "gtest/gtest.h"

namespace base::sequence_manager::internal {
namespace {

using trace_event::ScopedTraceRecording;
using trace_event::TraceEventRecord;
using trace_event::TracePhase;

constexpr char kPrefix[] = "Scheduling.ThreadController.";

// A clock the test steps.
class TestTickClock : public TickClock {
 public:
  explicit TestTickClock(TimeTicks start) : now_(start) {}
  TimeTicks NowTicks() const override { return now_; }
  void Advance(TimeDelta delta) { now_ += delta; }

 private:
  TimeTicks now_;
};

TimeDelta Us(int64_t us) {
  return TimeDelta::Microseconds(us);
}

// What each histogram of the tracker received since this was made.
class HistogramDelta {
 public:
  // Snapshots every histogram that exists now; a histogram created later has no baseline, so all
  // of its samples count as new.
  HistogramDelta() {
    for (HistogramBase* histogram : StatisticsRecorder::GetHistograms())
      baseline_[histogram->histogram_name()] = histogram->SnapshotSamples();
  }

  // The samples `name` received since construction, or null when none.
  std::unique_ptr<HistogramSamples> Samples(const std::string& name) const {
    HistogramBase* histogram = StatisticsRecorder::FindHistogram(name);
    if (!histogram)
      return nullptr;
    std::unique_ptr<HistogramSamples> samples = histogram->SnapshotSamples();
    auto it = baseline_.find(name);
    if (it != baseline_.end())
      samples->Subtract(*it->second);
    // A histogram that exists but got nothing new also answers null, so callers cannot tell it
    // from one that was never created.
    if (samples->TotalCount() == 0)
      return nullptr;
    return samples;
  }

  // The tracker's histograms that received a sample.
  std::set<std::string> RecordedNames() const {
    std::set<std::string> names;
    for (HistogramBase* histogram : StatisticsRecorder::GetHistograms()) {
      const std::string name = histogram->histogram_name();
      // Only names under the tracker's prefix that got new samples are kept, which lets tests
      // compare against an exact expected set.
      if (name.starts_with(kPrefix) && Samples(name))
        names.insert(name);
    }
    return names;
  }

 private:
  std::map<std::string, std::unique_ptr<HistogramSamples>> baseline_;
};

// The thread's current value of the tracker's metadata item; empty once the item has been removed.
std::optional<int64_t> ActiveMetadata() {
  return SampleMetadata::GetForCurrentThread(RunLevelTracker::kThreadControllerActive);
}

// Keeps only the events named like the tracker's slice, dropping anything else recorded in the
// same category.
std::vector<TraceEventRecord> ActiveSlices(const std::vector<TraceEventRecord>& events) {
  std::vector<TraceEventRecord> slices;
  for (const TraceEventRecord& event : events) {
    if (event.name == RunLevelTracker::kThreadControllerActive)
      slices.push_back(event);
  }
  return slices;
}

class RunLevelTrackerTest : public testing::Test {
 protected:
  // Every interval is now measured, and CPU time is read from thread_clock_, so the histogram
  // values are fully determined by the steps each test takes.
  RunLevelTrackerTest() { tracker_.SetMetricsSamplingForTesting(&thread_clock_); }

  // Both clocks move: wall time by `elapsed`, CPU time by `on_cpu`.
  void Run(TimeDelta elapsed, TimeDelta on_cpu) {
    clock_.Advance(elapsed);
    thread_clock_.Advance(on_cpu);
  }

  // LazyNow reads clock_ the first time it is asked and keeps that reading, so every call that
  // shares one instance sees the same instant.
  LazyNow Now() { return LazyNow(&clock_); }

  // The wall clock starts away from TimeTicks(): a start reading equal to the null value would
  // look like no open interval, and OnIdle would record nothing.
  TestTickClock clock_{TimeTicks() + TimeDelta::Seconds(100)};
  // Only differences between CPU readings reach the histograms, so this start value never shows up
  // in a sample.
  TestTickClock thread_clock_{TimeTicks() + TimeDelta::Seconds(5)};
  RunLevelTracker tracker_{&clock_};
};

TEST_F(RunLevelTrackerTest, WithoutRunLoopNothingHappens) {
  HistogramDelta histograms;
  ScopedTraceRecording recording("base");
  LazyNow lazy_now = Now();
  tracker_.OnWorkStarted(lazy_now);
  tracker_.OnApplicationTaskSelected(TimeTicks(), lazy_now);
  tracker_.OnWorkEnded(lazy_now, 0);
  tracker_.OnIdle(lazy_now);
  EXPECT_EQ(0u, tracker_.num_run_levels());
  // With no level, each call returns before asking lazy_now for the time, so it never got a value.
  EXPECT_FALSE(lazy_now.has_value());
  EXPECT_TRUE(recording.GetEvents().empty());
  EXPECT_TRUE(histograms.RecordedNames().empty());
  EXPECT_FALSE(ActiveMetadata());
}

TEST_F(RunLevelTrackerTest, TopLevelFollowsWorkItems) {
  LazyNow lazy_now = Now();
  // Starting between work items already counts as active, so the level's first activation sets the
  // item to 1.
  tracker_.OnRunLoopStarted(RunLevelState::kInBetweenWorkItems, lazy_now);
  ASSERT_EQ(1u, tracker_.num_run_levels());
  EXPECT_EQ(RunLevelState::kInBetweenWorkItems, tracker_.state_for_testing(0));
  EXPECT_EQ(1, ActiveMetadata());

  tracker_.OnWorkStarted(lazy_now);
  EXPECT_EQ(RunLevelState::kRunningWorkItem, tracker_.state_for_testing(0));
  tracker_.OnApplicationTaskSelected(clock_.NowTicks(), lazy_now);
  EXPECT_EQ(RunLevelState::kRunningWorkItem, tracker_.state_for_testing(0));
  // Depth 1 equals the stack size, so no level is popped and only the state changes.
  tracker_.OnWorkEnded(lazy_now, 1);
  EXPECT_EQ(RunLevelState::kInBetweenWorkItems, tracker_.state_for_testing(0));
  EXPECT_EQ(1, ActiveMetadata()) << "staying active is not a new activation";

  tracker_.OnIdle(lazy_now);
  EXPECT_EQ(RunLevelState::kIdle, tracker_.state_for_testing(0));
  EXPECT_FALSE(ActiveMetadata());
  // Going from idle to running is a fresh activation, and the level's counter goes to 2.
  tracker_.OnWorkStarted(lazy_now);
  EXPECT_EQ(2, ActiveMetadata());

  // Popping the only level makes it go idle; it is not nested, so the item stays removed.
  tracker_.OnRunLoopEnded();
  EXPECT_EQ(0u, tracker_.num_run_levels());
  EXPECT_FALSE(ActiveMetadata());
}

// A work item that begins while another runs opens a nested level; the outer
// item's end closes it and leaves the parent between work items.
TEST_F(RunLevelTrackerTest, NativeNestedLoopPushesAndPopsALevel) {
  ScopedTraceRecording recording("base");
  LazyNow lazy_now = Now();
  tracker_.OnRunLoopStarted(RunLevelState::kInBetweenWorkItems, lazy_now);
  tracker_.OnWorkStarted(lazy_now);
  // outer_depth is 1, the stack size when the outer item began.
  const int outer_depth = static_cast<int>(tracker_.num_run_levels());

  // The top level is already running an item, so this start pushes a nested level whose own
  // counter makes its activation 1.
  tracker_.OnWorkStarted(lazy_now);
  ASSERT_EQ(2u, tracker_.num_run_levels());
  EXPECT_EQ(RunLevelState::kRunningWorkItem, tracker_.state_for_testing(1));
  const int inner_depth = static_cast<int>(tracker_.num_run_levels());
  // Depth 2 equals the size, so the inner item pops nothing.
  tracker_.OnWorkEnded(lazy_now, inner_depth);
  ASSERT_EQ(2u, tracker_.num_run_levels());
  EXPECT_EQ(RunLevelState::kInBetweenWorkItems, tracker_.state_for_testing(1));
  EXPECT_EQ(1, ActiveMetadata());

  // Size 2 is above depth 1, so the nested level is popped. Its destructor removes the item, bumps
  // its own counter from 1 to 2 and sets the item again.
  tracker_.OnWorkEnded(lazy_now, outer_depth);
  ASSERT_EQ(1u, tracker_.num_run_levels());
  EXPECT_EQ(RunLevelState::kInBetweenWorkItems, tracker_.state_for_testing(0));
  // The ended nested level leaves its next activation number for the
  // still-active parent.
  EXPECT_EQ(2, ActiveMetadata());

  tracker_.OnIdle(lazy_now);
  EXPECT_FALSE(ActiveMetadata());

  // One slice per level, properly nested.
  const std::vector<TraceEventRecord> slices = ActiveSlices(recording.GetEvents());
  // In order: outer begin, nested begin, nested end, outer end.
  ASSERT_EQ(4u, slices.size());
  EXPECT_EQ(TracePhase::kSliceBegin, slices[0].phase);
  EXPECT_EQ(TracePhase::kSliceBegin, slices[1].phase);
  EXPECT_EQ(TracePhase::kSliceEnd, slices[2].phase);
  EXPECT_EQ(TracePhase::kSliceEnd, slices[3].phase);
  tracker_.OnRunLoopEnded();
}

TEST_F(RunLevelTrackerTest, ADepthAboveTheStackPopsNothing) {
  LazyNow lazy_now = Now();
  tracker_.OnRunLoopStarted(RunLevelState::kInBetweenWorkItems, lazy_now);
  tracker_.OnWorkStarted(lazy_now);
  // Size 1 is not above 5, so nothing is popped.
  tracker_.OnWorkEnded(lazy_now, 5);
  ASSERT_EQ(1u, tracker_.num_run_levels());
  EXPECT_EQ(RunLevelState::kInBetweenWorkItems, tracker_.state_for_testing(0));
  tracker_.OnRunLoopEnded();
}

TEST_F(RunLevelTrackerTest, ConsecutiveActiveStatesMakeOneSlice) {
  ScopedTraceRecording recording("base");
  // The slice must begin at this reading, because the LazyNow that starts the loop is read before
  // the 10 us step.
  const TimeTicks start = clock_.NowTicks();
  {
    LazyNow lazy_now = Now();
    tracker_.OnRunLoopStarted(RunLevelState::kInBetweenWorkItems, lazy_now);
  }
  clock_.Advance(Us(10));
  // Each item moves the level between running and between work items, and both states are active,
  // so no slice begins or ends inside the loop.
  for (int i = 0; i < 3; ++i) {
    LazyNow lazy_now = Now();
    tracker_.OnWorkStarted(lazy_now);
    tracker_.OnWorkEnded(lazy_now, 1);
  }
  clock_.Advance(Us(20));
  const TimeTicks idle = clock_.NowTicks();
  {
    LazyNow lazy_now = Now();
    tracker_.OnIdle(lazy_now);
  }
  const std::vector<TraceEventRecord> slices = ActiveSlices(recording.GetEvents());
  ASSERT_EQ(2u, slices.size());
  EXPECT_EQ(TracePhase::kSliceBegin, slices[0].phase);
  EXPECT_STREQ("base", slices[0].category);
  EXPECT_EQ(trace_event::TimeTicksToTraceNanoseconds(start), slices[0].timestamp_ns);
  EXPECT_EQ(0u, slices[0].track_uuid) << "the slice belongs to the thread";
  EXPECT_EQ(TracePhase::kSliceEnd, slices[1].phase);
  EXPECT_EQ(trace_event::TimeTicksToTraceNanoseconds(idle), slices[1].timestamp_ns);
  tracker_.OnRunLoopEnded();
}

// The names and values recorded for one measured active interval.
TEST_F(RunLevelTrackerTest, ActiveIntervalHistogramsByLengthClass) {
  struct Case {
    int64_t elapsed_us;
    int64_t on_cpu_us;  // as the CPU clock reports it
    const char* word;   // the length class; null for "no second time histogram"
    int percentage;
  };
  // Worked cases. 1'000 us is not below 1 ms, so it is Medium, with 250*100/1000 = 25 percent.
  // 99'999 us with 50'000 on CPU gives 5'000'000/99'999 = 50 after integer division. In the last
  // case the CPU clock runs ahead, so on-CPU time is clamped to 250'000 and the percentage is 100.
  // A zero interval reports 100 by rule.
  const Case kCases[] = {
      {0, 0, "Short", 100},
      {999, 999, "Short", 100},
      {1'000, 250, "Medium", 25},
      {99'999, 50'000, "Medium", 50},
      {100'000, 100'000, nullptr, 100},
      {250'000, 300'000, nullptr, 100},
  };
  const std::string kDurations[] = {"ActiveIntervalDuration", "ActiveIntervalOffCpuDuration",
                                    "ActiveIntervalOnCpuDuration"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.elapsed_us);
    HistogramDelta histograms;
    // Each iteration starts a fresh level, so no measured interval precedes its activation and no
    // IdleDuration histogram appears.
    LazyNow start = Now();
    tracker_.OnRunLoopStarted(RunLevelState::kInBetweenWorkItems, start);
    Run(Us(c.elapsed_us), Us(c.on_cpu_us));
    LazyNow end = Now();
    tracker_.OnIdle(end);

    // This is the same clamp the tracker applies: 300'000 against 250'000 gives 250'000 on CPU and
    // 0 off CPU.
    const int64_t on_cpu_us = std::min(c.on_cpu_us, c.elapsed_us);
    const int64_t values_us[] = {c.elapsed_us, c.elapsed_us - on_cpu_us, on_cpu_us};
    std::set<std::string> expected;
    for (size_t i = 0; i < std::size(kDurations); ++i) {
      const std::string base_name = kPrefix + kDurations[i];
      const std::string any = base_name + ".Any.Other";
      expected.insert(any);
      auto samples = histograms.Samples(any);
      ASSERT_TRUE(samples) << any;
      EXPECT_EQ(1, samples->TotalCount()) << any;
      // The Any histograms hold milliseconds, so values truncate; for example 99'999 us sums to
      // 99.
      EXPECT_EQ(values_us[i] / 1000, samples->sum()) << any << " is in milliseconds";
      if (!c.word)
        continue;
      const std::string by_length = base_name + "." + c.word + ".Other";
      if (std::string(c.word) == "Short") {
        // Microsecond samples are kept only with a high-resolution clock.
        if (!TimeTicks::IsHighResolution())
          continue;
        samples = histograms.Samples(by_length);
        ASSERT_TRUE(samples) << by_length;
        EXPECT_EQ(values_us[i], samples->sum()) << by_length << " is in microseconds";
      } else {
        samples = histograms.Samples(by_length);
        ASSERT_TRUE(samples) << by_length;
        EXPECT_EQ(values_us[i] / 1000, samples->sum()) << by_length << " is in milliseconds";
      }
      expected.insert(by_length);
    }
    const std::string percentage = std::string(kPrefix) + "ActiveIntervalOnCpuPercentage";
    // The percentage goes under two names in every case; for a long interval the second name has
    // an empty class between its dots.
    for (const std::string& name :
         {percentage + ".Any.Other", percentage + "." + (c.word ? c.word : "") + ".Other"}) {
      expected.insert(name);
      auto samples = histograms.Samples(name);
      ASSERT_TRUE(samples) << name;
      EXPECT_EQ(1, samples->GetCount(c.percentage)) << name;
      EXPECT_EQ(c.percentage, samples->sum()) << name;
    }
    // An exact match, so any extra histogram, such as an idle one, fails the case.
    EXPECT_EQ(expected, histograms.RecordedNames());
    tracker_.OnRunLoopEnded();
  }
}

// The long interval case spelled out, so that the two dots of the empty
// length class are plain to see.
TEST_F(RunLevelTrackerTest, LongIntervalPercentageHasTwoDots) {
  HistogramDelta histograms;
  LazyNow start = Now();
  tracker_.OnRunLoopStarted(RunLevelState::kInBetweenWorkItems, start);
  // 50'000 of 250'000 us on CPU gives 5'000'000 / 250'000 = 20 percent.
  Run(Us(250'000), Us(50'000));
  LazyNow end = Now();
  tracker_.OnIdle(end);
  auto samples =
      histograms.Samples("Scheduling.ThreadController.ActiveIntervalOnCpuPercentage..Other");
  ASSERT_TRUE(samples);
  EXPECT_EQ(1, samples->GetCount(20));
  tracker_.OnRunLoopEnded();
}

// Idle time is measured from the end of a measured active interval to the
// next activation; the first activation has nothing to measure.
TEST_F(RunLevelTrackerTest, IdleDurationFollowsAMeasuredInterval) {
  struct Case {
    int64_t idle_us;
    const char* word;
    int64_t word_sum;  // in the by-length histogram's unit
  };
  // 500 us is Short and kept in microseconds. 1'000 us is Medium and kept in milliseconds, so its
  // sum is 1. 100'000 us gets only the Any histogram.
  const Case kCases[] = {
      {500, "Short", 500},
      {1'000, "Medium", 1},
      {100'000, nullptr, 0},
  };
  const std::string kIdle = std::string(kPrefix) + "IdleDuration";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.idle_us);
    {
      HistogramDelta histograms;
      LazyNow lazy_now = Now();
      // A fresh level has no earlier measured interval, so its first activation records no idle
      // time.
      tracker_.OnRunLoopStarted(RunLevelState::kInBetweenWorkItems, lazy_now);
      EXPECT_FALSE(histograms.Samples(kIdle + ".Any.Other")) << "first activation";
    }
    Run(Us(300), Us(300));
    {
      LazyNow lazy_now = Now();
      // Going idle closes the 300 us interval and stores its end, from which the next activation
      // measures idle time.
      tracker_.OnIdle(lazy_now);
    }
    clock_.Advance(Us(c.idle_us));
    // Made after the active interval was recorded, so only the idle sample counts; the interval
    // opened by OnWorkStarted is still open at the check.
    HistogramDelta histograms;
    {
      LazyNow lazy_now = Now();
      tracker_.OnWorkStarted(lazy_now);
    }
    auto any = histograms.Samples(kIdle + ".Any.Other");
    ASSERT_TRUE(any);
    EXPECT_EQ(1, any->TotalCount());
    // For example 500/1000 = 0, and 100'000/1000 = 100.
    EXPECT_EQ(c.idle_us / 1000, any->sum());
    std::set<std::string> expected = {kIdle + ".Any.Other"};
    if (c.word && (std::string(c.word) != "Short" || TimeTicks::IsHighResolution())) {
      const std::string by_length = kIdle + "." + c.word + ".Other";
      expected.insert(by_length);
      auto samples = histograms.Samples(by_length);
      ASSERT_TRUE(samples) << by_length;
      EXPECT_EQ(c.word_sum, samples->sum());
    }
    EXPECT_EQ(expected, histograms.RecordedNames());
    // Ends the interval opened above after the checks, so its histograms stay out of this
    // iteration's set.
    tracker_.OnRunLoopEnded();
  }
}

// Growing the stack moves levels; the old copies must stay inert, so every
// level reports exactly one interval when it ends.
TEST_F(RunLevelTrackerTest, LevelsMovedByGrowthEndOnce) {
  // Pushing 40 levels makes the vector grow repeatedly, moving the earlier levels each time.
  constexpr int kLevels = 40;
  ScopedTraceRecording recording("base");
  HistogramDelta histograms;
  for (int i = 0; i < kLevels; ++i) {
    LazyNow lazy_now = Now();
    tracker_.OnRunLoopStarted(RunLevelState::kInBetweenWorkItems, lazy_now);
    // Each level begins 2 ms after the one below it. All end at one instant, since clock_ no
    // longer moves while OnRunLoopEnded reads it.
    Run(Us(2'000), Us(1'000));
  }
  ASSERT_EQ(static_cast<size_t>(kLevels), tracker_.num_run_levels());
  for (int i = 0; i < kLevels; ++i)
    tracker_.OnRunLoopEnded();

  auto samples = histograms.Samples(std::string(kPrefix) + "ActiveIntervalDuration.Any.Other");
  ASSERT_TRUE(samples);
  // Level 0 ran 80 ms and level 39 ran 2 ms, so the sum is 2 * (40 + ... + 1) = 1'640 ms.
  EXPECT_EQ(kLevels, samples->TotalCount());
  // Level i (from 0) was active for (kLevels - i) steps of 2 ms.
  EXPECT_EQ(2 * kLevels * (kLevels + 1) / 2, samples->sum());
  // Each level opens one slice and closes it once, giving 80 events; a moved-from copy that also
  // ended would add extra ends.
  EXPECT_EQ(2u * kLevels, ActiveSlices(recording.GetEvents()).size());
}

// Levels left when the tracker goes end at the clock it was last given.
TEST(RunLevelTrackerEndTest, DestructionEndsRemainingLevelsWithTheLatestClock) {
  TestTickClock first(TimeTicks() + TimeDelta::Seconds(1));
  TestTickClock second(TimeTicks() + TimeDelta::Seconds(3));
  TestTickClock thread_clock(TimeTicks() + TimeDelta::Seconds(1));
  HistogramDelta histograms;
  ScopedTraceRecording recording("base");
  {
    RunLevelTracker tracker(&first);
    tracker.SetMetricsSamplingForTesting(&thread_clock);
    LazyNow lazy_now(&first);
    // Both levels start at first's 1 s reading, which lazy_now caches.
    tracker.OnRunLoopStarted(RunLevelState::kInBetweenWorkItems, lazy_now);
    tracker.OnRunLoopStarted(RunLevelState::kInBetweenWorkItems, lazy_now);
    // The destructor takes its single reading from second, at 3 s, so each level ran 2'000 ms.
    tracker.SetTickClock(&second);
  }
  auto samples = histograms.Samples(std::string(kPrefix) + "ActiveIntervalDuration.Any.Other");
  ASSERT_TRUE(samples);
  EXPECT_EQ(2, samples->TotalCount());
  EXPECT_EQ(2 * 2000, samples->sum()) << "both measured up to the second clock";
  const std::vector<TraceEventRecord> slices = ActiveSlices(recording.GetEvents());
  ASSERT_EQ(4u, slices.size());
  EXPECT_EQ(TracePhase::kSliceEnd, slices[3].phase);
  // The nested level's destructor sets the item again for its parent, but the outer level is
  // popped next and removes it.
  EXPECT_FALSE(ActiveMetadata());
}

TEST(RunLevelTrackerEndTest, EndingARunLoopThatDidNotStartStopsTheProcess) {
  TestTickClock clock(TimeTicks() + TimeDelta::Seconds(1));
  RunLevelTracker tracker(&clock);
  // OnRunLoopEnded requires a non-empty stack, so an empty tracker stops the process.
  EXPECT_DEATH(tracker.OnRunLoopEnded(), "");
}

TEST(RunLevelTrackerScheduleWorkTest, StartsAFlowFromAnotherThread) {
  TestTickClock clock(TimeTicks() + TimeDelta::Seconds(1));
  RunLevelTracker tracker(&clock);
  ScopedTraceRecording recording("wakeup.flow");
  std::thread other([&tracker] { tracker.RecordScheduleWork(); });
  // Joining first ensures the other thread's event is recorded before the events are read.
  other.join();
  const std::vector<TraceEventRecord> events = recording.GetEvents();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("ScheduleWork", events[0].name);
  EXPECT_STREQ("wakeup.flow", events[0].category);
  EXPECT_EQ(TracePhase::kInstant, events[0].phase);
  // The only flow id is the one derived from the tracker's address.
  EXPECT_EQ(std::vector<uint64_t>{trace_event::PointerTraceId(&tracker)}, events[0].flow_ids);
}

}  // namespace
}  // namespace base::sequence_manager::internal
