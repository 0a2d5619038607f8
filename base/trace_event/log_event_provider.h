// LogEventProvider: sends the process's log lines as event-tracing events
// while a trace session listens, and lets the session's level set the
// process's minimum log severity.
//
// LogEventProvider::Initialize(guid) registers the process's one provider and
// installs OnLogMessage as the log message handler. While a session enables
// the provider at level L with flags F:
//   - the minimum log severity follows L (LogSeverityForEtwLevel) and comes
//     back to its earlier value when the session disables the provider;
//   - each line whose ETW level (EtwLevelForLogSeverity) is at most L is sent
//     in the log event class kLogEventId: with F & kLogEventMessageOnly as a
//     type 10 event holding only the message, else as a type 12 event holding
//     the stack (captured when F & kLogEventStackTrace), the source line, the
//     file and the message;
//   - a line that passed only because the session lowered the minimum
//     severity goes to the session alone; other lines also reach the usual
//     destinations.
// The instance lives in static storage and is destroyed by the AtExitRegistry;
// after that no new one is made and the handler sends nothing.

#ifndef BASE_TRACE_EVENT_LOG_EVENT_PROVIDER_H_
#define BASE_TRACE_EVENT_LOG_EVENT_PROVIDER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "base/logging/logging.h"
#include "base/trace_event/etw_trace_provider.h"
#include "winsys/etw/etw.h"

namespace base::trace_event {

// The event class of log events: {7FE69228-633E-4F06-80C1-527FEA23E3A7}.
inline constexpr winsys::GUID kLogEventId = {0x7fe69228,
                                             0x633e,
                                             0x4f06,
                                             {0x80, 0xc1, 0x52, 0x7f, 0xea, 0x23, 0xe3, 0xa7}};

// Event types of the log event class.
inline constexpr winsys::UCHAR kLogEventMessageType = 10;  // the message only
inline constexpr winsys::UCHAR kLogEventFullType = 12;     // stack, line, file, message

// Enable flags the provider understands.
inline constexpr winsys::ULONG kLogEventStackTrace = 1;
inline constexpr winsys::ULONG kLogEventMessageOnly = 2;

// Frames a full event carries at most, and the innermost frames left out
// (the handler and the line's flush).
inline constexpr int kLogEventMaxFrames = 32;
inline constexpr int kLogEventSkippedFrames = 2;

// The ETW level of a log line: verbose level n gives 4 + n (at most 255),
// INFO 4, WARNING 3, ERROR 2, FATAL 1, above FATAL 0.
winsys::UCHAR EtwLevelForLogSeverity(LogSeverity severity);

// The minimum log severity a session's level asks for: 0 and 1 give FATAL,
// 2 ERROR, 3 WARNING, 4 INFO, 5 and above 4 - level (verbose levels).
LogSeverity LogSeverityForEtwLevel(winsys::UCHAR level);

class LogEventProvider : public EtwTraceProvider {
 public:
  LogEventProvider(const LogEventProvider&) = delete;
  LogEventProvider& operator=(const LogEventProvider&) = delete;

  // Makes (or finds) the instance, stores `provider_name`, registers it and
  // installs OnLogMessage as the log message handler. The result is
  // Register's: ERROR_INVALID_NAME for an all-zero GUID, else the
  // registration's error; the handler is installed either way. Called again,
  // the earlier registration ends first (as when its session disables it).
  // After the exit-time destruction: ERROR_INVALID_FUNCTION, nothing made.
  static winsys::ULONG Initialize(const winsys::GUID& provider_name);

  // The log message handler. True when the line went to the session only.
  static bool OnLogMessage(LogSeverity severity,
                           const char* file,
                           int line,
                           size_t message_start,
                           const std::string& str);

  // The instance, made on first use; null after DestroyAtExit.
  static LogEventProvider* GetInstance();

  // The at-exit hook: destroys the instance when one exists; none is made
  // afterwards.
  static void DestroyAtExit(void* unused);

  // Tests only: destroys a live instance and lets the next use make a new
  // one. Not safe while other threads log or an AtExitRegistry that holds
  // DestroyAtExit is still to run.
  static void ResetForTesting();

  // The minimum log severity saved when a session enabled the provider.
  LogSeverity saved_min_severity() const {
    return saved_min_severity_.load(std::memory_order_relaxed);
  }

 protected:
  void OnEventsEnabled() override;
  void OnEventsDisabled() override;

 private:
  LogEventProvider();
  ~LogEventProvider() override;

  std::atomic<LogSeverity> saved_min_severity_{0};
};

// The name the setup program's entry uses for the same provider.
using EtwLogProvider = LogEventProvider;

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_LOG_EVENT_PROVIDER_H_
