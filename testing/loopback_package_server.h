// A loopback HTTP server for package downloads in tests: it serves bytes by
// path to many clients at once (one thread per connection, one request per
// connection), records every request with its headers, counts the most
// requests it was answering at the same moment, and answers
// "Range: bytes=N-" itself (206 with Content-Range; 416 past the end).
//
// Each path can misbehave on purpose (Behaviour): cut the connection after N
// body bytes (the first time, or every time), answer a Range request with 200
// and the whole body, redirect with 302, answer an error status, send the body
// slowly, or wait until the test releases it.
//
// Plain HTTP on 127.0.0.1 only; request bodies are read and dropped. Not a
// general HTTP server: no keep-alive, no chunked requests.

#ifndef TESTING_LOOPBACK_PACKAGE_SERVER_H_
#define TESTING_LOOPBACK_PACKAGE_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testing {

// How LoopbackPackageServer answers a path.
struct PackageServerBehaviour {
  // Not 200: answer this status with the body as given (Range is ignored).
  int status = 200;
  // Not empty: answer 302 with this Location (a path of this server or a
  // whole URL) and the body as given.
  std::string redirect_to;
  // Set: cut the connection once this many body bytes of an answer went
  // out (the headers announce the whole answer).
  std::optional<size_t> drop_after;
  // With drop_after: cut every answer, not only the first one of the path.
  bool drop_always = false;
  // Answer a Range request with 200 and the whole body.
  bool ignore_range = false;
  // Send the body in pieces of `chunk_size` bytes with `chunk_delay`
  // between them (0: in one piece, no delay).
  size_t chunk_size = 0;
  std::chrono::milliseconds chunk_delay{0};
  // Wait before the status line until ReleaseHeld, Release of the path, or
  // Stop.
  bool hold = false;
  // More response headers, sent as given.
  std::vector<std::pair<std::string, std::string>> headers;
  // Send no Content-Length (the end of the body is the end of the
  // connection).
  bool omit_content_length = false;
};

class LoopbackPackageServer {
 public:
  // One request as it arrived.
  struct Request {
    std::string method;
    std::string path;   // the request target before '?', not decoded
    std::string query;  // after '?'
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent

    // The first header named `name` (any case), or "" when there is none.
    std::string HeaderValue(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
  };

  using Behaviour = PackageServerBehaviour;

  LoopbackPackageServer();
  LoopbackPackageServer(const LoopbackPackageServer&) = delete;
  LoopbackPackageServer& operator=(const LoopbackPackageServer&) = delete;
  // Stops the server and waits for every connection's thread.
  ~LoopbackPackageServer();

  // Binds 127.0.0.1 on a free port and starts accepting. False when it
  // cannot bind or was started before.
  bool Start();
  // Stops accepting, cuts open connections, releases held answers and waits
  // for the threads. Safe to call twice.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string BaseUrl() const;
  // BaseUrl() + path.
  std::string UrlOf(const std::string& path) const;

  // Serves `body` on `path` (without query) from now on, as `behaviour` says.
  // A path with nothing served answers 404.
  void Serve(const std::string& path, std::string body, Behaviour behaviour = Behaviour());
  // Serves the bytes of the file at `file_path` as they are now; false when
  // it cannot be read.
  bool ServeFile(const std::string& path, const std::string& file_path, Behaviour behaviour = Behaviour());

  // Lets every held answer go, and answers of held paths no longer wait.
  void ReleaseHeld();
  // The same for `path` only.
  void Release(const std::string& path);

  // Every request so far, in the order their headers were read.
  std::vector<Request> requests() const;
  // The requests for `path`, in order.
  std::vector<Request> RequestsFor(const std::string& path) const;
  // Waits until `count` requests were read or `timeout` passed; true when
  // they were.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // The most requests that were being answered at one moment: from the
  // request's headers read until just before the answer's last bytes (or
  // the cut) are sent, since the client may begin its next request as soon
  // as they arrive, before this server's thread is back from sending.
  size_t max_concurrent() const;
  // Requests being answered now.
  size_t in_flight() const;

 private:
  struct Entry {
    std::string body;
    Behaviour behaviour;
    size_t answers = 0;  // answers begun on this path
  };

  void AcceptLoop();
  void HandleConnection(int fd);
  // Answers one parsed request on `fd`; calls `ending` once, right before
  // the answer's last write (or when it gives up).
  void Answer(int fd, const Request& request, const std::function<void()>& ending);
  // Writes all of `data`; false when the peer is gone or the server stops.
  bool WriteAll(int fd, const char* data, size_t size);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool held_released_ = false;
  std::set<std::string> released_paths_;
  std::map<std::string, Entry> entries_;
  std::vector<Request> requests_;
  std::vector<std::thread> connection_threads_;
  std::set<int> open_fds_;
  size_t in_flight_ = 0;
  size_t max_concurrent_ = 0;
};

}  // namespace testing

#endif  // TESTING_LOOPBACK_PACKAGE_SERVER_H_
