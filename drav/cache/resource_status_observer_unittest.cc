/*
 * Tests the observer against the live singletons of the resource cache fixture, with a
 * RecordingSizeCheck installed so each test can assert the exact before and after size checks.
 * SaveFile writes a body file and then calls OnSaveFile on the IO pump, waiting for it, so its
 * effects are visible as soon as it returns. Tests step the clock, delete, read or send URL lists,
 * then inspect index entries, bundle entries, the manager's total and the recorded checks. Take
 * empties the recorder, so each assertion sees only the checks since the previous Take.
 */
#include "drav/cache/resource_status_observer.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_index.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/cache_stats.h"
#include "drav/cache/index_entries.h"
#include "drav/cache/index_storage_seams.h"
#include "drav/cache/memory_cache.h"
#include "drav/cache/resource_cache_test_support.h"
#include "drav/cache/resource_service.h"
#include "drav/common/kro/task_pump.h"
#include "gtest/gtest.h"
#include "winsys/sync/thread.h"

namespace drav::cache::test {
namespace {

// One size check the observer made.
struct Check {
  // Tag of the check, key (the URL on saves, the file name on deletes), the total at the call and
  // the operation's size; the defaulted equality lets whole vectors be compared.
  std::string operation;
  std::string key;
  uint64_t total;
  uint64_t size;
  bool operator==(const Check&) const = default;
};

// Records the observer's size checks and passes them on to the statistics.
class RecordingSizeCheck : public CacheSizeCheck {
 public:
  // Each check is recorded and then forwarded to the manager's statistics, so reports still reach
  // them as they would without the recorder.
  void CheckCacheSize(const std::string& bundle_name,
                      const std::string& key,
                      const std::string& operation,
                      uint64_t total_size,
                      uint64_t size) override {
    {
      // Checks arrive from the IO pump while Take runs on the test thread.
      std::lock_guard<std::mutex> hold(lock_);
      checks_.push_back({operation, key, total_size, size});
    }
    CacheManager::GetInstance().stats().CheckCacheSize(bundle_name, key, operation, total_size,
                                                       size);
  }
  // Swapping out the vector returns the checks and leaves the recorder empty for the next Take.
  std::vector<Check> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Check> taken;
    taken.swap(checks_);
    return taken;
  }

 private:
  std::mutex lock_;
  std::vector<Check> checks_;
};

class StatusObserverTest : public ResourceCacheTest {
 protected:
  // The recorder is installed for each test and the manager's statistics are put back at teardown,
  // so no later check reaches this destroyed member.
  StatusObserverTest() { SetCacheSizeCheck(&checks_); }
  ~StatusObserverTest() override { SetCacheSizeCheck(&Manager().stats()); }

  static BundleIndex::EntryPtr Bundle(const std::string& name) {
    return BundleIndex::GetInstance().GetBundle(name);
  }

  // Writes the body file the way the service does and tells the observer,
  // on the IO pump, as the service and the bundle parser do.
  static void SaveFile(const std::string& url,
                       const std::string& bundle_name,
                       uint64_t size,
                       int32_t type = kResourceImage,
                       const std::string& version = "1.0") {
    // The body file holds exactly `size` bytes, matching the size reported to the observer.
    HostWrite(BodyPath(url, bundle_name), std::string(size, 's'));
    // Waiting on the task makes the by-reference captures valid and the save complete on return.
    kro::PostTask(
        kro::kIOThread, [&] { Observer().OnSaveFile(bundle_name, url, version, type, size, ""); },
        true);
  }

  RecordingSizeCheck checks_;
};

// The first save reports 0 then 100; the second, at 40, reports 100 then 40.
TEST_F(StatusObserverTest, ASaveAddsOnlyTheSizeDifferenceOfAFileItReplaces) {
  const std::string url = "https://shop.test/a";
  SaveFile(url, "shop", 100);
  EXPECT_EQ(100u, Manager().GetTotalSize());
  EXPECT_EQ((std::vector<Check>{{"b_sv", url, 0, 100}, {"a_sv", url, 100, 100}}), checks_.Take());
  StepClock(1'000);
  SaveFile(url, "shop", 40);
  EXPECT_EQ(40u, Manager().GetTotalSize());
  EXPECT_EQ((std::vector<Check>{{"b_sv", url, 100, 40}, {"a_sv", url, 40, 40}}), checks_.Take());
  CacheIndex::EntryPtr entry = Entry(url);
  ASSERT_TRUE(entry);
  EXPECT_EQ(40u, entry->size_);
  // The replacing save counts one use of the existing entry, and both timestamps move to the
  // stepped clock.
  EXPECT_EQ(1u, entry->used_times_);
  EXPECT_EQ(g_now_ms.load(), entry->create_or_last_modified_time_);
  EXPECT_EQ(g_now_ms.load(), entry->last_use_time_);
  EXPECT_EQ("shop", entry->middle_file_path_);
  EXPECT_EQ(static_cast<uint32_t>(kResourceImage), entry->GetType());
}

// Covers both saves at total 150, a keep-index delete down to 50, a repeat that counts 0, and a
// resave at 70 up to 120.
TEST_F(StatusObserverTest, DeletingWithKeepIndexMarksTheEntryAndCountsItsSizeOnce) {
  const std::string a = "https://shop.test/a";
  const std::string b = "https://shop.test/b";
  SaveFile(a, "shop", 100);
  SaveFile(b, "shop", 50);
  checks_.Take();
  ASSERT_EQ(150u, Manager().GetTotalSize());

  Observer().OnDeleteFile(FileName(a), "shop", 100, true);
  EXPECT_EQ(50u, Manager().GetTotalSize());
  ASSERT_TRUE(Entry(a));
  EXPECT_TRUE(Entry(a)->IsDeleted());
  // A marked entry is still found by lookups, but reported as deleted.
  EXPECT_EQ(kMatchDeleted, Manager().GetResource(a, 1).status);
  std::map<std::string, std::string> list;
  Manager().GetListForBundle("shop", &list);
  EXPECT_EQ((std::map<std::string, std::string>{{FileName(b), b}}), list);

  // A second such delete counts the size as 0.
  Observer().OnDeleteFile(FileName(a), "shop", 100, true);
  EXPECT_EQ(50u, Manager().GetTotalSize());
  EXPECT_EQ((std::vector<Check>{{"b_de", FileName(a), 150, 100},
                                {"a_de", FileName(a), 50, 100},
                                {"b_de", FileName(a), 50, 100},
                                {"a_de", FileName(a), 50, 0}}),
            checks_.Take());

  // Saving it again raises the total by its whole size, clears the mark and
  // reports the save of a deleted entry.
  SaveFile(a, "shop", 70);
  EXPECT_EQ(120u, Manager().GetTotalSize());
  EXPECT_FALSE(Entry(a)->IsDeleted());
  EXPECT_EQ(kMatchFound, Manager().GetResource(a, 1).status);
  // The pumps are drained before the statistics' received reports are read for the svdel report.
  DrainPumps();
  bool reported = false;
  for (const auto& received : statistics_.received()) {
    if (received.name == "dravverr" && received.values.count("op") &&
        received.values.at("op") == "svdel") {
      reported = true;
      EXPECT_EQ(a, received.values.at("url"));
      // The reported size is the new 70 bytes, not the 100 that was deleted.
      EXPECT_EQ("70", received.values.at("osz"));
    }
  }
  EXPECT_TRUE(reported);
}

TEST_F(StatusObserverTest, DeletionsThatCannotBeCountedLeaveTheTotal) {
  struct Case {
    const char* name;
    const char* url;
    uint64_t saved;
    uint64_t deleted;
    bool keep_index;
    uint64_t total_after;
  };
  // All cases delete without keep_index, so no entry may remain afterwards.
  const Case kCases[] = {
      // Not in the index: nothing to count, but still reported.
      {"unknown file", nullptr, 0, 30, false, 0},
      // More than the total: the subtraction is skipped.
      {"size above the total", "https://shop.test/big", 10, 11, false, 10},
      {"size equal to the total", "https://shop.test/equal", 10, 10, false, 0},
  };
  for (const Case& c : kCases) {
    // The size check is installed again after each reset, before the case's save.
    Manager().ResetForTesting();
    SetCacheSizeCheck(&checks_);
    // The unknown case uses a file name that no save produced.
    const std::string file_name = c.url ? FileName(c.url) : "0123456789abcdef";
    if (c.url)
      SaveFile(c.url, "shop", c.saved);
    checks_.Take();
    Observer().OnDeleteFile(file_name, "shop", c.deleted, c.keep_index);
    EXPECT_EQ(c.total_after, Manager().GetTotalSize()) << c.name;
    const std::vector<Check> checks = checks_.Take();
    // Even the uncounted deletes produce exactly one before and one after check.
    ASSERT_EQ(2u, checks.size()) << c.name;
    EXPECT_EQ("b_de", checks[0].operation) << c.name;
    EXPECT_EQ("a_de", checks[1].operation) << c.name;
    EXPECT_FALSE(CacheIndex::GetInstance().GetIndex(file_name)) << c.name;
  }
}

TEST_F(StatusObserverTest, OnDeleteFileRunsOnTheIOPumpAndWaits) {
  const std::string url = "https://shop.test/a";
  SaveFile(url, "shop", 10);
  // From another thread the call returns once the work is done.
  Observer().OnDeleteFile(FileName(url), "shop", 10, false);
  EXPECT_FALSE(Entry(url));
  EXPECT_EQ(0u, Manager().GetTotalSize());
  // On the IO pump it runs inline (waiting there would stop the pump).
  SaveFile(url, "shop", 10);
  bool gone_inline = false;
  kro::PostTask(
      kro::kIOThread,
      [&] {
        // Inside the IO pump the work runs inline, so the entry is already gone on the next line.
        Observer().OnDeleteFile(FileName(url), "shop", 10, false);
        gone_inline = !CacheIndex::GetInstance().GetIndex(FileName(url));
      },
      true);
  EXPECT_TRUE(gone_inline);
}

// Tracks the total: 5 + 7 = 12, the same manifest again nets 0, the second manifest adds 9 and
// deleting the first takes 7, leaving 14.
TEST_F(StatusObserverTest, AManifestReplacesTheBundlesManifestUrlAndIsNeverKept) {
  const std::string first = "https://shop.test/manifest-1.json";
  const std::string second = "https://shop.test/manifest-2.json";
  const std::string page = "https://shop.test/page.html";
  SaveFile(page, "shop", 5, kResourceHtml, "1.0");
  SaveFile(first, "shop", 7, kResourceManifest, "1.0");
  BundleIndex::EntryPtr bundle = Bundle("shop");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(first, bundle->url_);
  EXPECT_EQ((std::map<std::string, std::string>{{FileName(page), page}}), bundle->url_list_)
      << "a manifest is not listed";

  // The same URL again deletes nothing.
  SaveFile(first, "shop", 7, kResourceManifest, "1.0");
  EXPECT_TRUE(HostExists(BodyPath(first, "shop")));
  EXPECT_TRUE(Entry(first));

  // Another URL deletes the old manifest, entry and all, keep index or not.
  SaveFile(second, "shop", 9, kResourceManifest, "1.0");
  EXPECT_EQ(second, bundle->url_);
  EXPECT_FALSE(HostExists(BodyPath(first, "shop")));
  EXPECT_FALSE(Entry(first));
  EXPECT_EQ(5u + 9u, Manager().GetTotalSize());

  // keep_index is true, yet the manifest's entry is removed and its 9 bytes leave the total.
  Observer().OnDeleteFile(FileName(second), "shop", 9, true);
  EXPECT_FALSE(Entry(second));
  EXPECT_EQ(5u, Manager().GetTotalSize());
}

TEST_F(StatusObserverTest, ABundleWithoutAnEntryGetsOneOfItsFirstSave) {
  struct Case {
    const char* name;
    const char* bundle_name;
    const char* url;
    int32_t type;
    const char* manifest_url;
    size_t listed;
  };
  // A bundle's first save decides its shape: a resource is listed, while a manifest only sets the
  // bundle's URL.
  const Case kCases[] = {
      {"a resource", "first-res", "https://a.test/r", kResourceImage, "", 1},
      {"a manifest", "first-man", "https://a.test/m", kResourceManifest, "https://a.test/m", 0},
  };
  for (const Case& c : kCases) {
    SaveFile(c.url, c.bundle_name, 3, c.type, "4.5");
    BundleIndex::EntryPtr bundle = Bundle(c.bundle_name);
    ASSERT_TRUE(bundle) << c.name;
    EXPECT_EQ(c.bundle_name, bundle->name_) << c.name;
    EXPECT_EQ("4.5", bundle->version_) << c.name;
    EXPECT_EQ(c.manifest_url, bundle->url_) << c.name;
    EXPECT_EQ(c.listed, bundle->url_list_.size()) << c.name;
  }
}

// The latest resource save sets the bundle version; the later manifest save at 3.0 does not.
TEST_F(StatusObserverTest, ASaveOfAResourceSetsTheBundlesVersion) {
  SaveFile("https://shop.test/a", "shop", 3, kResourceImage, "1.0");
  SaveFile("https://shop.test/b", "shop", 3, kResourceImage, "2.0");
  EXPECT_EQ("2.0", Manager().GetBundleVersion("shop"));
  // A manifest's save leaves the version.
  SaveFile("https://shop.test/m", "shop", 3, kResourceManifest, "3.0");
  EXPECT_EQ("2.0", Manager().GetBundleVersion("shop"));
}

// Saves 10 + 20 + 30 in the shop bundle and 40 in news; dropping the 20 and 30 leaves a total of
// 50.
TEST_F(StatusObserverTest, ANewUrlListDeletesUnlistedFilesAndMarksNewUrlsPending) {
  const std::string kept = "https://shop.test/kept";
  const std::string dropped1 = "https://shop.test/dropped-1";
  const std::string dropped2 = "https://shop.test/dropped-2";
  const std::string fresh = "https://shop.test/fresh";
  const std::string other_bundle = "https://news.test/other";
  SaveFile(kept, "shop", 10);
  SaveFile(dropped1, "shop", 20);
  SaveFile(dropped2, "shop", 30);
  SaveFile(other_bundle, "news", 40);
  // A pending in-memory resource of the bundle, which the new list must clear too.
  MemoryCache::GetInstance().AddMemoryResourceByUrl(MemoryResourceWrapper::kStateWritePending,
                                                    "https://shop.test/in-memory", "m", 1,
                                                    "a: b\r\n", "shop", "1.0");
  ASSERT_TRUE(
      MemoryCache::GetInstance().HasMemoryResource(FileName("https://shop.test/in-memory")));

  std::atomic<int32_t> result{-100};
  std::atomic<winsys::DWORD> thread{0};
  Observer().OnReceiveUrlList({kept, fresh}, "shop", "", [&](int32_t value) {
    result = value;
    thread = winsys::GetCurrentThreadId();
  });
  DrainPumps();
  EXPECT_EQ(0, result.load());
  // The callback runs on the IO pump's thread, not the test thread.
  EXPECT_EQ(kro::GetTaskPump(kro::kIOThread)->thread_id(), thread.load());

  for (const std::string& url : {dropped1, dropped2}) {
    EXPECT_FALSE(HostExists(BodyPath(url, "shop"))) << url;
    EXPECT_FALSE(Entry(url)) << url << ": deleted without keeping the entry";
  }
  EXPECT_TRUE(HostExists(BodyPath(kept, "shop")));
  EXPECT_TRUE(HostExists(BodyPath(other_bundle, "news")));
  EXPECT_EQ(50u, Manager().GetTotalSize());
  std::map<std::string, std::string> list;
  Manager().GetListForBundle("shop", &list);
  EXPECT_EQ((std::map<std::string, std::string>{{FileName(kept), kept}}), list);
  EXPECT_FALSE(
      MemoryCache::GetInstance().HasMemoryResource(FileName("https://shop.test/in-memory")));

  // Only the URL that is not cached is pending.
  EXPECT_FALSE(CacheIndex::GetInstance().GetPending(FileName(kept)));
  std::shared_ptr<PendingInfo> pending = CacheIndex::GetInstance().GetPending(FileName(fresh));
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->pending.load());
  EXPECT_EQ(CacheConfig::GetInstance().max_resource_age.load(), pending->max_age);
}

// An unknown bundle deletes nothing but still marks its URLs pending and calls back with 0.
TEST_F(StatusObserverTest, AListForAnUnknownBundleOnlyMarksItsUrlsPending) {
  const std::string url = "https://unknown.test/a";
  std::atomic<int32_t> result{-100};
  Observer().OnReceiveUrlList({url}, "unknown", "", [&](int32_t value) { result = value; });
  DrainPumps();
  EXPECT_EQ(0, result.load());
  EXPECT_TRUE(CacheIndex::GetInstance().GetPending(FileName(url)));
  // No callback is fine too.
  Observer().OnReceiveUrlList({"https://unknown.test/b"}, "unknown", "", nullptr);
  DrainPumps();
  EXPECT_TRUE(CacheIndex::GetInstance().GetPending(FileName("https://unknown.test/b")));
}

// The first read counts one use on top of the save's zero and stamps the stepped clock.
TEST_F(StatusObserverTest, AReadCountsAUseOrMakesAnEntryForAFileItDoesNotKnow) {
  const std::string url = "https://shop.test/a";
  SaveFile(url, "shop", 10);
  StepClock(3'000);
  kro::PostTask(
      kro::kIOThread, [&] { Observer().OnReadFile(FileName(url), 10); }, true);
  CacheIndex::EntryPtr entry = Entry(url);
  ASSERT_TRUE(entry);
  EXPECT_EQ(1u, entry->used_times_);
  EXPECT_EQ(g_now_ms.load(), entry->last_use_time_);

  // Removed meanwhile: known again, with max age 0 and no bundle.
  Observer().OnDeleteFile(FileName(url), "shop", 10, false);
  ASSERT_FALSE(Entry(url));
  StepClock(1'000);
  kro::PostTask(
      kro::kIOThread, [&] { Observer().OnReadFile(FileName(url), 33); }, true);
  // After the entry is removed, a read of 33 bytes recreates it with no uses, max age 0, no bundle
  // and no deleted mark, and leaves the total at 0.
  entry = Entry(url);
  ASSERT_TRUE(entry);
  EXPECT_EQ(33u, entry->size_);
  EXPECT_EQ(0u, entry->used_times_);
  EXPECT_EQ(0u, entry->max_age_);
  EXPECT_EQ("", entry->middle_file_path_);
  EXPECT_EQ(g_now_ms.load(), entry->last_use_time_);
  EXPECT_EQ(g_now_ms.load(), entry->create_or_last_modified_time_);
  EXPECT_FALSE(entry->IsDeleted());
  EXPECT_EQ(0u, Manager().GetTotalSize()) << "a read does not count bytes";
}

// Removing a bundle leaves its files' entries and their 10 + 10 bytes counted.
TEST_F(StatusObserverTest, DeletingABundleRemovesItsEntryOnly) {
  SaveFile("https://shop.test/a", "shop", 10);
  SaveFile("https://news.test/a", "news", 10);
  Observer().OnDeleteBundle("shop");
  EXPECT_FALSE(Bundle("shop"));
  EXPECT_TRUE(Bundle("news"));
  // Its files are the service's to delete.
  EXPECT_TRUE(Entry("https://shop.test/a"));
  EXPECT_EQ(20u, Manager().GetTotalSize());
}

}  // namespace
}  // namespace drav::cache::test
