#include "testing/loopback_http_server.h"

#include <httplib.h>

#include <strings.h>

#include <algorithm>
#include <memory>

namespace testing {

// The name must have the same length and then match without regard to case, so "x-test" finds
// "X-Test". The first match wins, in the order the library handed the headers over.
std::string LoopbackHttpServer::Request::HeaderValue(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::string();
}

// Splits on '&' and then on each piece's first '='. "a=1&b=%20x%26&empty=" gives ("a","1"),
// ("b","%20x%26"), ("empty",""). A piece without '=' gets an empty value, and a trailing '&' adds
// an empty pair because start then equals the size. The last piece sets start past the size, which
// ends the loop.
std::vector<std::pair<std::string, std::string>> LoopbackHttpServer::Request::QueryPairs() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos)
      end = query.size();
    std::string_view pair(query.data() + start, end - start);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      pairs.emplace_back(std::string(pair), std::string());
    } else {
      pairs.emplace_back(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

LoopbackHttpServer::LoopbackHttpServer() = default;

LoopbackHttpServer::~LoopbackHttpServer() {
  Stop();
}

bool LoopbackHttpServer::Start(int port) {
  if (server_ || !Serve(std::make_unique<httplib::Server>(), port))
    return false;
  tls_ = false;
  return true;
}

bool LoopbackHttpServer::StartTls(const std::string& certificate_file,
                                  const std::string& key_file,
                                  int port) {
  // Checked before the SSLServer is built, so a running server refuses without loading either
  // file.
  if (server_)
    return false;
  auto server = std::make_unique<httplib::SSLServer>(certificate_file.c_str(), key_file.c_str());
  // Not valid when a file is missing, unreadable, or the key does not match.
  if (!server->is_valid() || !Serve(std::move(server), port))
    return false;
  tls_ = true;
  return true;
}

bool LoopbackHttpServer::Serve(std::unique_ptr<httplib::Server> server, int port) {
  // One request per connection, so that Stop never waits for an idle client.
  server->set_keep_alive_max_count(1);
  // One worker: requests are answered one at a time, in arrival order. The
  // prebuilt library is not built for ThreadSanitizer, which cannot follow
  // its hand-offs between workers.
  server->new_task_queue = [] { return new httplib::ThreadPool(1); };
  // A catch-all route per method, so that the body has been read when the
  // request is recorded.
  auto record = [this](const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.method = in.method;
    // Without a '?', substr with npos keeps the whole target as the path.
    size_t question = in.target.find('?');
    request.path = in.target.substr(0, question);
    if (question != std::string::npos)
      request.query = in.target.substr(question + 1);
    for (const auto& [key, value] : in.headers) {
      // The library adds these for its own bookkeeping; a client never sent them.
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
          key == "LOCAL_PORT") {
        continue;
      }
      request.headers.emplace_back(key, value);
    }
    request.body = in.body;
    Response response;
    std::function<void(const Request&)> observer;
    std::function<Response(const Request&)> responder;
    {
      // Only the lookups and the record happen under the lock. The observer and responder run
      // after it is released, so they may call SetResponse or requests() without deadlocking on
      // the non-recursive mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = responses_.find(request.path);
      if (it != responses_.end())
        response = it->second;
      auto found = responders_.find(request.path);
      if (found != responders_.end())
        responder = found->second;
      observer = observer_;
      requests_.push_back(request);
    }
    if (observer)
      observer(request);
    // The notification comes before the responder and any delay, so a slow answer does not hold up
    // WaitForRequests.
    recorded_.notify_all();
    if (responder)
      response = responder(request);
    if (response.delay.count() > 0)
      std::this_thread::sleep_for(response.delay);
    out.status = response.status;
    for (const auto& [key, value] : response.headers)
      out.set_header(key, value);
    if (response.chunk_size == 0 && !response.cut_after) {
      out.set_content(response.body, response.content_type);
      return;
    }
    // Written piece by piece; a provider that returns false cuts the
    // connection.
    const size_t piece = response.chunk_size ? response.chunk_size : response.body.size();
    const size_t cut = response.cut_after.value_or(response.body.size());
    auto body = std::make_shared<std::string>(std::move(response.body));
    // Called with the offset of the next byte. For a 10-byte body with chunk_size 4 and cut_after
    // 6, offset 0 writes bytes 0-3 and returns true. Offset 4 writes bytes 4-5 and returns false,
    // which cuts the connection. Without a cut, cut equals the body size: offset 8 writes bytes
    // 8-9 and returns true, and offset 10 ends the body with done().
    auto write = [body, piece, cut](size_t offset, httplib::DataSink& sink) {
      if (offset >= cut && offset < body->size())
        return false;
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      const size_t end = std::min({offset + std::max<size_t>(piece, 1), body->size(), cut});
      if (end > offset && !sink.write(body->data() + offset, end - offset))
        return false;
      return end < cut || end == body->size();
    };
    if (response.chunk_size) {
      out.set_chunked_content_provider(response.content_type, write);
    } else {
      // The sized provider announces the full body length even when cut_after stops the writes
      // early.
      out.set_content_provider(
          body->size(), response.content_type,
          [write](size_t offset, size_t, httplib::DataSink& sink) { return write(offset, sink); });
    }
  };
  server->Get(".*", record);
  server->Post(".*", record);
  server->Put(".*", record);
  server->Delete(".*", record);
  server->Patch(".*", record);
  server->Options(".*", record);
  int bound = 0;
  // Port 0 lets the library pick a free port and return it; a given port is kept only when binding
  // it succeeds.
  if (port == 0) {
    bound = server->bind_to_any_port("127.0.0.1");
  } else if (server->bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0)
    return false;
  port_ = bound;
  server_ = std::move(server);
  // The thread gets a raw pointer; server_ keeps owning the server until Stop has joined the
  // thread.
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  // The library ignores a stop that comes before its loop runs; wait for it.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void LoopbackHttpServer::Stop() {
  if (!server_)
    return;
  // The loop must end before the join can return, and the server is reset only once its thread has
  // ended. port_ and tls_ are kept, so port() still answers after Stop.
  server_->stop();
  if (thread_.joinable())
    thread_.join();
  server_.reset();
}

std::string LoopbackHttpServer::BaseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void LoopbackHttpServer::SetResponse(const std::string& path, Response response) {
  std::lock_guard<std::mutex> lock(mutex_);
  responses_[path] = std::move(response);
}

void LoopbackHttpServer::SetResponder(const std::string& path,
                                      std::function<Response(const Request&)> responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responders_[path] = std::move(responder);
}

void LoopbackHttpServer::SetRequestObserver(std::function<void(const Request&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool LoopbackHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

}  // namespace testing
