/*
 * Exercises the sample sets on their own, without histograms: when the single-sample word gives
 * way to counts storage, how wrapped counts are reported, extraction, bucket lookup, pickled input
 * and the map-based set. Each test builds fresh sets over the fixture's two boundary sets: 51
 * exponential boundaries spanning 1 to 100, and 12 linear ones over 1 to 10.
 */
#include "base/metrics/histogram_samples.h"

#include <limits>
#include <string>

#include "base/aligned_payload/aligned_payload.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class SampleVectorTest : public testing::Test {
 protected:
  SampleVectorTest() : ranges_(51), exact_(12) {
    Histogram::InitializeBucketRanges(1, 100, &ranges_);
    LinearHistogram::InitializeBucketRanges(1, 10, &exact_);
  }
  BucketRanges ranges_;
  BucketRanges exact_;
};

TEST_F(SampleVectorTest, SingleSampleThenCountsStorage) {
  SampleVector v(&ranges_);
  EXPECT_TRUE(v.IsEmpty());
  // Both samples of bucket 3 stay in the single-sample word. The first hit on bucket 7 mounts
  // counts storage and moves the word's 2 there, giving a total of 3 and a sum of 3 + 3 + 7 = 13.
  v.Accumulate(3, 1);
  v.Accumulate(3, 1);
  EXPECT_EQ(2, v.GetCountAtIndex(3));
  EXPECT_EQ(0, v.GetCountAtIndex(7));
  EXPECT_EQ(2, v.TotalCount());
  v.Accumulate(7, 1);
  EXPECT_EQ(2, v.GetCountAtIndex(3));
  EXPECT_EQ(1, v.GetCountAtIndex(7));
  EXPECT_EQ(3, v.TotalCount());
  EXPECT_EQ(13, v.sum());
  EXPECT_EQ(3, v.redundant_count());
}

TEST_F(SampleVectorTest, CountsThatDoNotFitTheWord) {
  struct Case {
    int count;
  };
  // 65536 exceeds the word's 16-bit count and -1 would take it below 0, so the word refuses and
  // the sample goes straight into mounted counts.
  for (const Case& c : {Case{65536}, Case{-1}}) {
    SampleVector v(&ranges_);
    v.Accumulate(5, c.count);
    EXPECT_EQ(c.count, v.GetCountAtIndex(5)) << c.count;
    EXPECT_EQ(c.count, v.TotalCount()) << c.count;
    EXPECT_EQ(c.count, v.redundant_count()) << c.count;
    EXPECT_FALSE(v.IsEmpty()) << c.count;
  }
  // 65535 still fits; one more moves everything into the counts.
  SampleVector v(&ranges_);
  v.Accumulate(5, 65535);
  v.Accumulate(5, 1);
  EXPECT_EQ(65536, v.GetCountAtIndex(5));
}

TEST_F(SampleVectorTest, WrappedCountIsReported) {
  SampleVector v(0x1234567890ull, &ranges_);
  v.Accumulate(3, 1);
  // 3 and 50 lie in different buckets, so this mounts storage. The next add brings 50's bucket to
  // exactly INT32_MAX without wrapping.
  v.Accumulate(50, 2147483646);  // Mounts storage.
  v.Accumulate(50, 1);
  EXPECT_EQ(2147483647, v.GetCountAtIndex(v.GetBucketIndex(50)));
  // The report histograms do not exist before a count has wrapped.
  EXPECT_EQ(nullptr, StatisticsRecorder::FindHistogram("ZEB.NegativeSamples.Reason"));
  // Crossing INT32_MAX wraps the bucket to INT32_MIN. This is reported with reason 8, with the
  // increment 1, and with the set's id cut to its low 32 bits, 0x34567890.
  v.Accumulate(50, 1);
  EXPECT_EQ(std::numeric_limits<int32_t>::min(), v.GetCountAtIndex(v.GetBucketIndex(50)));
  HistogramBase* reason = StatisticsRecorder::FindHistogram("ZEB.NegativeSamples.Reason");
  ASSERT_NE(nullptr, reason);
  EXPECT_EQ(1, reason->SnapshotSamples()->GetCount(8));
  EXPECT_EQ(1, StatisticsRecorder::FindHistogram("ZEB.NegativeSamples.Increment")
                   ->SnapshotSamples()
                   ->GetCount(1));
  EXPECT_EQ(1, StatisticsRecorder::FindHistogram("ZEB.NegativeSamples.Histogram")
                   ->SnapshotSamples()
                   ->GetCount(static_cast<int32_t>(0x34567890)));
}

TEST_F(SampleVectorTest, ExtractMovesEachCountOnce) {
  SampleVector source(&ranges_);
  source.Accumulate(4, 2);
  SampleVector dest(&ranges_);
  dest.Extract(source);
  EXPECT_TRUE(source.IsEmpty()) << "word emptied, not disabled";
  EXPECT_EQ(2, dest.GetCount(4));
  EXPECT_EQ(8, dest.sum());
  // The source still takes a single sample afterwards.
  source.Accumulate(9, 1);
  EXPECT_EQ(1, source.GetCount(9));

  // 60's bucket differs from 9's, so storage is mounted and the word's count moves into it. The
  // second Extract then drains the counts, leaving dest with 2 + 1 + 3 = 6 samples and a sum of 8
  // + 9 + 180 = 197.
  source.Accumulate(60, 3);  // Mounts storage.
  dest.Extract(source);
  EXPECT_EQ(0, source.TotalCount());
  EXPECT_EQ(0, source.sum());
  EXPECT_EQ(6, dest.TotalCount());
  EXPECT_EQ(1, dest.GetCount(9));
  EXPECT_EQ(3, dest.GetCount(60));
  EXPECT_EQ(8 + 9 + 180, dest.sum());

  // A set subtracted from itself ends with no samples.
  dest.Subtract(dest);
  EXPECT_EQ(0, dest.TotalCount());
}

TEST_F(SampleVectorTest, ExactLinearBucketIndex) {
  SampleVector v(&exact_);
  struct Case {
    int sample;
    size_t bucket;
  };
  // With 12 linear boundaries, bucket 0 takes everything below 1, buckets 1 to 9 take one value
  // each, and bucket 10 takes everything from 10 up, so -3 maps to 0 and 1000 maps to 10.
  const Case kCases[] = {{-3, 0}, {0, 0}, {1, 1}, {9, 9}, {10, 10}, {1000, 10}};
  for (const Case& c : kCases)
    EXPECT_EQ(c.bucket, v.GetBucketIndex(c.sample)) << c.sample;

  SampleVector e(&ranges_);
  // Each value up to 26 has its own bucket; after that the buckets widen, so 27 shares bucket 26,
  // 99 falls in 48, and 100 falls in the last bucket, 49.
  const Case kExponential[] = {{0, 0}, {26, 26}, {27, 26}, {28, 27}, {99, 48}, {100, 49}};
  for (const Case& c : kExponential)
    EXPECT_EQ(c.bucket, e.GetBucketIndex(c.sample)) << c.sample;
}

TEST_F(SampleVectorTest, PickleStopsAtTruncatedTriple) {
  AlignedPayloadWriter pickle;
  pickle.WriteInt(30);  // sum, low word
  pickle.WriteInt(0);   // sum, high word
  pickle.WriteInt(3);   // redundant count
  // {min, max as 64 bits, count}
  for (int32_t word : {5, 6, 0, 2, 20, 21, 0, 1})
    pickle.WriteInt(word);
  pickle.WriteInt(40);  // A triple cut short.
  AlignedPayloadReader reader(pickle);
  SampleVector v(&ranges_);
  // The cut-short trailing word ends reading without failing, so both complete triples land, in
  // buckets 5 and 20, along with the pickled sum and redundant count.
  EXPECT_TRUE(v.AddFromPickle(&reader));
  EXPECT_EQ(2, v.GetCount(5));
  EXPECT_EQ(1, v.GetCount(20));
  EXPECT_EQ(30, v.sum());
  EXPECT_EQ(3, v.redundant_count());

  // An entry whose boundaries differ from this set's does not fit (a lone
  // entry goes to the single-sample word by its bucket alone).
  AlignedPayloadWriter bad;
  // Sum 0 and redundant count 2, then the entries [27, 29) and [50, 51). The first straddles
  // buckets 26 and 27, since 27 shares bucket 26 and 28 starts bucket 27. A second entry is
  // present so that the entries are not handled as a lone entry.
  for (int32_t word : {0, 0, 2, 27, 29, 0, 1, 50, 51, 0, 1})
    bad.WriteInt(word);
  AlignedPayloadReader bad_reader(bad);
  SampleVector w(&ranges_);
  EXPECT_FALSE(w.AddFromPickle(&bad_reader));

  // Entries outside the boundaries are refused rather than searched.
  for (int32_t min : {-1, 2147483647}) {
    // Sum 0, redundant count 1, and one entry [min, 0) with count 1.
    AlignedPayloadWriter outside;
    for (int32_t word : {0, 0, 1, min, 0, 0, 1})
      outside.WriteInt(word);
    AlignedPayloadReader outside_reader(outside);
    SampleVector u(&ranges_);
    EXPECT_FALSE(u.AddFromPickle(&outside_reader)) << min;
  }

  AlignedPayloadWriter empty;
  AlignedPayloadReader empty_reader(empty);
  // With no sum to read, the pickle is refused. w is reused here after its earlier pickle may have
  // been partly applied.
  EXPECT_FALSE(w.AddFromPickle(&empty_reader));
}

TEST(SampleMap, CountsAndExtraction) {
  SampleMap map(7);
  map.Accumulate(-4, 2);
  map.Accumulate(1000, 1);
  EXPECT_EQ(2, map.GetCount(-4));
  EXPECT_EQ(3, map.TotalCount());
  // Sparse keys take any value, so the sum is -4 × 2 + 1000 = 992.
  EXPECT_EQ(992, map.sum());
  SampleMap other;
  other.Extract(map);
  EXPECT_EQ(0, map.TotalCount());
  EXPECT_EQ(3, other.TotalCount());
  // After extraction the source's iterator has nothing to visit.
  EXPECT_TRUE(map.Iterator()->Done());
  EXPECT_FALSE(other.Iterator()->Done());
}

TEST(AtomicSingleSample, AccumulateRules) {
  std::atomic<uint32_t> word{0};
  AtomicSingleSample s(&word);
  // A zero count succeeds without claiming the word, which stays 0.
  EXPECT_TRUE(s.Accumulate(3, 0));
  EXPECT_EQ(0u, word.load());
  // Bucket 65536 needs 17 bits. A negative first count would take the 16-bit count below 0.
  EXPECT_FALSE(s.Accumulate(65536, 1));
  EXPECT_FALSE(s.Accumulate(3, -1));
  EXPECT_TRUE(s.Accumulate(3, 5));
  EXPECT_FALSE(s.Accumulate(4, 1));
  EXPECT_TRUE(s.Accumulate(3, -5));
  EXPECT_EQ(0u, s.Load().count);
  // A bucket whose count fell to 0 still owns the word.
  EXPECT_FALSE(s.Accumulate(4, 1));

  // The all-ones word would read as disabled.
  word = 0;
  // Bucket 65535 with count 65534 packs to 0xFFFEFFFF. One more count would give 0xFFFFFFFF, so it
  // is refused.
  EXPECT_TRUE(s.Accumulate(65535, 65534));
  EXPECT_FALSE(s.Accumulate(65535, 1));
  EXPECT_EQ(65534, s.ExtractAndDisable().count);
  EXPECT_TRUE(s.IsDisabled());
  EXPECT_FALSE(s.Accumulate(1, 1));
  // On a disabled word, Extract returns an empty sample and the word stays disabled instead of
  // taking the replacement.
  EXPECT_EQ(0, s.Extract(0).count);
  EXPECT_TRUE(s.IsDisabled());
}

}  // namespace
}  // namespace base
