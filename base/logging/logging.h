// Log lines: LOG, PLOG, VLOG and LOG_IF, the process-wide logging settings
// and the log message that builds one line.
//
// A statement builds a LogMessage only when its severity passes the gate
// (ShouldLogAtSeverity, or the file's verbose level for VLOG); the line gets
// a prefix "[pid:tid:MMDD/HHMMSS.mmm:tick:SEVERITY:file.cc(line)] " (each of
// the first four items optional), and when the statement ends it goes to the
// message handler, then to the debugger output, standard error and the log
// file as the destination mask says. A FATAL line stops the process after it
// is written. Every statement keeps the thread's errno and Windows last error.
//
// The settings are plain process-wide variables without a lock: set them at
// start-up before other threads log.

#ifndef BASE_LOGGING_LOGGING_H_
#define BASE_LOGGING_LOGGING_H_

#include <stddef.h>
#include <stdint.h>

#include <ostream>
#include <sstream>
#include <string>

#include "base/logging/vlog.h"

namespace base {

// 0 INFO, 1 WARNING, 2 ERROR, 3 FATAL, above 3 UNKNOWN; -n is verbose level n.
using LogSeverity = int32_t;

inline constexpr LogSeverity LOGGING_VERBOSE = -1;
inline constexpr LogSeverity LOGGING_INFO = 0;
inline constexpr LogSeverity LOGGING_WARNING = 1;
inline constexpr LogSeverity LOGGING_ERROR = 2;
inline constexpr LogSeverity LOGGING_FATAL = 3;

// Bits of the destination mask.
inline constexpr uint32_t kLogToFile = 1;
inline constexpr uint32_t kLogToDebugOutput = 2;
inline constexpr uint32_t kLogToStderr = 4;

// LoggingSettings::old_file_mode values.
inline constexpr int32_t kDeleteOldLogFile = 0;
inline constexpr int32_t kAppendToOldLogFile = 1;

struct LoggingSettings {
  // The new destination mask.
  uint32_t destinations = kLogToFile;
  // UTF-16, NUL-terminated; used when `log_file` is -1. Must not be null when
  // kLogToFile is set and no descriptor is given.
  const char16_t* log_file_path = nullptr;
  // kDeleteOldLogFile (0) deletes the file before opening it; any other value
  // appends to it.
  int32_t old_file_mode = kDeleteOldLogFile;
  // An open descriptor to log to (taken over: CloseLogFile closes it), or -1.
  int log_file = -1;
};

// Sees every finished line before the destinations: (severity, source file as
// the statement gave it, line, offset of the message in `str`, whole line with
// its newline). Returning true takes the line: it goes to no destination (a
// FATAL line still stops the process).
using LogMessageHandler = bool (*)(LogSeverity severity,
                                   const char* file,
                                   int line,
                                   size_t message_start,
                                   const std::string& str);

// False below the minimum severity; otherwise true for ERROR and FATAL, when a
// message handler is installed, or when the destination mask is not 0.
bool ShouldLogAtSeverity(LogSeverity severity);

LogSeverity GetMinimumLogSeverity();

// Stores min(severity, FATAL); negative values (verbose levels) are kept.
void SetMinimumLogSeverity(LogSeverity severity);

// Which prefix items the lines carry. Initially only the timestamp.
void SetLogItems(bool enable_process_id,
                 bool enable_thread_id,
                 bool enable_timestamp,
                 bool enable_tickcount);

// Installs `handler` (null removes it), replacing any previous one.
void SetLogMessageHandler(LogMessageHandler handler);
LogMessageHandler GetLogMessageHandler();

// The current destination mask (initially kLogToFile).
uint32_t GetLoggingDestinations();

// Reads the verbosity switches of the process command line, stores the
// destinations and, when kLogToFile is set, switches to the settings' log
// file: a given descriptor is used as is; otherwise the path is remembered,
// deleted first in kDeleteOldLogFile mode, and opened for appending. Returns
// false only when that file cannot be opened (later lines try again).
bool InitLogging(const LoggingSettings& settings);

// Closes the log file if open. When no log file name is known (the file came
// as a descriptor), kLogToFile is also cleared, since it cannot be reopened.
// With a name, the next line that goes to the file reopens it.
void CloseLogFile();

// The Windows error number as text: the system's message for the code (as
// FormatMessageW gives it, whitespace collapsed), a blank and "(0x<code in
// hex>)", e.g. for 2 "The system cannot find the file specified. (0x2)".
// When the lookup fails: "Error (0x<the lookup's own error>) while retrieving
// error. (0x<code>)", e.g. "Error (0x13D) ..." for a code without a message.
std::string SystemErrorCodeToString(uint32_t error_code);

// The thread's Windows last error.
uint32_t GetLastSystemErrorCode();

// Saves the thread's errno and Windows last error and sets both to 0; the
// destructor restores them (last error first, then errno).
class ScopedClearLastError {
 public:
  ScopedClearLastError();
  ScopedClearLastError(const ScopedClearLastError&) = delete;
  ScopedClearLastError& operator=(const ScopedClearLastError&) = delete;
  ~ScopedClearLastError();

 private:
  int last_errno_;
  uint32_t last_system_error_;
};

// One log line being built. The constructor writes the prefix; the statement
// writes its message into stream(); the destructor sends the line out (and
// stops the process for FATAL), then restores errno and the last error.
class LogMessage {
 public:
  // `file` is not null and outlives the message (a static text such as
  // __FILE__).
  LogMessage(const char* file, int line, LogSeverity severity);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  virtual ~LogMessage();

  std::ostream& stream() { return stream_; }
  LogSeverity severity() const { return severity_; }
  const char* file() const { return file_; }
  int line() const { return line_; }
  // Offset in the line's text where the message begins (the prefix length).
  size_t message_start() const { return message_start_; }

  // The text that describes this line for a crash report: the file's name
  // after its last '\' (a '/' does not separate here), ":", the line, ": " and
  // the message written so far.
  std::string BuildCrashString() const;

 private:
  void WritePrefix();
  void Flush();
  [[noreturn]] void HandleFatal(const std::string& str) const;

  // Declared first so that it saves the error state before anything else
  // runs and restores it after the line was sent.
  ScopedClearLastError last_error_;
  const LogSeverity severity_;
  std::ostringstream stream_;
  size_t message_start_ = 0;
  const char* const file_;
  const int line_;
};

// A log line that ends with ": " and the text of a Windows error code.
class SystemErrorLogMessage : public LogMessage {
 public:
  SystemErrorLogMessage(const char* file, int line, LogSeverity severity, uint32_t error_code);
  ~SystemErrorLogMessage() override;

 private:
  const uint32_t error_code_;
};

// Lets the stream expression of a statement be the false branch of a
// conditional whose true branch is void.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

// Restores the initial logging state (destinations, minimum severity, items,
// handler; closes the log file and forgets its name) and removes the verbose
// level table. Tests only: not safe while other threads log.
void ResetLoggingForTesting();

}  // namespace base

#define KV_LAZY_STREAM(stream, condition) \
  !(condition) ? (void)0 : ::base::LogMessageVoidify() & (stream)

#define KV_LOG_SEVERITY(severity) ::base::LOGGING_##severity

// LOG(INFO|WARNING|ERROR|FATAL) << ...;
#define LOG(severity)                                                                        \
  KV_LAZY_STREAM(::base::LogMessage(__FILE__, __LINE__, KV_LOG_SEVERITY(severity)).stream(), \
                 ::base::ShouldLogAtSeverity(KV_LOG_SEVERITY(severity)))

#define LOG_IF(severity, condition)                                                          \
  KV_LAZY_STREAM(::base::LogMessage(__FILE__, __LINE__, KV_LOG_SEVERITY(severity)).stream(), \
                 ::base::ShouldLogAtSeverity(KV_LOG_SEVERITY(severity)) && (condition))

// Like LOG, with ": " and the text of the thread's Windows last error (read
// before anything else of the statement) appended.
#define PLOG(severity)                                                                        \
  KV_LAZY_STREAM(::base::SystemErrorLogMessage(__FILE__, __LINE__, KV_LOG_SEVERITY(severity), \
                                               ::base::GetLastSystemErrorCode())              \
                     .stream(),                                                               \
                 ::base::ShouldLogAtSeverity(KV_LOG_SEVERITY(severity)))

#define PLOG_IF(severity, condition)                                                          \
  KV_LAZY_STREAM(::base::SystemErrorLogMessage(__FILE__, __LINE__, KV_LOG_SEVERITY(severity), \
                                               ::base::GetLastSystemErrorCode())              \
                     .stream(),                                                               \
                 ::base::ShouldLogAtSeverity(KV_LOG_SEVERITY(severity)) && (condition))

// VLOG(n) with n >= 1: written with severity -n when this file's verbose level
// is at least n.
#define VLOG_IS_ON(verbose_level) \
  ((verbose_level) <= ::base::GetVerboseLevelForFile(__FILE__, sizeof(__FILE__)))

#define VLOG(verbose_level)                                                         \
  KV_LAZY_STREAM(::base::LogMessage(__FILE__, __LINE__, -(verbose_level)).stream(), \
                 VLOG_IS_ON(verbose_level))

#define VLOG_IF(verbose_level, condition)                                           \
  KV_LAZY_STREAM(::base::LogMessage(__FILE__, __LINE__, -(verbose_level)).stream(), \
                 VLOG_IS_ON(verbose_level) && (condition))

#endif  // BASE_LOGGING_LOGGING_H_
