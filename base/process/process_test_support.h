// For the process tests only: the test child program (see
// winsys/process/process_test_child.cc), a private folder in the test's
// root, and a filter that keeps a walk to this test's own children, so that
// no test ever touches a process it did not start.

#ifndef BASE_PROCESS_PROCESS_TEST_SUPPORT_H_
#define BASE_PROCESS_PROCESS_TEST_SUPPORT_H_

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/process/process_iterator.h"
#include "testing/temp_folder.h"
#include "testing/utf16.h"

namespace base::test {

inline const std::string kChildPath = KV_PROCESS_TEST_CHILD;
inline const std::u16string kChildName = u"kv_process_test_child";

// The child's command line with `arguments` after it.
inline std::u16string ChildCommand(const std::string& arguments) {
  return winsys::test::Widen(kChildPath + " " + arguments);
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
// process's private root: a death-test child builds its own fixture and dies
// without running this destructor, and its folder must not outlive the run.
class TempFolder : public winsys::test::TempFolder {
 public:
  TempFolder() : winsys::test::TempFolder(winsys::test::TestRootOrTemporaryDirectory()) {}

  // The lines of the file `name` in the folder.
  std::vector<std::string> Lines(const std::string& name) const {
    std::ifstream in(File(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
};

}  // namespace base::test

#endif  // BASE_PROCESS_PROCESS_TEST_SUPPORT_H_
