#include "updater/util/user_tokens.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "updater/util/elevation_test_support.h"
#include "winsys/com_call/com_call.h"
#include "winsys/security/token.h"

namespace updater {
namespace {

using test::Child;
using test::Quoted;

class IsCOMCallerAdminTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("WINSYS_NON_ADMIN"); }

  // Whether the thread still impersonates anyone.
  static bool ThreadImpersonates() {
    winsys::HANDLE token = nullptr;
    if (!winsys::OpenThreadToken(winsys::GetCurrentThread(), winsys::TOKEN_QUERY, true, &token))
      return false;
    winsys::CloseHandle(token);
    return true;
  }
};

TEST_F(IsCOMCallerAdminTest, OutsideACallAnswersForTheProcess) {
  for (const bool standard_user : {false, true}) {
    if (standard_user)
      setenv("WINSYS_NON_ADMIN", "1", 1);
    const HResultOr<bool> admin = IsCOMCallerAdmin();
    ASSERT_TRUE(admin.has_value());
    EXPECT_EQ(winsys::IsUserAnAdmin() != 0, admin.value()) << standard_user;
  }
  if (geteuid() == 0) {
    EXPECT_FALSE(IsCOMCallerAdmin().value());  // Root as a standard user.
  }
}

TEST_F(IsCOMCallerAdminTest, AnswersForTheCaller) {
  // The caller's answer, not the process's: a standard user's process
  // serving an administrator, and the reverse.
  struct Case {
    bool process_standard_user;
    bool client_admin;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    if (c.process_standard_user)
      setenv("WINSYS_NON_ADMIN", "1", 1);
    else
      unsetenv("WINSYS_NON_ADMIN");
    const winsys::HANDLE client = winsys::CreateTokenForIdentity(
        winsys::MakeTokenIdentity(c.client_admin ? 0 : 4321, 0, !c.client_admin));
    winsys::ScopedComServerCall call(client, winsys::SecurityImpersonation);
    const HResultOr<bool> admin = IsCOMCallerAdmin();
    ASSERT_TRUE(admin.has_value());
    EXPECT_EQ(c.client_admin, admin.value());
    EXPECT_FALSE(call.impersonating());
    EXPECT_FALSE(ThreadImpersonates());
    winsys::CloseHandle(client);
  }
}

TEST_F(IsCOMCallerAdminTest, UnopenableCallerTokenIsReturnedAfterReverting) {
  const winsys::HANDLE client =
      winsys::CreateTokenForIdentity(winsys::MakeTokenIdentity(0, 0, false));
  winsys::ScopedComServerCall call(client, winsys::SecurityAnonymous);
  base::test::ScopedLogCapture capture;
  const HResultOr<bool> admin = IsCOMCallerAdmin();
  ASSERT_FALSE(admin.has_value());
  EXPECT_EQ(static_cast<HRESULT>(0x800703F0), admin.error());  // ERROR_NO_TOKEN
  EXPECT_FALSE(call.impersonating());
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ(base::LOGGING_ERROR, capture.lines[0].severity);
  EXPECT_EQ("::OpenThreadToken failed: 800703f0\n", capture.lines[0].message());
  winsys::CloseHandle(client);
}

// A private system root with a session table, and desktop shells started in
// chosen sessions as chosen users.
class LoggedOnUserTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "starting other users' desktop shells needs root";
    std::filesystem::create_directories(folder_.path() + "/root/machine");
    const char* previous = getenv("WINSYS_ROOT");
    previous_root_ = previous ? previous : "";
    setenv("WINSYS_ROOT", (folder_.path() + "/root").c_str(), 1);
    shell_ = folder_.CopyProgram(KV_PROCESS_TEST_CHILD, "shell/explorer.exe");
  }
  void TearDown() override {
    if (previous_root_.empty())
      unsetenv("WINSYS_ROOT");
    else
      setenv("WINSYS_ROOT", previous_root_.c_str(), 1);
  }
  void WriteSessions(const std::string& table) {
    std::ofstream(folder_.path() + "/root/machine/sessions") << table;
  }
  // Desktop shells run as root here, elevated or as a standard user, so
  // that processes of other users (as other tests start them) cannot read
  // them. Each test uses session ids of its own, as tests run side by side.
  bool StartShell(Child* child, int session, bool standard_user) {
    std::vector<std::string> environment = {"WINSYS_SESSION_ID=" + std::to_string(session)};
    if (standard_user)
      environment.push_back("WINSYS_NON_ADMIN=1");
    return child->Start(Quoted(shell_) + u" --sleep=60000", environment) &&
           child->WaitUntilRunning(shell_);
  }
  static bool IsAdministratorToken(const base::win::ScopedHandle& token) {
    winsys::TokenIdentity identity;
    EXPECT_TRUE(winsys::GetTokenIdentity(token.get(), &identity));
    return identity.administrator;
  }

  test::OpenTempFolder folder_;
  std::string previous_root_;
  std::string shell_;
};

TEST_F(LoggedOnUserTokenTest, TokenOfTheActiveSessionsDesktopShell) {
  // Two users logged on (an administrator in session 1, a standard user at
  // the console in session 2); the console user's session is the active one.
  // The sessions belong to a user no process runs as, so that a desktop shell
  // another test starts without a session of its own (which would count as
  // its user's session) is never taken for this test's.
  WriteSessions("1 4242 disconnected\n2 4242 active console\n");
  Child first_user, console_user;
  ASSERT_TRUE(StartShell(&first_user, 1, false));
  ASSERT_TRUE(StartShell(&console_user, 2, true));

  HResultOr<base::win::ScopedHandle> token = GetLoggedOnUserToken();
  ASSERT_TRUE(token.has_value()) << std::hex << token.error_or();
  EXPECT_FALSE(IsAdministratorToken(token.value()));
  winsys::DWORD type = 0;
  winsys::DWORD size = 0;
  ASSERT_TRUE(
      winsys::GetTokenInformation(token->get(), winsys::TokenType, &type, sizeof(type), &size));
  EXPECT_EQ(static_cast<winsys::DWORD>(winsys::TokenPrimary), type);

  // The console's session gone inactive: the first active session counts.
  WriteSessions("1 4242 active\n2 4242 disconnected console\n");
  token = GetLoggedOnUserToken();
  ASSERT_TRUE(token.has_value());
  EXPECT_TRUE(IsAdministratorToken(token.value()));
}

TEST_F(LoggedOnUserTokenTest, NoActiveSessionOrNoShellIsUnexpected) {
  Child shell;
  ASSERT_TRUE(StartShell(&shell, 7, true));
  struct Case {
    const char* table;
  };
  const Case kCases[] = {
      {"7 0 disconnected console\n"},  // Nobody at the desktop (a service at boot).
      {"3 4003 active console\n"},     // A session whose desktop shell does not run.
      {""},                            // Root alone sees nobody logged on.
  };
  for (const Case& c : kCases) {
    WriteSessions(c.table);
    const HResultOr<base::win::ScopedHandle> token = GetLoggedOnUserToken();
    ASSERT_FALSE(token.has_value()) << c.table;
    EXPECT_EQ(static_cast<HRESULT>(0x8000FFFF), token.error()) << c.table;
  }
}

}  // namespace
}  // namespace updater
