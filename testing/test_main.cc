// The main() of every unit-test binary: each test process runs in a private
// system root of its own, so tests never touch the machine and may run in
// parallel.

#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/temp_folder.h"

namespace {

bool IsDeathTestChild(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strstr(argv[i], "gtest_internal_run_death_test"))
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A death-test child inherits its parent's root through the environment.
  const bool death_child = IsDeathTestChild(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");

  std::string root;
  if (!death_child) {
    root = winsys::test::MakeUniqueFolder(winsys::test::TemporaryDirectory(), "kv-test-");
    if (root.empty()) {
      perror("mkdtemp");
      return 1;
    }
    setenv("WINSYS_ROOT", root.c_str(), 1);
  }

  int result = RUN_ALL_TESTS();

  if (!root.empty())
    winsys::test::RemoveFolderTree(root);
  return result;
}
