/*
 * Builds the log messages behind the reporting checks and picks their severity. Each factory
 * allocates a message, writes its opening text, and hands it to a CheckError that owns it.
 * Destroying the CheckError deletes the message: for a non-fatal report, the ReportLogMessage
 * destructor first sets crash keys and requests a dump, and then the base LogMessage writes the
 * line. A FATAL CheckError then crashes the process.
 */
#include "base/logging/check_error.h"

#include <cstring>
#include <optional>
#include <string>

#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/feature_list.h"
#include "base/features.h"
#include "base/immediate_crash.h"
#include "base/strings/number_conversions.h"
#include "base/strings/string_util.h"
#include "base/time/time.h"

namespace base {

namespace {

constexpr TimeDelta kTimeBetweenDumps = TimeDelta::Days(30);

// The comparison is strictly below. With 125 current, milestone 124 is FATAL and 125 is ERROR, and
// kNoMilestone (-1) is therefore FATAL here.
bool IsFatalAtMilestone(int milestone) {
  return milestone < kCurrentMilestone;
}

void RecordNonFatalDump(debug::CrashKeyString* message_key,
                        const std::string& crash_string,
                        const Location& location,
                        int milestone) {
  // Function-static, so it is allocated on the first non-fatal dump and shared by every later one.
  static debug::CrashKeyString* const milestone_key =
      debug::AllocateCrashKey("Logging-FATAL_MILESTONE", 32);
  // Declared in this order so that the message key is cleared first.
  std::optional<debug::ScopedCrashKey> scoped_milestone;
  // With kNoMilestone the milestone key stays unset, so NotReached and DumpWillBeCheck reports
  // carry only their message key.
  if (milestone != kNoMilestone)
    scoped_milestone.emplace(milestone_key, FormatDecimal(milestone));
  debug::ScopedCrashKey scoped_message(message_key, crash_string);

  // Keeps the text on the stack, where a dump holds it.
  char message[1024];
  // The buffer is zeroed first, and strlcpy cuts the text at 1023 bytes and terminates it. The
  // empty asm takes the buffer with a memory clobber, which stops these stores from being removed
  // as unused.
  memset(message, 0, sizeof(message));
  strlcpy(message, crash_string.c_str(), sizeof(message));
  asm volatile("" : : "r"(message) : "memory");

  debug::DumpWithoutCrashing(location, kTimeBetweenDumps);
}

// The line of a failed check or not-reached report; a non-fatal one asks for
// a dump, with its text in the crash key `kMessageKey`, before the line is
// written.
template <const char* kMessageKey>
class ReportLogMessage : public LogMessage {
 public:
  ReportLogMessage(const Location& location, LogSeverity severity, int milestone)
      : LogMessage(location.file_name(), location.line_number(), severity),
        location_(location),
        milestone_(milestone) {}

  ~ReportLogMessage() override {
    // A FATAL line skips the dump, and ~CheckError crashes right after the line is written.
    if (severity() == LOGGING_FATAL)
      return;
    // Each template instance has its own static, so check reports and not-reached reports use
    // separate keys.
    static debug::CrashKeyString* const key = debug::AllocateCrashKey(kMessageKey, 1024);
    RecordNonFatalDump(key, BuildCrashString(), location_, milestone_);
  }

 private:
  const Location location_;
  const int milestone_;
};

constexpr char kCheckMessageKey[] = "Logging-DUMP_WILL_BE_CHECK_MESSAGE";
constexpr char kNotReachedMessageKey[] = "Logging-NOTREACHED_MESSAGE";

using CheckLogMessage = ReportLogMessage<kCheckMessageKey>;
using NotReachedLogMessage = ReportLogMessage<kNotReachedMessageKey>;

}  // namespace

CheckError CheckError::Check(const char* condition, int milestone, const Location& location) {
  const LogSeverity severity = IsFatalAtMilestone(milestone) ? LOGGING_FATAL : LOGGING_ERROR;
  LogMessage* log_message = new CheckLogMessage(location, severity, milestone);
  log_message->stream() << "Check failed: " << condition << ". ";
  return CheckError(log_message);
}

CheckError CheckError::DumpWillBeCheck(const char* condition, const Location& location) {
  LogMessage* log_message = new CheckLogMessage(location, LOGGING_ERROR, kNoMilestone);
  log_message->stream() << "Check failed: " << condition << ". ";
  return CheckError(log_message);
}

CheckError CheckError::PCheck(const char* condition, const Location& location) {
  // Read before the allocation and stream writes below, so the code reported is the one the failed
  // call left.
  const uint32_t error_code = GetLastSystemErrorCode();
  LogMessage* log_message = new SystemErrorLogMessage(location.file_name(), location.line_number(),
                                                      LOGGING_FATAL, error_code);
  log_message->stream() << "Check failed: " << condition << ". ";
  return CheckError(log_message);
}

CheckError CheckError::PCheck(const Location& location) {
  return PCheck("", location);
}

CheckError CheckError::NotReached(const Location& location) {
  LogMessage* log_message = new NotReachedLogMessage(location, LOGGING_ERROR, kNoMilestone);
  log_message->stream() << "NOTREACHED hit. ";
  return CheckError(log_message);
}

CheckError CheckError::NotReachedAsCheck(int milestone, const Location& location) {
  bool fatal;
  if (milestone == kNoMilestone) {
    // Without a FeatureList the feature is not consulted, and the report is ERROR.
    fatal = FeatureList::GetInstance() && FeatureList::IsEnabled(features::kNotReachedIsFatal);
  } else {
    fatal = IsFatalAtMilestone(milestone);
  }
  LogMessage* log_message =
      new NotReachedLogMessage(location, fatal ? LOGGING_FATAL : LOGGING_ERROR, milestone);
  log_message->stream() << "Check failed: false. ";
  return CheckError(log_message);
}

CheckError::CheckError(LogMessage* log_message) : log_message_(log_message) {}

CheckError::~CheckError() {
  LogMessage* log_message = log_message_;
  log_message_ = nullptr;
  // The severity is read before the delete, since the message is gone afterwards. The crash comes
  // only after deleting has sent the line.
  const LogSeverity severity = log_message->severity();
  delete log_message;
  if (severity == LOGGING_FATAL)
    IMMEDIATE_CRASH();
}

std::ostream& CheckError::stream() {
  return log_message_->stream();
}

void TriggerNotReached() {
  // The fixed location gives every call the same file and line, 375, in both the line and the
  // crash key. The temporary CheckError dies at the end of this statement, so the line is sent
  // before the function returns.
  CheckError::NotReachedAsCheck(kNoMilestone, Location("TriggerNotReached", "base\\check", 375))
          .stream()
      << "NOTREACHED log messages are omitted in official builds. Sorry!";
}

}  // namespace base
