/*
 * Exercises the process-wide histogram registry and its per-name observers. Racing registrations
 * of one name must keep one histogram and free the other. Equal bucket boundaries collapse to one
 * canonical set, while a forced checksum match does not. WriteGraph and WithName filter by
 * substring and sort by name. An observer binds to the task runner current when it is made,
 * samples queue there until that runner runs, and a histogram's callback flag follows whether its
 * name still has an observer.
 */
#include "base/metrics/statistics_recorder.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram.h"
#include "base/task/recording_task_runner.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Counts its destructions so that a test can see which duplicate was freed.
class CountedHistogram : public SparseHistogram {
 public:
  CountedHistogram(const char* name, std::atomic<int>* freed)
      : SparseHistogram(name), freed_(freed) {}
  ~CountedHistogram() override { freed_->fetch_add(1); }

 private:
  // Not owned; the test's counter outlives the freed duplicate, and the kept histogram stays
  // registered rather than being destroyed during the test.
  std::atomic<int>* freed_;
};

// Two threads register distinct objects under one name; whichever wins, both calls must return the
// winner and exactly one object must be deleted.
TEST(StatisticsRecorder, ConcurrentRegistrationKeepsOne) {
  std::atomic<int> freed{0};
  const char* name = GetPermanentName("Recorder.Race");
  HistogramBase* results[2] = {};
  std::thread a([&] {
    // Each thread writes only its own slot, and the slots are read only after both joins.
    results[0] = StatisticsRecorder::RegisterOrDeleteDuplicate(new CountedHistogram(name, &freed));
  });
  std::thread b([&] {
    results[1] = StatisticsRecorder::RegisterOrDeleteDuplicate(new CountedHistogram(name, &freed));
  });
  a.join();
  b.join();
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(1, freed.load());
  EXPECT_EQ(results[0], StatisticsRecorder::FindHistogram("Recorder.Race"));
  // Registering the registered one again is a no-op.
  EXPECT_EQ(results[0], StatisticsRecorder::RegisterOrDeleteDuplicate(results[0]));
  EXPECT_EQ(nullptr, StatisticsRecorder::FindHistogram("Recorder.Missing"));
  EXPECT_DEATH(StatisticsRecorder::RegisterOrDeleteDuplicate(nullptr), "");
}

// Canonical ranges are matched by their boundaries; a checksum alone does not make two sets equal.
TEST(StatisticsRecorder, CanonicalRanges) {
  auto* first = new BucketRanges(5);
  LinearHistogram::InitializeBucketRanges(3, 77, first);
  auto* equal = new BucketRanges(5);
  LinearHistogram::InitializeBucketRanges(3, 77, equal);
  EXPECT_EQ(first, StatisticsRecorder::RegisterOrDeleteDuplicateRanges(first));
  // `equal` is deleted here, so only `first` may be used afterwards.
  EXPECT_EQ(first, StatisticsRecorder::RegisterOrDeleteDuplicateRanges(equal));

  // Same checksum, other boundaries: both stay canonical.
  auto* twin = new BucketRanges(5);
  LinearHistogram::InitializeBucketRanges(3, 78, twin);
  twin->set_checksum(first->checksum());
  EXPECT_EQ(twin, StatisticsRecorder::RegisterOrDeleteDuplicateRanges(twin));
  // The registry also holds other tests' ranges, so only these two pointers are counted.
  int found = 0;
  for (const BucketRanges* r : StatisticsRecorder::GetBucketRanges())
    found += (r == first) + (r == twin);
  EXPECT_EQ(2, found);

  // Two histograms with equal boundaries share them.
  auto* h1 = static_cast<Histogram*>(Histogram::FactoryGet("Recorder.Share1", 1, 500, 20, 0));
  // Same minimum, maximum and bucket count give equal boundaries, so both histograms get the one
  // canonical set and compare equal as pointers.
  auto* h2 = static_cast<Histogram*>(Histogram::FactoryGet("Recorder.Share2", 1, 500, 20, 0));
  EXPECT_EQ(h1->bucket_ranges(), h2->bucket_ranges());
}

TEST(StatisticsRecorder, WriteGraphFiltersAndSorts) {
  for (const char* name : {"Graph.b", "Graph.B", "Graph.a", "Other.Graph.x"})
    Histogram::FactoryGet(name, 1, 100, 50, 0)->Add(1);
  std::string out;
  StatisticsRecorder::WriteGraph("Graph.", &out);
  ASSERT_EQ(0u, out.find("Collections of histograms for Graph.\n"));
  const size_t upper = out.find("Histogram: Graph.B ");
  const size_t lower_a = out.find("Histogram: Graph.a ");
  const size_t lower_b = out.find("Histogram: Graph.b ");
  const size_t other = out.find("Histogram: Other.Graph.x ");
  // Byte-wise order puts "Graph.B" before "Graph.a" because 'B' is 0x42 and 'a' is 0x61, and every
  // "Graph." name before "Other.Graph.x" because 'G' sorts before 'O'. The latter matches because
  // the query need only be contained.
  EXPECT_LT(upper, lower_a);
  EXPECT_LT(lower_a, lower_b);
  EXPECT_LT(lower_b, other);
  EXPECT_EQ(std::string::npos, out.find("Histogram: Recorder."));
  // Each histogram's text is followed by an empty line.
  EXPECT_NE(std::string::npos, out.find("1  -O" + std::string(71, ' ') +
                                        " (1 = 100.0%) {0.0%}\n"
                                        "2  ... \n\nHistogram: Graph.a"));

  std::string all;
  StatisticsRecorder::WriteGraph("", &all);
  EXPECT_EQ(0u, all.find("Collections of all histograms\n"));

  // Folded, "graph.B" matches "Graph.b" and "Graph.B" but not "Graph.a" or "Other.Graph.x".
  auto folded = StatisticsRecorder::WithName(StatisticsRecorder::GetHistograms(), "graph.B", false);
  ASSERT_EQ(2u, folded.size());  // Graph.b and Graph.B
  EXPECT_TRUE(StatisticsRecorder::WithName(folded, "graph.B", true).empty());
}

struct ObservedSample {
  std::string name;
  uint64_t hash;
  HistogramSample sample;
  friend bool operator==(const ObservedSample&, const ObservedSample&) = default;
};

// A per-name observer that keeps what it is told, made on `runner`'s
// sequence.
class SampleLog {
 public:
  SampleLog(std::string_view name, const scoped_refptr<test::RecordingTaskRunner>& runner) {
    // Installing `runner` as the current default for the constructor's duration makes the observer
    // bind to it, so its samples wait on that runner until it is run.
    SequencedTaskRunner::CurrentDefaultHandle current(runner);
    observer_.emplace(name,
                      BindRepeatable([this](const char* n, uint64_t hash, HistogramSample sample) {
                        samples.push_back({n, hash, sample});
                      }));
  }
  // Destroying the observer removes it from its name's observers; samples still queued for it are
  // dropped, as the test below checks.
  void Stop() { observer_.reset(); }

  std::vector<ObservedSample> samples;

 private:
  std::optional<ScopedHistogramSampleObserver> observer_;
};

TEST(StatisticsRecorder, PerNameObserversAreToldOnTheirSequence) {
  auto runner = MakeRefCounted<test::RecordingTaskRunner>();
  auto other_runner = MakeRefCounted<test::RecordingTaskRunner>();
  // One histogram exists before the observers, one is made after.
  HistogramBase* before = Histogram::FactoryGet("Observed.Before", 1, 100, 10, 0);
  SampleLog log(before->histogram_name(), runner);
  SampleLog second(before->histogram_name(), other_runner);
  // Observed before its histogram exists; the histogram made next still gets the callback flag.
  SampleLog later_log("Observed.Later", runner);
  HistogramBase* later = SparseHistogram::FactoryGet("Observed.Later", 0);
  HistogramBase* unobserved = Histogram::FactoryGet("Observed.Not", 1, 100, 10, 0);
  EXPECT_TRUE(before->HasFlags(HistogramBase::kCallbackExistsFlag));
  EXPECT_TRUE(later->HasFlags(HistogramBase::kCallbackExistsFlag));
  EXPECT_FALSE(unobserved->HasFlags(HistogramBase::kCallbackExistsFlag));

  before->Add(7);
  later->Add(-3);
  unobserved->Add(5);
  // Nothing runs on the recording thread: each sample waits on its runner.
  EXPECT_TRUE(log.samples.empty());
  // `runner` holds one task for "Observed.Before" and one for "Observed.Later"; `other_runner`
  // holds the copy for `second`.
  EXPECT_EQ(2u, runner->num_pending());
  EXPECT_EQ(1u, other_runner->num_pending());
  runner->RunUntilIdle();
  other_runner->RunUntilIdle();
  const ObservedSample seven{"Observed.Before", before->name_hash(), 7};
  EXPECT_EQ(std::vector<ObservedSample>{seven}, log.samples);
  EXPECT_EQ(std::vector<ObservedSample>{seven}, second.samples);
  EXPECT_EQ((std::vector<ObservedSample>{{"Observed.Later", later->name_hash(), -3}}),
            later_log.samples);

  // A sample still on its way when the observer goes is dropped; the others
  // keep being told.
  before->Add(8);
  // Stopped while the sample for 8 is still queued, so `log` keeps one sample while `second` gets
  // its second.
  log.Stop();
  runner->RunUntilIdle();
  other_runner->RunUntilIdle();
  EXPECT_EQ(1u, log.samples.size());
  EXPECT_EQ(2u, second.samples.size());
  EXPECT_TRUE(before->HasFlags(HistogramBase::kCallbackExistsFlag));

  // With the name's last observer gone, recording stops looking.
  second.Stop();
  // Removing the name's last observer clears the flag, so the next Add posts nothing.
  EXPECT_FALSE(before->HasFlags(HistogramBase::kCallbackExistsFlag));
  before->Add(9);
  EXPECT_EQ(0u, other_runner->num_pending());
}

TEST(StatisticsRecorder, ObserversOfOneNameFromManyThreads) {
  HistogramBase* histogram = SparseHistogram::FactoryGet("Observed.Threads", 0);
  auto runner = MakeRefCounted<test::RecordingTaskRunner>();
  SampleLog log("Observed.Threads", runner);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread's runner is never run, so its passing observers only come and go.
      auto own = MakeRefCounted<test::RecordingTaskRunner>();
      for (int i = 0; i < 50; ++i) {
        // Observers come and go while samples are recorded.
        SampleLog passing("Observed.Threads", own);
        histogram->Add(t);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  runner->RunUntilIdle();
  // 4 threads × 50 iterations = 200, each sample seen once despite the churn.
  EXPECT_EQ(200u, log.samples.size());
  EXPECT_TRUE(histogram->HasFlags(HistogramBase::kCallbackExistsFlag));
}

}  // namespace
}  // namespace base
