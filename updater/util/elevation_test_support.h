// Test support for the elevation and user-token tests: a private folder that
// other users can read, copies of test programs under chosen names, and
// children started as another user or with extra environment (children's
// reports are read with testing/test_child_process.h's ReadWhenWritten).

#ifndef UPDATER_UTIL_ELEVATION_TEST_SUPPORT_H_
#define UPDATER_UTIL_ELEVATION_TEST_SUPPORT_H_

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/temp_folder.h"
#include "testing/utf16.h"
#include "winsys/process/process.h"
#include "winsys/security/token.h"
#include "winsys/sync/sync.h"

namespace updater::test {

inline std::u16string Quoted(const std::string& text) {
  return u"\"" + winsys::test::Widen(text) + u"\"";
}

// A folder below the temporary folder that every user may enter and read,
// removed with what it holds.
class OpenTempFolder : public winsys::test::TempFolder {
 public:
  OpenTempFolder() {
    if (made())
      OpenToEveryone();
  }

  // Copies the program `source` to `relative` below the folder (folders on
  // the way are made), executable by everyone; the copy's full path.
  std::string CopyProgram(const std::string& source, const std::string& relative) const {
    const std::filesystem::path target = std::filesystem::path(path()) / relative;
    std::filesystem::create_directories(target.parent_path());
    for (std::filesystem::path p = target.parent_path(); p.string().size() > path().size();
         p = p.parent_path()) {
      chmod(p.c_str(), 0755);
    }
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    chmod(target.c_str(), 0755);
    return target.string();
  }
};

// A running child; terminated when still running at destruction.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (process_) {
      winsys::DWORD code = 0;
      if (winsys::GetExitCodeProcess(process_, &code) && code == winsys::STILL_ACTIVE)
        winsys::TerminateProcess(process_, 1);
      winsys::CloseHandle(process_);
    }
  }

  // Starts `command_line` with the caller's environment plus `environment`
  // ("name=value" entries), as the user `uid` when given (a standard user's
  // token), else as the caller. False when it could not start.
  bool Start(const std::u16string& command_line,
             const std::vector<std::string>& environment = {},
             std::optional<uid_t> uid = std::nullopt) {
    std::string block;
    for (char** entry = environ; *entry; ++entry) {
      const std::string current = *entry;
      const std::string name = current.substr(0, current.find('=') + 1);
      bool replaced = false;
      for (const std::string& added : environment)
        replaced = replaced || added.compare(0, name.size(), name) == 0;
      if (!replaced)
        block += current + '\0';
    }
    for (const std::string& entry : environment)
      block += entry + '\0';
    block += '\0';
    std::u16string text = command_line;
    winsys::STARTUPINFOW startup;
    startup.cb = sizeof(startup);
    winsys::PROCESS_INFORMATION info;
    bool started = false;
    if (uid) {
      const winsys::HANDLE token =
          winsys::CreateTokenForIdentity(winsys::MakeTokenIdentity(*uid, *uid, true));
      started = winsys::CreateProcessAsUserW(token, nullptr, text.data(), nullptr, nullptr, false,
                                             0, block.data(), nullptr, &startup, &info);
      winsys::CloseHandle(token);
    } else {
      started = winsys::CreateProcessW(nullptr, text.data(), nullptr, nullptr, false, 0,
                                       block.data(), nullptr, &startup, &info);
    }
    if (!started)
      return false;
    winsys::CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
    return true;
  }

  // The exit code once the child has exited within `timeout_ms`; nothing
  // while it runs.
  std::optional<winsys::DWORD> WaitForExit(winsys::DWORD timeout_ms) const {
    if (winsys::WaitForSingleObject(process_, timeout_ms) != winsys::WAIT_OBJECT_0)
      return std::nullopt;
    winsys::DWORD code = 0;
    if (!winsys::GetExitCodeProcess(process_, &code))
      return std::nullopt;
    return code;
  }

  // Waits up to 10 s until the child runs the program `path` (a child is
  // found by its program's name only once it has started that program).
  bool WaitUntilRunning(const std::string& path) const {
    const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
    for (int i = 0; i < 500; ++i) {
      std::error_code error;
      if (std::filesystem::read_symlink(link, error) == path)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  winsys::DWORD pid() const { return pid_; }

 private:
  winsys::HANDLE process_ = nullptr;
  winsys::DWORD pid_ = 0;
};

// The account tests run children as; needs root to switch to it.
inline constexpr uid_t kOtherUser = 65534;

}  // namespace updater::test

#endif  // UPDATER_UTIL_ELEVATION_TEST_SUPPORT_H_
