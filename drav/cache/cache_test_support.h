// Support for the cache's tests: a private system root per test with the
// data root's base in it ("C:\app\"), the host path of a Windows-shaped path
// for checks that go around our file layer, and the library's log lines read
// back. For tests only.

#ifndef DRAV_CACHE_CACHE_TEST_SUPPORT_H_
#define DRAV_CACHE_CACHE_TEST_SUPPORT_H_

#include <stdio.h>

#include <optional>
#include <string>

#include "drav/cache/cache_config.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_log_capture_for_testing.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "testing/utf16.h"
#include "winsys/paths/paths.h"

namespace drav::cache::test {

// The data root's base in every test's private root.
inline constexpr char kTestBase[] = "C:\\app\\";

// Collects what DravLog writes while it lives.
using LogCapture = ::drav::test::DravLogCapture;

class CacheTest : public testing::Test {
 protected:
  CacheTest() { EXPECT_TRUE(CacheConfig::GetInstance().SetDataRootBase(kTestBase)); }

  // Where a Windows-shaped path lies on the host, in this test's root.
  static std::string HostPath(const std::string& windows_path) {
    std::optional<std::string> host = winsys::ToLinuxPath(winsys::test::Widen(windows_path));
    EXPECT_TRUE(host.has_value()) << windows_path;
    return host.value_or(std::string());
  }

 private:
  winsys::test::ScopedTestSystemRoot root_;
};

}  // namespace drav::cache::test

#endif  // DRAV_CACHE_CACHE_TEST_SUPPORT_H_
