// TraceRecorder: the process's in-memory trace recording, and how a test
// turns it on and reads it.
//
//   ScopedTraceRecording recording("base,log");
//   ...code with trace points...
//   std::vector<TraceEventRecord> events = recording.TakeEvents();
//
// The recorder keeps the events of the enabled categories in a bounded ring:
// when it is full the oldest event gives way and the dropped count grows. It
// interns source locations, log-message sources and bodies, and remembers the
// names of tracks, so that repeated events stay small; the lookups below
// resolve the ids an event carries. Nothing in the system starts a recording:
// tests (and tools) do.

#ifndef BASE_TRACE_EVENT_TRACE_RECORDER_H_
#define BASE_TRACE_EVENT_TRACE_RECORDER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/synchronization/lock.h"
#include "base/trace_event/trace_event.h"

namespace base::trace_event {

// What an interned source-location id stands for: function, file and line
// when the Location named them; otherwise the module that holds its program
// counter and the counter's offset in it (empty module when none was found).
struct InternedLocation {
  std::string function_name;
  std::string file_name;
  int line_number = -1;
  std::string module_path;
  uint64_t module_offset = 0;
  bool operator==(const InternedLocation&) const = default;
};

class TraceRecorder {
 public:
  static constexpr size_t kDefaultCapacity = 64 * 1024;

  // The process's recorder; lives until the process ends.
  static TraceRecorder& Get();

  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  // Starts a new recording of the categories that `category_filter` names,
  // dropping what an earlier one kept. The filter is a comma-separated list:
  // a category name, "*" (every category except "disabled-by-default-" ones),
  // or "disabled-by-default-*". A category whose name holds commas is on when
  // one of its parts is named. `capacity` (at least 1) bounds the kept events.
  void Start(std::string_view category_filter, size_t capacity = kDefaultCapacity);

  // Turns every category off; the kept events stay readable. Events that
  // arrive after this (a trace point that had already passed its test) are
  // dropped.
  void Stop();

  bool is_recording() const;

  // The kept events, oldest first; TakeEvents also empties the ring.
  std::vector<TraceEventRecord> GetEvents() const;
  std::vector<TraceEventRecord> TakeEvents();

  // Events that gave way to newer ones since Start.
  size_t dropped_event_count() const;

  // Lookups of the ids an event carries; nothing for an unknown id.
  std::optional<InternedLocation> GetInternedSourceLocation(uint64_t iid) const;
  std::optional<std::pair<std::string, int>> GetInternedLogMessageSource(uint64_t iid) const;
  std::optional<std::string> GetInternedLogMessageBody(uint64_t iid) const;
  std::optional<std::string> GetTrackName(uint64_t track_uuid) const;

  // The internal entry points of trace_event.h.
  void AddEvent(TraceEventRecord&& record, bool has_timestamp);
  uint64_t InternSourceLocation(const Location& location);
  uint64_t InternLogMessageSource(const char* file, int line);
  uint64_t InternLogMessageBody(std::string_view body);
  void RegisterTrack(uint64_t uuid, const char* name);

 private:
  TraceRecorder() = default;
  ~TraceRecorder() = delete;

  // Ids 1, 2, ... for distinct keys, and what each id stands for.
  template <typename Key, typename Entry>
  struct InternTable {
    // The id of `key`, making `make()` its value when it is new.
    template <typename K, typename Make>
    uint64_t Intern(K&& key, Make make) {
      auto it = ids.find(key);
      if (it != ids.end())
        return it->second;
      values.push_back(make());
      ids.emplace(Key(std::forward<K>(key)), values.size());
      return values.size();
    }
    std::optional<Entry> Find(uint64_t iid) const {
      if (iid == 0 || iid > values.size())
        return std::nullopt;
      return values[iid - 1];
    }
    void Clear() {
      ids.clear();
      values.clear();
    }
    std::map<Key, uint64_t, std::less<>> ids;
    std::vector<Entry> values;
  };

  mutable Lock lock_;
  bool recording_ = false;
  // The ring: `events_` grows to `capacity_`, then `next_` wraps around.
  std::vector<TraceEventRecord> events_;
  size_t capacity_ = kDefaultCapacity;
  size_t next_ = 0;
  size_t dropped_ = 0;
  // Names of the slices open on each track (thread tracks are keyed by the
  // thread id), innermost last.
  std::map<uint64_t, std::vector<std::string>> open_slices_;
  InternTable<std::tuple<std::string, std::string, int, const void*>, InternedLocation> locations_;
  InternTable<std::pair<std::string, int>, std::pair<std::string, int>> log_sources_;
  InternTable<std::string, std::string> log_bodies_;
  std::map<uint64_t, std::string> track_names_;
};

// A recording for the life of a scope: starts on construction; on
// destruction stops and drops what it kept.
class ScopedTraceRecording {
 public:
  explicit ScopedTraceRecording(std::string_view category_filter,
                                size_t capacity = TraceRecorder::kDefaultCapacity);
  ScopedTraceRecording(const ScopedTraceRecording&) = delete;
  ScopedTraceRecording& operator=(const ScopedTraceRecording&) = delete;
  ~ScopedTraceRecording();

  std::vector<TraceEventRecord> GetEvents() const { return TraceRecorder::Get().GetEvents(); }
  std::vector<TraceEventRecord> TakeEvents() { return TraceRecorder::Get().TakeEvents(); }
  TraceRecorder& recorder() { return TraceRecorder::Get(); }
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_RECORDER_H_
