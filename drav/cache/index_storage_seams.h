// What the index storage needs of parts of the cache that sit above it: the
// cache manager's running total of cached bytes, the cache statistics' size
// check, and the resource service's event to its listener. Each is a small
// interface whose default does nothing; the part that owns the real thing
// installs its own (Set...), and tests install recording ones. Installing
// null puts the default back. The installed object must outlive its use.

#ifndef DRAV_CACHE_INDEX_STORAGE_SEAMS_H_
#define DRAV_CACHE_INDEX_STORAGE_SEAMS_H_

#include <cstdint>
#include <string>

namespace drav::cache {

// The cache manager's total size of the cached bytes. Called from the
// thread that loads the cache index, under the index's lock.
class CacheSizeTotal {
 public:
  virtual ~CacheSizeTotal() = default;
  // 0 by default.
  virtual uint64_t GetTotalSize() { return 0; }
  virtual void AddToTotalSize(uint64_t size) {}
};

// The cache statistics' check of the total size before and after a record
// is loaded (`operation` "b_ldc" and "a_ldc").
class CacheSizeCheck {
 public:
  virtual ~CacheSizeCheck() = default;
  virtual void CheckCacheSize(const std::string& bundle_name,
                              const std::string& key,
                              const std::string& operation,
                              uint64_t total_size,
                              uint64_t size) {}
};

// The resource service's events to its listener (5: both indexes loaded).
class ResourceEventSink {
 public:
  virtual ~ResourceEventSink() = default;
  virtual void NotifyEvent(int32_t event) {}
};

void SetCacheSizeTotal(CacheSizeTotal* total);
CacheSizeTotal& GetCacheSizeTotal();
void SetCacheSizeCheck(CacheSizeCheck* check);
CacheSizeCheck& GetCacheSizeCheck();
void SetResourceEventSink(ResourceEventSink* sink);
ResourceEventSink& GetResourceEventSink();

}  // namespace drav::cache

#endif  // DRAV_CACHE_INDEX_STORAGE_SEAMS_H_
