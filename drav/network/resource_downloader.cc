/*
 * Runs the downloader's queue and its NetworkTaskListener side. AddTask and the retry path put
 * tasks in queue_; TryDownload moves them into running_, each paired with the service's
 * NetworkTask, and every service callback finds its entry by that pointer. OnReceiveResponse
 * decides for each attempt whether the body is kept, OnReceiveData stores it in memory, in a
 * staging file or in the parser, and OnFinish or OnError end the attempt through CompleteLocked or
 * FailLocked. queue_, running_ and each task's DownloadStaging change only under lock_, except the
 * atomic reported flag. The onFinish and onError calls these paths make are gathered as Outcomes
 * and delivered after the lock is released, and OnFinish and OnError then call TryDownload to fill
 * the freed slot.
 */
#include "drav/network/resource_downloader.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/resource_service.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"
#include "drav/common/drav_utils.h"
#include "drav/common/kro/task_pump.h"
#include "drav/drav_parser/drav_package_parser.h"
#include "drav/drav_parser/zip_package_parser.h"
#include "drav/network/network_request.h"
#include "drav/stats/stat_record.h"

namespace drav::net {

namespace {

// Sent as a request header on fresh attempts of prefetch tasks, and added to their stored response
// headers, which a saved web resource carries.
constexpr char kPrefetchHeader[] = "x-drav-by";
constexpr char kPrefetchValue[] = "prefetch";
// How much of a staging file is read and handed to the parser at a time.
constexpr size_t kStagingPiece = 64 * 1024;

// The "statid" of the next "traffic" record.
std::atomic<int64_t> g_next_traffic_id{0};

// Digits after leading white space, up to the first non-digit; none gives
// 0. A number beyond 64 bits gives the largest value, which every cap
// refuses.
uint64_t ReadUnsignedDecimal(const std::string& text) {
  // Example: "  42kb" skips two spaces and reads 4, then 2, giving 42; "-5" stops at the sign and
  // gives 0.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Checked before multiplying: value * 10 + digit would pass the maximum exactly when value >
    // (max - digit) / 10, so the result saturates and never wraps.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return std::numeric_limits<uint64_t>::max();
    value = value * 10 + digit;
  }
  return value;
}

// The first byte of a Content-Range value "bytes A-B/T" (the unit in any
// case); false for anything else.
bool ContentRangeStart(const std::string& value, uint64_t* first) {
  std::string text = TrimWhitespace(value);
  ToLowerInPlace(text);
  // On a text shorter than six characters, compare just reports a difference, so "bytes" alone
  // returns false.
  if (text.compare(0, 6, "bytes ") != 0)
    return false;
  size_t i = 6;
  while (i < text.size() && text[i] == ' ')
    ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9')
    return false;
  const size_t dash = text.find('-', i);
  if (dash == std::string::npos)
    return false;
  *first = ReadUnsignedDecimal(text.substr(i, dash - i));
  return true;
}

// The lower-case hexadecimal digest of the file, or "" when it cannot be
// read.
std::string HexDigestOfFile(const std::string& path, const EVP_MD* md) {
  // Reads the whole file through one digest context, in 64 KiB pieces; a failed open, context
  // setup, read or update gives "", which no digest can match.
  cache::CacheFile file(path);
  if (file.Open(cache::kFileModeRead) != cache::kFileOk)
    return std::string();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
    return std::string();
  std::vector<uint8_t> piece(kStagingPiece);
  for (;;) {
    const int64_t read = file.Read(piece.data(), piece.size(), cache::kAtPosition);
    if (read == cache::kFileEndOfFile)
      break;
    if (read < 0 || EVP_DigestUpdate(context.get(), piece.data(), static_cast<size_t>(read)) != 1)
      return std::string();
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    return std::string();
  // Each byte becomes two digits, high nibble first: 0x3f gives "3f".
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

// Whether the staged body has the digest the task expects: SHA-256 when
// given, else the MD5 given.
bool StagedDigestMatches(const DownloadTaskInfo& task) {
  // SHA-256 wins when both digests are set. The expected text is trimmed and lowercased, so an
  // upper-case digest still matches the lowercase output of HexDigestOfFile.
  const bool sha256 = !task.sha256_.empty();
  std::string expected = TrimWhitespace(sha256 ? task.sha256_ : task.md5_);
  ToLowerInPlace(expected);
  const std::string actual = HexDigestOfFile(task.staging_->staging_path, sha256 ? EVP_sha256() : EVP_md5());
  DravLog("StagedDigestMatches", 3, "download", "url=%s, %s expected=%s, actual=%s", task.url_.c_str(),
          sha256 ? "sha256" : "md5", expected.c_str(), actual.c_str());
  return !actual.empty() && actual == expected;
}

// Releases the staging file object before deleting the path; each step does nothing when there is
// no file object or no path.
void CloseAndDeleteStaging(DownloadStaging& staging) {
  staging.staging_file.reset();
  if (!staging.staging_path.empty())
    cache::DeleteFileAtPath(staging.staging_path);
}

// Truncates toward zero: 12.9 gives 12, and -0.5 gives 0.
int ToMs(double ms) {
  return static_cast<int>(ms);
}

}  // namespace

ResourceDownloader& ResourceDownloader::GetInstance() {
  // Never destroyed: the network service's thread and the pumps may still
  // call into it while the process exits.
  static ResourceDownloader* downloader = new ResourceDownloader();
  return *downloader;
}

ResourceDownloader::ResourceDownloader() {
  // Downloads that waited for a service start when one is installed.
  service_callback_id_ = NetworkService::AddServiceInstalledCallback([this] { TryDownload(); });
}

ResourceDownloader::~ResourceDownloader() {
  NetworkService::RemoveServiceInstalledCallback(service_callback_id_);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  queue_.clear();
  running_.clear();
}

void ResourceDownloader::AddTask(std::shared_ptr<DownloadTaskInfo> task) {
  if (!task)
    return;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Duplicates are found by URL alone. The new task is dropped, and only the waiting one's
    // priority can rise; the re-sort then moves it forward.
    for (const std::shared_ptr<DownloadTaskInfo>& waiting : queue_) {
      if (waiting->url_ != task->url_)
        continue;
      if (task->priority_ > waiting->priority_) {
        waiting->priority_ = task->priority_;
        SortQueueLocked();
      }
      DravLog("AddTask", 1, "download", "already waiting url=%s", task->url_.c_str());
      return;
    }
    // A running duplicate is dropped outright; priority no longer matters once a download runs.
    for (const RunningEntry& entry : running_) {
      if (entry.task->url_ == task->url_) {
        DravLog("AddTask", 1, "download", "already running url=%s", task->url_.c_str());
        return;
      }
    }
    DownloadStaging& staging = *task->staging_;
    // Staging applies only to bundle packages with a digest; for every other task the staging
    // fields stay unused.
    staging.staged = task->type_ == kDownloadTypeBundle && (!task->sha256_.empty() || !task->md5_.empty());
    if (staging.staged) {
      // Example: task id 7 gives the cache root, then "download\", the resource file name, and
      // "_7.part".
      staging.staging_path = cache::GetCacheRootDir() + "download\\" + cache::GetResourceFileName(task->url_) +
                             "_" + std::to_string(task->id_) + ".part";
    }
    queue_.push_back(std::move(task));
    SortQueueLocked();
  }
  TryDownload();
}

void ResourceDownloader::TryDownload() {
  std::vector<Outcome> outcomes;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    NetworkService* service = NetworkService::GetNetworkService();
    if (!service) {
      // Without a service, and with pending downloads disabled, each call fails only the front
      // task. With pending enabled the queue waits for the service-installed callback set in the
      // constructor.
      if (!cache::CacheConfig::GetInstance().download_pending_enabled.load() && !queue_.empty()) {
        std::shared_ptr<DownloadTaskInfo> task = queue_.front();
        queue_.pop_front();
        if (!task->staging_->reported.exchange(true))
          outcomes.push_back({task, false, kDownloadErrorNoService});
      }
      DravLog("TryDownload", 4, "download", "NetworkService::GetNetworkService null.");
    } else {
      // Fills free slots up to max_running_; a slot taken here is freed by OnFinish or OnError.
      while (running_.size() < max_running_ && !queue_.empty()) {
        std::shared_ptr<DownloadTaskInfo> task = queue_.front();
        queue_.pop_front();
        if (task->listener_)
          task->listener_->onBegin(task);
        task->start_time_ = CurrentTimeMsWithFraction();
        std::unique_ptr<NetworkRequest> request = NetworkRequest::Create(
            task->url_.c_str(), task->method_.empty() ? "GET" : task->method_.c_str(), nullptr, 0);
        request->SetHeaders(task->request_header_);
        DownloadStaging& staging = *task->staging_;
        // Per-attempt state is reset before the request starts, because a retried task still holds
        // the previous attempt's values.
        staging.accept_body = false;
        staging.refused = 0;
        task->response_code_ = 0;
        task->content_length_ = 0;
        task->response_headers_.clear();
        // Only bundles resume: a manifest or web resource with bytes from a failed attempt takes
        // the else branch and restarts from zero, dropping its buffer. Example: 4096 bytes held
        // gives "Range: Bytes=4096-" and resume_from 4096, which OnReceiveResponse checks against
        // Content-Range.
        if (task->receive_data_size_ != 0 && task->type_ == kDownloadTypeBundle) {
          // An interrupted package: ask for the rest; the parser (or the
          // staging file) goes on with it.
          staging.resume_from = task->receive_data_size_;
          request->SetHeader("Range", ("Bytes=" + std::to_string(task->receive_data_size_) + "-").c_str());
        } else {
          staging.resume_from = 0;
          task->receive_data_size_ = 0;
          task->receive_data_.reset();
          task->receive_capacity_ = 0;
          // The prefetch header goes only on a fresh attempt, never on a resume.
          if (task->is_prefetch_)
            request->SetHeader(kPrefetchHeader, kPrefetchValue);
        }
        NetworkTask* network_task = service->StartRequest(request.get(), this);
        DravLog("TryDownload", 1, "download", "ResourceDownloader::TryDownload task:%p url=%s",
                static_cast<void*>(network_task), task->url_.c_str());
        // The request object is freed as soon as StartRequest has returned.
        request.reset();
        if (!network_task) {
          // No event will ever name this download: it ends here.
          FailLocked(task, kDownloadErrorNoTask, &outcomes);
          continue;
        }
        running_.push_back({task, network_task});
      }
    }
  }
  Deliver(outcomes);
}

void ResourceDownloader::OnReceiveResponse(NetworkTask* network_task, NetworkResponse* response) {
  if (!network_task || !response)
    return;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = FindRunningLocked(network_task);
  if (it == running_.end()) {
    DravLog("OnReceiveResponse", 1, "download", "ResourceDownloader::OnReceiveResponse ERROR: no task found.");
    return;
  }
  DownloadTaskInfo& task = *it->task;
  DownloadStaging& staging = *task.staging_;
  task.response_code_ = response->status_code();
  DravLog("OnReceiveResponse", 1, "download", "url=%s, code=%d", task.url_.c_str(), task.response_code_);
  if (task.response_code_ != 200 && task.response_code_ != 301 && task.response_code_ != 302)
    DravLog("OnReceiveResponse", 3, "download", "task:%p rescode=%d", static_cast<void*>(network_task),
            task.response_code_);

  // Each header is the text from the current position to the next colon, then from there to the
  // next newline. The loop stops when either one is missing, and a repeated name keeps its last
  // value.
  const std::string raw = response->raw_headers();
  size_t position = 0;
  for (;;) {
    const size_t colon = raw.find(':', position);
    if (colon == std::string::npos)
      break;
    const size_t line_end = raw.find('\n', colon);
    if (line_end == std::string::npos)
      break;
    std::string name = TrimWhitespace(raw.substr(position, colon - position));
    const std::string value = TrimWhitespace(raw.substr(colon + 1, line_end - colon - 1));
    ToLowerInPlace(name);
    DravLog("OnReceiveResponse", 1, "download", "HEADER: trim key:%s, value:%s.", name.c_str(), value.c_str());
    task.response_headers_[name] = value;
    position = line_end + 1;
  }
  // A missing or empty Content-Length leaves content_length_ at 0, which turns off the early size
  // check below and keeps progress at 0 percent.
  auto length = task.response_headers_.find("content-length");
  if (length != task.response_headers_.end() && !length->second.empty())
    task.content_length_ = ReadUnsignedDecimal(length->second);
  // emplace keeps a header of that name if the server sent one.
  if (task.is_prefetch_)
    task.response_headers_.emplace(kPrefetchHeader, kPrefetchValue);

  // Only the resource's own bytes are kept: an error page or a redirect
  // that was not followed is never parsed or stored.
  staging.accept_body = false;
  // Example: with resume_from 4096, "bytes 4096-8191/8192" accepts the 206, while "bytes
  // 0-8191/8192" refuses it with kDownloadErrorBadResume. A 404 leaves accept_body false and
  // refused 0, so OnFinish fails with 404.
  if (task.response_code_ == 200) {
    if (task.type_ == kDownloadTypeBundle && staging.resume_from != 0) {
      // The server sent the whole package again instead of the rest: start
      // over from its first byte.
      DravLog("OnReceiveResponse", 3, "download", "range ignored, restart url=%s, had=%llu", task.url_.c_str(),
              static_cast<unsigned long long>(task.receive_data_size_));
      // Zeroing resume_from here also makes the staged branch below reopen and truncate the
      // staging file for the new body.
      task.receive_data_size_ = 0;
      staging.resume_from = 0;
      AbandonParserLocked(task);
    }
    staging.accept_body = true;
  } else if (task.response_code_ == 206 && task.type_ == kDownloadTypeBundle && staging.resume_from != 0) {
    uint64_t first = 0;
    const auto range = task.response_headers_.find("content-range");
    if (range != task.response_headers_.end() && ContentRangeStart(range->second, &first) &&
        first == staging.resume_from) {
      staging.accept_body = true;
    } else {
      DravLog("OnReceiveResponse", 3, "download", "206 does not continue at %llu, url=%s",
              static_cast<unsigned long long>(staging.resume_from), task.url_.c_str());
      staging.refused = kDownloadErrorBadResume;
    }
  }
  if (!staging.accept_body)
    return;

  // Memory types refuse early by the announced length; a body with no length is caught in
  // OnReceiveData as its bytes arrive.
  if (task.type_ != kDownloadTypeBundle) {
    const uint64_t cap = cache::CacheConfig::GetInstance().max_download_memory_size.load();
    if (task.content_length_ > cap) {
      DravLog("OnReceiveResponse", 3, "download", "content-length %llu above %llu, url=%s",
              static_cast<unsigned long long>(task.content_length_), static_cast<unsigned long long>(cap),
              task.url_.c_str());
      staging.accept_body = false;
      staging.refused = kDownloadErrorTooLarge;
    }
  } else if (staging.staged && staging.resume_from == 0) {
    staging.staging_file = std::make_unique<cache::CacheFile>(staging.staging_path);
    if (staging.staging_file->Open(cache::kFileModeCreate | cache::kFileModeWrite | cache::kFileModeTruncate) !=
        cache::kFileOk) {
      staging.accept_body = false;
      staging.refused = kDownloadErrorStaging;
    }
  }
}

void ResourceDownloader::OnReceiveData(NetworkTask* network_task, uint32_t size, const char* data) {
  if (!network_task) {
    DravLog("OnReceiveData", 1, "download", " task is null. recv size:%d", static_cast<int>(size));
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = FindRunningLocked(network_task);
  if (it == running_.end()) {
    DravLog("OnReceiveData", 1, "download", " task:%p not found. recv size:%d", static_cast<void*>(network_task),
            static_cast<int>(size));
    return;
  }
  const std::shared_ptr<DownloadTaskInfo>& task = it->task;
  DownloadStaging& staging = *task->staging_;
  // After a refusal, the rest of the body is ignored, and OnFinish reports the refusal code.
  if (!staging.accept_body || staging.refused || size == 0)
    return;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  switch (task->type_) {
    case kDownloadTypeManifest:
    case kDownloadTypeWebResource: {
      const uint64_t cap = cache::CacheConfig::GetInstance().max_download_memory_size.load();
      // The cap is checked against the running total before any copy, so the buffer never holds
      // more than the cap.
      if (task->receive_data_size_ + size > cap) {
        staging.accept_body = false;
        staging.refused = kDownloadErrorTooLarge;
        return;
      }
      if (!task->receive_data_) {
        // The first chunk sizes the buffer to the announced length, or to the chunk when that is
        // larger or no length was given. Example: Content-Length 10000 and a first chunk of 1400
        // allocate 10000 bytes.
        task->receive_capacity_ = std::max<uint64_t>(size, task->content_length_);
        task->receive_data_.reset(new uint8_t[task->receive_capacity_]);
      } else if (task->receive_data_size_ + size > task->receive_capacity_) {
        // Grows to the bytes held plus twice the chunk, held at the cap; the cap check above makes
        // this always fit the chunk. Example: 9000 held, capacity 10000 and a chunk of 1400 give
        // min(11800, cap).
        const uint64_t capacity = std::min<uint64_t>(task->receive_data_size_ + 2ull * size, cap);
        std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
        std::memcpy(grown.get(), task->receive_data_.get(), task->receive_data_size_);
        task->receive_data_ = std::move(grown);
        task->receive_capacity_ = capacity;
      }
      std::memcpy(task->receive_data_.get() + task->receive_data_size_, bytes, size);
      break;
    }
    case kDownloadTypeBundle:
      if (staging.staged) {
        // A missing file object or a short write refuses the body with kDownloadErrorStaging.
        if (!staging.staging_file || staging.staging_file->Write(bytes, size) != static_cast<int64_t>(size)) {
          staging.accept_body = false;
          staging.refused = kDownloadErrorStaging;
          return;
        }
      } else {
        // Unstaged bundles are parsed as their bytes arrive; FeedParserLocked makes the parser on
        // the first chunk.
        FeedParserLocked(task, size, bytes);
      }
      break;
    // Other types count the bytes but keep none of them.
    default:
      break;
  }
  // Only accepted bytes are counted, so after a network error this is the offset TryDownload asks
  // to resume from.
  task->receive_data_size_ += size;
  if (task->listener_) {
    // Example: 2048 of 8192 bytes gives 25; with no content length the percentage stays 0.
    const int percent = task->content_length_ == 0
                            ? 0
                            : static_cast<int>(static_cast<double>(task->receive_data_size_) * 100.0 /
                                               static_cast<double>(task->content_length_));
    task->listener_->onProgress(task, percent);
  }
}

void ResourceDownloader::OnFinish(NetworkTask* network_task) {
  if (!network_task)
    return;
  std::vector<Outcome> outcomes;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = FindRunningLocked(network_task);
    if (it != running_.end()) {
      std::shared_ptr<DownloadTaskInfo> task = it->task;
      DravLog("OnFinish", 1, "download", " task:%p rs:%d size:%d", static_cast<void*>(network_task),
              task->response_code_, static_cast<int>(task->receive_data_size_));
      const DownloadStaging& staging = *task->staging_;
      // Checked first because every refusal also clears accept_body: it would otherwise fall to
      // the last branch and report the HTTP status instead of the refusal code.
      if (staging.refused) {
        FailLocked(task, staging.refused, &outcomes);
      } else if (staging.accept_body) {
        CompleteLocked(task, &outcomes);
      } else {
        // An error status, an unexpected 206, or a redirect the service did
        // not follow: nothing of it is kept.
        FailLocked(task, task->response_code_, &outcomes);
      }
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = FindRunningLocked(network_task);
    if (it != running_.end()) {
      // A finished attempt's network task is released here and its entry removed.
      it->network_task->Release();
      it->network_task = nullptr;
      running_.erase(it);
    }
  }
  Deliver(outcomes);
  // The slot is already free, so the next waiting download can start.
  TryDownload();
}

void ResourceDownloader::OnError(NetworkTask* network_task, int error_code) {
  std::vector<Outcome> outcomes;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    DravLog("OnError", 1, "download", "errorCode=%d", error_code);
    // A null task is not looked up; it is only logged.
    auto it = network_task ? FindRunningLocked(network_task) : running_.end();
    if (it == running_.end()) {
      DravLog("OnError", 3, "todo", "can not find task=%p", static_cast<void*>(network_task));
    } else {
      std::shared_ptr<DownloadTaskInfo> task = it->task;
      DravLog("OnError", 1, "download", "url=%s", task->url_.c_str());
      // Released and removed before the retry decision. Bytes already received stay in the task,
      // so a bundle can resume.
      it->network_task->Release();
      running_.erase(it);
      task->retry_times_ += 1;
      DravLog("OnError", 1, "download", "url=%s, retry=%d, max=%d", task->url_.c_str(),
              static_cast<int>(task->retry_times_), static_cast<int>(max_retry_));
      // max_retry_ counts attempts: the first error sets retry_times_ to 1 and requeues; the
      // second sets it to 2 and fails with the network's error_code.
      if (task->retry_times_ < max_retry_) {
        // Behind everything waiting now.
        task->priority_ = queue_.empty() ? task->priority_ - 1 : queue_.back()->priority_ - 1;
        queue_.push_back(task);
        SortQueueLocked();
        DravLog("OnError", 1, "download", "Drav network retry, %s", task->url_.c_str());
      } else {
        FailLocked(task, error_code, &outcomes);
      }
    }
  }
  Deliver(outcomes);
  // Also after a final failure, so that what waits behind it starts.
  TryDownload();
}

// Keeps the URL for the pcdn_url field of the traffic record; ignored once the entry is gone.
void ResourceDownloader::OnPcdnUrl(NetworkTask* network_task, const char* url) {
  if (!network_task || !url)
    return;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = FindRunningLocked(network_task);
  if (it != running_.end())
    it->task->pcdn_url_ = url;
}

size_t ResourceDownloader::RunningCountForTesting() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return running_.size();
}

size_t ResourceDownloader::WaitingCountForTesting() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return queue_.size();
}

void ResourceDownloader::SortQueueLocked() {
  // std::list::sort is stable: equal priorities keep their order of arrival.
  queue_.sort([](const std::shared_ptr<DownloadTaskInfo>& a, const std::shared_ptr<DownloadTaskInfo>& b) {
    return a->priority_ > b->priority_;
  });
}

// Linear search by the service's NetworkTask pointer; end() means the attempt has already ended or
// was never started here.
std::list<ResourceDownloader::RunningEntry>::iterator ResourceDownloader::FindRunningLocked(
    NetworkTask* network_task) {
  return std::find_if(running_.begin(), running_.end(),
                      [network_task](const RunningEntry& entry) { return entry.network_task == network_task; });
}

void ResourceDownloader::FailLocked(const std::shared_ptr<DownloadTaskInfo>& task,
                                    int code,
                                    std::vector<Outcome>* outcomes) {
  // The traffic record is written even when the listener was told already.
  SendTraffic(*task, code);
  if (!task->staging_->reported.exchange(true))
    outcomes->push_back({task, false, code});
  // Only negative codes write dravdlerr; an HTTP status such as 404 writes just the traffic
  // record.
  if (code < 0)
    SendDownloadError(*task, code);
  // Covers refusals, digest mismatches and network failures alike: no staging file outlives a
  // failed task.
  CloseAndDeleteStaging(*task->staging_);
  // The parser ends now; its completion tells no one again (see Report).
  if (task->parser_)
    task->parser_->OnNetworkError(code);
}

void ResourceDownloader::CompleteLocked(const std::shared_ptr<DownloadTaskInfo>& task,
                                        std::vector<Outcome>* outcomes) {
  const int code = task->response_code_;
  if (task->type_ == kDownloadTypeManifest || task->type_ == kDownloadTypeWebResource) {
    if (task->receive_data_size_ == 0 || !task->receive_data_) {
      FailLocked(task, kDownloadErrorEmptyBody, outcomes);
      return;
    }
    SendTraffic(*task, code);
    // The body stays in the task, which the completion holds, until the
    // save has run.
    cache::ResourceCallback saved = [task](int32_t result) {
      DravLog("OnFinish", 1, "download", "saved url=%s, result=%d", task->url_.c_str(), static_cast<int>(result));
      // A save result of 1 or more counts as success; anything else reports
      // kDownloadErrorSaveFailed.
      Report(task, result >= 1, result >= 1 ? 0 : kDownloadErrorSaveFailed);
    };
    cache::ResourceServiceImpl& service = cache::ResourceServiceImpl::GetInstance();
    if (task->type_ == kDownloadTypeWebResource) {
      service.SaveWebResourceAsync(task->url_, task->response_headers_, task->receive_data_.get(),
                                   task->receive_data_size_, std::move(saved), task->name_, cache::kCurrentVersion,
                                   "h5offline");
    } else {
      service.SaveResourceAsync(task->url_, task->receive_data_.get(), task->receive_data_size_, std::move(saved),
                                cache::kResourceManifest, task->name_, task->ver_, task->category_);
    }
    return;
  }
  // Types other than manifest, web resource and bundle succeed at once: their bytes were only
  // counted.
  if (task->type_ != kDownloadTypeBundle) {
    SendTraffic(*task, code);
    if (!task->staging_->reported.exchange(true))
      outcomes->push_back({task, true, 0});
    return;
  }

  DownloadStaging& staging = *task->staging_;
  if (task->receive_data_size_ == 0) {
    FailLocked(task, kDownloadErrorEmptyBody, outcomes);
    return;
  }
  if (staging.staged) {
    // The writing file object is released before the file is hashed and read back through new
    // handles.
    staging.staging_file.reset();
    if (!StagedDigestMatches(*task)) {
      FailLocked(task, kDownloadErrorDigestMismatch, outcomes);
      return;
    }
    cache::CacheFile file(staging.staging_path);
    if (file.Open(cache::kFileModeRead) != cache::kFileOk) {
      FailLocked(task, kDownloadErrorStaging, outcomes);
      return;
    }
    SendTraffic(*task, code);
    // Fed in 64 KiB pieces; reading stops at the end of the file or at any failed read.
    std::vector<uint8_t> piece(kStagingPiece);
    uint64_t fed = 0;
    for (;;) {
      const int64_t read = file.Read(piece.data(), piece.size(), cache::kAtPosition);
      if (read <= 0)
        break;
      FeedParserLocked(task, static_cast<uint32_t>(read), piece.data());
      fed += static_cast<uint64_t>(read);
    }
    file.Close();
    cache::DeleteFileAtPath(staging.staging_path);
    // Example: 10000 bytes received but 8192 read back stops the parser with kDownloadErrorStaging
    // instead of ending it.
    if (fed != task->receive_data_size_) {
      // The staging file lost bytes between the check and the parse.
      if (!staging.reported.exchange(true))
        outcomes->push_back({task, false, kDownloadErrorStaging});
      SendDownloadError(*task, kDownloadErrorStaging);
      if (task->parser_)
        task->parser_->OnNetworkError(kDownloadErrorStaging);
      return;
    }
  } else {
    SendTraffic(*task, code);
  }
  // The listener hears the outcome from the completion set in MakeParserLocked, not from this
  // call.
  if (task->parser_)
    task->parser_->End(code);
}

void ResourceDownloader::FeedParserLocked(const std::shared_ptr<DownloadTaskInfo>& task,
                                          uint32_t size,
                                          const uint8_t* data) {
  if (!task->parser_)
    MakeParserLocked(task);
  task->parser_->Append(size, data);
}

void ResourceDownloader::MakeParserLocked(const std::shared_ptr<DownloadTaskInfo>& task) {
  // kBundleFormatZip picks the zip parser; every other format gets DravPackageParser.
  if (task->bundle_format_ == kBundleFormatZip) {
    auto parser = std::make_unique<parser::ZipPackageParser>(task->url_, task->name_, task->ver_);
    // Weak: the zip parser lives in the task and reports on the caller's
    // thread, while the downloader holds the task.
    std::weak_ptr<DownloadTaskInfo> weak = task;
    parser->SetCompletionCallback(
        [weak](int code, const std::string&, const std::string&, const std::vector<std::string>&) {
          // Once the task is gone, there is no one left to tell.
          if (std::shared_ptr<DownloadTaskInfo> owner = weak.lock())
            Report(owner, code == 0, code);
        });
    task->parser_ = std::move(parser);
  } else {
    // The completion holds the task until the parse has ended: the parser's
    // queued work refers to it.
    auto parser = std::make_unique<parser::DravPackageParser>(
        [task](int code, const std::string&, const std::string&, const std::vector<std::string>&) {
          DownloadTaskInfo& owner = *task;
          // Without a listener, nothing is reported and no webbundle record is written, but the
          // parser is still freed below.
          if (owner.listener_) {
            if (code != 0)
              cache::ResourceServiceImpl::GetInstance().OnWebbundleParseEnd(owner.name_, code);
            Report(task, code == 0, code);
            std::map<std::string, std::string> values;
            values["url"] = owner.url_;
            values["result"] = std::to_string(code);
            values["size"] = std::to_string(owner.receive_data_size_);
            if (!owner.ver_.empty())
              values["bundle_ver"] = owner.ver_;
            if (!owner.name_.empty())
              values["bundle_name"] = owner.name_;
            // cost is measured from the task's creation, so it includes queueing and every retry.
            values["cost"] = std::to_string(ToMs(CurrentTimeMsWithFraction() - owner.create_time_));
            stats::StatRecord record;
            record.SetValues(values);
            stats::SendStatistic("webbundle", &record);
          }
          // The parser is still returning from this call: free it after.
          parser::PackageParser* done = owner.parser_.release();
          kro::PostTask(kro::kWorkThread, [done] { delete done; });
        });
    if (task->allowed_url_prefixes_)
      parser->SetAllowedUrlPrefixes(*task->allowed_url_prefixes_);
    task->parser_ = std::move(parser);
  }
  // These settings apply to both kinds of parser.
  task->parser_->SetName(task->name_);
  task->parser_->SetSource(1);
  task->parser_->SetMemoryFlag(1);
  task->parser_->SetExtra(task->category_);
}

void ResourceDownloader::AbandonParserLocked(DownloadTaskInfo& task) {
  DownloadStaging& staging = *task.staging_;
  if (staging.staged)
    staging.staging_file.reset();  // reopened, truncated, for the new body
  std::unique_ptr<parser::PackageParser> old = std::move(task.parser_);
  if (!old)
    return;
  if (task.bundle_format_ == kBundleFormatZip) {
    // Works on the caller's thread only: gone at once; the next parser
    // replaces its archive.
    old->SetCompletionCallback(nullptr);
    old.reset();
    return;
  }
  // Its queued parse work refers to it: it ends, tells no one, and frees
  // itself once its completion has run.
  parser::PackageParser* raw = old.release();
  // This completion replaces the one that would call Report, so the code below reaches no
  // listener; its only work is the later delete.
  raw->SetCompletionCallback([raw](int, const std::string&, const std::string&, const std::vector<std::string>&) {
    kro::PostTask(kro::kWorkThread, [raw] { delete raw; });
  });
  raw->OnNetworkError(kDownloadErrorRestarted);
}

// Tasks without a listener are skipped; success maps to onFinish, anything else to onError with
// the code.
void ResourceDownloader::Deliver(const std::vector<Outcome>& outcomes) {
  for (const Outcome& outcome : outcomes) {
    if (!outcome.task->listener_)
      continue;
    if (outcome.success)
      outcome.task->listener_->onFinish(outcome.task);
    else
      outcome.task->listener_->onError(outcome.task, outcome.code);
  }
}

void ResourceDownloader::Report(const std::shared_ptr<DownloadTaskInfo>& task, bool success, int code) {
  // The atomic exchange lets only the first path that ends a task reach the listener, whether it
  // runs under lock_ or from a parser or save completion outside it.
  if (task->staging_->reported.exchange(true))
    return;
  Deliver({{task, success, code}});
}

void ResourceDownloader::SendTraffic(const DownloadTaskInfo& task, int code) {
  const double now = CurrentTimeMsWithFraction();
  std::map<std::string, std::string> values;
  values["url"] = task.url_;
  values["statid"] = std::to_string(g_next_traffic_id.fetch_add(1));
  // result follows only the sign of code, so an HTTP status passed to FailLocked counts as
  // "succeed", with that status in rc_ec.
  values["result"] = code < 0 ? "failed" : "succeed";
  values["rc_ec"] = std::to_string(code);
  values["priority"] = std::to_string(task.priority_);
  values["datalen"] = std::to_string(task.receive_data_size_);
  values["retry_times"] = std::to_string(task.retry_times_);
  if (!task.ver_.empty())
    values["bundle_ver"] = task.ver_;
  if (!task.name_.empty())
    values["bundle_name"] = task.name_;
  values["type"] = std::to_string(task.type_);
  if (!task.pcdn_url_.empty())
    values["pcdn_url"] = task.pcdn_url_;
  // queue is the wait from creation to the latest start, and cost runs to now. Example: created at
  // 1000.0, started at 1250.7 and sent at 2000.4 gives queue 250 and cost 1000.
  values["queue"] = std::to_string(ToMs(task.start_time_ - task.create_time_));
  values["cost"] = std::to_string(ToMs(now - task.create_time_));
  stats::StatRecord record;
  record.SetValues(values);
  stats::SendStatistic("traffic", &record);
}

void ResourceDownloader::SendDownloadError(const DownloadTaskInfo& task, int code) {
  std::map<std::string, std::string> values;
  values["bn"] = task.name_;
  // st carries receive_capacity_, the size of the in-memory body buffer.
  values["st"] = std::to_string(task.receive_capacity_);
  values["url"] = task.url_;
  values["err"] = std::to_string(code);
  stats::StatRecord record;
  record.SetValues(values);
  stats::SendStatistic("dravdlerr", &record);
}

}  // namespace drav::net
