// Install statistics of the mini mode: one HTTP GET per event to the
// statistics service, sent from a dedicated thread and never waited on.
//
// The mini-mode controller owns one MiniStatReporter for the whole run and
// hands it each event with its parameters; sending only logs its failures and
// never reaches the caller. Parameter values are given as they are: every
// query value is URL-escaped here, once, so callers must not escape them.

#ifndef UPDATER_WIN_INSTALLER_MINI_STAT_REPORTER_H_
#define UPDATER_WIN_INSTALLER_MINI_STAT_REPORTER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/memory/scoped_refptr.h"
#include "base/synchronization/lock.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "winsys/winhttp/winhttp.h"

namespace updater {

// The page every mini-mode event is reported under.
inline constexpr char kMiniStatPage[] = "vorelpc_mini_install";
// The application version sent with every event.
inline constexpr char kMiniStatAppVersion[] = "2.0.0.7";
// The user agent of the statistics requests.
inline constexpr char16_t kMiniStatUserAgent[] = u"VorelMini 2.0.0.7";
// The built-in statistics endpoint and application id.
inline constexpr char kMiniStatEndpoint[] = "http://stat.kavenset.net/collect";
inline constexpr char kMiniStatAppId[] = "6b76736e7374";

// Event names.
inline constexpr char kStatEventProcessStart[] = "process_start";
inline constexpr char kStatEventOverrideInstall[] = "override_install";
inline constexpr char kStatEventOverrideInstallCancelled[] = "override_install_cancelled";
inline constexpr char kStatEventNormalInstall[] = "normal_install";
inline constexpr char kStatEventProcessExit[] = "process_exit";

// Key -> value, unescaped; sent in ascending key order.
using ReportParams = std::map<std::string, std::string>;

// Milliseconds since 1970-01-01 00:00 UTC of `time`, in decimal.
std::string MillisecondsSinceUnixEpochText(base::Time time);

// The query of one event: the event, its page and parameters, then the
// fixed product keys. Every value is URL-escaped; `time` fills "time".
std::string BuildReportQuery(std::string_view app_id,
                             std::string_view page,
                             std::string_view event,
                             const ReportParams& params,
                             base::Time time);

class MiniStatReporter {
 public:
  // Reports to `endpoint` (an HTTP or HTTPS URL) as application `app_id`.
  // Starts the reporter's dedicated thread; the thread pool must be running.
  explicit MiniStatReporter(std::string endpoint = kMiniStatEndpoint,
                            std::string app_id = kMiniStatAppId);
  MiniStatReporter(const MiniStatReporter&) = delete;
  MiniStatReporter& operator=(const MiniStatReporter&) = delete;
  // Closes the handles of every request sent. Queued sends must have run
  // or been dropped (the pool shut down) by then.
  ~MiniStatReporter();

  // Queues one event; returns at once. Events go out one after another in
  // the order they were queued.
  void SendReport(std::string_view page, std::string_view event, const ReportParams& params);

  // The endpoint followed by the event's query, the time taken now.
  std::string BuildReportUrl(std::string_view page,
                             std::string_view event,
                             const ReportParams& params) const;

  // How many requests went out so far (the last request id).
  int32_t sent_count() const;

 private:
  // The handles of one request sent, closed request first.
  struct HandleRecord {
    winsys::HINTERNET request = nullptr;
    winsys::HINTERNET connect = nullptr;
    winsys::HINTERNET session = nullptr;
    HandleRecord() = default;
    HandleRecord(const HandleRecord&) = delete;
    HandleRecord& operator=(const HandleRecord&) = delete;
    ~HandleRecord();
  };

  static void DoSendReport(MiniStatReporter* reporter,
                           std::string page,
                           std::string event,
                           ReportParams params);
  static void ReportRequestCallback(winsys::HINTERNET handle,
                                    winsys::DWORD_PTR context,
                                    winsys::DWORD status,
                                    void* information,
                                    winsys::DWORD length);

  const std::string endpoint_;
  const std::string app_id_;
  mutable base::Lock lock_;
  std::map<int32_t, std::unique_ptr<HandleRecord>> requests_;  // guarded by lock_
  int32_t last_request_id_ = 0;                                // guarded by lock_
  base::scoped_refptr<base::SingleThreadTaskRunner> task_runner_;
};

}  // namespace updater

#endif  // UPDATER_WIN_INSTALLER_MINI_STAT_REPORTER_H_
