// A small HTTP server on 127.0.0.1 for tests and local runs: it records every
// request it gets (method, raw path and query, headers, body) and answers each
// path with a response the test chose beforehand (200 with an empty body when
// none was chosen).
//
// It serves plain HTTP, or HTTPS with a certificate the caller made (StartTls),
// so that a client's verified TLS can be tested against it.
//
// It is meant for one process's tests and for scripts that watch what a
// program sends; it answers one request at a time (a delayed answer holds up
// the next ones) and keeps every request in memory.

#ifndef TESTING_LOOPBACK_HTTP_SERVER_H_
#define TESTING_LOOPBACK_HTTP_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace testing {

class LoopbackHttpServer {
 public:
  // One request as it arrived. `path` and `query` are the raw text of the
  // request target before and after the first '?', not decoded, so a test
  // can check how a client escaped them.
  struct Request {
    std::string method;
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header named `name` (compared without regard
    // to case), or "" when there is none.
    std::string HeaderValue(std::string_view name) const;
    // The query's `key=value` pairs in their order, values not decoded.
    std::vector<std::pair<std::string, std::string>> QueryPairs() const;
  };

  // What the server answers on one path. `delay` holds the answer back
  // (before the status line is written), for timeout tests.
  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "text/plain";
    std::chrono::milliseconds delay{0};
    // Not 0: the body goes out with chunked transfer coding, in chunks of
    // this many bytes.
    size_t chunk_size = 0;
    // Set: the connection is cut once this many body bytes went out (the
    // headers still announce the whole body).
    std::optional<size_t> cut_after = std::nullopt;
  };

  LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  // Stops the server and waits for its thread.
  ~LoopbackHttpServer();

  // Binds 127.0.0.1 on a free port (or on `port` when not 0) and starts
  // serving on a thread of its own. False when the port cannot be bound or
  // the server was started before.
  bool Start(int port = 0);

  // Like Start, but serves HTTPS with the certificate chain in the PEM file
  // `certificate_file` (the server's certificate first) and its private key
  // in `key_file`. False also when either file cannot be loaded. The server
  // asks no certificate of its clients.
  bool StartTls(const std::string& certificate_file, const std::string& key_file, int port = 0);

  // Stops serving; requests in progress are cut. Safe to call twice.
  void Stop();

  // The bound port (0 before Start).
  int port() const { return port_; }
  // "http://127.0.0.1:<port>", or "https://..." when started with StartTls.
  std::string BaseUrl() const;

  // Answers requests for `path` (the raw path, without query) with
  // `response` from now on.
  void SetResponse(const std::string& path, Response response);

  // Answers requests for `path` with what `responder` makes of each one,
  // called on the server's thread once the request is recorded, from now
  // on; it takes precedence over a response set with SetResponse.
  void SetResponder(const std::string& path, std::function<Response(const Request&)> responder);

  // Calls `observer` on the server's thread with each request once it is
  // recorded (for tools that print requests as they come).
  void SetRequestObserver(std::function<void(const Request&)> observer);

  // A copy of every request recorded so far, in arrival order.
  std::vector<Request> requests() const;

  // Waits until at least `count` requests were recorded or `timeout` passed;
  // true when they were.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

 private:
  bool Serve(std::unique_ptr<httplib::Server> server, int port);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<Request> requests_;
  std::map<std::string, Response> responses_;
  std::map<std::string, std::function<Response(const Request&)>> responders_;
  std::function<void(const Request&)> observer_;
};

}  // namespace testing

#endif  // TESTING_LOOPBACK_HTTP_SERVER_H_
