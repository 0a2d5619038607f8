/*
 * Implements the process-wide CacheIndex over two LockedStringMap tables: `entries_` holds the
 * record of each cached file and `pending_` holds files that were announced but not yet written.
 * GetIndex has IndexStorage try the index-file load before its first lookup. A pending record
 * moves through three states: AddPending creates it, the first RemovePending marks it written, and
 * the second RemovePending drops it.
 */
#include "drav/cache/cache_index.h"

#include <utility>

#include "drav/cache/index_storage.h"
#include "drav/common/drav_log.h"
#include "drav/common/kro/task_pump.h"
#include "drav/stats/statistic_wrapper.h"
#include "winsys/sync/thread.h"

namespace drav::cache {

CacheIndex& CacheIndex::GetInstance() {
  // The heap object is never destroyed at exit, so references handed out stay usable during
  // shutdown.
  static CacheIndex* const index = new CacheIndex();
  return *index;
}

CacheIndex::EntryPtr CacheIndex::GetIndex(const std::string& file_name) {
  IndexStorage& storage = IndexStorage::GetInstance();
  // LoadCacheIndex runs on the calling thread before the lookup, and the scoped timer measures
  // that wait. Once a load has been tried, later calls skip straight to the map.
  if (!storage.cache_handler().LoadTried()) {
    stats::ScopedStatTimer timer("drav", "ldicw");
    DravLog("GetIndex", 3, "cacheindex", "wait for index loaded");
    storage.LoadCacheIndex();
  }
  return entries_.Get(file_name);
}

bool CacheIndex::Add(const std::string& file_name, EntryPtr entry) {
  if (file_name.empty())
    return false;
  entries_.Set(file_name, std::move(entry));
  return true;
}

bool CacheIndex::Remove(const std::string& file_name) {
  return entries_.Remove(file_name);
}

std::shared_ptr<PendingInfo> CacheIndex::GetPending(const std::string& file_name) {
  return pending_.Get(file_name);
}

bool CacheIndex::AddPending(const std::string& file_name, int32_t max_age) {
  // A file that is already cached is not announced again.
  if (entries_.Contains(file_name)) {
    DravLog("AddPending", 1, "cacheindex", "already in key=%s", file_name.c_str());
    return false;
  }
  // The lookup and the store are one step, so two callers cannot both add.
  const bool added =
      pending_.WithLock([&](LockedStringMap<std::shared_ptr<PendingInfo>>::Map& map) {
        if (map.count(file_name))
          return false;
        map[file_name] = std::make_shared<PendingInfo>(static_cast<int64_t>(max_age));
        return true;
      });
  if (!added)
    DravLog("AddPending", 1, "cacheindex", "already in pending key=%s", file_name.c_str());
  return added;
}

bool CacheIndex::RemovePending(const std::string& file_name) {
  // The thread check feeds only the log line below.
  const bool is_io = kro::GetTaskPump(kro::kIOThread)->thread_id() == winsys::GetCurrentThreadId();
  DravLog("RemovePending", 1, "cacheindex", "key=%s, isio=%d", file_name.c_str(), is_io ? 1 : 0);
  std::shared_ptr<PendingInfo> info = pending_.Get(file_name);
  if (!info) {
    DravLog("RemovePending", 1, "cacheindex", "find none key=%s", file_name.c_str());
    return false;
  }
  DravLog("RemovePending", 1, "cacheindex", "in IO key=%s", file_name.c_str());
  // The exchange splits the two calls. The first call sees true, clears the flag and notifies
  // under `info->lock`, so a waiter that checks the flag under that lock cannot miss the wake-up,
  // and the record stays for GetPending. A later call sees false and erases the record.
  if (info->pending.exchange(false)) {
    std::lock_guard<std::mutex> hold(info->lock);
    info->written.notify_all();
  } else {
    pending_.Remove(file_name);
  }
  return true;
}

size_t CacheIndex::Size() const {
  return entries_.Size();
}

std::vector<std::pair<std::string, CacheIndex::EntryPtr>> CacheIndex::Snapshot() const {
  return entries_.Snapshot();
}

void CacheIndex::ClearForTesting() {
  entries_.Clear();
  pending_.Clear();
}

}  // namespace drav::cache
