// DownloadTaskInfo, the record of one download of the resource downloader
// (resource_downloader.h): what to fetch, for whom, and how far it has got;
// and DownLoadListener, the interface through which the requester (the bundle
// registry above this library) hears how the download went. The listener is
// declared here, below the registry, so that the downloader does not depend
// on the registry.
//
// A task is made by the requester and shared (std::shared_ptr) by the
// requester, the downloader's queue or running list, and any pending save or
// parser completion. The requester sets the fields marked "requester" before
// it hands the task to ResourceDownloader::AddTask and does not change them
// afterwards; the download fields belong to the downloader, which changes them
// under its own lock only.

#ifndef DRAV_NETWORK_DOWNLOAD_TASK_INFO_H_
#define DRAV_NETWORK_DOWNLOAD_TASK_INFO_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace drav::parser {
class PackageParser;
}  // namespace drav::parser

namespace drav::net {
class DownloadTaskInfo;
class DownloadStaging;
}  // namespace drav::net

namespace drav::upgrade {

// What the requester hears of one download. The downloader calls these on the
// network service's threads, or on the pump where a save or a parse ended;
// an implementation must not block for long. The downloader may call them
// while it holds its (recursive) lock, so an implementation may add tasks.
class DownLoadListener {
 public:
  // `type`: 1 bundle package, 2 manifest (the requester's kind, which the
  // registry records the download state under). `result_callback` may be
  // empty.
  DownLoadListener(int type, std::function<void(int code, const std::string& message)> result_callback)
      : type(type), result_callback(std::move(result_callback)) {}
  virtual ~DownLoadListener() = default;

  DownLoadListener(const DownLoadListener&) = delete;
  DownLoadListener& operator=(const DownLoadListener&) = delete;

  // The download has started (also when it starts again for its retry).
  virtual void onBegin(const std::shared_ptr<drav::net::DownloadTaskInfo>& task) = 0;
  // Progress in percent of the announced length; does nothing by default.
  virtual void onProgress(const std::shared_ptr<drav::net::DownloadTaskInfo>& /*task*/, int /*percent*/) {}
  // The download and what follows it (save or parse) succeeded.
  virtual void onFinish(const std::shared_ptr<drav::net::DownloadTaskInfo>& task) = 0;
  // The download failed for good: an HTTP status, a negative network code, a
  // parse code, or one of the downloader's own codes (resource_downloader.h).
  virtual void onError(const std::shared_ptr<drav::net::DownloadTaskInfo>& task, int code) = 0;

  const int type;
  const std::function<void(int code, const std::string& message)> result_callback;
};

}  // namespace drav::upgrade

namespace drav::net {

// Kinds of download (DownloadTaskInfo::type_).
inline constexpr int kDownloadTypeBundle = 1;
inline constexpr int kDownloadTypeManifest = 2;
inline constexpr int kDownloadTypeWebResource = 3;

// Package formats (DownloadTaskInfo::bundle_format_).
inline constexpr int kBundleFormatPackage = 1;  // the resource package container
inline constexpr int kBundleFormatZip = 2;      // a zip archive

class DownloadTaskInfo {
 public:
  // A task for `url` of kind `type`. An empty `version` is taken from the
  // URL: the second "_"-separated piece, or empty when there is none. A URL
  // ending in ".zip" (any case) is a zip package. Counts the task in the
  // "drav" statistics ("dlbn", "dlmn" or "dlh5" by kind) and gives it the
  // next process-wide id (1, 2, 3 ...).
  DownloadTaskInfo(const std::string& name,
                   const std::string& url,
                   const std::string& request_header,
                   int type,
                   int priority,
                   const std::string& md5,
                   std::shared_ptr<drav::upgrade::DownLoadListener> listener,
                   const std::string& version);
  ~DownloadTaskInfo();

  DownloadTaskInfo(const DownloadTaskInfo&) = delete;
  DownloadTaskInfo& operator=(const DownloadTaskInfo&) = delete;

  // Requester fields.
  std::string name_;            // the bundle name
  std::string url_;             // what to fetch; equal URLs are one download
  std::string method_;          // empty: GET
  std::string request_header_;  // extra request headers, raw header text
  std::string ver_;             // the package version
  std::string manifest_url_;    // kept for the requester; not read here
  std::string category_;        // the bundle's category
  int type_ = 0;                // kDownloadType*
  int bundle_format_ = kBundleFormatPackage;
  int priority_ = 0;  // higher runs first; lowered for a retry
  // Expected digests of the whole body, as hexadecimal text (any case).
  // When `sha256_` is given the body must have that SHA-256; else, when
  // `md5_` is given, that MD5. A bundle package with a digest is held in a
  // staging file and checked before the parser sees any of it.
  std::string md5_;
  std::string sha256_;
  // The URL prefixes the bundle announced: when set, a resource package may
  // store only resources under them (an empty list allows none); unset, the
  // package parser sets no limit.
  std::optional<std::vector<std::string>> allowed_url_prefixes_;
  std::shared_ptr<drav::upgrade::DownLoadListener> listener_;  // may be null
  int id_ = 0;
  bool is_prefetch_ = false;  // marks requests and stored headers "x-drav-by: prefetch"

  // Download fields (the downloader's; read them only after the listener has
  // been told the outcome).
  int response_code_ = 0;          // status of the last response; 0 before one
  uint32_t retry_times_ = 0;       // failed attempts so far
  uint64_t receive_data_size_ = 0;  // bytes received, over every attempt of a bundle package
  uint64_t content_length_ = 0;    // of the last response; 0 when absent
  std::map<std::string, std::string> response_headers_;  // names in lower case
  std::unique_ptr<uint8_t[]> receive_data_;  // the in-memory body of a manifest or web resource
  uint64_t receive_capacity_ = 0;            // allocated size of receive_data_
  std::unique_ptr<drav::parser::PackageParser> parser_;  // a bundle package's parser
  double create_time_ = 0;  // wall clock, ms since 1970 with fraction
  double start_time_ = 0;   // of the last start
  std::string pcdn_url_;    // the URL the network service reported using

  // The downloader's own state of the download (resume bookkeeping, the
  // staging file, whether the outcome was told); never touched by the
  // requester.
  std::unique_ptr<DownloadStaging> staging_;
};

}  // namespace drav::net

#endif  // DRAV_NETWORK_DOWNLOAD_TASK_INFO_H_
