/*
 * Tests LogEventProvider with real logging and an in-process trace session. Covered are the two
 * level mappings, the header and decoded fields of full events, message-only events, stack
 * capture, session-only verbose lines, level 0, enabling before Initialize, the all-zero GUID,
 * repeated Initialize, shutdown, and threads logging while sessions change. The fixture resets
 * logging to standard error, opens an AtExitRegistry to receive the provider's exit hook, and
 * starts a session. Teardown stops the session, runs the registry and resets the singleton, so
 * each test starts with no instance.
 */
#include "base/trace_event/log_event_provider.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/at_exit.h"
#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"

namespace base::trace_event {
namespace {

using winsys::ERROR_SUCCESS;

constexpr winsys::GUID kProviderGuid = {0x10c0e7e1,
                                        0xaaaa,
                                        0xbbbb,
                                        {0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22, 0x33}};

// A field of any other size fails the check. At most 4 bytes are copied, and any missing bytes
// stay 0.
uint32_t U32(const std::vector<uint8_t>& bytes) {
  uint32_t value = 0;
  EXPECT_EQ(4u, bytes.size());
  std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 4));
  return value;
}

// Keeps every byte, the NUL included, which is why expectations append '\0'.
std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A full event's fields, decoded.
struct FullEvent {
  uint32_t depth;
  size_t address_bytes;
  int32_t line;
  std::string file;  // with its NUL
  std::string message;
};

// The fields come in the provider's order: depth, addresses, line, file, message. Only the byte
// count of the addresses is kept. A wrong field count fails the check and yields an all-zero
// FullEvent.
FullEvent Decode(const winsys::TracedEvent& event) {
  EXPECT_EQ(5u, event.fields.size());
  if (event.fields.size() != 5)
    return {};
  return {U32(event.fields[0]), event.fields[1].size(), static_cast<int32_t>(U32(event.fields[2])),
          Text(event.fields[3]), Text(event.fields[4])};
}

class LogEventProviderTest : public testing::Test {
 protected:
  void SetUp() override {
    // Resetting first keeps settings from an earlier test from carrying over. Standard error as
    // the only destination lets ScopedStderrCapture show which lines reached the usual
    // destinations.
    ResetLoggingForTesting();
    LoggingSettings settings;
    settings.destinations = kLogToStderr;
    ASSERT_TRUE(InitLogging(settings));
    // The registry must exist before Initialize so that the provider's exit hook lands in it and
    // runs when at_exit_ is reset.
    at_exit_.emplace();
    ASSERT_EQ(ERROR_SUCCESS, winsys::StartTraceW(&session_, u"log", 1000));
  }

  void TearDown() override {
    winsys::StopTrace(session_);
    at_exit_.reset();  // runs DestroyAtExit
    // DestroyAtExit has already run, so this only zeroes the state and the destroyed flag.
    LogEventProvider::ResetForTesting();
    ResetLoggingForTesting();
  }

  winsys::ULONG Enable(winsys::UCHAR level, winsys::ULONG flags) {
    return winsys::EnableTrace(1, flags, level, &kProviderGuid, session_);
  }
  winsys::ULONG Disable() { return winsys::EnableTrace(0, 0, 0, &kProviderGuid, session_); }
  std::vector<winsys::TracedEvent> TakeEvents() { return winsys::TakeTraceEvents(session_); }

  std::optional<AtExitRegistry> at_exit_;
  winsys::TRACEHANDLE session_ = 0;
};

TEST(LogEventLevelTest, SeveritiesMapToEtwLevels) {
  struct Case {
    LogSeverity severity;
    int level;
  };
  // -252 would give 256 and INT32_MIN far more, and both clamp to 255. 4 and INT32_MAX lie above
  // FATAL and give 0.
  const Case kCases[] = {
      {-1, 5}, {-2, 6}, {-251, 255}, {-252, 255}, {INT32_MIN, 255}, {0, 4},
      {1, 3},  {2, 2},  {3, 1},      {4, 0},      {INT32_MAX, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.level, EtwLevelForLogSeverity(c.severity)) << c.severity;
}

TEST(LogEventLevelTest, EtwLevelsMapToMinimumSeverities) {
  struct Case {
    int level;
    LogSeverity severity;
  };
  // Levels 0 and 1 both give FATAL (3). 255 gives 4 - 255 = -251.
  const Case kCases[] = {{0, 3}, {1, 3}, {2, 2}, {3, 1}, {4, 0}, {5, -1}, {6, -2}, {255, -251}};
  for (const Case& c : kCases)
    EXPECT_EQ(c.severity, LogSeverityForEtwLevel(static_cast<winsys::UCHAR>(c.level))) << c.level;
}

TEST_F(LogEventProviderTest, InformationLevelSendsFullEventsWithoutStack) {
  ASSERT_EQ(ERROR_SUCCESS, LogEventProvider::Initialize(kProviderGuid));
  EXPECT_EQ(&LogEventProvider::OnLogMessage, GetLogMessageHandler());
  ASSERT_EQ(ERROR_SUCCESS, Enable(winsys::TRACE_LEVEL_INFORMATION, 0));
  // Level 4 maps to INFO (0), which is where the minimum already was.
  EXPECT_EQ(LOGGING_INFO, GetMinimumLogSeverity());

  test::ScopedStderrCapture stderr_capture;
  const int info_line = __LINE__ + 1;
  LOG(INFO) << "info " << 1;
  LOG(WARNING) << "warning";
  LOG(ERROR) << "error";
  // VLOG(1) would need level 5, so at level 4 it sends nothing.
  VLOG(1) << "verbose";
  // A FATAL line would stop the process; its handler call is what matters.
  const std::string fatal_line = "[FATAL:x.cc(9)] fatal\n";
  // A message_start of 16 skips the bracketed prefix, so "fatal\n" is sent. The call returns false
  // because FATAL (3) is not below the saved INFO (0).
  EXPECT_FALSE(LogEventProvider::OnLogMessage(LOGGING_FATAL, nullptr, 9, 16, fatal_line));
  // These lines are logged anyway, so they also reach standard error.
  const std::string written = stderr_capture.Finish();
  EXPECT_NE(std::string::npos, written.find("info 1")) << written;
  EXPECT_NE(std::string::npos, written.find("error")) << written;

  const std::vector<winsys::TracedEvent> events = TakeEvents();
  // The four events are info, warning, error and the direct FATAL call; the verbose line is
  // absent.
  ASSERT_EQ(4u, events.size());
  struct Expected {
    int level;
    const char* message;
  };
  const Expected kExpected[] = {{4, "info 1\n"}, {3, "warning\n"}, {2, "error\n"}, {1, "fatal\n"}};
  for (size_t i = 0; i < events.size(); ++i) {
    const winsys::EVENT_TRACE_HEADER& header = events[i].header;
    // 128 is the header plus five descriptors. The zero fields show the provider sets only size,
    // type, level, version, GUID and flags.
    EXPECT_EQ(128, header.Size) << i;
    EXPECT_EQ(0, header.FieldTypeFlags) << i;
    EXPECT_EQ(kLogEventFullType, header.Class.Type) << i;
    EXPECT_EQ(kExpected[i].level, header.Class.Level) << i;
    EXPECT_EQ(0, header.Class.Version) << i;
    EXPECT_EQ(0u, header.ThreadId) << i;
    EXPECT_EQ(0u, header.ProcessId) << i;
    EXPECT_EQ(0, header.TimeStamp) << i;
    EXPECT_EQ(kLogEventId, header.Guid) << i;
    EXPECT_EQ(0u, header.ClientContext) << i;
    EXPECT_EQ(0x120000u, header.Flags) << i;
    const FullEvent full = Decode(events[i]);
    // Flags 0 lack the stack bit, so depth is 0 and the address field is empty.
    EXPECT_EQ(0u, full.depth) << i;
    EXPECT_EQ(0u, full.address_bytes) << i;
    EXPECT_EQ(std::string(kExpected[i].message) + '\0', full.message) << i;
  }
  const FullEvent info = Decode(events[0]);
  // info_line was taken as __LINE__ + 1 just before the LOG(INFO) statement, so it names that
  // line.
  EXPECT_EQ(info_line, info.line);
  EXPECT_EQ(std::string(__FILE__) + '\0', info.file);
  const FullEvent fatal = Decode(events[3]);
  EXPECT_EQ(9, fatal.line);
  // A null file is sent as the empty string, which is a single NUL.
  EXPECT_EQ(std::string(1, '\0'), fatal.file);  // a null file is sent as ""
}

TEST_F(LogEventProviderTest, MessageOnlyFlagSendsTypeTenEvents) {
  ASSERT_EQ(ERROR_SUCCESS, LogEventProvider::Initialize(kProviderGuid));
  ASSERT_EQ(ERROR_SUCCESS, Enable(winsys::TRACE_LEVEL_WARNING, kLogEventMessageOnly));
  EXPECT_EQ(LOGGING_WARNING, GetMinimumLogSeverity());
  const std::string line = "[WARNING:a.cc(3)] careful\n";
  const size_t start = line.find("careful");
  // The WARNING line matches the session's level 3 and is sent, returning false since 1 is not
  // below 0. The INFO line has level 4, which is above 3, so it is dropped.
  EXPECT_FALSE(LogEventProvider::OnLogMessage(LOGGING_WARNING, "a.cc", 3, start, line));
  EXPECT_FALSE(LogEventProvider::OnLogMessage(LOGGING_INFO, "a.cc", 4, start, line));

  const std::vector<winsys::TracedEvent> events = TakeEvents();
  ASSERT_EQ(1u, events.size());
  // A header plus one descriptor is 64 bytes, 64 fewer than the full event with four more
  // descriptors.
  EXPECT_EQ(64, events[0].header.Size);
  EXPECT_EQ(kLogEventMessageType, events[0].header.Class.Type);
  EXPECT_EQ(winsys::TRACE_LEVEL_WARNING, events[0].header.Class.Level);
  ASSERT_EQ(1u, events[0].fields.size());
  // The length is line.size() - start + 1: the message with its NUL.
  EXPECT_EQ(line.size() - start + 1, events[0].fields[0].size());
  EXPECT_EQ(std::string("careful\n") + '\0', Text(events[0].fields[0]));
}

// Logs from `depth` frames down, so that the stack is deep enough.
__attribute__((noinline)) void LogFromDepth(int depth) {
  if (depth > 0) {
    LogFromDepth(depth - 1);
    asm volatile("");  // keeps the recursion from becoming a loop
    return;
  }
  LOG(ERROR) << "deep";
}

TEST_F(LogEventProviderTest, StackFlagCapturesUpToThirtyTwoFrames) {
  ASSERT_EQ(ERROR_SUCCESS, LogEventProvider::Initialize(kProviderGuid));
  ASSERT_EQ(ERROR_SUCCESS, Enable(winsys::TRACE_LEVEL_ERROR, kLogEventStackTrace));
  test::ScopedStderrCapture quiet;
  // Forty nested calls give backtrace more than 34 frames, so depth is capped at 32.
  LogFromDepth(40);
  LOG(ERROR) << "shallow";
  quiet.Finish();

  const std::vector<winsys::TracedEvent> events = TakeEvents();
  ASSERT_EQ(2u, events.size());
  const FullEvent deep = Decode(events[0]);
  EXPECT_EQ(32u, deep.depth);
  // The address bytes are depth times 8, which assumes 64-bit pointers.
  EXPECT_EQ(32u * 8, deep.address_bytes);
  // The innermost frames kept are the line's own, not the handler's.
  const auto* addresses = reinterpret_cast<const uintptr_t*>(events[0].fields[1].data());
  // The first kept address comes after the two skipped frames, and a nonzero value shows real
  // frames were reported.
  EXPECT_NE(0u, addresses[0]);
  const FullEvent shallow = Decode(events[1]);
  // The shallow line still has frames, at most 32, and its address bytes match its depth.
  EXPECT_GT(shallow.depth, 0u);
  EXPECT_LE(shallow.depth, 32u);
  EXPECT_EQ(shallow.depth * 8, shallow.address_bytes);
  EXPECT_EQ(std::string("shallow\n") + '\0', shallow.message);
}

TEST_F(LogEventProviderTest, VerboseSessionTakesLinesItAloneAskedFor) {
  ASSERT_EQ(LOGGING_INFO, GetMinimumLogSeverity());
  ASSERT_EQ(ERROR_SUCCESS, LogEventProvider::Initialize(kProviderGuid));
  // Level 5 lowers the minimum to -1 and saves INFO (0).
  ASSERT_EQ(ERROR_SUCCESS, Enable(winsys::TRACE_LEVEL_VERBOSE, 0));
  EXPECT_EQ(-1, GetMinimumLogSeverity());
  EXPECT_EQ(0, LogEventProvider::GetInstance()->saved_min_severity());

  test::ScopedStderrCapture stderr_capture;
  // VLOG(1) is sent at level 5 and returns true, so it never reaches stderr. VLOG(2) has level 6,
  // above the session, and a severity of -2, below the minimum, so it appears nowhere.
  VLOG(1) << "verbose one";
  VLOG(2) << "verbose two";
  LOG(ERROR) << "an error";
  const std::string written = stderr_capture.Finish();
  // The verbose line went to the session alone; the error also to stderr.
  EXPECT_EQ(std::string::npos, written.find("verbose one")) << written;
  EXPECT_NE(std::string::npos, written.find("an error")) << written;

  const std::vector<winsys::TracedEvent> events = TakeEvents();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(5, events[0].header.Class.Level);
  EXPECT_EQ(std::string("verbose one\n") + '\0', Decode(events[0]).message);
  EXPECT_EQ(2, events[1].header.Class.Level);

  std::string verbose_line = "[VERBOSE1:v.cc(1)] v\n";
  // Both direct calls are sent. Severity -1 is below the saved 0, so it returns true; ERROR
  // returns false.
  EXPECT_TRUE(LogEventProvider::OnLogMessage(-1, "v.cc", 1, 19, verbose_line));
  EXPECT_FALSE(LogEventProvider::OnLogMessage(LOGGING_ERROR, "v.cc", 1, 19, verbose_line));

  ASSERT_EQ(ERROR_SUCCESS, Disable());
  EXPECT_EQ(LOGGING_INFO, GetMinimumLogSeverity());
  // After the disable the level is 0, so the ERROR line (level 2) is dropped and returns false.
  EXPECT_FALSE(LogEventProvider::OnLogMessage(LOGGING_ERROR, "v.cc", 1, 19, verbose_line));
  // The first TakeEvents drains the two direct-call events. The second shows the post-disable line
  // added none.
  TakeEvents();
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(LogEventProviderTest, LevelZeroSessionLeavesOnlyFatal) {
  ASSERT_EQ(ERROR_SUCCESS, LogEventProvider::Initialize(kProviderGuid));
  ASSERT_EQ(ERROR_SUCCESS, Enable(winsys::TRACE_LEVEL_NONE, 0));
  // Level 0 maps to FATAL, so while this session is enabled even ERROR lines are not logged at
  // all.
  EXPECT_EQ(LOGGING_FATAL, GetMinimumLogSeverity());
  EXPECT_FALSE(ShouldLogAtSeverity(LOGGING_ERROR));
  ASSERT_EQ(ERROR_SUCCESS, Disable());
  EXPECT_EQ(LOGGING_INFO, GetMinimumLogSeverity());
}

TEST_F(LogEventProviderTest, SessionEnabledBeforeInitializeTakesEffectAtOnce) {
  // The session enables the GUID before any registration exists. Register inside Initialize then
  // gets the enable request during the call.
  ASSERT_EQ(ERROR_SUCCESS, Enable(winsys::TRACE_LEVEL_ERROR, 0));
  ASSERT_EQ(ERROR_SUCCESS, LogEventProvider::Initialize(kProviderGuid));
  EXPECT_EQ(LOGGING_ERROR, GetMinimumLogSeverity());
  EXPECT_EQ(winsys::TRACE_LEVEL_ERROR, LogEventProvider::GetInstance()->enable_level());
}

TEST_F(LogEventProviderTest, AllZeroGuidInstallsAHandlerThatSendsNothing) {
  EXPECT_EQ(winsys::ERROR_INVALID_NAME, LogEventProvider::Initialize(winsys::GUID{}));
  EXPECT_EQ(&LogEventProvider::OnLogMessage, GetLogMessageHandler());
  // The instance exists but has no registration. With enable level 0, the ERROR line (level 2) is
  // dropped and returns false.
  EXPECT_EQ(0u, LogEventProvider::GetInstance()->registration_handle());
  const std::string line = "[ERROR:a.cc(1)] e\n";
  EXPECT_FALSE(LogEventProvider::OnLogMessage(LOGGING_ERROR, "a.cc", 1, 16, line));
}

TEST_F(LogEventProviderTest, InitializingAgainKeepsOneRegistration) {
  ASSERT_EQ(ERROR_SUCCESS, LogEventProvider::Initialize(kProviderGuid));
  ASSERT_EQ(ERROR_SUCCESS, LogEventProvider::Initialize(kProviderGuid));
  // With two registrations the second enable would save the already lowered
  // severity, and disabling would not restore the original one.
  ASSERT_EQ(ERROR_SUCCESS, Enable(winsys::TRACE_LEVEL_VERBOSE, 0));
  EXPECT_EQ(-1, GetMinimumLogSeverity());
  ASSERT_EQ(ERROR_SUCCESS, Disable());
  EXPECT_EQ(LOGGING_INFO, GetMinimumLogSeverity());
}

TEST_F(LogEventProviderTest, NothingIsMadeAfterTheExitTimeDestruction) {
  ASSERT_EQ(ERROR_SUCCESS, LogEventProvider::Initialize(kProviderGuid));
  ASSERT_EQ(ERROR_SUCCESS, Enable(winsys::TRACE_LEVEL_INFORMATION, 0));
  // Running the registry destroys the provider and sets the destroyed flag.
  at_exit_.reset();
  EXPECT_EQ(nullptr, LogEventProvider::GetInstance());
  const std::string line = "[ERROR:a.cc(1)] e\n";
  EXPECT_FALSE(LogEventProvider::OnLogMessage(LOGGING_ERROR, "a.cc", 1, 16, line));
  // No instance is made after the destruction, so Initialize returns ERROR_INVALID_FUNCTION while
  // still installing the handler.
  EXPECT_EQ(winsys::ERROR_INVALID_FUNCTION, LogEventProvider::Initialize(kProviderGuid));
  EXPECT_EQ(nullptr, LogEventProvider::GetInstance());
  // The destroyed provider's registration is gone: these must not call it.
  EXPECT_EQ(ERROR_SUCCESS, Disable());
  EXPECT_EQ(ERROR_SUCCESS, Enable(winsys::TRACE_LEVEL_INFORMATION, 0));
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(LogEventProviderTest, ThreadsLogWhileSessionsComeAndGo) {
  ASSERT_EQ(ERROR_SUCCESS, LogEventProvider::Initialize(kProviderGuid));
  test::ScopedStderrCapture quiet;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // Three loggers call the handler directly while the main thread enables and disables the
    // session 50 times, racing the unlocked reads of level and flags.
    threads.emplace_back([&stop] {
      while (!stop.load())
        LogEventProvider::OnLogMessage(LOGGING_WARNING, "t.cc", 1, 0, "line\n");
    });
  }
  for (int i = 0; i < 50; ++i) {
    // With i = 7 the level is 1 and the flags are 3. Warnings (level 3) are sent only at levels 3
    // to 5, and flags 3 give message-only events.
    ASSERT_EQ(ERROR_SUCCESS, Enable(static_cast<winsys::UCHAR>(i % 6), i % 4));
    ASSERT_EQ(ERROR_SUCCESS, Disable());
  }
  stop = true;
  for (std::thread& thread : threads)
    thread.join();
  // Each event must be a warning at level 3, whichever type it was sent as. The message is the
  // last field in both the type 10 and type 12 layouts, so fields.back() checks either.
  for (const winsys::TracedEvent& event : TakeEvents()) {
    EXPECT_EQ(winsys::TRACE_LEVEL_WARNING, event.header.Class.Level);
    EXPECT_EQ(std::string("line\n") + '\0', Text(event.fields.back()));
  }
}

}  // namespace
}  // namespace base::trace_event
