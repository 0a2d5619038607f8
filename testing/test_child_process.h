// A child process of a test's helper program, for the tests of objects that
// several processes share: killed (if still running) and closed when it goes;
// and the reports such children write.

#ifndef TESTING_TEST_CHILD_PROCESS_H_
#define TESTING_TEST_CHILD_PROCESS_H_

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "winsys/process/process.h"
#include "winsys/sync/sync.h"

namespace winsys::test {

class TestChildProcess {
 public:
  // Starts `command_line`, as the user of `token` when given.
  explicit TestChildProcess(const std::string& command_line, HANDLE token = nullptr) {
    std::u16string command = Widen(command_line);
    STARTUPINFOW startup;
    startup.cb = sizeof(startup);
    const BOOL started =
        token ? CreateProcessAsUserW(token, nullptr, command.data(), nullptr, nullptr, 0, 0,
                                     nullptr, nullptr, &startup, &info_)
              : CreateProcessW(nullptr, command.data(), nullptr, nullptr, 0, 0, nullptr, nullptr,
                               &startup, &info_);
    EXPECT_TRUE(started) << GetLastError();
  }
  ~TestChildProcess() {
    if (!info_.hProcess)
      return;
    if (WaitForSingleObject(info_.hProcess, 0) != WAIT_OBJECT_0)
      Kill();
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  TestChildProcess(const TestChildProcess&) = delete;
  TestChildProcess& operator=(const TestChildProcess&) = delete;

  void Kill() {
    kill(static_cast<pid_t>(info_.dwProcessId), SIGKILL);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info_.hProcess, 30000));
  }

  // The child's exit code, once it ended (within 30 s).
  DWORD ExitCode() {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info_.hProcess, 30000));
    DWORD code = 0xDEAD;
    EXPECT_TRUE(GetExitCodeProcess(info_.hProcess, &code));
    return code;
  }

 private:
  PROCESS_INFORMATION info_{};
};

// The text of `path` once it ends with a line break (a child's report, which
// the child writes while the test waits), waiting up to 10 s; empty when it
// never does.
inline std::string ReadWhenWritten(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    if (!text.str().empty() && text.str().back() == '\n')
      return text.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::string();
}

}  // namespace winsys::test

#endif  // TESTING_TEST_CHILD_PROCESS_H_
