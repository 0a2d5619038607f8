// HistogramBase: the common interface of every named in-process histogram,
// the sample and count types, the histogram kinds and flags, and the name
// hashes used as histogram ids. Concrete kinds are in histogram.h.

#ifndef BASE_METRICS_HISTOGRAM_BASE_H_
#define BASE_METRICS_HISTOGRAM_BASE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/time/time.h"
#include "base/values/values.h"

namespace base {

class AlignedPayloadReader;
class AlignedPayloadWriter;
class HistogramSamples;

using HistogramSample = int32_t;
using HistogramCount = int32_t;

enum HistogramType : int32_t {
  HISTOGRAM = 0,
  LINEAR_HISTOGRAM = 1,
  BOOLEAN_HISTOGRAM = 2,
  CUSTOM_HISTOGRAM = 3,
  SPARSE_HISTOGRAM = 4,
  DUMMY_HISTOGRAM = 5,
};

// The identifier text of `type`; any other value reports a not-reached
// diagnostic and gives "UNKNOWN".
std::string HistogramTypeToString(HistogramType type);

// The first 8 bytes of the MD5 digest of `name`, read big-endian.
uint64_t HashMetricName(std::string_view name);
// The first 4 bytes of the same digest, read big-endian.
uint32_t HashMetricNameAs32Bits(std::string_view name);

// A copy of `name` interned in a process-wide set that is never freed; equal
// names give the same pointer. Thread-safe.
const char* GetPermanentName(std::string_view name);

class HistogramBase {
 public:
  using Sample = HistogramSample;
  using Count = HistogramCount;

  static constexpr Sample kSampleType_MAX = 2147483647;

  enum Flags : int32_t {
    kNoFlags = 0,
    kUploadTargetedFlag = 0x1,
    kCallbackExistsFlag = 0x20,
    kIsPersistentFlag = 0x40,
  };

  // `name` must live until the process ends.
  explicit HistogramBase(const char* name);
  HistogramBase(const HistogramBase&) = delete;
  HistogramBase& operator=(const HistogramBase&) = delete;
  virtual ~HistogramBase();

  const char* histogram_name() const { return name_; }
  int32_t flags() const { return flags_.load(std::memory_order_relaxed); }
  // Adds bits; flags never lose bits.
  void SetFlags(int32_t flags) { flags_.fetch_or(flags, std::memory_order_relaxed); }
  void ClearFlags(int32_t flags) { flags_.fetch_and(~flags, std::memory_order_relaxed); }
  // True when every bit of `mask` is set.
  bool HasFlags(int32_t mask) const { return (flags() & mask) == mask; }

  virtual void CheckName(std::string_view name) const {}
  virtual uint64_t name_hash() const = 0;
  virtual HistogramType GetHistogramType() const = 0;
  // True when the histogram was built with these arguments.
  virtual bool HasConstructionArguments(Sample minimum,
                                        Sample maximum,
                                        size_t bucket_count) const = 0;
  // Records one sample.
  virtual void Add(Sample value) { AddCount(value, 1); }
  // Records `count` samples of `value`; a count of 0 or less is reported and
  // dropped.
  virtual void AddCount(Sample value, int count) = 0;
  virtual void AddSamples(const HistogramSamples& samples) = 0;
  // Adds a pickled sample set; false when it is malformed or does not fit.
  virtual bool AddSamplesFromPickle(AlignedPayloadReader* reader) = 0;
  // Bit set of inconsistencies of `samples` against this histogram (0 when
  // sound): 0x1 bad checksum, 0x2 unordered boundaries, 0x4 / 0x8 redundant
  // count more than 5 above / below the bucket total.
  virtual uint32_t FindCorruption(const HistogramSamples& samples) const { return 0; }
  // Unlogged plus logged samples.
  virtual std::unique_ptr<HistogramSamples> SnapshotSamples() const = 0;
  virtual std::unique_ptr<HistogramSamples> SnapshotUnloggedSamples() const = 0;
  // Moves `samples` from the unlogged to the logged set.
  virtual void MarkSamplesAsLogged(const HistogramSamples& samples) = 0;
  // Takes the unlogged samples out and adds them to the logged set.
  virtual std::unique_ptr<HistogramSamples> SnapshotDelta() = 0;
  virtual std::unique_ptr<HistogramSamples> SnapshotFinalDelta() const = 0;
  // Appends the header line, "\n" and the body of the text form.
  virtual void WriteAscii(std::string* output) const;
  // {"name", "header", "body"} of all samples.
  virtual ValueDictionary ToGraphDict() const = 0;
  virtual void SerializeInfoImpl(AlignedPayloadWriter* writer) const = 0;
  // {"type", "min", "max", "bucket_count"} as the kind has them.
  virtual ValueDictionary GetParameters() const = 0;

  // Adds the duration in whole milliseconds, clamped to the 32-bit range.
  void AddTimeMillisecondsGranularity(TimeDelta delta);
  // Adds the duration in microseconds, clamped to the 32-bit range; dropped
  // unless the tick clock is high-resolution.
  void AddTimeMicrosecondsGranularity(TimeDelta delta);

 protected:
  // Runs the process-wide and per-name sample callbacks, when any exist.
  void FindAndRunCallbacks(Sample sample) const;

 private:
  const char* const name_;
  std::atomic<int32_t> flags_{0};
};

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_BASE_H_
