// CacheManager: the facade of the disk cache of web resources. It answers
// whether a URL is cached and where (GetResource, a MatchResult), which files
// and versions a bundle has, forwards URL-to-bundle and rewrite mappings to
// the bundle index, coalesces the saving of the index files, keeps the
// running total of cached bytes and trims the cache between its water marks.
// Its status observer (resource_status_observer.h) keeps the indexes and the
// total in step with the disk.
//
// One process-wide instance (GetInstance), never destroyed. It installs
// itself as the index loader's CacheSizeTotal and its statistics as the
// CacheSizeCheck (index_storage_seams.h).
//
// Threads: lookups run on the caller's thread; the observer's work and
// therefore every change of the total run on the IO pump (the index loader
// adds to it while loading); eviction runs on the FileThread pump.

#ifndef DRAV_CACHE_CACHE_MANAGER_H_
#define DRAV_CACHE_CACHE_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "drav/cache/index_storage_seams.h"

namespace drav::cache {

class BundleIndex;
class CacheConfig;
class CacheIndex;
class CacheStats;
class ResourceImpl;
class ResourceStatusObserver;

// Lookup outcomes (MatchResult::status).
inline constexpr int32_t kMatchFound = 0;
inline constexpr int32_t kMatchPendingTimeout = 1;
inline constexpr int32_t kMatchNotInIndex = 2;
inline constexpr int32_t kMatchDeleted = 3;
inline constexpr int32_t kMatchNoFile = 4;
inline constexpr int32_t kMatchExpired = 5;
inline constexpr int32_t kMatchEmptyFile = 6;

// The longest a lookup waits for a file that is being saved.
inline constexpr int64_t kPendingWaitMs = 200;
// Index saves asked for within this time become one save.
inline constexpr uint64_t kSaveIndexDelayMs = 30'000;
// An eviction pass works this long, then pauses this long.
inline constexpr uint64_t kEvictionBudgetMs = 200;
// The only package category whose files eviction removes.
inline constexpr char kEvictableCategory[] = "h5offline";

// The result of GetResource, copied by value.
struct MatchResult {
  // The found resource; null when none.
  std::shared_ptr<ResourceImpl> resource;
  // Always false from the lookup; the statistics copy them.
  bool list = false;
  bool rewrite = false;
  int32_t status = 0;
  // The reason the found resource was made with; 0 without a resource.
  int32_t reason = 0;
  // The bundle the file belongs to; empty when none.
  std::string bundle_name;
  // Always empty from the lookup.
  std::string text1;
  std::string text2;
};

class CacheManager : public CacheSizeTotal {
 public:
  class ResourceStatusObserverImpl;
  // The package category of a bundle (e.g. "h5offline").
  using PackageCategoryLookup = std::function<std::string(const std::string& bundle_name)>;

  // The one manager, made on first use (any thread).
  static CacheManager& GetInstance();

  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  // Whether `url` is cached and where. May block: up to kPendingWaitMs on a
  // file being saved, and until the cache index is loaded.
  MatchResult GetResource(const std::string& url, int32_t reason);

  // With `sync`, saves both index files now (on the IO pump, inline when
  // already there) and waits. Without, schedules one save kSaveIndexDelayMs
  // from now unless one is scheduled already.
  void SaveIndex(bool sync);

  // Bundle questions. Unknown bundles and files give "" (and leave `out`
  // as it was); a null `out` is ignored.
  void GetListForBundle(const std::string& bundle_name, std::map<std::string, std::string>* out);
  std::string GetBundleVersion(const std::string& bundle_name);
  std::string GetBundleNameForFile(const std::string& file_name);
  std::string GetBundleManifestUrl(const std::string& bundle_name);

  // Forwarded to the bundle index.
  void AddUrl2BundleMap(const std::string& url, const std::string& bundle_name);
  void RemoveUrl2BundleMap(const std::string& bundle_name);
  void AddUrlWrite(const std::string& bundle_name,
                   const std::string& url_prefix,
                   const std::string& resource_url);

  // With `flag`, drops the pending entries of every file of the bundle's
  // URL list; without, nothing.
  void RemovePendingForBundle(const std::string& bundle_name, bool flag);

  // Trims the cache from above the high water mark to the low one, least
  // recently used files of the evictable category first, for at most
  // kEvictionBudgetMs, then pauses as long. Runs on the FileThread pump (the
  // observer posts it there after each save) and waits for each deletion,
  // which runs on the IO pump.
  void StartEvictionIfNeeded();

  // The observer the resource service and the bundle parser call.
  ResourceStatusObserver* status_observer();
  CacheStats& stats();
  CacheConfig& config();

  // The total of cached bytes (CacheSizeTotal).
  uint64_t GetTotalSize() override;
  void AddToTotalSize(uint64_t size) override;
  // Lowers the total by `size`; false (total unchanged) when that would go
  // below zero.
  bool SubtractFromTotalSize(uint64_t size);

  // Where eviction learns a bundle's package category. Null puts the
  // default back, which gives "" for every bundle (nothing is evicted).
  void SetPackageCategoryLookup(PackageCategoryLookup lookup);

  // Total 0, no save or eviction scheduled, the default category lookup,
  // and the manager installed as the size seams again. The pumps must be
  // idle.
  void ResetForTesting();

 private:
  CacheManager();
  ~CacheManager() override;

  std::string GetPackageCategory(const std::string& bundle_name);

  CacheConfig* const config_;
  // The storage is reached through IndexStorage::GetInstance each time:
  // tests replace it.
  CacheIndex* const cache_index_;
  BundleIndex* const bundle_index_;
  std::unique_ptr<ResourceStatusObserverImpl> observer_;
  std::unique_ptr<CacheStats> stats_;
  std::atomic<bool> saving_{false};
  std::atomic<bool> evicting_{false};
  std::atomic<uint64_t> total_size_{0};
  // Raised by ResetForTesting: a delayed save or end of an eviction pause
  // posted before a reset then does nothing.
  std::atomic<uint64_t> generation_{0};

  std::mutex category_lock_;
  PackageCategoryLookup category_lookup_;  // Guarded by category_lock_.
};

// The resource of `url` through the resource service's guarded lookup; null
// for a null URL or when nothing is cached.
std::shared_ptr<ResourceImpl> LookupResourceByUrl(const char* url);

}  // namespace drav::cache

#endif  // DRAV_CACHE_CACHE_MANAGER_H_
