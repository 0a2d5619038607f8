#include "base/metrics/statistics_recorder.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram.h"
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
  std::atomic<int>* freed_;
};

TEST(StatisticsRecorder, ConcurrentRegistrationKeepsOne) {
  std::atomic<int> freed{0};
  const char* name = GetPermanentName("Recorder.Race");
  HistogramBase* results[2] = {};
  std::thread a([&] {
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

TEST(StatisticsRecorder, CanonicalRanges) {
  auto* first = new BucketRanges(5);
  LinearHistogram::InitializeBucketRanges(3, 77, first);
  auto* equal = new BucketRanges(5);
  LinearHistogram::InitializeBucketRanges(3, 77, equal);
  EXPECT_EQ(first, StatisticsRecorder::RegisterOrDeleteDuplicateRanges(first));
  EXPECT_EQ(first, StatisticsRecorder::RegisterOrDeleteDuplicateRanges(equal));

  // Same checksum, other boundaries: both stay canonical.
  auto* twin = new BucketRanges(5);
  LinearHistogram::InitializeBucketRanges(3, 78, twin);
  twin->set_checksum(first->checksum());
  EXPECT_EQ(twin, StatisticsRecorder::RegisterOrDeleteDuplicateRanges(twin));
  int found = 0;
  for (const BucketRanges* r : StatisticsRecorder::GetBucketRanges())
    found += (r == first) + (r == twin);
  EXPECT_EQ(2, found);

  // Two histograms with equal boundaries share them.
  auto* h1 = static_cast<Histogram*>(Histogram::FactoryGet("Recorder.Share1", 1, 500, 20, 0));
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

  auto folded = StatisticsRecorder::WithName(StatisticsRecorder::GetHistograms(), "graph.B", false);
  ASSERT_EQ(2u, folded.size());  // Graph.b and Graph.B
  EXPECT_TRUE(StatisticsRecorder::WithName(folded, "graph.B", true).empty());
}

}  // namespace
}  // namespace base
