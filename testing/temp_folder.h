// Private folders for tests: TempFolder makes a new folder below the
// temporary folder ($TMPDIR, else /tmp) or below a folder the test names
// (such as its system root, when the test relies on that), and removes it
// with all it holds when it goes. Paths are plain Linux paths, as narrow text
// and as UTF-16 for the stand-in's calls. For tests only.

#ifndef TESTING_TEMP_FOLDER_H_
#define TESTING_TEMP_FOLDER_H_

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "gtest/gtest.h"
#include "testing/utf16.h"

namespace winsys::test {

// Where temporary folders go: $TMPDIR when it is set and not empty, else /tmp.
inline std::string TemporaryDirectory() {
  const char* tmpdir = getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

// The test process's private system root (WINSYS_ROOT, which
// testing/test_main.cc makes and removes at exit) when there is one, else
// TemporaryDirectory(). A folder made there does not outlive the run even
// when a death-test child makes it: such a child dies without running
// destructors.
inline std::string TestRootOrTemporaryDirectory() {
  const char* root = getenv("WINSYS_ROOT");
  std::error_code error;
  return root && *root && std::filesystem::is_directory(root, error) ? root : TemporaryDirectory();
}

// Makes the new folder `parent`/`prefix`XXXXXX, which only its owner may
// enter; its path, or empty (errno says why) when it cannot.
inline std::string MakeUniqueFolder(const std::string& parent, std::string_view prefix) {
  std::string pattern = parent + "/" + std::string(prefix) + "XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Removes `path` with all it holds, also where a test took away the owner's
// rights on a folder inside; false when something stays.
inline bool RemoveFolderTree(const std::string& path) {
  std::error_code error;
  if (std::filesystem::remove_all(path, error) != static_cast<std::uintmax_t>(-1) && !error)
    return true;
  chmod(path.c_str(), 0700);
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error))
      chmod(it->path().c_str(), 0700);
  }
  error.clear();
  std::filesystem::remove_all(path, error);
  return !error;
}

class TempFolder {
 public:
  // A new folder below TemporaryDirectory().
  TempFolder() : TempFolder(TemporaryDirectory()) {}

  // A new folder below `parent`, which must exist. A folder that cannot be
  // made records a test failure and leaves path() empty.
  explicit TempFolder(const std::string& parent) : path_(MakeUniqueFolder(parent, "kv-")) {
    if (path_.empty())
      ADD_FAILURE() << "cannot make a folder below " << parent << ": " << strerror(errno);
  }

  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  TempFolder& operator=(TempFolder&&) = delete;

  ~TempFolder() {
    if (!path_.empty())
      RemoveFolderTree(path_);
  }

  // Whether the folder was made.
  bool made() const { return !path_.empty(); }

  // The folder's absolute path.
  const std::string& path() const { return path_; }
  std::u16string wide_path() const { return Widen(path_); }

  // The path of `name` (a file or folder, not made here) inside the folder.
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::u16string WideFile(std::string_view name) const { return Widen(File(name)); }

  // Lets every user enter the folder and read it (mode 0755), for children
  // that run as another user.
  bool OpenToEveryone() const { return chmod(path_.c_str(), 0755) == 0; }

 private:
  std::string path_;
};

}  // namespace winsys::test

#endif  // TESTING_TEMP_FOLDER_H_
