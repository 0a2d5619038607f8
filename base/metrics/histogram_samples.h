// Sample sets of histograms: the shared model (id, sum, redundant count and a
// packed single-sample word), the bucket-count vectors of bucketed
// histograms, the sample-to-count map of sparse histograms, their iterators,
// and the empty set of the dummy histogram. Vectors record without locks.

#ifndef BASE_METRICS_HISTOGRAM_SAMPLES_H_
#define BASE_METRICS_HISTOGRAM_SAMPLES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/metrics/histogram_base.h"
#include "base/values/values.h"

namespace base {

class AlignedPayloadReader;
class BucketRanges;

// One 32-bit word holding a first sample without counts storage: bits 0-15
// the bucket, bits 16-31 the count. 0 is empty; 0xFFFFFFFF is disabled.
class AtomicSingleSample {
 public:
  static constexpr uint32_t kDisabled = 0xFFFFFFFF;
  struct Value {
    uint16_t bucket = 0;
    uint16_t count = 0;
  };

  explicit AtomicSingleSample(std::atomic<uint32_t>* word) : word_(word) {}

  // The stored sample; empty when disabled.
  Value Load() const;
  bool IsDisabled() const { return word_->load(std::memory_order_relaxed) == kDisabled; }
  // Adds `count` to the stored bucket; false with nothing changed when the
  // word is disabled, holds another bucket, or the 16-bit count would leave
  // 0..65535. A count of 0 succeeds.
  bool Accumulate(size_t bucket, HistogramCount count);
  // Replaces the word with `replacement` and returns the old sample; empty
  // with no change when disabled.
  Value Extract(uint32_t replacement);
  // Disables the word for good and returns what it held.
  Value ExtractAndDisable();

 private:
  std::atomic<uint32_t>* word_;
};

// The 24-byte record shared by every sample set; it may live in persistent
// memory, so its layout is fixed.
struct HistogramSamplesMetadata {
  std::atomic<uint64_t> id{0};
  std::atomic<int64_t> sum{0};
  std::atomic<int32_t> redundant_count{0};
  std::atomic<uint32_t> single_sample{0};
};
static_assert(sizeof(HistogramSamplesMetadata) == 24);

// Walks (min, max, count) entries of a sample set.
class SampleCountIterator {
 public:
  virtual ~SampleCountIterator();
  virtual bool Done() const = 0;
  virtual void Next() = 0;
  // The current entry; must not be done.
  virtual void Get(HistogramSample* min, int64_t* max, HistogramCount* count) = 0;
  // True (with the index) when the iterator knows bucket indexes.
  virtual bool GetBucketIndex(size_t* index) const;
};

class HistogramSamples {
 public:
  enum Operator { ADD, SUBTRACT };

  // A set owning its zeroed metadata, with `id` as its id.
  explicit HistogramSamples(uint64_t id);
  // A set over metadata it does not own (persistent memory); a zero id is set.
  HistogramSamples(uint64_t id, HistogramSamplesMetadata* meta);
  HistogramSamples(const HistogramSamples&) = delete;
  HistogramSamples& operator=(const HistogramSamples&) = delete;
  virtual ~HistogramSamples();

  virtual void Accumulate(HistogramSample value, HistogramCount count) = 0;
  virtual HistogramCount GetCount(HistogramSample value) const = 0;
  virtual HistogramCount TotalCount() const = 0;
  virtual std::unique_ptr<SampleCountIterator> Iterator() const = 0;
  // Iterator that zeroes each entry as it reads it.
  virtual std::unique_ptr<SampleCountIterator> ExtractingIterator() = 0;
  virtual bool IsEmpty() const;
  // Adds or subtracts the entries; false (possibly partly applied) when an
  // entry does not fit.
  virtual bool AddSubtractImpl(SampleCountIterator* iter, Operator op) = 0;
  // "Histogram: <name> recorded <n> samples" plus the flags.
  virtual std::string GetAsciiHeader(std::string_view name, int32_t flags) const;
  // One line per entry with a bar and percentages.
  virtual std::string GetAsciiBody() const;

  void Add(const HistogramSamples& other);
  void Subtract(const HistogramSamples& other);
  // Moves every count of `other` here exactly once, even while `other` is
  // still being recorded into.
  void Extract(HistogramSamples& other);
  // Adds a pickled set (sum, redundant count, then {min, max, count}
  // triples); false when sum or count is missing or an entry does not fit.
  bool AddFromPickle(AlignedPayloadReader* reader);
  ValueDictionary ToGraphDict(std::string_view name, int32_t flags) const;

  uint64_t id() const { return meta_->id.load(std::memory_order_relaxed); }
  int64_t sum() const { return meta_->sum.load(std::memory_order_relaxed); }
  HistogramCount redundant_count() const {
    return meta_->redundant_count.load(std::memory_order_relaxed);
  }

 protected:
  void IncreaseSumAndCount(int64_t sum, HistogramCount count);
  bool AccumulateSingleSample(HistogramSample value, HistogramCount count, size_t bucket);
  // Reports a bucket count whose sign flipped.
  void RecordNegativeSample(int reason, HistogramCount increment);

  AtomicSingleSample single_sample() const { return AtomicSingleSample(&meta_->single_sample); }
  HistogramSamplesMetadata* meta() const { return meta_; }

 private:
  std::unique_ptr<HistogramSamplesMetadata> owned_meta_;
  HistogramSamplesMetadata* meta_;
};

// Bucket counts over shared boundaries. Counts storage is mounted when a
// second bucket is first hit; until then the single-sample word holds the
// samples.
class SampleVectorBase : public HistogramSamples {
 public:
  SampleVectorBase(uint64_t id, const BucketRanges* ranges);
  SampleVectorBase(uint64_t id, HistogramSamplesMetadata* meta, const BucketRanges* ranges);
  ~SampleVectorBase() override;

  void Accumulate(HistogramSample value, HistogramCount count) override;
  HistogramCount GetCount(HistogramSample value) const override;
  HistogramCount TotalCount() const override;
  std::unique_ptr<SampleCountIterator> Iterator() const override;
  std::unique_ptr<SampleCountIterator> ExtractingIterator() override;
  bool AddSubtractImpl(SampleCountIterator* iter, Operator op) override;

  HistogramCount GetCountAtIndex(size_t index) const;
  // Bucket of `value`; the value must lie within the boundaries.
  virtual size_t GetBucketIndex(HistogramSample value) const;

  const BucketRanges* bucket_ranges() const { return ranges_; }
  size_t counts_size() const { return counts_size_; }

 protected:
  // True when counts storage is mounted or can be found.
  virtual bool MountExistingCountsStorage() const = 0;
  // Returns zeroed storage of counts_size() counts; called under the mount lock.
  virtual std::atomic<HistogramCount>* CreateCountsStorageWhileLocked() = 0;

  std::atomic<HistogramCount>* counts() const { return counts_.load(std::memory_order_acquire); }
  void set_counts(std::atomic<HistogramCount>* counts) const {
    counts_.store(counts, std::memory_order_release);
  }

 private:
  void MoveSingleSampleToCounts();
  void MountCountsStorageAndMoveSingleSample();
  bool InRange(HistogramSample value) const;
  // Over `single` when it holds a count, else over the counts.
  std::unique_ptr<SampleCountIterator> MakeIterator(AtomicSingleSample::Value single,
                                                    bool extracting) const;

  const BucketRanges* const ranges_;
  const size_t counts_size_;
  mutable std::atomic<std::atomic<HistogramCount>*> counts_{nullptr};
};

// The heap sample vector of heap histograms.
class SampleVector : public SampleVectorBase {
 public:
  explicit SampleVector(const BucketRanges* ranges) : SampleVector(0, ranges) {}
  SampleVector(uint64_t id, const BucketRanges* ranges);
  ~SampleVector() override;

  bool IsEmpty() const override;
  std::string GetAsciiHeader(std::string_view name, int32_t flags) const override;
  std::string GetAsciiBody() const override;

 private:
  bool MountExistingCountsStorage() const override;
  std::atomic<HistogramCount>* CreateCountsStorageWhileLocked() override;

  std::unique_ptr<std::atomic<HistogramCount>[]> storage_;
};

// One count per distinct sample; not thread-safe (its owner locks).
class SampleMap : public HistogramSamples {
 public:
  explicit SampleMap(uint64_t id = 0);
  ~SampleMap() override;

  void Accumulate(HistogramSample value, HistogramCount count) override;
  HistogramCount GetCount(HistogramSample value) const override;
  HistogramCount TotalCount() const override;
  std::unique_ptr<SampleCountIterator> Iterator() const override;
  std::unique_ptr<SampleCountIterator> ExtractingIterator() override;
  bool AddSubtractImpl(SampleCountIterator* iter, Operator op) override;

 private:
  std::map<HistogramSample, HistogramCount> counts_;
};

// The empty set of the dummy histogram: ignores every input.
class DummySampleCount : public HistogramSamples {
 public:
  DummySampleCount() : HistogramSamples(0) {}
  void Accumulate(HistogramSample, HistogramCount) override {}
  HistogramCount GetCount(HistogramSample) const override { return 0; }
  HistogramCount TotalCount() const override { return 0; }
  std::unique_ptr<SampleCountIterator> Iterator() const override;
  std::unique_ptr<SampleCountIterator> ExtractingIterator() override;
  // Reports a not-reached diagnostic and answers true.
  bool IsEmpty() const override;
  bool AddSubtractImpl(SampleCountIterator*, Operator) override { return true; }
};

// The iterator over one (min, max, count, bucket) entry.
class SingleSampleIterator : public SampleCountIterator {
 public:
  static constexpr size_t kNoBucket = static_cast<size_t>(-1);
  SingleSampleIterator(HistogramSample min, int64_t max, HistogramCount count, size_t bucket)
      : min_(min), max_(max), count_(count), bucket_(bucket) {}
  bool Done() const override { return count_ == 0; }
  void Next() override { count_ = 0; }
  void Get(HistogramSample* min, int64_t* max, HistogramCount* count) override;
  bool GetBucketIndex(size_t* index) const override;

 private:
  HistogramSample min_;
  int64_t max_;
  HistogramCount count_;
  size_t bucket_;
};

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_SAMPLES_H_
