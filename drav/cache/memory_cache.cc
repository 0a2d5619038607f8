/*
 * Keeps resource bodies in memory, keyed by the file name made from a URL, until the resource
 * service writes them to disk. An add stores a record holding a chunked, shared ResourceBuffer and
 * counts its bytes against the configured bound. To make room it drops the record it replaces and
 * then only records already written; a body that still won't fit is written at once. Readers get a
 * BodyMemoryReader sharing the buffer, so a dropped record's body lives on while it is read.
 * Pending records are written by FlushWritePending or by delayed, time-limited passes on the File
 * pump, each write running on the IO pump and rechecked under resource_lock_, which guards
 * resources_ and bytes_held_ and is never held together with bundle_lock_.
 */
#include "drav/cache/memory_cache.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/resource_service.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"
#include "drav/common/kro/task_pump.h"

namespace drav::cache {

ResourceBuffer::ResourceBuffer() = default;

ResourceBuffer::ResourceBuffer(const void* data, uint32_t length) {
  Append(data, length);
}

ResourceBuffer::~ResourceBuffer() {
  Clear();
}

// The chunk is made before the lock is taken, so the lock covers only the list push and the total.
void ResourceBuffer::Append(const void* data, uint32_t length) {
  auto chunk = std::make_unique<BufferChunk>(data, length);
  std::lock_guard<std::mutex> hold(lock_);
  chunks_.push_back(std::move(chunk));
  total_ += length;
}

// Copies up to `length` bytes from `offset` across the chunks in order and returns the count: 0
// when the buffer is empty or `offset` is exactly the end, kOffsetPastEnd beyond it. Example:
// chunks of 4 and 6 bytes, offset 6, length 10; the first chunk ends at 4 and is skipped, and the
// second is read from its byte 2, giving min(10, 6 - 2) = 4 bytes, so 4 is returned.
int32_t ResourceBuffer::Read(void* dest, uint32_t length, uint32_t offset) {
  if (!dest)
    return kNullDest;
  std::lock_guard<std::mutex> hold(lock_);
  if (total_ == 0 || offset == total_)
    return 0;
  if (offset > total_)
    return kOffsetPastEnd;
  // The count must fit the signed result.
  uint32_t wanted = length > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : length;
  auto* out = static_cast<uint8_t*>(dest);
  uint32_t copied = 0;
  uint32_t chunk_start = 0;
  for (const std::unique_ptr<BufferChunk>& chunk : chunks_) {
    if (wanted == 0)
      break;
    const uint32_t chunk_end = chunk_start + chunk->size();
    // Only chunks ending past `offset` hold wanted bytes; `from` is nonzero only in the chunk that
    // `offset` falls in, and every later chunk is read from its start.
    if (chunk_end > offset) {
      const uint32_t from = offset > chunk_start ? offset - chunk_start : 0;
      const uint32_t n = std::min(wanted, chunk->size() - from);
      memcpy(out + copied, chunk->data() + from, n);
      copied += n;
      wanted -= n;
    }
    chunk_start = chunk_end;
  }
  return static_cast<int32_t>(copied);
}

// Drops every chunk and also sets loading_ back to 0; readers sharing this buffer then get 0 from
// Read, because total_ is 0.
void ResourceBuffer::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  while (!chunks_.empty())
    chunks_.pop_back();
  total_ = 0;
  loading_.store(0);
}

uint32_t ResourceBuffer::total() {
  std::lock_guard<std::mutex> hold(lock_);
  return total_;
}

BodyMemoryReader::BodyMemoryReader(std::shared_ptr<ResourceBuffer> buffer)
    : buffer_(std::move(buffer)) {}

BodyMemoryReader::~BodyMemoryReader() = default;

// Returns kNullDest for no destination and kNoBuffer when built without a buffer, else the
// buffer's own result; `offset` is cast to 32 bits before it reaches ResourceBuffer::Read.
int32_t BodyMemoryReader::Read(void* dest, uint32_t length, uint64_t offset) {
  if (!dest) {
    DravLog("Read", 4, "todo", "dest null");
    return ResourceBuffer::kNullDest;
  }
  DravLog("Read", 1, "todo", "BodyMemoryReader::Read data=%p", static_cast<void*>(buffer_.get()));
  if (!buffer_)
    return kNoBuffer;
  const int32_t result = buffer_->Read(dest, length, static_cast<uint32_t>(offset));
  DravLog("Read", 1, "todo", "BodyMemoryReader::Read data size %lu, read=%ld",
          static_cast<unsigned long>(buffer_->total()), static_cast<long>(result));
  return result;
}

int32_t BodyMemoryReader::GetType() const {
  return kBodyMemoryReaderType;
}

// Empties the shared body in place, so every BodyMemoryReader holding it sees no data afterwards;
// a record without a body is left alone.
void MemoryResourceWrapper::Clear() {
  if (!body)
    return;
  DravLog("Clear", 1, "todo", "Clear data=%p", static_cast<void*>(body.get()));
  DravLog("Clear", 1, "todo", "ResourceBuffer::Clear this=%p", static_cast<void*>(body.get()));
  body->Clear();
}

MemoryCache& MemoryCache::GetInstance() {
  // Never destroyed: pump tasks may still reach it while the process ends.
  static MemoryCache* const instance = new MemoryCache;
  return *instance;
}

MemoryCache::MemoryCache() = default;

MemoryCache::~MemoryCache() = default;

int MemoryCache::AddMemoryResourceByUrl(int state,
                                        const std::string& url,
                                        const void* data,
                                        uint32_t length,
                                        const std::string& header_text,
                                        const std::string& bundle_name,
                                        const std::string& version) {
  DravLog("AddMemoryResourceByUrl", 1, "todo", "url=%s, ver=%s", url.c_str(), version.c_str());
  // The URL becomes the same file-name key that the lookups below compute from their URL.
  return AddMemoryResourceByFileName(state, GetResourceFileName(url), data, length, header_text,
                                     bundle_name, version);
}

int MemoryCache::AddMemoryResourceByFileName(int state,
                                             const std::string& file_name,
                                             const void* data,
                                             uint32_t length,
                                             const std::string& header_text,
                                             const std::string& bundle_name,
                                             const std::string& version) {
  DravLog("AddMemoryResourceByFileName", 1, "todo", "file_name=%s, ver=%s, bn=%s",
          file_name.c_str(), version.c_str(), bundle_name.c_str());
  auto record = std::make_shared<MemoryResourceWrapper>();
  record->bundle_name = bundle_name;
  record->version = version;
  // The generated extra headers for the bundle come first, then the caller's header text.
  record->header_text = GenerateExtraHeaders(bundle_name, 0) + header_text;
  record->body = std::make_shared<ResourceBuffer>(data, length);
  record->body_size = length;
  record->state = state;

  // The bound is read once per add, so a change to the config takes effect from the next add on.
  const uint64_t bound = CacheConfig::GetInstance().max_memory_cache_bytes.load();
  bool kept = false;
  {
    std::lock_guard<std::mutex> hold(resource_lock_);
    // The old record goes whether or not the new one is kept: a lookup must
    // never find the old body once a new one was handed over.
    auto old = resources_.find(file_name);
    if (old != resources_.end())
      EraseLocked(old);
    // Room is made after the old record's bytes were taken off bytes_held_, so a replacement
    // counts only its new length.
    kept = MakeRoomLocked(length, bound);
    if (kept) {
      resources_[file_name] = record;
      bytes_held_ += length;
    }
  }
  // The write runs after resource_lock_ is let go, since tasks on the IO pump take that lock
  // themselves. The caller gets 0 either way; rc only reaches the log.
  if (!kept) {
    // Too big to keep: written now, so nothing handed over is lost.
    const int32_t rc = WriteOnIOPump(file_name, *record);
    DravLog("AddMemoryResourceByFileName", 3, "todo",
            "over memory bound, written at once. file_name=%s, size=%lu, bound=%llu, ret=%ld",
            file_name.c_str(), static_cast<unsigned long>(length),
            static_cast<unsigned long long>(bound), static_cast<long>(rc));
  }
  return 0;
}

// Caller holds resource_lock_. body_size, the length counted at the add, is taken off, not the
// buffer's current total.
void MemoryCache::EraseLocked(ResourceMap::iterator it) {
  bytes_held_ -= it->second->body_size;
  resources_.erase(it);
}

// True when `needed` fits under `bound` after dropping written records. Example: bound 100, 80
// held, needed 30: written records are dropped until at most 70 is held, so dropping one of 15
// leaves 65 and stops. When only records in other states remain, it returns false and the caller
// writes the new body instead.
bool MemoryCache::MakeRoomLocked(uint64_t needed, uint64_t bound) {
  // Dropping entries cannot make room for a body larger than the bound.
  if (needed > bound)
    return false;
  // Records in any state but kStateWritten are passed over, whatever their size.
  for (auto it = resources_.begin(); it != resources_.end() && bytes_held_ + needed > bound;) {
    if (it->second->state != MemoryResourceWrapper::kStateWritten) {
      ++it;
      continue;
    }
    // Readers keep their share of the body: it is released, not cleared.
    DravLog("MakeRoom", 1, "todo", "drop written key=%s, size=%llu", it->first.c_str(),
            static_cast<unsigned long long>(it->second->body_size));
    // `next` is taken before the erase, which makes `it` invalid.
    auto next = std::next(it);
    EraseLocked(it);
    it = next;
  }
  return bytes_held_ + needed <= bound;
}

// A record that is still loading (loading() not 0) or has no body gives null, the same as no
// record; the header text is copied out, so the caller needs no lock.
std::shared_ptr<StringRefImpl> MemoryCache::GetHeaderCache(const std::string& url) {
  const std::string file_name = GetResourceFileName(url);
  std::lock_guard<std::mutex> hold(resource_lock_);
  auto it = resources_.find(file_name);
  if (it == resources_.end())
    return nullptr;
  const MemoryResourceWrapper& record = *it->second;
  if (!record.body || record.body->loading() != 0)
    return nullptr;
  DravLog("operator()", 1, "todo", "key=%s, headers=%s", url.c_str(), record.header_text.c_str());
  return std::make_shared<StringRefImpl>(record.header_text);
}

// The reader shares the record's buffer. It stays readable after MakeRoomLocked drops the record,
// but not after RemoveMemoryResource or ClearBundleInMemory, which clear that buffer.
std::shared_ptr<ContentReader> MemoryCache::GetReaderCache(const std::string& url) {
  const std::string file_name = GetResourceFileName(url);
  DravLog("GetReaderCache", 1, "todo", "url=%s,key=%s", url.c_str(), file_name.c_str());
  std::lock_guard<std::mutex> hold(resource_lock_);
  auto it = resources_.find(file_name);
  if (it == resources_.end())
    return nullptr;
  const MemoryResourceWrapper& record = *it->second;
  const bool complete = record.body && record.body->loading() == 0;
  DravLog("operator()", 1, "todo", "found isloadingfinish=%d", complete ? 1 : 0);
  if (!complete)
    return nullptr;
  return std::make_shared<BodyMemoryReader>(record.body);
}

// `bundle_name` is not used. kStateKept records stay, and any other record's body is cleared
// before it is erased.
void MemoryCache::RemoveMemoryResource(const std::string& bundle_name, const std::string& url) {
  (void)bundle_name;
  const std::string file_name = GetResourceFileName(url);
  std::lock_guard<std::mutex> hold(resource_lock_);
  for (const auto& [key, record] : resources_)
    DravLog("operator()", 1, "todo", "key=%s,v=%p", key.c_str(),
            static_cast<void*>(record->body.get()));
  auto it = resources_.find(file_name);
  if (it != resources_.end() && it->second->state != MemoryResourceWrapper::kStateKept) {
    DravLog("operator()", 1, "todo", "found data=%p", static_cast<void*>(it->second->body.get()));
    it->second->Clear();
    EraseLocked(it);
  }
  DravLog("operator()", 1, "todo", "after remove. file.name=%s, has=%d", file_name.c_str(),
          resources_.count(file_name) ? 1 : 0);
}

// The locks are taken one after another, never nested. The URL list is copied under bundle_lock_,
// so RemoveMemoryResource, which takes resource_lock_, runs with neither lock held.
void MemoryCache::ClearBundleInMemory(const std::string& bundle_name) {
  std::list<std::string> urls;
  {
    std::lock_guard<std::mutex> hold(bundle_lock_);
    auto it = bundles_.find(bundle_name);
    if (it != bundles_.end() && it->second)
      urls = it->second->urls;
  }
  for (const std::string& url : urls)
    RemoveMemoryResource(bundle_name, url);
  {
    std::lock_guard<std::mutex> hold(bundle_lock_);
    bundles_.erase(bundle_name);
  }
  // The bundle map is never filled: the entries' own bundle names say which
  // belong to the bundle.
  int removed = 0;
  {
    std::lock_guard<std::mutex> hold(resource_lock_);
    for (auto it = resources_.begin(); it != resources_.end();) {
      MemoryResourceWrapper& record = *it->second;
      if (record.bundle_name != bundle_name || record.state == MemoryResourceWrapper::kStateKept) {
        ++it;
        continue;
      }
      record.Clear();
      auto next = std::next(it);
      EraseLocked(it);
      it = next;
      ++removed;
    }
  }
  DravLog("ClearBundleInMemory", 1, "todo", "bundle=%s, removed=%d", bundle_name.c_str(), removed);
}

// `right` writes the pending records now, on the calling thread. Otherwise at most one delayed
// pass waits at a time: exchange returns true while one is scheduled, so later calls return until
// RunDelayedPass clears flush_pending_. Example: interval 500 posts the pass to the File pump 500
// ms out; an interval of 0 or less posts it with no delay.
void MemoryCache::FlushWritePendingDelay(bool right, bool in_idle) {
  CacheConfig& config = CacheConfig::GetInstance();
  const int32_t interval = config.GetIntValue("cms_memory_flush_pending_interval");
  const int32_t max_dur = config.GetIntValue("cms_memory_flush_pending_max_dur");
  DravLog("FlushWritePendingDelay", 1, "todo",
          "FlushWritePendingDelay right=%d, in_idle=%d, interval=%d, dur=%d, now=%llu, "
          "flush_pending_=%d",
          right ? 1 : 0, in_idle ? 1 : 0, interval, max_dur,
          static_cast<unsigned long long>(CurrentTimeMs()), flush_pending_.load() ? 1 : 0);
  if (right) {
    FlushWritePending();
    return;
  }
  if (flush_pending_.exchange(true))
    return;
  const uint64_t delay = interval > 0 ? static_cast<uint64_t>(interval) : 0;
  kro::RunOnTaskPump(kro::GetTaskPump(kro::kFileThread),
                     kro::MakeRunnableTask([this, in_idle, max_dur, interval] {
                       RunDelayedPass(in_idle, max_dur, interval);
                     }),
                     false, delay);
}

// Pending records are collected under the lock and written after it is let go, as each write takes
// resource_lock_ on the IO pump; a record removed or replaced meanwhile is skipped there.
void MemoryCache::FlushWritePending() {
  std::vector<PendingWrite> pending;
  {
    std::lock_guard<std::mutex> hold(resource_lock_);
    for (const auto& [file_name, record] : resources_) {
      if (record->state == MemoryResourceWrapper::kStateWritePending)
        pending.push_back({file_name, record});
    }
  }
  for (const PendingWrite& entry : pending)
    WritePendingEntry(entry.file_name, entry.record);
}

// Writes pending records one by one; an idle pass stops once max_dur ms are spent. Example:
// max_dur 50, the first write ends at 30 ms and the pass goes on, the second ends at 60 ms and the
// pass stops, leaving the rest pending for a later pass.
void MemoryCache::RunDelayedPass(bool in_idle, int32_t max_dur, int32_t interval) {
  const uint64_t start = CurrentTimeMs();
  DravLog("operator()", 1, "todo", "FlushWritePendingDelay begin work now=%llu",
          static_cast<unsigned long long>(start));
  struct Visit {
    std::string file_name;
    std::shared_ptr<MemoryResourceWrapper> record;
    int32_t state;
  };
  std::vector<Visit> visits;
  {
    std::lock_guard<std::mutex> hold(resource_lock_);
    for (const auto& [file_name, record] : resources_)
      visits.push_back({file_name, record, record->state});
  }
  // The state is the one seen when the snapshot was taken; WritePendingEntry checks it again
  // before writing.
  for (const Visit& visit : visits) {
    DravLog("operator()", 1, "todo", "key=%s, rn=%d", visit.file_name.c_str(), visit.state);
    if (visit.state != MemoryResourceWrapper::kStateWritePending)
      continue;
    WritePendingEntry(visit.file_name, visit.record);
    const uint32_t spent = static_cast<uint32_t>(CurrentTimeMs() - start);
    // Only an idle pass with max_dur of 0 or more has a budget; with max_dur 0 it stops after each
    // single write.
    if (in_idle && max_dur >= 0 && spent >= static_cast<uint32_t>(max_dur)) {
      DravLog("operator()", 1, "todo",
              "saving resource reach max dur, wait for a while dur=%d, res=%s", max_dur,
              visit.file_name.c_str());
      const uint64_t delay = interval > 0 ? static_cast<uint64_t>(interval) : 0;
      // The next pass comes through FlushWritePendingDelay, which waits `interval` again before
      // posting RunDelayedPass, so with interval 500 it starts about 1000 ms later. If another
      // caller schedules a pass first, this call finds flush_pending_ set and does nothing.
      kro::RunOnTaskPump(kro::GetTaskPump(kro::kFileThread),
                         kro::MakeRunnableTask([this] { FlushWritePendingDelay(false, true); }),
                         false, delay);
      flush_pending_.store(false);
      return;
    }
  }
  // Done: a later delayed flush may be scheduled again.
  flush_pending_.store(false);
}

// `rc` and `record` are captured by reference, which relies on the call with `true` running the
// task to its end before it returns.
int32_t MemoryCache::WriteOnIOPump(const std::string& file_name,
                                   const MemoryResourceWrapper& record) {
  int32_t rc = 0;
  kro::RunOnTaskPump(kro::GetTaskPump(kro::kIOThread), kro::MakeRunnableTask([&] {
                       rc = ResourceServiceImpl::GetInstance().SaveMemResourceSync(
                           file_name, record.header_text, record.body, record.body_size,
                           record.bundle_name, record.version, std::string());
                     }),
                     true, 0);
  return rc;
}

// True only when this call wrote the record. A failed save leaves it pending for a later pass. A
// success marks it kStateWritten, which lets MakeRoomLocked drop it, unless its state changed
// during the save.
bool MemoryCache::WritePendingEntry(const std::string& file_name,
                                    const std::shared_ptr<MemoryResourceWrapper>& record) {
  bool written = false;
  kro::RunOnTaskPump(kro::GetTaskPump(kro::kIOThread), kro::MakeRunnableTask([&] {
                       // Writes run one at a time on this pump, so an entry
                       // checked here is written once; a removed or replaced
                       // one is not written at all.
                       {
                         std::lock_guard<std::mutex> hold(resource_lock_);
                         auto it = resources_.find(file_name);
                         if (it == resources_.end() || it->second != record ||
                             record->state != MemoryResourceWrapper::kStateWritePending)
                           return;
                       }
                       const int32_t rc = ResourceServiceImpl::GetInstance().SaveMemResourceSync(
                           file_name, record->header_text, record->body, record->body_size,
                           record->bundle_name, record->version, std::string());
                       if (rc < 0) {
                         DravLog("operator()", 3, "todo",
                                 "write failed, kept pending. key=%s, ret=%ld", file_name.c_str(),
                                 static_cast<long>(rc));
                         return;
                       }
                       std::lock_guard<std::mutex> hold(resource_lock_);
                       if (record->state == MemoryResourceWrapper::kStateWritePending)
                         record->state = MemoryResourceWrapper::kStateWritten;
                       written = true;
                     }),
                     true, 0);
  return written;
}

bool MemoryCache::HasMemoryResource(const std::string& file_name) {
  std::lock_guard<std::mutex> hold(resource_lock_);
  return resources_.find(file_name) != resources_.end();
}

uint64_t MemoryCache::memory_bytes() {
  std::lock_guard<std::mutex> hold(resource_lock_);
  return bytes_held_;
}

// -1 when no record has that file name.
int32_t MemoryCache::GetStateForTesting(const std::string& file_name) {
  std::lock_guard<std::mutex> hold(resource_lock_);
  auto it = resources_.find(file_name);
  return it == resources_.end() ? -1 : it->second->state;
}

// Bodies are not cleared, so readers handed out earlier keep their data.
void MemoryCache::ResetForTesting() {
  {
    std::lock_guard<std::mutex> hold(resource_lock_);
    resources_.clear();
    bytes_held_ = 0;
  }
  {
    std::lock_guard<std::mutex> hold(bundle_lock_);
    bundles_.clear();
  }
  flush_pending_.store(false);
}

}  // namespace drav::cache
