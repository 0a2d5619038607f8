#include "winsys/http_transfers/http_transfer_thread.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace winsys::internal {
namespace {

// How often the thread wakes, while transfers run, to check their time-outs.
constexpr int kPollIntervalMs = 20;
constexpr int kIdlePollMs = 60000;

}  // namespace

HttpTransferThread& HttpTransferThread::Get() {
  // Lives until the process ends, like the platform's own worker threads.
  static HttpTransferThread* thread = new HttpTransferThread;
  return *thread;
}

HttpTransferThread::HttpTransferThread() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  thread_ = std::thread([this] { Run(); });
  // The thread ends at exit before the TLS library's own exit-time clean-up
  // (registered by curl_global_init, so it runs after this): a thread still
  // running then would keep per-thread state the clean-up can no longer free.
  std::atexit([] { Get().EndThread(); });
}

void HttpTransferThread::Start(std::shared_ptr<HttpTransfer> transfer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    to_start_.push_back(std::move(transfer));
  }
  curl_multi_wakeup(multi_);
}

void HttpTransferThread::Stop(std::shared_ptr<HttpTransfer> transfer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    to_stop_.push_back(std::move(transfer));
  }
  curl_multi_wakeup(multi_);
}

void HttpTransferThread::Poke(std::shared_ptr<HttpTransfer> transfer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    to_poke_.push_back(std::move(transfer));
  }
  curl_multi_wakeup(multi_);
}

bool HttpTransferThread::IsCurrentThread() const {
  return thread_.get_id() == std::this_thread::get_id();
}

void HttpTransferThread::EndThread() {
  if (!thread_.joinable() || IsCurrentThread())
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
}

void HttpTransferThread::Run() {
  for (;;) {
    std::vector<std::shared_ptr<HttpTransfer>> start, stop, poke;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ending_)
        return;
      start.swap(to_start_);
      stop.swap(to_stop_);
      poke.swap(to_poke_);
    }
    for (auto& t : start) {
      if (!t->OnStarting())
        continue;
      curl_multi_add_handle(multi_, t->easy_handle());
      active_.push_back(t);
    }
    for (auto& t : stop) {
      auto it = std::find(active_.begin(), active_.end(), t);
      if (it != active_.end()) {
        curl_multi_remove_handle(multi_, t->easy_handle());
        active_.erase(it);
      }
      t->OnStopped();
    }

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      char* raw = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
      End(reinterpret_cast<HttpTransfer*>(raw), message->data.result);
    }
    // A transfer that says it waited too long.
    const HttpTransfer::Clock::time_point now = HttpTransfer::Clock::now();
    std::vector<HttpTransfer*> timed_out;
    for (auto& t : active_) {
      if (t->TimedOut(now))
        timed_out.push_back(t.get());
    }
    for (HttpTransfer* t : timed_out)
      End(t, CURLE_OPERATION_TIMEDOUT);

    // A hook may start or stop transfers; walk a copy.
    std::vector<std::shared_ptr<HttpTransfer>> turn = active_;
    for (auto& t : turn)
      t->OnTurn();
    for (auto& t : poke)
      t->OnTurn();
    poke.clear();
    // Idle, the thread sleeps until a call wakes it.
    curl_multi_poll(multi_, nullptr, 0, active_.empty() ? kIdlePollMs : kPollIntervalMs, nullptr);
  }
}

void HttpTransferThread::End(HttpTransfer* raw, CURLcode result) {
  auto it =
      std::find_if(active_.begin(), active_.end(), [raw](const auto& t) { return t.get() == raw; });
  if (it == active_.end())
    return;
  std::shared_ptr<HttpTransfer> t = *it;
  active_.erase(it);
  curl_multi_remove_handle(multi_, t->easy_handle());
  t->OnEnded(result);
}

void SetCommonOptions(CURL* easy, HttpTransfer* private_data) {
  curl_easy_setopt(easy, CURLOPT_PRIVATE, private_data);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Tests and private set-ups name their own authorities; they replace the
  // system's store, and verification stays on.
  if (const char* bundle = std::getenv("WINSYS_CA_BUNDLE"); bundle && *bundle) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, bundle);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
}

std::string NoProxyListWith(const std::string& extra) {
  // Loopback never goes through a proxy.
  std::string list = "localhost,127.0.0.1,::1";
  if (!extra.empty())
    list += "," + extra;
  return list;
}

std::string EnvironmentNoProxy() {
  if (const char* env = std::getenv("no_proxy"); env && *env)
    return env;
  if (const char* env_upper = std::getenv("NO_PROXY"); env_upper && *env_upper)
    return env_upper;
  return std::string();
}

bool IsTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace winsys::internal
