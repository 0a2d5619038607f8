/*
 * Holds the kind-independent parts of HistogramBase. Names are hashed by taking leading bytes of
 * their MD5 digest, and names are interned in a set that lives until the process ends. Text output
 * is built from the header and body entries of the subclass's graph dictionary. Durations are
 * clamped into 32-bit samples before they reach the virtual Add. Sample callbacks are dispatched
 * only when the callback flag is set.
 */
#include "base/metrics/histogram_base.h"

#include <limits>
#include <set>
#include <span>

#include "base/encoding/md5.h"
#include "base/logging/check_error.h"
#include "base/metrics/statistics_recorder.h"
#include "base/synchronization/lock.h"

namespace base {

std::string HistogramTypeToString(HistogramType type) {
  switch (type) {
    case HISTOGRAM:
      return "HISTOGRAM";
    case LINEAR_HISTOGRAM:
      return "LINEAR_HISTOGRAM";
    case BOOLEAN_HISTOGRAM:
      return "BOOLEAN_HISTOGRAM";
    case CUSTOM_HISTOGRAM:
      return "CUSTOM_HISTOGRAM";
    case SPARSE_HISTOGRAM:
      return "SPARSE_HISTOGRAM";
    case DUMMY_HISTOGRAM:
      return "DUMMY_HISTOGRAM";
  }
  NOTREACHED();
  return "UNKNOWN";
}

namespace {

// The first `bytes` bytes of the name's MD5 digest, big-endian.
uint64_t LeadingDigestBytes(std::string_view name, int bytes) {
  const Md5Digest digest = Md5OfSpan(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  // Each step shifts the hash left one byte and ORs in the next digest byte, so the first digest
  // byte ends up most significant; with bytes = 4 and a digest starting 12 34 56 78 (hex) the
  // result is 0x12345678.
  uint64_t hash = 0;
  for (int i = 0; i < bytes; ++i)
    hash = (hash << 8) | digest[i];
  return hash;
}

}  // namespace

uint64_t HashMetricName(std::string_view name) {
  return LeadingDigestBytes(name, 8);
}

uint32_t HashMetricNameAs32Bits(std::string_view name) {
  return static_cast<uint32_t>(LeadingDigestBytes(name, 4));
}

const char* GetPermanentName(std::string_view name) {
  // Both live until the process ends: histograms keep pointers into the set.
  static Lock* lock = new Lock();
  static auto* names = new std::set<std::string, std::less<>>();
  AutoLock hold(*lock);
  // emplace returns the existing node for a duplicate name, so equal names share one pointer, and
  // std::set nodes never move, so each returned c_str stays valid as more names are added.
  return names->emplace(name).first->c_str();
}

HistogramBase::HistogramBase(const char* name) : name_(name) {}

HistogramBase::~HistogramBase() = default;

void HistogramBase::WriteAscii(std::string* output) const {
  const ValueDictionary graph = ToGraphDict();
  if (const std::string* header = graph.FindString("header"))
    output->append(*header);
  output->append("\n");
  if (const std::string* body = graph.FindString("body"))
    output->append(*body);
}

namespace {

// Out-of-range values saturate instead of wrapping, so a delta of 3,000,000,000 ms records
// 2147483647 rather than a negative sample.
HistogramSample ClampToSample(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min())
    return std::numeric_limits<int32_t>::min();
  return static_cast<HistogramSample>(value);
}

}  // namespace

void HistogramBase::AddTimeMillisecondsGranularity(TimeDelta delta) {
  Add(ClampToSample(delta.InMilliseconds()));
}

void HistogramBase::AddTimeMicrosecondsGranularity(TimeDelta delta) {
  // Microsecond samples from a coarse clock would only be noise.
  if (TimeTicks::IsHighResolution())
    Add(ClampToSample(delta.InMicroseconds()));
}

void HistogramBase::FindAndRunCallbacks(Sample sample) const {
  // Checking the flag first skips the recorder lookup for every histogram that has no callback; a
  // callback registered while this flag is clear is not run from here.
  if (HasFlags(kCallbackExistsFlag))
    StatisticsRecorder::FindAndRunHistogramCallbacks(histogram_name(), name_hash(), sample);
}

}  // namespace base
