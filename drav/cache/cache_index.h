// CacheIndex: the process-wide registry of cached resource files, keyed by
// their 16-hex-digit resource file names, and of the files a bundle's URL
// list announced that are not written yet (PendingInfo). Lookups load the
// index file on first use (IndexStorage::LoadCacheIndex); a file that
// proves malformed is not read again. Any thread.

#ifndef DRAV_CACHE_CACHE_INDEX_H_
#define DRAV_CACHE_CACHE_INDEX_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "drav/cache/index_entries.h"
#include "drav/cache/locked_string_map.h"

namespace drav::cache {

// A file announced and not yet written. Waiters wait on `written` holding
// `lock` until `pending` turns false.
struct PendingInfo {
  explicit PendingInfo(int64_t max_age_seconds) : max_age(max_age_seconds) {}

  std::condition_variable written;
  std::atomic<bool> pending{true};
  std::mutex lock;
  // Seconds; what the file gets as its max age when it is saved.
  const int64_t max_age;
};

class CacheIndex {
 public:
  using EntryPtr = std::shared_ptr<CacheIndexEntry>;

  // The one index, made on first use.
  static CacheIndex& GetInstance();

  // The record of `file_name`, or null. Loads the index file first when no
  // load was tried yet.
  EntryPtr GetIndex(const std::string& file_name);
  // Stores `entry` under `file_name`, replacing any; false (nothing stored)
  // for an empty name.
  bool Add(const std::string& file_name, EntryPtr entry);
  // Stores `entry` when `file_name` is absent and then runs `on_added`, all
  // under the entries lock; false when the name is empty or present.
  template <typename F>
  bool AddIfAbsent(const std::string& file_name, EntryPtr entry, F&& on_added) {
    if (file_name.empty())
      return false;
    return entries_.WithLock([&](LockedStringMap<EntryPtr>::Map& map) {
      if (!map.emplace(file_name, std::move(entry)).second)
        return false;
      on_added();
      return true;
    });
  }
  // True when the record was there.
  bool Remove(const std::string& file_name);

  std::shared_ptr<PendingInfo> GetPending(const std::string& file_name);
  // Marks `file_name` as announced: false ("already in ...") when it is
  // cached or pending already.
  bool AddPending(const std::string& file_name, int32_t max_age);
  // The first call marks the file written and wakes its waiters (the record
  // stays); the second removes the record. False when there is none.
  bool RemovePending(const std::string& file_name);

  // The number of records, and every (name, record) pair in name order, each
  // in one hold of the entries lock.
  size_t Size() const;
  std::vector<std::pair<std::string, EntryPtr>> Snapshot() const;

  // Forgets every record and pending file.
  void ClearForTesting();

 private:
  CacheIndex() = default;

  LockedStringMap<EntryPtr> entries_;
  LockedStringMap<std::shared_ptr<PendingInfo>> pending_;
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_CACHE_INDEX_H_
