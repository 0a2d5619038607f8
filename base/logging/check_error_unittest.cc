/*
 * Exercises the reporting checks through a log capture, and runs crash-key and fatal cases in
 * death-test children. It covers line text and severity, the milestone rule at its edges, the
 * macros evaluating their condition once and reporting only on failure, errno and the last error
 * surviving a non-fatal report, and the order of crash-key sets and clears relative to the line.
 */
#include "base/logging/check_error.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "winsys/base/last_error.h"

namespace base {
namespace {

using test::ScopedLogCapture;

class CheckErrorTest : public ::testing::Test {
 protected:
  // Each test starts from default logging, with no dump throttling left over from earlier
  // requests.
  void SetUp() override {
    ResetLoggingForTesting();
    debug::ResetDumpWithoutCrashingThrottlingForTesting();
  }
  void TearDown() override { ResetLoggingForTesting(); }
};

TEST_F(CheckErrorTest, NonFatalReportsLogAtErrorAndReturn) {
  struct Case {
    const char* name;
    void (*report)();
    const char* message;
  };
  // 125 and 130 are not below kCurrentMilestone, so both Check cases and NotReachedAsCheck at 125
  // log at ERROR.
  const Case kCases[] = {
      {"Check at 125",
       [] { CheckError::Check("x > 1", kCurrentMilestone, FROM_HERE).stream() << "x=0"; },
       "Check failed: x > 1. x=0\n"},
      {"Check at 130", [] { CheckError::Check("ok()", 130, FROM_HERE); }, "Check failed: ok(). \n"},
      {"DumpWillBeCheck", [] { CheckError::DumpWillBeCheck("ready", FROM_HERE).stream() << "!"; },
       "Check failed: ready. !\n"},
      {"NotReached", [] { CheckError::NotReached(FROM_HERE).stream() << "fallback"; },
       "NOTREACHED hit. fallback\n"},
      {"NotReachedAsCheck without milestone",
       [] { CheckError::NotReachedAsCheck(kNoMilestone, FROM_HERE); }, "Check failed: false. \n"},
      {"NotReachedAsCheck at 125",
       [] { CheckError::NotReachedAsCheck(kCurrentMilestone, FROM_HERE); },
       "Check failed: false. \n"},
  };
  for (const Case& c : kCases) {
    // A fresh capture for each case, so lines[0] is that case's only line.
    ScopedLogCapture capture;
    c.report();
    ASSERT_EQ(1u, capture.lines.size()) << c.name;
    EXPECT_EQ(LOGGING_ERROR, capture.lines[0].severity) << c.name;
    EXPECT_EQ(c.message, capture.lines[0].message()) << c.name;
    // The Location drops nothing of this file's name, so the line names it.
    EXPECT_EQ(__FILE__, capture.lines[0].file) << c.name;
  }
}

TEST_F(CheckErrorTest, MacrosEvaluateTheConditionOnceAndReportOnlyWhenItFails) {
  ScopedLogCapture capture;
  int evaluations = 0;
  auto holds = [&](bool value) {
    ++evaluations;
    return value;
  };
  // When the condition holds, the CheckError is never built and the streamed "unused" is never
  // evaluated.
  DUMP_WILL_BE_CHECK(holds(true)) << "unused";
  CHECK_NOT_FATAL_UNTIL(holds(true), kCurrentMilestone);
  PCHECK(holds(true));
  EXPECT_EQ(3, evaluations);
  EXPECT_TRUE(capture.lines.empty());

  DUMP_WILL_BE_CHECK(holds(false)) << "detail";
  CHECK_NOT_FATAL_UNTIL(holds(false), kCurrentMilestone);
  NOTREACHED() << "here";
  // NOTREACHED has no condition, so only the two failing checks raise the count from 3 to 5.
  EXPECT_EQ(5, evaluations);
  ASSERT_EQ(3u, capture.lines.size());
  EXPECT_EQ("Check failed: holds(false). detail\n", capture.lines[0].message());
  EXPECT_EQ("Check failed: holds(false). \n", capture.lines[1].message());
  EXPECT_EQ("NOTREACHED hit. here\n", capture.lines[2].message());
}

TEST_F(CheckErrorTest, TriggerNotReachedLogsOnEveryCall) {
  ScopedLogCapture capture;
  // With these items off, the prefix shows only severity, file and line, so the whole line can be
  // compared as fixed text.
  SetLogItems(false, false, false, false);
  TriggerNotReached();
  TriggerNotReached();
  ASSERT_EQ(2u, capture.lines.size());
  for (const test::CapturedLine& line : capture.lines) {
    EXPECT_EQ(LOGGING_ERROR, line.severity);
    // The line's file is "base\\check", and the prefix shows it as just "check".
    EXPECT_EQ("base\\check", line.file);
    EXPECT_EQ(375, line.line);
    EXPECT_EQ(
        "[ERROR:check(375)] Check failed: false. NOTREACHED log messages are omitted in "
        "official builds. Sorry!\n",
        line.str);
  }
}

TEST_F(CheckErrorTest, NonFatalReportKeepsErrnoAndLastError) {
  ScopedLogCapture capture;
  // Both values are set just before the two reports and must be unchanged after them, even though
  // each report logs and asks for a dump.
  errno = ENOENT;
  winsys::SetLastError(winsys::ERROR_PATH_NOT_FOUND);
  CheckError::DumpWillBeCheck("x", FROM_HERE);
  TriggerNotReached();
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(winsys::ERROR_PATH_NOT_FOUND, winsys::GetLastError());
  EXPECT_EQ(2u, capture.lines.size());
}

// Makes crash-key sets and clears print to stderr and trims the log prefix, so each death test can
// match the keys and the line in order.
void InstallPrintingCrashKeys() {
  test::InstallPrintingCrashKeys();
  SetLogItems(false, false, false, false);
}

using CheckErrorDeathTest = CheckErrorTest;

// The crash keys are allocated once per process, so each case runs in a
// fresh child that exits normally after the report.
TEST_F(CheckErrorDeathTest, NonFatalCheckSetsCrashKeysAroundTheDumpBeforeTheLine) {
  // Expected order: the milestone key is set, then the message key; the message key is cleared
  // before the milestone key; then the ERROR line is written, and the code after the check still
  // runs.
  EXPECT_EXIT(
      {
        InstallPrintingCrashKeys();
        CHECK_NOT_FATAL_UNTIL(1 == 2, kCurrentMilestone) << "detail";
        fprintf(stderr, "carried on\n");
        exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^set Logging-FATAL_MILESTONE/32=125\\|\n"
      "set Logging-DUMP_WILL_BE_CHECK_MESSAGE/1024=base/logging/check_error_unittest\\.cc:"
      "[0-9]+: Check failed: 1 == 2\\. detail\\|\n"
      "clear Logging-DUMP_WILL_BE_CHECK_MESSAGE/1024\n"
      "clear Logging-FATAL_MILESTONE/32\n"
      "\\[ERROR:check_error_unittest\\.cc\\([0-9]+\\)\\] Check failed: 1 == 2\\. detail\n"
      "carried on\n$");
}

TEST_F(CheckErrorDeathTest, NotReachedWithoutMilestoneSetsOnlyItsMessageKey) {
  // The only key set here is the not-reached message key; no milestone key line appears.
  EXPECT_EXIT(
      {
        InstallPrintingCrashKeys();
        TriggerNotReached();
        exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^set Logging-NOTREACHED_MESSAGE/1024=check:375: Check failed: false\\. NOTREACHED log "
      "messages are omitted in official builds\\. Sorry!\\|\n"
      "clear Logging-NOTREACHED_MESSAGE/1024\n"
      "\\[ERROR:check\\(375\\)\\] Check failed: false\\.");
}

TEST_F(CheckErrorDeathTest, FatalReportsStopAfterTheLine) {
  struct Case {
    const char* name;
    void (*report)();
    const char* line;
  };
  // 124 and 100 are below 125, and kNoMilestone is -1, so each case crashes after its FATAL line.
  const Case kCases[] = {
      {"Check below the milestone",
       [] { CheckError::Check("x", kCurrentMilestone - 1, FROM_HERE).stream() << "m124"; },
       R"(FATAL:check_error_unittest\.cc\([0-9]+\)\] Check failed: x\. m124)"},
      {"Check without milestone", [] { CheckError::Check("y", kNoMilestone, FROM_HERE); },
       R"(FATAL:check_error_unittest\.cc\([0-9]+\)\] Check failed: y\. )"},
      {"NotReachedAsCheck below the milestone",
       [] { CheckError::NotReachedAsCheck(100, FROM_HERE).stream() << "m100"; },
       R"(FATAL:check_error_unittest\.cc\([0-9]+\)\] Check failed: false\. m100)"},
      {"CHECK_NOT_FATAL_UNTIL below the milestone",
       [] { CHECK_NOT_FATAL_UNTIL(false, 124) << "m"; },
       R"(FATAL:check_error_unittest\.cc\([0-9]+\)\] Check failed: false\. m)"},
  };
  for (const Case& c : kCases)
    EXPECT_DEATH(c.report(), c.line) << c.name;
}

// Milestone 1 is FATAL. Only the fatal line's key is set and no report key, since the report
// destructor returns before allocating its keys.
TEST_F(CheckErrorDeathTest, FatalReportSetsNoReportKeys) {
  EXPECT_DEATH(
      {
        InstallPrintingCrashKeys();
        CheckError::Check("z", 1, FROM_HERE);
      },
      "^set LOG_FATAL/1024=base/logging/check_error_unittest\\.cc:[0-9]+: Check failed: z\\. \n"
      "\\|\n\\[FATAL:check_error_unittest\\.cc\\([0-9]+\\)\\] Check failed: z\\. \n$");
}

// The system text for the last error and its hex code follow ": " after the streamed text. With no
// condition, the line reads "Check failed: . ".
TEST_F(CheckErrorDeathTest, PCheckAppendsTheLastError) {
  EXPECT_DEATH(
      {
        winsys::SetLastError(winsys::ERROR_FILE_NOT_FOUND);
        PCHECK(false) << "opening";
      },
      R"(FATAL:check_error_unittest\.cc\([0-9]+\)\] Check failed: false\. opening: The system cannot find the file specified\. \(0x2\))");
  EXPECT_DEATH(
      {
        winsys::SetLastError(winsys::ERROR_ACCESS_DENIED);
        CheckError::PCheck(FROM_HERE);
      },
      R"(\] Check failed: \. : Access is denied\. \(0x5\))");
}

// Claims every line and prints "taken" in its place.
bool TakeEveryLine(LogSeverity, const char*, int, size_t, const std::string&) {
  fprintf(stderr, "taken\n");
  return true;
}

TEST_F(CheckErrorDeathTest, HandlerThatTakesTheLineDoesNotPreventTheStop) {
  // Only "taken" is printed, yet the process still dies. The crash comes from ~CheckError, not
  // from writing the line.
  EXPECT_DEATH(
      {
        SetLogMessageHandler(&TakeEveryLine);
        CheckError::Check("x", 124, FROM_HERE);
      },
      "^taken\n$");
}

}  // namespace
}  // namespace base
