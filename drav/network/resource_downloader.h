// ResourceDownloader fetches resource packages, bundle manifests and single
// web resources through the installed NetworkService and hands what arrives
// to the cache: a bundle package is streamed into its package parser (the
// container parser, or the zip parser for a ".zip" URL); a manifest or web
// resource is collected in memory and saved through the resource service.
//
// Waiting downloads are kept in priority order (higher first, equal
// priorities in order of arrival); at most five run at once. A download that
// fails on the network is tried once more, behind everything waiting at that
// moment; a bundle package then resumes with "Range: Bytes=N-". A 206 answer
// that starts exactly at N continues the parse; a 200 answer restarts it from
// the first byte. A bundle package whose task carries a digest is held in a
// staging file in the cache's temporary folder and checked before the parser
// sees any of it.
//
// The requester hears the outcome through the task's DownLoadListener: once,
// onFinish or onError (onBegin at each start). Every download that ends
// writes the "traffic" record; one that fails for good also writes
// "dravdlerr".

#ifndef DRAV_NETWORK_RESOURCE_DOWNLOADER_H_
#define DRAV_NETWORK_RESOURCE_DOWNLOADER_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drav/cache/file_utils.h"
#include "drav/network/download_task_info.h"
#include "drav/network/network_service.h"

namespace drav::net {

// The downloader's own failure codes given to DownLoadListener::onError.
inline constexpr int kDownloadErrorNoService = -2;       // no network service installed
inline constexpr int kDownloadErrorDigestMismatch = -30;  // the body does not have the expected digest
inline constexpr int kDownloadErrorTooLarge = -31;       // announced or received length above the cap
inline constexpr int kDownloadErrorEmptyBody = -32;      // a successful status with no body bytes
inline constexpr int kDownloadErrorSaveFailed = -33;     // the resource service could not save the body
inline constexpr int kDownloadErrorStaging = -34;        // the staging file could not be written or read
inline constexpr int kDownloadErrorBadResume = -35;      // a 206 that does not continue where we stopped
inline constexpr int kDownloadErrorNoTask = -36;         // the network service took no request
// Given to a parser that is dropped because its download starts over.
inline constexpr int kDownloadErrorRestarted = -37;

// The downloader's own state of one task (DownloadTaskInfo::staging_).
// Guarded by the downloader's lock, but for `reported`.
class DownloadStaging {
 public:
  // The bytes already held when the current attempt asked for the rest
  // with "Range" (0: the attempt asked for the whole body).
  uint64_t resume_from = 0;
  // The current response's body is the resource's: 200, or a 206 that
  // continues at resume_from. Other bodies (error pages, redirects) are
  // dropped.
  bool accept_body = false;
  // Not 0: the attempt's body was refused with this code (too large, a 206
  // that does not continue), which its end reports.
  int refused = 0;
  // The body goes to the staging file, checked against the task's digest
  // before the parser sees it.
  bool staged = false;
  std::string staging_path;
  std::unique_ptr<drav::cache::CacheFile> staging_file;
  // Set once the listener has been (or is being) told the outcome.
  std::atomic<bool> reported{false};
};

class ResourceDownloader : public NetworkTaskListener {
 public:
  // The process-wide downloader.
  static ResourceDownloader& GetInstance();

  // Queues `task` and starts what may start. Null is ignored. A task whose
  // URL is already waiting or running is dropped without a listener call
  // (raising the waiting one's priority when the new one's is higher).
  // Any thread.
  void AddTask(std::shared_ptr<DownloadTaskInfo> task);

  // Starts waiting downloads while fewer than the limit run.
  void TryDownload();

  // NetworkTaskListener.
  void OnReceiveResponse(NetworkTask* task, NetworkResponse* response) override;
  void OnReceiveData(NetworkTask* task, uint32_t size, const char* data) override;
  void OnFinish(NetworkTask* task) override;
  void OnError(NetworkTask* task, int error_code) override;
  void OnRelease(NetworkTask* task) override {}
  void OnPcdnUrl(NetworkTask* task, const char* url) override;

  // How many downloads run and wait now.
  size_t RunningCountForTesting();
  size_t WaitingCountForTesting();

 private:
  struct RunningEntry {
    std::shared_ptr<DownloadTaskInfo> task;
    NetworkTask* network_task = nullptr;
  };

  ResourceDownloader();
  ~ResourceDownloader() override;

  // A listener call to make once the lock is released.
  struct Outcome {
    std::shared_ptr<DownloadTaskInfo> task;
    bool success = false;
    int code = 0;
  };

  // Under `lock_`.
  void SortQueueLocked();
  std::list<RunningEntry>::iterator FindRunningLocked(NetworkTask* network_task);
  // Ends `task` for good with `code` (negative network or own codes, or an
  // HTTP status): the records, the parser's end, the staging file; the
  // listener's onError goes to `outcomes`.
  void FailLocked(const std::shared_ptr<DownloadTaskInfo>& task, int code, std::vector<Outcome>* outcomes);
  // Hands the finished body of `task` on: to the parser, the digest check
  // or the resource service. Failures go to `outcomes`.
  void CompleteLocked(const std::shared_ptr<DownloadTaskInfo>& task, std::vector<Outcome>* outcomes);
  // Feeds bytes of a bundle package to its parser, making it first.
  void FeedParserLocked(const std::shared_ptr<DownloadTaskInfo>& task, uint32_t size, const uint8_t* data);
  void MakeParserLocked(const std::shared_ptr<DownloadTaskInfo>& task);
  // Lets go of the task's parser: it ends without telling anyone and frees
  // itself (a restarted download starts a new one).
  static void AbandonParserLocked(DownloadTaskInfo& task);
  // Tells listeners, with no lock held.
  static void Deliver(const std::vector<Outcome>& outcomes);
  // Tells the task's listener once; false when it was told already.
  static void Report(const std::shared_ptr<DownloadTaskInfo>& task, bool success, int code);
  static void SendTraffic(const DownloadTaskInfo& task, int code);
  static void SendDownloadError(const DownloadTaskInfo& task, int code);

  int service_callback_id_ = 0;

  std::recursive_mutex lock_;
  std::list<std::shared_ptr<DownloadTaskInfo>> queue_;
  std::list<RunningEntry> running_;
  const uint32_t max_running_ = 5;
  const uint32_t max_retry_ = 2;  // attempts in all
};

}  // namespace drav::net

#endif  // DRAV_NETWORK_RESOURCE_DOWNLOADER_H_
