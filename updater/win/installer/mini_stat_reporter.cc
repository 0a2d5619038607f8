/*
 * Sends usage reports as plain GET requests over WinHTTP without waiting for their answers.
 * SendReport copies its arguments into a task for a dedicated thread, where DoSendReport builds
 * the URL from the endpoint and BuildReportQuery, opens the session, connection and request, and
 * sends it asynchronously. Each sent request's handles are kept in requests_ under lock_, keyed by
 * the counter that sent_count reads, until the reporter is destroyed; ReportRequestCallback only
 * logs. Tasks receive the reporter as a raw pointer, so it must outlive every report it posts.
 */
#include "updater/win/installer/mini_stat_reporter.h"

#include <utility>

#include "base/encoding/escape.h"
#include "base/functional/bind.h"
#include "base/logging/logging.h"
#include "base/task/thread_pool.h"
#include "url/url.h"
#include "winsys/base/file_time.h"
#include "winsys/base/text_util.h"

namespace updater {
namespace {

// The FILETIME epoch offset in milliseconds. Example: a time exactly at the Unix epoch gives
// MillisecondsSinceUnixEpochText "0", and one second later gives "1000".
constexpr int64_t kWindowsToUnixEpochMs = winsys::kSecondsFromFileTimeEpochToUnixEpoch * 1000;

constexpr winsys::DWORD kRequestError = winsys::WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
constexpr winsys::DWORD kSendRequestComplete = winsys::WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE;

// Cuts the host out of the URL text at its parsed offsets; an invalid URL or one without a host
// gives an empty string.
std::string HostOf(const url::Url& url) {
  const url::UrlComponent& host = url.parts().host;
  if (!url.valid() || !host.is_present())
    return std::string();
  return url.text().substr(host.begin, host.len);
}

}  // namespace

std::string MillisecondsSinceUnixEpochText(base::Time time) {
  return std::to_string(time.ToDeltaSinceWindowsEpoch().InMilliseconds() - kWindowsToUnixEpochMs);
}

std::string BuildReportQuery(std::string_view app_id,
                             std::string_view page,
                             std::string_view event,
                             const ReportParams& params,
                             base::Time time) {
  // Every value is escaped once, as URL-encoded data ("@" as "%40", a blank
  // as "%20"), so that no value (the mode id from the tag above all) can add
  // keys of its own or break the query.
  auto escape = [](std::string_view value) { return base::EscapeUrlEncodedData(value); };
  const std::string escaped_event = escape(event);
  // Example: event "install", page "mini" and params {step: 2} give h5 "install&page=mini&step=2",
  // so the query begins "?arg1=install&arg1_h5=install&page=mini&step=2". Keys are inserted as
  // given; only values pass through escape.
  std::string h5 = escaped_event + "&page=" + escape(page);
  for (const auto& [key, value] : params)
    h5 += "&" + key + "=" + escape(value);
  return "?arg1=" + escaped_event + "&arg1_h5=" + h5 +
         "&platform=pcnative&platform_type=installer&appid=" + escape(app_id) +
         "&fr=win32&appver=" + escape(kMiniStatAppVersion) +
         "&system_enter_type=windows&ev_ct=vorelpc&project_id=vorelpc&stat_a=vorelpc&time=" +
         escape(MillisecondsSinceUnixEpochText(time)) +
         "&vx_param_str=dndsfrpfbibdosvessbtbmnilauputogpintnwmtsvcppcprsnnnchmicckpua"
         "&event_id=19999&type=event&lt=event&c_lt=event";
}

MiniStatReporter::HandleRecord::~HandleRecord() {
  // Closes child handles before their parents: the request, then the connection, then the session.
  // Null handles, left by an open that failed, are skipped.
  for (winsys::HINTERNET handle : {request, connect, session}) {
    if (handle)
      winsys::WinHttpCloseHandle(handle);
  }
}

MiniStatReporter::MiniStatReporter(std::string endpoint, std::string app_id)
    : endpoint_(std::move(endpoint)),
      app_id_(std::move(app_id)),
      task_runner_(base::ThreadPool::CreateSingleThreadTaskRunner(
          {base::TaskPriority::HIGHEST, base::TaskShutdownBehavior::SKIP_ON_SHUTDOWN},
          base::SingleThreadTaskRunnerThreadMode::DEDICATED)) {}

MiniStatReporter::~MiniStatReporter() = default;

void MiniStatReporter::SendReport(std::string_view page,
                                  std::string_view event,
                                  const ReportParams& params) {
  // The views are copied into strings because the task runs later on the reporter's thread, after
  // the caller's data may be gone.
  task_runner_->PostTask(FROM_HERE,
                         base::BindOneShot(&MiniStatReporter::DoSendReport, this, std::string(page),
                                           std::string(event), params));
}

std::string MiniStatReporter::BuildReportUrl(std::string_view page,
                                             std::string_view event,
                                             const ReportParams& params) const {
  // The time stamp is taken when the task runs on the reporter's thread, not when SendReport was
  // called.
  return endpoint_ + BuildReportQuery(app_id_, page, event, params, base::Time::Now());
}

int32_t MiniStatReporter::sent_count() const {
  // Counts only requests whose send call succeeded; a report that fails at an earlier step leaves
  // the count unchanged.
  base::AutoLock lock(lock_);
  return last_request_id_;
}

// static
void MiniStatReporter::DoSendReport(MiniStatReporter* reporter,
                                    std::string page,
                                    std::string event,
                                    ReportParams params) {
  const url::Url url(reporter->BuildReportUrl(page, event, params));
  const std::u16string host = winsys::Utf8ToUtf16(HostOf(url));
  const std::u16string path = winsys::Utf8ToUtf16(url.PathForRequest());
  const int32_t port = url.EffectivePort();
  // Whether the endpoint is secure does not change the request; the built-in
  // endpoint is plain HTTP.
  const winsys::DWORD flags = winsys::WINHTTP_FLAG_REFRESH;

  // On any failure below, the early return destroys record, which closes whatever handles were
  // already opened.
  auto record = std::make_unique<HandleRecord>();
  record->session =
      winsys::WinHttpOpen(kMiniStatUserAgent, winsys::WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr,
                          nullptr, winsys::WINHTTP_FLAG_ASYNC);
  if (!record->session) {
    VLOG(1) << "failed to open WinHttp session. error: " << winsys::GetLastError();
    return;
  }
  record->connect = winsys::WinHttpConnect(record->session, host.c_str(),
                                           static_cast<winsys::INTERNET_PORT>(port), 0);
  if (!record->connect) {
    VLOG(1) << "failed to connect to server. error: " << winsys::GetLastError();
    return;
  }
  record->request = winsys::WinHttpOpenRequest(record->connect, u"GET", path.c_str(), nullptr,
                                               nullptr, nullptr, flags);
  if (!record->request) {
    VLOG(1) << "failed to open request. error: " << winsys::GetLastError();
    return;
  }
  // The request handle also serves as the context value that WinHTTP passes to the callback.
  winsys::WinHttpSetStatusCallback(record->request, &MiniStatReporter::ReportRequestCallback,
                                   winsys::WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  if (!winsys::WinHttpSendRequest(record->request, nullptr, 0, nullptr, 0, 0,
                                  reinterpret_cast<winsys::DWORD_PTR>(record->request))) {
    VLOG(1) << "failed to send request. error: " << winsys::GetLastError();
    return;
  }
  // Only a sent request is stored, and its handles stay open until the reporter is destroyed. Ids
  // start at 1 because of the pre-increment. The lock guards the map and the counter against
  // sent_count on other threads.
  base::AutoLock lock(reporter->lock_);
  reporter->requests_[++reporter->last_request_id_] = std::move(record);
}

// static
void MiniStatReporter::ReportRequestCallback(winsys::HINTERNET handle,
                                             winsys::DWORD_PTR context,
                                             winsys::DWORD status,
                                             void* information,
                                             winsys::DWORD length) {
  // WinHTTP calls this for every notification of the request. Only an error and a completed send
  // are logged; for an error, information points at a WINHTTP_ASYNC_RESULT.
  if (status == kRequestError) {
    const auto* result = static_cast<const winsys::WINHTTP_ASYNC_RESULT*>(information);
    VLOG(1) << "request error. error code: " << (result ? result->dwError : 0);
  } else if (status == kSendRequestComplete) {
    VLOG(1) << "request sent successfully.";
  }
}

}  // namespace updater
