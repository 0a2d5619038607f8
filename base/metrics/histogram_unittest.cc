/*
 * Drives histograms through their factories and the shared recorder. It covers argument checks and
 * the bad-argument reports, name hashing, clamping of recorded values, deltas and logged samples,
 * redundant-count checks, concurrent recording, serialization and the text form. Every test uses
 * names of its own, since a name already registered with one shape answers a different shape with
 * the dummy.
 */
#include "base/metrics/histogram.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/aligned_payload/aligned_payload.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Count recorded for `name`'s hash in one of the sparse bad-argument histograms.
int ReportedCount(const char* report, const std::string& name) {
  // A report histogram that does not exist yet counts as 0.
  HistogramBase* h = StatisticsRecorder::FindHistogram(report);
  if (!h)
    return 0;
  // The report histograms are sparse and keyed by the low 32 bits of the 64-bit name hash, read as
  // a signed sample.
  return h->SnapshotSamples()->GetCount(
      static_cast<int32_t>(static_cast<uint32_t>(HashMetricName(name))));
}

// The 64-bit hash is the digest's first 8 bytes read big-endian; the 32-bit hash is its first 4.
TEST(HistogramName, HashIsLeadingMd5BytesBigEndian) {
  // MD5("") = d41d8cd98f00b204e9800998ecf8427e.
  EXPECT_EQ(0xd41d8cd98f00b204ull, HashMetricName(""));
  EXPECT_EQ(0xd41d8cd9u, HashMetricNameAs32Bits(""));
  // Equal text yields the same interned pointer, even from a temporary std::string, and that
  // pointer outlives the temporary.
  const char* a = GetPermanentName(std::string("Intern.Me"));
  EXPECT_EQ(a, GetPermanentName("Intern.Me"));
  EXPECT_STREQ("Intern.Me", a);
}

TEST(HistogramFactory, ConstructionArgumentRules) {
  struct Case {
    const char* name;
    int32_t min, max;
    size_t buckets;
    bool dummy;
    bool too_many;
    size_t made_buckets;
  };
  // The rejected shapes are: min above max, min equal to max, fewer than 3 buckets, and more
  // buckets than values. 1..10 allows at most 11 buckets (underflow, 1 to 9, overflow), so 12
  // fails. Above 1002 buckets the too-many report fires as well; the seventh name escapes the
  // dummy and keeps all 1003 buckets, though it is still reported.
  const Case kCases[] = {
      {"Args.Swapped", 10, 5, 50, true, false, 0},
      {"Args.Equal", 7, 7, 3, true, false, 0},
      {"Args.TwoBuckets", 1, 100, 2, true, false, 0},
      {"Args.TooWide", 1, 10, 12, true, false, 0},
      {"Args.Fits", 1, 10, 11, false, false, 11},
      {"Args.Many", 1, 100000, 1003, true, true, 0},
      {"Tamsel.UseCounter.Many", 1, 100000, 1003, false, true, 1003},
      {"Args.Max1002", 1, 100000, 1002, false, false, 1002},
  };
  for (const Case& c : kCases) {
    HistogramBase* h = Histogram::FactoryGet(c.name, c.min, c.max, c.buckets, 0);
    EXPECT_EQ(c.dummy, h == DummyHistogram::GetInstance()) << c.name;
    EXPECT_EQ(c.dummy ? 1 : 0, ReportedCount("Histogram.BadConstructionArguments", c.name))
        << c.name;
    EXPECT_EQ(c.too_many ? 1 : 0, ReportedCount("Histogram.TooManyBuckets.1000", c.name)) << c.name;
    if (!c.dummy) {
      EXPECT_EQ(c.made_buckets, static_cast<Histogram*>(h)->bucket_count()) << c.name;
    }
    EXPECT_EQ(c.dummy, StatisticsRecorder::FindHistogram(c.name) == nullptr) << c.name;
  }
}

TEST(HistogramFactory, MinimumZeroIsRaisedBeforeLookup) {
  HistogramBase* a = Histogram::FactoryGet("Factory.MinZero", 0, 100, 50, 0);
  HistogramBase* b = Histogram::FactoryGet("Factory.MinZero", 1, 100, 50, 0);
  EXPECT_NE(DummyHistogram::GetInstance(), a);
  EXPECT_EQ(a, b);
  // A maximum of the sample limit is lowered, not refused.
  HistogramBase* c = Histogram::FactoryGet("Factory.MaxLimit", 1, 2147483647, 50, 0);
  EXPECT_EQ(2147483646, static_cast<Histogram*>(c)->declared_max());
}

TEST(HistogramFactory, MismatchGivesDummyAndKeepsTheFirst) {
  HistogramBase* first = Histogram::FactoryGet("Factory.Mismatch", 1, 1000, 50, 0);
  HistogramBase* second = Histogram::FactoryGet("Factory.Mismatch", 1, 100, 50, 0);
  // The second shape differs only in max, which is enough for a dummy. The dummy's Add is dropped,
  // so the first histogram holds 1 sample.
  EXPECT_EQ(DummyHistogram::GetInstance(), second);
  EXPECT_EQ(1, ReportedCount("Histogram.MismatchedConstructionArguments", "Factory.Mismatch"));
  second->Add(5);
  first->Add(5);
  EXPECT_EQ(1, first->SnapshotSamples()->TotalCount());

  LinearHistogram::FactoryGet("Factory.LinearThenBool", 1, 2, 3, 0)->Add(1);
  // The boolean shape has the same arguments (1, 2, 3) but a different type, so its sample is not
  // recorded and the linear histogram keeps its single count.
  RecordHistogramBoolean("Factory.LinearThenBool", true);
  HistogramBase* linear = StatisticsRecorder::FindHistogram("Factory.LinearThenBool");
  EXPECT_EQ(LINEAR_HISTOGRAM, linear->GetHistogramType());
  EXPECT_EQ(1, linear->SnapshotSamples()->TotalCount());
}

TEST(HistogramFactory, SparseNameTakenByBucketedStops) {
  Histogram::FactoryGet("Factory.NotSparse", 1, 100, 50, 0);
  // Asking for a sparse histogram under a name held by a bucketed one ends the process instead of
  // returning a dummy.
  EXPECT_DEATH(SparseHistogram::FactoryGet("Factory.NotSparse", 0), "");
}

TEST(Histogram, AddClampsAndIgnoresNonPositiveCounts) {
  auto* h = static_cast<Histogram*>(Histogram::FactoryGet("Add.Clamp", 1, 100, 50, 0));
  // INT32_MAX is clamped to 2147483646 and -5 to 0, so the sum is 0 + 2147483646, split between
  // the underflow bucket and the overflow bucket. The overflow bucket is read here through a value
  // past 100. Zero and negative counts add nothing.
  h->Add(2147483647);
  h->Add(-5);
  h->AddCount(7, 0);
  h->AddCount(7, -3);
  auto samples = h->SnapshotSamples();
  EXPECT_EQ(2, samples->TotalCount());
  EXPECT_EQ(2147483646, samples->sum());
  EXPECT_EQ(1, samples->GetCount(0));
  EXPECT_EQ(1, samples->GetCount(100000));
  EXPECT_EQ(0, samples->GetCount(7));
}

TEST(Histogram, TimeBoundsAndGranularity) {
  auto* h = static_cast<Histogram*>(Histogram::FactoryTimeGet(
      "Add.Times", TimeDelta::Milliseconds(1), TimeDelta::Seconds(10), 50, 0));
  // A maximum of 10 seconds becomes 10000 in milliseconds.
  EXPECT_EQ(10000, h->declared_max());
  // 1900 µs lands in the bucket holding 1, and TimeDelta::Max() is clamped to 2147483646, in the
  // overflow bucket.
  h->AddTimeMillisecondsGranularity(TimeDelta::Microseconds(1900));
  h->AddTimeMillisecondsGranularity(TimeDelta::Max());
  auto samples = h->SnapshotSamples();
  EXPECT_EQ(1, samples->GetCount(1));
  EXPECT_EQ(1, samples->GetCount(2147483646));

  HistogramBase* us = Histogram::FactoryMicrosecondsTimeGet(
      "Add.Micros", TimeDelta::Microseconds(1), TimeDelta::Seconds(1), 50, 0);
  us->AddTimeMicrosecondsGranularity(TimeDelta::Microseconds(1500));
  // Microsecond samples are recorded only with a high-resolution clock; otherwise the histogram
  // stays empty.
  EXPECT_EQ(TimeTicks::IsHighResolution() ? 1 : 0, us->SnapshotSamples()->GetCount(1500));
}

TEST(Histogram, RecordingFunctionsUseTheirShapes) {
  RecordHistogramExactLinear("Rec.Exact", 3, 10);
  RecordHistogramBoolean("Rec.Bool", true);
  RecordHistogramPercentage("Rec.Percent", 55);
  RecordHistogramCounts100("Rec.Counts", 40);
  RecordHistogramTimes("Rec.Times", TimeDelta::Milliseconds(20));
  RecordHistogramSparse("Rec.Sparse", -7);
  struct Case {
    const char* name;
    HistogramType type;
    int min, max, buckets;
    int sample;
  };
  // These are the shapes each helper builds: exact linear up to 10 gets 11 buckets, boolean is (1,
  // 2, 3), percentage spans 1 to 101 with 102 buckets, and counts and times use 50 buckets. Every
  // helper sets the upload-targeted flag.
  const Case kCases[] = {
      {"Rec.Exact", LINEAR_HISTOGRAM, 1, 10, 11, 3},
      {"Rec.Bool", BOOLEAN_HISTOGRAM, 1, 2, 3, 1},
      {"Rec.Percent", LINEAR_HISTOGRAM, 1, 101, 102, 55},
      {"Rec.Counts", HISTOGRAM, 1, 100, 50, 40},
      {"Rec.Times", HISTOGRAM, 1, 10000, 50, 20},
  };
  for (const Case& c : kCases) {
    HistogramBase* h = StatisticsRecorder::FindHistogram(c.name);
    ASSERT_NE(nullptr, h) << c.name;
    EXPECT_EQ(c.type, h->GetHistogramType()) << c.name;
    EXPECT_TRUE(h->HasConstructionArguments(c.min, c.max, c.buckets)) << c.name;
    EXPECT_TRUE(h->HasFlags(HistogramBase::kUploadTargetedFlag)) << c.name;
    EXPECT_EQ(1, h->SnapshotSamples()->GetCount(c.sample)) << c.name;
  }
  HistogramBase* sparse = StatisticsRecorder::FindHistogram("Rec.Sparse");
  EXPECT_EQ(1, sparse->SnapshotSamples()->GetCount(-7));
}

TEST(Histogram, DeltasMoveSamplesToLogged) {
  struct Case {
    const char* name;
    bool sparse;
  };
  for (const Case& c : {Case{"Delta.Bucketed", false}, Case{"Delta.Sparse", true}}) {
    HistogramBase* h = c.sparse ? SparseHistogram::FactoryGet(c.name, 0)
                                : Histogram::FactoryGet(c.name, 1, 100, 50, 0);
    h->Add(3);
    h->Add(50);
    // The first delta holds both samples, 3 + 50 = 53. The next Add(3) is then the only unlogged
    // sample, though the histogram holds 3.
    auto delta = h->SnapshotDelta();
    EXPECT_EQ(2, delta->TotalCount()) << c.name;
    EXPECT_EQ(53, delta->sum()) << c.name;
    h->Add(3);
    EXPECT_EQ(1, h->SnapshotUnloggedSamples()->TotalCount()) << c.name;
    EXPECT_EQ(3, h->SnapshotSamples()->TotalCount()) << c.name;
    // This delta takes the new sample without repeating 50, so nothing is left unlogged.
    EXPECT_EQ(0, h->SnapshotDelta()->GetCount(50)) << c.name;
    auto unlogged = h->SnapshotUnloggedSamples();
    EXPECT_EQ(0, unlogged->TotalCount()) << c.name;
    h->Add(9);
    auto final_delta = h->SnapshotFinalDelta();
    // After the final delta is passed back to MarkSamplesAsLogged nothing is unlogged, while all 4
    // samples stay in the histogram.
    h->MarkSamplesAsLogged(*final_delta);
    EXPECT_EQ(0, h->SnapshotUnloggedSamples()->TotalCount()) << c.name;
    EXPECT_EQ(4, h->SnapshotSamples()->TotalCount()) << c.name;
  }
}

TEST(Histogram, FindCorruption) {
  auto* h = static_cast<Histogram*>(Histogram::FactoryGet("Corrupt.Check", 1, 100, 50, 0));
  h->Add(3);
  h->Add(30);
  auto samples = h->SnapshotSamples();
  // A snapshot of the histogram's own recording is consistent, so no bits are set.
  EXPECT_EQ(0u, h->FindCorruption(*samples));

  // A redundant count off by more than 5 is reported; 5 is tolerated.
  const auto* ranges = h->bucket_ranges();
  struct Case {
    int32_t extra_redundant;
    HistogramCount bucket_count;
    uint32_t expected;
  };
  // Only sum and redundant count are pickled, and Accumulate raises the redundant count as well,
  // so the gap is extra_redundant. {5, 1} gives 6 against 1, a gap of 5, which is tolerated. 6
  // sets 0x4 and -6 sets 0x8. {-5, 6} gives 1 against 6, also tolerated.
  const Case kCases[] = {{5, 1, 0}, {6, 0, 0x4}, {-6, 0, 0x8}, {-5, 6, 0}};
  for (const Case& c : kCases) {
    SampleVector samples(ranges);
    // A pickle holding only sum and redundant count.
    AlignedPayloadWriter pickle;
    pickle.WriteInt(0);
    pickle.WriteInt(0);
    pickle.WriteInt(c.extra_redundant);
    AlignedPayloadReader reader(pickle);
    EXPECT_TRUE(samples.AddFromPickle(&reader));
    if (c.bucket_count)
      samples.Accumulate(3, c.bucket_count);
    EXPECT_EQ(c.expected, h->FindCorruption(samples)) << c.extra_redundant << "/" << c.bucket_count;
  }
}

TEST(Histogram, ConcurrentAddsAndCreationAgree) {
  constexpr int kThreads = 4;
  constexpr int kAdds = 5000;
  std::vector<HistogramBase*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      HistogramBase* h = Histogram::FactoryGet("Threads.Adds", 1, 1000, 50, 0);
      seen[t] = h;
      for (int i = 0; i < kAdds; ++i)
        h->Add(i % 1000);
      HistogramBase* s = SparseHistogram::FactoryGet("Threads.Sparse", 0);
      for (int i = 0; i < kAdds; ++i)
        s->Add(i % 7);
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Concurrent FactoryGet calls handed every thread the same histogram.
  for (HistogramBase* h : seen)
    EXPECT_EQ(seen[0], h);
  auto samples = seen[0]->SnapshotSamples();
  // Total and redundant count are both 4 × 5000 = 20000. The sum is 4 × 5 × 499500, since the 5000
  // adds cycle through 0 to 999 five times.
  EXPECT_EQ(kThreads * kAdds, samples->TotalCount());
  EXPECT_EQ(kThreads * kAdds, samples->redundant_count());
  int64_t expected_sum = 0;
  for (int i = 0; i < kAdds; ++i)
    expected_sum += i % 1000;
  EXPECT_EQ(kThreads * expected_sum, samples->sum());
  EXPECT_EQ(0u, seen[0]->FindCorruption(*samples));
  auto sparse = StatisticsRecorder::FindHistogram("Threads.Sparse")->SnapshotSamples();
  EXPECT_EQ(kThreads * kAdds, sparse->TotalCount());
}

TEST(Histogram, DeltasTakenWhileRecordingLoseNothing) {
  constexpr int kAdds = 20000;
  HistogramBase* h = Histogram::FactoryGet("Threads.Deltas", 1, 1000, 50, 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kAdds; ++i)
      h->Add(i % 2 ? 3 : 700);  // Two buckets: the counts storage is mounted mid-run.
    done = true;
  });
  int64_t count = 0;
  int64_t sum = 0;
  // The count and sum of each delta are added up, and one last delta after join catches the tail.
  auto take = [&] {
    auto delta = h->SnapshotDelta();
    count += delta->TotalCount();
    sum += delta->sum();
  };
  while (!done)
    take();
  writer.join();
  take();
  // Every sample shows up in exactly one delta: 20000 in all, summing 10000 × (3 + 700).
  EXPECT_EQ(kAdds, count);
  EXPECT_EQ(int64_t{kAdds / 2} * (3 + 700), sum);
  EXPECT_EQ(kAdds, h->SnapshotSamples()->TotalCount());
  EXPECT_EQ(0, h->SnapshotUnloggedSamples()->TotalCount());
}

TEST(Histogram, SerializeInfoAndParameters) {
  auto* h = static_cast<Histogram*>(Histogram::FactoryGet("Info.Ser", 1, 100, 50, 1));
  AlignedPayloadWriter writer;
  h->SerializeInfoImpl(&writer);
  AlignedPayloadReader reader(writer);
  std::span<const uint8_t> name;
  // The name comes as data, followed by flags, min, max, bucket count and the ranges checksum, and
  // nothing more.
  ASSERT_TRUE(reader.ReadData(&name));
  EXPECT_EQ("Info.Ser", std::string(name.begin(), name.end()));
  int32_t v[5];
  for (int32_t& x : v)
    ASSERT_TRUE(reader.ReadInt(&x));
  EXPECT_EQ(1, v[0]);
  EXPECT_EQ(1, v[1]);
  EXPECT_EQ(100, v[2]);
  EXPECT_EQ(50, v[3]);
  EXPECT_EQ(h->bucket_ranges()->checksum(), static_cast<uint32_t>(v[4]));
  EXPECT_EQ(0u, reader.remaining_bytes());

  ValueDictionary params = h->GetParameters();
  EXPECT_EQ("HISTOGRAM", *params.FindString("type"));
  EXPECT_EQ(100, params.FindInteger("max"));
  EXPECT_EQ(50, params.FindInteger("bucket_count"));
  EXPECT_EQ("SPARSE_HISTOGRAM",
            *SparseHistogram::FactoryGet("Info.Sparse", 0)->GetParameters().FindString("type"));
  // A value outside the known types prints as UNKNOWN.
  EXPECT_EQ("UNKNOWN", HistogramTypeToString(static_cast<HistogramType>(9)));
}

// The text form is a fixed format: exact bytes.
TEST(HistogramText, ExponentialExample) {
  HistogramBase* h = Histogram::FactoryGet("Text.Example", 1, 100, 50, 0);
  h->Add(3);
  h->Add(3);
  h->Add(7);
  std::string out;
  h->WriteAscii(&out);
  // The mean 13 / 3 prints as 4.3. With counts this small each sample is one dash and O ends the
  // bar, padded to 73 characters. The parentheses give count and share; the braces give the share
  // in earlier buckets. A "..." line stands for a run of empty buckets, labelled with the run's
  // first bucket: 0, then 4 after 3, and 8 after 7.
  const std::string expected =
      "Histogram: Text.Example recorded 3 samples, mean = 4.3\n"
      "0  ... \n"
      "3  --O" +
      std::string(70, ' ') +
      " (2 = 66.7%) {0.0%}\n"
      "4  ... \n"
      "7  -O" +
      std::string(71, ' ') +
      " (1 = 33.3%) {66.7%}\n"
      "8  ... \n";
  EXPECT_EQ(expected, out);
}

TEST(HistogramText, EmptyFlagsAndScaledBars) {
  std::string empty;
  Histogram::FactoryGet("Text.Empty", 1, 100, 50, 0)->WriteAscii(&empty);
  // An empty histogram prints no mean and a single run line.
  EXPECT_EQ("Histogram: Text.Empty recorded 0 samples\n0 ... \n", empty);

  RecordHistogramCounts100("Text.Flags", 1);
  std::string flagged;
  StatisticsRecorder::FindHistogram("Text.Flags")->WriteAscii(&flagged);
  // Nonzero flags are appended to the header in hex.
  EXPECT_EQ(0u,
            flagged.find("Histogram: Text.Flags recorded 1 samples, mean = 1.0 (flags = 0x1)\n"))
      << flagged;

  HistogramBase* peak = Histogram::FactoryGet("Text.Peak", 1, 100, 50, 0);
  // Bars are scaled so that a peak of 144 fills 72 dashes.
  peak->AddCount(10, 144);
  std::string scaled;
  peak->WriteAscii(&scaled);
  EXPECT_NE(std::string::npos,
            scaled.find("\n10  " + std::string(72, '-') + "O (144 = 100.0%) {0.0%}\n"))
      << scaled;

  HistogramBase* sparse = SparseHistogram::FactoryGet("Text.Sparse", 0);
  sparse->Add(5);
  sparse->Add(5);
  sparse->Add(120);
  std::string text;
  sparse->WriteAscii(&text);
  // Sparse text has no braces and no empty-run lines, and labels are padded to the widest one,
  // "120".
  EXPECT_EQ(
      "Histogram: Text.Sparse recorded 3 samples\n"
      "5    --O" +
          std::string(70, ' ') +
          " (2 = 66.7%)\n"
          "120  -O" +
          std::string(71, ' ') + " (1 = 33.3%)\n",
      text);
  std::string nothing;
  DummyHistogram::GetInstance()->WriteAscii(&nothing);
  // The dummy histogram writes nothing.
  EXPECT_EQ("", nothing);
}

}  // namespace
}  // namespace base
