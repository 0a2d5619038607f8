// Test support for code over the stand-in: environment variables set for one
// test, a system root of the test's own (and other users let into it), a full
// disk, and (from utf16.h) text as UTF-16 and back. For unit tests only.

#ifndef TESTING_TEST_SUPPORT_H_
#define TESTING_TEST_SUPPORT_H_

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "testing/temp_folder.h"
#include "testing/utf16.h"

namespace winsys::test {

// Sets an environment variable (clears it for a null `value`) and restores
// what it was when it goes.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name))
      old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnvironmentVariable() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  const std::string name_;
  std::optional<std::string> old_;
};

// Points WINSYS_ROOT at a new folder of the running test's own
// ("<suite>.<test>-XXXXXX" below the private root each test process gets
// from testing/test_main.cc), so that tests never see each other's registry
// or files, nor a repeated test its earlier run's; points it back when it
// goes. Make one per test, e.g. as a fixture member.
class ScopedTestSystemRoot {
 public:
  ScopedTestSystemRoot() {
    const char* parent = getenv("WINSYS_ROOT");
    if (!parent || !*parent) {
      ADD_FAILURE() << "WINSYS_ROOT is not set: run the test under testing/test_main.cc";
      return;
    }
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');  // Parameterized tests.
    path_ = MakeUniqueFolder(parent, name + "-");
    if (path_.empty()) {
      ADD_FAILURE() << "cannot make a folder like " << parent << "/" << name << "-XXXXXX";
      return;
    }
    variable_.emplace("WINSYS_ROOT", path_.c_str());
  }
  ScopedTestSystemRoot(const ScopedTestSystemRoot&) = delete;
  ScopedTestSystemRoot& operator=(const ScopedTestSystemRoot&) = delete;

  // The test's root folder.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<ScopedEnvironmentVariable> variable_;
};

// Lets other users enter the test's system root (WINSYS_ROOT) and the
// folders above it up to the temporary folder, for children that run as
// another account. Nothing outside the temporary folder is changed.
inline void OpenTestRootToOthers() {
  const char* root = getenv("WINSYS_ROOT");
  if (!root)
    return;
  std::string top = TemporaryDirectory();
  while (top.size() > 1 && top.back() == '/')
    top.pop_back();
  std::string path = root;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  if (!path.starts_with(top + "/"))
    return;
  while (path.size() > top.size()) {
    chmod(path.c_str(), 0755);
    path.erase(path.rfind('/'));
  }
}

// Makes every write that would grow a file fail in this process, as on a full
// disk, until it goes (SIGXFSZ stays ignored, so such writes return EFBIG).
// The limit is the whole process's: use it in a child, such as the body of a
// death test.
class ScopedFullDisk {
 public:
  ScopedFullDisk() {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit none = saved_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~ScopedFullDisk() { setrlimit(RLIMIT_FSIZE, &saved_); }
  ScopedFullDisk(const ScopedFullDisk&) = delete;
  ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace winsys::test

#endif  // TESTING_TEST_SUPPORT_H_
