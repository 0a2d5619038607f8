// StatisticsRecorder: the process-wide registry of histograms by 64-bit name
// hash and of canonical bucket boundaries. Created by the first registration
// and never destroyed; all its operations are thread-safe static functions.

#ifndef BASE_METRICS_STATISTICS_RECORDER_H_
#define BASE_METRICS_STATISTICS_RECORDER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/containers/observer_list_threadsafe.h"
#include "base/functional/callback.h"
#include "base/metrics/histogram_base.h"

namespace base {

class BucketRanges;

// Told every sample recorded into the histogram of one name, on the sequence
// that created it, for as long as it lives. Recording itself never waits for
// an observer: each sample is posted.
class ScopedHistogramSampleObserver {
 public:
  using OnSampleCallback =
      RepeatableCallback<void(const char* name, uint64_t name_hash, HistogramSample sample)>;

  // Starts observing `name`; the calling thread needs a current default
  // sequenced task runner.
  ScopedHistogramSampleObserver(std::string_view name, OnSampleCallback callback);
  ScopedHistogramSampleObserver(const ScopedHistogramSampleObserver&) = delete;
  ScopedHistogramSampleObserver& operator=(const ScopedHistogramSampleObserver&) = delete;
  ~ScopedHistogramSampleObserver();

  // Runs the callback with one sample.
  void RunCallback(const char* name, uint64_t name_hash, HistogramSample sample);

 private:
  const std::string name_;
  OnSampleCallback callback_;
};

using HistogramSampleObserverList = ObserverListThreadSafe<ScopedHistogramSampleObserver>;

class StatisticsRecorder {
 public:
  using Histograms = std::vector<HistogramBase*>;

  // Takes ownership of `histogram` and returns the one registered under its
  // name hash (freeing `histogram` when another was there first). Null stops
  // the process.
  static HistogramBase* RegisterOrDeleteDuplicate(HistogramBase* histogram);
  // Takes ownership of `ranges` and returns the canonical equal set.
  static const BucketRanges* RegisterOrDeleteDuplicateRanges(const BucketRanges* ranges);
  // The histogram registered under the name's hash, or null. Never creates the
  // recorder.
  static HistogramBase* FindHistogram(std::string_view name);
  // Whether a name hash may be recorded; true without a record checker.
  static bool ShouldRecordHistogram(uint32_t hash);
  // Every registered histogram; persistent ones only when asked.
  static Histograms GetHistograms(bool include_persistent = true);
  // The histograms whose name contains `query` (ASCII case folded unless
  // case-sensitive), in order.
  static Histograms WithName(Histograms histograms, std::string_view query, bool case_sensitive);
  // Sorted by name, byte-wise.
  static Histograms Sort(Histograms histograms);
  // Appends the text of every histogram whose name contains `query`.
  static void WriteGraph(std::string_view query, std::string* output);
  // The canonical ranges, in the set's order.
  static std::vector<const BucketRanges*> GetBucketRanges();
  // Posts the sample to the per-name observers of `name_hash`.
  static void FindAndRunHistogramCallbacks(const char* name,
                                           uint64_t name_hash,
                                           HistogramSample sample);
  // Registers the histograms of a process-wide persistent allocator; none is
  // ever installed, so this does nothing.
  static void ImportGlobalPersistentHistograms();

  // True once a per-name observer was added: histograms then look for
  // observers of their name when they record.
  static bool HaveActiveCallbacks();

 private:
  friend class ScopedHistogramSampleObserver;

  static void AddHistogramSampleObserver(std::string_view name,
                                         ScopedHistogramSampleObserver* observer);
  static void RemoveHistogramSampleObserver(std::string_view name,
                                            ScopedHistogramSampleObserver* observer);

  StatisticsRecorder();
};

}  // namespace base

#endif  // BASE_METRICS_STATISTICS_RECORDER_H_
