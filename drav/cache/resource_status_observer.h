// ResourceStatusObserver: what the resource service and the bundle parser
// tell the cache after they wrote, read or deleted a resource file, deleted
// a bundle or received a bundle's new URL list. CacheManager's
// ResourceStatusObserverImpl brings the cache index, the bundle index and
// the manager's total size in step with the disk, wakes lookups waiting for
// a file being saved, and schedules index saves and eviction. Its work runs
// on the IO pump.

#ifndef DRAV_CACHE_RESOURCE_STATUS_OBSERVER_H_
#define DRAV_CACHE_RESOURCE_STATUS_OBSERVER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drav/cache/cache_manager.h"

namespace drav::cache {

class ResourceStatusObserver {
 public:
  virtual ~ResourceStatusObserver();

  // After a resource file was written (IO pump). The last text is unused.
  virtual void OnSaveFile(const std::string& bundle_name,
                          const std::string& url,
                          const std::string& version,
                          int32_t type,
                          uint64_t size,
                          const std::string& unused) = 0;
  // After a lookup found a cached file (IO pump).
  virtual void OnReadFile(const std::string& file_name, uint64_t size) = 0;
  // After a resource file was deleted; the work runs on the IO pump and the
  // call waits for it (inline when already there).
  virtual void OnDeleteFile(const std::string& file_name,
                            const std::string& bundle_name,
                            uint64_t size,
                            bool keep_index) = 0;
  virtual void OnDeleteBundle(const std::string& bundle_name) = 0;
  // Posts the work to the IO pump and returns at once; `callback`, when set,
  // gets 0 when it is done. The third text is unused.
  virtual void OnReceiveUrlList(const std::vector<std::string>& urls,
                                const std::string& bundle_name,
                                const std::string& unused,
                                std::function<void(int32_t)> callback) = 0;
};

class CacheManager::ResourceStatusObserverImpl : public ResourceStatusObserver {
 public:
  ResourceStatusObserverImpl(CacheManager* manager,
                             CacheIndex* cache_index,
                             BundleIndex* bundle_index);
  ~ResourceStatusObserverImpl() override;

  void OnSaveFile(const std::string& bundle_name,
                  const std::string& url,
                  const std::string& version,
                  int32_t type,
                  uint64_t size,
                  const std::string& unused) override;
  void OnReadFile(const std::string& file_name, uint64_t size) override;
  void OnDeleteFile(const std::string& file_name,
                    const std::string& bundle_name,
                    uint64_t size,
                    bool keep_index) override;
  void OnDeleteBundle(const std::string& bundle_name) override;
  void OnReceiveUrlList(const std::vector<std::string>& urls,
                        const std::string& bundle_name,
                        const std::string& unused,
                        std::function<void(int32_t)> callback) override;

  // OnDeleteFile's work; runs on the IO pump.
  void OnDeleteFileOnIOThread(const std::string& file_name,
                              const std::string& bundle_name,
                              uint64_t size,
                              bool keep_index);

 private:
  void OnReceiveUrlListOnIOThread(const std::vector<std::string>& urls,
                                  const std::string& bundle_name,
                                  const std::function<void(int32_t)>& callback);

  CacheManager* const manager_;
  CacheIndex* const cache_index_;
  BundleIndex* const bundle_index_;
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_RESOURCE_STATUS_OBSERVER_H_
