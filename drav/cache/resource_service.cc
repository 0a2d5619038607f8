/*
 * Moves resource files between callers and the disk cache, keeping the cache index informed
 * through the cache manager's status observer. Public Save and Delete calls post their work to the
 * IO pump and either return at once or wait for it to finish. The work itself runs in the
 * OnIOThread methods. Every body or header file goes through WriteWholeFile, which writes a "~"
 * temporary file and renames it over the real path. After a successful body save the observer's
 * OnSaveFile is called; after each delete its OnDeleteFile or OnDeleteBundle. Failed saves are
 * reported to the stats service by StatSaveResourceError on the WorkThread pump.
 */
#include "drav/cache/resource_service.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "drav/cache/buffer_chunk.h"
#include "drav/cache/cache_manager.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/cache_stats.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/memory_cache.h"
#include "drav/cache/prefetch_cache.h"
#include "drav/cache/raw_header.h"
#include "drav/cache/resource_block_watcher.h"
#include "drav/cache/resource_impl.h"
#include "drav/cache/resource_status_observer.h"
#include "drav/common/drav_log.h"
#include "drav/common/kro/task_pump.h"
#include "drav/stats/stat_record.h"
#include "drav/stats/statistic_wrapper.h"

namespace drav::cache {

namespace {

// Category under which every timer and counter in this file is recorded.
constexpr char kStatCategory[] = "drav";
// Category that both web save paths hand to SaveResourceOnIOThread, whatever category their caller
// passed.
constexpr char kWebCategory[] = "h5offline";
// Write only, create, truncate (and the no-op read bit).
constexpr uint32_t kWriteTruncateMode = kFileModeRead | kFileModeCreate | kFileModeTruncate |
                                        kFileModeWrite;
// The memory cache's bodies are copied in pieces of this size.
constexpr uint32_t kMemCopyPiece = 4096;
// Files are written beside their place under this suffix and then renamed
// over it, so a crash never leaves a torn file, or none, where a whole one
// was: a reader finds the old file or the new one.
constexpr char kWritingSuffix[] = "~";

// Narrows a 64-bit write result to the int32 the public API returns, saturating instead of
// wrapping: 5,000,000,000 becomes 2,147,483,647, while -6 stays -6.
int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Puts the written temporary file in place of `path`: the write's result,
// or kFileWriteFailed when the rename failed (the temporary file is gone
// then, and `path` is as it was).
int64_t PutInPlace(const std::string& temp_path, const std::string& path, int64_t written) {
  // A negative write result skips the rename, so `path` keeps its old file. A result of 0 or more
  // is renamed in place, so a 0-byte write still replaces `path` with an empty file.
  if (written < 0 || !ReplaceFileWith(temp_path, path)) {
    DeleteFileAtPath(temp_path);
    // A failed write keeps its own code; only a failed rename is turned into kFileWriteFailed.
    return written < 0 ? written : kFileWriteFailed;
  }
  return written;
}

// Writes `size` bytes as the whole file at `path` in one write, in place at
// once: the bytes written, or the open's or the write's failure code.
int64_t WriteWholeFile(const std::string& path, const void* data, size_t size) {
  // For "dir/a.html" the bytes go to "dir/a.html~" first.
  const std::string temp_path = path + kWritingSuffix;
  CacheFile file(temp_path);
  const int32_t opened = file.Open(kWriteTruncateMode);
  // An open failure returns before any write or rename, so `path` is untouched.
  if (opened < 0)
    return opened;
  const int64_t written = file.Write(data, size);
  // Closed before PutInPlace so the rename acts on a finished file.
  file.Close();
  return PutInPlace(temp_path, path, written);
}

// Adds one to the named counter under kStatCategory.
void AddStatCount(const char* name) {
  stats::StatisticWrapper::AddStatValue(kStatCategory, name, 1);
}

void CreateBundleDirIfMissing(const std::string& bundle_name) {
  const std::string bundle_dir = GetBundleDir(bundle_name);
  if (!PathExists(bundle_dir))
    CreateDirectoriesRecursive(bundle_dir, false);
}

}  // namespace

// A function-local static is initialised once even if several threads call this first, so every
// caller gets the same instance.
ResourceServiceImpl& ResourceServiceImpl::GetInstance() {
  // Never destroyed: pump tasks may reach it while the process ends.
  static ResourceServiceImpl* const instance = new ResourceServiceImpl();
  return *instance;
}

ResourceServiceImpl::ResourceServiceImpl() : cache_manager_(&CacheManager::GetInstance()) {
  // Registers this object as the index storage's event sink, so index events reach NotifyEvent and
  // from there the listener.
  SetResourceEventSink(this);
}

ResourceServiceImpl::~ResourceServiceImpl() = default;

ResourceStatusObserver* ResourceServiceImpl::observer() {
  return cache_manager_->status_observer();
}

int32_t ResourceServiceImpl::SaveResourceAsync(const std::string& key,
                                               const void* data,
                                               uint64_t size,
                                               ResourceCallback callback,
                                               ResourceType type,
                                               const std::string& bundle_name,
                                               const std::string& version,
                                               const std::string& category) {
  // An empty key is finished at once on the caller's thread and is never posted.
  if (key.empty()) {
    if (callback)
      callback(0);
    return 0;
  }
  // Strings and the callback are copied into the task because the caller may return first. Only
  // the `data` pointer is captured, so the body bytes must stay alive until the task has run.
  kro::PostTask(kro::kIOThread,
                [this, key, data, size, callback = std::move(callback), type, bundle_name, version,
                 category] {
                  const int32_t result =
                      SaveResourceOnIOThread(key, data, size, type, bundle_name, version, category);
                  if (callback)
                    callback(result);
                });
  // -1 means only that the work was posted; the real result goes to the callback.
  return -1;
}

int32_t ResourceServiceImpl::SaveWebResourceAsync(const std::string& key,
                                                  const std::map<std::string, std::string>& headers,
                                                  const void* data,
                                                  uint64_t size,
                                                  ResourceCallback callback,
                                                  const std::string& bundle_name,
                                                  const std::string& version,
                                                  const std::string& /*category*/) {
  if (key.empty()) {
    if (callback)
      callback(0);
    return 0;
  }
  // `headers` is captured by value, so the caller's map may change or go away after this returns.
  // The `category` argument is not captured; the IO work uses kWebCategory.
  kro::PostTask(kro::kIOThread, [this, key, headers, data, size, callback = std::move(callback),
                                 bundle_name, version] {
    const int32_t result = SaveWebResourceOnIOThread(key, headers, data, size, bundle_name, version);
    if (callback)
      callback(result);
  });
  return -1;
}

int32_t ResourceServiceImpl::SaveWebResourceSync(const std::string& key,
                                                 const std::string& raw_header,
                                                 const void* data,
                                                 uint64_t size,
                                                 const std::string& bundle_name,
                                                 const std::string& version,
                                                 const std::string& /*category*/) {
  if (key.empty())
    return 0;
  // The timer spans the whole wait for the IO work, not just the posting.
  stats::ScopedStatTimer timer(kStatCategory, "sw");
  // The lambda captures the arguments by reference. That relies on the final `true` making
  // PostTask wait until the work has run (see the header), so the arguments are still alive when
  // it runs.
  kro::PostTask(
      kro::kIOThread,
      [&] { SaveWebResource2OnIOThread(key, raw_header, data, size, bundle_name, version); },
      true);
  return 0;
}

int32_t ResourceServiceImpl::SaveMemResourceSync(const std::string& file_name,
                                                 const std::string& header_text,
                                                 std::shared_ptr<ResourceBuffer> body,
                                                 uint64_t body_size,
                                                 const std::string& bundle_name,
                                                 const std::string& version,
                                                 const std::string& /*category*/) {
  // Runs on the caller's thread, unlike the other saves, and never calls the status observer.
  const std::string path = GetFullPathForFile(file_name, bundle_name, version);
  CreateBundleDirIfMissing(bundle_name);
  const std::string header_path = GetHeaderFilePath(path);

  // The header goes in place before the body, so a crash between the two leaves the new header
  // beside the old body.
  const int64_t rc = WriteWholeFile(header_path, header_text.data(), header_text.size());
  // With body_size 0 the header write's result is returned as it is. A 57-byte header therefore
  // returns 57, and no body file is written. body_size is used only for this zero test; the loop
  // below reads until the buffer runs out.
  if (body_size == 0 || rc < 0) {
    DravLog("SaveMemResourceSync", 4, "resource",
            "error. length=%ld, headerfile=%s, headerdatasize=%ld, body_size=%llu",
            static_cast<long>(rc), header_path.c_str(), static_cast<long>(header_text.size()),
            static_cast<unsigned long long>(body_size));
    return ClampToInt32(rc);
  }

  const std::string temp_path = path + kWritingSuffix;
  CacheFile file(temp_path);
  file.Open(kWriteTruncateMode);
  // The read offset advances by bytes written, not bytes read, so a short write makes the next
  // Read fetch the unwritten rest again.
  uint32_t offset = 0;
  int64_t total = 0;
  // A null body skips the loop and leaves total at 0. For a 10,000-byte buffer the reads give
  // 4,096, 4,096 and 1,808 bytes, then 0, which ends the loop with total 10,000.
  while (body) {
    // Zeroed on each pass; only the first `read` bytes of it are written.
    char piece[kMemCopyPiece] = {};
    const int32_t read = body->Read(piece, kMemCopyPiece, offset);
    if (read <= 0)
      break;
    const int64_t written = file.Write(piece, static_cast<size_t>(read));
    if (written <= 0) {
      file.Close();
      DeleteFileAtPath(temp_path);
      return kFileWriteFailed;
    }
    offset += static_cast<uint32_t>(written);
    total += written;
  }
  file.Close();
  // The log shows whether an older file exists at `path` before the empty file is renamed over it.
  if (total == 0) {
    DravLog("SaveMemResourceSync", 1, "resource", "write wrong path=%s, ret=%ld, exist=%d",
            path.c_str(), 0L, PathExists(path) ? 1 : 0);
  }
  // total is never negative here, so PutInPlace can fail only on the rename.
  if (PutInPlace(temp_path, path, total) < 0)
    return kFileWriteFailed;
  return 0;
}

void ResourceServiceImpl::OnWebbundleParseEnd(const std::string& bundle_name, int code) {
  // The three IO steps run in this order so the saved index already reflects any released pending
  // marks before the memory cache flushes.
  kro::PostTask(kro::kIOThread, [this, bundle_name, code] {
    // code != 0, a failed parse, is passed as true.
    cache_manager_->RemovePendingForBundle(bundle_name, code != 0);
    cache_manager_->SaveIndex(false);
    MemoryCache::GetInstance().FlushWritePendingDelay(true, true);
  });
  // The listener is loaded once into a local, so a concurrent SetListener(nullptr) cannot clear it
  // between the test and the call. It is told on the caller's thread, possibly before the posted
  // IO task has run.
  if (ResourceServiceListener* listener = listener_.load())
    listener->OnBundleParsed(bundle_name);
}

int32_t ResourceServiceImpl::OnReceiveUrlList(const std::vector<std::string>& urls,
                                              const std::string& bundle_name,
                                              const std::string& version,
                                              const std::string& /*category*/,
                                              ResourceCallback callback) {
  // The callback is handed to the observer as it is; this method never calls it itself.
  observer()->OnReceiveUrlList(urls, bundle_name, version, callback);
  if (ResourceServiceListener* listener = listener_.load())
    listener->OnBundleUrlList(bundle_name);
  return 0;
}

int32_t ResourceServiceImpl::DeleteResourceSync(const std::string& key) {
  if (key.empty())
    return 0;
  stats::ScopedStatTimer timer(kStatCategory, "dr");
  // Same wait-and-capture-by-reference pattern as SaveWebResourceSync; the delete's result is
  // dropped.
  kro::PostTask(
      kro::kIOThread, [&] { DeleteResourceOnIOThread(key); }, true);
  return 0;
}

int32_t ResourceServiceImpl::DeleteResourceAsync(const std::string& key, ResourceCallback callback) {
  if (key.empty()) {
    if (callback)
      callback(0);
    return 0;
  }
  // The callback gets 0 if the file existed and -1 if not.
  kro::PostTask(kro::kIOThread, [this, key, callback = std::move(callback)] {
    const int32_t result = DeleteResourceOnIOThread(key);
    if (callback)
      callback(result);
  });
  return -1;
}

int32_t ResourceServiceImpl::DeleteFileSync(const std::string& file_name,
                                            const std::string& bundle_name,
                                            bool keep_index) {
  // No empty-name check here, unlike the key-based deletes.
  stats::ScopedStatTimer timer(kStatCategory, "dr");
  kro::PostTask(
      kro::kIOThread, [&] { DeleteFileOnIOThread(file_name, bundle_name, keep_index); }, true);
  return 0;
}

int32_t ResourceServiceImpl::DeleteBundleResourceAsync(const std::string& bundle_name,
                                                       ResourceCallback callback,
                                                       bool keep_manifest) {
  DravLog("DeleteBundleResourceAsync", 1, "resource", "bundle_name=%s,hascb=%d",
          bundle_name.c_str(), callback ? 1 : 0);
  // The callback gets 0 whatever the delete did.
  kro::PostTask(kro::kIOThread,
                [this, bundle_name, callback = std::move(callback), keep_manifest] {
                  DeleteBundleResourceOnIOThread(bundle_name, keep_manifest);
                  if (callback)
                    callback(0);
                });
  return -1;
}

std::shared_ptr<ResourceImpl> ResourceServiceImpl::GetResource(const std::string& key) {
  // While the watcher reports that lookups are blocked, no cache lookup is made.
  ResourceBlockWatcher watcher;
  if (watcher.IsBlocked())
    return nullptr;
  // The match is wrapped in a shared_ptr because that is the form the stats call takes. `resource`
  // may be null on a miss.
  auto match = std::make_shared<MatchResult>(cache_manager_->GetResource(key, 1));
  cache_manager_->stats().StatHitResource("", key, false, "", match);
  return match->resource;
}

void ResourceServiceImpl::NotifyEvent(int32_t event) {
  if (ResourceServiceListener* listener = listener_.load())
    listener->OnEvent(event);
}

void ResourceServiceImpl::AddUrl2BundleMap(const std::string& url, const std::string& bundle_name) {
  cache_manager_->AddUrl2BundleMap(url, bundle_name);
}

void ResourceServiceImpl::RemoveUrl2BundleMap(const std::string& bundle_name) {
  cache_manager_->RemoveUrl2BundleMap(bundle_name);
}

std::string ResourceServiceImpl::GetBundleVersion(const std::string& bundle_name) {
  return cache_manager_->GetBundleVersion(bundle_name);
}

int32_t ResourceServiceImpl::SaveResourceOnIOThread(const std::string& key,
                                                    const void* data,
                                                    uint64_t size,
                                                    ResourceType type,
                                                    const std::string& bundle_name,
                                                    const std::string& version,
                                                    const std::string& category) {
  // The timer covers the write, the logging and the observer call.
  stats::ScopedStatTimer timer(kStatCategory, "sr2");
  const std::string file_name = GetResourceFileName(key);
  const std::string path = GetFullPathForFile(file_name, bundle_name, version);
  DravLog("SaveResourceOnIOThread", 1, "resource", "oldkey=%s, newkey=%s, filename=%s",
          key.c_str(), key.c_str(), file_name.c_str());

  // The file name is derived from the key, so saving the same key again replaces its file.
  const int32_t result = ClampToInt32(WriteWholeFile(path, data, static_cast<size_t>(size)));
  // A result of 0 (nothing written) counts as a failure, as does a negative code.
  if (result < 1) {
    DravLog("SaveResourceOnIOThread", 1, "resource", "save error oldkey=%s, newkey=%s, filename=%s",
            key.c_str(), key.c_str(), file_name.c_str());
    // Types below kResourceOther (0 to 5, the Content-Type kinds) count as "swe". kResourceOther
    // (21) and kResourceManifest (22) count as "sre".
    AddStatCount(type < kResourceOther ? "swe" : "sre");
    StatSaveResourceError(bundle_name, key, size, result, false);
  } else {
    // Only a successful write reaches the observer, so the index never lists a body whose write
    // failed.
    observer()->OnSaveFile(bundle_name, key, version, type, size, category);
  }
  DravLog("SaveResourceOnIOThread", 1, "resource", "type=%d, url=%s, path=%s, ret=%ld, exist=%d",
          static_cast<int>(type), key.c_str(), path.c_str(), static_cast<long>(result),
          PathExists(path) ? 1 : 0);
  return result;
}

int32_t ResourceServiceImpl::SaveWebResourceOnIOThread(
    const std::string& key,
    const std::map<std::string, std::string>& headers,
    const void* data,
    uint64_t size,
    const std::string& bundle_name,
    const std::string& version) {
  stats::ScopedStatTimer timer(kStatCategory, "sw2");
  // Unlike SaveWebResource2OnIOThread, this does not create the bundle folder first.
  const std::string path = GetFullPathForFile(GetResourceFileName(key), bundle_name, version);
  const std::string header_path = GetHeaderFilePath(path);
  // The type comes from the same headers that are written, so an image saved with "Content-Type:
  // image/png" is recorded as kResourceImage.
  const ResourceType type = GetResourceTypeFromHeaders(headers);

  // A header that cannot be written as lines (a line break or NUL in it) is
  // a failed header write: nothing is written.
  const std::unique_ptr<BufferChunk> header_text = BuildRawHeader(key, headers);
  // A null header gets size 0 and the result kFileWriteFailed; nothing is written to disk.
  const uint64_t header_size = header_text ? header_text->size() : 0;
  const int32_t header_result =
      header_text ? ClampToInt32(WriteWholeFile(header_path, header_text->data(), header_size))
                  : kFileWriteFailed;
  DravLog("SaveWebResourceOnIOThread", 1, "resource", "url=%s, path=%s, length=%ld", key.c_str(),
          path.c_str(), static_cast<long>(header_result));

  // The body is saved only when it has bytes and the header is in place. The returned value is
  // then the body write's.
  if (size != 0 && header_result >= 0)
    return SaveResourceOnIOThread(key, data, size, type, bundle_name, version, kWebCategory);

  DravLog("SaveWebResourceOnIOThread", 4, "resource",
          "error. length=%ld, headerfile=%s, headerdatasize=%lu", static_cast<long>(header_result),
          header_path.c_str(), static_cast<unsigned long>(header_size));
  // Recorded as a header failure even when the header was written and only size was 0.
  StatSaveResourceError(bundle_name, key, size, header_result, true);
  return header_result;
}

int32_t ResourceServiceImpl::SaveWebResource2OnIOThread(const std::string& key,
                                                        const std::string& raw_header,
                                                        const void* data,
                                                        uint64_t size,
                                                        const std::string& bundle_name,
                                                        const std::string& version) {
  const std::string path = GetFullPathForFile(GetResourceFileName(key), bundle_name, version);
  const std::string header_path = GetHeaderFilePath(path);
  // The folder is created before either write, so a new bundle's first save can open its files.
  CreateBundleDirIfMissing(bundle_name);
  DravLog("SaveWebResource2OnIOThread", 1, "todo", "path=%s, version=%s, header_path=%s",
          path.c_str(), version.c_str(), header_path.c_str());
  // The raw header is parsed only to get the type; the bytes written are `raw_header` unchanged.
  const ResourceType type = GetResourceTypeFromHeaders(ParseRawHeader(raw_header));

  const int32_t header_result =
      ClampToInt32(WriteWholeFile(header_path, raw_header.data(), raw_header.size()));
  // As in SaveWebResourceOnIOThread, a zero size stops after the header and returns the header
  // write's byte count.
  if (size == 0 || header_result < 0) {
    DravLog("SaveWebResource2OnIOThread", 4, "resource",
            "error. length=%ld, headerfile=%s, headerdatasize=%ld", static_cast<long>(header_result),
            header_path.c_str(), static_cast<long>(raw_header.size()));
    StatSaveResourceError(bundle_name, key, size, header_result, true);
    return header_result;
  }
  return SaveResourceOnIOThread(key, data, size, type, bundle_name, version, kWebCategory);
}

int32_t ResourceServiceImpl::DeleteResourceOnIOThread(const std::string& key) {
  stats::ScopedStatTimer timer(kStatCategory, "dr2");
  DravLog("DeleteResourceOnIOThread", 1, "resource", "key=%s", key.c_str());
  cache_manager_->stats().StatDeleteResource("", key, 0, 0, "delres");
  // The prefetch cache drops the key before its file is deleted.
  PrefetchCache::GetInstance().AbandonResource(key);
  // The empty bundle name makes the owner come from the cache manager. keep_index is true.
  return DeleteResourceByFileNameOnIOThread(GetResourceFileName(key), "", true);
}

int32_t ResourceServiceImpl::DeleteResourceByFileNameOnIOThread(const std::string& file_name,
                                                                const std::string& bundle_name,
                                                                bool keep_index) {
  // An empty bundle name asks the cache manager which bundle owns the file.
  const std::string owner =
      bundle_name.empty() ? cache_manager_->GetBundleNameForFile(file_name) : bundle_name;
  // The path is always built for kCurrentVersion, whatever version the file was saved under.
  const std::string path = GetFullPathForFile(file_name, owner, kCurrentVersion);
  int64_t size = 0;
  // A missing file gives size 0 for the log and the observer.
  const bool found = GetFileSize(path, &size);
  if (!found)
    size = 0;
  DravLog("DeleteResourceByFileNameOnIOThread", 1, "resource",
          "size=%llu, full_path=%s, keep_index=%d", static_cast<unsigned long long>(size),
          path.c_str(), keep_index ? 1 : 0);
  // The header file is removed only after the body file was removed, so a failed body delete
  // leaves both files.
  if (found && DeleteFileAtPath(path))
    DeleteFileAtPath(GetHeaderFilePath(path));
  // The observer is told even when the file was not found, with size 0.
  observer()->OnDeleteFile(file_name, owner, static_cast<uint64_t>(size), keep_index);
  return found ? 0 : -1;
}

int32_t ResourceServiceImpl::DeleteFileOnIOThread(const std::string& file_name,
                                                  const std::string& bundle_name,
                                                  bool keep_index) {
  stats::ScopedStatTimer timer(kStatCategory, "dr2");
  cache_manager_->stats().StatDeleteResource(bundle_name, file_name, 0, 0, "delfile");
  return DeleteResourceByFileNameOnIOThread(file_name, bundle_name, keep_index);
}

int32_t ResourceServiceImpl::DeleteBundleResourceOnIOThread(const std::string& bundle_name,
                                                            bool keep_manifest) {
  stats::ScopedStatTimer timer(kStatCategory, "db2");
  std::map<std::string, std::string> files;
  // Lists the bundle's files as file name to URL.
  cache_manager_->GetListForBundle(bundle_name, &files);
  DravLog("DeleteBundleResourceOnIOThread", 3, "resource", "bundlename=%s, list.size=%d",
          bundle_name.c_str(), static_cast<int>(files.size()));
  cache_manager_->stats().StatDeleteResource(bundle_name, "", 0, 0, "delbn");
  // The bundle's entries are cleared from memory before its files go.
  MemoryCache::GetInstance().ClearBundleInMemory(bundle_name);
  for (const auto& [file_name, url] : files) {
    // keep_index is false for every file of the bundle; each per-file result is ignored.
    DeleteResourceByFileNameOnIOThread(file_name, bundle_name, false);
    DravLog("DeleteBundleResourceOnIOThread", 1, "resource", "key=%s", url.c_str());
  }
  if (!keep_manifest)
    DeleteResourceSync(cache_manager_->GetBundleManifestUrl(bundle_name));
  // The observer hears of the bundle only after all its files are deleted.
  observer()->OnDeleteBundle(bundle_name);
  return 0;
}

void ResourceServiceImpl::SetListener(ResourceServiceListener* listener) {
  // Atomic store, paired with the load-once reads in the notify paths.
  listener_.store(listener);
}

ResourceType GetResourceTypeFromHeaders(const std::map<std::string, std::string>& headers) {
  // Only these two exact spellings are looked up; "Content-type" is not found.
  auto it = headers.find("Content-Type");
  if (it == headers.end())
    it = headers.find("content-type");
  if (it == headers.end())
    return kResourceOther;
  const std::string& value = it->second;
  // Order decides ties: "application/xhtml+xml" contains "html" and gives kResourceHtml, while
  // "text/css; charset=utf-8" gives kResourceStyleSheet.
  if (value.find("html") != std::string::npos)
    return kResourceHtml;
  if (value.starts_with("text/css"))
    return kResourceStyleSheet;
  if (value.find("javascript") != std::string::npos)
    return kResourceScript;
  // "image/svg+xml" gives kResourceImage (4), and "application/font-woff" falls through to
  // kResourceFont (5).
  if (value.find("image/") != std::string::npos)
    return kResourceImage;
  if (value.find("font") != std::string::npos)
    return kResourceFont;
  return kResourceOther;
}

void StatSaveResourceError(const std::string& bundle_name,
                           const std::string& key,
                           uint64_t size,
                           int32_t result,
                           bool header_failed) {
  // Everything is captured by value because the caller does not wait for this task.
  kro::PostTask(kro::kWorkThread, [bundle_name, key, size, result, header_failed] {
    stats::StatRecord record;
    record.SetValues({
        {"sttype", "saveerr"},
        {"bn", bundle_name},
        {"sz", std::to_string(size)},
        {"url", key},
        {"h", header_failed ? "1" : "0"},
        {"ret", std::to_string(result)},
    });
    // The record is sent under the event name "dravverr".
    stats::SendStatistic("dravverr", &record);
  });
}

}  // namespace drav::cache
