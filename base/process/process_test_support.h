// For the process tests only: the test child program (see
// winsys/process/process_test_child.cc), a private folder, and a filter
// that keeps a walk to this test's own children, so that no test ever
// touches a process it did not start.

#ifndef BASE_PROCESS_PROCESS_TEST_SUPPORT_H_
#define BASE_PROCESS_PROCESS_TEST_SUPPORT_H_

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process/process_iterator.h"

namespace base::test {

inline const std::string kChildPath = KV_PROCESS_TEST_CHILD;
inline const std::u16string kChildName = u"kv_process_test_child";

inline std::u16string Wide(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

// The child's command line with `arguments` after it.
inline std::u16string ChildCommand(const std::string& arguments) {
  return Wide(kChildPath + " " + arguments);
}

// Accepts this process's direct children only.
class ChildrenOfThisProcess : public ProcessFilter {
 public:
  bool Includes(const ProcessEntry& entry) const override {
    return entry.th32ParentProcessID == static_cast<uint32_t>(getpid());
  }
};

class AcceptsNothing : public ProcessFilter {
 public:
  bool Includes(const ProcessEntry&) const override { return false; }
};

// A private folder, removed at the end. It is made inside the test
// process's private root (WINSYS_ROOT, which the test main removes at exit)
// when there is one: a death-test child builds its own fixture and dies
// without running this destructor, and its folder must not outlive the run.
class TempFolder {
 public:
  TempFolder() {
    const char* root = getenv("WINSYS_ROOT");
    std::error_code error;
    const std::filesystem::path base = root && *root && std::filesystem::is_directory(root, error)
                                           ? std::filesystem::path(root)
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "kv-bproc-XXXXXX").string();
    if (mkdtemp(pattern.data()))
      path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  std::vector<std::string> Lines(const std::string& name) const {
    std::ifstream in(File(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

 private:
  std::string path_;
};

}  // namespace base::test

#endif  // BASE_PROCESS_PROCESS_TEST_SUPPORT_H_
