// The resource service: the one place where resources enter and leave the
// disk cache. It writes a resource's body file and raw header file under its
// bundle's folder, tells the cache manager's status observer so the cache
// index learns of the file, and deletes single resources, files and whole
// bundles the same way. Writes and deletes run on the IO pump: an Async
// operation posts its work and returns -1 ("accepted"), its callback getting
// the result on the IO pump's thread; a Sync operation runs the work there
// and waits (inline when already on the IO pump). Every file is written
// beside its place and renamed over it, so a crash or a failed write leaves
// the old file or the new one, never a torn or missing one. The service also
// answers a lookup guarded by the block watcher, and forwards a few
// bundle-map calls to the cache manager.

#ifndef DRAV_CACHE_RESOURCE_SERVICE_H_
#define DRAV_CACHE_RESOURCE_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drav/cache/index_storage_seams.h"

namespace drav::cache {

class CacheManager;
class ResourceBuffer;
class ResourceImpl;
class ResourceStatusObserver;

// What a cached resource is, from its Content-Type (or 22 for a bundle's
// manifest, which the bundle index keeps as the bundle's manifest URL).
enum ResourceType : int32_t {
  kResourceHtml = 0,
  kResourceStyleSheet = 2,
  kResourceScript = 3,
  kResourceImage = 4,
  kResourceFont = 5,
  kResourceOther = 21,
  kResourceManifest = 22,
};

// Completion of an Async operation; an empty one is never called.
using ResourceCallback = std::function<void(int32_t)>;

// Hears of the service's events. Optional: nothing installs one by default.
class ResourceServiceListener {
 public:
  virtual ~ResourceServiceListener() = default;
  // The service's event code (5: both index files are loaded).
  virtual void OnEvent(int32_t event) = 0;
  // A bundle's URL list was handed to the status observer.
  virtual void OnBundleUrlList(const std::string& bundle_name) = 0;
  // A web bundle parse has ended.
  virtual void OnBundleParsed(const std::string& bundle_name) = 0;
};

// The one service; GetInstance() makes it on first use (taking the cache
// manager) and installs it as the index storage's event sink.
class ResourceServiceImpl : public ResourceEventSink {
 public:
  static ResourceServiceImpl& GetInstance();

  ResourceServiceImpl(const ResourceServiceImpl&) = delete;
  ResourceServiceImpl& operator=(const ResourceServiceImpl&) = delete;

  // Saves `size` bytes as the body of `key`. The bytes are not copied: the
  // caller keeps them alive until the callback has run. An empty key calls
  // the callback with 0 and returns 0.
  int32_t SaveResourceAsync(const std::string& key,
                            const void* data,
                            uint64_t size,
                            ResourceCallback callback,
                            ResourceType type,
                            const std::string& bundle_name,
                            const std::string& version,
                            const std::string& category);
  // Saves the header file built from `headers` (copied), then the body. A
  // size of 0 or a failed header write stops before the body; the callback
  // gets the header write's result then.
  int32_t SaveWebResourceAsync(const std::string& key,
                               const std::map<std::string, std::string>& headers,
                               const void* data,
                               uint64_t size,
                               ResourceCallback callback,
                               const std::string& bundle_name,
                               const std::string& version,
                               const std::string& category);
  // Writes `raw_header` unchanged as the header file, then the body. Always
  // 0: the outcome is not reported.
  int32_t SaveWebResourceSync(const std::string& key,
                              const std::string& raw_header,
                              const void* data,
                              uint64_t size,
                              const std::string& bundle_name,
                              const std::string& version,
                              const std::string& category);
  // The memory cache's flush, on the caller's thread: header file, then the
  // body read from `body` in 4,096-byte pieces. 0, the header write's
  // failure, or kFileWriteFailed (-6) when a body write fails. The status
  // observer is not told.
  int32_t SaveMemResourceSync(const std::string& file_name,
                              const std::string& header_text,
                              std::shared_ptr<ResourceBuffer> body,
                              uint64_t body_size,
                              const std::string& bundle_name,
                              const std::string& version,
                              const std::string& category);

  // A web bundle parse has ended with `code` (0: success): releases the
  // bundle's pending marks on failure, saves the index, flushes the memory
  // cache (on the IO pump), then tells the listener.
  void OnWebbundleParseEnd(const std::string& bundle_name, int code);
  // Hands a bundle's URL list to the status observer. Always 0.
  int32_t OnReceiveUrlList(const std::vector<std::string>& urls,
                           const std::string& bundle_name,
                           const std::string& version,
                           const std::string& category,
                           ResourceCallback callback);

  // Always 0; an empty key does nothing.
  int32_t DeleteResourceSync(const std::string& key);
  // -1 when posted; the callback gets 0 when the file existed, else -1. An
  // empty key calls the callback with 0 and returns 0.
  int32_t DeleteResourceAsync(const std::string& key, ResourceCallback callback);
  // Always 0.
  int32_t DeleteFileSync(const std::string& file_name, const std::string& bundle_name, bool keep_index);
  // Deletes every file of the bundle, and the resource under its manifest
  // URL unless `keep_manifest`. Always -1; the callback gets 0.
  int32_t DeleteBundleResourceAsync(const std::string& bundle_name,
                                    ResourceCallback callback,
                                    bool keep_manifest);

  // The cached resource of `key`, or null (also while lookups are blocked).
  std::shared_ptr<ResourceImpl> GetResource(const std::string& key);

  // Passes `event` to the listener, if one is set.
  void NotifyEvent(int32_t event) override;

  // Forwarders to the cache manager.
  void AddUrl2BundleMap(const std::string& url, const std::string& bundle_name);
  void RemoveUrl2BundleMap(const std::string& bundle_name);
  std::string GetBundleVersion(const std::string& bundle_name);

  // The work itself; only ever on the IO pump's thread. Save results are the
  // body write's (bytes written, or 0 / negative on failure) or the header
  // write's failure; delete results are 0 when the file existed, else -1.
  int32_t SaveResourceOnIOThread(const std::string& key,
                                 const void* data,
                                 uint64_t size,
                                 ResourceType type,
                                 const std::string& bundle_name,
                                 const std::string& version,
                                 const std::string& category);
  int32_t SaveWebResourceOnIOThread(const std::string& key,
                                    const std::map<std::string, std::string>& headers,
                                    const void* data,
                                    uint64_t size,
                                    const std::string& bundle_name,
                                    const std::string& version);
  int32_t SaveWebResource2OnIOThread(const std::string& key,
                                     const std::string& raw_header,
                                     const void* data,
                                     uint64_t size,
                                     const std::string& bundle_name,
                                     const std::string& version);
  int32_t DeleteResourceOnIOThread(const std::string& key);
  int32_t DeleteResourceByFileNameOnIOThread(const std::string& file_name,
                                             const std::string& bundle_name,
                                             bool keep_index);
  int32_t DeleteFileOnIOThread(const std::string& file_name,
                               const std::string& bundle_name,
                               bool keep_index);
  int32_t DeleteBundleResourceOnIOThread(const std::string& bundle_name, bool keep_manifest);

  // Not owned; null removes it. Must outlive its use.
  void SetListener(ResourceServiceListener* listener);

 private:
  ResourceServiceImpl();
  ~ResourceServiceImpl() override;

  // The cache manager's status observer, asked for at each use.
  ResourceStatusObserver* observer();

  CacheManager* const cache_manager_;
  std::atomic<ResourceServiceListener*> listener_{nullptr};
};

// 21 unless the "Content-Type" (or else "content-type") value names HTML
// (0), begins with "text/css" (2), names javascript (3), an image (4) or a
// font (5); case-sensitive.
ResourceType GetResourceTypeFromHeaders(const std::map<std::string, std::string>& headers);

// Records a failed save as "dravverr" (on the WorkThread pump, not waited
// for). `header_failed`: the save stopped at the header file.
void StatSaveResourceError(const std::string& bundle_name,
                           const std::string& key,
                           uint64_t size,
                           int32_t result,
                           bool header_failed);

}  // namespace drav::cache

#endif  // DRAV_CACHE_RESOURCE_SERVICE_H_
