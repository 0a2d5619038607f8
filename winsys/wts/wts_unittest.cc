/*
 * Tests the session calls against a session table each test writes under a private machine root,
 * which the fixture names through WINSYS_ROOT for the test's span. List and State read results
 * back through WTSEnumerateSessionsW and WTSQuerySessionInformationW, freeing each buffer with
 * WTSFreeMemory. The tests cover how the table is read (comment lines, bad lines, unknown states,
 * a line for session 0), root's view with no table, and how ProcessIdToSessionId picks between a
 * child's environment setting, the user's desktop session and session 0.
 */
#include "winsys/wts/wts.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/temp_folder.h"
#include "testing/test_support.h"
#include "winsys/process/process.h"

namespace winsys {
namespace {

// A private system root whose session table a test writes.
class SessionTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.made());
    // The "machine" folder must exist before WriteTable, since the ofstream does not make folders;
    // a test that writes no table still gets the folder.
    std::filesystem::create_directories(root_.File("machine"));
    // Held in an optional so it is set only once the folder is made and can be dropped in
    // TearDown.
    root_variable_.emplace("WINSYS_ROOT", root_.path().c_str());
  }
  void TearDown() override { root_variable_.reset(); }
  void WriteTable(const std::string& text) {
    // Replaces the whole table each time, so a later call in a test drops the sessions of an
    // earlier one.
    std::ofstream(root_.File("machine/sessions")) << text;
  }

  struct Listed {
    DWORD id;
    std::u16string station;
    WTS_CONNECTSTATE_CLASS state;
    bool operator==(const Listed&) const = default;
  };
  static std::vector<Listed> List() {
    WTS_SESSION_INFOW* sessions = nullptr;
    DWORD count = 0;
    EXPECT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count));
    std::vector<Listed> listed;
    for (DWORD i = 0; i < count; ++i)
      listed.push_back({sessions[i].SessionId, sessions[i].pWinStationName, sessions[i].State});
    WTSFreeMemory(sessions);
    return listed;
  }
  static int State(DWORD session) {
    char16_t* buffer = nullptr;
    DWORD bytes = 0;
    // -1 is no connect state's value, so a failure stays apart from every state and GetLastError
    // can then be checked.
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSConnectState, &buffer,
                                     &bytes))
      return -1;
    // The connect-state buffer holds one WTS_CONNECTSTATE_CLASS, whose underlying type is int.
    EXPECT_EQ(sizeof(int), bytes);
    const int state = *reinterpret_cast<int*>(buffer);
    WTSFreeMemory(buffer);
    return state;
  }

  test::TempFolder root_;
  std::optional<test::ScopedEnvironmentVariable> root_variable_;
};

TEST_F(SessionTableTest, TableGivesSessionsStatesAndConsole) {
  WriteTable(
      "# two users\n"
      "3 1000 disconnected\n"
      "2 0 active console\n"
      "bad line\n"
      "0 5 active\n"         // Session 0 is the services' own.
      "4 1001 sleeping\n");  // Unknown state.
  EXPECT_EQ(2u, WTSGetActiveConsoleSessionId());
  // The table's "0 5 active" line does not change session 0, "bad line" is skipped and session 4
  // is dropped for "sleeping", leaving 0, 2 (console) and 3.
  EXPECT_EQ((std::vector<Listed>{{0, u"Services", WTSDisconnected},
                                 {2, u"Console", WTSActive},
                                 {3, u"RDP-Tcp#3", WTSDisconnected}}),
            List());
  EXPECT_EQ(WTSActive, State(2));
  EXPECT_EQ(WTSDisconnected, State(0));
  EXPECT_EQ(-1, State(4));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST_F(SessionTableTest, WithoutATableRootHasNoDesktopSession) {
  // Without a table a non-root user gets desktop session 1, so only root sees the empty case.
  if (getuid() != 0)
    GTEST_SKIP() << "the default table depends on the user; this case is root's";
  EXPECT_EQ(0xFFFFFFFFu, WTSGetActiveConsoleSessionId());
  EXPECT_EQ((std::vector<Listed>{{0, u"Services", WTSDisconnected}}), List());
}

TEST_F(SessionTableTest, ProcessSessionFromSettingOrUser) {
  // User 4242 owns the console session; the caller's uid owns only session 5, so the caller runs
  // in 5 and not in the console's 1.
  WriteTable("1 4242 active console\n5 " + std::to_string(getuid()) + " active\n");
  DWORD session = 99;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(5u, session);

  // A child whose environment names its session.
  setenv("WINSYS_SESSION_ID", "7", 1);
  std::u16string command_line = u"\"" + test::Widen(KV_PROCESS_TEST_CHILD) + u"\" --sleep=5000";
  STARTUPINFOW startup;
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child;
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, false, 0,
                                      nullptr, nullptr, &startup, &child);
  // Unset straight after the start so only the child carries the setting; the caller's own lookup
  // at the end must not see 7.
  unsetenv("WINSYS_SESSION_ID");
  ASSERT_TRUE(started);
  // Its environment shows in /proc once it runs the program.
  const std::string exe = "/proc/" + std::to_string(child.dwProcessId) + "/exe";
  // Up to 500 waits of 20 ms, about 10 s, for the child to run its program.
  for (int i = 0; i < 500; ++i) {
    std::error_code error;
    if (std::filesystem::read_symlink(exe, error) == KV_PROCESS_TEST_CHILD)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ProcessIdToSessionId(child.dwProcessId, &session));
  EXPECT_EQ(7u, session);
  // The child would sleep 5000 ms; it is ended once its session is read.
  TerminateProcess(child.hProcess, 1);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);

  // A user with no desktop session runs in session 0.
  WriteTable("1 4242 active console\n");
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(0u, session);
  EXPECT_FALSE(ProcessIdToSessionId(0, &session));
}

}  // namespace
}  // namespace winsys
