// The cache survives its process being killed at any moment: a child saving
// resources through the resource service in a loop is killed with SIGKILL at
// random moments; each time both index files load and every record the
// cache index holds (not marked deleted) has its header file and its whole
// body (the size the record gives, one byte repeated).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_index.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/index_storage.h"
#include "drav/cache/resource_cache_test_support.h"
#include "gtest/gtest.h"
#include "testing/test_child_process.h"

namespace drav::cache::test {
namespace {

using ResourceServiceCrashTest = ResourceCacheTest;

TEST_F(ResourceServiceCrashTest, AKilledSaverLeavesIndexesThatLoadAndRecordsWithTheirFiles) {
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  const std::string marker = GetCacheRootDir() + "saver_started";
  size_t previous = 0;
  size_t checked = 0;
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + " seed " + std::to_string(seed));
    std::filesystem::remove(HostPath(marker));
    {
      winsys::test::TestChildProcess child(KV_DRAV_RESOURCE_SAVER);
      // Kill at a random moment once the child is saving, however slowly a
      // loaded machine starts it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!HostExists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(HostExists(marker)) << "the saver did not start saving";
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40'000)(random)));
      child.Kill();
    }

    ForgetCache();
    LogCapture log;
    CacheIndex::GetInstance().GetIndex("");
    BundleIndex::GetInstance().GetBundle("");
    ASSERT_TRUE(IndexStorage::GetInstance().cache_handler().IsLoaded()) << log.Text();
    ASSERT_TRUE(IndexStorage::GetInstance().bundle_handler().IsLoaded()) << log.Text();
    const auto records = CacheIndex::GetInstance().Snapshot();
    // Nothing is ever deleted, so no run may see fewer records.
    EXPECT_GE(records.size(), previous);
    previous = records.size();
    for (const auto& [name, entry] : records) {
      if (entry->IsDeleted())
        continue;
      const std::string body_path =
          GetFullPathForFile(name, entry->middle_file_path_, kCurrentVersion);
      ASSERT_TRUE(HostExists(body_path)) << name;
      ASSERT_TRUE(HostExists(GetHeaderFilePath(body_path))) << name;
      const std::string body = HostRead(body_path);
      ASSERT_EQ(entry->size_, body.size()) << name;
      ASSERT_FALSE(body.empty()) << name;
      EXPECT_EQ(std::string(body.size(), body[0]), body) << name;
      ++checked;
    }
    ForgetCache();
  }
  EXPECT_GT(previous, 0u) << "the saver never saved an index";
  std::cout << previous << " records in the end, " << checked << " checked over 50 runs, seed "
            << seed << "\n";
}

}  // namespace
}  // namespace drav::cache::test
