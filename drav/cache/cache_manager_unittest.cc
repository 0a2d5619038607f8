/*
 * Tests the cache facade against the indexes, resource service and task pumps that the
 * ResourceCacheTest fixture provides, moving its clock by hand (g_now_ms, StepClock) and draining
 * the pumps explicitly, since observer work lands on the IO pump and eviction on the FileThread
 * pump. The lookup tests produce each MatchResult status, pending waits, prefetch precedence and
 * freshness. Others check bundle queries, forwarded mappings, coalesced index saves and the
 * running total across a simulated restart. Eviction tests place entries over sparse files near
 * the water marks, which the cases pin at 190 MiB high and 180 MiB low. A last test runs every
 * path at once and compares memory with a reload.
 */
#include "drav/cache/cache_manager.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_index.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/cache_stats.h"
#include "drav/cache/index_entries.h"
#include "drav/cache/index_storage.h"
#include "drav/cache/index_storage_seams.h"
#include "drav/cache/memory_cache.h"
#include "drav/cache/prefetch_cache.h"
#include "drav/cache/resource_cache_test_support.h"
#include "drav/cache/resource_impl.h"
#include "drav/cache/resource_service.h"
#include "drav/cache/resource_status_observer.h"
#include "drav/common/kro/task_pump.h"
#include "gtest/gtest.h"

namespace drav::cache::test {
namespace {

// Eviction sizes are given in MiB and scaled by this; 5 MiB here is 5'242'880 bytes.
constexpr uint64_t kMiB = 1024 * 1024;
// A header block ended by a blank line, so every saved test resource is typed as a PNG image.
constexpr char kImageHeader[] = "content-type: image/png\r\n\r\n";

// Adds save and pump helpers over ResourceCacheTest, whose Service, Observer, Manager, FileName,
// BodyPath and HostPath reach the shared singletons and the test's host directory.
class CacheManagerTest : public ResourceCacheTest {
 protected:
  // Saves `body` as an image of the bundle through the resource service,
  // as a downloader does: header file, body file, then the observer.
  static void Save(const std::string& url,
                   const std::string& body,
                   const std::string& bundle_name,
                   const std::string& version = "1.0.0.0") {
    // Category "h5offline" equals kEvictableCategory, so files saved this way can be evicted once
    // a category lookup maps their bundle to it.
    ASSERT_EQ(0, Service().SaveWebResourceSync(url, kImageHeader, body.data(), body.size(),
                                               bundle_name, version, "h5offline"));
    // A nonzero result or a missing body aborts the calling helper only; ASSERT in a void helper
    // does not stop the test, so later checks name the url.
    ASSERT_TRUE(HostExists(BodyPath(url, bundle_name))) << url;
  }

  static void OnIOPump(std::function<void()> work) {
    // The trailing true is passed straight to kro::PostTask; the tests then rely on DrainPumps or
    // Settle to have this work done before they look.
    kro::PostTask(kro::kIOThread, std::move(work), true);
  }

  // Runs what the pumps have due, several rounds, for work that posts work.
  static void Settle() {
    // Three rounds cover chains such as save, then observer, then eviction posted to the
    // FileThread pump, then deletions posted back to the IO pump.
    for (int round = 0; round < 3; ++round)
      DrainPumps();
  }
};

// Lookup outcomes ------------------------------------------------------------

TEST_F(CacheManagerTest, EachLookupStatusComesFromItsCase) {
  // One row per lookup status; rows run in order against the same singletons, so each uses its own
  // url to keep its entries apart.
  struct Case {
    const char* name;
    // Makes the case's state for `url` (of bundle "shop").
    std::function<void(const std::string& url)> setup;
    int32_t status;
    bool bundle_known;
    // The status of a second lookup: a stale file is deleted with its entry
    // kept and marked.
    int32_t second_status;
  };
  // Rows "max age passed" and "empty file" also check that the first lookup removes the stale body
  // while keeping a deleted mark, so the second lookup reads kMatchDeleted.
  const Case kCases[] = {
      {"found", [](const std::string& url) { Save(url, "image bytes", "shop"); }, kMatchFound, true,
       kMatchFound},
      {"not in the index", [](const std::string&) {}, kMatchNotInIndex, false, kMatchNotInIndex},
      {"marked deleted",
       [](const std::string& url) {
         Save(url, "image bytes", "shop");
         Service().DeleteFileSync(FileName(url), "shop", true);
       },
       kMatchDeleted, true, kMatchDeleted},
      {"file gone",
       [](const std::string& url) {
         Save(url, "image bytes", "shop");
         std::filesystem::remove(HostPath(BodyPath(url, "shop")));
       },
       kMatchNoFile, true, kMatchNoFile},
      {"max age passed",
       [](const std::string& url) {
         // A pending entry gives the file its max age, here 10 s.
         CacheIndex::GetInstance().AddPending(FileName(url), 10);
         Save(url, "image bytes", "shop");
         StepClock(10'001);
       },
       kMatchExpired, true, kMatchDeleted},
      {"empty file without a memory copy",
       [](const std::string& url) {
         HostWrite(BodyPath(url, "shop"), "");
         OnIOPump([url] { Observer().OnSaveFile("shop", url, "1.0.0.0", kResourceImage, 0, ""); });
       },
       kMatchEmptyFile, true, kMatchDeleted},
  };
  // Suffixes 0 to 5 give each row a distinct url and therefore a distinct file name in the index.
  int index = 0;
  for (const Case& c : kCases) {
    const std::string url = "https://shop.test/status/" + std::to_string(index++);
    c.setup(url);
    // Reason 7 is arbitrary; a found resource must carry it back in match.reason, while every
    // other status leaves reason at 0.
    const MatchResult match = Manager().GetResource(url, 7);
    EXPECT_EQ(c.status, match.status) << c.name;
    EXPECT_EQ(c.bundle_known ? "shop" : "", match.bundle_name) << c.name;
    EXPECT_FALSE(match.list || match.rewrite) << c.name;
    EXPECT_TRUE(match.text1.empty() && match.text2.empty()) << c.name;
    if (c.status == kMatchFound) {
      ASSERT_TRUE(match.resource) << c.name;
      EXPECT_EQ(7, match.reason) << c.name;
      EXPECT_EQ("image bytes", ReadAll(*match.resource)) << c.name;
    } else {
      EXPECT_FALSE(match.resource) << c.name;
      EXPECT_EQ(0, match.reason) << c.name;
    }
    if (c.status == kMatchExpired || c.status == kMatchEmptyFile) {
      EXPECT_FALSE(HostExists(BodyPath(url, "shop"))) << c.name << ": the stale file stays";
    }
    // Lets the stale-file deletion and its index update, which run on the IO pump, finish before
    // the second lookup.
    DrainPumps();
    EXPECT_EQ(c.second_status, Manager().GetResource(url, 7).status) << c.name;
  }
}

TEST_F(CacheManagerTest, ALookupOfAPendingFileNobodySavesTimesOutAfterItsWait) {
  const std::string url = "https://shop.test/never-saved";
  // A pending mark with max age 100 makes the lookup wait, but no save ever ends the wait here.
  ASSERT_TRUE(CacheIndex::GetInstance().AddPending(FileName(url), 100));
  const auto start = std::chrono::steady_clock::now();
  const MatchResult match = Manager().GetResource(url, 1);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(kMatchPendingTimeout, match.status);
  EXPECT_FALSE(match.resource);
  EXPECT_EQ("", match.bundle_name);
  // The lookup gives up only after kPendingWaitMs (200 ms) of real time, so the measured wait is
  // at least that.
  EXPECT_GE(waited, std::chrono::milliseconds(kPendingWaitMs));
  // The timed-out mark is dropped: the next lookup does not wait again.
  EXPECT_FALSE(CacheIndex::GetInstance().GetPending(FileName(url)));
  // With the mark gone and no entry made, the url is now simply absent from the index.
  EXPECT_EQ(kMatchNotInIndex, Manager().GetResource(url, 1).status);
}

TEST_F(CacheManagerTest, ALookupOfAPendingFileIsAnsweredOnceTheFileIsSaved) {
  const std::string url = "https://shop.test/arriving";
  ASSERT_TRUE(CacheIndex::GetInstance().AddPending(FileName(url), 100));
  MatchResult match;
  // The lookup blocks on the pending mark in its own thread while this thread saves the file.
  std::thread lookup([&] { match = Manager().GetResource(url, 1); });
  // The 20 ms sleep lets the lookup reach its wait before the save, well inside the 200 ms limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Save(url, "arrived", "shop");
  lookup.join();
  // A lost wake-up would have given status 1.
  ASSERT_EQ(kMatchFound, match.status);
  EXPECT_EQ("arrived", ReadAll(*match.resource));
  CacheIndex::EntryPtr entry = Entry(url);
  ASSERT_TRUE(entry);
  // The saved entry takes its max age (100 s) from the pending mark rather than from the default
  // in the config.
  EXPECT_EQ(100u, entry->max_age_) << "the pending entry's max age";
}

TEST_F(CacheManagerTest, ThePrefetchCacheAnswersFirst) {
  const std::string url = "https://shop.test/prefetched";
  Save(url, "from disk", "shop");
  // Two prefetched urls: one also saved on disk, one only prefetched; both must be served by the
  // prefetch cache.
  auto data = std::make_shared<PrecacheResourceData>(url, url, 60);
  data->StartResponse("content-type: text/html\r\n\r\n");
  data->Complete();
  PrefetchCache::GetInstance().AddResource(data);
  const std::string unknown = "https://shop.test/prefetched-only";
  auto only = std::make_shared<PrecacheResourceData>(unknown, unknown, 60);
  only->StartResponse("content-type: text/html\r\n\r\n");
  only->Complete();
  PrefetchCache::GetInstance().AddResource(only);

  for (const std::string& key : {url, unknown}) {
    const MatchResult match = Manager().GetResource(key, 9);
    EXPECT_EQ(kMatchFound, match.status) << key;
    ASSERT_TRUE(match.resource) << key;
    // A PrecacheResource type proves the disk copy of the first url was never consulted.
    EXPECT_NE(nullptr, dynamic_cast<PrecacheResource*>(match.resource.get())) << key;
    EXPECT_EQ(match.resource->GetReason(), match.reason) << key;
  }
}

TEST_F(CacheManagerTest, FreshnessFollowsMaxAgeAndType) {
  constexpr uint64_t kDayMs = 86'400'000;
  // max_resource_age is in seconds; scaled to ms it becomes the lifetime of a file saved without a
  // pending mark.
  const uint64_t default_age_ms =
      static_cast<uint64_t>(CacheConfig::GetInstance().max_resource_age.load()) * 1000;
  struct Case {
    const char* name;
    // The max age a pending entry gives the file; -1: none, the default.
    int32_t pending_max_age;
    ResourceType type;
    uint64_t step_ms;
    int32_t status;
  };
  // Rows trace the freshness rule: max age 10 s still serves at exactly +10'000 ms and expires at
  // +10'001 ms, while max age 0 never expires, even after 1000 days.
  const Case kCases[] = {
      {"max age 0 never expires", 0, kResourceImage, 1000 * kDayMs, kMatchFound},
      {"at the very end of its age", 10, kResourceImage, 10'000, kMatchFound},
      {"one ms past its age", 10, kResourceImage, 10'001, kMatchExpired},
      {"past the default age", -1, kResourceImage, default_age_ms + 1, kMatchExpired},
      // A manifest's save leaves pending marks alone, so it is saved without one.
      {"an expired manifest is still served", -1, kResourceManifest, default_age_ms + kDayMs,
       kMatchFound},
  };
  int index = 0;
  for (const Case& c : kCases) {
    // Each row restarts the clock so that step_ms is measured from the moment of its own save.
    g_now_ms = kStartMs;
    const std::string url = "https://shop.test/fresh/" + std::to_string(index++);
    const std::string body = "body of " + url;
    if (c.pending_max_age >= 0) {
      ASSERT_TRUE(CacheIndex::GetInstance().AddPending(FileName(url), c.pending_max_age)) << c.name;
    }
    HostWrite(BodyPath(url, "shop"), body);
    // Writing the body directly and then calling OnSaveFile on the IO pump makes the entry with
    // the row's type and size, bypassing the service; capturing by reference is fine because the
    // pump runs this before the lookup returns.
    OnIOPump([&] { Observer().OnSaveFile("shop", url, "1.0.0.0", c.type, body.size(), ""); });
    StepClock(c.step_ms);
    const MatchResult match = Manager().GetResource(url, 1);
    EXPECT_EQ(c.status, match.status) << c.name;
    if (match.status == kMatchFound) {
      ASSERT_TRUE(match.resource) << c.name;
      EXPECT_EQ(body, ReadAll(*match.resource)) << c.name;
    } else {
      // An expired lookup removes the body file, as in the status table.
      EXPECT_FALSE(HostExists(BodyPath(url, "shop"))) << c.name;
    }
  }
}

// A zero-length body counts as broken unless the memory cache still holds the resource, in which
// case the lookup serves it and the empty file is left alone.
TEST_F(CacheManagerTest, AnEmptyFileIsServedOnlyWithAMemoryCopy) {
  struct Case {
    const char* name;
    bool memory_copy;
    int32_t status;
    bool file_stays;
  };
  const Case kCases[] = {
      {"without a memory copy", false, kMatchEmptyFile, false},
      {"with a memory copy", true, kMatchFound, true},
  };
  int index = 0;
  for (const Case& c : kCases) {
    const std::string url = "https://shop.test/empty/" + std::to_string(index++);
    HostWrite(BodyPath(url, "shop"), "");
    if (c.memory_copy) {
      // The memory copy is added in a write-pending state with a 4-byte body and its own header;
      // its content is not read here.
      MemoryCache::GetInstance().AddMemoryResourceByUrl(
          MemoryResourceWrapper::kStateWritePending, url, "held", 4, "a: b\r\n", "shop", "1.0.0.0");
    }
    OnIOPump([&] { Observer().OnSaveFile("shop", url, "1.0.0.0", kResourceImage, 0, ""); });
    const MatchResult match = Manager().GetResource(url, 1);
    EXPECT_EQ(c.status, match.status) << c.name;
    EXPECT_EQ(c.status == kMatchFound, match.resource != nullptr) << c.name;
    EXPECT_EQ(c.file_stays, HostExists(BodyPath(url, "shop"))) << c.name;
  }
}

// The use count and last use time change on the IO pump, not in the lookup itself, hence the drain
// before the checks.
TEST_F(CacheManagerTest, AFoundLookupCountsAUseOnTheIOPump) {
  const std::string url = "https://shop.test/used";
  Save(url, "12345", "shop");
  CacheIndex::EntryPtr entry = Entry(url);
  ASSERT_TRUE(entry);
  const uint64_t used_before = entry->used_times_;
  // Moving the clock 5 s apart from the save shows last_use_time_ is set at the lookup, not kept
  // from the save.
  StepClock(5'000);
  ASSERT_EQ(kMatchFound, Manager().GetResource(url, 1).status);
  DrainPumps();
  EXPECT_EQ(used_before + 1, entry->used_times_);
  EXPECT_EQ(g_now_ms.load(), entry->last_use_time_);
}

TEST_F(CacheManagerTest, LookupResourceByUrlGoesThroughTheService) {
  const std::string url = "https://shop.test/by-url";
  Save(url, "abc", "shop");
  // A null url yields null before any lookup, and an unknown url yields null too.
  EXPECT_EQ(nullptr, LookupResourceByUrl(nullptr));
  EXPECT_EQ(nullptr, LookupResourceByUrl("https://shop.test/unknown"));
  std::shared_ptr<ResourceImpl> resource = LookupResourceByUrl(url.c_str());
  ASSERT_TRUE(resource);
  EXPECT_EQ(url, std::string(resource->GetUrl()->data(), resource->GetUrl()->size()));
  EXPECT_EQ("abc", ReadAll(*resource));
}

// Bundle questions and forwarded mappings ----------------------------------

TEST_F(CacheManagerTest, AnswersBundleQuestionsFromTheIndexes) {
  const std::string a = "https://shop.test/a.png";
  const std::string b = "https://shop.test/b.png";
  const std::string manifest = "https://shop.test/manifest.json";
  Save(a, "A", "shop", "2.0");
  Save(b, "BB", "shop", "2.0");
  const std::string body = "{}";
  // Starts at 1 so the check after the drain fails if the callback reported a failure value of 0
  // or below.
  std::atomic<int32_t> saved{1};
  Service().SaveResourceAsync(
      manifest, body.data(), body.size(), [&](int32_t result) { saved = result; },
      kResourceManifest, "shop", "2.0", "");
  DrainPumps();
  ASSERT_GT(saved.load(), 0);

  std::map<std::string, std::string> list;
  Manager().GetListForBundle("shop", &list);
  // Only the two images, keyed by file name with their urls as values; the manifest is held as the
  // bundle's manifest url instead.
  EXPECT_EQ((std::map<std::string, std::string>{{FileName(a), a}, {FileName(b), b}}), list)
      << "the manifest is not in the list";
  EXPECT_EQ("2.0", Manager().GetBundleVersion("shop"));
  EXPECT_EQ("shop", Manager().GetBundleNameForFile(FileName(a)));
  EXPECT_EQ(manifest, Manager().GetBundleManifestUrl("shop"));

  // A prefilled map for an unknown bundle shows the query neither clears nor adds to it.
  std::map<std::string, std::string> untouched = {{"k", "v"}};
  Manager().GetListForBundle("nobody", &untouched);
  EXPECT_EQ((std::map<std::string, std::string>{{"k", "v"}}), untouched);
  EXPECT_EQ("", Manager().GetBundleVersion("nobody"));
  // An arbitrary file name that no saved url produces, so no bundle owns it.
  EXPECT_EQ("", Manager().GetBundleNameForFile("0123456789abcdef"));
  EXPECT_EQ("", Manager().GetBundleManifestUrl("nobody"));
}

TEST_F(CacheManagerTest, ForwardsUrlAndRewriteMappingsToTheBundleIndex) {
  // Two urls of "shop" and one of "news": removing "shop" must drop both of its urls and leave the
  // other bundle's mapping.
  Manager().AddUrl2BundleMap("https://shop.test/1", "shop");
  Manager().AddUrl2BundleMap("https://shop.test/2", "shop");
  Manager().AddUrl2BundleMap("https://news.test/1", "news");
  EXPECT_EQ("shop", BundleIndex::GetInstance().GetBundleNameMapping("https://shop.test/2"));
  Manager().RemoveUrl2BundleMap("shop");
  EXPECT_EQ("", BundleIndex::GetInstance().GetBundleNameMapping("https://shop.test/1"));
  EXPECT_EQ("", BundleIndex::GetInstance().GetBundleNameMapping("https://shop.test/2"));
  EXPECT_EQ("news", BundleIndex::GetInstance().GetBundleNameMapping("https://news.test/1"));

  // A rewrite pairs a url prefix with the resource url to serve for it, stored under the bundle.
  Manager().AddUrlWrite("shop", "https://shop.test/app/", "https://shop.test/app/index.html");
  EXPECT_EQ(
      (BundleIndex::RewriteMap{{"https://shop.test/app/", "https://shop.test/app/index.html"}}),
      BundleIndex::GetInstance().GetRewriteMappings("shop"));
}

TEST_F(CacheManagerTest, RemovePendingForBundleDropsTheMarksOfItsFilesOnlyWhenAsked) {
  const std::string url = "https://shop.test/listed";
  ASSERT_TRUE(CacheIndex::GetInstance().AddPending(FileName(url), 100));
  Save(url, "x", "shop");
  // The save woke the waiters; the mark itself stays until it is removed.
  ASSERT_TRUE(CacheIndex::GetInstance().GetPending(FileName(url)));
  // False must leave the mark; only true walks the bundle's url list and drops each file's pending
  // entry.
  Manager().RemovePendingForBundle("shop", false);
  EXPECT_TRUE(CacheIndex::GetInstance().GetPending(FileName(url)));
  Manager().RemovePendingForBundle("shop", true);
  EXPECT_FALSE(CacheIndex::GetInstance().GetPending(FileName(url)));
}

// Index saves and the loaded total ------------------------------------------

// The inode of a host file, 0 when it is missing: every save renames a new
// file over the index, so a new inode means a new save.
ino_t InodeOf(const std::string& host_path) {
  struct stat info;
  return stat(host_path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(CacheManagerTest, SaveRequestsWithinThirtySecondsWriteTheIndexFilesOnce) {
  const std::string cache_file = HostPath(GetCacheIndexPath());
  const std::string bundle_file = HostPath(GetBundleIndexPath());
  Manager().AddUrl2BundleMap("https://shop.test/1", "shop");
  // Ten requests at 1 s apart: the first schedules a save due at 30 s, the other nine find one
  // already scheduled.
  for (int i = 0; i < 10; ++i) {
    Manager().SaveIndex(false);
    StepClock(1'000);
  }
  // At 10 s on the clock, the save scheduled at 0 s is not yet due.
  Settle();
  EXPECT_EQ(0u, InodeOf(cache_file)) << "saved before its delay";
  // 10 s plus 20 s reaches the 30 s delay, so the single scheduled save runs and both files
  // appear.
  StepClock(kSaveIndexDelayMs - 10'000);
  Settle();
  const ino_t cache_inode = InodeOf(cache_file);
  const ino_t bundle_inode = InodeOf(bundle_file);
  ASSERT_NE(0u, cache_inode);
  ASSERT_NE(0u, bundle_inode);
  // The other nine requests made no saves of their own.
  StepClock(kSaveIndexDelayMs);
  Settle();
  EXPECT_EQ(cache_inode, InodeOf(cache_file));
  EXPECT_EQ(bundle_inode, InodeOf(bundle_file));
  // Once that save ran, a new request makes a new one.
  Manager().SaveIndex(false);
  StepClock(kSaveIndexDelayMs);
  Settle();
  EXPECT_NE(cache_inode, InodeOf(cache_file));
  EXPECT_NE(bundle_inode, InodeOf(bundle_file));
}

TEST_F(CacheManagerTest, TheLoaderAddsTheSizesOfLiveEntriesToTheTotal) {
  // 10 + 20 + 30 = 60 bytes saved; deleting the 30-byte file lowers the total to 30.
  Save("https://shop.test/10", std::string(10, 'a'), "shop");
  Save("https://shop.test/20", std::string(20, 'b'), "shop");
  Save("https://shop.test/30", std::string(30, 'c'), "shop");
  Service().DeleteFileSync(FileName("https://shop.test/30"), "shop", true);
  ASSERT_EQ(30u, Manager().GetTotalSize());
  // SaveIndex(true) writes at once.
  Manager().SaveIndex(true);
  EXPECT_TRUE(HostExists(GetCacheIndexPath()));
  EXPECT_TRUE(HostExists(GetBundleIndexPath()));

  // The restart leaves the total at 0 until the index loads; the first lookup loads it and the
  // loader adds 10 + 20 = 30, skipping the deleted entry.
  SimulateRestart();
  EXPECT_EQ(0u, Manager().GetTotalSize());
  EXPECT_EQ(kMatchFound, Manager().GetResource("https://shop.test/10", 1).status);
  EXPECT_EQ(30u, Manager().GetTotalSize()) << "the deleted entry's size is not counted";
  // The deleted mark survives the write and reload, so the file is still reported deleted rather
  // than absent.
  EXPECT_EQ(kMatchDeleted, Manager().GetResource("https://shop.test/30", 1).status);
}

TEST_F(CacheManagerTest, TheTotalNeverGoesBelowZero) {
  Manager().AddToTotalSize(10);
  // 11 from 10 would go below zero, so the call refuses and the total stays at 10.
  EXPECT_FALSE(Manager().SubtractFromTotalSize(11));
  EXPECT_EQ(10u, Manager().GetTotalSize());
  EXPECT_TRUE(Manager().SubtractFromTotalSize(10));
  EXPECT_EQ(0u, Manager().GetTotalSize());
}

// Eviction -----------------------------------------------------------------

struct PlacedEntry {
  std::string name;
  std::string bundle_name;
  ResourceType type;
  uint64_t size_mib;
  uint64_t last_use_time;
  bool deleted = false;
};

// "off" and "old_manifest" bundles are offline packages, "web" is not.
std::string CategoryOf(const std::string& bundle_name) {
  return bundle_name == "web" ? "web" : kEvictableCategory;
}

class EvictionTest : public CacheManagerTest {
 protected:
  static std::string UrlOf(const std::string& name) { return "https://evict.test/" + name; }

  // An entry as the loader makes it, over a sparse body file of its size.
  static void Place(const PlacedEntry& placed) {
    // A deleted entry gets no body file and adds nothing to the total, yet keeps its size in the
    // index.
    const uint64_t size = placed.size_mib * kMiB;
    if (!placed.deleted) {
      const std::string host = HostPath(BodyPath(UrlOf(placed.name), placed.bundle_name));
      HostWrite(BodyPath(UrlOf(placed.name), placed.bundle_name), "");
      // Resizing an empty file makes it sparse, so large sizes cost no disk space while still
      // reporting their full length.
      std::filesystem::resize_file(host, size);
    }
    // The entry is built directly with the placed size, last use time and bundle, as the loader
    // would make it, instead of going through a save.
    auto entry = std::make_shared<CacheIndexEntry>(size, 1, placed.last_use_time, 0, 0, 0,
                                                   placed.bundle_name);
    entry->SetType(placed.type);
    entry->SetIsDeleted(placed.deleted);
    CacheIndex::GetInstance().Add(FileName(UrlOf(placed.name)), entry);
    // The total is raised by hand because CacheIndex::Add bypasses the observer that normally
    // counts saved bytes.
    if (!placed.deleted)
      Manager().AddToTotalSize(size);
  }

  static void PlaceAll(const std::vector<PlacedEntry>& entries) {
    // The (missing) index file is loaded first, as a lookup would.
    CacheIndex::GetInstance().GetIndex("");
    for (const PlacedEntry& placed : entries)
      Place(placed);
  }

  // Whether eviction took the entry: its file is gone and its entry marked
  // deleted (or removed, for a manifest).
  static bool Evicted(const PlacedEntry& placed) {
    CacheIndex::EntryPtr entry = Entry(UrlOf(placed.name));
    const bool file_gone = !HostExists(BodyPath(UrlOf(placed.name), placed.bundle_name));
    // A manifest that eviction takes may be removed from the index entirely, so a missing entry
    // counts as evicted too.
    return file_gone && (!entry || entry->IsDeleted());
  }

  static void RunEviction() {
    // Eviction must run on the FileThread pump; Settle then also drains the deletions it posts to
    // the IO pump.
    kro::PostTask(
        kro::kFileThread, [] { Manager().StartEvictionIfNeeded(); }, true);
    Settle();
  }
};

struct EvictionCase {
  const char* name;
  std::vector<PlacedEntry> entries;
  bool categories_known;
  std::set<std::string> evicted;
  uint64_t total_after_mib;
};

// Names each gtest parameter by its case name instead of a byte dump.
void PrintTo(const EvictionCase& c, std::ostream* out) {
  *out << c.name;
}

class EvictionCaseTest : public EvictionTest, public testing::WithParamInterface<EvictionCase> {};

// Each case sets the total through placed sizes and compares it afterwards with the expected MiB,
// which also shows how far the pass trimmed.
TEST_P(EvictionCaseTest, TrimsToTheLowMarkOldestOfflineFilesFirst) {
  const EvictionCase& c = GetParam();
  // Without this the default lookup gives "" for every bundle, so no file is of the evictable
  // category.
  if (c.categories_known)
    Manager().SetPackageCategoryLookup(&CategoryOf);
  PlaceAll(c.entries);
  RunEviction();
  EXPECT_EQ(c.total_after_mib * kMiB, Manager().GetTotalSize());
  for (const PlacedEntry& placed : c.entries) {
    // Deleted entries have no file, so Evicted would wrongly report them as taken.
    if (placed.deleted)
      continue;
    EXPECT_EQ(c.evicted.count(placed.name) != 0, Evicted(placed)) << placed.name;
  }
}

// First case: 195 MiB is 5 over the 190 high mark; trimming to 180 needs 15 MiB. Excluded are
// "never" (kResourceOther), "webpage" and "fill" (category web); LRU order leaves a (100), b
// (200), c (300), so d stays. The manifest case: the "off" manifest's 5 MiB counts toward the 15
// but is kept, so only a and old are freed and the total stops at 185.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    EvictionCaseTest,
    testing::Values(EvictionCase{"LeastRecentlyUsedFirstAndNeverType21OrOtherCategories",
                                 {{"a", "off", kResourceImage, 5, 100},
                                  {"never", "off", kResourceOther, 5, 50},
                                  {"webpage", "web", kResourceImage, 5, 60},
                                  {"b", "off", kResourceScript, 5, 200},
                                  {"c", "off", kResourceImage, 5, 300},
                                  {"d", "off", kResourceImage, 5, 400},
                                  {"fill", "web", kResourceImage, 165, 10}},
                                 true,
                                 {"a", "b", "c"},
                                 180},
                    EvictionCase{"NothingAtExactlyTheHighMark",
                                 {{"a", "off", kResourceImage, 5, 100},
                                  {"b", "off", kResourceImage, 5, 200},
                                  {"fill", "web", kResourceImage, 180, 10}},
                                 true,
                                 {},
                                 190},
                    EvictionCase{"NothingWithoutPackageCategories",
                                 {{"a", "off", kResourceImage, 5, 100},
                                  {"b", "off", kResourceImage, 5, 200},
                                  {"fill", "web", kResourceImage, 185, 10}},
                                 false,
                                 {},
                                 195},
                    EvictionCase{"AManifestCountsButStaysUnlessItIsTheOldManifestBundles",
                                 {{"manifest", "off", kResourceManifest, 5, 100},
                                  {"a", "off", kResourceImage, 5, 200},
                                  {"old", "old_manifest", kResourceManifest, 5, 300},
                                  {"b", "off", kResourceImage, 5, 400},
                                  {"fill", "web", kResourceImage, 175, 10}},
                                 true,
                                 {"a", "old"},
                                 185},
                    EvictionCase{"EntriesMarkedDeletedAddNothingToTheAmount",
                                 {{"gone", "off", kResourceImage, 5, 100, true},
                                  {"a", "off", kResourceImage, 5, 200},
                                  {"b", "off", kResourceImage, 5, 300},
                                  {"c", "off", kResourceImage, 5, 400},
                                  {"d", "off", kResourceImage, 5, 500},
                                  {"fill", "web", kResourceImage, 175, 10}},
                                 true,
                                 {"a", "b", "c"},
                                 180}),
    [](const testing::TestParamInfo<EvictionCase>& info) { return std::string(info.param.name); });

// Moves the clock on by a fixed step at the end of every deletion the
// observer records, so that deletions take time; passes every check on to
// the statistics.
class SlowDeletions : public CacheSizeCheck {
 public:
  // Installed as the CacheSizeCheck so every size change reported by the observer passes through
  // here.
  void CheckCacheSize(const std::string& bundle_name,
                      const std::string& key,
                      const std::string& operation,
                      uint64_t total_size,
                      uint64_t size) override {
    // "a_de" is the operation name this check treats as a deletion; each one moves the fake clock
    // by step_ms so the eviction budget elapses.
    if (operation == "a_de")
      g_now_ms += step_ms.load();
    // Forwarding keeps the statistics seeing each event, as they do when installed directly.
    CacheManager::GetInstance().stats().CheckCacheSize(bundle_name, key, operation, total_size,
                                                       size);
  }
  std::atomic<uint64_t> step_ms{0};
};

TEST_F(EvictionTest, APassStopsAfterItsBudgetAndGoesOnAfterItsPause) {
  Manager().SetPackageCategoryLookup(&CategoryOf);
  // 16 files of 2 MiB, the first the oldest, and 173 MiB of other files:
  // 205 MiB, so 25 MiB must go, the 13 oldest files.
  std::vector<PlacedEntry> files;
  for (int i = 0; i < 16; ++i)
    files.push_back({"f" + std::to_string(i), "off", kResourceImage, 2, 1000u + i});
  std::vector<PlacedEntry> entries = files;
  entries.push_back({"fill", "web", kResourceImage, 173, 10});
  PlaceAll(entries);
  // Lives on the stack, so the check is restored to the statistics at the end of the test before
  // it goes out of scope.
  SlowDeletions slow;
  slow.step_ms = 60;
  SetCacheSizeCheck(&slow);

  // 60 ms a deletion: the fourth passes the 200 ms budget and ends the pass.
  RunEviction();
  int evicted = 0;
  // The 13 oldest are f0 to f12; any evicted file beyond them would mean the order was not LRU.
  for (int i = 0; i < 16; ++i) {
    if (Evicted(files[i])) {
      ++evicted;
      EXPECT_LT(i, 13) << "only the oldest files are chosen";
    }
  }
  EXPECT_EQ(4, evicted);
  // After 60, 120, 180 ms the budget of 200 still allows a deletion; the fourth reaches 240 ms and
  // ends the pass: 205 - 4 × 2 = 197 MiB.
  EXPECT_EQ(197 * kMiB, Manager().GetTotalSize());

  // Paused: a trigger within the 200 ms does nothing.
  slow.step_ms = 0;
  // 190 ms is still inside the 200 ms pause, so the trigger returns at once.
  StepClock(kEvictionBudgetMs - 10);
  RunEviction();
  EXPECT_EQ(197 * kMiB, Manager().GetTotalSize());

  // After the pause the next trigger goes on from where the cache stands.
  StepClock(20);
  Settle();
  RunEviction();
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(i < 13, Evicted(files[i])) << files[i].name;
  // From 197 MiB, 17 must go, so nine more 2 MiB files (f4 to f12) leave 179 MiB; with the first
  // four that is 13.
  EXPECT_EQ(179 * kMiB, Manager().GetTotalSize());
  // Puts the statistics back as the size check, so later tests do not call into the destroyed
  // SlowDeletions.
  SetCacheSizeCheck(&Manager().stats());
}

TEST_F(EvictionTest, ASaveTriggersEvictionOnTheFilePump) {
  Manager().SetPackageCategoryLookup(&CategoryOf);
  // 12 + 178 = 190 MiB, exactly the high mark, where no pass trims.
  PlaceAll({{"old", "off", kResourceImage, 12, 100}, {"fill", "web", kResourceImage, 178, 10}});
  // 190 MiB: at the mark, nothing goes until a save passes it.
  RunEviction();
  ASSERT_FALSE(Evicted({"old", "off", kResourceImage, 12, 100}));
  // 1000 bytes lift the total above 190 MiB; the observer then posts eviction after the save.
  Save("https://evict.test/new", std::string(1000, 'n'), "off");
  Settle();
  EXPECT_TRUE(Evicted({"old", "off", kResourceImage, 12, 100}));
  // Trimming to 180 MiB needs just over 10 MiB, and old, the oldest evictable file at 12 MiB,
  // covers it, leaving 178 MiB plus the new 1000 bytes.
  EXPECT_EQ(178 * kMiB + 1000, Manager().GetTotalSize());
}

// The records under concurrent use (run under ThreadSanitizer too) ----------

TEST_F(CacheManagerTest, LookupsSavesObserverEventsAndEvictionRunTogether) {
  // Every bundle maps to the evictable category, so eviction can take any of the saved files while
  // lookups read them.
  Manager().SetPackageCategoryLookup([](const std::string&) { return kEvictableCategory; });
  constexpr int kUrls = 12;
  constexpr int kRounds = 60;
  std::vector<std::string> urls;
  for (int i = 0; i < kUrls; ++i) {
    urls.push_back("https://race.test/" + std::to_string(i));
    Save(urls.back(), "body " + std::to_string(i), i % 2 ? "odd" : "even");
  }
  // Far above the high mark, so every trigger starts a pass.
  Manager().AddToTotalSize(300 * kMiB);

  std::atomic<bool> bad_status{false};
  std::atomic<bool> bad_body{false};
  std::vector<std::thread> threads;
  // Two lookup threads start one url apart, so they often read the same files as the writer
  // changes them.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const int i = (round + t) % kUrls;
        const MatchResult match = Manager().GetResource(urls[i], 1);
        // Any status outside the seven defined values means a torn or inconsistent result.
        if (match.status < kMatchFound || match.status > kMatchEmptyFile)
          bad_status = true;
        // Eviction may take the file before the first read, which then
        // reads nothing; it never reads other bytes.
        if (match.resource) {
          const std::string body = ReadAll(*match.resource, /*expect_end=*/false);
          if (!body.empty() && body != "body " + std::to_string(i))
            bad_body = true;
        }
        Manager().GetBundleVersion(i % 2 ? "odd" : "even");
        Manager().GetBundleNameForFile(FileName(urls[i]));
      }
    });
  }
  // The writer resaves each url under a new version, deletes another url every fifth round
  // (keeping the entry every tenth), and feeds a url list to the observer every seventh.
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      const int i = round % kUrls;
      const std::string bundle_name = i % 2 ? "odd" : "even";
      const std::string body = "body " + std::to_string(i);
      Service().SaveWebResourceSync(urls[i], kImageHeader, body.data(), body.size(), bundle_name,
                                    "v" + std::to_string(round), "h5offline");
      if (round % 5 == 0)
        Service().DeleteFileSync(FileName(urls[(i + 3) % kUrls]), bundle_name, round % 10 == 0);
      if (round % 7 == 0)
        Observer().OnReceiveUrlList({urls[i], "https://race.test/new" + std::to_string(round)},
                                    bundle_name, "", nullptr);
    }
  });
  // Three writers of the index files compete with the in-memory changes, so each written file must
  // still be whole.
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      // The cache index on the IO pump, the bundle index on the FileThread
      // pump, and both once more on this thread.
      IndexStorage::GetInstance().Save(false);
      IndexStorage::GetInstance().bundle_handler().Save();
      IndexStorage::GetInstance().cache_handler().Save();
    }
  });
  threads.emplace_back([&] {
    // Up to 60 eviction triggers queued on the FileThread pump; the evicting_ flag must let only
    // one pass run at a time.
    for (int round = 0; round < kRounds; ++round) {
      kro::PostTask(
          kro::kFileThread, [] { Manager().StartEvictionIfNeeded(); }, true);
    }
  });
  for (std::thread& thread : threads)
    thread.join();
  // Finishes the work the threads left on the pumps, including the last index saves, before
  // counting.
  Settle();
  EXPECT_FALSE(bad_status.load());
  EXPECT_FALSE(bad_body.load());

  // What is in memory is what the files give back.
  const size_t entries = CacheIndex::GetInstance().Size();
  const size_t bundles = BundleIndex::GetInstance().Size();
  // Both lookups force their indexes to load from the files written during the race.
  SimulateRestart();
  CacheIndex::GetInstance().GetIndex("");
  BundleIndex::GetInstance().GetBundle("");
  EXPECT_TRUE(IndexStorage::GetInstance().cache_handler().IsLoaded());
  EXPECT_TRUE(IndexStorage::GetInstance().bundle_handler().IsLoaded());
  EXPECT_EQ(entries, CacheIndex::GetInstance().Size());
  EXPECT_EQ(bundles, BundleIndex::GetInstance().Size());
}

}  // namespace
}  // namespace drav::cache::test
