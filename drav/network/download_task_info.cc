/*
 * Builds one download task: the constructor copies the requester's arguments, numbers the task
 * from a process-wide counter, stamps its creation and start time, takes a missing version and the
 * package format from the URL, and counts the task by kind. The download fields stay at their
 * defaults for the downloader to fill.
 */
#include "drav/network/download_task_info.h"

#include <atomic>
#include <vector>

#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"
#include "drav/common/drav_utils.h"
#include "drav/drav_parser/drav_package_parser.h"
#include "drav/network/resource_downloader.h"
#include "drav/stats/statistic_wrapper.h"

namespace drav::net {

namespace {

// Pre-incremented, so the first task gets id 1; atomic, so tasks made on different threads get
// distinct ids.
std::atomic<int> g_last_task_id{0};

}  // namespace

DownloadTaskInfo::DownloadTaskInfo(const std::string& name,
                                   const std::string& url,
                                   const std::string& request_header,
                                   int type,
                                   int priority,
                                   const std::string& md5,
                                   std::shared_ptr<drav::upgrade::DownLoadListener> listener,
                                   const std::string& version)
    : name_(name),
      url_(url),
      request_header_(request_header),
      ver_(version),
      type_(type),
      priority_(priority),
      md5_(md5),
      listener_(std::move(listener)),
      id_(++g_last_task_id),
      staging_(std::make_unique<DownloadStaging>()) {
  // Logs the version as it was passed, so a version later taken from the URL shows here as empty.
  DravLog("DownloadTaskInfo", 1, "download", "ver=%s", version.c_str());
  if (ver_.empty()) {
    const std::vector<std::string> pieces = SplitString(url_, "_", false);
    if (pieces.size() >= 2)
      ver_ = pieces[1];
  }
  create_time_ = CurrentTimeMsWithFraction();
  start_time_ = create_time_;
  bundle_format_ = EndsWithIgnoreCase(url_, ".zip") ? kBundleFormatZip : kBundleFormatPackage;
  DravLog("DownloadTaskInfo", 3, "todo", "bundle_format=%d, url=%s", bundle_format_, url_.c_str());
  // A kind other than the three known ones gets no counter and is not counted.
  const char* counter = type_ == kDownloadTypeBundle     ? "dlbn"
                        : type_ == kDownloadTypeManifest ? "dlmn"
                        : type_ == kDownloadTypeWebResource ? "dlh5"
                                                            : nullptr;
  if (counter)
    stats::StatisticWrapper::AddStatValue("drav", counter, 1);
}

DownloadTaskInfo::~DownloadTaskInfo() = default;

}  // namespace drav::net
