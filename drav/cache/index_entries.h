// The two records the cache's indexes hold and the index files store:
// CacheIndexEntry, one per cached resource file, and BundleIndexEntry, one
// per bundle. Their fields are exactly what the files hold; the indexes keep
// them by shared pointer, so a record outlives its removal while a caller
// still uses it.
//
// Each record has its own lock, held by every reader and writer of its
// fields once the record is in an index: the status observer changes them
// on the IO pump while lookups, eviction and the index savers read them on
// other threads. It is held only around the field accesses themselves,
// never while calling into anything else, so it is taken after any other
// lock and never before one.

#ifndef DRAV_CACHE_INDEX_ENTRIES_H_
#define DRAV_CACHE_INDEX_ENTRIES_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace drav::cache {

// A max age of this many seconds (180 days) stands for the configured
// maximum resource age.
inline constexpr uint64_t kDefaultMaxAgeMarker = 15'552'000;
// A creation time further back than this (3,600 days, in ms), or in the
// future, is taken as "now".
inline constexpr uint64_t kMaxCreateTimeAgeMs = 311'040'000'000;

class CacheIndexEntry {
 public:
  // Times are milliseconds since 1970 (CurrentTimeMs), the max age is in
  // seconds. A last use time of 0 becomes now; a create time of 0, in the
  // future or older than kMaxCreateTimeAgeMs becomes now; a max age of
  // kDefaultMaxAgeMarker becomes CacheConfig's maximum resource age.
  CacheIndexEntry(uint64_t size,
                  uint32_t used_times,
                  uint64_t last_use_time,
                  uint64_t flag,
                  uint64_t max_age,
                  uint64_t create_or_last_modified_time,
                  const std::string& middle_file_path);

  // Bits 0-4 of the flag: the resource type the cache manager gives.
  uint32_t GetType() const;
  void SetType(uint32_t type);
  // Bit 5 of the flag.
  bool IsDeleted() const;
  void SetIsDeleted(bool value);

  // The fields as one labelled line, for log lines only.
  std::string ToString() const;

  // The fields as the index file stores them. Bits of the flag other than
  // the type and is-deleted are kept as loaded.
  uint64_t size_;
  uint64_t used_times_;
  uint64_t last_use_time_;
  uint64_t create_or_last_modified_time_;
  uint64_t max_age_;
  uint64_t flag_;
  // The name of the bundle the file belongs to.
  std::string middle_file_path_;

  // Guards the fields above (see the top of this file).
  mutable std::mutex lock_;
};

struct BundleIndexEntry {
  BundleIndexEntry(std::string name,
                   std::string version,
                   std::string url,
                   std::map<std::string, std::string> url_list)
      : name_(std::move(name)),
        version_(std::move(version)),
        url_(std::move(url)),
        url_list_(std::move(url_list)) {}

  std::string name_;
  std::string version_;
  // The URL of the bundle's manifest file; empty when none was stored.
  std::string url_;
  // Resource file name to the URL stored under it, for the bundle's other
  // resources.
  std::map<std::string, std::string> url_list_;

  // Guards the fields above (see the top of this file).
  mutable std::mutex lock_;
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_INDEX_ENTRIES_H_
