// The prefetch cache: responses a prefetcher has started to fetch, keyed by
// the hash of their lookup key, so that a reader can consume a response
// while it is still arriving. A cache lookup asks it first. The producer
// (a prefetcher) makes a PrecacheResourceData, inserts it (AddResource) and
// drives it: StartResponse with the header, AppendData, then Complete or
// Fail; every change wakes the readers waiting on the record.
//
// Locks: the cache lock guards the store and the event table, a record's
// lock guards the record. The cache lock may be held while a record lock is
// taken, never the reverse.

#ifndef DRAV_CACHE_PREFETCH_CACHE_H_
#define DRAV_CACHE_PREFETCH_CACHE_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "drav/cache/resource_impl.h"
#include "drav/cache/string_ref_impl.h"
#include "drav/network/io_buffer.h"

namespace drav::cache {

// How long a reader waits for a response header, and for more body data.
inline constexpr int64_t kPrefetchHeaderWaitMs = 5'000;
inline constexpr int64_t kPrefetchReadWaitMs = 30'000;

// One response in flight, shared by the store and by every PrecacheResource
// made from it.
class PrecacheResourceData {
 public:
  // write status
  static constexpr int32_t kWriteNone = 0;
  static constexpr int32_t kWriteStarted = 1;
  static constexpr int32_t kWriteReceiving = 2;
  static constexpr int32_t kWriteFailed = 3;
  static constexpr int32_t kWriteComplete = 4;
  // read status
  static constexpr uint32_t kReadNone = 0;
  static constexpr uint32_t kReadReading = 1;
  static constexpr uint32_t kReadAbandoned = 2;

  // A record for `url`, looked up by `key`; a complete response stays usable
  // for `max_age_seconds`.
  PrecacheResourceData(const std::string& url, const std::string& key, int32_t max_age_seconds);
  ~PrecacheResourceData();

  PrecacheResourceData(const PrecacheResourceData&) = delete;
  PrecacheResourceData& operator=(const PrecacheResourceData&) = delete;

  // Producer side. Each wakes the waiting readers.
  // The response began with its raw header (status 1).
  void StartResponse(const std::string& header_text);
  // A body buffer arrived (status 2).
  void AppendData(std::shared_ptr<net::IOBuffer> buffer);
  // The response is whole (status 4); its age counts from now.
  void Complete();
  // The response failed (status 3).
  void Fail();

  // Reader side.
  // Copies from the first queued buffer only: the count, or -1 when no
  // usable data is left, the response failed or the wait for data timed out
  // (the read status is then 2).
  int32_t Read(char* dest, uint32_t length);
  // The header text; while no response has begun, waits once for a change
  // (at most the header wait) and answers empty on timeout.
  std::string ResponseHeader();
  // False once the response failed or a complete response reached its max
  // age.
  bool IsResponseDataValid();

  uint32_t read_status() const { return read_status_.load(); }
  void set_read_status(uint32_t status);
  int32_t write_status();
  const std::string& url() const { return url_; }
  const std::string& key() const { return key_; }

  // Shorter waits for tests.
  void SetWaitsForTesting(int64_t header_wait_ms, int64_t read_wait_ms);

 private:
  // Copies from the first queued buffer; record lock held.
  int32_t DoRead(char* dest, uint32_t length);

  struct QueuedBuffer {
    std::shared_ptr<net::IOBuffer> buffer;
    uint32_t size = 0;
    uint32_t offset = 0;
  };

  // Wakes the readers; lock_ held.
  void SignalLocked();

  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t changes_ = 0;  // Counts signals, so a wait sees a real one; guarded by lock_.
  int32_t write_status_ = kWriteNone;  // Guarded by lock_.
  std::atomic<uint32_t> read_status_{kReadNone};
  const int32_t max_age_;
  const std::string url_;
  const std::string key_;
  double end_time_ = 0;             // MonotonicSeconds at completion; guarded by lock_.
  std::string header_text_;         // Guarded by lock_.
  std::deque<QueuedBuffer> queue_;  // Guarded by lock_.
  int64_t header_wait_ms_ = kPrefetchHeaderWaitMs;  // Guarded by lock_.
  int64_t read_wait_ms_ = kPrefetchReadWaitMs;      // Guarded by lock_.
};

// A resource read from a prefetched response (reason 1, no body file).
class PrecacheResource : public ResourceImpl {
 public:
  explicit PrecacheResource(std::shared_ptr<PrecacheResourceData> data);
  ~PrecacheResource() override;

  // PrecacheResourceData::Read.
  int32_t Read(char* dest, uint32_t length) override;
  // A copy of the response header, made at the first call and kept.
  const StringRefImpl* GetRawHeader() override;

 private:
  std::shared_ptr<PrecacheResourceData> data_;
  std::unique_ptr<StringRefImpl> header_;
};

class PrefetchCache {
 public:
  // Events counted per key.
  enum Event : int32_t {
    kEventInvalid = 9,
    kEventAlreadyRead = 10,
    kEventWaitHeader = 11,
    kEventEmptyHeader = 12,
    kEventHeaderFound = 13,
    kEventHeaderTimeout = 14,
  };
  static constexpr uint64_t kIdleClearIntervalMs = 300'000;

  // The one cache, made on first use; making it runs ClearIdleCache once.
  static PrefetchCache& GetInstance();

  PrefetchCache();
  ~PrefetchCache();

  PrefetchCache(const PrefetchCache&) = delete;
  PrefetchCache& operator=(const PrefetchCache&) = delete;

  // A new resource over the key's response when it is valid, not read yet
  // and has a header (waiting for it if needed); else null.
  std::shared_ptr<ResourceImpl> GetResource(const std::string& key);
  // Marks the key's response abandoned; true when the key has an entry.
  bool AbandonResource(const std::string& key);
  // Drops entries that are no longer valid and not being read; repeats
  // every kIdleClearIntervalMs on the work pump while the store is not
  // empty.
  void ClearIdleCache();

  // Producer side: stores `data` under the hash of its key, replacing any
  // entry of that hash. A store that was empty starts the idle clearing.
  void AddResource(std::shared_ptr<PrecacheResourceData> data);

  // Counts `event` for `key` (not for an empty key). Takes the cache lock:
  // never call it holding a record lock.
  void OnEvent(const std::string& key, int32_t event);

  // The count of `event` for `key`.
  int32_t GetEventCountForTesting(const std::string& key, int32_t event);
  size_t size();
  void ResetForTesting();

 private:
  static constexpr size_t kEventCount = 15;

  // The idle clearing's delayed run.
  void RunScheduledClear();

  std::mutex lock_;
  std::map<uint64_t, std::shared_ptr<PrecacheResourceData>> store_;  // Guarded by lock_.
  std::map<std::string, std::array<int32_t, kEventCount>> events_;   // Guarded by lock_.
  bool clear_scheduled_ = false;                                     // Guarded by lock_.
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_PREFETCH_CACHE_H_
