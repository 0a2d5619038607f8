/*
 * Stores the samples behind histograms. HistogramSamples keeps a running sum and redundant count
 * in metadata that it either owns or shares, and its subclasses hold the per-bucket counts.
 * SampleVectorBase starts with one packed atomic word holding a single bucket and count, and
 * mounts a full counts array under a shared lock only when a second bucket or a count overflow
 * arrives; after that the word is disabled. SampleMap keeps exact values in an ordered map, and
 * DummySampleCount holds nothing. Add, Subtract, Extract and AddFromPickle first adjust the sum
 * and count, then pass a SampleCountIterator to AddSubtractImpl, which maps each {min, max, count}
 * triple onto a local bucket.
 */
#include "base/metrics/histogram_samples.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/aligned_payload/aligned_payload.h"
#include "base/check.h"
#include "base/debug/crash_logging.h"
#include "base/logging/check_error.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram.h"
#include "base/synchronization/lock.h"

namespace base {
namespace {

// Width of the longest bar; when the peak count exceeds this, every bar is scaled so that the peak
// gets exactly this many columns.
constexpr int kLineLength = 72;

// The bucket sits in the low 16 bits and the count in the high 16 bits; for example, bucket 3 with
// count 2 packs to 0x00020003.
AtomicSingleSample::Value Unpack(uint32_t word) {
  return {static_cast<uint16_t>(word & 0xFFFF), static_cast<uint16_t>(word >> 16)};
}

uint32_t Pack(uint32_t bucket, uint32_t count) {
  return (bucket & 0xFFFF) | (count << 16);
}

// A single lock shared by every SampleVectorBase for mounting counts; it is allocated once and
// never deleted, so it stays usable until the process ends.
Lock& MountLock() {
  static Lock* lock = new Lock();
  return *lock;
}

// Draws x dashes, then 'O', then padding to kLineLength; for example, x = 5 gives "-----O"
// followed by 67 spaces.
void AppendBar(int x, std::string* out) {
  out->append(static_cast<size_t>(x > 0 ? x : 0), '-');
  out->push_back('O');
  if (kLineLength - x > 0)
    out->append(static_cast<size_t>(kLineLength - x), ' ');
}

// For example, a count of 144 with scale 0.5 gives a 72-column bar.
int ScaledCount(HistogramCount count, double scale) {
  return static_cast<int>(std::round(count * scale));
}

// Empty from the start, so callers must never reach Next or Get.
class DummySampleCountIterator : public SampleCountIterator {
 public:
  bool Done() const override { return true; }
  void Next() override { NOTREACHED(); }
  void Get(HistogramSample*, int64_t*, HistogramCount*) override { NOTREACHED(); }
};

// Over a counts array, skipping empty buckets.
class SampleVectorIterator : public SampleCountIterator {
 public:
  SampleVectorIterator(std::atomic<HistogramCount>* counts,
                       size_t size,
                       const BucketRanges* ranges,
                       bool extracting)
      : counts_(counts), size_(size), ranges_(ranges), extracting_(extracting) {
    // Skipping here lets Done and Get refer to the first nonzero bucket without a prior Next.
    SkipEmpty();
  }
  bool Done() const override { return index_ >= size_; }
  void Next() override {
    ++index_;
    SkipEmpty();
  }
  // The extracting form reads and zeroes the bucket in one exchange, so an add that lands after it
  // stays in the bucket for a later read; max is the next boundary up.
  void Get(HistogramSample* min, int64_t* max, HistogramCount* count) override {
    *min = ranges_->range(index_);
    *max = ranges_->range(index_ + 1);
    *count = extracting_ ? counts_[index_].exchange(0, std::memory_order_relaxed)
                         : counts_[index_].load(std::memory_order_relaxed);
  }
  // Exposing the index lets AddSubtractImpl map later buckets by a fixed offset instead of
  // searching.
  bool GetBucketIndex(size_t* index) const override {
    *index = index_;
    return true;
  }

 private:
  void SkipEmpty() {
    while (index_ < size_ && counts_[index_].load(std::memory_order_relaxed) == 0)
      ++index_;
  }
  std::atomic<HistogramCount>* counts_;
  size_t size_;
  const BucketRanges* ranges_;
  bool extracting_;
  size_t index_ = 0;
};

// Reads {min, max, count} triples up to the end of a pickled payload.
class SampleCountPickleIterator : public SampleCountIterator {
 public:
  // The constructor reads the first triple; done_ turns true at the first failed read, so a
  // partial trailing triple ends iteration the same way as the end of the payload.
  explicit SampleCountPickleIterator(AlignedPayloadReader* reader) : reader_(reader) { Next(); }
  bool Done() const override { return done_; }
  void Next() override {
    done_ = !(reader_->ReadInt(&min_) && reader_->ReadInt64(&max_) && reader_->ReadInt(&count_));
  }
  void Get(HistogramSample* min, int64_t* max, HistogramCount* count) override {
    *min = min_;
    *max = max_;
    *count = count_;
  }

 private:
  AlignedPayloadReader* reader_;
  bool done_ = false;
  int32_t min_ = 0;
  int64_t max_ = 0;
  int32_t count_ = 0;
};

// Over a sample map, skipping zero counts; the extracting form zeroes them.
class SampleMapIterator : public SampleCountIterator {
 public:
  using Map = std::map<HistogramSample, HistogramCount>;
  SampleMapIterator(Map* map, bool extracting)
      : it_(map->begin()), end_(map->end()), extracting_(extracting) {
    SkipEmpty();
  }
  bool Done() const override { return it_ == end_; }
  void Next() override {
    ++it_;
    SkipEmpty();
  }
  // Each map entry is a one-value bucket, so max is value + 1, widened to 64 bits so that
  // INT32_MAX does not overflow; extraction zeroes the entry instead of erasing it, so it_ stays
  // valid.
  void Get(HistogramSample* min, int64_t* max, HistogramCount* count) override {
    *min = it_->first;
    *max = static_cast<int64_t>(it_->first) + 1;
    *count = it_->second;
    if (extracting_)
      it_->second = 0;
  }

 private:
  void SkipEmpty() {
    while (it_ != end_ && it_->second == 0)
      ++it_;
  }
  Map::iterator it_;
  Map::iterator end_;
  bool extracting_;
};

}  // namespace

// --- AtomicSingleSample ---

AtomicSingleSample::Value AtomicSingleSample::Load() const {
  const uint32_t word = word_->load(std::memory_order_relaxed);
  return word == kDisabled ? Value() : Unpack(word);
}

// A lock-free CAS loop that succeeds only when the word is empty (0) or already names this bucket,
// the new count stays within 0..0xFFFF, and the packed result is not the disabled sentinel; false
// tells the caller to use the counts array. For example, with bucket 3 and count 2 stored,
// Accumulate(3, 5) stores count 7, while Accumulate(4, 1) returns false.
bool AtomicSingleSample::Accumulate(size_t bucket, HistogramCount count) {
  if (count == 0)
    return true;
  if (bucket > 0xFFFF || count < -0xFFFF || count > 0xFFFF)
    return false;
  uint32_t old_word = word_->load(std::memory_order_relaxed);
  for (;;) {
    if (old_word == kDisabled)
      return false;
    const Value old = Unpack(old_word);
    // A zero word is empty and may be claimed for any bucket.
    if (old_word != 0 && old.bucket != bucket)
      return false;
    const int32_t new_count = static_cast<int32_t>(old.count) + count;
    if (new_count < 0 || new_count > 0xFFFF)
      return false;
    const uint32_t new_word = Pack(static_cast<uint32_t>(bucket), static_cast<uint32_t>(new_count));
    if (new_word == kDisabled)
      return false;
    // On failure (spurious failures included), compare_exchange_weak reloads old_word, so the loop
    // re-checks every condition against the current word.
    if (word_->compare_exchange_weak(old_word, new_word, std::memory_order_relaxed))
      return true;
  }
}

// Swaps in the replacement and returns what was there; a disabled word is left disabled and reads
// as an empty Value.
AtomicSingleSample::Value AtomicSingleSample::Extract(uint32_t replacement) {
  uint32_t old_word = word_->load(std::memory_order_relaxed);
  for (;;) {
    if (old_word == kDisabled)
      return Value();
    if (word_->compare_exchange_weak(old_word, replacement, std::memory_order_relaxed))
      return Unpack(old_word);
  }
}

// Unlike Extract, this writes unconditionally, and afterwards every Accumulate fails, so all later
// samples go to the counts array.
AtomicSingleSample::Value AtomicSingleSample::ExtractAndDisable() {
  const uint32_t old_word = word_->exchange(kDisabled, std::memory_order_relaxed);
  return old_word == kDisabled ? Value() : Unpack(old_word);
}

// --- Iterators ---

SampleCountIterator::~SampleCountIterator() = default;

// By default there is no index, and AddSubtractImpl searches for each sample by its min instead.
bool SampleCountIterator::GetBucketIndex(size_t* index) const {
  return false;
}

void SingleSampleIterator::Get(HistogramSample* min, int64_t* max, HistogramCount* count) {
  *min = min_;
  *max = max_;
  *count = count_;
}

bool SingleSampleIterator::GetBucketIndex(size_t* index) const {
  if (bucket_ == kNoBucket)
    return false;
  *index = bucket_;
  return true;
}

// --- HistogramSamples ---

HistogramSamples::HistogramSamples(uint64_t id)
    : owned_meta_(std::make_unique<HistogramSamplesMetadata>()), meta_(owned_meta_.get()) {
  meta_->id.store(id, std::memory_order_relaxed);
}

// With shared metadata, the id is written only while it is still 0, so an id already stored there
// is kept.
HistogramSamples::HistogramSamples(uint64_t id, HistogramSamplesMetadata* meta) : meta_(meta) {
  uint64_t expected = 0;
  meta_->id.compare_exchange_strong(expected, id, std::memory_order_relaxed);
}

HistogramSamples::~HistogramSamples() = default;

bool HistogramSamples::IsEmpty() const {
  return sum() == 0 && redundant_count() == 0;
}

// The sum and count are adjusted before the buckets; Subtract below negates both and passes
// SUBTRACT so that each bucket count is negated as well.
void HistogramSamples::Add(const HistogramSamples& other) {
  IncreaseSumAndCount(other.sum(), other.redundant_count());
  AddSubtractImpl(other.Iterator().get(), ADD);
}

void HistogramSamples::Subtract(const HistogramSamples& other) {
  IncreaseSumAndCount(-other.sum(), -other.redundant_count());
  AddSubtractImpl(other.Iterator().get(), SUBTRACT);
}

// Swaps other's sum and count to zero and drains its buckets through the extracting iterator,
// leaving other emptied as the samples move here.
void HistogramSamples::Extract(HistogramSamples& other) {
  const int64_t sum = other.meta_->sum.exchange(0, std::memory_order_relaxed);
  const HistogramCount count = other.meta_->redundant_count.exchange(0, std::memory_order_relaxed);
  IncreaseSumAndCount(sum, count);
  AddSubtractImpl(other.ExtractingIterator().get(), ADD);
}

// The payload layout is an int64 sum, an int32 count, then {int32 min, int64 max, int32 count}
// triples up to the end; false is returned when the header is short or a triple does not fit a
// bucket.
bool HistogramSamples::AddFromPickle(AlignedPayloadReader* reader) {
  int64_t sum = 0;
  int32_t count = 0;
  if (!reader->ReadInt64(&sum) || !reader->ReadInt(&count))
    return false;
  IncreaseSumAndCount(sum, count);
  SampleCountPickleIterator iter(reader);
  return AddSubtractImpl(&iter, ADD);
}

void HistogramSamples::IncreaseSumAndCount(int64_t sum, HistogramCount count) {
  meta_->sum.fetch_add(sum, std::memory_order_relaxed);
  meta_->redundant_count.fetch_add(count, std::memory_order_relaxed);
}

// The sum and count are updated only after the word accepts the sample, so a rejected sample is
// counted once, later, through the counts array.
bool HistogramSamples::AccumulateSingleSample(HistogramSample value,
                                              HistogramCount count,
                                              size_t bucket) {
  if (!single_sample().Accumulate(bucket, count))
    return false;
  // The product is taken in 64 bits; for example, value 2,000,000,000 with count 3 gives 6e9,
  // which int32 cannot hold.
  IncreaseSumAndCount(static_cast<int64_t>(count) * value, count);
  return true;
}

// The reporting histograms are created on the first call and then reused; the sparse entry records
// the low 32 bits of this object's id.
void HistogramSamples::RecordNegativeSample(int reason, HistogramCount increment) {
  static HistogramBase* const reason_histogram = LinearHistogram::FactoryGet(
      "ZEB.NegativeSamples.Reason", 1, 9, 10, HistogramBase::kUploadTargetedFlag);
  static HistogramBase* const increment_histogram = Histogram::FactoryGet(
      "ZEB.NegativeSamples.Increment", 1, 1 << 30, 100, HistogramBase::kUploadTargetedFlag);
  reason_histogram->Add(reason);
  increment_histogram->Add(increment);
  RecordHistogramSparse("ZEB.NegativeSamples.Histogram", static_cast<int32_t>(id()));
}

// For example, flags 0x41 append " (flags = 0x41)"; zero flags append nothing.
std::string HistogramSamples::GetAsciiHeader(std::string_view name, int32_t flags) const {
  std::string out = "Histogram: ";
  out.append(name);
  out += " recorded " + std::to_string(TotalCount()) + " samples";
  if (flags) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), " (flags = 0x%x)", static_cast<unsigned>(flags));
    out += buffer;
  }
  return out;
}

// The first pass finds the peak count and the largest lower bound, which set the bar scale and the
// label width; the second pass prints one line per nonzero bucket. For example, a peak of 144
// gives scale 0.5, and a largest bound of 1000 gives width 4, so the label "5" gets 5 spaces of
// padding.
std::string HistogramSamples::GetAsciiBody() const {
  const HistogramCount total = TotalCount();
  HistogramCount peak = 0;
  HistogramSample largest = 0;
  for (auto it = Iterator(); !it->Done(); it->Next()) {
    HistogramSample min;
    int64_t max;
    HistogramCount count;
    it->Get(&min, &max, &count);
    peak = std::max(peak, count);
    largest = std::max(largest, min);
  }
  const double scale = peak <= kLineLength ? 1.0 : static_cast<double>(kLineLength) / peak;
  const size_t width = std::to_string(largest).size();
  std::string out;
  for (auto it = Iterator(); !it->Done(); it->Next()) {
    HistogramSample min;
    int64_t max;
    HistogramCount count;
    it->Get(&min, &max, &count);
    const std::string text = std::to_string(min);
    out += text;
    // This guard keeps width + 2 - size from underflowing when a negative label is wider than the
    // largest bound's text, such as "-10" against width 1.
    if (width + 1 >= text.size())
      out.append(width + 2 - text.size(), ' ');
    AppendBar(ScaledCount(count, scale), &out);
    char buffer[64];
    // For example, a count of 30 out of a total of 200 prints " (30 = 15.0%)".
    std::snprintf(buffer, sizeof(buffer), " (%d = %3.1f%%)", count, count / (total / 100.0));
    out += buffer;
    out += "\n";
  }
  return out;
}

ValueDictionary HistogramSamples::ToGraphDict(std::string_view name, int32_t flags) const {
  ValueDictionary dict;
  dict.SetString("name", name);
  dict.SetString("header", GetAsciiHeader(name, flags));
  dict.SetString("body", GetAsciiBody());
  return dict;
}

// --- SampleVectorBase ---

SampleVectorBase::SampleVectorBase(uint64_t id, const BucketRanges* ranges)
    : HistogramSamples(id), ranges_(ranges), counts_size_(ranges->bucket_count()) {
  // At least one bucket is required so that range(n - 1) in GetBucketIndex is valid.
  CHECK(counts_size_ >= 1);
}

SampleVectorBase::SampleVectorBase(uint64_t id,
                                   HistogramSamplesMetadata* meta,
                                   const BucketRanges* ranges)
    : HistogramSamples(id, meta), ranges_(ranges), counts_size_(ranges->bucket_count()) {
  CHECK(counts_size_ >= 1);
}

SampleVectorBase::~SampleVectorBase() = default;

// In the fast path, a last lower bound equal to n - 1 is treated as an exact layout in which
// bucket i starts at i; values below 1 go to bucket 0, and values above that bound go to the last
// bucket. For example, with n = 5, value 3 maps to bucket 3.
size_t SampleVectorBase::GetBucketIndex(HistogramSample value) const {
  const size_t n = counts_size_;
  // Exact linear 1..N with N + 1 buckets: the sample is its own bucket.
  if (ranges_->range(n - 1) == static_cast<HistogramSample>(n - 1)) {
    if (value < 1)
      return 0;
    if (value > ranges_->range(n - 1))
      return n - 1;
    return static_cast<size_t>(value);
  }
  // The search keeps range(under) <= value < range(over) and stops once the interval is one bucket
  // wide. With bounds {0,1,2,4,8,16} and value 5, mid moves through 2, 3, 4 and 3, giving bucket
  // 3, which is [4,8).
  size_t under = 0;
  size_t over = n;
  size_t mid;
  do {
    mid = under + (over - under) / 2;
    if (mid == under)
      break;
    if (ranges_->range(mid) <= value)
      under = mid;
    else
      over = mid;
  } while (true);
  // This aborts for a value outside [range(0), range(n)); pickled input is screened by InRange
  // before it gets here.
  CHECK(ranges_->range(mid) <= value && value < ranges_->range(mid + 1));
  return mid;
}

bool SampleVectorBase::InRange(HistogramSample value) const {
  // Only pickled entries can lie outside; the bucket search must not see them.
  return ranges_->range(0) <= value && value < ranges_->range(counts_size_);
}

// Until counts are mounted, the sample first tries the single word; if that fails, the counts
// array is mounted, the word's sample is moved into it, and this sample is added to the array.
void SampleVectorBase::Accumulate(HistogramSample value, HistogramCount count) {
  const size_t index = GetBucketIndex(value);
  if (!counts()) {
    if (AccumulateSingleSample(value, count, index)) {
      // Another thread may have mounted counts after the word accepted this sample; moving the
      // word then keeps the sample from being stranded where readers of the array no longer look.
      if (counts())
        MoveSingleSampleToCounts();
      return;
    }
    MountCountsStorageAndMoveSingleSample();
  }
  // fetch_add returns the previous value, and the new value is recomputed in unsigned arithmetic
  // to catch a wrap without signed overflow. For example, old 2147483647 plus 1 becomes
  // -2147483648; the sign flips and the wrap is reported.
  const HistogramCount old = counts()[index].fetch_add(count, std::memory_order_relaxed);
  IncreaseSumAndCount(static_cast<int64_t>(count) * value, count);
  const HistogramCount now =
      static_cast<HistogramCount>(static_cast<uint32_t>(old) + static_cast<uint32_t>(count));
  if (count > 0 && ((old >= 0) != (now >= 0)))
    RecordNegativeSample(8, count);
}

HistogramCount SampleVectorBase::GetCount(HistogramSample value) const {
  return GetCountAtIndex(GetBucketIndex(value));
}

// While the word holds a nonzero count, it is the only data, so every other index reads 0;
// otherwise the array is read, mounting existing storage first when needed.
HistogramCount SampleVectorBase::GetCountAtIndex(size_t index) const {
  const AtomicSingleSample::Value single = single_sample().Load();
  if (single.count != 0)
    return single.bucket == index ? single.count : 0;
  if (counts() || MountExistingCountsStorage())
    return counts()[index].load(std::memory_order_relaxed);
  return 0;
}

// The sum is taken in uint32, so an overflow wraps with defined behaviour before the cast back.
HistogramCount SampleVectorBase::TotalCount() const {
  const AtomicSingleSample::Value single = single_sample().Load();
  if (single.count != 0)
    return single.count;
  if (counts() || MountExistingCountsStorage()) {
    uint32_t total = 0;
    for (size_t i = 0; i < counts_size_; ++i)
      total += static_cast<uint32_t>(counts()[i].load(std::memory_order_relaxed));
    return static_cast<HistogramCount>(total);
  }
  return 0;
}

// A nonzero word yields a one-bucket iterator that carries its bucket index; otherwise the
// iterator walks the counts array, or is empty when there is none. ExtractingIterator has already
// emptied the word, so the single-sample iterator returned then owns those counts.
std::unique_ptr<SampleCountIterator> SampleVectorBase::MakeIterator(
    AtomicSingleSample::Value single,
    bool extracting) const {
  if (single.count != 0) {
    // A word naming a bucket beyond the counts holds nothing readable.
    if (single.bucket >= counts_size_)
      return std::make_unique<DummySampleCountIterator>();
    return std::make_unique<SingleSampleIterator>(ranges_->range(single.bucket),
                                                  ranges_->range(single.bucket + 1u), single.count,
                                                  single.bucket);
  }
  if (counts() || MountExistingCountsStorage())
    return std::make_unique<SampleVectorIterator>(counts(), counts_size_, ranges_, extracting);
  return std::make_unique<DummySampleCountIterator>();
}

std::unique_ptr<SampleCountIterator> SampleVectorBase::Iterator() const {
  return MakeIterator(single_sample().Load(), false);
}

std::unique_ptr<SampleCountIterator> SampleVectorBase::ExtractingIterator() {
  // Extract(0) empties the word but leaves it enabled; a disabled word reads as empty, so
  // iteration falls through to extracting from the array.
  return MakeIterator(single_sample().Extract(0), true);
}

// The word is disabled before its count is added, so no new single sample can land after the move;
// a zero count, or a bucket beyond the array, adds nothing.
void SampleVectorBase::MoveSingleSampleToCounts() {
  const AtomicSingleSample::Value single = single_sample().ExtractAndDisable();
  if (single.count == 0 || single.bucket >= counts_size_)
    return;
  counts()[single.bucket].fetch_add(single.count, std::memory_order_relaxed);
}

// The unlocked check avoids the lock in the common case, and the re-check under MountLock lets
// only one thread create storage; the move always runs, since the word may still hold this
// thread's data.
void SampleVectorBase::MountCountsStorageAndMoveSingleSample() {
  if (!counts()) {
    AutoLock hold(MountLock());
    if (!counts())
      set_counts(CreateCountsStorageWhileLocked());
  }
  MoveSingleSampleToCounts();
}

// The first triple is handled on its own: when it is the only one and counts are not mounted, it
// goes to the single word (negated for SUBTRACT). When the iterator supplies bucket indexes, the
// gap between the destination and source indexes maps every later bucket without a search; for
// example, source 2 landing on 5 gives offset 3, so source 7 maps to 10. The unsigned wrap of dest
// - iter_index cancels when the offset is added back.
bool SampleVectorBase::AddSubtractImpl(SampleCountIterator* iter, Operator op) {
  if (iter->Done())
    return true;
  HistogramSample min;
  int64_t max;
  HistogramCount count;
  iter->Get(&min, &max, &count);
  // InRange is checked first because GetBucketIndex aborts on values outside the bounds.
  if (!InRange(min))
    return false;
  size_t dest = GetBucketIndex(min);
  size_t iter_index;
  const bool has_index = iter->GetBucketIndex(&iter_index);
  const size_t offset = has_index ? dest - iter_index : 0;
  if (dest >= counts_size_)
    return false;
  iter->Next();
  if (!counts()) {
    // Done right after Next means the first triple was the only one.
    if (iter->Done() && single_sample().Accumulate(dest, op == ADD ? count : -count)) {
      if (counts())
        MoveSingleSampleToCounts();
      return true;
    }
    MountCountsStorageAndMoveSingleSample();
  }
  for (;;) {
    // Every triple's bounds must equal the destination bucket's bounds exactly; on a mismatch,
    // crash keys are set and a diagnostic is emitted, and false is returned, while buckets already
    // updated keep their changes.
    if (min != ranges_->range(dest) || max != ranges_->range(dest + 1)) {
      static debug::CrashKeyString* keys[4] = {
          debug::AllocateCrashKey("SampleVector-min", 32),
          debug::AllocateCrashKey("SampleVector-max", 32),
          debug::AllocateCrashKey("SampleVector-range_min", 32),
          debug::AllocateCrashKey("SampleVector-range_max", 32)};
      debug::ScopedCrashKey k0(keys[0], std::to_string(min));
      debug::ScopedCrashKey k1(keys[1], std::to_string(max));
      debug::ScopedCrashKey k2(keys[2], std::to_string(ranges_->range(dest)));
      debug::ScopedCrashKey k3(keys[3], std::to_string(ranges_->range(dest + 1)));
      NOTREACHED() << "sample=" << min << "," << max << "; range=" << ranges_->range(dest) << ","
                   << ranges_->range(dest + 1);
      return false;
    }
    counts()[dest].fetch_add(op == ADD ? count : -count, std::memory_order_relaxed);
    if (iter->Done())
      return true;
    iter->Get(&min, &max, &count);
    if (has_index) {
      iter->GetBucketIndex(&iter_index);
      dest = iter_index + offset;
    } else {
      if (!InRange(min))
        return false;
      dest = GetBucketIndex(min);
    }
    if (dest >= counts_size_)
      return false;
    iter->Next();
  }
}

// --- SampleVector ---

SampleVector::SampleVector(uint64_t id, const BucketRanges* ranges)
    : SampleVectorBase(id, ranges) {}

SampleVector::~SampleVector() = default;

// A disabled word counts as non-empty without a scan of the array, even when the sum and count are
// zero.
bool SampleVector::IsEmpty() const {
  if (sum() != 0 || redundant_count() != 0)
    return false;
  return !single_sample().IsDisabled() && single_sample().Load().count == 0;
}

// This storage lives only in this object, so there is never external storage to mount.
bool SampleVector::MountExistingCountsStorage() const {
  return counts() != nullptr;
}

// Called under MountLock; each atomic is zeroed explicitly after allocation.
std::atomic<HistogramCount>* SampleVector::CreateCountsStorageWhileLocked() {
  storage_.reset(new std::atomic<HistogramCount>[counts_size()]);
  for (size_t i = 0; i < counts_size(); ++i)
    storage_[i].store(0, std::memory_order_relaxed);
  return storage_.get();
}

// For example, a sum of 250 over 100 samples appends ", mean = 2.5".
std::string SampleVector::GetAsciiHeader(std::string_view name, int32_t flags) const {
  const HistogramCount total = TotalCount();
  std::string out = "Histogram: ";
  out.append(name);
  out += " recorded " + std::to_string(total) + " samples";
  char buffer[64];
  if (total != 0) {
    const float mean = static_cast<float>(sum()) / static_cast<float>(total);
    std::snprintf(buffer, sizeof(buffer), ", mean = %.1f", static_cast<double>(mean));
    out += buffer;
  }
  if (flags) {
    std::snprintf(buffer, sizeof(buffer), " (flags = 0x%x)", static_cast<unsigned>(flags));
    out += buffer;
  }
  return out;
}

// The first pass finds the peak and the widest nonzero label plus one. The second pass prints
// every bucket with its share and, after the first bucket, the cumulative share before it in
// braces, collapsing runs of empty buckets.
std::string SampleVector::GetAsciiBody() const {
  const size_t n = counts_size();
  const BucketRanges* ranges = bucket_ranges();
  const HistogramCount total = TotalCount();
  HistogramCount peak = 0;
  size_t width = 1;
  for (size_t i = 0; i < n; ++i) {
    const HistogramCount c = GetCountAtIndex(i);
    peak = std::max(peak, c);
    if (c != 0)
      width = std::max(width, std::to_string(ranges->range(i)).size() + 1);
  }
  const double scale = peak <= kLineLength ? 1.0 : static_cast<double>(kLineLength) / peak;
  int64_t past = 0;
  int64_t remaining = total;
  std::string out;
  char buffer[64];
  for (size_t i = 0; i < n; ++i) {
    const HistogramCount current = GetCountAtIndex(i);
    remaining -= current;
    const std::string label = std::to_string(ranges->range(i));
    out += label;
    if (label.size() < width + 1)
      out.append(width + 1 - label.size(), ' ');
    // For counts 0,0,0,5, i moves from 0 to 2, so buckets 0 to 2 print as one "... " line under
    // bucket 0's label; a lone empty bucket before a filled one prints a normal empty bar.
    if (current == 0 && i < n - 1 && GetCountAtIndex(i + 1) == 0) {
      // One line stands for a run of empty buckets.
      while (i < n - 1 && GetCountAtIndex(i + 1) == 0)
        ++i;
      out += "... \n";
      continue;
    }
    AppendBar(ScaledCount(current, scale), &out);
    // past + current + remaining always equals the total, because remaining drops by each current
    // as past grows; with a total of 200 and current 30, the share is 15.0%.
    const double all = static_cast<double>(past + current + remaining) / 100;
    std::snprintf(buffer, sizeof(buffer), " (%d = %3.1f%%)", current, current / all);
    out += buffer;
    if (i > 0) {
      std::snprintf(buffer, sizeof(buffer), " {%3.1f%%}", past / all);
      out += buffer;
    }
    out += "\n";
    past += current;
  }
  return out;
}

// --- SampleMap ---

SampleMap::SampleMap(uint64_t id) : HistogramSamples(id) {}

SampleMap::~SampleMap() = default;

// operator[] creates a zero entry for a new value; the sum uses a 64-bit product.
void SampleMap::Accumulate(HistogramSample value, HistogramCount count) {
  counts_[value] += count;
  IncreaseSumAndCount(static_cast<int64_t>(count) * value, count);
}

HistogramCount SampleMap::GetCount(HistogramSample value) const {
  auto it = counts_.find(value);
  return it == counts_.end() ? 0 : it->second;
}

// The sum is taken in uint32, so an overflow wraps with defined behaviour.
HistogramCount SampleMap::TotalCount() const {
  uint32_t total = 0;
  for (const auto& [sample, count] : counts_)
    total += static_cast<uint32_t>(count);
  return static_cast<HistogramCount>(total);
}

std::unique_ptr<SampleCountIterator> SampleMap::Iterator() const {
  // The non-extracting iterator never writes through the map pointer, which is why the const_cast
  // appears only on this path.
  return std::make_unique<SampleMapIterator>(
      const_cast<std::map<HistogramSample, HistogramCount>*>(&counts_), false);
}

std::unique_ptr<SampleCountIterator> SampleMap::ExtractingIterator() {
  return std::make_unique<SampleMapIterator>(&counts_, true);
}

// Stops at the first triple that is not a one-value bucket and returns false; entries before it
// have already been applied.
bool SampleMap::AddSubtractImpl(SampleCountIterator* iter, Operator op) {
  for (; !iter->Done(); iter->Next()) {
    HistogramSample min;
    int64_t max;
    HistogramCount count;
    iter->Get(&min, &max, &count);
    // Only one-value buckets fit a map.
    if (static_cast<int64_t>(min) + 1 != max)
      return false;
    counts_[min] += op == ADD ? count : -count;
  }
  return true;
}

// --- DummySampleCount ---

std::unique_ptr<SampleCountIterator> DummySampleCount::Iterator() const {
  return std::make_unique<DummySampleCountIterator>();
}

std::unique_ptr<SampleCountIterator> DummySampleCount::ExtractingIterator() {
  return std::make_unique<DummySampleCountIterator>();
}

// Reaching this emits a not-reached diagnostic and then reports empty.
bool DummySampleCount::IsEmpty() const {
  NOTREACHED();
  return true;
}

}  // namespace base
