/*
 * Keeps responses that a prefetcher is still fetching so that a later lookup can read them while
 * they arrive. A PrecacheResourceData record is filled by a producer thread and drained by a
 * reader, both under the record's mutex. A condition variable and a change counter wake readers on
 * each producer call. PrefetchCache maps the hash of a key to a shared record and hands out
 * PrecacheResource wrappers over it. It also counts lookup events per key string and drops invalid
 * entries from a task it schedules on the work pump. Record methods that log events release their
 * record lock before OnEvent takes the cache lock.
 */
#include "drav/cache/prefetch_cache.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"
#include "drav/common/drav_utils.h"
#include "drav/common/kro/task_pump.h"

namespace drav::cache {

PrecacheResourceData::PrecacheResourceData(const std::string& url,
                                           const std::string& key,
                                           int32_t max_age_seconds)
    : max_age_(max_age_seconds), url_(url), key_(key) {}

PrecacheResourceData::~PrecacheResourceData() = default;

// Bumping the counter before notifying lets each waiter compare it with the value it saw before
// waiting, and so tell a real change from a spurious wakeup.
void PrecacheResourceData::SignalLocked() {
  ++changes_;
  changed_.notify_all();
}

void PrecacheResourceData::StartResponse(const std::string& header_text) {
  std::lock_guard<std::mutex> hold(lock_);
  header_text_ = header_text;
  // Only the first step is recorded here: a header that comes after data, completion or failure
  // replaces the text but leaves the status as it was.
  if (write_status_ == kWriteNone)
    write_status_ = kWriteStarted;
  SignalLocked();
}

void PrecacheResourceData::AppendData(std::shared_ptr<net::IOBuffer> buffer) {
  std::lock_guard<std::mutex> hold(lock_);
  QueuedBuffer queued;
  // A null buffer is still queued, with size 0, and DoRead later refuses it; a size above
  // UINT32_MAX is clamped to fit the 32-bit size field.
  if (buffer) {
    const size_t size = buffer->size();
    queued.size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  }
  queued.buffer = std::move(buffer);
  queue_.push_back(std::move(queued));
  // Data that arrives after Complete or Fail is queued but does not change the status.
  if (write_status_ == kWriteNone || write_status_ == kWriteStarted)
    write_status_ = kWriteReceiving;
  SignalLocked();
}

void PrecacheResourceData::Complete() {
  std::lock_guard<std::mutex> hold(lock_);
  write_status_ = kWriteComplete;
  // The age that IsResponseDataValid checks counts from this moment, not from insertion into the
  // cache.
  end_time_ = MonotonicSeconds();
  SignalLocked();
}

void PrecacheResourceData::Fail() {
  std::lock_guard<std::mutex> hold(lock_);
  // Queued buffers are left in place, but Read refuses a failed record before it looks at the
  // queue.
  write_status_ = kWriteFailed;
  SignalLocked();
}

void PrecacheResourceData::set_read_status(uint32_t status) {
  std::lock_guard<std::mutex> hold(lock_);
  read_status_.store(status);
}

int32_t PrecacheResourceData::write_status() {
  std::lock_guard<std::mutex> hold(lock_);
  return write_status_;
}

void PrecacheResourceData::SetWaitsForTesting(int64_t header_wait_ms, int64_t read_wait_ms) {
  std::lock_guard<std::mutex> hold(lock_);
  header_wait_ms_ = header_wait_ms;
  read_wait_ms_ = read_wait_ms;
}

bool PrecacheResourceData::IsResponseDataValid() {
  std::lock_guard<std::mutex> hold(lock_);
  DravLog("IsResponseDataValid", 1, "prefetch",
          "PrefetchResourceData::IsResponseDataValid write_status_:%d this:%p", write_status_,
          static_cast<void*>(this));
  if (write_status_ == kWriteFailed)
    return false;
  // Example: with max_age_ 10 and completion at 100.0 s, a check at 109.99 s floors to 9 and is
  // valid, and one at 110.01 s floors to 10 and is not. A response that is still in progress
  // counts as valid.
  if (write_status_ == kWriteComplete) {
    const int32_t time_span = static_cast<int32_t>(std::floor(MonotonicSeconds() - end_time_));
    DravLog("IsResponseDataValid", 1, "DRAV",
            "PrecacheResourceData::IsResponseDataValid time_span=%d age=%d  ", time_span, max_age_);
    return time_span < max_age_;
  }
  return true;
}

std::string PrecacheResourceData::ResponseHeader() {
  std::unique_lock<std::mutex> hold(lock_);
  DravLog("ResponseHeader", 1, "DRAV",
          "PrecacheResourceData get Header try lock status=%d  this:%p", write_status_,
          static_cast<void*>(this));
  // Only a response that has not started waits. Once it has started, failed or completed, the
  // current text is returned at once, and after an early Fail that text is empty.
  if (write_status_ == kWriteNone) {
    // Events take the cache lock, which is never waited for under a record
    // lock.
    // A change while the lock is let go counts as the signal waited for.
    const uint64_t seen = changes_;
    hold.unlock();
    PrefetchCache::GetInstance().OnEvent(key_, PrefetchCache::kEventWaitHeader);
    hold.lock();
    // Any producer call ends this wait, Fail included, so a signalled wait can still return an
    // empty header. The wait happens once and is not retried in a loop.
    const bool signalled = changed_.wait_for(hold, std::chrono::milliseconds(header_wait_ms_),
                                             [&] { return changes_ != seen; });
    if (!signalled) {
      DravLog("ResponseHeader", 1, "DRAV", "PrecacheResourceData get Header try timeout. this:%p",
              static_cast<void*>(this));
      // On timeout the text is cleared, so the caller sees an empty header, which GetResource
      // counts as kEventEmptyHeader.
      header_text_.clear();
      hold.unlock();
      PrefetchCache::GetInstance().OnEvent(key_, PrefetchCache::kEventHeaderTimeout);
      hold.lock();
    }
  }
  DravLog("ResponseHeader", 1, "DRAV", "PrecacheResourceData::ResponseHeader header:%d %p",
          static_cast<int>(header_text_.size()), static_cast<void*>(this));
  return header_text_;
}

int32_t PrecacheResourceData::Read(char* dest, uint32_t length) {
  std::unique_lock<std::mutex> hold(lock_);
  DravLog("Read", 1, "DRAV", "PrecacheResourceData::Read  status=%d  %p", write_status_,
          static_cast<void*>(this));
  // With no response yet, a failure, or a finished response with nothing left, the call returns
  // without waiting and marks the record abandoned, so later lookups refuse it.
  if (write_status_ == kWriteNone || write_status_ == kWriteFailed ||
      (write_status_ == kWriteComplete && queue_.empty())) {
    read_status_.store(kReadAbandoned);
    return -1;
  }
  // The producer may stall for good: the wait for data is bounded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(read_wait_ms_);
  // The deadline is fixed before the loop, so repeated wakeups that bring no data still end within
  // read_wait_ms_ overall.
  while (write_status_ == kWriteStarted || (write_status_ == kWriteReceiving && queue_.empty())) {
    DravLog("Read", 1, "DRAV", "PrecacheResourceData::Read no data , waiting.  status=%d  %p",
            write_status_, static_cast<void*>(this));
    const uint64_t seen = changes_;
    if (!changed_.wait_until(hold, deadline, [&] { return changes_ != seen; })) {
      DravLog("Read", 3, "DRAV", "PrecacheResourceData::Read wait timeout. status=%d  %p",
              write_status_, static_cast<void*>(this));
      read_status_.store(kReadAbandoned);
      return -1;
    }
    // Unlike the timeout path, this exit leaves the read status unchanged.
    if (write_status_ == kWriteFailed || (write_status_ == kWriteComplete && queue_.empty())) {
      DravLog("Read", 1, "DRAV", "PrecacheResourceData::Read wait and status change, skip read %p",
              static_cast<void*>(this));
      return -1;
    }
  }
  DravLog("Read", 1, "DRAV", "PrecacheResourceData::Read continue read,  status=%d  %p",
          write_status_, static_cast<void*>(this));
  // From here on GetResource refuses the record and ClearIdleCache keeps it.
  read_status_.store(kReadReading);
  return DoRead(dest, length);
}

int32_t PrecacheResourceData::DoRead(char* dest, uint32_t length) {
  DravLog("DoRead", 1, "DRAV", "PrecacheResourceData::DoRead  status=%d  %p", write_status_,
          static_cast<void*>(this));
  // Read reaches this point only with a non-empty queue: each way out of its checks leaves the
  // status at receiving or complete with buffers queued.
  QueuedBuffer& front = queue_.front();
  // The null entry is not popped, so every later read fails here as well.
  if (!front.buffer) {
    DravLog("DoRead", 1, "DRAV", "PrecacheResourceData::DoRead buffer error.");
    read_status_.store(kReadAbandoned);
    return -1;
  }
  // A count must fit the signed result.
  const uint32_t wanted = std::min<uint32_t>(length, INT32_MAX);
  // offset stays below size while a buffer is at the front, because a read that would reach its
  // end pops the buffer instead.
  const uint32_t available = front.size - front.offset;
  DravLog("DoRead", 1, "DRAV",
          "PrecacheResourceData::Read response_ size=%d av:%d n:%ld, buffer:%p , this:%p",
          static_cast<int>(queue_.size()), static_cast<int>(available), static_cast<long>(wanted),
          static_cast<void*>(front.buffer->data()), static_cast<void*>(this));
  // Example with a 5-byte buffer: a read of 3 copies 3 bytes and moves the offset to 3. A read of
  // 10 then finds 2 available, copies them and pops the buffer. A read that exactly empties a
  // buffer pops it too, and a length of 0 returns 0 without moving.
  if (wanted < available) {
    memcpy(dest, front.buffer->data() + front.offset, wanted);
    front.offset += wanted;
    DravLog("DoRead", 1, "DRAV", "PrecacheResourceData::DoRead 2 copysize=%ld offset=%d, %p",
            static_cast<long>(wanted), static_cast<int>(front.offset), static_cast<void*>(this));
    return static_cast<int32_t>(wanted);
  }
  if (available > 0)
    memcpy(dest, front.buffer->data() + front.offset, available);
  queue_.pop_front();
  DravLog("DoRead", 1, "DRAV", "PrecacheResourceData::DoRead 1 copysize=%d , %p",
          static_cast<int>(available), static_cast<void*>(this));
  return static_cast<int32_t>(available);
}

PrecacheResource::PrecacheResource(std::shared_ptr<PrecacheResourceData> data)
    : ResourceImpl(std::string(), data->url(), 0, 0, 1), data_(std::move(data)) {
  DravLog("PrecacheResource", 1, "prefetch",
          "PrecacheResource::PrecacheResource prefetch_resource_data:%p  this:%p",
          static_cast<void*>(data_.get()), static_cast<void*>(this));
}

PrecacheResource::~PrecacheResource() {
  DravLog("~PrecacheResource", 1, "prefetch",
          "PrecacheResource::~PrecacheResource prefetch_resource_data:%p this:%p",
          static_cast<void*>(data_.get()), static_cast<void*>(this));
}

int32_t PrecacheResource::Read(char* dest, uint32_t length) {
  return data_->Read(dest, length);
}

const StringRefImpl* PrecacheResource::GetRawHeader() {
  // The first call may block in ResponseHeader for up to the header wait. Later calls return the
  // same object even if the record's header changes.
  if (!header_)
    header_ = std::make_unique<StringRefImpl>(data_->ResponseHeader());
  return header_.get();
}

PrefetchCache& PrefetchCache::GetInstance() {
  // Never destroyed: pump tasks may still reach it while the process ends.
  static PrefetchCache* const instance = [] {
    auto* cache = new PrefetchCache;
    // On a new instance the store is empty, so this returns before scheduling anything;
    // AddResource starts the clearing.
    cache->ClearIdleCache();
    return cache;
  }();
  return *instance;
}

PrefetchCache::PrefetchCache() = default;

PrefetchCache::~PrefetchCache() = default;

std::shared_ptr<ResourceImpl> PrefetchCache::GetResource(const std::string& key) {
  // Keys with equal hashes share one entry.
  const uint64_t hash = HashString131(key);
  std::shared_ptr<PrecacheResourceData> data;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = store_.find(hash);
    if (it == store_.end())
      return nullptr;
    data = it->second;
  }
  // The cache lock is already released here because ResponseHeader may call OnEvent, which takes
  // it again, and std::mutex is not recursive.
  if (!data)
    return nullptr;
  if (!data->IsResponseDataValid()) {
    OnEvent(key, kEventInvalid);
    return nullptr;
  }
  // Once a reader has started, or the entry was abandoned, the response is not handed out again.
  // Resources made before the first read all share the same record.
  if (data->read_status() != PrecacheResourceData::kReadNone) {
    OnEvent(key, kEventAlreadyRead);
    return nullptr;
  }
  // This may block for up to the record's header wait when no response has begun.
  const std::string header = data->ResponseHeader();
  const int32_t event = header.empty() ? kEventEmptyHeader : kEventHeaderFound;
  OnEvent(key, event);
  DravLog("GetResource", 3, "prefetch", " event:%d  request_hash:%d key:%s data:%p ", event,
          static_cast<int>(hash), key.c_str(), static_cast<void*>(data.get()));
  if (header.empty())
    return nullptr;
  return std::make_shared<PrecacheResource>(std::move(data));
}

bool PrefetchCache::AbandonResource(const std::string& key) {
  const uint64_t hash = HashString131(key);
  std::shared_ptr<PrecacheResourceData> data;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = store_.find(hash);
    if (it == store_.end())
      return false;
    data = it->second;
  }
  // The entry stays in the store, and the abandoned status only makes later lookups report
  // kEventAlreadyRead. A null entry still counts as found.
  if (data)
    data->set_read_status(PrecacheResourceData::kReadAbandoned);
  return true;
}

void PrefetchCache::ClearIdleCache() {
  std::lock_guard<std::mutex> hold(lock_);
  // An empty store ends the repeating chain here, before another run is scheduled. A store that
  // the loop below empties still schedules one more run.
  if (store_.empty())
    return;
  const size_t before = store_.size();
  // The record lock is taken under the cache lock here, which is the permitted order. For example,
  // a failed record is dropped unless its read status is kReadReading, in which case it stays
  // until that status changes.
  for (auto it = store_.begin(); it != store_.end();) {
    PrecacheResourceData* data = it->second.get();
    if (data && !data->IsResponseDataValid() &&
        data->read_status() != PrecacheResourceData::kReadReading) {
      DravLog("ClearIdleCache", 1, "prefetch", "clean data:%p", static_cast<void*>(data));
      it = store_.erase(it);
    } else {
      ++it;
    }
  }
  DravLog("ClearIdleCache", 1, "prefetch", "clear %zu -> %zu", before, store_.size());
  // One delayed run at a time, however often the clearing is called.
  if (clear_scheduled_)
    return;
  clear_scheduled_ = true;
  // The task captures this, which GetInstance never destroys.
  kro::RunOnTaskPump(kro::GetTaskPump(kro::kWorkThread),
                     kro::MakeRunnableTask([this] { RunScheduledClear(); }), false,
                     kIdleClearIntervalMs);
}

void PrefetchCache::RunScheduledClear() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The flag is cleared first so that the ClearIdleCache below can schedule the next run.
    clear_scheduled_ = false;
  }
  ClearIdleCache();
}

void PrefetchCache::AddResource(std::shared_ptr<PrecacheResourceData> data) {
  if (!data)
    return;
  const uint64_t hash = HashString131(data->key());
  bool start_clearing = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // This replaces any record with the same hash; resources already made over the old record keep
    // it alive through their shared pointer.
    store_[hash] = std::move(data);
    start_clearing = !clear_scheduled_;
  }
  // The clearing stops once it finds the store empty; a new entry restarts it.
  if (start_clearing)
    ClearIdleCache();
}

void PrefetchCache::OnEvent(const std::string& key, int32_t event) {
  // Counts are kept per key string, not per hash. An empty key, or an event outside 0 to
  // kEventCount-1, is ignored.
  if (key.empty() || event < 0 || static_cast<size_t>(event) >= kEventCount)
    return;
  std::lock_guard<std::mutex> hold(lock_);
  auto it = events_.find(key);
  if (it == events_.end())
    it = events_.emplace(key, std::array<int32_t, kEventCount>{}).first;
  ++it->second[static_cast<size_t>(event)];
  DravLog("OnEvent", 3, "prefetch", "event:%d", event);
}

int32_t PrefetchCache::GetEventCountForTesting(const std::string& key, int32_t event) {
  if (event < 0 || static_cast<size_t>(event) >= kEventCount)
    return 0;
  std::lock_guard<std::mutex> hold(lock_);
  auto it = events_.find(key);
  // An unknown key or an out-of-range event reads as 0.
  return it == events_.end() ? 0 : it->second[static_cast<size_t>(event)];
}

size_t PrefetchCache::size() {
  std::lock_guard<std::mutex> hold(lock_);
  return store_.size();
}

void PrefetchCache::ResetForTesting() {
  std::lock_guard<std::mutex> hold(lock_);
  // clear_scheduled_ is left as it is, so a run already pending on the pump still happens.
  store_.clear();
  events_.clear();
}

}  // namespace drav::cache
