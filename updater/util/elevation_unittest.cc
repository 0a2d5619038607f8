/*
 * Tests for the elevation helpers, run as root because only root can both elevate and switch to
 * the account in kOtherUser. The fixture clears WINSYS_NON_ADMIN and WINSYS_NO_DESKTOP_SHELL
 * around each test; tests set them to look like a standard user or to hide the desktop shell. A
 * question asked as another user goes to a copy of the elevation test child, whose exit code is
 * the answer. Launched children report by writing a file in the open folder, read back with
 * ReadWhenWritten.
 */
#include "updater/util/elevation.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "testing/test_child_process.h"
#include "testing/utf16.h"
#include "updater/util/elevation_test_support.h"
#include "winsys/com/com.h"
#include "winsys/process/process.h"
#include "winsys/security/token.h"

namespace updater {
namespace {

using test::Child;
using test::Quoted;
using winsys::test::ReadWhenWritten;
using winsys::test::Widen;

// The HRESULT the header gives for a declined elevation; the probe child returns it as its exit
// code, so it is compared after a cast to DWORD.
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);

// Runs each test as an administrator unless it asks otherwise, and puts the
// token and shell settings back afterwards.
class ElevationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without root neither elevation nor a start as kOtherUser can work, so each test is skipped
    // rather than failed.
    if (geteuid() != 0)
      GTEST_SKIP() << "elevation needs a process that can elevate (root)";
    // Both variables are cleared first, so a value inherited from the environment cannot change
    // what the checks see.
    unsetenv("WINSYS_NON_ADMIN");
    unsetenv("WINSYS_NO_DESKTOP_SHELL");
  }
  void TearDown() override {
    unsetenv("WINSYS_NON_ADMIN");
    unsetenv("WINSYS_NO_DESKTOP_SHELL");
  }
  // Setting WINSYS_NON_ADMIN makes this process's own checks see a limited token; TearDown removes
  // it again.
  static void BecomeStandardUser() { setenv("WINSYS_NON_ADMIN", "1", 1); }

  // Made anew for each test and open to everyone, so children running as kOtherUser can run the
  // programs copied into it.
  test::OpenTempFolder folder_;
};

TEST_F(ElevationTest, AdministratorChecksFollowTheToken) {
  struct Case {
    bool standard_user;
    bool admin;
    bool uac_on;
    bool elevated_with_uac;
    bool wrong_for_system;
    bool wrong_for_user;
  };
  // Root's token is split (full when elevated, limited as a standard user),
  // so user account control is on either way.
  const Case kCases[] = {
      {false, true, true, true, false, true},
      {true, false, true, false, true, false},
  };
  for (const Case& c : kCases) {
    // Each case sets or clears the variable itself, because the previous case may have left it
    // set.
    if (c.standard_user)
      BecomeStandardUser();
    else
      unsetenv("WINSYS_NON_ADMIN");
    const HResultOr<bool> admin = IsUserAdmin(nullptr);
    ASSERT_TRUE(admin.has_value()) << c.standard_user;
    EXPECT_EQ(c.admin, admin.value()) << c.standard_user;
    EXPECT_EQ(c.uac_on, IsUACOn()) << c.standard_user;
    EXPECT_EQ(c.elevated_with_uac, IsElevatedWithUACOn()) << c.standard_user;
    EXPECT_EQ(c.wrong_for_system, WrongUser(UpdaterScope::kSystem)) << c.standard_user;
    EXPECT_EQ(c.wrong_for_user, WrongUser(UpdaterScope::kUser)) << c.standard_user;
  }
}

TEST_F(ElevationTest, IsUserAdminOfAnotherToken) {
  // A primary token cannot be asked: the check fails with its error.
  const winsys::HANDLE primary =
      winsys::CreateTokenForIdentity(winsys::MakeTokenIdentity(0, 0, false));
  const HResultOr<bool> refused = IsUserAdmin(primary);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(static_cast<HRESULT>(0x8007051D), refused.error());  // No impersonation token.

  struct Case {
    bool non_admin;
    bool admin;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    // Each case turns a primary token into an impersonation token with TOKEN_QUERY, as IsUserAdmin
    // requires; only the third identity argument differs between the two cases.
    winsys::HANDLE impersonation = nullptr;
    const winsys::HANDLE source =
        winsys::CreateTokenForIdentity(winsys::MakeTokenIdentity(0, 0, c.non_admin));
    ASSERT_TRUE(winsys::DuplicateTokenEx(source, winsys::TOKEN_QUERY, nullptr,
                                         winsys::SecurityIdentification, winsys::TokenImpersonation,
                                         &impersonation));
    const HResultOr<bool> admin = IsUserAdmin(impersonation);
    ASSERT_TRUE(admin.has_value());
    EXPECT_EQ(c.admin, admin.value()) << c.non_admin;
    winsys::CloseHandle(impersonation);
    winsys::CloseHandle(source);
  }
  winsys::CloseHandle(primary);
}

// A process with an unsplit token (a user other than root) sees user
// account control only through a desktop shell below high integrity.
TEST_F(ElevationTest, UnsplitTokenLooksAtTheDesktopShell) {
  const std::string probe = folder_.CopyProgram(KV_ELEVATION_TEST_CHILD, "probe");
  // The probe is run from the open folder, since the other user may not reach the build's copy.
  const auto ask = [&](const char* question) {
    Child child;
    EXPECT_TRUE(child.Start(Quoted(probe) + u" " + Widen(question), {}, test::kOtherUser));
    // 0xDEAD stands for a child that did not exit within 30 s; it differs from the 0 and 1
    // answers, so a hang fails the check.
    return child.WaitForExit(30000).value_or(0xDEAD);
  };
  EXPECT_EQ(0u, ask("is-user-admin"));
  EXPECT_EQ(0u, ask("is-uac-on"));
  EXPECT_EQ(0u, ask("is-elevated-with-uac-on"));
  // That user is no administrator, so it is wrong for the system scope; with user account control
  // unseen it is right for the user scope.
  EXPECT_EQ(1u, ask("wrong-user-system"));
  EXPECT_EQ(0u, ask("wrong-user-user"));

  // A desktop shell of that user runs at medium integrity.
  const std::string shell = folder_.CopyProgram(KV_PROCESS_TEST_CHILD, "shell/explorer.exe");
  Child explorer;
  ASSERT_TRUE(explorer.Start(Quoted(shell) + u" --sleep=60000", {}, test::kOtherUser));
  // IsUACOn finds the shell by its program's name, which the child shows only after it has started
  // the copied program; asking earlier would race with that start.
  ASSERT_TRUE(explorer.WaitUntilRunning(shell));
  EXPECT_EQ(1u, ask("is-uac-on"));
  // Still not an administrator, so not elevated.
  EXPECT_EQ(0u, ask("is-elevated-with-uac-on"));
}

TEST_F(ElevationTest, ShellExecuteAndWaitGivesTheFullExitCode) {
  // Severity -1 lets the helper's log lines through so the capture can check them; logging is
  // reset once the capture's scope has ended.
  base::SetMinimumLogSeverity(-1);
  std::vector<std::string> messages;
  {
    base::test::ScopedLogCapture capture;
    // The codes include one above 16 bits and one with the high bit set, so a truncated exit code
    // or one taken for a failure would be caught.
    for (const winsys::DWORD code : {0u, 3010u, 1000000u, 0x80070005u}) {
      const std::u16string parameters = u"--exit=" + Widen(std::to_string(code));
      const HResultOr<winsys::DWORD> result =
          ShellExecuteAndWait(base::FilePath(Widen(KV_PROCESS_TEST_CHILD)), parameters, u"open");
      ASSERT_TRUE(result.has_value()) << code;
      EXPECT_EQ(code, result.value());
    }
    const HResultOr<winsys::DWORD> missing = ShellExecuteAndWait(
        base::FilePath(Widen(folder_.path() + "/missing")), std::u16string(), u"open");
    ASSERT_FALSE(missing.has_value());
    // A start that the shell refuses comes back as the HRESULT of the last error, here the one for
    // the missing file.
    EXPECT_EQ(static_cast<HRESULT>(0x80070002), missing.error());
    for (const base::test::CapturedLine& line : capture.lines)
      messages.push_back(line.message());
  }
  base::ResetLoggingForTesting();
  // Adjacent literals join the build's program path into the expected line; note that no blank
  // follows "parameters:".
  const std::string started =
      "ShellExecuteAndWait: path: " KV_PROCESS_TEST_CHILD ", parameters:--exit=3010, verb:open\n";
  EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), started));
  EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(),
                                      "ShellExecuteAndWait: ::ShellExecuteEx failed: 80070002\n"));
  EXPECT_NE(messages.end(), std::find_if(messages.begin(), messages.end(), [](const auto& m) {
              return m.rfind("ShellExecuteAndWait: Started process, PID: ", 0) == 0;
            }));
}

TEST_F(ElevationTest, RunElevatedFromAStandardUserGivesAnElevatedChild) {
  // With this process looking limited, the elevated child must see WINSYS_NON_ADMIN unset even
  // though it inherits this environment.
  BecomeStandardUser();
  ASSERT_FALSE(IsUserAdmin(nullptr).value());
  const std::string report = folder_.path() + "/report";
  const HResultOr<winsys::DWORD> result =
      RunElevated(base::FilePath(Widen(KV_PROCESS_TEST_CHILD)),
                  u"--print-env=WINSYS_NON_ADMIN --exit=7 " + Quoted("--out=" + report));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(7u, result.value());
  EXPECT_EQ("env WINSYS_NON_ADMIN unset\n", ReadWhenWritten(report));
}

TEST_F(ElevationTest, DeclinedElevationIsTheCancelledError) {
  // A user who cannot elevate declines the prompt.
  const std::string probe = folder_.CopyProgram(KV_ELEVATION_TEST_CHILD, "probe");
  const std::string target = folder_.CopyProgram(KV_PROCESS_TEST_CHILD, "target");
  Child child;
  ASSERT_TRUE(
      child.Start(Quoted(probe) + u" run-elevated " + Quoted(target), {}, test::kOtherUser));
  EXPECT_EQ(static_cast<winsys::DWORD>(kCancelled), child.WaitForExit(30000).value_or(0));
}

TEST_F(ElevationTest, DeElevatedLaunchGoesThroughTheShellWithoutWaiting) {
  // The shell route needs both a COM apartment and an elevated process with user account control
  // on; otherwise the direct route would be tested instead.
  ASSERT_TRUE(winsys::SUCCEEDED(winsys::CoInitializeEx(nullptr, winsys::COINIT_APARTMENTTHREADED)));
  ASSERT_TRUE(IsElevatedWithUACOn());
  // A program whose path holds blanks, and arguments that need quoting.
  const std::string program = folder_.CopyProgram(KV_PROCESS_TEST_CHILD, "my apps/the child");
  const std::string report = folder_.path() + "/report";
  // The program path holds a blank and one argument holds escaped quotes, so the split and
  // re-quoting must give the child back exactly these arguments.
  const std::u16string command_line =
      Quoted(program) + u" --print-env=WINSYS_NON_ADMIN --print-argv " + Quoted("--out=" + report) +
      u" \"a \\\"quoted\\\" word\" --sleep=3000";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(winsys::S_OK, RunDeElevatedCmdLine(command_line));
  // The child sleeps 3 s; returning within 2.5 s shows the launch was not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  // The child reports WINSYS_NON_ADMIN=1 although this process has it unset, which shows it ran
  // under the shell's non-elevated token.
  const std::string expected = "env WINSYS_NON_ADMIN=1\nargv[0]=" + program +
                               "\nargv[1]=--print-env=WINSYS_NON_ADMIN\nargv[2]=--print-argv\n"
                               "argv[3]=--out=" +
                               report + "\nargv[4]=a \"quoted\" word\nargv[5]=--sleep=3000\n";
  EXPECT_EQ(expected, ReadWhenWritten(report));

  // Without a desktop shell the relaunch cannot be made.
  setenv("WINSYS_NO_DESKTOP_SHELL", "1", 1);
  // RunDeElevatedCmdLine passes on the E_FAIL that ShellExecuteFromExplorer gives when no desktop
  // shell runs.
  EXPECT_EQ(winsys::E_FAIL, RunDeElevatedCmdLine(command_line));
  EXPECT_EQ(winsys::E_FAIL, ShellExecuteFromExplorer(base::FilePath(Widen(program)), u""));
  winsys::CoUninitialize();

  // Outside a COM apartment the shell cannot be reached.
  unsetenv("WINSYS_NO_DESKTOP_SHELL");
  // A new thread has joined no COM apartment; the shell variable was cleared first, so the failure
  // can only come from the missing apartment.
  std::thread([&] {
    EXPECT_EQ(winsys::CO_E_NOTINITIALIZED,
              ShellExecuteFromExplorer(base::FilePath(Widen(program)), u""));
  }).join();
}

TEST_F(ElevationTest, DeElevatedLaunchOfAStandardUserIsDirect) {
  // No shell and no apartment: only a direct launch can succeed.
  BecomeStandardUser();
  setenv("WINSYS_NO_DESKTOP_SHELL", "1", 1);
  const std::string report = folder_.path() + "/report";
  // The child inherits WINSYS_NON_ADMIN=1 straight from this process's environment.
  EXPECT_EQ(winsys::S_OK,
            RunDeElevatedCmdLine(Quoted(KV_PROCESS_TEST_CHILD) + u" --print-env=WINSYS_NON_ADMIN " +
                                 Quoted("--out=" + report)));
  EXPECT_EQ("env WINSYS_NON_ADMIN=1\n", ReadWhenWritten(report));
}

TEST_F(ElevationTest, DeElevatedLaunchRefusesEmptyCommandLines) {
  ASSERT_TRUE(winsys::SUCCEEDED(winsys::CoInitializeEx(nullptr, winsys::COINIT_APARTMENTTHREADED)));
  base::test::ScopedLogCapture capture;
  EXPECT_EQ(winsys::E_INVALIDARG, RunDeElevatedCmdLine(u""));
  // One log line and E_INVALIDARG show that the empty command line is refused before the shell is
  // tried.
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ("RunDeElevatedCmdLine!argv || num_args < 1: 0\n", capture.lines[0].message());
  // A blank program name reaches the shell, which refuses it.
  EXPECT_EQ(winsys::E_INVALIDARG, RunDeElevatedCmdLine(u"  --flag"));
  winsys::CoUninitialize();
}

TEST_F(ElevationTest, StopProcessesUnderPathStopsOnlyThatFolder) {
  // Two copies of one name run below app, one copy exits by itself below app, and one of the same
  // name runs outside app.
  const std::string inside = folder_.CopyProgram(KV_PROCESS_TEST_CHILD, "app/bin/stopme");
  const std::string quick = folder_.CopyProgram(KV_PROCESS_TEST_CHILD, "app/quick");
  const std::string outside = folder_.CopyProgram(KV_PROCESS_TEST_CHILD, "other/stopme");
  Child first, second, elsewhere, leaving;
  ASSERT_TRUE(first.Start(Quoted(inside) + u" --sleep=60000"));
  ASSERT_TRUE(second.Start(Quoted(inside) + u" --sleep=60000"));
  ASSERT_TRUE(elsewhere.Start(Quoted(outside) + u" --sleep=60000"));
  // One that ends by itself within the wait is not terminated.
  ASSERT_TRUE(leaving.Start(Quoted(quick) + u" --sleep=200 --exit=5"));

  // The 1.5 s wait outlasts the quick child's 200 ms sleep, so it exits with its own code 5 first.
  StopProcessesUnderPath(base::FilePath(Widen(folder_.path() + "/app")),
                         base::TimeDelta::Milliseconds(1500));

  // 0xFFFFFFFF is the exit code StopProcessesUnderPath gives the processes it terminates.
  EXPECT_EQ(0xFFFFFFFFu, first.WaitForExit(10000).value_or(0));
  EXPECT_EQ(0xFFFFFFFFu, second.WaitForExit(10000).value_or(0));
  EXPECT_EQ(5u, leaving.WaitForExit(10000).value_or(0));
  // A zero wait that gives no exit code means the child still runs; the Child destructor
  // terminates it after the test.
  EXPECT_FALSE(elsewhere.WaitForExit(0).has_value());  // Still running.
}

TEST(PathPrefixProcessFilterTest, AcceptsOnlyExecutablesBelowTheFolder) {
  test::OpenTempFolder folder;
  const std::string program = folder.CopyProgram(KV_PROCESS_TEST_CHILD, "a/b/prog");
  Child child;
  ASSERT_TRUE(child.Start(Quoted(program) + u" --sleep=60000"));
  base::ProcessEntry entry;
  // Includes looks only at the executable of the process id, so the id is the only field filled
  // in.
  entry.th32ProcessID = child.pid();
  struct Case {
    std::string folder;
    bool included;
  };
  // The folder must end at a path boundary: a/bb is not a parent of a/b/prog, and the program's
  // own path does not lie strictly below itself.
  const Case kCases[] = {
      {folder.path() + "/a", true},
      {folder.path() + "/a/b", true},
      {folder.path(), true},
      {folder.path() + "/a/b/prog", false},  // The file itself is not below itself.
      {folder.path() + "/a/bb", false},
      {folder.path() + "/other", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.included, PathPrefixProcessFilter(base::FilePath(Widen(c.folder))).Includes(entry))
        << c.folder;
  }
  // The executable of a process that does not exist cannot be read, so it is not accepted.
  entry.th32ProcessID = 0x7FFFFFF0;  // No such process.
  EXPECT_FALSE(PathPrefixProcessFilter(base::FilePath(Widen(folder.path()))).Includes(entry));
}

TEST(ShellExecuteAndWaitDeathTest, EmptyFileStopsTheProcess) {
  // An empty file stops the process; the empty pattern accepts any output from the dying child.
  EXPECT_DEATH(ShellExecuteAndWait(base::FilePath(), u"", u"open"), "");
}

}  // namespace
}  // namespace updater
