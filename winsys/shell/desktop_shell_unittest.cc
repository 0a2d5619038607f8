#include "winsys/shell/desktop_shell.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace winsys {
namespace {

std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

std::string ReadWhenWritten(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find('\n') != std::string::npos)
      return text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::string();
}

class DesktopShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "shell.XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    folder_ = pattern;
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override {
    CoUninitialize();
    unsetenv("WINSYS_NO_DESKTOP_SHELL");
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(DesktopShellTest, StartsAStandardUsersProgramWithoutWaiting) {
  // Even from an administrator's process the program gets the shell's token.
  unsetenv("WINSYS_NON_ADMIN");
  EXPECT_EQ(S_OK, FindDesktopShellWindow());
  const std::string out = folder_ + "/report";
  const std::u16string parameters =
      Wide("--print-env=WINSYS_NON_ADMIN --print-argv --sleep=3000 \"--out=" + out + "\"");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(S_OK, ShellDispatchShellExecute(Wide(KV_PROCESS_TEST_CHILD).c_str(), parameters.c_str(),
                                            nullptr, nullptr, 5));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  const std::string report = ReadWhenWritten(out);
  EXPECT_NE(std::string::npos, report.find("env WINSYS_NON_ADMIN=1\n")) << report;
  EXPECT_NE(std::string::npos, report.find("argv[1]=--print-env=WINSYS_NON_ADMIN\n")) << report;
}

TEST_F(DesktopShellTest, Failures) {
  EXPECT_EQ(
      HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
      ShellDispatchShellExecute(Wide(folder_ + "/missing").c_str(), nullptr, nullptr, nullptr, 5));
  EXPECT_EQ(E_INVALIDARG, ShellDispatchShellExecute(u"", nullptr, nullptr, nullptr, 5));
  EXPECT_EQ(E_INVALIDARG, ShellDispatchShellExecute(Wide(KV_PROCESS_TEST_CHILD).c_str(), nullptr,
                                                    nullptr, u"runas", 5));
  setenv("WINSYS_NO_DESKTOP_SHELL", "1", 1);
  EXPECT_EQ(S_FALSE, FindDesktopShellWindow());
  EXPECT_EQ(E_FAIL, ShellDispatchShellExecute(Wide(KV_PROCESS_TEST_CHILD).c_str(), nullptr, nullptr,
                                              nullptr, 5));
}

TEST(DesktopShellApartmentTest, NeedsAnApartment) {
  std::thread([] {
    EXPECT_EQ(CO_E_NOTINITIALIZED, FindDesktopShellWindow());
    EXPECT_EQ(CO_E_NOTINITIALIZED, ShellDispatchShellExecute(Wide(KV_PROCESS_TEST_CHILD).c_str(),
                                                             nullptr, nullptr, nullptr, 5));
  }).join();
}

}  // namespace
}  // namespace winsys
