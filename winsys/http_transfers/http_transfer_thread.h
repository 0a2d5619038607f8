// The stand-in's one thread for HTTP transfers: a libcurl multi handle,
// driven by a thread of its own for the whole process, on which every HTTP
// client of the stand-in (the WinHTTP calls, the network service) runs its
// transfers. Private to winsys/.
//
// A client describes each transfer by an HttpTransfer: an easy handle set up
// before Start, and hooks that the thread calls as the transfer moves. Every
// hook runs on the transfer thread with none of the thread's locks held, so a
// hook may call Start, Stop and Poke (they only queue work for the thread's
// next turn); a hook must not call libcurl's multi functions. libcurl's own
// callbacks of the easy handle (headers, body, progress) also run on this
// thread, inside the turn.
//
// Also here: the libcurl options both clients set the same way (protocols,
// verified TLS, proxies never used for loopback).

#ifndef WINSYS_HTTP_TRANSFERS_HTTP_TRANSFER_THREAD_H_
#define WINSYS_HTTP_TRANSFERS_HTTP_TRANSFER_THREAD_H_

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace winsys::internal {

class HttpTransfer {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~HttpTransfer() = default;

  // The easy handle the thread adds to its multi handle; fully set up before
  // Start and left alone by the client until the transfer left the thread.
  virtual CURL* easy_handle() const = 0;

  // Before the handle joins the multi handle. False keeps the transfer off
  // the network (the client gave it up before it started); nothing else is
  // called for it then, unless the client stops it.
  virtual bool OnStarting() { return true; }

  // libcurl is done with the transfer, which has left the multi handle:
  // `result` is CURLE_OK or the failure (CURLE_OPERATION_TIMEDOUT also when
  // TimedOut said so). Called at most once.
  virtual void OnEnded(CURLcode result) = 0;

  // Stop took the transfer off the thread; it had left the multi handle
  // before this is called, whether or not it had joined it or ended.
  virtual void OnStopped() {}

  // Each turn while the transfer is on the network: true ends it now, as
  // timed out.
  virtual bool TimedOut(Clock::time_point now) { return false; }

  // Each turn while the transfer is on the network, and in the turn after
  // each Poke: lets the client complete what its callers wait for.
  virtual void OnTurn() {}
};

class HttpTransferThread {
 public:
  // The process's thread, started on first use. It lives until the process
  // ends and stops at exit; transfers still running then never end.
  static HttpTransferThread& Get();

  HttpTransferThread(const HttpTransferThread&) = delete;
  HttpTransferThread& operator=(const HttpTransferThread&) = delete;

  // Puts `transfer` on the network in the thread's next turn.
  void Start(std::shared_ptr<HttpTransfer> transfer);

  // Takes `transfer` off the network in the thread's next turn (after any
  // Start queued before), then calls its OnStopped.
  void Stop(std::shared_ptr<HttpTransfer> transfer);

  // Has the thread call `transfer`'s OnTurn in its next turn, even when the
  // transfer is no longer on the network.
  void Poke(std::shared_ptr<HttpTransfer> transfer);

  // Whether the caller runs on the transfer thread.
  bool IsCurrentThread() const;

 private:
  HttpTransferThread();

  void EndThread();
  void Run();
  // Ends the transfer on the network whose easy handle is private data `raw`.
  void End(HttpTransfer* raw, CURLcode result);

  CURLM* multi_ = nullptr;
  std::thread thread_;
  // On the network now; used by the transfer thread only. A member, not a
  // local of the thread, so that transfers cut by the end of the process
  // stay reachable rather than leaked.
  std::vector<std::shared_ptr<HttpTransfer>> active_;

  std::mutex mutex_;
  bool ending_ = false;                                  // guarded by mutex_
  std::vector<std::shared_ptr<HttpTransfer>> to_start_;  // guarded by mutex_
  std::vector<std::shared_ptr<HttpTransfer>> to_stop_;   // guarded by mutex_
  std::vector<std::shared_ptr<HttpTransfer>> to_poke_;   // guarded by mutex_
};

// Sets what every transfer of the stand-in has: no signals, HTTP and HTTPS
// only (redirects included), and TLS peers always verified, against the
// system's trust store or, when the environment variable WINSYS_CA_BUNDLE
// names a PEM file, against the authorities in that file instead (a file
// that cannot be read trusts nothing). `easy` holds `private_data` as its
// CURLOPT_PRIVATE, which the transfer thread reads back.
void SetCommonOptions(CURL* easy, HttpTransfer* private_data);

// The CURLOPT_NOPROXY list: loopback hosts, never sent through a proxy,
// then `extra` (a comma-separated list) when not empty.
std::string NoProxyListWith(const std::string& extra);

// The no_proxy (else NO_PROXY) environment variable, or "".
std::string EnvironmentNoProxy();

// Whether libcurl's `code` says the TLS handshake or the peer's verification
// failed (both clients report these as one secure-channel failure).
bool IsTlsFailure(CURLcode code);

}  // namespace winsys::internal

#endif  // WINSYS_HTTP_TRANSFERS_HTTP_TRANSFER_THREAD_H_
