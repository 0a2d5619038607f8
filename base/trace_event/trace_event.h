// Trace points: slices, instants and counters written to the process's trace
// recorder (trace_recorder.h) when their category is on.
//
//   TRACE_EVENT("base", "ScopedBlockingCall", InternedSourceLocation(from_here));
//   TRACE_EVENT_INSTANT("wakeup.flow,toplevel.flow", "WaitableEvent::Signal",
//                       Flow::FromPointer(this));
//   TRACE_EVENT_BEGIN("base", "Work", "queue_name", name);  ...  TRACE_EVENT_END("base");
//   TRACE_COUNTER("disabled-by-default-sequence_manager", queue_name, size);
//
// A trace point whose category is off costs one relaxed byte load and a
// branch: no argument is evaluated. Nothing in the system depends on whether
// tracing is on. Slices nest per track (by default the calling thread's): an
// end closes the innermost open slice. A scoped slice (TRACE_EVENT) ends when
// its scope ends, and only when it began; it declares a local, so it stands
// as a statement of its own in a block, at most one per line.
//
// Arguments, after the name, in any order:
//   - "name", value pairs, recorded as debug annotations: bool, integers,
//     enums, floating point, texts, pointers, a Location (a dictionary of
//     "function_name", "file_name" and "line_number"), or an object that
//     writes itself (ConvertableToTraceFormat, kept as the bytes it wrote);
//   - InternedSourceLocation / InlineSourceLocation: the event's source
//     location;
//   - LogMessageArg: the event's log-message record;
//   - Flow / TerminatingFlow: a flow continued from / ended at this event;
//   - Track: the track the event belongs to (instead of the thread's);
//   - TimeTicks: an explicit timestamp instead of the current time.

#ifndef BASE_TRACE_EVENT_TRACE_EVENT_H_
#define BASE_TRACE_EVENT_TRACE_EVENT_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/functional/location.h"
#include "base/time/time.h"
#include "base/trace_event/trace_category.h"

namespace base::trace_event {

// An argument that writes itself, e.g. a value tree as JSON text. Its bytes
// are collected when the event is written.
class ConvertableToTraceFormat {
 public:
  virtual ~ConvertableToTraceFormat() = default;
  // Appends the argument's text to `out`.
  virtual void AppendAsTraceFormat(std::string* out) const = 0;
};

// The process-wide salt that pointer-based ids are combined with, so that
// ids do not reveal addresses. Random, fixed for the life of the process.
uint64_t TraceSalt();

// An id made from an object's address: the address exclusive-or TraceSalt().
uint64_t PointerTraceId(const void* pointer);

// A flow that starts at, or passes through, the event it is given to.
struct Flow {
  static Flow FromPointer(const void* pointer) { return Flow{PointerTraceId(pointer)}; }
  static Flow ProcessScoped(uint64_t id) { return Flow{id}; }
  uint64_t id;
};

// A flow that ends at the event it is given to.
struct TerminatingFlow {
  static TerminatingFlow FromPointer(const void* pointer) {
    return TerminatingFlow{PointerTraceId(pointer)};
  }
  static TerminatingFlow ProcessScoped(uint64_t id) { return TerminatingFlow{id}; }
  uint64_t id;
};

// A track of its own for slices and counters that do not belong to the
// calling thread. Tracks of the same name and id are the same track.
struct Track {
  // `name` is a static text.
  static Track Named(const char* name, uint64_t id = 0);
  uint64_t uuid;
  const char* name;
};

// The event's source location, interned: the event carries an id that the
// recorder maps to function, file and line (or, for a Location that only has
// a program counter, to the module and offset of that address).
struct InternedSourceLocation {
  explicit InternedSourceLocation(const Location& location) : location(location) {}
  Location location;
};

// The event's source location written into the event itself: file and
// function names only.
struct InlineSourceLocation {
  explicit InlineSourceLocation(const Location& location) : location(location) {}
  Location location;
};

// The event's log-message record: the interned source (file, line) and the
// interned message body.
struct LogMessageArg {
  const char* file;
  int line;
  std::string_view body;
};

// ---- What the recorder keeps of an event ----

enum class TracePhase : char {
  kSliceBegin = 'B',
  kSliceEnd = 'E',
  kInstant = 'I',
  kCounter = 'C',
};

struct TracedLocation {
  std::string function_name;
  std::string file_name;
  int line_number = -1;
  bool operator==(const TracedLocation&) const = default;
};

// The bytes an argument that writes itself produced.
struct TracedBytes {
  std::string bytes;
  bool operator==(const TracedBytes&) const = default;
};

using TraceArgValue = std::
    variant<bool, int64_t, uint64_t, double, std::string, const void*, TracedLocation, TracedBytes>;

struct TraceArg {
  std::string name;
  TraceArgValue value;
};

struct TraceEventRecord {
  const char* category = nullptr;  // a name of kCategoryNames
  // The event's name; for a slice end, the name of the slice it closed (empty
  // when none was open on its track).
  std::string name;
  TracePhase phase = TracePhase::kInstant;
  // Nanoseconds on the monotonic clock that TimeTicks counts.
  int64_t timestamp_ns = 0;
  int32_t thread_id = 0;
  // 0: the thread's own track.
  uint64_t track_uuid = 0;
  std::vector<TraceArg> args;
  std::vector<uint64_t> flow_ids;
  std::vector<uint64_t> terminating_flow_ids;
  // Interned ids, 0 when absent.
  uint64_t source_location_iid = 0;
  uint64_t log_message_source_iid = 0;
  uint64_t log_message_body_iid = 0;
  // Set for an inline source location.
  bool has_inline_source_location = false;
  TracedLocation inline_source_location;
  // The value of a counter event.
  double counter_value = 0;

  // The annotation of that name, or null.
  const TraceArgValue* FindArg(std::string_view arg_name) const;
};

// Nanoseconds of a TimeTicks on the trace clock (microseconds x 1000,
// saturating at the 64-bit limits).
int64_t TimeTicksToTraceNanoseconds(TimeTicks ticks);

namespace internal {

// Hands a finished event to the recorder, which stamps the time (unless an
// explicit one was given) and the thread, and keeps it while it records.
void AddTraceEvent(TraceEventRecord&& record, bool has_timestamp);

// Interning, done by the recorder; 0 while it does not record.
uint64_t InternSourceLocation(const Location& location);
uint64_t InternLogMessageSource(const char* file, int line);
uint64_t InternLogMessageBody(std::string_view body);

template <typename T>
struct IsConvertablePointer : std::false_type {};
template <typename T>
struct IsConvertablePointer<std::unique_ptr<T>>
    : std::bool_constant<std::is_base_of_v<ConvertableToTraceFormat, T>> {};
template <typename T>
struct IsConvertablePointer<T*>
    : std::bool_constant<std::is_base_of_v<ConvertableToTraceFormat, std::remove_cv_t<T>>> {};

template <typename T>
TraceArgValue ToTraceArgValue(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, bool>) {
    return value;
  } else if constexpr (std::is_enum_v<V>) {
    return ToTraceArgValue(static_cast<std::underlying_type_t<V>>(value));
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    return static_cast<int64_t>(value);
  } else if constexpr (std::is_integral_v<V>) {
    return static_cast<uint64_t>(value);
  } else if constexpr (std::is_floating_point_v<V>) {
    return static_cast<double>(value);
  } else if constexpr (std::is_convertible_v<const V&, const char*>) {
    const char* text = value;
    return std::string(text ? text : "NULL");
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<V, Location>) {
    return TracedLocation{value.function_name() ? value.function_name() : "",
                          value.file_name() ? value.file_name() : "", value.line_number()};
  } else if constexpr (std::is_base_of_v<ConvertableToTraceFormat, V>) {
    TracedBytes bytes;
    value.AppendAsTraceFormat(&bytes.bytes);
    return bytes;
  } else if constexpr (IsConvertablePointer<V>::value) {
    TracedBytes bytes;
    if (value)
      value->AppendAsTraceFormat(&bytes.bytes);
    return bytes;
  } else {
    static_assert(std::is_pointer_v<V>, "unsupported trace argument type");
    return static_cast<const void*>(value);
  }
}

inline void AddTraceArgs(TraceEventRecord&, bool&) {}

template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record, bool& has_timestamp, Flow flow, Rest&&... rest);
template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record,
                  bool& has_timestamp,
                  TerminatingFlow flow,
                  Rest&&... rest);
template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record, bool& has_timestamp, Track track, Rest&&... rest);
template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record, bool& has_timestamp, TimeTicks time, Rest&&... rest);
template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record,
                  bool& has_timestamp,
                  const InternedSourceLocation& location,
                  Rest&&... rest);
template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record,
                  bool& has_timestamp,
                  const InlineSourceLocation& location,
                  Rest&&... rest);
template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record,
                  bool& has_timestamp,
                  const LogMessageArg& message,
                  Rest&&... rest);
template <typename V, typename... Rest>
void AddTraceArgs(TraceEventRecord& record,
                  bool& has_timestamp,
                  const char* arg_name,
                  V&& value,
                  Rest&&... rest);

template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record, bool& has_timestamp, Flow flow, Rest&&... rest) {
  record.flow_ids.push_back(flow.id);
  AddTraceArgs(record, has_timestamp, std::forward<Rest>(rest)...);
}

template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record,
                  bool& has_timestamp,
                  TerminatingFlow flow,
                  Rest&&... rest) {
  record.terminating_flow_ids.push_back(flow.id);
  AddTraceArgs(record, has_timestamp, std::forward<Rest>(rest)...);
}

template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record, bool& has_timestamp, Track track, Rest&&... rest) {
  record.track_uuid = track.uuid;
  AddTraceArgs(record, has_timestamp, std::forward<Rest>(rest)...);
}

template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record, bool& has_timestamp, TimeTicks time, Rest&&... rest) {
  record.timestamp_ns = TimeTicksToTraceNanoseconds(time);
  has_timestamp = true;
  AddTraceArgs(record, has_timestamp, std::forward<Rest>(rest)...);
}

template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record,
                  bool& has_timestamp,
                  const InternedSourceLocation& location,
                  Rest&&... rest) {
  record.source_location_iid = InternSourceLocation(location.location);
  AddTraceArgs(record, has_timestamp, std::forward<Rest>(rest)...);
}

template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record,
                  bool& has_timestamp,
                  const InlineSourceLocation& location,
                  Rest&&... rest) {
  const Location& l = location.location;
  record.has_inline_source_location = true;
  record.inline_source_location = {l.function_name() ? l.function_name() : "",
                                   l.file_name() ? l.file_name() : "", -1};
  AddTraceArgs(record, has_timestamp, std::forward<Rest>(rest)...);
}

template <typename... Rest>
void AddTraceArgs(TraceEventRecord& record,
                  bool& has_timestamp,
                  const LogMessageArg& message,
                  Rest&&... rest) {
  record.log_message_source_iid = InternLogMessageSource(message.file, message.line);
  record.log_message_body_iid = InternLogMessageBody(message.body);
  AddTraceArgs(record, has_timestamp, std::forward<Rest>(rest)...);
}

template <typename V, typename... Rest>
void AddTraceArgs(TraceEventRecord& record,
                  bool& has_timestamp,
                  const char* arg_name,
                  V&& value,
                  Rest&&... rest) {
  record.args.push_back({arg_name, ToTraceArgValue(std::forward<V>(value))});
  AddTraceArgs(record, has_timestamp, std::forward<Rest>(rest)...);
}

// Builds and writes one event; only reached when the category is on.
template <typename Name, typename... Args>
__attribute__((noinline)) void WriteTraceEvent(size_t category_index,
                                               TracePhase phase,
                                               Name&& name,
                                               Args&&... args) {
  TraceEventRecord record;
  record.category = kCategoryNames[category_index];
  record.phase = phase;
  record.name = std::string_view(name);
  bool has_timestamp = false;
  AddTraceArgs(record, has_timestamp, std::forward<Args>(args)...);
  AddTraceEvent(std::move(record), has_timestamp);
}

template <typename Value, typename... Args>
__attribute__((noinline)) void WriteTraceCounter(size_t category_index,
                                                 std::string_view track_name,
                                                 Value value,
                                                 Args&&... args) {
  TraceEventRecord record;
  record.category = kCategoryNames[category_index];
  record.phase = TracePhase::kCounter;
  record.name = track_name;
  record.counter_value = static_cast<double>(value);
  bool has_timestamp = false;
  AddTraceArgs(record, has_timestamp, std::forward<Args>(args)...);
  AddTraceEvent(std::move(record), has_timestamp);
}

// The slice of TRACE_EVENT: Begin() runs only when the category is on, and
// the destructor ends the slice only when it began.
class ScopedTraceSlice {
 public:
  ScopedTraceSlice() = default;
  ScopedTraceSlice(const ScopedTraceSlice&) = delete;
  ScopedTraceSlice& operator=(const ScopedTraceSlice&) = delete;
  ~ScopedTraceSlice() {
    if (category_index_ != kNotBegun) [[unlikely]]
      End();
  }

  template <typename... Args>
  void Begin(size_t category_index, const char* name, Args&&... args) {
    category_index_ = category_index;
    WriteTraceEvent(category_index, TracePhase::kSliceBegin, name, std::forward<Args>(args)...);
  }

 private:
  static constexpr size_t kNotBegun = ~size_t{0};

  void End();

  // The category of the slice that began; kNotBegun while none did.
  size_t category_index_ = kNotBegun;
};

}  // namespace internal
}  // namespace base::trace_event

#define KV_TRACE_CONCAT_INNER(a, b) a##b
#define KV_TRACE_CONCAT(a, b) KV_TRACE_CONCAT_INNER(a, b)
#define KV_TRACE_UID(prefix) KV_TRACE_CONCAT(prefix, __LINE__)

// A slice from here to the end of the enclosing scope.
#define TRACE_EVENT(category, name, ...)                                         \
  ::base::trace_event::internal::ScopedTraceSlice KV_TRACE_UID(kv_trace_slice_); \
  if (TRACE_EVENT_CATEGORY_ENABLED(category)) [[unlikely]]                       \
  KV_TRACE_UID(kv_trace_slice_)                                                  \
      .Begin(::base::trace_event::CategoryIndex(category), name __VA_OPT__(, ) __VA_ARGS__)

#define KV_TRACE_WRITE(category, phase, name, ...)                                                 \
  do {                                                                                             \
    if (TRACE_EVENT_CATEGORY_ENABLED(category)) [[unlikely]] {                                     \
      ::base::trace_event::internal::WriteTraceEvent(::base::trace_event::CategoryIndex(category), \
                                                     phase, name __VA_OPT__(, ) __VA_ARGS__);      \
    }                                                                                              \
  } while (0)

// Begins a slice that a later TRACE_EVENT_END of the same track closes.
#define TRACE_EVENT_BEGIN(category, name, ...) \
  KV_TRACE_WRITE(category, ::base::trace_event::TracePhase::kSliceBegin, name, __VA_ARGS__)

// Ends the innermost open slice of the track (the thread's unless a Track is
// given).
#define TRACE_EVENT_END(category, ...) \
  KV_TRACE_WRITE(category, ::base::trace_event::TracePhase::kSliceEnd, "", __VA_ARGS__)

// An event without duration.
#define TRACE_EVENT_INSTANT(category, name, ...) \
  KV_TRACE_WRITE(category, ::base::trace_event::TracePhase::kInstant, name, __VA_ARGS__)

// A counter sample `value` on the counter track named `track_name`.
#define TRACE_COUNTER(category, track_name, value, ...)             \
  do {                                                              \
    if (TRACE_EVENT_CATEGORY_ENABLED(category)) [[unlikely]] {      \
      ::base::trace_event::internal::WriteTraceCounter(             \
          ::base::trace_event::CategoryIndex(category), track_name, \
          value __VA_OPT__(, ) __VA_ARGS__);                        \
    }                                                               \
  } while (0)

#endif  // BASE_TRACE_EVENT_TRACE_EVENT_H_
