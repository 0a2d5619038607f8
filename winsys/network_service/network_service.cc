#include "winsys/network_service/network_service.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drav/network/network_request.h"
#include "winsys/http_transfers/http_transfer_thread.h"

namespace winsys {
namespace {

using drav::net::NetworkRequest;
using drav::net::NetworkResponse;
using drav::net::NetworkTask;
using drav::net::NetworkTaskListener;

constexpr long kMaxRedirects = 10;

int ErrorFromCurl(CURLcode code) {
  if (winsys::internal::IsTlsFailure(code))
    return kNetErrorTlsFailed;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kNetErrorInvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kNetErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kNetErrorConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
      return kNetErrorTimedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return kNetErrorConnectionClosed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return kNetErrorInvalidResponse;
    case CURLE_TOO_MANY_REDIRECTS:
      return kNetErrorTooManyRedirects;
    case CURLE_OUT_OF_MEMORY:
      return kNetErrorOutOfMemory;
    default:
      return kNetErrorFailed;
  }
}

// HTTP's token characters: what a method or a header name may hold.
bool IsToken(std::string_view text) {
  if (text.empty())
    return false;
  for (unsigned char c : text) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok)
      return false;
  }
  return true;
}

// Text that could end a line or the request early if sent.
bool HasControl(std::string_view text, bool tab_allowed) {
  return std::any_of(text.begin(), text.end(), [tab_allowed](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c < 0x20 && !(tab_allowed && c == '\t')) || c == 0x7F;
  });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

class Response : public NetworkResponse {
 public:
  Response(int status, std::string headers) : status_(status), headers_(std::move(headers)) {}
  int status_code() const override { return status_; }
  std::string raw_headers() const override { return headers_; }

 private:
  int status_;
  std::string headers_;
};

class ServiceTransfer;

// The handle the caller gets. It keeps the transfer's shared state alive.
class TaskHandle : public NetworkTask {
 public:
  explicit TaskHandle(std::shared_ptr<ServiceTransfer> transfer) : transfer_(std::move(transfer)) {}
  ~TaskHandle() override;
  void Release() override;

 private:
  std::shared_ptr<ServiceTransfer> transfer_;
};

// One task on the transfer thread. Fields set in SetUp are fixed before the
// transfer starts; the response state is the transfer thread's alone; the
// handle's state is guarded by `mutex_`.
class ServiceTransfer : public internal::HttpTransfer,
                        public std::enable_shared_from_this<ServiceTransfer> {
 public:
  explicit ServiceTransfer(NetworkTaskListener* listener) : listener_(listener) {}
  ~ServiceTransfer() override { FreeCurl(); }

  // Copies `request` and prepares the easy handle; a failure is kept and
  // reported once the transfer thread takes the task.
  void SetUp(NetworkRequest* request);
  void AttachHandle(TaskHandle* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_ = handle;
  }

  // From the handle, on any thread. True when the handle is to delete
  // itself now.
  bool HandleReleased();
  void HandleDeleted();

  // The transfer thread's hooks.
  CURL* easy_handle() const override { return easy_; }
  bool OnStarting() override;
  void OnEnded(CURLcode result) override;
  void OnStopped() override;
  bool TimedOut(Clock::time_point now) override;

 private:
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);

  int PrepareEasyHandle();
  // The handle to name in listener calls; null once the caller deleted it.
  NetworkTask* LiveHandle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_;
  }
  // Hands the response over once; false when nobody is left to hear.
  bool DeliverResponse();
  // The last calls: OnFinish (error 0) or OnError, then OnRelease.
  void Finish(int error);
  void FreeCurl();

  NetworkTaskListener* const listener_;
  std::string url_;
  std::string method_;
  std::string body_;
  bool has_body_ = false;
  std::vector<std::string> header_lines_;
  int timeout_ms_ = 0;
  int setup_error_ = 0;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;

  // The transfer thread's.
  Clock::time_point last_activity_;
  curl_off_t last_up_ = 0;
  curl_off_t last_down_ = 0;
  int status_code_ = 0;        // of the header block read last
  std::string raw_headers_;    // that block's lines, "name: value\n"
  bool has_location_ = false;  // that block names a place to go on to
  bool response_delivered_ = false;
  bool ended_ = false;

  // Set when the caller gave the handle up early; the transfer stops.
  std::atomic<bool> cut_{false};

  std::mutex mutex_;
  TaskHandle* handle_ = nullptr;  // guarded by mutex_; null once deleted
  bool released_ = false;         // guarded by mutex_
  bool done_ = false;             // guarded by mutex_; no listener call is left
};

TaskHandle::~TaskHandle() {
  transfer_->HandleDeleted();
}

void TaskHandle::Release() {
  if (transfer_->HandleReleased())
    delete this;
}

void ServiceTransfer::SetUp(NetworkRequest* request) {
  const char* url = request->url();
  const char* method = request->method();
  if (!url || !method) {
    setup_error_ = kNetErrorInvalidRequest;
    return;
  }
  url_ = url;
  method_ = method;
  timeout_ms_ = request->timeout();
  const char* body = request->body();
  const uint64_t body_size = request->body_size();
  if (body) {
    if (body_size > body_.max_size()) {
      setup_error_ = kNetErrorOutOfMemory;
      return;
    }
    body_.assign(body, static_cast<size_t>(body_size));
    has_body_ = true;
  } else if (body_size != 0) {
    setup_error_ = kNetErrorInvalidRequest;
    return;
  }
  for (const char* name = request->FirstHeaderName(); name; name = request->NextHeaderName()) {
    const char* value = request->GetHeader(name);
    std::string_view value_text = value ? value : "";
    if (!IsToken(name) || HasControl(value_text, /*tab_allowed=*/true)) {
      setup_error_ = kNetErrorInvalidRequest;
      return;
    }
    // libcurl drops a header written "Name:"; "Name;" sends it empty.
    header_lines_.push_back(value_text.empty()
                                ? std::string(name) + ";"
                                : std::string(name) + ": " + std::string(value_text));
  }
  if (!IsToken(method_)) {
    setup_error_ = kNetErrorInvalidRequest;
    return;
  }
  if (url_.empty() || HasControl(url_, /*tab_allowed=*/false) ||
      url_.find(' ') != std::string::npos) {
    setup_error_ = kNetErrorInvalidUrl;
    return;
  }
  setup_error_ = PrepareEasyHandle();
}

int ServiceTransfer::PrepareEasyHandle() {
  easy_ = curl_easy_init();
  if (!easy_)
    return kNetErrorOutOfMemory;
  CURL* easy = easy_;
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  internal::SetCommonOptions(easy, this);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_NOPROXY,
                   internal::NoProxyListWith(internal::EnvironmentNoProxy()).c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  if (timeout_ms_ > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms_));

  if (has_body_ || method_ == "POST") {
    // The body goes from our copy; libcurl neither copies nor changes it.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_.data());
    if (method_ != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
  } else if (method_ == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method_ == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
  }

  // Only the caller's headers: each of libcurl's own is switched off unless
  // the caller set that header itself.
  auto caller_sets = [this](std::string_view name) {
    return std::any_of(header_lines_.begin(), header_lines_.end(), [name](const std::string& line) {
      return line.size() > name.size() &&
             strncasecmp(line.c_str(), name.data(), name.size()) == 0 &&
             (line[name.size()] == ':' || line[name.size()] == ';');
    });
  };
  std::vector<std::string> lines;
  for (const char* own : {"Accept", "Expect", "Content-Type"}) {
    if (!caller_sets(own))
      lines.push_back(std::string(own) + ":");
  }
  lines.insert(lines.end(), header_lines_.begin(), header_lines_.end());
  for (const std::string& line : lines) {
    curl_slist* appended = curl_slist_append(header_list_, line.c_str());
    if (!appended)
      return kNetErrorOutOfMemory;
    header_list_ = appended;
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list_);
  return 0;
}

bool ServiceTransfer::HandleReleased() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_)
      return true;
    released_ = true;
  }
  cut_.store(true);
  internal::HttpTransferThread::Get().Stop(shared_from_this());
  return false;
}

void ServiceTransfer::HandleDeleted() {
  bool running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_ = nullptr;
    running = !done_;
  }
  if (running) {
    cut_.store(true);
    internal::HttpTransferThread::Get().Stop(shared_from_this());
  }
}

bool ServiceTransfer::OnStarting() {
  last_activity_ = Clock::now();
  if (setup_error_) {
    Finish(setup_error_);
    return false;
  }
  if (cut_.load()) {
    Finish(kNetErrorAborted);
    return false;
  }
  return true;
}

void ServiceTransfer::OnEnded(CURLcode result) {
  int error = 0;
  if (result != CURLE_OK) {
    error = cut_.load() ? kNetErrorAborted : ErrorFromCurl(result);
  } else if (status_code_ < 200) {
    // A clean end without a final status line.
    error = kNetErrorInvalidResponse;
  }
  Finish(error);
}

void ServiceTransfer::OnStopped() {
  Finish(kNetErrorAborted);
}

bool ServiceTransfer::TimedOut(Clock::time_point now) {
  return timeout_ms_ > 0 && now - last_activity_ > std::chrono::milliseconds(timeout_ms_);
}

bool ServiceTransfer::DeliverResponse() {
  if (response_delivered_)
    return true;
  NetworkTask* handle = LiveHandle();
  if (!handle)
    return false;
  response_delivered_ = true;
  Response response(status_code_, raw_headers_);
  listener_->OnReceiveResponse(handle, &response);
  return LiveHandle() != nullptr && !cut_.load();
}

void ServiceTransfer::Finish(int error) {
  if (ended_)
    return;
  ended_ = true;
  // Off the multi handle by now (or never on it): the easy handle and the
  // copies go before the caller frees the handle, which may be much later.
  FreeCurl();
  if (error == 0) {
    DeliverResponse();  // Unless its headers' end already did.
    if (NetworkTask* handle = LiveHandle())
      listener_->OnFinish(handle);
  } else if (NetworkTask* handle = LiveHandle()) {
    listener_->OnError(handle, error);
  }
  if (NetworkTask* handle = LiveHandle())
    listener_->OnRelease(handle);  // The listener may be gone after this.
  TaskHandle* to_delete = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    if (released_)
      to_delete = handle_;
  }
  delete to_delete;
}

void ServiceTransfer::FreeCurl() {
  if (easy_)
    curl_easy_cleanup(easy_);
  easy_ = nullptr;
  if (header_list_)
    curl_slist_free_all(header_list_);
  header_list_ = nullptr;
  std::string().swap(body_);
}

size_t ServiceTransfer::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<ServiceTransfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  t->last_activity_ = Clock::now();
  if (line.substr(0, 5) == "HTTP/") {
    // A new block: a redirect's or an interim answer's is replaced.
    t->raw_headers_.clear();
    t->status_code_ = 0;
    t->has_location_ = false;
    size_t blank = line.find(' ');
    if (blank != std::string_view::npos) {
      std::string_view code = line.substr(blank + 1, 3);
      if (code.size() == 3 &&
          std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        t->status_code_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
      }
    }
    return length;
  }
  std::string_view text = TrimBlanks(line);
  if (text.empty()) {
    // The end of a block. The final response is handed over now, so that a
    // connection cut before the body still shows it; an interim answer is
    // not final, nor a redirect, which libcurl follows (a 3xx with a
    // Location).
    const bool redirect = t->status_code_ >= 300 && t->status_code_ < 400 && t->has_location_;
    if (t->status_code_ >= 200 && !redirect && !t->DeliverResponse())
      return 0;  // Nobody left to hear: stop.
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->raw_headers_.empty()) {
    // A folded line continues the previous value.
    t->raw_headers_.pop_back();
    t->raw_headers_.append(" ").append(text).append("\n");
    return length;
  }
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return length;
  const std::string_view name = TrimBlanks(text.substr(0, colon));
  const std::string_view value = TrimBlanks(text.substr(colon + 1));
  if (name.size() == 8 && strncasecmp(name.data(), "Location", 8) == 0 && !value.empty())
    t->has_location_ = true;
  t->raw_headers_.append(name).append(": ").append(value).append("\n");
  return length;
}

size_t ServiceTransfer::OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<ServiceTransfer*>(user);
  const size_t length = size * count;
  t->last_activity_ = Clock::now();
  // Returning less than given makes libcurl stop the transfer.
  if (t->cut_.load() || !t->DeliverResponse())
    return 0;
  size_t offset = 0;
  while (offset < length) {
    NetworkTask* handle = t->LiveHandle();
    if (!handle || t->cut_.load())
      return 0;
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length - offset, UINT32_MAX));
    t->listener_->OnReceiveData(handle, piece, data + offset);
    offset += piece;
  }
  return t->LiveHandle() && !t->cut_.load() ? length : 0;
}

int ServiceTransfer::OnProgress(void* user,
                                curl_off_t,
                                curl_off_t down,
                                curl_off_t,
                                curl_off_t up) {
  auto* t = static_cast<ServiceTransfer*>(user);
  if (down != t->last_down_ || up != t->last_up_) {
    t->last_down_ = down;
    t->last_up_ = up;
    t->last_activity_ = Clock::now();
  }
  return t->cut_.load() ? 1 : 0;  // Not 0 stops the transfer.
}

}  // namespace

HttpNetworkService& HttpNetworkService::Get() {
  static HttpNetworkService* service = new HttpNetworkService;
  return *service;
}

NetworkTask* HttpNetworkService::StartRequest(NetworkRequest* request,
                                              NetworkTaskListener* listener) {
  if (!request || !listener)
    return nullptr;
  auto transfer = std::make_shared<ServiceTransfer>(listener);
  transfer->SetUp(request);
  auto* handle = new TaskHandle(transfer);
  transfer->AttachHandle(handle);
  internal::HttpTransferThread::Get().Start(std::move(transfer));
  return handle;
}

}  // namespace winsys
