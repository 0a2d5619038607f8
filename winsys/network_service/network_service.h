// The network service the host installs for the resource-package library:
// drav::net::NetworkService over libcurl, on the stand-in's HTTP transfer
// thread (the one the WinHTTP calls use). The updater installs it at start;
// tests install it themselves:
//
//   drav::net::NetworkService::SetNetworkService(&winsys::HttpNetworkService::Get());
//
// What it does with a request:
// - StartRequest copies URL, method, headers, body and timeout, and returns
//   the task's handle at once; the transfer starts on the transfer thread.
//   No listener call ever happens inside StartRequest, and a request started
//   from inside a listener call waits for the thread's next turn.
// - The request goes out as given: the body unchanged, the caller's headers
//   as set, and none of libcurl's own (no Accept, Expect, Content-Type or
//   User-Agent; only Host and Content-Length, which HTTP needs). A header
//   with an empty value is sent empty. Methods and header names must be HTTP
//   tokens, and URLs and header values must hold no control characters;
//   otherwise the task fails with kNetErrorInvalidRequest (or
//   kNetErrorInvalidUrl) and nothing is sent.
// - Redirects are followed inside the service (at most 10; a POST answered
//   with 301, 302 or 303 goes on as a GET); the listener hears only the final
//   response.
// - TLS peers are always verified (see http_transfer_thread.h for the
//   authorities). Proxies come from the environment; loopback never uses one.
// - The timeout (milliseconds; 0 or less: none) limits connecting, and then
//   any stretch in which nothing is sent or received.
// - Every listener call comes on the transfer thread, one at a time: for a
//   final response, OnReceiveResponse with its status and its headers as
//   "name: value\n" lines, then the body chunks as they come, then OnFinish,
//   whatever the status (4xx and 5xx included); for a failure, at any point,
//   OnError with one of the codes below instead of OnFinish (no
//   OnReceiveResponse when the failure came before the final response);
//   OnRelease last. OnPcdnUrl never comes: the service knows no peer CDN.
//
// The handle: either the caller deletes it, or gives it back with Release
// and never touches it again. Released before the service is done, the
// transfer is cut (the listener hears OnError(kNetErrorAborted), then
// OnRelease) and the service deletes the handle after OnRelease; released
// after, it is deleted at once. Deleted before the service is done, the
// transfer is cut and the listener hears nothing more. A handle must not be
// deleted on another thread while a listener call for it is under way.

#ifndef WINSYS_NETWORK_SERVICE_NETWORK_SERVICE_H_
#define WINSYS_NETWORK_SERVICE_NETWORK_SERVICE_H_

#include "drav/network/network_service.h"

namespace winsys {

// The service's error codes, given to OnError. They take the range -30001 to
// -30099, which no code of the resource-package library uses (its file
// codes, the upgrade failure codes -100 to -111, the download codes).
inline constexpr int kNetErrorFailed = -30001;          // Any other failure.
inline constexpr int kNetErrorInvalidUrl = -30002;      // Malformed, or not HTTP(S).
inline constexpr int kNetErrorInvalidRequest = -30003;  // A method or header not sendable.
inline constexpr int kNetErrorNameNotResolved = -30004;
inline constexpr int kNetErrorConnectFailed = -30005;  // Refused or unreachable.
inline constexpr int kNetErrorTimedOut = -30006;
inline constexpr int kNetErrorConnectionClosed = -30007;  // Cut before the response was whole.
inline constexpr int kNetErrorTlsFailed = -30008;         // Handshake or peer verification.
inline constexpr int kNetErrorInvalidResponse = -30009;   // Not a well-formed HTTP response.
inline constexpr int kNetErrorTooManyRedirects = -30010;
inline constexpr int kNetErrorOutOfMemory = -30011;
inline constexpr int kNetErrorAborted = -30012;  // The handle was released early.

class HttpNetworkService : public drav::net::NetworkService {
 public:
  // The process's service; it holds no state of its own and lives until the
  // process ends.
  static HttpNetworkService& Get();

  // Null for a null request or listener; otherwise the new task's handle.
  drav::net::NetworkTask* StartRequest(drav::net::NetworkRequest* request,
                                       drav::net::NetworkTaskListener* listener) override;

 private:
  HttpNetworkService() = default;
};

}  // namespace winsys

#endif  // WINSYS_NETWORK_SERVICE_NETWORK_SERVICE_H_
