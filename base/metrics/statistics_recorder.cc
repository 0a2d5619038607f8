/*
 * Keeps one process-wide registry of histograms by name hash, bucket ranges deduplicated by
 * content, and sample observer lists by name hash. All of it sits behind one lock and is created
 * on the first registration or observer. Registration returns the object already held for an equal
 * key and deletes the duplicate outside the lock, so callers must use the returned pointer.
 * kCallbackExistsFlag links histograms to observers: it is set on a histogram whose name has an
 * observer list and cleared when the name loses its last observer. Delivery copies the list under
 * the lock and notifies outside it.
 */
#include "base/metrics/statistics_recorder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "base/at_exit.h"
#include "base/check.h"
#include "base/logging/logging.h"
#include "base/metrics/bucket_ranges.h"
#include "base/synchronization/lock.h"

namespace base {
namespace {

// Hashing by checksum and comparing with Equals means two separately built ranges with the same
// contents fall into one set entry.
struct RangesHash {
  size_t operator()(const BucketRanges* ranges) const { return ranges->checksum(); }
};
struct RangesEqual {
  bool operator()(const BucketRanges* a, const BucketRanges* b) const { return a->Equals(b); }
};

struct Recorder {
  Recorder() {
    histograms.max_load_factor(1.0f);
    ranges.max_load_factor(1.0f);
  }
  std::unordered_map<uint64_t, HistogramBase*> histograms;
  // Per-name sample observers by name hash. A list, once made, stays.
  std::unordered_map<uint64_t, scoped_refptr<HistogramSampleObserverList>> observers;
  std::unordered_set<const BucketRanges*, RangesHash, RangesEqual> ranges;
};

// Allocated once and never destroyed, so the lock stays usable by code that runs during exit, such
// as the at-exit dump.
Lock& RecorderLock() {
  static Lock* lock = new Lock();
  return *lock;
}

// Created lazily under the lock and never reset in this file, so once non-null it stays valid.
Recorder* g_recorder = nullptr;
std::atomic<bool> g_have_active_callbacks{false};
bool g_dump_registered = false;

// Writes every registered histogram to the verbose log; the empty query selects all of them.
void DumpHistogramsAtExit(void*) {
  std::string output;
  StatisticsRecorder::WriteGraph("", &output);
  VLOG(1) << output;
}

// Called with the lock held.
Recorder* EnsureRecorderLocked() {
  if (!g_recorder) {
    g_recorder = new Recorder();
    // The exit dump is decided once, by the verbosity at creation.
    if (!g_dump_registered && VLOG_IS_ON(1)) {
      g_dump_registered = true;
      AtExitRegistry::RegisterCallback(&DumpHistogramsAtExit, nullptr);
    }
  }
  return g_recorder;
}

}  // namespace

// operator[] creates the map slot, which is filled on first registration. A later histogram with
// the same name hash gets the first one back and is deleted after the lock is released, unless it
// is that same object. A new histogram whose name already has an observer list receives
// kCallbackExistsFlag.
HistogramBase* StatisticsRecorder::RegisterOrDeleteDuplicate(HistogramBase* histogram) {
  CHECK(histogram);
  const uint64_t hash = histogram->name_hash();
  HistogramBase* registered;
  {
    AutoLock hold(RecorderLock());
    Recorder* recorder = EnsureRecorderLocked();
    HistogramBase*& entry = recorder->histograms[hash];
    if (!entry) {
      entry = histogram;
      if (recorder->observers.count(hash))
        histogram->SetFlags(HistogramBase::kCallbackExistsFlag);
      return histogram;
    }
    registered = entry;
  }
  if (registered != histogram)
    delete histogram;
  return registered;
}

const BucketRanges* StatisticsRecorder::RegisterOrDeleteDuplicateRanges(
    const BucketRanges* ranges) {
  const BucketRanges* canonical;
  {
    AutoLock hold(RecorderLock());
    // insert returns the element already present with equal contents, or else the new one. A
    // duplicate is deleted outside the lock.
    canonical = *EnsureRecorderLocked()->ranges.insert(ranges).first;
  }
  if (canonical != ranges)
    delete ranges;
  return canonical;
}

// Returns null before anything has registered or when no histogram has that name hash. Lookup is
// by hash alone, so names that collide share one entry.
HistogramBase* StatisticsRecorder::FindHistogram(std::string_view name) {
  const uint64_t hash = HashMetricName(name);
  ImportGlobalPersistentHistograms();
  AutoLock hold(RecorderLock());
  if (!g_recorder)
    return nullptr;
  auto it = g_recorder->histograms.find(hash);
  return it == g_recorder->histograms.end() ? nullptr : it->second;
}

bool StatisticsRecorder::ShouldRecordHistogram(uint32_t hash) {
  // No record checker is ever installed.
  return true;
}

// Copies pointers in the map's unspecified order. With include_persistent false, histograms
// carrying kIsPersistentFlag are left out.
StatisticsRecorder::Histograms StatisticsRecorder::GetHistograms(bool include_persistent) {
  ImportGlobalPersistentHistograms();
  Histograms result;
  AutoLock hold(RecorderLock());
  if (!g_recorder)
    return result;
  for (const auto& [hash, histogram] : g_recorder->histograms) {
    if (include_persistent || !histogram->HasFlags(HistogramBase::kIsPersistentFlag))
      result.push_back(histogram);
  }
  return result;
}

namespace {

// Folds only the letters A to Z; all other bytes, including non-ASCII ones, are kept as they are.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Keeps the histograms whose name contains `query` as a substring, folding both sides when
// case_sensitive is false; for example, "foo" keeps "Net.FooBar". An empty query keeps every
// histogram, since every string contains it.
StatisticsRecorder::Histograms StatisticsRecorder::WithName(Histograms histograms,
                                                            std::string_view query,
                                                            bool case_sensitive) {
  const std::string folded_query = case_sensitive ? std::string(query) : LowerAscii(query);
  std::erase_if(histograms, [&](const HistogramBase* h) {
    const std::string_view name = h->histogram_name();
    if (case_sensitive)
      return name.find(query) == std::string_view::npos;
    return LowerAscii(name).find(folded_query) == std::string::npos;
  });
  return histograms;
}

// Orders by byte-wise strcmp of the names, so uppercase letters sort before lowercase.
StatisticsRecorder::Histograms StatisticsRecorder::Sort(Histograms histograms) {
  std::sort(histograms.begin(), histograms.end(),
            [](const HistogramBase* a, const HistogramBase* b) {
              return std::strcmp(a->histogram_name(), b->histogram_name()) < 0;
            });
  return histograms;
}

// Matching here is case-sensitive. The header line names the query or, when the query is empty,
// announces all histograms.
void StatisticsRecorder::WriteGraph(std::string_view query, std::string* output) {
  if (query.empty()) {
    output->append("Collections of all histograms\n");
  } else {
    output->append("Collections of histograms for ");
    output->append(query);
    output->append("\n");
  }
  for (const HistogramBase* histogram : Sort(WithName(GetHistograms(true), query, true))) {
    histogram->WriteAscii(output);
    output->append("\n");
  }
}

// A snapshot of the canonical ranges in set order; empty before the recorder exists.
std::vector<const BucketRanges*> StatisticsRecorder::GetBucketRanges() {
  AutoLock hold(RecorderLock());
  if (!g_recorder)
    return {};
  return std::vector<const BucketRanges*>(g_recorder->ranges.begin(), g_recorder->ranges.end());
}

void StatisticsRecorder::FindAndRunHistogramCallbacks(const char* name,
                                                      uint64_t name_hash,
                                                      HistogramSample sample) {
  // Holding a reference keeps the list alive after the lock is released.
  scoped_refptr<HistogramSampleObserverList> observers;
  {
    AutoLock hold(RecorderLock());
    if (!g_recorder)
      return;
    auto it = g_recorder->observers.find(name_hash);
    if (it == g_recorder->observers.end())
      return;
    observers = it->second;
  }
  // Posted outside the recorder lock: posting may record histograms itself.
  observers->Notify(
      Location("FindAndRunHistogramCallbacks", "..\\..\\base\\metrics\\statistics_recorder", 431),
      &ScopedHistogramSampleObserver::RunCallback, name, name_hash, sample);
}

void StatisticsRecorder::AddHistogramSampleObserver(std::string_view name,
                                                    ScopedHistogramSampleObserver* observer) {
  // The list is created on first use. If the name's histogram is already registered, a second
  // locked section flags it after the observer joins; a histogram registered later gets the flag
  // in RegisterOrDeleteDuplicate.
  const uint64_t hash = HashMetricName(name);
  scoped_refptr<HistogramSampleObserverList> observers;
  {
    AutoLock hold(RecorderLock());
    scoped_refptr<HistogramSampleObserverList>& entry = EnsureRecorderLocked()->observers[hash];
    if (!entry)
      entry = MakeRefCounted<HistogramSampleObserverList>();
    observers = entry;
  }
  // Outside the recorder lock: joining during a delivery posts a task. A
  // name's list stays in the map once made, so it cannot be orphaned here.
  observers->AddObserver(observer);
  {
    AutoLock hold(RecorderLock());
    auto histogram = g_recorder->histograms.find(hash);
    if (histogram != g_recorder->histograms.end())
      histogram->second->SetFlags(HistogramBase::kCallbackExistsFlag);
  }
  // Never stored false in this file, so it stays true after the last observer leaves.
  g_have_active_callbacks.store(true, std::memory_order_relaxed);
}

void StatisticsRecorder::RemoveHistogramSampleObserver(std::string_view name,
                                                       ScopedHistogramSampleObserver* observer) {
  const uint64_t hash = HashMetricName(name);
  AutoLock hold(RecorderLock());
  // A true result from RemoveObserver means the name still has observers, so nothing changes.
  // Otherwise the flag is cleared, while the now-empty list stays in the map.
  auto entry = g_recorder->observers.find(hash);
  if (entry == g_recorder->observers.end() || entry->second->RemoveObserver(observer))
    return;
  // The name's last observer: recording stops looking for observers.
  auto histogram = g_recorder->histograms.find(hash);
  if (histogram != g_recorder->histograms.end())
    histogram->second->ClearFlags(HistogramBase::kCallbackExistsFlag);
}

// Observation lasts exactly as long as this object: the constructor joins the name's list and the
// destructor leaves it.
ScopedHistogramSampleObserver::ScopedHistogramSampleObserver(std::string_view name,
                                                             OnSampleCallback callback)
    : name_(name), callback_(std::move(callback)) {
  StatisticsRecorder::AddHistogramSampleObserver(name_, this);
}

ScopedHistogramSampleObserver::~ScopedHistogramSampleObserver() {
  StatisticsRecorder::RemoveHistogramSampleObserver(name_, this);
}

void ScopedHistogramSampleObserver::RunCallback(const char* name,
                                                uint64_t name_hash,
                                                HistogramSample sample) {
  // A copy keeps the callback's state alive should it end this observer.
  OnSampleCallback callback = callback_;
  callback.Run(name, name_hash, sample);
}

// Has an empty body, so the calls in FindHistogram and GetHistograms import nothing.
void StatisticsRecorder::ImportGlobalPersistentHistograms() {}

// A relaxed load that returns false only until the first observer has been added.
bool StatisticsRecorder::HaveActiveCallbacks() {
  return g_have_active_callbacks.load(std::memory_order_relaxed);
}

}  // namespace base
