/*
 * Builds each log line, applies the process-wide severity gate and sends finished lines to a
 * handler, debugger output, standard error and a log file, with all settings kept in file-scope
 * variables and no lock. A LogMessage writes its prefix when it is constructed and collects the
 * message in its stream. On destruction, Flush records a trace event, sets the FATAL crash key,
 * offers the line to the handler and then to each destination in the mask, and for FATAL stops the
 * process. The log file is either taken as a ready descriptor or opened lazily from a remembered
 * Windows-shaped name mapped to a host path, and the next line reopens it after a close or a
 * failed open. PLOG lines turn a Windows error code into text through FormatMessageW.
 */
#include "base/logging/logging.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <optional>
#include <string>

#include "base/check.h"
#include "base/debug/crash_logging.h"
#include "base/immediate_crash.h"
#include "base/logging/logging_internal.h"
#include "base/strings/string_util.h"
#include "base/strings/stringprintf.h"
#include "base/strings/utf_string_conversions.h"
#include "base/trace_event/trace_event.h"
#include "winsys/base/debug_output.h"
#include "winsys/base/eintr.h"
#include "winsys/base/format_message.h"
#include "winsys/base/last_error.h"
#include "winsys/base/local_memory.h"
#include "winsys/paths/paths.h"

namespace base {

namespace internal {

// Read by the verbose-level table, which also writes the "v" level here.
int32_t g_min_log_severity = 0;

// Negates in int64 so INT32_MIN cannot overflow: 5 gives -5, while INT32_MIN gives 2147483648,
// which is capped to INT32_MAX (2147483647).
int32_t NegateSeverity(int32_t value) {
  return static_cast<int32_t>(std::min<int64_t>(-static_cast<int64_t>(value), INT32_MAX));
}

}  // namespace internal

namespace {

using internal::g_min_log_severity;

// The file bit is set, but no file name is known until InitLogging. Until then no line reaches a
// file, and ERROR and FATAL lines still reach standard error through the fallback in Flush.
constexpr uint32_t kInitialDestinations = kLogToFile;

uint32_t g_destinations = kInitialDestinations;

bool g_log_process_id = false;
bool g_log_thread_id = false;
bool g_log_timestamp = true;
bool g_log_tickcount = false;

LogMessageHandler g_message_handler = nullptr;

// Created by the first InitLogging that gives a path; kept until exit.
std::u16string* g_log_file_name = nullptr;

// The open log descriptor, or -1 when none is open. It is closed only through
// CloseLogFileDescriptor.
int g_log_file = -1;

// Set while the FATAL crash key is written, so that a FATAL line met there
// does not recurse into it.
bool g_fatal_guard = false;

const char* const kSeverityNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};

// Writes all of `text`, retrying interrupted and short writes; gives up on
// any other error.
void WriteWhole(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    // HandleEintr repeats the call while it is interrupted. A short write advances `written` and
    // the loop sends the rest, so a 64 KiB line written into a nearly full pipe still arrives
    // whole.
    const ssize_t n = winsys::HandleEintr(
        [&] { return write(fd, text.data() + written, text.size() - written); });
    // Any other failure drops the rest of the line, and nothing reports it.
    if (n < 0)
      return;
    written += static_cast<size_t>(n);
  }
}

void CloseLogFileDescriptor() {
  if (g_log_file != -1) {
    close(g_log_file);
    g_log_file = -1;
  }
}

// True when a log file is open or was opened now. A failed open leaves no
// descriptor behind, so the next line tries again.
bool OpenLogFileIfNeeded() {
  if (g_log_file != -1)
    return true;
  if (!g_log_file_name)
    return false;
  // With the file bit cleared, nothing is opened, yet the result is success.
  if (!(g_destinations & kLogToFile))
    return true;
  // The name is Windows-shaped; the stand-in says where it lies on the host.
  const std::optional<std::string> path = winsys::ToLinuxPath(*g_log_file_name);
  if (!path)
    return false;
  const int fd = winsys::HandleEintr(
      [&] { return open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); });
  // A failed open stores -1, so the next call tries the remembered name again.
  g_log_file = fd;
  return fd >= 0;
}

uint32_t TickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Milliseconds since an unspecified start of the monotonic clock, truncated to 32 bits, so the
  // value wraps every 2^32 ms (about 49.7 days).
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms);
}

// The text after the last '\' or '/' of `path`.
const char* BaseName(const char* path) {
  // Both separators count: "a/b\\c.cc" gives "c.cc", and "dir/" gives an empty name.
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '\\' || *p == '/')
      base = p + 1;
  }
  return base;
}

}  // namespace

bool ShouldLogAtSeverity(LogSeverity severity) {
  if (severity < g_min_log_severity)
    return false;
  // Once past the minimum, ERROR and FATAL pass even with no handler and mask 0, because Flush
  // then writes them to standard error. With minimum 0, mask 0 and no handler, WARNING gives false
  // and ERROR gives true.
  return severity >= LOGGING_ERROR || g_message_handler || g_destinations != 0;
}

LogSeverity GetMinimumLogSeverity() {
  return g_min_log_severity;
}

void SetMinimumLogSeverity(LogSeverity severity) {
  // The cap keeps FATAL at or above the minimum, so it always passes: 9 stores 3. Negative values
  // are stored as they are, which lets verbose levels through the gate.
  g_min_log_severity = std::min(severity, LOGGING_FATAL);
}

void SetLogItems(bool enable_process_id,
                 bool enable_thread_id,
                 bool enable_timestamp,
                 bool enable_tickcount) {
  g_log_process_id = enable_process_id;
  g_log_thread_id = enable_thread_id;
  g_log_timestamp = enable_timestamp;
  g_log_tickcount = enable_tickcount;
}

void SetLogMessageHandler(LogMessageHandler handler) {
  g_message_handler = handler;
}

LogMessageHandler GetLogMessageHandler() {
  return g_message_handler;
}

uint32_t GetLoggingDestinations() {
  return g_destinations;
}

bool InitLogging(const LoggingSettings& settings) {
  // The verbose levels are set up on every call, even when no file is involved.
  InitVerboseLevels();
  g_destinations = settings.destinations;
  // Without the file bit, the open descriptor and the name are left as they are, though Flush
  // writes nothing to them.
  if (!(g_destinations & kLogToFile))
    return true;

  // The caller asks for a file again, so kLogToFile stays set even when the
  // old file came as a descriptor and has no name to reopen.
  CloseLogFileDescriptor();

  // The descriptor is used without any check, and success is reported.
  if (settings.log_file != -1) {
    g_log_file = settings.log_file;
    return true;
  }

  // With the file bit set, a null path and no descriptor stop the process here.
  CHECK(settings.log_file_path);
  // The string is allocated once and reused by later calls. ResetLoggingForTesting is the only
  // place that frees it.
  if (!g_log_file_name)
    g_log_file_name = new std::u16string();
  *g_log_file_name = settings.log_file_path;

  // The result of unlink is ignored, so a missing old file is no error. Any old_file_mode other
  // than kDeleteOldLogFile appends.
  if (settings.old_file_mode == kDeleteOldLogFile) {
    if (const std::optional<std::string> path = winsys::ToLinuxPath(*g_log_file_name))
      unlink(path->c_str());
  }

  // False here means only that the open failed. The name is kept, so each later line bound for the
  // file retries the open.
  return OpenLogFileIfNeeded();
}

void CloseLogFile() {
  CloseLogFileDescriptor();
  if (!g_log_file_name)
    g_destinations &= ~kLogToFile;
}

std::string SystemErrorCodeToString(uint32_t error_code) {
  char16_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER, the call allocates the text and stores its pointer
  // through the buffer argument. That is why the address of `buffer` is passed, and why the text
  // must be released with LocalFree.
  const winsys::DWORD length = winsys::FormatMessageW(
      winsys::FORMAT_MESSAGE_ALLOCATE_BUFFER | winsys::FORMAT_MESSAGE_IGNORE_INSERTS |
          winsys::FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, error_code, 0, reinterpret_cast<char16_t*>(&buffer), 0, nullptr);
  if (length == 0) {
    // The lookup's own error, read before anything else can replace it.
    return FormatString("Error (0x%lX) while retrieving error. (0x%lX)",
                        static_cast<unsigned long>(winsys::GetLastError()),
                        static_cast<unsigned long>(error_code));
  }
  // The text is copied by its length, and the system buffer is freed before any conversion.
  const std::u16string text(buffer, length);
  winsys::LocalFree(buffer);
  // Collapsing whitespace turns a system text that spans lines into one line, and the code is then
  // appended in hex. Code 5 gives "Access is denied. (0x5)", and code 87 gives "... (0x57)".
  std::string result = WideToUtf8(CollapseWhitespace(text, true));
  AppendFormat(&result, " (0x%lX)", static_cast<unsigned long>(error_code));
  return result;
}

uint32_t GetLastSystemErrorCode() {
  return winsys::GetLastError();
}

ScopedClearLastError::ScopedClearLastError()
    : last_errno_(errno), last_system_error_(winsys::GetLastError()) {
  errno = 0;
  winsys::SetLastError(0);
}

ScopedClearLastError::~ScopedClearLastError() {
  // Restores in the reverse order of saving. Because last_error_ is LogMessage's first member,
  // this runs after Flush has finished.
  winsys::SetLastError(last_system_error_);
  errno = last_errno_;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : severity_(severity), file_(file), line_(line) {
  // The prefix is written after last_error_ has already cleared errno and the last error.
  WritePrefix();
}

LogMessage::~LogMessage() {
  Flush();
}

void LogMessage::WritePrefix() {
  const char* filename = BaseName(file_);

  stream_ << '[';
  if (g_log_process_id)
    stream_ << getpid() << ':';
  if (g_log_thread_id)
    stream_ << static_cast<long>(syscall(SYS_gettid)) << ':';
  if (g_log_timestamp) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    // localtime_r fills a local tm, so concurrent lines share no static buffer.
    localtime_r(&now.tv_sec, &local);
    // The '0' fill stays for the rest of the line.
    stream_ << std::setfill('0') << std::setw(2) << 1 + local.tm_mon << std::setw(2)
            << local.tm_mday << '/' << std::setw(2) << local.tm_hour << std::setw(2) << local.tm_min
            << std::setw(2) << local.tm_sec << '.' << std::setw(3) << now.tv_nsec / 1000000 << ':';
  }
  if (g_log_tickcount)
    stream_ << TickCount() << ':';
  // Only 0 to 3 index kSeverityNames, which keeps the index in bounds. For verbose levels the
  // negation is done in int64, so INT32_MIN prints "VERBOSE2147483648".
  if (severity_ >= 0 && severity_ <= LOGGING_FATAL)
    stream_ << kSeverityNames[severity_];
  else if (severity_ > LOGGING_FATAL)
    stream_ << "UNKNOWN";
  else
    stream_ << "VERBOSE" << -static_cast<int64_t>(severity_);
  stream_ << ':' << filename << '(' << line_ << ")] ";
  // Flush, the handler and BuildCrashString use this offset to skip the prefix.
  message_start_ = stream_.view().size();
}

std::string LogMessage::BuildCrashString() const {
  // Only '\\' separates here, unlike BaseName: "..\\x/y.cc" gives "x/y.cc" here but "y.cc" in the
  // prefix.
  const char* last_backslash = strrchr(file_, '\\');
  const char* filename = last_backslash ? last_backslash + 1 : file_;
  const std::string_view text = stream_.view();
  std::string result = filename;
  result += ':';
  result += std::to_string(line_);
  result += ": ";
  // The min turns an offset past the end into an empty message rather than an out-of-range substr.
  result.append(text.substr(std::min(message_start_, text.size())));
  return result;
}

void LogMessage::Flush() {
  // The newline is added first, so the handler, the destinations, the fatal buffer and the crash
  // key all see the line ending in '\n'.
  stream_ << '\n';
  const std::string str = stream_.str();

  TRACE_EVENT_INSTANT(
      "log", "LogMessage",
      trace_event::LogMessageArg{
          file_, line_, std::string_view(str).substr(std::min(message_start_, str.size()))});

  // The guard stops recursion. A FATAL line raised while the key is being set skips the key, but
  // it is still written and still stops the process.
  if (severity_ == LOGGING_FATAL && !g_fatal_guard) {
    g_fatal_guard = true;
    // A function-local static, allocated by the first FATAL line that gets here, with a 1024-byte
    // value limit.
    static debug::CrashKeyString* const crash_key = debug::AllocateCrashKey("LOG_FATAL", 1024);
    debug::SetCrashKeyValue(crash_key, BuildCrashString());
    g_fatal_guard = false;
  }

  // The handler runs first. Returning true skips every destination, but HandleFatal below still
  // runs.
  const bool handled =
      g_message_handler && g_message_handler(severity_, file_, line_, message_start_, str);
  if (!handled) {
    if (g_destinations & kLogToDebugOutput)
      winsys::OutputDebugStringA(str.c_str());
    // Standard error also gets ERROR and FATAL lines when the mask holds no bit but the file one.
    // Mask kLogToFile with ERROR writes to standard error and the file, mask kLogToDebugOutput
    // with ERROR writes only to debug output, and mask 0 with ERROR writes to standard error.
    if ((g_destinations & kLogToStderr) ||
        ((g_destinations & ~kLogToFile) == 0 &&
         (severity_ == LOGGING_ERROR || severity_ == LOGGING_FATAL))) {
      WriteWhole(STDERR_FILENO, str);
    }
    // The open happens here, so a file that failed to open or was closed is tried again for this
    // line. If it fails, the file misses the line while the other destinations still get it.
    if ((g_destinations & kLogToFile) && OpenLogFileIfNeeded())
      WriteWhole(g_log_file, str);
  }

  // Reached after the line has gone out, whether or not the handler took it.
  if (severity_ == LOGGING_FATAL)
    HandleFatal(str);
}

void LogMessage::HandleFatal(const std::string& str) const {
  // Keeps the line on the stack, where a crash dump holds it.
  char message[1024];
  // The whole buffer is overwritten before the copy, so bytes past the copied text hold no
  // leftover stack contents.
  memset(message, 0xAA, sizeof(message));
  // strlcpy keeps at most 1023 characters and a terminator, so longer lines are cut here.
  strlcpy(message, str.c_str(), sizeof(message));
  // The empty asm takes the buffer as input and declares a memory clobber. This keeps the compiler
  // from dropping the stores above, which would otherwise be dead before the crash.
  asm volatile("" : : "r"(message) : "memory");
  IMMEDIATE_CRASH();
}

SystemErrorLogMessage::SystemErrorLogMessage(const char* file,
                                             int line,
                                             LogSeverity severity,
                                             uint32_t error_code)
    : LogMessage(file, line, severity), error_code_(error_code) {}

SystemErrorLogMessage::~SystemErrorLogMessage() {
  // A derived destructor body runs before ~LogMessage, so the error text is appended before Flush
  // sends the line. error_code_ was read in the PLOG macro, before the base class cleared the last
  // error.
  stream() << ": " << SystemErrorCodeToString(error_code_);
}

void ResetLoggingForTesting() {
  // The descriptor is closed before the name is freed, and the item flags return to
  // timestamp-only, matching their initializers.
  CloseLogFileDescriptor();
  delete g_log_file_name;
  g_log_file_name = nullptr;
  g_destinations = kInitialDestinations;
  g_min_log_severity = 0;
  SetLogItems(false, false, true, false);
  g_message_handler = nullptr;
  g_fatal_guard = false;
  ResetVerboseLevelsForTesting();
}

}  // namespace base
