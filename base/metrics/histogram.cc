/*
 * Builds and stores the bucketed, sparse and dummy histograms behind the factories and recording
 * functions. A bucketed request goes through GetBucketed, which adjusts and checks the arguments,
 * and then through HistogramFactory::Build. Build either reuses the StatisticsRecorder's histogram
 * for the name or registers new shared boundaries and a new heap histogram, and it gives the dummy
 * when the kind or shape differs. Each real histogram keeps an unlogged and a logged sample set:
 * recording adds to the first, and delta snapshots move counts into the second. The sparse kind
 * does the same under a lock.
 */
#include "base/metrics/histogram.h"

#include <cmath>
#include <utility>

#include "base/aligned_payload/aligned_payload.h"
#include "base/check.h"
#include "base/immediate_crash.h"
#include "base/logging/check_error.h"
#include "base/metrics/statistics_recorder.h"

namespace base {
namespace {

using Sample = HistogramBase::Sample;

// Builds one bucketed kind; the kind supplies its ranges, object and setup.
class HistogramFactory {
 public:
  HistogramFactory(std::string_view name,
                   HistogramType type,
                   Sample minimum,
                   Sample maximum,
                   size_t bucket_count,
                   int32_t flags,
                   const Histogram::DescriptionPair* descriptions = nullptr)
      : name_(name),
        type_(type),
        minimum_(minimum),
        maximum_(maximum),
        bucket_count_(bucket_count),
        flags_(flags),
        descriptions_(descriptions) {}

  HistogramBase* Build();

 private:
  // Every kind except HISTOGRAM gets linear boundaries; the boolean shape, 1..2 over 3 buckets,
  // gives {0, 1, 2, MAX}.
  BucketRanges* CreateRanges() const {
    auto* ranges = new BucketRanges(bucket_count_ + 1);
    if (type_ == HISTOGRAM)
      Histogram::InitializeBucketRanges(minimum_, maximum_, ranges);
    else
      LinearHistogram::InitializeBucketRanges(minimum_, maximum_, ranges);
    return ranges;
  }

  Histogram* HeapAlloc(const BucketRanges* ranges) const {
    // name_ is only a view of the caller's text, while the histogram stores a const char*, so it
    // gets the name from GetPermanentName instead.
    const char* name = GetPermanentName(name_);
    switch (type_) {
      case LINEAR_HISTOGRAM:
        return new LinearHistogram(name, ranges);
      case BOOLEAN_HISTOGRAM:
        return new BooleanHistogram(name, ranges);
      default:
        return new Histogram(name, ranges);
    }
  }

  void FillHistogram(HistogramBase* histogram) const {
    // Only linear and boolean histograms take descriptions. The cast holds because
    // BooleanHistogram derives from LinearHistogram, and a null list adds nothing.
    if ((type_ == LINEAR_HISTOGRAM || type_ == BOOLEAN_HISTOGRAM) &&
        histogram->GetHistogramType() != DUMMY_HISTOGRAM) {
      static_cast<LinearHistogram*>(histogram)->SetRangeDescriptions(descriptions_);
    }
  }

  // A view of the caller's name; it must stay valid until Build returns.
  std::string_view name_;
  HistogramType type_;
  Sample minimum_;
  Sample maximum_;
  size_t bucket_count_;
  int32_t flags_;
  const Histogram::DescriptionPair* descriptions_;
};

// The double cast keeps the low 32 bits of the name hash and reads them as a signed sample. Sparse
// histograms take no construction arguments, so this reporting path never goes back through
// InspectConstructionArguments.
void RecordNameHash(const char* histogram, std::string_view name) {
  RecordHistogramSparse(histogram,
                        static_cast<int32_t>(static_cast<uint32_t>(HashMetricName(name))));
}

HistogramBase* HistogramFactory::Build() {
  HistogramBase* histogram = StatisticsRecorder::FindHistogram(name_);
  if (!histogram) {
    // A name the recorder declines gets the dummy before any boundaries are built.
    if (!StatisticsRecorder::ShouldRecordHistogram(HashMetricNameAs32Bits(name_)))
      return DummyHistogram::GetInstance();
    // The new histogram shares the pointer the recorder returns, not the object CreateRanges made.
    const BucketRanges* ranges =
        StatisticsRecorder::RegisterOrDeleteDuplicateRanges(CreateRanges());
    if (bucket_count_ == 0) {
      bucket_count_ = ranges->bucket_count();
      minimum_ = ranges->range(1);
      maximum_ = ranges->range(bucket_count_ - 1);
    }
    // No persistent allocator is ever installed: histograms live on the heap.
    Histogram* created = HeapAlloc(ranges);
    created->SetFlags(flags_ & ~HistogramBase::kIsPersistentFlag);
    FillHistogram(created);
    // The returned pointer replaces `created`, and it is what the kind and shape check below
    // inspects.
    histogram = StatisticsRecorder::RegisterOrDeleteDuplicate(created);
  }
  // A found histogram must have the requested kind and, unless the count is zero, the same
  // adjusted shape. Asking for exponential 1..100 with 50 buckets under a name registered as
  // linear, or with 40 buckets, gives the dummy. Build compares arguments after
  // InspectConstructionArguments has adjusted them, so a repeated call with minimum 0 still
  // matches a histogram stored with minimum 1.
  if (histogram->GetHistogramType() != type_ ||
      (bucket_count_ != 0 &&
       !histogram->HasConstructionArguments(minimum_, maximum_, bucket_count_))) {
    RecordNameHash("Histogram.MismatchedConstructionArguments", name_);
    return DummyHistogram::GetInstance();
  }
  return histogram;
}

HistogramBase* GetBucketed(std::string_view name,
                           HistogramType type,
                           Sample minimum,
                           Sample maximum,
                           size_t bucket_count,
                           int32_t flags,
                           const Histogram::DescriptionPair* descriptions) {
  // Linear 1..1 with 2 buckets would be refused for having fewer than 3 buckets. It is widened to
  // the boolean shape, 1..2 with 3 buckets; RecordHistogramExactLinear with exclusive_max 1 lands
  // here.
  if (type == LINEAR_HISTOGRAM && maximum == 1 && bucket_count == 2) {
    maximum = 2;
    bucket_count = 3;
  }
  // Adjusted arguments are used only when the check passes; any refusal gives the dummy.
  if (!Histogram::InspectConstructionArguments(name, &minimum, &maximum, &bucket_count))
    return DummyHistogram::GetInstance();
  return HistogramFactory(name, type, minimum, maximum, bucket_count, flags, descriptions).Build();
}

// Keeps the low 32 bits of the value and reads them as a signed sample; values inside the int32
// range pass unchanged, e.g. 10000 ms stays 10000.
Sample NarrowBound(int64_t value) {
  return static_cast<Sample>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace

// --- Histogram ---

bool Histogram::InspectConstructionArguments(std::string_view name,
                                             Sample* minimum,
                                             Sample* maximum,
                                             size_t* bucket_count) {
  bool ok = true;
  // Reversed bounds are swapped but still refused: 100..1 becomes 1..100, and the result is false.
  if (*minimum > *maximum) {
    std::swap(*minimum, *maximum);
    ok = false;
  }
  // A minimum below 1 is raised to 1 without refusal, since boundary 0 is always 0 and boundary 1
  // is the minimum; 0..100 is accepted as 1..100.
  if (*minimum < 1) {
    *minimum = 1;
    if (*maximum < 1)
      *maximum = 1;
  }
  // The maximum stays below kSampleType_MAX, which the builders reserve for the last boundary.
  if (*maximum >= kSampleType_MAX)
    *maximum = kSampleType_MAX - 1;
  // More than 1002 buckets is recorded by name hash. Outside use counters the count is also cut to
  // 102 and the request refused.
  if (*bucket_count > 1002) {
    RecordNameHash("Histogram.TooManyBuckets.1000", name);
    // Use counters legitimately need one bucket per feature.
    if (!name.starts_with("Tamsel.UseCounter")) {
      *bucket_count = 102;
      ok = false;
    }
  }
  // The count must be at least 3 and at most one bucket per integer in min..max plus underflow and
  // overflow. For 1..10 that limit is 10 - 1 + 2 = 11, so 12 buckets is refused.
  if (*maximum == *minimum || *bucket_count < 3 ||
      *bucket_count > static_cast<size_t>(static_cast<int64_t>(*maximum) - *minimum + 2)) {
    ok = false;
  }
  if (!ok)
    RecordNameHash("Histogram.BadConstructionArguments", name);
  return ok;
}

HistogramBase* Histogram::FactoryGet(std::string_view name,
                                     Sample minimum,
                                     Sample maximum,
                                     size_t bucket_count,
                                     int32_t flags) {
  return GetBucketed(name, HISTOGRAM, minimum, maximum, bucket_count, flags, nullptr);
}

HistogramBase* Histogram::FactoryTimeGet(std::string_view name,
                                         TimeDelta minimum,
                                         TimeDelta maximum,
                                         size_t bucket_count,
                                         int32_t flags) {
  // Milliseconds are narrowed to 32-bit samples before the usual checks; 1 ms..10 s becomes
  // 1..10000.
  return FactoryGet(name, NarrowBound(minimum.InMilliseconds()),
                    NarrowBound(maximum.InMilliseconds()), bucket_count, flags);
}

HistogramBase* Histogram::FactoryMicrosecondsTimeGet(std::string_view name,
                                                     TimeDelta minimum,
                                                     TimeDelta maximum,
                                                     size_t bucket_count,
                                                     int32_t flags) {
  // As FactoryTimeGet but in microseconds, so 10 s becomes 10000000.
  return FactoryGet(name, NarrowBound(minimum.InMicroseconds()),
                    NarrowBound(maximum.InMicroseconds()), bucket_count, flags);
}

void Histogram::InitializeBucketRanges(Sample minimum, Sample maximum, BucketRanges* ranges) {
  // n is the bucket count; boundary 0 keeps the zero the BucketRanges constructor wrote.
  const size_t n = ranges->bucket_count();
  Sample current = minimum;
  ranges->set_range(1, current);
  const double log_max = std::log(static_cast<double>(maximum));
  for (size_t i = 2; i < n; ++i) {
    const double log_current = std::log(static_cast<double>(current));
    // Spreads the remaining log distance evenly over the n - i boundaries left, so at i = n - 1
    // the divisor is 1 and the boundary lands on maximum. For 1..100 with 50 buckets, i = 2 gives
    // exp(ln 100 / 48) ≈ 1.10, which rounds to 1.
    const double log_next = log_current + (log_max - log_current) / static_cast<double>(n - i);
    const Sample next = static_cast<Sample>(std::round(std::exp(log_next)));
    // When rounding does not advance, the boundary steps by 1 so boundaries stay strictly
    // increasing; this is why 1..100 starts 1, 2, 3 through 26.
    current = next > current ? next : current + 1;
    ranges->set_range(i, current);
  }
  // The last boundary is kSampleType_MAX, so bucket n - 1 catches everything from maximum up. The
  // checksum is set only after every boundary is written.
  ranges->set_range(n, kSampleType_MAX);
  ranges->ResetChecksum();
}

// Both sample sets are keyed by the name hash and share `ranges`, which the histogram does not
// delete.
Histogram::Histogram(const char* name, const BucketRanges* ranges)
    : Histogram(name,
                ranges,
                std::make_unique<SampleVector>(HashMetricName(name), ranges),
                std::make_unique<SampleVector>(HashMetricName(name), ranges)) {}

Histogram::Histogram(const char* name,
                     const BucketRanges* ranges,
                     std::unique_ptr<SampleVectorBase> unlogged,
                     std::unique_ptr<SampleVectorBase> logged)
    : HistogramBase(name),
      bucket_ranges_(ranges),
      unlogged_samples_(std::move(unlogged)),
      logged_samples_(std::move(logged)) {}

Histogram::~Histogram() = default;

uint64_t Histogram::name_hash() const {
  return unlogged_samples_->id();
}

Histogram::Sample Histogram::declared_min() const {
  return bucket_count() >= 2 ? ranges(1) : -1;
}

Histogram::Sample Histogram::declared_max() const {
  return bucket_count() >= 2 ? ranges(bucket_count() - 1) : -1;
}

bool Histogram::HasConstructionArguments(Sample minimum,
                                         Sample maximum,
                                         size_t bucket_count) const {
  // Compares against boundaries 1 and bucket_count - 1, so {0, 1, 2, MAX} matches (1, 2, 3).
  return bucket_count == this->bucket_count() && minimum == declared_min() &&
         maximum == declared_max();
}

void Histogram::AddCount(Sample value, int count) {
  // Samples are clamped into [0, kSampleType_MAX - 1]: MAX lands in the overflow bucket and
  // negatives in bucket 0.
  if (value == kSampleType_MAX)
    value = kSampleType_MAX - 1;
  if (value < 0)
    value = 0;
  // A non-positive count is rejected before either sample set changes.
  if (count <= 0) {
    NOTREACHED();
    return;
  }
  unlogged_samples_->Accumulate(value, count);
  // Callbacks see the value after it has been clamped and counted.
  if (StatisticsRecorder::HaveActiveCallbacks())
    FindAndRunCallbacks(value);
}

void Histogram::AddSamples(const HistogramSamples& samples) {
  unlogged_samples_->Add(samples);
}

bool Histogram::AddSamplesFromPickle(AlignedPayloadReader* reader) {
  return unlogged_samples_->AddFromPickle(reader);
}

// Builds a bit set: 0x1 for a bad checksum, 0x2 when boundaries 0..bucket_count - 1 are not
// strictly increasing. 0x4 or 0x8 means the redundant count is more than 5 above or below the
// total.
uint32_t Histogram::FindCorruption(const HistogramSamples& samples) const {
  uint32_t result = 0;
  Sample previous = -1;
  for (size_t i = 0; i < bucket_count(); ++i) {
    const Sample value = ranges(i);
    if (previous >= value)
      result |= 0x2;
    previous = value;
  }
  if (!bucket_ranges_->HasValidChecksum())
    result |= 0x1;
  // The subtraction is unsigned and then read as signed: redundant 110 with total 100 gives 10
  // (0x4), and 100 with 110 gives -10 (0x8).
  const int32_t delta = static_cast<int32_t>(static_cast<uint32_t>(samples.redundant_count()) -
                                             static_cast<uint32_t>(samples.TotalCount()));
  if (delta > 5)
    result |= 0x4;
  else if (delta < -5)
    result |= 0x8;
  return result;
}

std::unique_ptr<HistogramSamples> Histogram::SnapshotSamples() const {
  // A fresh copy of all counts, unlogged plus logged; neither stored set changes.
  auto snapshot = std::make_unique<SampleVector>(name_hash(), bucket_ranges_);
  snapshot->Add(*unlogged_samples_);
  snapshot->Add(*logged_samples_);
  return snapshot;
}

std::unique_ptr<HistogramSamples> Histogram::SnapshotUnloggedSamples() const {
  // Only counts not yet logged. A caller that uploads this snapshot can pass it to
  // MarkSamplesAsLogged to move exactly those counts.
  auto snapshot = std::make_unique<SampleVector>(name_hash(), bucket_ranges_);
  snapshot->Add(*unlogged_samples_);
  return snapshot;
}

void Histogram::MarkSamplesAsLogged(const HistogramSamples& samples) {
  // Subtracting from unlogged and adding the same counts to logged keeps the all-counts snapshot's
  // total.
  unlogged_samples_->Subtract(samples);
  logged_samples_->Add(samples);
}

std::unique_ptr<HistogramSamples> Histogram::SnapshotDelta() {
  auto snapshot = std::make_unique<SampleVector>(name_hash(), bucket_ranges_);
  // Extract fills the snapshot from the unlogged set, and the same counts are then added to the
  // logged set, all in one call.
  snapshot->Extract(*unlogged_samples_);
  logged_samples_->Add(*snapshot);
  return snapshot;
}

std::unique_ptr<HistogramSamples> Histogram::SnapshotFinalDelta() const {
  // Unlike SnapshotDelta this is const and leaves both sets as they are.
  return SnapshotUnloggedSamples();
}

ValueDictionary Histogram::ToGraphDict() const {
  return SnapshotSamples()->ToGraphDict(histogram_name(), flags());
}

// Fields are written in the order name, flags, min, max, bucket count, checksum; anything that
// reads this record depends on that order.
void Histogram::SerializeInfoImpl(AlignedPayloadWriter* writer) const {
  const std::string_view name = histogram_name();
  writer->WriteData(name.data(), name.size());
  writer->WriteInt(flags());
  writer->WriteInt(declared_min());
  writer->WriteInt(declared_max());
  writer->WriteInt(static_cast<int32_t>(bucket_count()));
  // The unsigned checksum is written as its int32 bit pattern.
  writer->WriteInt(static_cast<int32_t>(bucket_ranges_->checksum()));
}

ValueDictionary Histogram::GetParameters() const {
  ValueDictionary params;
  params.SetString("type", HistogramTypeToString(GetHistogramType()));
  params.SetInteger("min", declared_min());
  params.SetInteger("max", declared_max());
  params.SetInteger("bucket_count", static_cast<int>(bucket_count()));
  return params;
}

std::string Histogram::GetAsciiBucketRange(size_t i) const {
  return std::to_string(ranges(i));
}

// --- LinearHistogram ---

HistogramBase* LinearHistogram::FactoryGet(std::string_view name,
                                           Sample minimum,
                                           Sample maximum,
                                           size_t bucket_count,
                                           int32_t flags) {
  return FactoryGetWithRangeDescription(name, minimum, maximum, bucket_count, flags, nullptr);
}

HistogramBase* LinearHistogram::FactoryGetWithRangeDescription(
    std::string_view name,
    Sample minimum,
    Sample maximum,
    size_t bucket_count,
    int32_t flags,
    const DescriptionPair* descriptions) {
  return GetBucketed(name, LINEAR_HISTOGRAM, minimum, maximum, bucket_count, flags, descriptions);
}

void LinearHistogram::InitializeBucketRanges(Sample minimum, Sample maximum, BucketRanges* ranges) {
  const size_t n = ranges->bucket_count();
  for (size_t i = 1; i < n; ++i) {
    // Interpolates from minimum at i = 1 to maximum at i = n - 1 over n - 2 steps, rounding half
    // up: 1..10 with 4 buckets gives 1, 5.5 → 6, 10. The factory paths pass at least 3 buckets, so
    // n - 2 is never zero there.
    const double value = (static_cast<double>(minimum) * static_cast<double>(n - 1 - i) +
                          static_cast<double>(maximum) * static_cast<double>(i - 1)) /
                         static_cast<double>(n - 2);
    ranges->set_range(i, static_cast<Sample>(value + 0.5));
  }
  // As in the exponential builder, the last boundary is kSampleType_MAX and the checksum comes
  // after the boundaries.
  ranges->set_range(n, kSampleType_MAX);
  ranges->ResetChecksum();
}

std::string LinearHistogram::GetAsciiBucketRange(size_t i) const {
  // Descriptions are keyed by boundary value, not bucket index; a boundary without one falls back
  // to its number.
  auto it = bucket_description_.find(ranges(i));
  if (it == bucket_description_.end())
    return Histogram::GetAsciiBucketRange(i);
  return it->second;
}

void LinearHistogram::SetRangeDescriptions(const DescriptionPair* descriptions) {
  // A null list adds nothing, and a repeated sample keeps the later text.
  for (; descriptions && descriptions->description; ++descriptions)
    bucket_description_[descriptions->sample] = descriptions->description;
}

// --- BooleanHistogram ---

HistogramBase* BooleanHistogram::FactoryGet(std::string_view name, int32_t flags) {
  // Fixed arguments: no inspection needed.
  return HistogramFactory(name, BOOLEAN_HISTOGRAM, 1, 2, 3, flags).Build();
}

// --- CustomHistogram ---

void CustomHistogram::SerializeInfoImpl(AlignedPayloadWriter* writer) const {
  // The base record comes first, then boundaries 1..bucket_count - 1, e.g. three values for 4
  // buckets.
  Histogram::SerializeInfoImpl(writer);
  // Boundary 0 and the last are implied.
  for (size_t i = 1; i < bucket_count(); ++i)
    writer->WriteInt(ranges(i));
}

// --- SparseHistogram ---

HistogramBase* SparseHistogram::FactoryGet(std::string_view name, int32_t flags) {
  // No argument checks: sparse histograms take only a name and flags.
  HistogramBase* histogram = StatisticsRecorder::FindHistogram(name);
  if (!histogram) {
    if (!StatisticsRecorder::ShouldRecordHistogram(HashMetricNameAs32Bits(name)))
      return DummyHistogram::GetInstance();
    auto* created = new SparseHistogram(GetPermanentName(name));
    // The persistent flag is cleared because this object was made with new.
    created->SetFlags(flags & ~kIsPersistentFlag);
    histogram = StatisticsRecorder::RegisterOrDeleteDuplicate(created);
  }
  // A name already taken by another kind stops the process here, where Build would return the
  // dummy.
  CHECK(histogram->GetHistogramType() == SPARSE_HISTOGRAM);
  return histogram;
}

SparseHistogram::SparseHistogram(const char* name)
    : SparseHistogram(name,
                      std::make_unique<SampleMap>(HashMetricName(name)),
                      std::make_unique<SampleMap>(HashMetricName(name))) {}

SparseHistogram::SparseHistogram(const char* name,
                                 std::unique_ptr<HistogramSamples> unlogged,
                                 std::unique_ptr<HistogramSamples> logged)
    : HistogramBase(name),
      unlogged_samples_(std::move(unlogged)),
      logged_samples_(std::move(logged)) {}

SparseHistogram::~SparseHistogram() = default;

uint64_t SparseHistogram::name_hash() const {
  return unlogged_samples_->id();
}

// Unlike Histogram::AddCount, any value is kept as its own key, negatives included.
void SparseHistogram::AddCount(Sample value, int count) {
  if (count <= 0) {
    NOTREACHED();
    return;
  }
  {
    // The lock covers only the accumulate, so callbacks run without lock_ held.
    AutoLock hold(lock_);
    unlogged_samples_->Accumulate(value, count);
  }
  if (StatisticsRecorder::HaveActiveCallbacks())
    FindAndRunCallbacks(value);
}

void SparseHistogram::AddSamples(const HistogramSamples& samples) {
  AutoLock hold(lock_);
  unlogged_samples_->Add(samples);
}

bool SparseHistogram::AddSamplesFromPickle(AlignedPayloadReader* reader) {
  AutoLock hold(lock_);
  return unlogged_samples_->AddFromPickle(reader);
}

std::unique_ptr<HistogramSamples> SparseHistogram::SnapshotSamples() const {
  // The snapshot is allocated before lock_ is taken, so the lock covers only the copying.
  auto snapshot = std::make_unique<SampleMap>(name_hash());
  AutoLock hold(lock_);
  snapshot->Add(*unlogged_samples_);
  snapshot->Add(*logged_samples_);
  return snapshot;
}

// Callers must hold lock_.
std::unique_ptr<HistogramSamples> SparseHistogram::SnapshotUnloggedLocked() const {
  auto snapshot = std::make_unique<SampleMap>(name_hash());
  snapshot->Add(*unlogged_samples_);
  return snapshot;
}

std::unique_ptr<HistogramSamples> SparseHistogram::SnapshotUnloggedSamples() const {
  AutoLock hold(lock_);
  return SnapshotUnloggedLocked();
}

void SparseHistogram::MarkSamplesAsLogged(const HistogramSamples& samples) {
  AutoLock hold(lock_);
  unlogged_samples_->Subtract(samples);
  logged_samples_->Add(samples);
}

std::unique_ptr<HistogramSamples> SparseHistogram::SnapshotDelta() {
  auto snapshot = std::make_unique<SampleMap>(name_hash());
  AutoLock hold(lock_);
  snapshot->Extract(*unlogged_samples_);
  logged_samples_->Add(*snapshot);
  return snapshot;
}

std::unique_ptr<HistogramSamples> SparseHistogram::SnapshotFinalDelta() const {
  AutoLock hold(lock_);
  final_delta_created_ = true;
  return SnapshotUnloggedLocked();
}

ValueDictionary SparseHistogram::ToGraphDict() const {
  return SnapshotSamples()->ToGraphDict(histogram_name(), flags());
}

// Only name and flags are written: sparse histograms have no boundaries or checksum.
void SparseHistogram::SerializeInfoImpl(AlignedPayloadWriter* writer) const {
  const std::string_view name = histogram_name();
  writer->WriteData(name.data(), name.size());
  writer->WriteInt(flags());
}

ValueDictionary SparseHistogram::GetParameters() const {
  ValueDictionary params;
  params.SetString("type", HistogramTypeToString(SPARSE_HISTOGRAM));
  return params;
}

// --- DummyHistogram ---

DummyHistogram::DummyHistogram() : HistogramBase("dummy_histogram") {}

DummyHistogram* DummyHistogram::GetInstance() {
  // Created on first use and never deleted, so every caller gets the same pointer for the rest of
  // the process. C++ makes that first-use initialization thread-safe.
  static DummyHistogram* const instance = new DummyHistogram();
  return instance;
}

uint64_t DummyHistogram::name_hash() const {
  return HashMetricName(histogram_name());
}

// Each snapshot is a new DummySampleCount; the dummy never stores anything.
std::unique_ptr<HistogramSamples> DummyHistogram::SnapshotSamples() const {
  return std::make_unique<DummySampleCount>();
}

std::unique_ptr<HistogramSamples> DummyHistogram::SnapshotUnloggedSamples() const {
  return std::make_unique<DummySampleCount>();
}

std::unique_ptr<HistogramSamples> DummyHistogram::SnapshotDelta() {
  return std::make_unique<DummySampleCount>();
}

std::unique_ptr<HistogramSamples> DummyHistogram::SnapshotFinalDelta() const {
  return std::make_unique<DummySampleCount>();
}

// --- Recording functions ---

void RecordHistogramBoolean(const char* name, bool sample) {
  // true records 1 and false records 0; the boolean shape {0, 1, 2, MAX} puts each in its own
  // bucket.
  BooleanHistogram::FactoryGet(name, HistogramBase::kUploadTargetedFlag)->Add(sample ? 1 : 0);
}

void RecordHistogramExactLinear(const char* name, int sample, int exclusive_max) {
  // exclusive_max + 1 buckets give each value 0..exclusive_max - 1 its own bucket. exclusive_max 5
  // gives {0, 1, 2, 3, 4, 5, MAX}, with 5 and above in the overflow bucket.
  LinearHistogram::FactoryGet(name, 1, exclusive_max, static_cast<size_t>(exclusive_max) + 1,
                              HistogramBase::kUploadTargetedFlag)
      ->Add(sample);
}

void RecordHistogramPercentage(std::string_view name, int percent) {
  // Each of 0..100 gets its own bucket, and 101 and above share the overflow bucket.
  LinearHistogram::FactoryGet(name, 1, 101, 102, HistogramBase::kUploadTargetedFlag)->Add(percent);
}

void RecordHistogramCounts100(const char* name, int sample) {
  Histogram::FactoryGet(name, 1, 100, 50, HistogramBase::kUploadTargetedFlag)->Add(sample);
}

void RecordHistogramCustomCounts(const char* name,
                                 int sample,
                                 int minimum,
                                 int maximum,
                                 int bucket_count) {
  Histogram::FactoryGet(name, minimum, maximum, static_cast<size_t>(bucket_count),
                        HistogramBase::kUploadTargetedFlag)
      ->Add(sample);
}

void RecordHistogramTimes(std::string_view name, TimeDelta sample) {
  // 1 ms..10 s becomes 1..10000 over 50 exponential buckets.
  Histogram::FactoryTimeGet(name, TimeDelta::Milliseconds(1), TimeDelta::Seconds(10), 50,
                            HistogramBase::kUploadTargetedFlag)
      ->AddTimeMillisecondsGranularity(sample);
}

void RecordHistogramCustomTimes(std::string_view name,
                                TimeDelta sample,
                                TimeDelta minimum,
                                TimeDelta maximum,
                                int bucket_count) {
  Histogram::FactoryTimeGet(name, minimum, maximum, static_cast<size_t>(bucket_count),
                            HistogramBase::kUploadTargetedFlag)
      ->AddTimeMillisecondsGranularity(sample);
}

void RecordHistogramCustomMicrosecondsTimes(std::string_view name,
                                            TimeDelta sample,
                                            TimeDelta minimum,
                                            TimeDelta maximum,
                                            int bucket_count) {
  Histogram::FactoryMicrosecondsTimeGet(name, minimum, maximum, static_cast<size_t>(bucket_count),
                                        HistogramBase::kUploadTargetedFlag)
      ->AddTimeMicrosecondsGranularity(sample);
}

void RecordHistogramSparse(const char* name, int sample) {
  SparseHistogram::FactoryGet(name, HistogramBase::kUploadTargetedFlag)->Add(sample);
}

}  // namespace base
