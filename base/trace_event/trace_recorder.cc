/*
 * Implements the process-wide trace recorder behind the trace-event macros. Start turns a
 * comma-separated filter into one bit per category and resets the ring, the intern tables and the
 * open-slice stacks. Trace points reach the singleton through the internal:: forwarders. AddEvent
 * stamps the time and thread, gives a slice end the name from that track's open-slice stack, and
 * stores the event in a bounded ring that overwrites the oldest entry once full. Interned ids last
 * for one recording, while track names are kept across recordings. Recorder state is guarded by
 * one lock; category bits are atomics changed with relaxed ordering.
 */
#include "base/trace_event/trace_recorder.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <limits>

#include "base/check.h"
#include "base/trace_event/module_cache.h"

namespace base::trace_event {

namespace {

// The bit of a category's enabled byte that this recorder owns.
constexpr uint8_t kRecorderBit = 1;

constexpr std::string_view kDisabledByDefaultPrefix = "disabled-by-default-";

// Caches gettid once per thread, so events do not each pay a system call.
int32_t CurrentThreadId() {
  thread_local const int32_t id = static_cast<int32_t>(gettid());
  return id;
}

int64_t TraceClockNowNanoseconds() {
  // The clock TimeTicks counts, so that explicit timestamps line up.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Whether the filter names the single category `name`.
bool FilterNames(const std::vector<std::string_view>& filter, std::string_view name) {
  // Matches a whole entry only. For example, "disabled-by-default-base" matches itself or
  // "disabled-by-default-*", but never "*".
  const bool disabled_by_default = name.starts_with(kDisabledByDefaultPrefix);
  for (std::string_view entry : filter) {
    if (entry == name)
      return true;
    if (entry == "*" && !disabled_by_default)
      return true;
    if (entry == "disabled-by-default-*" && disabled_by_default)
      return true;
  }
  return false;
}

// Trims spaces and drops empty parts: " log, base " gives {"log", "base"}, "a,,b" gives {"a",
// "b"}, and "" gives nothing. The views point into `text`, which must outlive them.
std::vector<std::string_view> SplitAtCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    while (!part.empty() && part.front() == ' ')
      part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ')
      part.remove_suffix(1);
    if (!part.empty())
      parts.push_back(part);
    if (comma == std::string_view::npos)
      return parts;
    text.remove_prefix(comma + 1);
  }
}

ModuleCache& RecorderModuleCache() {
  // Allocated once and never freed, like the recorder it serves.
  static ModuleCache* const cache = new ModuleCache;
  return *cache;
}

}  // namespace

// Linear scan; with duplicate names, the first match wins.
const TraceArgValue* TraceEventRecord::FindArg(std::string_view arg_name) const {
  for (const TraceArg& arg : args) {
    if (arg.name == arg_name)
      return &arg.value;
  }
  return nullptr;
}

uint64_t TraceSalt() {
  // Computed once per process by thread-safe static initialization, so every pointer id in a
  // process uses the same salt.
  static const uint64_t salt = [] {
    uint64_t value = 0;
    // getrandom never fails for 8 bytes once the pool is ready; a zero salt
    // would still give valid (if guessable) ids.
    if (getrandom(&value, sizeof(value), 0) != sizeof(value))
      value = 0;
    return value;
  }();
  return salt;
}

uint64_t PointerTraceId(const void* pointer) {
  return reinterpret_cast<uintptr_t>(pointer) ^ TraceSalt();
}

Track Track::Named(const char* name, uint64_t id) {
  // FNV-1a of the name, so that tracks of one name agree across calls.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char* p = name; *p; ++p) {
    hash ^= static_cast<unsigned char>(*p);
    hash *= 0x100000001b3ull;
  }
  // The id is folded in by XOR, so one name with ids 7 and 8 yields different uuids.
  Track track{hash ^ id, name};
  if (track.uuid == 0)
    track.uuid = 1;  // 0 is the thread's own track.
  // Registered on each call, but RegisterTrack keeps the first name stored for a uuid.
  TraceRecorder::Get().RegisterTrack(track.uuid, name);
  return track;
}

int64_t TimeTicksToTraceNanoseconds(TimeTicks ticks) {
  // The sub-microsecond part is lost; for example, 1.5 µs becomes 1000 ns. The bounds check comes
  // before the multiply so that it cannot overflow.
  const int64_t us = (ticks - TimeTicks()).InMicroseconds();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (us > kMax / 1000)
    return kMax;
  if (us < kMin / 1000)
    return kMin;
  return us * 1000;
}

namespace internal {

// These forwarders route the macro side into the singleton.
void AddTraceEvent(TraceEventRecord&& record, bool has_timestamp) {
  TraceRecorder::Get().AddEvent(std::move(record), has_timestamp);
}

uint64_t InternSourceLocation(const Location& location) {
  return TraceRecorder::Get().InternSourceLocation(location);
}

uint64_t InternLogMessageSource(const char* file, int line) {
  return TraceRecorder::Get().InternLogMessageSource(file, line);
}

uint64_t InternLogMessageBody(std::string_view body) {
  return TraceRecorder::Get().InternLogMessageBody(body);
}

// The record leaves the name empty and carries no timestamp. AddEvent stamps it now and names it
// from the open-slice stack.
void ScopedTraceSlice::End() {
  // The slice began while the category was on; close it even if the category
  // went off since, so that the track stays balanced.
  TraceEventRecord record;
  record.category = kCategoryNames[category_index_];
  record.phase = TracePhase::kSliceEnd;
  AddTraceEvent(std::move(record), false);
}

}  // namespace internal

TraceRecorder& TraceRecorder::Get() {
  // Never destroyed: trace points may run during process exit.
  static TraceRecorder* const recorder = new TraceRecorder;
  return *recorder;
}

void TraceRecorder::Start(std::string_view category_filter, size_t capacity) {
  // A zero capacity would leave the ring no slot, and the modulo in AddEvent would divide by zero.
  CHECK(capacity >= 1);
  // Split before taking the lock, so parsing does not block tracing threads.
  const std::vector<std::string_view> filter = SplitAtCommas(category_filter);
  AutoLock lock(lock_);
  recording_ = true;
  events_.clear();
  capacity_ = capacity;
  next_ = 0;
  dropped_ = 0;
  open_slices_.clear();
  locations_.Clear();
  log_sources_.Clear();
  log_bodies_.Clear();
  for (size_t i = 0; i < kCategoryCount; ++i) {
    bool enabled = false;
    // A comma-joined category name is on when any of its parts passes the filter.
    for (std::string_view part : SplitAtCommas(kCategoryNames[i]))
      enabled = enabled || FilterNames(filter, part);
    if (enabled)
      internal::g_category_enabled[i].fetch_or(kRecorderBit, std::memory_order_relaxed);
    else
      internal::g_category_enabled[i].fetch_and(~kRecorderBit, std::memory_order_relaxed);
  }
}

// Kept events and intern tables stay in place for reading until the next Start.
void TraceRecorder::Stop() {
  AutoLock lock(lock_);
  recording_ = false;
  for (std::atomic<uint8_t>& enabled : internal::g_category_enabled)
    enabled.fetch_and(~kRecorderBit, std::memory_order_relaxed);
}

bool TraceRecorder::is_recording() const {
  AutoLock lock(lock_);
  return recording_;
}

// Before the ring fills, `next_` stays 0, so order is insertion order. For example, capacity 3
// after five events holds [3, 4, 2] with `next_` 2, which reads out as 2, 3, 4.
std::vector<TraceEventRecord> TraceRecorder::GetEvents() const {
  AutoLock lock(lock_);
  std::vector<TraceEventRecord> result;
  result.reserve(events_.size());
  // Once the ring is full, `next_` is the oldest event.
  for (size_t i = 0; i < events_.size(); ++i)
    result.push_back(events_[(next_ + i) % events_.size()]);
  return result;
}

// Moves the events out in the same oldest-first order and resets the ring; the dropped count is
// kept.
std::vector<TraceEventRecord> TraceRecorder::TakeEvents() {
  AutoLock lock(lock_);
  std::vector<TraceEventRecord> result;
  result.reserve(events_.size());
  for (size_t i = 0; i < events_.size(); ++i)
    result.push_back(std::move(events_[(next_ + i) % events_.size()]));
  events_.clear();
  next_ = 0;
  return result;
}

size_t TraceRecorder::dropped_event_count() const {
  AutoLock lock(lock_);
  return dropped_;
}

std::optional<InternedLocation> TraceRecorder::GetInternedSourceLocation(uint64_t iid) const {
  AutoLock lock(lock_);
  return locations_.Find(iid);
}

std::optional<std::pair<std::string, int>> TraceRecorder::GetInternedLogMessageSource(
    uint64_t iid) const {
  AutoLock lock(lock_);
  return log_sources_.Find(iid);
}

std::optional<std::string> TraceRecorder::GetInternedLogMessageBody(uint64_t iid) const {
  AutoLock lock(lock_);
  return log_bodies_.Find(iid);
}

std::optional<std::string> TraceRecorder::GetTrackName(uint64_t track_uuid) const {
  AutoLock lock(lock_);
  auto it = track_names_.find(track_uuid);
  if (it == track_names_.end())
    return std::nullopt;
  return it->second;
}

// The timestamp and thread id are taken before the lock, so waiting for it does not shift the
// stamp. The recording check comes under the lock, so events arriving after Stop are dropped.
void TraceRecorder::AddEvent(TraceEventRecord&& record, bool has_timestamp) {
  if (!has_timestamp)
    record.timestamp_ns = TraceClockNowNanoseconds();
  record.thread_id = CurrentThreadId();

  AutoLock lock(lock_);
  if (!recording_)
    return;
  // Thread ids are 32-bit and positive; named tracks are hashes, which keeps
  // the two kinds of key apart in practice.
  const uint64_t track_key =
      record.track_uuid ? record.track_uuid : static_cast<uint32_t>(record.thread_id);
  // A begin pushes its name. An end pops the innermost name on the same track, or gets an empty
  // name when none is open, for example when its begin came before a Start cleared the stacks.
  if (record.phase == TracePhase::kSliceBegin) {
    open_slices_[track_key].push_back(record.name);
  } else if (record.phase == TracePhase::kSliceEnd) {
    auto it = open_slices_.find(track_key);
    if (it != open_slices_.end() && !it->second.empty()) {
      record.name = std::move(it->second.back());
      it->second.pop_back();
      if (it->second.empty())
        open_slices_.erase(it);
    } else {
      record.name.clear();
    }
  }
  // The ring grows until full; after that, each event replaces the oldest slot and counts as one
  // dropped.
  if (events_.size() < capacity_) {
    events_.push_back(std::move(record));
    return;
  }
  events_[next_] = std::move(record);
  next_ = (next_ + 1) % capacity_;
  ++dropped_;
}

// The key is built before the lock. A named key stores a null counter, and an unnamed key stores
// empty strings, line -1 and the counter. When not recording, 0 is returned and nothing is stored.
// The callback runs only for a new key, so module lookup happens once per distinct counter.
uint64_t TraceRecorder::InternSourceLocation(const Location& location) {
  const bool named = location.function_name() && location.file_name();
  std::tuple<std::string, std::string, int, const void*> key(
      named ? location.function_name() : "", named ? location.file_name() : "",
      named ? location.line_number() : -1, named ? nullptr : location.program_counter());
  AutoLock lock(lock_);
  if (!recording_)
    return 0;
  return locations_.Intern(key, [&] {
    InternedLocation interned;
    if (named) {
      interned.function_name = std::get<0>(key);
      interned.file_name = std::get<1>(key);
      interned.line_number = std::get<2>(key);
      return interned;
    }
    const uintptr_t pc = reinterpret_cast<uintptr_t>(location.program_counter());
    if (const ModuleCache::Module* module = RecorderModuleCache().GetModuleForAddress(pc)) {
      interned.module_path = module->path;
      interned.module_offset = pc - module->base_address;
    } else {
      // When no module holds the counter, the raw address is kept as the offset, with an empty
      // module path.
      interned.module_offset = pc;
    }
    return interned;
  });
}

uint64_t TraceRecorder::InternLogMessageSource(const char* file, int line) {
  // A null file is stored as an empty name.
  std::pair<std::string, int> key(file ? file : "", line);
  AutoLock lock(lock_);
  if (!recording_)
    return 0;
  return log_sources_.Intern(key, [&] { return key; });
}

uint64_t TraceRecorder::InternLogMessageBody(std::string_view body) {
  AutoLock lock(lock_);
  if (!recording_)
    return 0;
  // The std::less<> comparator lets the string_view look up std::string keys without a copy; a
  // string is built only for a new body.
  return log_bodies_.Intern(body, [&] { return std::string(body); });
}

void TraceRecorder::RegisterTrack(uint64_t uuid, const char* name) {
  AutoLock lock(lock_);
  track_names_.try_emplace(uuid, name);
}

ScopedTraceRecording::ScopedTraceRecording(std::string_view category_filter, size_t capacity) {
  TraceRecorder::Get().Start(category_filter, capacity);
}

ScopedTraceRecording::~ScopedTraceRecording() {
  // Stop comes first so that no late event lands after the ring is emptied. TakeEvents then
  // discards what this recording kept.
  TraceRecorder::Get().Stop();
  TraceRecorder::Get().TakeEvents();
}

}  // namespace base::trace_event
