/*
 * Checks root selection under WINSYS_ROOT and under the XDG defaults, setting each variable only
 * for its own scope.
 */
#include "winsys/base/system_root.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace winsys {
namespace {

using ScopedEnv = test::ScopedEnvironmentVariable;

TEST(SystemRootTest, PrivateRootHoldsBothRoots) {
  // The doubled trailing slash checks that every slash is trimmed before "/machine" is appended.
  ScopedEnv root("WINSYS_ROOT", "/tmp/some-root//");
  EXPECT_TRUE(HasPrivateSystemRoot());
  EXPECT_EQ("/tmp/some-root/machine", MachineRoot());
  EXPECT_EQ("/tmp/some-root/users/" + std::to_string(getuid()), UserRoot());
}

TEST(SystemRootTest, DefaultsFollowXdg) {
  ScopedEnv root("WINSYS_ROOT", nullptr);
  EXPECT_FALSE(HasPrivateSystemRoot());
  EXPECT_EQ("/var/lib/kavenset", MachineRoot());
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/home/");
    EXPECT_EQ("/data/home/kavenset", UserRoot());
  }
  {
    // A relative XDG_DATA_HOME is invalid and falls back to the home folder.
    ScopedEnv data("XDG_DATA_HOME", "relative");
    // HOME is pinned so that the fallback path is predictable.
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ("/home/someone/.local/share/kavenset", UserRoot());
  }
  {
    // An empty value behaves like an unset one.
    ScopedEnv empty_root("WINSYS_ROOT", "");
    EXPECT_FALSE(HasPrivateSystemRoot());
  }
}

}  // namespace
}  // namespace winsys
