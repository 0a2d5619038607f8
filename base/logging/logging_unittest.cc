/*
 * Tests the logging code through its public interface: the prefix format, the severity gate,
 * routing to debug output, standard error and files, deleting, appending and reopening files,
 * descriptor hand-over, preserving errno and the last error, system error texts, concurrent and
 * interrupted writes, and FATAL termination. Every test runs in LoggingTest, which resets the
 * global logging state before and after it and gives it a folder under the WINSYS_ROOT directory.
 * Lines are observed through ScopedLogCapture records, ScopedStderrCapture, a debug-output sink
 * collecting into g_debug_output, or by reading log files back. Death tests run the statement in a
 * child process and match a pattern against its output.
 */
#include "base/logging/logging.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <regex.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iomanip>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/debug/crash_logging.h"
#include "base/logging/test_log_capture.h"
#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "winsys/base/debug_output.h"
#include "winsys/base/last_error.h"
#include "winsys/paths/paths.h"

namespace base {
namespace {

using test::ReadWholeFile;
using test::ScopedLogCapture;
using test::ScopedStderrCapture;

// Each test starts from the initial logging state, in a private folder.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting before the test as well keeps settings left by an earlier test in the same process
    // from leaking in.
    ResetLoggingForTesting();
    // A fixed name in the process's private root, so that a death test's
    // child writes where its parent looks.
    const char* root = getenv("WINSYS_ROOT");
    ASSERT_TRUE(root);
    dir_ = std::string(root) + "/logging-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The folder is named after the test, so no two tests share files.
    std::filesystem::create_directories(dir_);
  }

  void TearDown() override {
    ResetLoggingForTesting();
    // Removes the sink installed by the routing test, so later tests no longer append to
    // g_debug_output.
    winsys::SetDebugOutputSink(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string PathIn(const char* name) const { return dir_ + "/" + name; }

  // Sets the destinations and, when `path` is not empty, the log file. The
  // initial mask (kLogToFile, no file) is kept as it is.
  bool InitWithFile(uint32_t destinations, const std::string& path, int32_t old_file_mode) {
    // The initial mask with no path would make InitLogging stop the process on its null-path
    // CHECK, so that case returns early. Any other mask with the file bit needs a non-empty path.
    if (path.empty() && destinations == kLogToFile)
      return true;
    const std::u16string wide_path = Utf8ToWide(path);
    LoggingSettings settings;
    settings.destinations = destinations;
    settings.log_file_path = path.empty() ? nullptr : wide_path.c_str();
    settings.old_file_mode = old_file_mode;
    return InitLogging(settings);
  }

  // Logs to a descriptor opened on `path`; returns the descriptor (-1 when
  // the open or InitLogging failed).
  int InitWithDescriptor(const std::string& path) {
    LoggingSettings settings;
    settings.destinations = kLogToFile;
    // Once InitLogging succeeds, logging owns this descriptor. CloseLogFile or the next
    // InitLogging with the file bit closes it.
    settings.log_file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (settings.log_file < 0 || !InitLogging(settings))
      return -1;
    return settings.log_file;
  }

  std::string dir_;
};

// Whole-text POSIX extended match; `groups` receives the subexpressions.
bool FullMatch(const std::string& text,
               const char* pattern,
               std::vector<std::string>* groups = nullptr) {
  regex_t regex;
  // The anchors make regexec match the whole text. A pattern that fails to compile counts as no
  // match.
  if (regcomp(&regex, (std::string("^") + pattern + "$").c_str(), REG_EXTENDED) != 0)
    return false;
  regmatch_t matches[10];
  const bool matched = regexec(&regex, text.c_str(), 10, matches, 0) == 0;
  if (matched && groups) {
    groups->clear();
    // matches[0] is the whole match, so groups[0] is the first parenthesized subexpression. At
    // most nine groups are returned.
    for (size_t i = 1; i <= regex.re_nsub && i < 10; ++i)
      groups->push_back(text.substr(matches[i].rm_so, matches[i].rm_eo - matches[i].rm_so));
  }
  regfree(&regex);
  return matched;
}

std::string g_debug_output;

void CollectDebugOutput(std::string_view text) {
  g_debug_output.append(text);
}

TEST_F(LoggingTest, PrefixCarriesTheItemsInOrder) {
  // With every item on, the pattern checks the order
  // pid:tid:MMDD/HHMMSS.mmm:tick:ERROR:file(line). Its groups are pid, tid, the MMDD date and the
  // line number.
  SetLogItems(true, true, true, true);
  ScopedLogCapture capture;
  timespec before;
  clock_gettime(CLOCK_REALTIME, &before);
  LOG(ERROR) << "disk full";
  timespec after;
  clock_gettime(CLOCK_REALTIME, &after);

  ASSERT_EQ(1u, capture.lines.size());
  const test::CapturedLine& line = capture.lines[0];
  std::vector<std::string> match;
  ASSERT_TRUE(FullMatch(line.str,
                        R"(\[([0-9]+):([0-9]+):([0-9]{4})/[0-9]{6}\.[0-9]{3}:[0-9]+:)"
                        R"(ERROR:logging_unittest\.cc\(([0-9]+)\)\] disk full)"
                        "\n",
                        &match))
      << line.str;
  EXPECT_EQ(std::to_string(getpid()), match[0]);
  EXPECT_EQ(std::to_string(syscall(SYS_gettid)), match[1]);
  // The date of either clock reading (the test may straddle midnight).
  std::vector<std::string> dates;
  for (const timespec& reading : {before, after}) {
    tm local;
    localtime_r(&reading.tv_sec, &local);
    char text[32];
    snprintf(text, sizeof(text), "%02d%02d", local.tm_mon + 1, local.tm_mday);
    dates.push_back(text);
  }
  EXPECT_TRUE(match[2] == dates[0] || match[2] == dates[1]) << match[2];
  // The line number in the prefix must equal the one the handler received. The handler gets the
  // full __FILE__, while the prefix holds only its base name.
  EXPECT_EQ(std::to_string(line.line), match[3]);
  EXPECT_EQ("disk full\n", line.message());
  EXPECT_EQ(LOGGING_ERROR, line.severity);
  EXPECT_EQ(std::string(__FILE__), line.file);
}

TEST_F(LoggingTest, DefaultPrefixHasOnlyTheTimestampAndKeepsZeroFill) {
  ScopedLogCapture capture;
  // The stream's fill is never set here, yet the output is "007". The zero fill set while the
  // timestamp was written stays in effect for the message.
  LOG(WARNING) << std::setw(3) << 7;
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_TRUE(
      FullMatch(capture.lines[0].str,
                R"(\[[0-9]{4}/[0-9]{6}\.[0-9]{3}:WARNING:logging_unittest\.cc\([0-9]+\)\] 007)"
                "\n"))
      << capture.lines[0].str;
}

TEST_F(LoggingTest, SeverityNamesAndBaseNames) {
  SetLogItems(false, false, false, false);
  struct Case {
    LogSeverity severity;
    const char* file;
    const char* expected;
  };
  // The cases cover both separators splitting ("..\\x/y.cc" and "/abs/g.cc"), 7 above FATAL giving
  // UNKNOWN, INT32_MIN printed without overflow, and "dir/" leaving an empty name.
  const Case kCases[] = {
      {LOGGING_INFO, "a/b\\c.cc", "[INFO:c.cc(12)] x\n"},
      {LOGGING_WARNING, "..\\x/y.cc", "[WARNING:y.cc(12)] x\n"},
      {LOGGING_ERROR, "plain.cc", "[ERROR:plain.cc(12)] x\n"},
      {7, "d\\e\\f.h", "[UNKNOWN:f.h(12)] x\n"},
      {-1, "/abs/g.cc", "[VERBOSE1:g.cc(12)] x\n"},
      {-2, "g.cc", "[VERBOSE2:g.cc(12)] x\n"},
      {INT32_MIN, "g.cc", "[VERBOSE2147483648:g.cc(12)] x\n"},
      {2, "dir/", "[ERROR:(12)] x\n"},
  };
  for (const Case& c : kCases) {
    ScopedLogCapture capture;
    // Building a LogMessage directly skips the gate, so every case logs. The temporary is
    // destroyed at the end of the statement, and that sends the line.
    LogMessage(c.file, 12, c.severity).stream() << "x";
    ASSERT_EQ(1u, capture.lines.size()) << c.file;
    EXPECT_EQ(c.expected, capture.lines[0].str) << c.severity << " " << c.file;
  }
}

TEST_F(LoggingTest, CrashStringSplitsOnlyAtBackslash) {
  LogMessage message("..\\x/y.cc", 7, LOGGING_INFO);
  message.stream() << "boom";
  // The same path gives "y.cc" in a prefix, but the crash string keeps "x/" because only '\\'
  // splits it.
  EXPECT_EQ("x/y.cc:7: boom", message.BuildCrashString());
}

TEST_F(LoggingTest, GateFollowsMinimumSeverityHandlerAndDestinations) {
  struct Case {
    LogSeverity minimum;
    uint32_t destinations;
    bool handler;
    LogSeverity severity;
    bool expected;
  };
  // {0, 0, no handler, WARNING} fails because nothing would receive the line, while ERROR passes
  // through the standard-error fallback. A minimum of 3 rejects ERROR even with a handler, and a
  // minimum of -2 admits verbose level 2 but not 3.
  const Case kCases[] = {
      {0, kLogToFile, false, LOGGING_INFO, true}, {1, kLogToFile, false, LOGGING_INFO, false},
      {0, 0, false, LOGGING_WARNING, false},      {0, 0, false, LOGGING_ERROR, true},
      {0, 0, true, LOGGING_INFO, true},           {3, kLogToStderr, true, LOGGING_ERROR, false},
      {-2, kLogToStderr, false, -2, true},        {-2, kLogToStderr, false, -3, false},
  };
  for (const Case& c : kCases) {
    ResetLoggingForTesting();
    SetMinimumLogSeverity(c.minimum);
    // With mask kLogToFile this keeps the initial state. Other masks go through InitLogging with
    // no file.
    InitWithFile(c.destinations, "", kDeleteOldLogFile);
    std::optional<ScopedLogCapture> capture;
    if (c.handler)
      capture.emplace();
    EXPECT_EQ(c.expected, ShouldLogAtSeverity(c.severity))
        << "min " << c.minimum << " dest " << c.destinations << " handler " << c.handler
        << " severity " << c.severity;
  }
}

TEST_F(LoggingTest, MinimumSeverityIsCappedAtFatal) {
  const struct {
    LogSeverity value;
    LogSeverity stored;
  } kCases[] = {{9, 3}, {3, 3}, {1, 1}, {-2, -2}, {INT32_MIN, INT32_MIN}};
  for (const auto& c : kCases) {
    SetMinimumLogSeverity(c.value);
    EXPECT_EQ(c.stored, GetMinimumLogSeverity()) << c.value;
  }
}

TEST_F(LoggingTest, StatementsBelowTheGateAreNotBuilt) {
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  SetMinimumLogSeverity(LOGGING_ERROR);
  ScopedLogCapture capture;
  // Stream operands are evaluated only when the condition holds. WARNING is below the ERROR
  // minimum and the LOG_IF condition is false, so count() has not run yet.
  LOG(WARNING) << count();
  LOG_IF(ERROR, false) << count();
  EXPECT_EQ(0, evaluated);
  LOG_IF(ERROR, true) << count();
  EXPECT_EQ(1, evaluated);
  EXPECT_EQ(1u, capture.lines.size());
}

TEST_F(LoggingTest, DestinationsRouteEachLine) {
  struct Case {
    uint32_t destinations;
    bool with_file;
    LogSeverity severity;
    bool to_debug;
    bool to_stderr;
    bool to_file;
  };
  const Case kCases[] = {
      // The initial mask: only ERROR and FATAL reach standard error.
      {kLogToFile, false, LOGGING_INFO, false, false, false},
      {kLogToFile, false, LOGGING_ERROR, false, true, false},
      {kLogToFile, false, 7, false, false, false},
      {kLogToFile, true, LOGGING_WARNING, false, false, true},
      {kLogToFile, true, LOGGING_ERROR, false, true, true},
      {kLogToFile | kLogToStderr, true, LOGGING_WARNING, false, true, true},
      {kLogToFile | kLogToStderr, true, LOGGING_INFO, false, true, true},
      {kLogToDebugOutput, false, LOGGING_ERROR, true, false, false},
      {kLogToDebugOutput | kLogToFile, true, LOGGING_ERROR, true, false, true},
      {kLogToDebugOutput | kLogToStderr, false, LOGGING_INFO, true, true, false},
      {0, false, LOGGING_ERROR, false, true, false},
  };
  // The sink stays installed for every case, and TearDown removes it.
  winsys::SetDebugOutputSink(&CollectDebugOutput);
  int index = 0;
  for (const Case& c : kCases) {
    ResetLoggingForTesting();
    // Each case has its own file name, so a line from an earlier case cannot pass the file check.
    // Cases without a file read a name that was never created.
    const std::string path = PathIn(("case" + std::to_string(index++) + ".log").c_str());
    if (c.with_file)
      ASSERT_TRUE(InitWithFile(c.destinations, path, kDeleteOldLogFile));
    else
      InitWithFile(c.destinations, "", kDeleteOldLogFile);
    g_debug_output.clear();
    ScopedStderrCapture stderr_capture;
    // With the file-only mask, severity 7 reaches no destination, because the standard-error
    // fallback covers only ERROR and FATAL.
    LogMessage(__FILE__, 1, c.severity).stream() << "routed";
    const std::string err = stderr_capture.Finish();

    const std::string where = "dest " + std::to_string(c.destinations) + " severity " +
                              std::to_string(c.severity) + " file " + std::to_string(c.with_file);
    EXPECT_EQ(c.to_debug, g_debug_output.ends_with("] routed\n"))
        << where << ": " << g_debug_output;
    EXPECT_EQ(c.to_stderr, err.ends_with("] routed\n")) << where << ": " << err;
    EXPECT_EQ(c.to_file, ReadWholeFile(path).ends_with("] routed\n")) << where;
  }
}

bool g_take_lines = true;
int g_handler_calls = 0;

bool CountingHandler(LogSeverity, const char*, int, size_t, const std::string&) {
  // Counts the calls and returns g_take_lines, so one handler serves both halves of the test.
  ++g_handler_calls;
  return g_take_lines;
}

TEST_F(LoggingTest, HandlerThatTakesTheLineSuppressesDestinations) {
  const std::string path = PathIn("handled.log");
  ASSERT_TRUE(InitWithFile(kLogToFile | kLogToStderr, path, kDeleteOldLogFile));
  SetLogMessageHandler(&CountingHandler);
  for (bool take : {true, false}) {
    g_take_lines = take;
    g_handler_calls = 0;
    ScopedStderrCapture stderr_capture;
    LOG(ERROR) << "take " << take;
    const std::string err = stderr_capture.Finish();
    const std::string expected = "take " + std::to_string(take) + "\n";
    EXPECT_EQ(1, g_handler_calls);
    // A taken line reaches neither standard error nor the file, while a refused one reaches both.
    // In each case the handler runs exactly once.
    EXPECT_EQ(!take, err.ends_with(expected)) << err;
    EXPECT_EQ(!take, ReadWholeFile(path).find(expected) != std::string::npos);
  }
}

TEST_F(LoggingTest, WindowsShapedLogPathLiesBelowTheSystemRoot) {
  // The drive folder maps to a host path below WINSYS_ROOT. It is created here because opening the
  // log file creates the file but not its folders.
  const std::optional<std::string> folder = winsys::ToLinuxPath(u"C:\\Logs");
  ASSERT_TRUE(folder);
  std::filesystem::create_directories(*folder);
  ASSERT_TRUE(InitWithFile(kLogToFile, "C:\\Logs\\updater.log", kDeleteOldLogFile));
  LOG(ERROR) << "mapped";
  CloseLogFile();
  // The file is in the drive's folder below the private root, nowhere else.
  EXPECT_TRUE(ReadWholeFile(*folder + "/updater.log").ends_with("mapped\n"));
  // rfind with position 0 returns 0 only when the mapped path begins with the root.
  EXPECT_EQ(0u, folder->rfind(getenv("WINSYS_ROOT"), 0)) << *folder;
  EXPECT_FALSE(std::filesystem::exists("C:\\Logs\\updater.log"));
}

TEST_F(LoggingTest, InitLoggingDeletesOrAppendsToTheOldFile) {
  const std::string path = PathIn("old.log");
  for (int32_t mode : {kDeleteOldLogFile, kAppendToOldLogFile}) {
    // Each mode starts from a fresh state and a file holding "previous run". Delete mode must drop
    // that text, while append mode keeps it in front of the new line.
    ResetLoggingForTesting();
    {
      FILE* old = fopen(path.c_str(), "w");
      ASSERT_TRUE(old);
      fputs("previous run\n", old);
      fclose(old);
    }
    ASSERT_TRUE(InitWithFile(kLogToFile, path, mode));
    LOG(INFO) << "this run";
    const std::string text = ReadWholeFile(path);
    EXPECT_EQ(mode == kAppendToOldLogFile, text.starts_with("previous run\n")) << text;
    EXPECT_TRUE(text.ends_with("] this run\n")) << text;
  }
}

TEST_F(LoggingTest, FailedOpenIsRetriedOnLaterLines) {
  const std::string folder = PathIn("later");
  const std::string path = folder + "/app.log";
  // The folder does not exist yet, so the open fails and InitLogging returns false. "lost" is
  // dropped, and once the folder exists the next line opens the file.
  EXPECT_FALSE(InitWithFile(kLogToFile, path, kDeleteOldLogFile));
  LOG(INFO) << "lost";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  LOG(INFO) << "kept";
  const std::string text = ReadWholeFile(path);
  EXPECT_EQ(std::string::npos, text.find("lost"));
  EXPECT_TRUE(text.ends_with("] kept\n")) << text;
}

TEST_F(LoggingTest, ClosedFileIsReopenedFromItsName) {
  const std::string path = PathIn("reopen.log");
  ASSERT_TRUE(InitWithFile(kLogToFile, path, kDeleteOldLogFile));
  LOG(INFO) << "one";
  CloseLogFile();
  // A file with a name keeps the file bit after CloseLogFile.
  EXPECT_EQ(kLogToFile, GetLoggingDestinations());
  // Unlinking shows that the next line creates the file again from its name rather than writing to
  // an old descriptor.
  ASSERT_EQ(0, unlink(path.c_str()));
  LOG(INFO) << "two";
  EXPECT_TRUE(ReadWholeFile(path).ends_with("] two\n"));
}

TEST_F(LoggingTest, GivenDescriptorIsUsedAndClosingItDropsTheFileDestination) {
  const std::string first = PathIn("first.log");
  const std::string second = PathIn("second.log");
  const int first_fd = InitWithDescriptor(first);
  ASSERT_NE(-1, first_fd);
  LOG(INFO) << "to first";

  // A second descriptor replaces (and closes) the first and is still
  // written to.
  const int second_fd = InitWithDescriptor(second);
  ASSERT_NE(-1, second_fd);
  LOG(INFO) << "to second";
  EXPECT_EQ(kLogToFile, GetLoggingDestinations());
  EXPECT_TRUE(ReadWholeFile(first).ends_with("] to first\n"));
  EXPECT_TRUE(ReadWholeFile(second).ends_with("] to second\n"));
  if (first_fd != second_fd) {
    // fcntl with F_GETFD returns -1 on a closed descriptor, which shows the second InitLogging
    // closed the first.
    EXPECT_EQ(-1, fcntl(first_fd, F_GETFD));
  }

  // Without a name the file cannot be reopened, so the destination goes.
  CloseLogFile();
  EXPECT_EQ(0u, GetLoggingDestinations());
  EXPECT_EQ(-1, fcntl(second_fd, F_GETFD));
}

TEST_F(LoggingTest, InitLoggingWithoutFileLeavesTheOpenFileAlone) {
  const std::string path = PathIn("kept.log");
  const int fd = InitWithDescriptor(path);
  ASSERT_NE(-1, fd);

  ScopedStderrCapture stderr_capture;
  // InitLogging without the file bit leaves the descriptor open but unused. The file stays empty,
  // and the descriptor is still valid afterwards.
  ASSERT_TRUE(InitWithFile(kLogToStderr, "", kDeleteOldLogFile));
  LOG(INFO) << "stderr only";
  EXPECT_TRUE(stderr_capture.Finish().ends_with("] stderr only\n"));
  EXPECT_EQ("", ReadWholeFile(path));
  EXPECT_NE(-1, fcntl(fd, F_GETFD));
}

TEST_F(LoggingTest, LogStatementKeepsErrnoAndLastError) {
  // The log file cannot be opened, so the statement meets a failing call.
  InitWithFile(kLogToFile | kLogToStderr, PathIn("missing/x.log"), kDeleteOldLogFile);
  ScopedStderrCapture stderr_capture;
  errno = EACCES;
  winsys::SetLastError(winsys::ERROR_ACCESS_DENIED);
  // Both statements fail to open the log file, and PLOG also calls FormatMessageW. Even so, errno
  // and the last error read back as they were set before.
  LOG(ERROR) << "kept";
  PLOG(ERROR) << "kept too";
  EXPECT_EQ(EACCES, errno);
  EXPECT_EQ(winsys::ERROR_ACCESS_DENIED, winsys::GetLastError());
  const std::string err = stderr_capture.Finish();
  // The text comes from ERROR_ACCESS_DENIED (5), which PLOG read before the statement cleared the
  // last error.
  EXPECT_TRUE(err.ends_with("] kept too: Access is denied. (0x5)\n")) << err;
}

// Each text comes from the system's message table; a failed lookup names
// its own error (0x13D, no such message), whatever the caller's last error.
TEST_F(LoggingTest, SystemErrorCodeTexts) {
  const struct {
    uint32_t code;
    const char* text;
  } kCases[] = {
      {0, "The operation completed successfully. (0x0)"},
      {2, "The system cannot find the file specified. (0x2)"},
      {5, "Access is denied. (0x5)"},
      {87, "The parameter is incorrect. (0x57)"},
      {183, "Cannot create a file when that file already exists. (0xB7)"},
      {999, "Error performing inpage operation. (0x3E7)"},
      {1009, "The configuration registry database is corrupt. (0x3F1)"},
      {1015,
       "The registry is corrupted. The structure of one of the files containing registry data is "
       "corrupted, or the system's memory image of the file is corrupted, or the file could not "
       "be recovered because the alternate copy or log was absent or corrupted. (0x3F7)"},
      {1060, "The specified service does not exist as an installed service. (0x424)"},
      {1072, "The specified service has been marked for deletion. (0x430)"},
      {1223, "The operation was canceled by the user. (0x4C7)"},
      {1460, "This operation returned because the timeout period expired. (0x5B4)"},
      {1602, "User cancelled installation. (0x642)"},
      {1641,
       "The requested operation completed successfully. The system will be restarted so the "
       "changes can take effect. (0x669)"},
      {1921, "The name of the file cannot be resolved by the system. (0x781)"},
      {3010,
       "The requested operation is successful. Changes will not be effective until the system is "
       "rebooted. (0xBC2)"},
      {0x80004005, "Unspecified error (0x80004005)"},
      {0xDEADBEEF, "Error (0x13D) while retrieving error. (0xDEADBEEF)"},
  };
  for (const auto& c : kCases) {
    // The caller's last error is set to 5 first, which shows the result does not depend on it.
    winsys::SetLastError(winsys::ERROR_ACCESS_DENIED);
    EXPECT_EQ(c.text, SystemErrorCodeToString(c.code)) << std::hex << c.code;

    // The same text ends the line of a PLOG made with that last error.
    ScopedLogCapture capture;
    // PLOG takes this value as its code. For 2 the message is "failed: The system cannot find the
    // file specified. (0x2)\n".
    winsys::SetLastError(c.code);
    PLOG(ERROR) << "failed";
    ASSERT_EQ(1u, capture.lines.size()) << std::hex << c.code;
    EXPECT_EQ(std::string("failed: ") + c.text + "\n", capture.lines[0].message())
        << std::hex << c.code;
  }

  // Every error the stand-in reports has its text.
  for (uint32_t code : {winsys::ERROR_TOO_MANY_OPEN_FILES,
                        winsys::ERROR_NOT_SAME_DEVICE,
                        winsys::ERROR_SHARING_VIOLATION,
                        winsys::ERROR_LOCK_VIOLATION,
                        winsys::ERROR_HANDLE_EOF,
                        winsys::ERROR_NOT_SUPPORTED,
                        winsys::ERROR_BAD_NETPATH,
                        winsys::ERROR_FILE_EXISTS,
                        winsys::ERROR_DISK_FULL,
                        winsys::ERROR_INVALID_NAME,
                        winsys::ERROR_NEGATIVE_SEEK,
                        winsys::ERROR_DIR_NOT_EMPTY,
                        winsys::ERROR_BAD_PATHNAME,
                        winsys::ERROR_FILENAME_EXCED_RANGE,
                        winsys::ERROR_DIRECTORY,
                        winsys::ERROR_INVALID_ADDRESS,
                        winsys::ERROR_FILE_INVALID,
                        winsys::ERROR_IO_DEVICE,
                        winsys::ERROR_MAPPED_ALIGNMENT,
                        winsys::ERROR_UNABLE_TO_REMOVE_REPLACED,
                        winsys::ERROR_UNABLE_TO_MOVE_REPLACEMENT,
                        winsys::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
                        winsys::ERROR_USER_MAPPED_FILE,
                        winsys::ERROR_CANT_RESOLVE_FILENAME}) {
    // Only a failed lookup yields text starting "Error (", so each listed code must have a message
    // of its own.
    EXPECT_FALSE(SystemErrorCodeToString(code).starts_with("Error (")) << code;
  }
}

TEST_F(LoggingTest, PlogReadsTheLastErrorBeforeTheStatement) {
  ScopedLogCapture capture;
  winsys::SetLastError(winsys::ERROR_FILE_NOT_FOUND);
  // The PLOG macro reads the code as a constructor argument, before last_error_ clears it.
  // GetLastError inside the stream runs after the clearing.
  PLOG(WARNING) << "open " << winsys::GetLastError();
  // The false condition means no message is built, so exactly one line is captured.
  PLOG_IF(WARNING, false) << "not built";
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ(LOGGING_WARNING, capture.lines[0].severity);
  // The stream already sees the cleared last error; the appended text has the
  // value read first.
  EXPECT_EQ("open 0: The system cannot find the file specified. (0x2)\n",
            capture.lines[0].message());
}

TEST_F(LoggingTest, ConcurrentLinesAreNeverInterleaved) {
  const std::string path = PathIn("threads.log");
  ASSERT_TRUE(InitWithFile(kLogToFile, path, kDeleteOldLogFile));
  // Only the thread id is kept in the prefix, so each line has a fixed shape. The 300-byte payload
  // makes each line long.
  SetLogItems(false, true, false, false);
  constexpr int kThreads = 4;
  constexpr int kLines = 100;
  const std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        LOG(INFO) << "t" << t << " i" << i << " " << payload;
    });
  }
  for (std::thread& thread : threads)
    thread.join();

  // Every line arrives whole, exactly once.
  std::istringstream text(ReadWholeFile(path));
  std::set<std::string> seen;
  for (std::string line; std::getline(text, line);) {
    const size_t id_end = line.find(' ' + payload);
    ASSERT_NE(std::string::npos, id_end) << line;
    // The payload must follow the tag and end the line. A line that contains bytes of another line
    // fails this length check.
    EXPECT_EQ(line.size(), id_end + 1 + payload.size()) << line;
    const std::string head = line.substr(0, id_end);
    std::vector<std::string> match;
    ASSERT_TRUE(FullMatch(
        head, R"(\[[0-9]+:INFO:logging_unittest\.cc\([0-9]+\)\] (t[0-9] i[0-9]+))", &match))
        << line;
    // A tag seen twice would be a duplicate line. Four threads of 100 lines give 400 distinct
    // tags.
    EXPECT_TRUE(seen.insert(match[0]).second) << match[0];
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kLines), seen.size());
}

void IgnoreSignal(int) {}

TEST_F(LoggingTest, InterruptedFileWriteIsCompleted) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Shrinking the pipe to 4096 bytes lets a few writes fill it.
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  // Fill the pipe so that the logging thread blocks in its write.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string filler(512, 'f');
  size_t prefilled = 0;
  // Non-blocking writes stop with -1 once the pipe is full, and prefilled counts the bytes that
  // went in.
  for (ssize_t n; (n = write(fds[1], filler.data(), filler.size())) > 0;)
    prefilled += static_cast<size_t>(n);
  // Blocking mode is back on, so the logging thread blocks inside its write.
  fcntl(fds[1], F_SETFL, 0);

  // Without SA_RESTART a signal cuts a blocked write short.
  struct sigaction action = {};
  action.sa_handler = &IgnoreSignal;
  struct sigaction previous;
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

  SetLogItems(false, false, false, false);
  LoggingSettings settings;
  settings.destinations = kLogToFile;
  settings.log_file = fds[1];
  ASSERT_TRUE(InitLogging(settings));

  // At 64 KiB the line is far larger than the pipe, so WriteWhole needs many partial writes.
  const std::string message(64 * 1024, 'm');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    errno = 0;
    LOG(INFO) << message;
    done = true;
  });
  std::string received;
  char buffer[1024];
  // Each pass signals the writer and then drains up to 1024 bytes. An interrupted blocked write
  // returns EINTR, or a partial count if some bytes went in. The loop ends when the newline
  // arrives.
  while (received.empty() || received.back() != '\n') {
    pthread_kill(writer.native_handle(), SIGUSR1);
    pollfd poll_fd = {fds[0], POLLIN, 0};
    // The ten-second timeout fails the test if the writer stopped partway through the line.
    ASSERT_EQ(1, poll(&poll_fd, 1, 10000)) << "line cut short after " << received.size();
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    ASSERT_GT(n, 0);
    received.append(buffer, static_cast<size_t>(n));
  }
  writer.join();
  EXPECT_TRUE(done);
  sigaction(SIGUSR1, &previous, nullptr);
  close(fds[0]);

  ASSERT_GT(received.size(), prefilled);
  // The filler must come first, followed by the whole line unbroken.
  EXPECT_EQ(std::string(prefilled, 'f'), received.substr(0, prefilled));
  const std::string line = received.substr(prefilled);
  EXPECT_TRUE(line.starts_with("[INFO:logging_unittest.cc("));
  EXPECT_TRUE(line.ends_with(")] " + message + "\n")) << line.size();
}

using LoggingDeathTest = LoggingTest;

TEST_F(LoggingDeathTest, FileWithoutPathOrDescriptorIsABrokenContract) {
  LoggingSettings settings;
  settings.destinations = kLogToFile | kLogToStderr;
  // With the file bit set and neither a path nor a descriptor, InitLogging stops the process on
  // its CHECK.
  EXPECT_DEATH(InitLogging(settings), "");
}

TEST_F(LoggingDeathTest, FatalStopsAfterWritingTheLine) {
  // The initial mask sends FATAL lines to standard error, so the child's output holds the line.
  EXPECT_DEATH(LOG(FATAL) << "cannot go on",
               R"(FATAL:logging_unittest\.cc\([0-9]+\)\] cannot go on)");
}

TEST_F(LoggingDeathTest, FatalLineReachesTheFileBeforeTheStop) {
  const std::string path = PathIn("fatal.log");
  // The child opens the file and dies. The parent then finds the line in the file, which shows the
  // write completed before the process stopped.
  EXPECT_DEATH(
      {
        InitWithFile(kLogToFile, path, kDeleteOldLogFile);
        LOG(FATAL) << "last words";
      },
      "last words");
  EXPECT_TRUE(ReadWholeFile(path).ends_with("] last words\n"));
}

bool TakeAndAnnounce(LogSeverity, const char*, int, size_t message_start, const std::string& str) {
  // Prints only the message part, starting at message_start, and returns true to take the line.
  fprintf(stderr, "handler took: %s", str.c_str() + message_start);
  return true;
}

TEST_F(LoggingDeathTest, HandlerThatTakesTheLineDoesNotPreventTheStop) {
  // The pattern matches the handler's own print, since a taken line does not reach standard error.
  // The process still dies.
  EXPECT_DEATH(
      {
        SetLogMessageHandler(&TakeAndAnnounce);
        LOG(FATAL) << "taken";
      },
      "handler took: taken");
}

TEST_F(LoggingDeathTest, FatalSetsTheCrashKeyBeforeTheLineIsWritten) {
  // The printed crash key, with its newline-ended value, must come before the prefixed line. The
  // key keeps "x/", while the prefix shows "y.cc".
  EXPECT_DEATH(
      {
        test::InstallPrintingCrashKeys();
        LogMessage("..\\x/y.cc", 7, LOGGING_FATAL).stream() << "boom";
      },
      R"(set LOG_FATAL/1024=x/y\.cc:7: boom
\|
.*:FATAL:y\.cc\(7\)\] boom)");
}

}  // namespace
}  // namespace base
