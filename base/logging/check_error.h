// Checks that report before they act: checks with a not-fatal-until
// milestone, "dump will be" checks, error-code checks and not-reached points.
//
// A CheckError builds one log line that starts "Check failed: <condition>. "
// (or "NOTREACHED hit. "); the caller may append more through stream(). When
// the statement ends, a non-fatal report first asks for a crash dump without
// crashing (with crash keys describing the line) and then writes the line at
// ERROR; the process carries on. A FATAL report writes the line and stops the
// process. The plain CHECK that stops at once without a message is in
// base/check.h.
//
// The milestone rule: a check not fatal until milestone M is FATAL when M is
// below kCurrentMilestone (125), else ERROR.

#ifndef BASE_LOGGING_CHECK_ERROR_H_
#define BASE_LOGGING_CHECK_ERROR_H_

#include <ostream>

#include "base/functional/location.h"
#include "base/logging/logging.h"

namespace base {

// The release milestone against which not-fatal-until marks are compared.
inline constexpr int kCurrentMilestone = 125;

// No milestone given.
inline constexpr int kNoMilestone = -1;

class CheckError {
 public:
  // "Check failed: <condition>. "; FATAL when `milestone` < 125, else ERROR
  // with a dump request.
  static CheckError Check(const char* condition, int milestone, const Location& location);

  // "Check failed: <condition>. " at ERROR with a dump request.
  static CheckError DumpWillBeCheck(const char* condition, const Location& location);

  // "Check failed: <condition>. " at FATAL, ending with ": " and the text of
  // the thread's Windows last error (read before anything else).
  static CheckError PCheck(const char* condition, const Location& location);
  // As above with an empty condition: "Check failed: . ".
  static CheckError PCheck(const Location& location);

  // "NOTREACHED hit. " at ERROR with a dump request.
  static CheckError NotReached(const Location& location);

  // "Check failed: false. ". FATAL when `milestone` is kNoMilestone and the
  // feature NotReachedIsFatal is enabled in an existing feature list, or when
  // `milestone` is given and below 125; else ERROR with a dump request.
  static CheckError NotReachedAsCheck(int milestone, const Location& location);

  CheckError(const CheckError&) = delete;
  CheckError& operator=(const CheckError&) = delete;

  // Sends the line (non-fatal: after the dump request); stops the process
  // for a FATAL report.
  ~CheckError();

  // The message stream, for text the site appends to the line.
  std::ostream& stream();

 private:
  explicit CheckError(LogMessage* log_message);

  LogMessage* log_message_;
};

// Reports a point that must not be reached and returns, so the caller goes on
// with its fallback. Logs at ERROR "Check failed: false. NOTREACHED log
// messages are omitted in official builds. Sorry!" on every call.
void TriggerNotReached();

}  // namespace base

#define KV_CHECK_STREAM(failed, check_error) \
  !(failed) ? (void)0 : ::base::LogMessageVoidify() & (check_error).stream()

// PCHECK(cond) << ...;  a failed condition logs the Windows last error at
// FATAL and stops the process.
#define PCHECK(condition) \
  KV_CHECK_STREAM(!(condition), ::base::CheckError::PCheck(#condition, FROM_HERE))

// CHECK_NOT_FATAL_UNTIL(cond, milestone) << ...;  the milestone rule decides.
#define CHECK_NOT_FATAL_UNTIL(condition, milestone) \
  KV_CHECK_STREAM(!(condition), ::base::CheckError::Check(#condition, (milestone), FROM_HERE))

// DUMP_WILL_BE_CHECK(cond) << ...;  a failed condition logs at ERROR and asks
// for a dump.
#define DUMP_WILL_BE_CHECK(condition) \
  KV_CHECK_STREAM(!(condition), ::base::CheckError::DumpWillBeCheck(#condition, FROM_HERE))

// NOTREACHED() << ...;  logs "NOTREACHED hit. " at ERROR and asks for a dump.
#define NOTREACHED() KV_CHECK_STREAM(true, ::base::CheckError::NotReached(FROM_HERE))

#endif  // BASE_LOGGING_CHECK_ERROR_H_
