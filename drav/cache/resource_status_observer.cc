/*
 * Keeps the cache index, the bundle index and the manager's running byte total in step with what
 * the resource service reports about files on disk. OnSaveFile updates or creates the file's
 * entry, moves the total by the size change, and either lists the URL in its bundle or replaces
 * the bundle's manifest URL. It then saves the index, clears the pending mark and posts an
 * eviction check to the file pump. OnDeleteFile waits for OnDeleteFileOnIOThread to drop or mark
 * the entry, take its size off once and unlist it. OnReceiveUrlList deletes a bundle's files that
 * a new list no longer names and hands every listed URL to AddPending.
 */
#include "drav/cache/resource_status_observer.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_index.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/cache_stats.h"
#include "drav/cache/index_entries.h"
#include "drav/cache/index_storage_seams.h"
#include "drav/cache/memory_cache.h"
#include "drav/cache/resource_service.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"
#include "drav/common/kro/task_pump.h"

namespace drav::cache {
namespace {

// Unsigned form of the manifest type, so the int32_t type passed in and the entry's stored type
// compare against one value.
constexpr uint32_t kManifestType = static_cast<uint32_t>(kResourceManifest);

// The size checks go through the installed check (the manager's statistics),
// the same one the index loader reports to.
void CheckSize(const std::string& bundle_name,
               const std::string& key,
               const char* operation,
               uint64_t total,
               uint64_t size) {
  // Callers pair these as before and after checks (b_ and a_ tags): `total` is the manager's total
  // at that moment and `size` the bytes of this operation.
  GetCacheSizeCheck().CheckCacheSize(bundle_name, key, operation, total, size);
}

}  // namespace

ResourceStatusObserver::~ResourceStatusObserver() = default;

// The three pointers are kept for the object's life and used without null checks by every handler.
CacheManager::ResourceStatusObserverImpl::ResourceStatusObserverImpl(CacheManager* manager,
                                                                     CacheIndex* cache_index,
                                                                     BundleIndex* bundle_index)
    : manager_(manager), cache_index_(cache_index), bundle_index_(bundle_index) {}

CacheManager::ResourceStatusObserverImpl::~ResourceStatusObserverImpl() = default;

void CacheManager::ResourceStatusObserverImpl::OnSaveFile(const std::string& bundle_name,
                                                          const std::string& url,
                                                          const std::string& version,
                                                          int32_t type,
                                                          uint64_t size,
                                                          const std::string& unused) {
  const std::string file_name = GetResourceFileName(url);
  // A pending record left by OnReceiveUrlList carries the max age to use; without one, the
  // configuration's current max_resource_age applies.
  const std::shared_ptr<PendingInfo> pending = cache_index_->GetPending(file_name);
  const uint64_t max_age = static_cast<uint64_t>(
      pending ? pending->max_age
              : static_cast<int64_t>(manager_->config().max_resource_age.load()));
  // Runs before the total changes, so a first save of 100 bytes reports total 0, size 100.
  CheckSize(bundle_name, url, "b_sv", manager_->GetTotalSize(), size);

  const CacheIndex::EntryPtr entry = cache_index_->GetIndex(file_name);
  DravLog("OnSaveFile", 3, "cache",
          "maxage=%llu, file_name=%s, type=%d, size=%llu, total_size=%llu, ver=%s, bn=%s, url=%s",
          static_cast<unsigned long long>(max_age), file_name.c_str(), static_cast<int>(type),
          static_cast<unsigned long long>(size),
          static_cast<unsigned long long>(manager_->GetTotalSize()), version.c_str(),
          bundle_name.c_str(), url.c_str());
  // The new size is added first; for a live existing entry the old size is subtracted below.
  // Saving 100 and then 40 gives 100 + 40 - 100 = 40.
  manager_->AddToTotalSize(size);
  const uint64_t now = CurrentTimeMs();
  if (entry) {
    bool was_deleted;
    uint64_t old_size;
    {
      // The entry is updated and read under its own lock; was_deleted and old_size are captured
      // here so the total is adjusted with this update's values after the lock is released.
      std::lock_guard<std::mutex> hold(entry->lock_);
      ++entry->used_times_;
      entry->last_use_time_ = now;
      entry->SetType(static_cast<uint32_t>(type));
      entry->max_age_ = max_age;
      entry->create_or_last_modified_time_ = now;
      // Saving over an entry that a keep-index delete only marked brings it back as a live entry.
      was_deleted = entry->IsDeleted();
      if (was_deleted)
        entry->SetIsDeleted(false);
      old_size = entry->size_;
      entry->middle_file_path_ = bundle_name;
      entry->size_ = size;
    }
    // The marked entry's size already left the total, so nothing is subtracted and the full new
    // size stays counted: total 50, resave at 70, total 120.
    if (was_deleted) {
      // A deleted entry's size left the total when it was deleted.
      DravLog("OnSaveFile", 3, "cache", "OnSaveFile again deleted");
      manager_->stats().StatCacheSizeError(bundle_name, url, "svdel", manager_->GetTotalSize(),
                                           size);
    } else if (!manager_->SubtractFromTotalSize(old_size)) {
      DravLog("OnSaveFile", 4, "cache", "error size=%llu, cache_size=%llu",
              static_cast<unsigned long long>(old_size),
              static_cast<unsigned long long>(manager_->GetTotalSize()));
    }
    DravLog("OnSaveFile", 1, "cache", "OnSaveFile after size=%llu",
            static_cast<unsigned long long>(manager_->GetTotalSize()));
  } else {
    // A new entry starts with zero uses, now as both its use and modify time, the chosen max age,
    // and the bundle name as its middle path.
    auto added = std::make_shared<CacheIndexEntry>(size, 0, now, 0, max_age, now, bundle_name);
    added->SetType(static_cast<uint32_t>(type));
    // The whole size was already added above, so a new file raises the total by exactly its size.
    cache_index_->Add(file_name, std::move(added));
  }

  if (const BundleIndex::EntryPtr bundle = bundle_index_->GetBundle(bundle_name)) {
    size_t listed;
    std::string old_url;
    {
      // Only the list size and the old manifest URL are read here; the lock is released before the
      // logging and the synchronous delete that follow.
      std::lock_guard<std::mutex> hold(bundle->lock_);
      listed = bundle->url_list_.size();
      old_url = bundle->url_;
    }
    DravLog("OnSaveFile", 1, "cache", "found in bundleindex inserturl=%s,current size=%d",
            url.c_str(), static_cast<int>(listed));
    // Resources are listed by file name, and each resource save overwrites the bundle's version,
    // so the latest one wins. A manifest save leaves the version and the list alone.
    if (static_cast<uint32_t>(type) != kManifestType) {
      std::lock_guard<std::mutex> hold(bundle->lock_);
      bundle->url_list_[file_name] = url;
      bundle->version_ = version;
    } else {
      DravLog("OnSaveFile", 1, "cache", "old url=%s, new url=%s", old_url.c_str(), url.c_str());
      // Saving the same manifest URL again deletes nothing. A different URL deletes the old
      // manifest on disk before the bundle records the new one.
      if (old_url != url) {
        // Runs at once: this is the IO pump.
        ResourceServiceImpl::GetInstance().DeleteResourceSync(old_url);
        std::lock_guard<std::mutex> hold(bundle->lock_);
        bundle->url_ = url;
      }
    }
  } else {
    DravLog("OnSaveFile", 1, "cache", "no found in bundleindex create new url =%s", url.c_str());
    // A bundle's first save creates its entry: a resource gives a one-item list and an empty
    // manifest URL, a manifest gives an empty list and its URL.
    std::map<std::string, std::string> url_list;
    std::string manifest_url;
    if (static_cast<uint32_t>(type) != kManifestType)
      url_list[file_name] = url;
    else
      manifest_url = url;
    DravLog("OnSaveFile", 1, "cache", "no found in bundleindex create urllist.size=%d",
            static_cast<int>(url_list.size()));
    bundle_index_->Add(bundle_name, std::make_shared<BundleIndexEntry>(
                                        bundle_name, version, manifest_url, std::move(url_list)));
  }

  // Reports the total after the change, for example 100 and 100 after a first save, or 40 and 40
  // after a resave at 40.
  CheckSize(bundle_name, url, "a_sv", manager_->GetTotalSize(), size);
  manager_->SaveIndex(false);
  // The pending mark is cleared only after the entry is in the index and saved. A manifest save
  // leaves any pending mark for its file name in place.
  if (static_cast<uint32_t>(type) != kManifestType)
    cache_index_->RemovePending(file_name);
  // Only the manager pointer is captured, and the eviction check runs on the file pump after every
  // save rather than inline on the IO pump.
  CacheManager* manager = manager_;
  kro::PostTask(kro::kFileThread, [manager] { manager->StartEvictionIfNeeded(); });
}

// Counts a use of a known file; a read never changes the manager's total.
void CacheManager::ResourceStatusObserverImpl::OnReadFile(const std::string& file_name,
                                                          uint64_t size) {
  DravLog("OnReadFile", 1, "cache", "file:%s, size:%llu", file_name.c_str(),
          static_cast<unsigned long long>(size));
  const uint64_t now = CurrentTimeMs();
  if (const CacheIndex::EntryPtr entry = cache_index_->GetIndex(file_name)) {
    std::lock_guard<std::mutex> hold(entry->lock_);
    ++entry->used_times_;
    entry->last_use_time_ = now;
    return;
  }
  // Removed since the lookup found it: it is known again, without a bundle.
  cache_index_->Add(file_name, std::make_shared<CacheIndexEntry>(size, 0, now, 0, 0, now, ""));
}

void CacheManager::ResourceStatusObserverImpl::OnDeleteFile(const std::string& file_name,
                                                            const std::string& bundle_name,
                                                            uint64_t size,
                                                            bool keep_index) {
  // The trailing true makes the caller wait for the task, which is why the lambda may capture
  // file_name and bundle_name by reference; on the IO pump itself the task runs inline.
  kro::PostTask(
      kro::kIOThread,
      [this, &file_name, &bundle_name, size, keep_index] {
        OnDeleteFileOnIOThread(file_name, bundle_name, size, keep_index);
      },
      true);
}

void CacheManager::ResourceStatusObserverImpl::OnDeleteFileOnIOThread(
    const std::string& file_name,
    const std::string& bundle_name,
    uint64_t size,
    bool keep_index) {
  // Runs before any change, with the size the caller passed.
  CheckSize(bundle_name, file_name, "b_de", manager_->GetTotalSize(), size);
  const CacheIndex::EntryPtr entry = cache_index_->GetIndex(file_name);
  // An unknown file subtracts nothing and leaves bundle lists alone, yet still reports the after
  // check with its full size.
  if (!entry) {
    DravLog("OnDeleteFileOnIOThread", 4, "cache", "error delete file not in index. name=%s",
            file_name.c_str());
    CheckSize(bundle_name, file_name, "a_de", manager_->GetTotalSize(), size);
    return;
  }
  bool keep;
  bool already_deleted = false;
  {
    std::lock_guard<std::mutex> hold(entry->lock_);
    // A manifest's entry always goes: its bundle keeps its URL apart.
    keep = keep_index && entry->GetType() != kManifestType;
    // Keeping marks the entry deleted instead of removing it; a second keep-index delete finds the
    // mark already set.
    if (keep) {
      already_deleted = entry->IsDeleted();
      if (!already_deleted)
        entry->SetIsDeleted(true);
    }
  }
  // Entries not kept, which includes every manifest, leave the index here.
  if (!keep)
    cache_index_->Remove(file_name);
  // A second delete of a kept entry does not take its size off again.
  const uint64_t counted = already_deleted ? 0 : size;
  // Deleting a 100-byte file at total 150 leaves 50; deleting it again counts 0 and the total
  // stays 50. A size above the total (10 saved, 11 deleted) leaves the total at 10; an equal size
  // brings it to 0.
  if (!already_deleted && !manager_->SubtractFromTotalSize(size)) {
    DravLog("OnDeleteFileOnIOThread", 4, "cache", "error size=%llu, cache_size=%llu",
            static_cast<unsigned long long>(size),
            static_cast<unsigned long long>(manager_->GetTotalSize()));
  }

  // The file leaves its bundle's list even when its entry is kept, so GetListForBundle stops
  // returning it.
  if (const BundleIndex::EntryPtr bundle = bundle_index_->GetBundle(bundle_name)) {
    std::string url;
    bool found = false;
    {
      std::lock_guard<std::mutex> hold(bundle->lock_);
      auto it = bundle->url_list_.find(file_name);
      if (it != bundle->url_list_.end()) {
        found = true;
        url = it->second;
        bundle->url_list_.erase(it);
      }
    }
    if (found) {
      DravLog("OnDeleteFileOnIOThread", 3, "cache", "delete old resource in bnlist file=%s, url=%s",
              file_name.c_str(), url.c_str());
    }
  } else {
    DravLog("OnDeleteFileOnIOThread", 3, "cache", "no bn bn=%s", bundle_name.c_str());
  }

  // Reports `counted`, not `size`, so a repeated keep-index delete shows 0.
  CheckSize(bundle_name, file_name, "a_de", manager_->GetTotalSize(), counted);
  manager_->SaveIndex(false);
  DravLog("OnDeleteFileOnIOThread", 3, "cache", "size=%llu, name=%s, keepindex=%d",
          static_cast<unsigned long long>(counted), file_name.c_str(), keep ? 1 : 0);
}

void CacheManager::ResourceStatusObserverImpl::OnDeleteBundle(const std::string& bundle_name) {
  DravLog("OnDeleteBundle", 3, "cache", "bundle_name=%s", bundle_name.c_str());
  // Only the bundle entry goes: the files' index entries and the total stay as they are.
  bundle_index_->Remove(bundle_name);
  std::map<std::string, std::string> list;
  // The list is fetched only to log its size after the removal.
  manager_->GetListForBundle(bundle_name, &list);
  DravLog("OnDeleteBundle", 3, "cache", "bundle_name=%s, after delete bn.size=%d",
          bundle_name.c_str(), static_cast<int>(list.size()));
  manager_->SaveIndex(false);
}

void CacheManager::ResourceStatusObserverImpl::OnReceiveUrlList(
    const std::vector<std::string>& urls,
    const std::string& bundle_name,
    const std::string& unused,
    std::function<void(int32_t)> callback) {
  DravLog("OnReceiveUrlList", 3, "cache", "bn=%s, urllist.size=%d", bundle_name.c_str(),
          static_cast<int>(urls.size()));
  // The URLs, bundle name and callback are copied or moved into the task because this call returns
  // before the task runs.
  kro::PostTask(kro::kIOThread, [this, urls, bundle_name, callback = std::move(callback)] {
    OnReceiveUrlListOnIOThread(urls, bundle_name, callback);
  });
}

void CacheManager::ResourceStatusObserverImpl::OnReceiveUrlListOnIOThread(
    const std::vector<std::string>& urls,
    const std::string& bundle_name,
    const std::function<void(int32_t)>& callback) {
  // Known bundles only: each file listed now but missing from the new URLs is deleted.
  if (const BundleIndex::EntryPtr bundle = bundle_index_->GetBundle(bundle_name)) {
    std::set<std::string> listed;
    for (const std::string& url : urls) {
      const std::string file_name = GetResourceFileName(url);
      DravLog("operator()", 1, "cache", "generate new set key=%s", file_name.c_str());
      listed.insert(file_name);
    }
    std::map<std::string, std::string> current;
    {
      std::lock_guard<std::mutex> hold(bundle->lock_);
      // The deletes below unlist files from this same map, so iterating a copy lets them run
      // without this lock held.
      current = bundle->url_list_;
    }
    for (const auto& item : current) {
      if (listed.count(item.first))
        continue;
      DravLog("operator()", 3, "cache", "item to delete item=%s,bn=%s", item.first.c_str(),
              bundle_name.c_str());
      // keep_index false removes each dropped file's entry as well as its body file.
      ResourceServiceImpl::GetInstance().DeleteFileSync(item.first, bundle_name, false);
    }
    // All of the bundle's in-memory resources are cleared, whether or not any file was dropped.
    MemoryCache::GetInstance().ClearBundleInMemory(bundle_name);
  }
  // Every URL in the new list is handed to AddPending with the configured max age, even for an
  // unknown bundle; OnSaveFile later reads that age back.
  const int32_t max_age = manager_->config().max_resource_age.load();
  for (const std::string& url : urls)
    cache_index_->AddPending(GetResourceFileName(url), max_age);
  // The callback runs on the IO pump, always with 0; a null callback is skipped.
  if (callback)
    callback(0);
}

}  // namespace drav::cache
