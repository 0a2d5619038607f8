// The memory cache: resources of a freshly parsed web bundle kept in memory
// before their files reach the disk cache. The web bundle parser adds each
// body with its header text (state 3, "write pending"); the resource reader
// serves such a resource from memory; a flush writes the pending entries
// through the resource service on the IO pump and marks them written
// (state 4).
//
// The cache is bounded by CacheConfig::max_memory_cache_bytes (body bytes):
// an add that would pass the bound first drops written entries, and a body
// that still does not fit is written to disk at once instead of being kept.
//
// Locks: the resource lock guards the resource map, the bundle lock the
// bundle map; no operation holds both, and none waits for the IO pump while
// holding either (IO-pump work takes them).

#ifndef DRAV_CACHE_MEMORY_CACHE_H_
#define DRAV_CACHE_MEMORY_CACHE_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "drav/cache/buffer_chunk.h"
#include "drav/cache/resource_impl.h"
#include "drav/cache/string_ref_impl.h"

namespace drav::cache {

// A body held as chunks, in body order. Shared by its entry and every
// reader made from it; its own lock lets a flush read it while another
// thread clears it.
class ResourceBuffer {
 public:
  // Read results.
  static constexpr int32_t kNullDest = -15;
  static constexpr int32_t kOffsetPastEnd = -5;

  // An empty buffer.
  ResourceBuffer();
  // One chunk holding a copy of `length` bytes at `data`.
  ResourceBuffer(const void* data, uint32_t length);
  ~ResourceBuffer();

  ResourceBuffer(const ResourceBuffer&) = delete;
  ResourceBuffer& operator=(const ResourceBuffer&) = delete;

  // Appends a chunk with a copy of `length` bytes.
  void Append(const void* data, uint32_t length);

  // Copies up to `length` bytes at `offset` into `dest`, across chunks: the
  // count, 0 at the end or for an empty body, kOffsetPastEnd past the end,
  // kNullDest for a null `dest`.
  int32_t Read(void* dest, uint32_t length, uint32_t offset);
  // Frees the bytes; the buffer then reads as empty.
  void Clear();

  uint32_t total();
  // 0 when the body is complete; nothing in the cache stores another value.
  int32_t loading() const { return loading_.load(); }

 private:
  std::atomic<int32_t> loading_{0};
  std::mutex lock_;
  std::vector<std::unique_ptr<BufferChunk>> chunks_;  // Guarded by lock_.
  uint32_t total_ = 0;                                // Guarded by lock_.
};

// Reads a body that the memory cache holds (type 2); a reader keeps its
// share of the buffer, so it stays readable after its entry is removed (an
// entry's removal clears the bytes: the reader then reads nothing).
class BodyMemoryReader : public ContentReader {
 public:
  // Read result for a reader without a buffer.
  static constexpr int32_t kNoBuffer = -16;

  explicit BodyMemoryReader(std::shared_ptr<ResourceBuffer> buffer);
  ~BodyMemoryReader() override;

  // ResourceBuffer::Read at the low 32 bits of `offset`; kNoBuffer without
  // a buffer.
  int32_t Read(void* dest, uint32_t length, uint64_t offset) override;
  int32_t GetType() const override;

 private:
  std::shared_ptr<ResourceBuffer> buffer_;
};

// One in-memory resource.
struct MemoryResourceWrapper {
  // Entry states the cache acts on.
  static constexpr int32_t kStateKept = 2;  // Not removed by RemoveMemoryResource.
  static constexpr int32_t kStateWritePending = 3;
  static constexpr int32_t kStateWritten = 4;

  // Clears the body's bytes.
  void Clear();

  std::string bundle_name;
  std::string version;
  // The extra header lines for the bundle, then the caller's header text.
  std::string header_text;
  std::shared_ptr<ResourceBuffer> body;
  uint64_t body_size = 0;
  int32_t state = 0;  // Guarded by the cache's resource lock.
};

class MemoryCache {
 public:
  // The one cache, made on first use.
  static MemoryCache& GetInstance();

  MemoryCache(const MemoryCache&) = delete;
  MemoryCache& operator=(const MemoryCache&) = delete;

  // Adds a copy of the body under the URL's file name. Return 0.
  int AddMemoryResourceByUrl(int state,
                             const std::string& url,
                             const void* data,
                             uint32_t length,
                             const std::string& header_text,
                             const std::string& bundle_name,
                             const std::string& version);
  // Adds a copy of the body under `file_name`, replacing any entry of that
  // name. When the body would pass the bound, written entries are dropped
  // first; a body that still does not fit is written to disk at once (on
  // the IO pump) and not kept. Returns 0.
  int AddMemoryResourceByFileName(int state,
                                  const std::string& file_name,
                                  const void* data,
                                  uint32_t length,
                                  const std::string& header_text,
                                  const std::string& bundle_name,
                                  const std::string& version);

  // The entry's header text, or null when the URL's body is not held whole.
  std::shared_ptr<StringRefImpl> GetHeaderCache(const std::string& url);
  // A reader over the entry's body, or null when it is not held whole.
  std::shared_ptr<ContentReader> GetReaderCache(const std::string& url);

  // Clears and removes the URL's entry unless its state is 2. The bundle
  // name is not used.
  void RemoveMemoryResource(const std::string& bundle_name, const std::string& url);
  // Removes every entry of the bundle (state 2 excepted).
  void ClearBundleInMemory(const std::string& bundle_name);

  // `right` writes every pending entry now; otherwise one delayed pass is
  // scheduled on the file pump (none while one is). `in_idle` lets a delayed
  // pass stop after its time budget and go on later.
  void FlushWritePendingDelay(bool right, bool in_idle);

  bool HasMemoryResource(const std::string& file_name);

  // Body bytes held now.
  uint64_t memory_bytes();
  // The state of the entry of `file_name`, or -1 when there is none.
  int32_t GetStateForTesting(const std::string& file_name);
  bool flush_pending_for_testing() const { return flush_pending_.load(); }
  // Drops every entry and the pending mark.
  void ResetForTesting();

 private:
  struct BundleUrls {
    std::list<std::string> urls;
  };
  struct PendingWrite {
    std::string file_name;
    std::shared_ptr<MemoryResourceWrapper> record;
  };

  using ResourceMap = std::unordered_map<std::string, std::shared_ptr<MemoryResourceWrapper>>;

  MemoryCache();
  ~MemoryCache();

  // Writes every pending entry now.
  void FlushWritePending();
  // One delayed pass (file pump).
  void RunDelayedPass(bool in_idle, int32_t max_dur, int32_t interval);
  // Writes `record` through the resource service on the IO pump (inline when
  // on it, else waiting for it): the service's result. No lock of the cache
  // may be held.
  static int32_t WriteOnIOPump(const std::string& file_name, const MemoryResourceWrapper& record);
  // On the IO pump: writes `record` when the map still holds it under
  // `file_name` in state 3, and marks it written when the write succeeded.
  // True when it was written.
  bool WritePendingEntry(const std::string& file_name,
                         const std::shared_ptr<MemoryResourceWrapper>& record);
  // Erases the entry at `it`, keeping the byte count; resource lock held.
  void EraseLocked(ResourceMap::iterator it);
  // Drops written entries until `needed` more bytes fit the bound (or none
  // is left); resource lock held. True when they fit.
  bool MakeRoomLocked(uint64_t needed, uint64_t bound);

  std::atomic<bool> flush_pending_{false};

  std::mutex resource_lock_;
  ResourceMap resources_;    // Guarded by resource_lock_.
  uint64_t bytes_held_ = 0;  // Body bytes of resources_; guarded by resource_lock_.

  std::mutex bundle_lock_;
  std::unordered_map<std::string, std::shared_ptr<BundleUrls>>
      bundles_;  // Guarded by bundle_lock_.
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_MEMORY_CACHE_H_
