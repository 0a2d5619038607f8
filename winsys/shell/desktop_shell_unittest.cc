/*
 * Tests the desktop shell entry points against a real child process. The fixture makes a temporary
 * folder and enters a single-threaded apartment for each test. Afterwards it leaves the apartment
 * and clears the shell-disabling variable, so one test's setting cannot reach the next. The launch
 * test has the child report its environment and arguments to a file and then sleep, and checks
 * that the call returns long before the child ends. Other tests cover a missing file, bad
 * arguments, a disabled shell, and a thread with no apartment at all.
 */
#include "winsys/shell/desktop_shell.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "testing/temp_folder.h"
#include "testing/test_child_process.h"
#include "testing/utf16.h"

namespace winsys {
namespace {

using test::ReadWhenWritten;
using test::Widen;

class DesktopShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override {
    CoUninitialize();
    // Failures sets this variable to turn the shell off; clearing it here keeps later tests from
    // getting S_FALSE and E_FAIL.
    unsetenv("WINSYS_NO_DESKTOP_SHELL");
  }
  test::TempFolder folder_;
};

TEST_F(DesktopShellTest, StartsAStandardUsersProgramWithoutWaiting) {
  // Even from an administrator's process the program gets the shell's token.
  unsetenv("WINSYS_NON_ADMIN");
  EXPECT_EQ(S_OK, FindDesktopShellWindow());
  const std::string out = folder_.File("report");
  const std::u16string parameters =
      Widen("--print-env=WINSYS_NON_ADMIN --print-argv --sleep=3000 \"--out=" + out + "\"");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(S_OK, ShellDispatchShellExecute(Widen(KV_PROCESS_TEST_CHILD).c_str(),
                                            parameters.c_str(), nullptr, nullptr, 5));
  // The child sleeps 3000 ms, so returning within 2500 ms shows that the call did not wait for it
  // to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  const std::string report = ReadWhenWritten(out);
  EXPECT_NE(std::string::npos, report.find("env WINSYS_NON_ADMIN=1\n")) << report;
  EXPECT_NE(std::string::npos, report.find("argv[1]=--print-env=WINSYS_NON_ADMIN\n")) << report;
}

TEST_F(DesktopShellTest, Failures) {
  EXPECT_EQ(
      HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
      ShellDispatchShellExecute(folder_.WideFile("missing").c_str(), nullptr, nullptr, nullptr, 5));
  EXPECT_EQ(E_INVALIDARG, ShellDispatchShellExecute(u"", nullptr, nullptr, nullptr, 5));
  EXPECT_EQ(E_INVALIDARG, ShellDispatchShellExecute(Widen(KV_PROCESS_TEST_CHILD).c_str(), nullptr,
                                                    nullptr, u"runas", 5));
  setenv("WINSYS_NO_DESKTOP_SHELL", "1", 1);
  EXPECT_EQ(S_FALSE, FindDesktopShellWindow());
  EXPECT_EQ(E_FAIL, ShellDispatchShellExecute(Widen(KV_PROCESS_TEST_CHILD).c_str(), nullptr,
                                              nullptr, nullptr, 5));
}

// A plain test rather than a fixture test: the new thread never calls CoInitializeEx, so it has no
// apartment.
TEST(DesktopShellApartmentTest, NeedsAnApartment) {
  std::thread([] {
    EXPECT_EQ(CO_E_NOTINITIALIZED, FindDesktopShellWindow());
    EXPECT_EQ(CO_E_NOTINITIALIZED, ShellDispatchShellExecute(Widen(KV_PROCESS_TEST_CHILD).c_str(),
                                                             nullptr, nullptr, nullptr, 5));
  }).join();
}

}  // namespace
}  // namespace winsys
