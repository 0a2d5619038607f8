/*
 * Implements the CacheManager singleton. It answers URL lookups from the prefetch cache, pending
 * announcements and the cache index, and keeps the running total size that drives eviction.
 * GetResource maps a URL to its resource file name, may wait briefly for an announced file, then
 * copies the entry and its bundle version under their locks to build a path and judge whether the
 * file is served, missing, expired, empty or deleted. SaveIndex and StartEvictionIfNeeded hand
 * work to task pump threads. The `saving_` and `evicting_` flags and a generation counter guard
 * that work; ResetForTesting bumps the counter so delayed tasks from before it do nothing.
 */
#include "drav/cache/cache_manager.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_index.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/cache_stats.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/index_entries.h"
#include "drav/cache/index_storage.h"
#include "drav/cache/memory_cache.h"
#include "drav/cache/prefetch_cache.h"
#include "drav/cache/resource_impl.h"
#include "drav/cache/resource_service.h"
#include "drav/cache/resource_status_observer.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"
#include "drav/common/drav_utils.h"
#include "drav/common/kro/task_pump.h"
#include "drav/stats/statistic_wrapper.h"
#include "winsys/sync/thread.h"

namespace drav::cache {
namespace {

// The version a lookup uses when the bundle index does not know the bundle.
constexpr char kUnknownVersion[] = "0.0.0.0";
// Entries of this type are skipped when eviction picks candidates.
constexpr uint32_t kNeverEvictedType = kResourceOther;

// A null text gives an empty string.
std::string TextOf(const StringRefImpl* text) {
  return text ? std::string(text->data(), text->size()) : std::string();
}

}  // namespace

CacheManager& CacheManager::GetInstance() {
  static CacheManager* const manager = new CacheManager();
  return *manager;
}

CacheManager::CacheManager()
    : config_(&CacheConfig::GetInstance()),
      cache_index_(&CacheIndex::GetInstance()),
      bundle_index_(&BundleIndex::GetInstance()),
      observer_(std::make_unique<ResourceStatusObserverImpl>(this, cache_index_, bundle_index_)),
      stats_(std::make_unique<CacheStats>(config_)) {
  // Registers this manager and its stats object through SetCacheSizeTotal and SetCacheSizeCheck;
  // ResetForTesting repeats both calls.
  SetCacheSizeTotal(this);
  SetCacheSizeCheck(stats_.get());
}

CacheManager::~CacheManager() = default;

MatchResult CacheManager::GetResource(const std::string& url, int32_t reason) {
  MatchResult result;
  // A prefetched resource wins outright, and its reason and bundle name are copied into the
  // result.
  if (std::shared_ptr<ResourceImpl> prefetched = PrefetchCache::GetInstance().GetResource(url)) {
    result.status = kMatchFound;
    result.reason = prefetched->GetReason();
    result.bundle_name = TextOf(prefetched->GetBundleName());
    result.resource = std::move(prefetched);
    return result;
  }

  const std::string file_name = GetResourceFileName(url);
  // A pending record exists only between AddPending and the second RemovePending for the same file
  // name.
  if (std::shared_ptr<PendingInfo> pending = cache_index_->GetPending(file_name)) {
    const bool is_work =
        kro::GetTaskPump(kro::kWorkThread)->thread_id() == winsys::GetCurrentThreadId();
    DravLog("GetResource", 1, "cache", "pending ok, url=%s, pending=%d, iswork=%d", url.c_str(),
            pending->pending.load() ? 1 : 0, is_work ? 1 : 0);
    // A record already marked written skips the wait and is left in place.
    if (pending->pending.load()) {
      bool timed_out = false;
      {
        stats::ScopedStatTimer timer("drav", "grw");
        std::unique_lock<std::mutex> hold(pending->lock);
        // The flag is read under the lock the saver takes to wake waiters
        // after clearing it, so a wake-up cannot pass between check and wait.
        timed_out = !pending->written.wait_for(hold, std::chrono::milliseconds(kPendingWaitMs),
                                               [&] { return !pending->pending.load(); });
        if (!timed_out)
          DravLog("GetResource", 1, "cache", "wait pending not time out %d", 0);
        DravLog("GetResource", 1, "cache", "wait pending. timeout=%d, url=%s", timed_out ? 1 : 0,
                url.c_str());
        // The lock is released before the record is touched, because RemovePending can take the
        // same lock.
        hold.unlock();
        if (std::shared_ptr<PendingInfo> again = cache_index_->GetPending(file_name)) {
          // Clearing the flag first sends RemovePending down its erase branch, so the record is
          // dropped in one call whether or not the wait timed out.
          again->pending.store(false);
          cache_index_->RemovePending(file_name);
        }
      }
      // A timeout ends the lookup without consulting the index.
      if (timed_out) {
        result.status = kMatchPendingTimeout;
        return result;
      }
    }
  }

  const CacheIndex::EntryPtr entry = cache_index_->GetIndex(file_name);
  if (!entry) {
    DravLog("GetResource", 1, "cache", "return null. file_name=%s, url=%s", file_name.c_str(),
            url.c_str());
    result.status = kMatchNotInIndex;
    return result;
  }
  std::string bundle_name;
  uint64_t create_time, max_age, entry_size;
  uint32_t type;
  bool deleted;
  {
    // Fields are copied under the entry lock, so the file queries below run with no lock held.
    std::lock_guard<std::mutex> hold(entry->lock_);
    bundle_name = entry->middle_file_path_;
    create_time = entry->create_or_last_modified_time_;
    max_age = entry->max_age_;
    entry_size = entry->size_;
    type = entry->GetType();
    deleted = entry->IsDeleted();
  }
  // An unknown bundle puts this version into the path.
  std::string version = kUnknownVersion;
  if (BundleIndex::EntryPtr bundle = bundle_index_->GetBundle(bundle_name)) {
    std::lock_guard<std::mutex> hold(bundle->lock_);
    version = bundle->version_;
  }
  const std::string path = GetFullPathForFile(file_name, bundle_name, version);
  const uint64_t now = CurrentTimeMs();
  // `max_age` is in seconds and `create_time` in milliseconds. For example, with create_time
  // 1,000,000 and max_age 60, the file is valid while now is below 1,060,000.
  const bool valid = now < max_age * 1000 + create_time;
  // A memory copy spares the size query; a file whose size was read exists,
  // which spares the existence query on the common path.
  const bool in_memory = MemoryCache::GetInstance().HasMemoryResource(file_name);
  int64_t file_size = 0;
  const bool sized = !in_memory && GetFileSize(path, &file_size);
  const bool exists = sized || PathExists(path);
  DravLog("GetResource", 3, "cache",
          "Found Res. ct=%llu,age=%llu,isdel=%d,valid=%d, key=%s, restype=%d, path=%s, exist=%d",
          static_cast<unsigned long long>(create_time), static_cast<unsigned long long>(max_age),
          deleted ? 1 : 0, valid ? 1 : 0, url.c_str(), static_cast<int>(type), path.c_str(),
          exists ? 1 : 0);
  result.bundle_name = bundle_name;
  // A deleted entry returns before any read is reported.
  if (deleted) {
    DravLog("GetResource", 3, "cache",
            "return null. file is deleted. will download. file_name=%s, bn=%s, url=%s",
            file_name.c_str(), bundle_name.c_str(), url.c_str());
    result.status = kMatchDeleted;
    return result;
  }

  DravLog("GetResource", 1, "todo", "Found res path=%s, exist=%d", path.c_str(), exists ? 1 : 0);
  // The size comes from the entry for a memory copy, or from the file when its size is positive.
  // Otherwise it stays 0, which marks the file as empty below.
  uint64_t size = 0;
  if (in_memory)
    size = entry_size;
  else if (sized && file_size > 0)
    size = static_cast<uint64_t>(file_size);
  ResourceStatusObserverImpl* observer = observer_.get();
  // The name and size are captured by value for the IO thread. The read is reported even when the
  // existence check below then fails.
  kro::PostTask(kro::kIOThread,
                [observer, file_name, size] { observer->OnReadFile(file_name, size); });

  if (!in_memory && !exists) {
    DravLog("GetResource", 3, "cache", "Cache File doesn't exist. path=%s, bundle_name=%s",
            path.c_str(), bundle_name.c_str());
    result.status = kMatchNoFile;
    return result;
  }

  // A max age of 0 never expires.
  const bool expired = max_age != 0 && now > max_age * 1000 + create_time;
  if (expired || (!in_memory && size == 0)) {
    DravLog("GetResource", 3, "cache",
            "delete obselete or invalid file. key=%s, maxage=%llu, leftage=%llu, size:%d, type=%d",
            url.c_str(), static_cast<unsigned long long>(max_age),
            static_cast<unsigned long long>(now - create_time),
            expired ? static_cast<int>(size) : 0, static_cast<int>(type));
    // A bundle's manifest is served however old or empty it is.
    if (type != static_cast<uint32_t>(kResourceManifest)) {
      // The stat reason is "invalid" for an expired file and "errsize" for an empty one. The
      // resource is then deleted by URL before the status is returned.
      stats_->StatDeleteResource(bundle_name, url, size, max_age, expired ? "invalid" : "errsize");
      ResourceServiceImpl::GetInstance().DeleteResourceSync(url);
      result.status = expired ? kMatchExpired : kMatchEmptyFile;
      return result;
    }
  }

  auto resource = std::make_shared<ResourceImpl>(path, url, size, max_age, reason);
  resource->SetBundleName(bundle_name);
  resource->SetVersion(version);
  result.status = kMatchFound;
  result.reason = resource->GetReason();
  result.resource = std::move(resource);
  return result;
}

// A sync save is posted straight to the IO thread. An async save is coalesced: while one is queued
// or running, further calls return at once.
void CacheManager::SaveIndex(bool sync) {
  DravLog("SaveIndex", 1, "cache", "sync:%d, saving:%d", sync ? 1 : 0, saving_.load() ? 1 : 0);
  if (sync) {
    kro::PostTask(
        kro::kIOThread, [] { IndexStorage::GetInstance().Save(true); }, true);
    return;
  }
  if (saving_.exchange(true))
    return;
  const uint64_t generation = generation_.load();
  kro::PostTask(
      kro::kIOThread,
      [this, generation] {
        // A ResetForTesting since posting makes this delayed save do nothing.
        if (generation_.load() != generation)
          return;
        IndexStorage::GetInstance().Save(false);
        // The flag is cleared only after Save finishes, so calls made during the save are dropped
        // as well.
        saving_.store(false);
      },
      false, kSaveIndexDelayMs);
}

void CacheManager::GetListForBundle(const std::string& bundle_name,
                                    std::map<std::string, std::string>* out) {
  // A null `out` or an unknown bundle leaves the caller's map untouched.
  if (!out)
    return;
  BundleIndex::EntryPtr bundle = bundle_index_->GetBundle(bundle_name);
  if (!bundle)
    return;
  std::map<std::string, std::string> list;
  {
    std::lock_guard<std::mutex> hold(bundle->lock_);
    // The list is copied under the bundle lock; logging and the move into `out` happen after the
    // lock is released.
    list = bundle->url_list_;
  }
  DravLog("GetListForBundle", 1, "cache", "get2 found, name=%s,size=%d", bundle_name.c_str(),
          static_cast<int>(list.size()));
  *out = std::move(list);
}

std::string CacheManager::GetBundleVersion(const std::string& bundle_name) {
  BundleIndex::EntryPtr bundle = bundle_index_->GetBundle(bundle_name);
  // An unknown bundle gives the empty string, as do the two lookups below.
  if (!bundle)
    return EmptyString();
  std::lock_guard<std::mutex> hold(bundle->lock_);
  return bundle->version_;
}

std::string CacheManager::GetBundleNameForFile(const std::string& file_name) {
  CacheIndex::EntryPtr entry = cache_index_->GetIndex(file_name);
  if (!entry)
    return EmptyString();
  std::lock_guard<std::mutex> hold(entry->lock_);
  return entry->middle_file_path_;
}

std::string CacheManager::GetBundleManifestUrl(const std::string& bundle_name) {
  BundleIndex::EntryPtr bundle = bundle_index_->GetBundle(bundle_name);
  if (!bundle)
    return EmptyString();
  std::lock_guard<std::mutex> hold(bundle->lock_);
  return bundle->url_;
}

void CacheManager::AddUrl2BundleMap(const std::string& url, const std::string& bundle_name) {
  DravLog("AddUrl2BundleMap", 1, "cache", "url=%s, bundle_name=%s", url.c_str(),
          bundle_name.c_str());
  bundle_index_->AddBundleNameMapping(url, bundle_name);
}

void CacheManager::RemoveUrl2BundleMap(const std::string& bundle_name) {
  DravLog("RemoveUrl2BundleMap", 1, "cache", "RemoveUrl2BundleMap bundle_name=%s",
          bundle_name.c_str());
  bundle_index_->RemoveBundleNameMapping(bundle_name);
}

void CacheManager::AddUrlWrite(const std::string& bundle_name,
                               const std::string& url_prefix,
                               const std::string& resource_url) {
  DravLog("AddUrlWrite", 1, "todo", "bn=%s, urlprefix=%s, res_url=%s", bundle_name.c_str(),
          url_prefix.c_str(), resource_url.c_str());
  bundle_index_->AddRewriteMapping(bundle_name, url_prefix, resource_url);
}

void CacheManager::RemovePendingForBundle(const std::string& bundle_name, bool flag) {
  // When `flag` is false, nothing is done.
  if (!flag)
    return;
  std::map<std::string, std::string> list;
  GetListForBundle(bundle_name, &list);
  // Each key of the bundle's URL list is passed to RemovePending as a file name. A file still
  // pending is only marked written and its waiters woken; its record stays.
  for (const auto& item : list)
    cache_index_->RemovePending(item.first);
}

void CacheManager::StartEvictionIfNeeded() {
  const uint64_t total = total_size_.load();
  const uint64_t high = config_->high_water_mark;
  DravLog("StartEvictionIfNeeded", 1, "cache", "cache_size:%llu, warter:%llu, evicting:%d",
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(high),
          evicting_.load() ? 1 : 0);
  // This check is cheap and avoids the stat below when no pass is needed. The exchange that
  // follows is what actually claims the pass.
  if (evicting_.load() || total <= high)
    return;
  stats_->StatDeleteResource("", "", total, 0, "evic");
  if (evicting_.exchange(true))
    return;
  const uint64_t start = CurrentTimeMs();

  struct Candidate {
    std::string file_name;
    CacheIndex::EntryPtr entry;
    uint64_t last_use_time;
  };
  std::vector<Candidate> candidates;
  // The snapshot is taken in one hold of the index lock; the category is
  // asked outside it, as that calls code beyond the cache.
  for (auto& [file_name, entry] : cache_index_->Snapshot()) {
    DravLog("operator()", 1, "cache", "it=%s", file_name.c_str());
    uint32_t type;
    std::string bundle_name;
    uint64_t last_use_time;
    {
      std::lock_guard<std::mutex> hold(entry->lock_);
      type = entry->GetType();
      bundle_name = entry->middle_file_path_;
      last_use_time = entry->last_use_time_;
    }
    // Entries of the never-evicted type, and entries whose bundle's category is not
    // kEvictableCategory, are never candidates.
    if (type == kNeverEvictedType || GetPackageCategory(bundle_name) != kEvictableCategory)
      continue;
    candidates.push_back({file_name, entry, last_use_time});
  }
  // The times are copied: the observer moves them while the pass runs.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.last_use_time < b.last_use_time;
  });

  const uint64_t low = config_->low_water_mark;
  // Eviction aims for the low water mark. For example, a total of 120 with low 80 gives 40 to
  // free; a total at or below low gives 0.
  const uint64_t amount = total > low ? total - low : 0;
  DravLog("StartEvictionIfNeeded", 2, "cache", "lowwater=%llu, highwater=%llu, amount2avict=%llu",
          static_cast<unsigned long long>(low), static_cast<unsigned long long>(high),
          static_cast<unsigned long long>(amount));
  // With nothing to delete, the flag is cleared right away so a later call can start a pass.
  if (candidates.empty() || amount == 0) {
    evicting_.store(false);
    DravLog("StartEvictionIfNeeded", 1, "cache", "time cost:%llu",
            static_cast<unsigned long long>(CurrentTimeMs() - start));
    return;
  }

  std::map<std::string, std::string> to_delete;
  uint64_t sum = 0;
  for (const Candidate& candidate : candidates) {
    // Candidates run oldest use first, until the summed size reaches the amount.
    if (sum >= amount)
      break;
    uint64_t size;
    bool deleted;
    uint32_t type;
    std::string bundle_name;
    {
      std::lock_guard<std::mutex> hold(candidate.entry->lock_);
      size = candidate.entry->size_;
      deleted = candidate.entry->IsDeleted();
      type = candidate.entry->GetType();
      bundle_name = candidate.entry->middle_file_path_;
    }
    // An entry not marked deleted adds its size here even when the manifest check below then keeps
    // it.
    if (!deleted)
      sum += size;
    // Manifests stay unless they belong to the bundle named by `old_manifest_bundle_name`.
    if (type == static_cast<uint32_t>(kResourceManifest) &&
        bundle_name != config_->old_manifest_bundle_name) {
      continue;
    }
    // Being a std::map, this deletes in file-name order rather than use order.
    to_delete[candidate.file_name] = bundle_name;
    DravLog("StartEvictionIfNeeded", 3, "cache", "file to delete item=%s",
            candidate.file_name.c_str());
  }

  for (const auto& [file_name, bundle_name] : to_delete) {
    ResourceServiceImpl::GetInstance().DeleteFileSync(file_name, bundle_name, true);
    const uint64_t elapsed = CurrentTimeMs() - start;
    // When the budget is exceeded, the remaining files stay, and `evicting_` stays true until a
    // task on the file thread clears it kEvictionBudgetMs later. That task does nothing if a reset
    // came in between.
    if (elapsed > kEvictionBudgetMs) {
      const uint64_t generation = generation_.load();
      kro::PostTask(
          kro::kFileThread,
          [this, generation] {
            if (generation_.load() == generation)
              evicting_.store(false);
          },
          false, kEvictionBudgetMs);
      DravLog("StartEvictionIfNeeded", 1, "cache", "reach max duration, time cost=%lu, wait %llu",
              static_cast<unsigned long>(elapsed),
              static_cast<unsigned long long>(kEvictionBudgetMs));
      return;
    }
  }
  evicting_.store(false);
  DravLog("StartEvictionIfNeeded", 1, "cache", "time cost:%llu",
          static_cast<unsigned long long>(CurrentTimeMs() - start));
}

ResourceStatusObserver* CacheManager::status_observer() {
  return observer_.get();
}

CacheStats& CacheManager::stats() {
  return *stats_;
}

CacheConfig& CacheManager::config() {
  return *config_;
}

uint64_t CacheManager::GetTotalSize() {
  return total_size_.load();
}

void CacheManager::AddToTotalSize(uint64_t size) {
  total_size_.fetch_add(size);
}

bool CacheManager::SubtractFromTotalSize(uint64_t size) {
  // On failure, compare_exchange_weak reloads `current`, and the loop checks again. A subtraction
  // larger than the total, such as 150 from 100, returns false and leaves the total unchanged.
  uint64_t current = total_size_.load();
  do {
    if (current < size)
      return false;
  } while (!total_size_.compare_exchange_weak(current, current - size));
  return true;
}

void CacheManager::SetPackageCategoryLookup(PackageCategoryLookup lookup) {
  std::lock_guard<std::mutex> hold(category_lock_);
  category_lookup_ = std::move(lookup);
}

std::string CacheManager::GetPackageCategory(const std::string& bundle_name) {
  // The lookup is copied under the lock and called outside it, so it may run for a while or be
  // replaced meanwhile without blocking other callers.
  PackageCategoryLookup lookup;
  {
    std::lock_guard<std::mutex> hold(category_lock_);
    lookup = category_lookup_;
  }
  // With no lookup set, the category is the empty string.
  return lookup ? lookup(bundle_name) : std::string();
}

void CacheManager::ResetForTesting() {
  // Bumping the generation makes delayed save and eviction tasks posted earlier do nothing when
  // they run.
  generation_.fetch_add(1);
  total_size_.store(0);
  saving_.store(false);
  evicting_.store(false);
  SetPackageCategoryLookup(nullptr);
  SetCacheSizeTotal(this);
  SetCacheSizeCheck(stats_.get());
}

std::shared_ptr<ResourceImpl> LookupResourceByUrl(const char* url) {
  // A null URL gives null; otherwise the lookup goes to ResourceServiceImpl.
  if (!url)
    return nullptr;
  return ResourceServiceImpl::GetInstance().GetResource(url);
}

}  // namespace drav::cache
