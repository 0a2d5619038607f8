/*
 * Connects the logging system to event tracing. One LogEventProvider lives in static storage; it
 * is made on first use through a lazy-creation state word and destroyed once by an exit hook.
 * Initialize registers it and installs OnLogMessage, which turns each line at or under the session
 * level into an event whose field descriptors point at stack data until Log returns. The enable
 * hook saves the process's minimum log severity and replaces it with one derived from the session
 * level. The disable hook restores the saved value, which OnLogMessage also uses to spot lines
 * meant only for the session.
 */
#include "base/trace_event/log_event_provider.h"

#include <execinfo.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "base/lazy_creation.h"

namespace base::trace_event {

namespace {

// Every header carries these flags. With the MOF pointer flag, the data after the header is read
// as descriptors pointing at the field data, laid out as LogEvent shows.
constexpr winsys::ULONG kEventHeaderFlags =
    winsys::WNODE_FLAG_TRACED_GUID | winsys::WNODE_FLAG_USE_MOF_PTR;

// The header and its field descriptors, contiguous as TraceEvent reads them.
struct LogEvent {
  winsys::EVENT_TRACE_HEADER header;
  winsys::MOF_FIELD fields[5];
};
// TraceEvent finds the descriptors right after the header, so any padding between the two would
// break the event.
static_assert(offsetof(LogEvent, fields) == sizeof(winsys::EVENT_TRACE_HEADER));

// Values of 2 and above are the instance address. Below 2, GetInstance tries to claim creation.
std::atomic<uintptr_t> g_instance_state{0};
// Set once by DestroyAtExit. From then on GetInstance returns null, so nothing is rebuilt during
// shutdown.
std::atomic<bool> g_destroyed{false};
// The provider is built here with placement new and is only ever destroyed, never freed.
alignas(LogEventProvider) unsigned char g_storage[sizeof(LogEventProvider)];

void SetField(winsys::MOF_FIELD* field, const void* data, size_t length) {
  // A length that does not fit the field is sent as an empty field.
  if (length > std::numeric_limits<winsys::ULONG>::max()) {
    data = nullptr;
    length = 0;
  }
  field->DataPtr = reinterpret_cast<uintptr_t>(data);
  field->Length = static_cast<winsys::ULONG>(length);
  field->DataType = 0;
}

void InitHeader(LogEvent* event, winsys::UCHAR type, winsys::UCHAR level, int field_count) {
  event->header = {};
  // Size counts the header plus the descriptors that follow it. The tests see 128 for five fields
  // and 64 for one, so each descriptor adds 16.
  event->header.Size = static_cast<uint16_t>(sizeof(winsys::EVENT_TRACE_HEADER) +
                                             field_count * sizeof(winsys::MOF_FIELD));
  event->header.Class.Type = type;
  event->header.Class.Level = level;
  event->header.Class.Version = 0;
  event->header.Guid = kLogEventId;
  event->header.Flags = kEventHeaderFlags;
}

}  // namespace

winsys::UCHAR EtwLevelForLogSeverity(LogSeverity severity) {
  // Negative severities are verbose levels: -1 gives 4 - (-1) = 5. The arithmetic is done in 64
  // bits so INT32_MIN cannot overflow, and -252 gives 256, which clamps to 255.
  if (severity < 0) {
    // Saturates: a very high verbose level must not wrap to a low ETW level
    // that every session would receive.
    const int64_t level = winsys::TRACE_LEVEL_INFORMATION - static_cast<int64_t>(severity);
    return static_cast<winsys::UCHAR>(std::min<int64_t>(level, 255));
  }
  switch (severity) {
    case LOGGING_INFO:
      return winsys::TRACE_LEVEL_INFORMATION;
    case LOGGING_WARNING:
      return winsys::TRACE_LEVEL_WARNING;
    case LOGGING_ERROR:
      return winsys::TRACE_LEVEL_ERROR;
    case LOGGING_FATAL:
      return winsys::TRACE_LEVEL_FATAL;
  }
  // Severities above FATAL, such as 4 or INT32_MAX, fall through to level 0.
  return winsys::TRACE_LEVEL_NONE;
}

LogSeverity LogSeverityForEtwLevel(winsys::UCHAR level) {
  switch (level) {
    case winsys::TRACE_LEVEL_NONE:
    case winsys::TRACE_LEVEL_FATAL:
      return LOGGING_FATAL;
    case winsys::TRACE_LEVEL_ERROR:
      return LOGGING_ERROR;
    case winsys::TRACE_LEVEL_WARNING:
      return LOGGING_WARNING;
    case winsys::TRACE_LEVEL_INFORMATION:
      return LOGGING_INFO;
  }
  // Levels 5 and up map back to verbose severities: 5 gives -1 and 255 gives -251, matching
  // EtwLevelForLogSeverity below its clamp.
  return winsys::TRACE_LEVEL_INFORMATION - static_cast<LogSeverity>(level);
}

LogEventProvider::LogEventProvider() = default;
LogEventProvider::~LogEventProvider() = default;

LogEventProvider* LogEventProvider::GetInstance() {
  if (g_destroyed.load(std::memory_order_acquire))
    return nullptr;
  uintptr_t value = g_instance_state.load(std::memory_order_acquire);
  if (value < 2) {
    if (ClaimLazyCreation(&g_instance_state)) {
      // The thread whose claim succeeds constructs the provider in g_storage. It passes the
      // address and DestroyAtExit to CompleteLazyCreation, and the state is then read again.
      CompleteLazyCreation(&g_instance_state, new (g_storage) LogEventProvider,
                           &LogEventProvider::DestroyAtExit, nullptr);
    }
    value = g_instance_state.load(std::memory_order_acquire);
  }
  return reinterpret_cast<LogEventProvider*>(value);
}

void LogEventProvider::DestroyAtExit(void*) {
  // The exchange lets the destructor run at most once. The test teardown runs the exit registry
  // and then ResetForTesting, and that second call returns here.
  if (g_destroyed.exchange(true, std::memory_order_acq_rel))
    return;
  const uintptr_t value = g_instance_state.load(std::memory_order_acquire);
  // The base destructor clears the session state and ends the registration, so the system stops
  // calling back into g_storage.
  if (value >= 2)
    reinterpret_cast<LogEventProvider*>(value)->~LogEventProvider();
}

void LogEventProvider::ResetForTesting() {
  DestroyAtExit(nullptr);
  // Zeroing the state before clearing g_destroyed makes the next GetInstance claim creation again
  // instead of returning the destroyed object.
  g_instance_state.store(0, std::memory_order_release);
  g_destroyed.store(false, std::memory_order_release);
}

winsys::ULONG LogEventProvider::Initialize(const winsys::GUID& provider_name) {
  LogEventProvider* provider = GetInstance();
  winsys::ULONG result = winsys::ERROR_INVALID_FUNCTION;
  // After the exit-time destruction the provider is null, so the result stays
  // ERROR_INVALID_FUNCTION. The handler below is still installed.
  if (provider) {
    // A second registration would leave the first one calling back into this
    // instance after it is gone.
    if (provider->registration_handle())
      provider->Unregister();
    provider->set_provider_name(provider_name);
    // A session that already lists the GUID enables the provider during Register, so
    // OnEventsEnabled can lower the minimum severity before Initialize returns.
    result = provider->Register();
  }
  SetLogMessageHandler(&LogEventProvider::OnLogMessage);
  return result;
}

bool LogEventProvider::OnLogMessage(LogSeverity severity,
                                    const char* file,
                                    int line,
                                    size_t message_start,
                                    const std::string& str) {
  const winsys::UCHAR level = EtwLevelForLogSeverity(severity);
  LogEventProvider* provider = GetInstance();
  // Filtering happens before anything is built. With no session the level is 0, so every line of
  // level 1 and up returns false and goes to the usual destinations.
  if (!provider || level > provider->enable_level())
    return false;

  // A message_start past the end gives an empty message. The length adds 1 so the NUL is sent:
  // "careful\n" is 8 bytes, sent as 9.
  const size_t start = std::min(message_start, str.size());
  const char* message = str.c_str() + start;
  const size_t message_length = str.size() - start + 1;  // with its NUL

  // The fields point at these until the event is sent.
  LogEvent event;
  // Two extra slots cover the skipped innermost frames. backtrace fills at most 34, and a full
  // capture leaves depth 32.
  void* frames[kLogEventMaxFrames + kLogEventSkippedFrames];
  uint32_t depth = 0;
  if (provider->enable_flags() & kLogEventMessageOnly) {
    InitHeader(&event, kLogEventMessageType, level, 1);
    SetField(&event.fields[0], message, message_length);
  } else {
    if (provider->enable_flags() & kLogEventStackTrace) {
      const int captured = backtrace(frames, std::size(frames));
      // Capturing no more frames than are skipped gives depth 0 and an empty address field.
      depth = captured > kLogEventSkippedFrames
                  ? static_cast<uint32_t>(captured - kLogEventSkippedFrames)
                  : 0;
    }
    const char* file_name = file ? file : "";
    InitHeader(&event, kLogEventFullType, level, 5);
    // The fields go in the order depth, addresses, source line, file, message. The address field
    // starts past the skipped frames and is depth pointers long.
    SetField(&event.fields[0], &depth, sizeof(depth));
    SetField(&event.fields[1], frames + kLogEventSkippedFrames, depth * sizeof(void*));
    SetField(&event.fields[2], &line, sizeof(line));
    SetField(&event.fields[3], file_name, strlen(file_name) + 1);
    SetField(&event.fields[4], message, message_length);
  }
  // A session that cannot take the event loses it; the line goes on.
  provider->Log(&event.header);

  // True only for a line below the minimum saved before the session lowered it. With INFO (0)
  // saved, VLOG(1) at -1 returns true and goes to the session alone.
  return severity < provider->saved_min_severity();
}

void LogEventProvider::OnEventsEnabled() {
  // Saving first lets OnEventsDisabled restore the pre-session value. With INFO (0) saved, session
  // level 5 sets the minimum to -1.
  saved_min_severity_.store(GetMinimumLogSeverity(), std::memory_order_relaxed);
  SetMinimumLogSeverity(LogSeverityForEtwLevel(enable_level()));
}

void LogEventProvider::OnEventsDisabled() {
  // Runs before the base clears the level, while the session is still recorded.
  SetMinimumLogSeverity(saved_min_severity());
}

}  // namespace base::trace_event
