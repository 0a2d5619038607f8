// Support for tests of the whole cache (service, manager, tiers, reader):
// ResourceCacheTest gives each test a private root, the stepped clock and an
// empty cache, with the real parts installed in the index storage's seams
// (the manager's size total, the statistics' size check, the service's
// event sink) and a recording statistics delegate. It resets every
// process-wide part of the cache before and after the test, after the
// pumps have run what was posted, so nothing outlives the test's root. For
// tests only.

#ifndef DRAV_CACHE_RESOURCE_CACHE_TEST_SUPPORT_H_
#define DRAV_CACHE_RESOURCE_CACHE_TEST_SUPPORT_H_

#include <cstdint>
#include <string>

#include "drav/cache/cache_index.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/cache_stats.h"
#include "drav/cache/index_storage.h"
#include "drav/cache/index_storage_seams.h"
#include "drav/cache/index_test_support.h"
#include "drav/cache/memory_cache.h"
#include "drav/cache/prefetch_cache.h"
#include "drav/cache/resource_block_watcher.h"
#include "drav/cache/resource_impl.h"
#include "drav/cache/resource_service.h"
#include "drav/cache/resource_status_observer.h"
#include "drav/common/kro/task_pump.h"
#include "drav/stats/recording_statistic_delegate_for_testing.h"
#include "drav/stats/statistic_wrapper.h"

namespace drav::cache::test {

class ResourceCacheTest : public IndexTest {
 protected:
  ResourceCacheTest() {
    ResetWholeCache();
    InstallSeams();
    stats::StatisticWrapper::ResetForTesting();
  }
  ~ResourceCacheTest() override {
    // Posted work must run before the root goes, and before the resets, so
    // that it finds what it was posted for.
    DrainPumps();
    ResetWholeCache();
    DrainPumps();
    stats::StatisticWrapper::ResetForTesting();
  }

  // Runs everything due on the three pumps, twice over, so that work one
  // pump posts to another while being drained has run too.
  static void DrainPumps() {
    for (int round = 0; round < 2; ++round) {
      for (int type : {kro::kIOThread, kro::kFileThread, kro::kWorkThread})
        kro::PostTask(
            type, [] {}, true);
    }
  }

  // Moves both clocks on by `ms`.
  static void StepClock(uint64_t ms) { g_now_ms += ms; }

  // What a new process finds: the index files written (synchronously) and
  // every part of the cache forgotten, so the next lookup loads the files.
  void SimulateRestart() {
    DrainPumps();
    CacheManager::GetInstance().SaveIndex(true);
    DrainPumps();
    ForgetCache();
  }

  // Forgets every part of the cache without saving anything, so the next
  // lookup reads what is on disk (what another process left there).
  static void ForgetCache() {
    DrainPumps();
    ResetWholeCache();
    InstallSeams();
  }

  static CacheManager& Manager() { return CacheManager::GetInstance(); }
  static ResourceServiceImpl& Service() { return ResourceServiceImpl::GetInstance(); }
  static ResourceStatusObserver& Observer() { return *Manager().status_observer(); }

  // Where the cache keeps the resource of `url` in `bundle_name`, and its
  // record (null when the index has none).
  static std::string FileName(const std::string& url) { return GetResourceFileName(url); }
  static std::string BodyPath(const std::string& url, const std::string& bundle_name) {
    return GetFullPathForFile(FileName(url), bundle_name, kCurrentVersion);
  }
  static CacheIndex::EntryPtr Entry(const std::string& url) {
    return CacheIndex::GetInstance().GetIndex(FileName(url));
  }

  // The whole body of `resource`, read through it until its normal end
  // (or, unless `expect_end`, until any failure).
  static std::string ReadAll(ResourceImpl& resource, bool expect_end = true) {
    std::string body;
    char piece[1000];
    for (int turn = 0; turn < 100'000; ++turn) {
      const int32_t read = resource.Read(piece, sizeof(piece));
      if (read <= 0) {
        if (expect_end) {
          EXPECT_EQ(ResourceImpl::kReadEnd, read);
        }
        break;
      }
      body.append(piece, static_cast<size_t>(read));
    }
    return body;
  }

  // Records the statistics the library sends while the test runs.
  stats::test::RecordingStatisticDelegate statistics_;

 private:
  static void ResetWholeCache() {
    IndexStorage::ResetForTesting();
    CacheManager::GetInstance().ResetForTesting();
    MemoryCache::GetInstance().ResetForTesting();
    PrefetchCache::GetInstance().ResetForTesting();
    ResourceBlockWatcher::ResetForTesting();
    ResourceServiceImpl::GetInstance().SetListener(nullptr);
  }

  // The real parts, in place of IndexTest's recording ones.
  static void InstallSeams() {
    CacheManager& manager = CacheManager::GetInstance();
    SetCacheSizeTotal(&manager);
    SetCacheSizeCheck(&manager.stats());
    SetResourceEventSink(&ResourceServiceImpl::GetInstance());
  }
};

}  // namespace drav::cache::test

#endif  // DRAV_CACHE_RESOURCE_CACHE_TEST_SUPPORT_H_
