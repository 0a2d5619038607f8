// The histogram kinds (exponential, linear, boolean, custom, sparse and the
// dummy), their find-or-create factories, and the recording functions that
// callers use. A histogram returned by a factory lives until the process ends
// and is never freed by the caller; refused or mismatched arguments give the
// dummy histogram, which ignores every sample.
//
//   RecordHistogramExactLinear("Setup.Result", result, kResultCount);
//   static HistogramBase* h = Histogram::FactoryGet("X.Size", 1, 1000, 50, 0);
//   h->Add(size);

#ifndef BASE_METRICS_HISTOGRAM_H_
#define BASE_METRICS_HISTOGRAM_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/synchronization/lock.h"
#include "base/time/time.h"

namespace base {

// Exponential buckets.
class Histogram : public HistogramBase {
 public:
  // {sample, text} pairs for linear histograms; a list ends at a null text.
  struct DescriptionPair {
    Sample sample;
    const char* description;
  };

  // Finds or creates the exponential histogram `name`.
  static HistogramBase* FactoryGet(std::string_view name,
                                   Sample minimum,
                                   Sample maximum,
                                   size_t bucket_count,
                                   int32_t flags);
  // The same with bounds in whole milliseconds.
  static HistogramBase* FactoryTimeGet(std::string_view name,
                                       TimeDelta minimum,
                                       TimeDelta maximum,
                                       size_t bucket_count,
                                       int32_t flags);
  // The same with bounds in microseconds.
  static HistogramBase* FactoryMicrosecondsTimeGet(std::string_view name,
                                                   TimeDelta minimum,
                                                   TimeDelta maximum,
                                                   size_t bucket_count,
                                                   int32_t flags);

  // Fills `ranges` with exponential boundaries for minimum >= 1 and sets its
  // checksum.
  static void InitializeBucketRanges(Sample minimum, Sample maximum, BucketRanges* ranges);

  // Applies the argument rules: may adjust the arguments; false when they are
  // bad (the bad-argument histograms are recorded).
  static bool InspectConstructionArguments(std::string_view name,
                                           Sample* minimum,
                                           Sample* maximum,
                                           size_t* bucket_count);

  // A heap histogram over shared `ranges`; `name` must be permanent.
  Histogram(const char* name, const BucketRanges* ranges);
  // A histogram over given sample sets (persistent storage).
  Histogram(const char* name,
            const BucketRanges* ranges,
            std::unique_ptr<SampleVectorBase> unlogged,
            std::unique_ptr<SampleVectorBase> logged);
  ~Histogram() override;

  uint64_t name_hash() const override;
  HistogramType GetHistogramType() const override { return HISTOGRAM; }
  bool HasConstructionArguments(Sample minimum, Sample maximum, size_t bucket_count) const override;
  void AddCount(Sample value, int count) override;
  void AddSamples(const HistogramSamples& samples) override;
  bool AddSamplesFromPickle(AlignedPayloadReader* reader) override;
  uint32_t FindCorruption(const HistogramSamples& samples) const override;
  std::unique_ptr<HistogramSamples> SnapshotSamples() const override;
  std::unique_ptr<HistogramSamples> SnapshotUnloggedSamples() const override;
  void MarkSamplesAsLogged(const HistogramSamples& samples) override;
  std::unique_ptr<HistogramSamples> SnapshotDelta() override;
  std::unique_ptr<HistogramSamples> SnapshotFinalDelta() const override;
  ValueDictionary ToGraphDict() const override;
  void SerializeInfoImpl(AlignedPayloadWriter* writer) const override;
  ValueDictionary GetParameters() const override;

  Sample ranges(size_t i) const { return bucket_ranges_->range(i); }
  size_t bucket_count() const { return bucket_ranges_->bucket_count(); }
  // Decimal text of boundary i (or a linear histogram's description).
  virtual std::string GetAsciiBucketRange(size_t i) const;

  const BucketRanges* bucket_ranges() const { return bucket_ranges_; }
  // ranges[1] and ranges[bucket_count - 1], or -1 with fewer than 2 buckets.
  Sample declared_min() const;
  Sample declared_max() const;

 protected:
  const BucketRanges* bucket_ranges_;
  std::unique_ptr<SampleVectorBase> unlogged_samples_;
  std::unique_ptr<SampleVectorBase> logged_samples_;
};

// Equal-width buckets, with optional texts replacing bucket numbers.
class LinearHistogram : public Histogram {
 public:
  static HistogramBase* FactoryGet(std::string_view name,
                                   Sample minimum,
                                   Sample maximum,
                                   size_t bucket_count,
                                   int32_t flags);
  // As FactoryGet; `descriptions` (may be null) ends at a null text.
  static HistogramBase* FactoryGetWithRangeDescription(std::string_view name,
                                                       Sample minimum,
                                                       Sample maximum,
                                                       size_t bucket_count,
                                                       int32_t flags,
                                                       const DescriptionPair* descriptions);
  // Fills `ranges` with linear boundaries and sets its checksum.
  static void InitializeBucketRanges(Sample minimum, Sample maximum, BucketRanges* ranges);

  using Histogram::Histogram;
  HistogramType GetHistogramType() const override { return LINEAR_HISTOGRAM; }
  std::string GetAsciiBucketRange(size_t i) const override;
  void SetRangeDescriptions(const DescriptionPair* descriptions);

 private:
  std::map<Sample, std::string> bucket_description_;
};

// Yes/no outcomes: buckets 0, 1, and 2 and above.
class BooleanHistogram : public LinearHistogram {
 public:
  static HistogramBase* FactoryGet(std::string_view name, int32_t flags);
  using LinearHistogram::LinearHistogram;
  HistogramType GetHistogramType() const override { return BOOLEAN_HISTOGRAM; }
};

// Explicit boundaries; made only from a persistent record here.
class CustomHistogram : public Histogram {
 public:
  using Histogram::Histogram;
  HistogramType GetHistogramType() const override { return CUSTOM_HISTOGRAM; }
  void SerializeInfoImpl(AlignedPayloadWriter* writer) const override;
};

// One count per distinct sample, under a lock.
class SparseHistogram : public HistogramBase {
 public:
  // Finds or creates the sparse histogram `name`; a name taken by another
  // kind stops the process.
  static HistogramBase* FactoryGet(std::string_view name, int32_t flags);

  explicit SparseHistogram(const char* name);
  SparseHistogram(const char* name,
                  std::unique_ptr<HistogramSamples> unlogged,
                  std::unique_ptr<HistogramSamples> logged);
  ~SparseHistogram() override;

  uint64_t name_hash() const override;
  HistogramType GetHistogramType() const override { return SPARSE_HISTOGRAM; }
  bool HasConstructionArguments(Sample, Sample, size_t) const override { return false; }
  void AddCount(Sample value, int count) override;
  void AddSamples(const HistogramSamples& samples) override;
  bool AddSamplesFromPickle(AlignedPayloadReader* reader) override;
  std::unique_ptr<HistogramSamples> SnapshotSamples() const override;
  std::unique_ptr<HistogramSamples> SnapshotUnloggedSamples() const override;
  void MarkSamplesAsLogged(const HistogramSamples& samples) override;
  std::unique_ptr<HistogramSamples> SnapshotDelta() override;
  std::unique_ptr<HistogramSamples> SnapshotFinalDelta() const override;
  ValueDictionary ToGraphDict() const override;
  void SerializeInfoImpl(AlignedPayloadWriter* writer) const override;
  ValueDictionary GetParameters() const override;

 private:
  std::unique_ptr<HistogramSamples> SnapshotUnloggedLocked() const;

  mutable Lock lock_;
  mutable bool final_delta_created_ = false;
  std::unique_ptr<HistogramSamples> unlogged_samples_;
  std::unique_ptr<HistogramSamples> logged_samples_;
};

// The process-wide histogram that refused arguments get; ignores everything.
class DummyHistogram : public HistogramBase {
 public:
  static DummyHistogram* GetInstance();

  uint64_t name_hash() const override;
  HistogramType GetHistogramType() const override { return DUMMY_HISTOGRAM; }
  bool HasConstructionArguments(Sample, Sample, size_t) const override { return true; }
  void AddCount(Sample, int) override {}
  void AddSamples(const HistogramSamples&) override {}
  bool AddSamplesFromPickle(AlignedPayloadReader*) override { return true; }
  std::unique_ptr<HistogramSamples> SnapshotSamples() const override;
  std::unique_ptr<HistogramSamples> SnapshotUnloggedSamples() const override;
  void MarkSamplesAsLogged(const HistogramSamples&) override {}
  std::unique_ptr<HistogramSamples> SnapshotDelta() override;
  std::unique_ptr<HistogramSamples> SnapshotFinalDelta() const override;
  void WriteAscii(std::string*) const override {}
  ValueDictionary ToGraphDict() const override { return ValueDictionary(); }
  void SerializeInfoImpl(AlignedPayloadWriter*) const override {}
  ValueDictionary GetParameters() const override { return ValueDictionary(); }

 private:
  DummyHistogram();
};

// Recording functions: each finds or creates the histogram with
// kUploadTargetedFlag and adds one sample.
void RecordHistogramBoolean(const char* name, bool sample);
// Linear 1..exclusive_max with exclusive_max + 1 buckets.
void RecordHistogramExactLinear(const char* name, int sample, int exclusive_max);
// Linear 1..101 with 102 buckets.
void RecordHistogramPercentage(std::string_view name, int percent);
// Exponential 1..100 with 50 buckets.
void RecordHistogramCounts100(const char* name, int sample);
void RecordHistogramCustomCounts(const char* name,
                                 int sample,
                                 int minimum,
                                 int maximum,
                                 int bucket_count);
// Exponential 1 ms..10 s with 50 buckets, in milliseconds.
void RecordHistogramTimes(std::string_view name, TimeDelta sample);
void RecordHistogramCustomTimes(std::string_view name,
                                TimeDelta sample,
                                TimeDelta minimum,
                                TimeDelta maximum,
                                int bucket_count);
// Microsecond bounds; dropped without a high-resolution tick clock.
void RecordHistogramCustomMicrosecondsTimes(std::string_view name,
                                            TimeDelta sample,
                                            TimeDelta minimum,
                                            TimeDelta maximum,
                                            int bucket_count);
void RecordHistogramSparse(const char* name, int sample);

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_H_
