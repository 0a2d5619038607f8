/*
 * Drives HttpNetworkService end to end, installed as the drav::net::NetworkService. It runs
 * against a loopback HTTP server, or against a raw one-connection socket server where the exact
 * request head matters. RecordingListener turns each listener call into an event string and checks
 * that calls come one at a time, off the test thread, and all name one task. Each test starts a
 * request, waits for "release", then compares the events, body and headers with what the server
 * received. Cases cover request fidelity, ordering for each status, redirects, error codes,
 * rejected requests, requests started inside a callback, every way of giving the handle up,
 * concurrency and TLS verification.
 */
#include "winsys/network_service/network_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drav/network/network_request.h"
#include "gtest/gtest.h"
#include "testing/loopback_http_server.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"
#include "testing/test_support.h"

namespace winsys {
namespace {

using drav::net::NetworkRequest;
using drav::net::NetworkResponse;
using drav::net::NetworkService;
using drav::net::NetworkTask;
using drav::net::NetworkTaskListener;
using ::testing::LoopbackHttpServer;
using namespace std::chrono_literals;

// What the caller does with the task's handle.
enum class Owner {
  kDeletesInOnRelease,  // As the upgrade adapter does.
  kReleasesAtEnd,       // Release from OnFinish or OnError, as the downloader does.
  kKeeps,               // The test deletes or releases it afterwards.
};

// Records what it hears, in order: "response <status>", "data" (once for a
// run of chunks), "finish", "error <code>", "release". Checks on the way
// that calls come one at a time, on one thread that is not the test's, and
// name the same task.
class RecordingListener : public NetworkTaskListener {
 public:
  // The default owner deletes the handle inside OnRelease.
  explicit RecordingListener(Owner owner = Owner::kDeletesInOnRelease) : owner_(owner) {}

  // Enter runs its thread and task checks first. Add then records the event and stores status and
  // headers under one lock, so a reader never sees the event without them.
  void OnReceiveResponse(NetworkTask* task, NetworkResponse* response) override {
    Enter(task);
    Add("response " + std::to_string(response->status_code()), [&] {
      status_ = response->status_code();
      raw_headers_ = response->raw_headers();
    });
    Leave();
  }
  void OnReceiveData(NetworkTask* task, uint32_t size, const char* data) override {
    Enter(task);
    std::lock_guard<std::mutex> lock(mutex_);
    // A run of chunks collapses into one "data" event, so the expected events do not depend on how
    // the body was split; chunks_ still counts every call.
    if (events_.empty() || events_.back() != "data")
      events_.push_back("data");
    body_.append(data, size);
    ++chunks_;
    Leave();
  }
  void OnFinish(NetworkTask* task) override {
    Enter(task);
    Add("finish", [] {});
    // The hook runs before any Release below, while the handle may still be used.
    if (on_finish_)
      on_finish_(task);
    // The service is still inside its finishing step here, so Release only marks the handle. The
    // service deletes it after OnRelease returns.
    if (owner_ == Owner::kReleasesAtEnd)
      task->Release();
    Leave();
  }
  void OnError(NetworkTask* task, int code) override {
    Enter(task);
    Add("error " + std::to_string(code), [] {});
    if (owner_ == Owner::kReleasesAtEnd)
      task->Release();
    Leave();
  }
  void OnRelease(NetworkTask* task) override {
    Enter(task);
    // After this delete, task is never touched again; Enter has already recorded it.
    if (owner_ == Owner::kDeletesInOnRelease)
      delete task;
    Leave();
    // "release" is pushed after the delete and under the lock that WaitReleased waits on, so a
    // woken test sees the whole event list.
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back("release");
    released_.notify_all();
  }
  // Recorded so that any such call would show up in the events every test compares.
  void OnPcdnUrl(NetworkTask* task, const char*) override {
    Enter(task);
    Add("pcdn", [] {});
    Leave();
  }

  // Runs in OnFinish, before the owner's Release.
  void set_on_finish(std::function<void(NetworkTask*)> on_finish) {
    on_finish_ = std::move(on_finish);
  }

  // True once the last event is "release"; false on timeout, which the handle tests use to show
  // that no OnRelease came.
  bool WaitReleased(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return released_.wait_for(lock, timeout,
                              [&] { return !events_.empty() && events_.back() == "release"; });
  }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::string body() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return body_;
  }
  std::string raw_headers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_headers_;
  }
  int chunks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
  }
  // The one task every call named; null when none came.
  NetworkTask* task() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return task_;
  }

 private:
  template <typename Update>
  void Add(std::string event, Update update) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    update();
  }
  void Enter(NetworkTask* task) {
    // If the flag was already true, another call has not reached Leave yet, so two calls overlap.
    EXPECT_FALSE(in_call_.exchange(true)) << "two listener calls at once";
    // test_thread_ was captured at construction, which happens on the test thread.
    EXPECT_NE(test_thread_, std::this_thread::get_id());
    std::lock_guard<std::mutex> lock(mutex_);
    // The first call fixes the task; every later call must name the same one.
    if (!task_)
      task_ = task;
    EXPECT_EQ(task_, task);
  }
  void Leave() { in_call_.store(false); }

  const Owner owner_;
  const std::thread::id test_thread_ = std::this_thread::get_id();
  std::atomic<bool> in_call_{false};
  std::function<void(NetworkTask*)> on_finish_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::vector<std::string> events_;
  std::string body_;
  std::string raw_headers_;
  int status_ = 0;
  int chunks_ = 0;
  NetworkTask* task_ = nullptr;
};

std::unique_ptr<NetworkRequest> MakeRequest(const std::string& url,
                                            const char* method = "GET",
                                            const std::string* body = nullptr) {
  // A null body gives a null pointer with size 0, which the "post without body" case keeps
  // distinct from an empty string body.
  return NetworkRequest::Create(url.c_str(), method, body ? body->data() : nullptr,
                                body ? body->size() : 0);
}

// Starts `request` through the installed service and deletes it, as the
// library's callers do.
NetworkTask* Start(std::unique_ptr<NetworkRequest> request, NetworkTaskListener* listener) {
  // The request is deleted as soon as StartRequest returns, so the service must keep its own copy
  // of everything it sends.
  NetworkTask* task = NetworkService::GetNetworkService()->StartRequest(request.get(), listener);
  request.reset();
  return task;
}

// How many headers named `name` (any case) the request carried.
int HeaderCount(const LoopbackHttpServer::Request& request, const std::string& name) {
  int count = 0;
  // Counts duplicates too, so a count of 1 means the header went out exactly once.
  for (const auto& [key, value] : request.headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0)
      ++count;
  }
  return count;
}

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A server on 127.0.0.1 that takes one connection, keeps the request head
// exactly as it came, and answers with `reply`. For what the loopback server
// cannot show: its HTTP library answers some requests itself (a Range it
// cannot parse gets 416) before anything is recorded.
class RawOneShotServer {
 public:
  explicit RawOneShotServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves sin_port 0, so bind takes any free port; getsockname then reads
    // back the one chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      // On failure no thread runs and port() stays 0.
      ADD_FAILURE() << "cannot listen";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawOneShotServer() {
    if (listener_ >= 0)
      shutdown(listener_, SHUT_RDWR);  // Wakes an accept still waiting.
    if (thread_.joinable())
      thread_.join();
    if (listener_ >= 0)
      close(listener_);
  }

  int port() const { return port_; }
  // The request head, once the thread is done (call after the exchange).
  std::string head() {
    // Joining first makes sure Serve has finished writing head_ before it is read.
    if (thread_.joinable())
      thread_.join();
    return head_;
  }

 private:
  void Serve() {
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0)
      return;
    char buffer[4096];
    // Reads until the blank line that ends the head, or until EOF or an error. Bytes after it that
    // come in the same read stay in head_.
    while (head_.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = read(connection, buffer, sizeof(buffer));
      if (got <= 0)
        break;
      head_.append(buffer, static_cast<size_t>(got));
    }
    // The reply is written in one call and the connection then closed; the replies here carry
    // "Connection: close".
    ssize_t written = write(connection, reply_.data(), reply_.size());
    (void)written;
    close(connection);
  }

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
};

int FreePort() {
  // The port of a server that is destroyed on return, so a later connection to it is refused, as
  // the "refused" cases expect.
  LoopbackHttpServer server;
  EXPECT_TRUE(server.Start());
  return server.port();
}

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

class NetworkServiceTest : public ::testing::Test {
 protected:
  // TearDown uninstalls the service, so no test relies on another having installed it.
  void SetUp() override {
    // Installed as the host installs it.
    NetworkService::SetNetworkService(&HttpNetworkService::Get());
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override { NetworkService::SetNetworkService(nullptr); }

  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }

  LoopbackHttpServer server_;
};

TEST_F(NetworkServiceTest, RequestGoesOutAsGiven) {
  const std::string binary = Bytes(3 * 256);
  const std::string large = Bytes(2 * 1024 * 1024);  // Draws "Expect: 100-continue".
  const std::string empty;
  struct Case {
    const char* name;
    const char* method;
    const std::string* body;  // Null: no body.
    std::vector<std::pair<const char*, const char*>> headers;
    // Headers that must arrive with exactly this value.
    std::vector<std::pair<std::string, std::string>> sent;
  };
  const Case kCases[] = {
      {"binary post", "POST", &binary, {}, {{"Content-Length", "768"}}},
      {"large post", "POST", &large, {}, {{"Content-Length", std::to_string(large.size())}}},
      {"empty post", "POST", &empty, {}, {{"Content-Length", "0"}}},
      {"post without body", "POST", nullptr, {}, {{"Content-Length", "0"}}},
      {"own content type",
       "POST",
       &binary,
       {{"Content-Type", "application/x-pb"}},
       {{"Content-Type", "application/x-pb"}}},
      {"own accept",
       "GET",
       nullptr,
       {{"Accept", "text/html"}, {"x-drav-by", "prefetch"}},
       {{"Accept", "text/html"}, {"x-drav-by", "prefetch"}}},
      {"put", "PUT", &binary, {}, {{"Content-Length", "768"}}},
  };
  // The server keeps every request across cases, so the expected total grows by one per case.
  size_t expected_requests = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NetworkRequest> request = MakeRequest(Url("/in"), c.method, c.body);
    for (const auto& [name, value] : c.headers)
      request->SetHeader(name, value);
    RecordingListener listener;
    ASSERT_NE(nullptr, Start(std::move(request), &listener));
    ASSERT_TRUE(listener.WaitReleased());
    EXPECT_EQ((std::vector<std::string>{"response 200", "finish", "release"}), listener.events());
    ASSERT_TRUE(server_.WaitForRequests(++expected_requests, 5s));
    const LoopbackHttpServer::Request got = server_.requests().back();
    EXPECT_EQ(c.method, got.method);
    EXPECT_EQ("/in", got.path);
    EXPECT_EQ(c.body ? *c.body : "", got.body);
    for (const auto& [name, value] : c.sent) {
      EXPECT_EQ(1, HeaderCount(got, name)) << name;
      EXPECT_EQ(value, got.HeaderValue(name)) << name;
    }
    // Nothing of libcurl's own: only what HTTP needs and what was set.
    std::set<std::string> expected_names = {"host"};
    if (c.body || std::string(c.method) == "POST")
      expected_names.insert("content-length");
    for (const auto& [name, value] : c.headers)
      expected_names.insert(Lower(name));
    std::set<std::string> names;
    for (const auto& [name, value] : got.headers)
      names.insert(Lower(name));
    // Compared as sets of lowercase names, so any extra header, such as Accept, Expect,
    // Content-Type or User-Agent, fails the case.
    EXPECT_EQ(expected_names, names);
  }
}

// A resumed download's Range goes out as the downloader writes it ("Bytes",
// capital B), a header with an empty value goes out empty, and nothing but
// Host is added to a GET.
TEST_F(NetworkServiceTest, RangeHeaderGoesOutAsGiven) {
  RawOneShotServer server(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-12/13\r\n"
      "Content-Length: 3\r\nConnection: close\r\n\r\nabc");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/bundle";
  std::unique_ptr<NetworkRequest> request = MakeRequest(url);
  // SetHeaders takes a raw "name: value\r\n" block, the form the downloader writes.
  request->SetHeaders("Range: Bytes=10-\r\n");
  request->SetHeader("X-Empty", "");
  RecordingListener listener;
  ASSERT_NE(nullptr, Start(std::move(request), &listener));
  ASSERT_TRUE(listener.WaitReleased());
  EXPECT_EQ((std::vector<std::string>{"response 206", "data", "finish", "release"}),
            listener.events());
  EXPECT_EQ("abc", listener.body());
  // The head is compared byte for byte: Host first, then the caller's headers in the order set,
  // and "X-Empty:" with nothing after the colon.
  EXPECT_EQ("GET /bundle HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nRange: Bytes=10-\r\nX-Empty:\r\n\r\n",
            server.head());
}

TEST_F(NetworkServiceTest, ResponseThenBodyThenFinishWhateverTheStatus) {
  const std::string large = Bytes(300 * 1024);
  struct Case {
    const char* name;
    int status;
    std::string body;
    size_t chunk_size;  // 0: a Content-Length body.
  };
  const Case kCases[] = {
      {"plain", 200, large, 0},
      {"chunked", 200, large, 1000},
      {"chunked, one byte a chunk", 200, "abcdef", 1},
      {"empty", 200, "", 0},
      {"chunked empty", 200, "", 64},
      {"not found", 404, "missing", 0},
      {"server error", 500, "broken", 0},
      {"server error, empty", 503, "", 0},
      {"partial content", 206, "tail", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer::Response answer;
    answer.status = c.status;
    answer.body = c.body;
    answer.chunk_size = c.chunk_size;
    // The blanks around " a  b " are trimmed but the inner double blank is kept, so the expected
    // line is "X-Test: a  b".
    answer.headers = {{"X-Test", " a  b "}, {"x-second", "2"}};
    server_.SetResponse("/answer", answer);
    RecordingListener listener;
    ASSERT_NE(nullptr, Start(MakeRequest(Url("/answer")), &listener));
    ASSERT_TRUE(listener.WaitReleased());
    std::vector<std::string> expected = {"response " + std::to_string(c.status)};
    // An empty body gives no OnReceiveData call, so no "data" event.
    if (!c.body.empty())
      expected.push_back("data");
    expected.insert(expected.end(), {"finish", "release"});
    EXPECT_EQ(expected, listener.events());
    EXPECT_EQ(c.body, listener.body());
    const std::string headers = listener.raw_headers();
    EXPECT_NE(std::string::npos, headers.find("X-Test: a  b\n")) << headers;
    EXPECT_NE(std::string::npos, headers.find("x-second: 2\n")) << headers;
    // The framing header the server chose is passed on with the rest of the block.
    EXPECT_NE(
        std::string::npos,
        headers.find(c.chunk_size ? "Transfer-Encoding: chunked\n"
                                  : "Content-Length: " + std::to_string(c.body.size()) + "\n"))
        << headers;
    // The status line stays out of the headers, CR is stripped from each line, and every line ends
    // in '\n'.
    EXPECT_EQ(std::string::npos, headers.find("HTTP/")) << headers;
    EXPECT_EQ(std::string::npos, headers.find('\r')) << headers;
    EXPECT_EQ('\n', headers.back());
  }
}

TEST_F(NetworkServiceTest, RedirectsAreFollowedInsideTheService) {
  LoopbackHttpServer::Response moved;
  moved.status = 302;
  moved.body = "old place";
  moved.headers = {{"Location", "/final"}};
  server_.SetResponse("/moved", moved);
  LoopbackHttpServer::Response final_answer;
  final_answer.body = "new place";
  final_answer.headers = {{"X-Final", "yes"}};
  server_.SetResponse("/final", final_answer);

  const std::string body = "check";
  RecordingListener listener;
  // A POST to a 302 whose Location is /final; the listener is to hear only the final 200.
  ASSERT_NE(nullptr, Start(MakeRequest(Url("/moved"), "POST", &body), &listener));
  ASSERT_TRUE(listener.WaitReleased());
  EXPECT_EQ((std::vector<std::string>{"response 200", "data", "finish", "release"}),
            listener.events());
  EXPECT_EQ("new place", listener.body());
  EXPECT_NE(std::string::npos, listener.raw_headers().find("X-Final: yes\n"));
  // The 302's block, Location included, was dropped when the next status line began a new block.
  EXPECT_EQ(std::string::npos, listener.raw_headers().find("Location"));
  const std::vector<LoopbackHttpServer::Request> got = server_.requests();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("POST", got[0].method);
  EXPECT_EQ("/moved", got[0].path);
  EXPECT_EQ("GET", got[1].method);  // 302 turns a POST into a GET.
  EXPECT_EQ("/final", got[1].path);

  // /loop redirects to itself until the service's limit of 10 ends it; no response event comes,
  // since no final response ever arrived.
  LoopbackHttpServer::Response loop;
  loop.status = 302;
  loop.headers = {{"Location", "/loop"}};
  server_.SetResponse("/loop", loop);
  RecordingListener looping;
  ASSERT_NE(nullptr, Start(MakeRequest(Url("/loop")), &looping));
  ASSERT_TRUE(looping.WaitReleased());
  EXPECT_EQ(
      (std::vector<std::string>{"error " + std::to_string(kNetErrorTooManyRedirects), "release"}),
      looping.events());
}

TEST_F(NetworkServiceTest, FailuresEndInOneNegativeError) {
  const std::string body = Bytes(5000);
  // Answers whose connection closes after `after` body bytes; a nonzero chunk_size sends the body
  // chunked.
  auto cut = [&](size_t after, size_t chunk_size) {
    LoopbackHttpServer::Response answer;
    answer.body = body;
    answer.cut_after = after;
    answer.chunk_size = chunk_size;
    return answer;
  };
  server_.SetResponse("/cut", cut(1000, 0));
  server_.SetResponse("/cut-at-once", cut(0, 0));
  server_.SetResponse("/cut-chunked", cut(2500, 500));
  LoopbackHttpServer::Response slow;
  slow.body = "late";
  // The 2s delay is far beyond the 300ms timeout used by the "silent server" case.
  slow.delay = 2s;
  server_.SetResponse("/slow", slow);

  const std::string refused = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
  struct Case {
    const char* name;
    std::string url;
    // The other cases use 30000ms, a timeout that never fires within the time bound checked below.
    int timeout_ms;
    std::vector<std::string> events;
    size_t body_bytes;
  };
  const std::string closed = "error " + std::to_string(kNetErrorConnectionClosed);
  const Case kCases[] = {
      {"refused",
       refused,
       30000,
       {"error " + std::to_string(kNetErrorConnectFailed), "release"},
       0},
      {"cut in the body", Url("/cut"), 30000, {"response 200", "data", closed, "release"}, 1000},
      {"cut after the headers", Url("/cut-at-once"), 30000, {"response 200", closed, "release"}, 0},
      {"cut in a chunked body",
       Url("/cut-chunked"),
       30000,
       {"response 200", "data", closed, "release"},
       2500},
      {"silent server",
       Url("/slow"),
       300,
       {"error " + std::to_string(kNetErrorTimedOut), "release"},
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NetworkRequest> request = MakeRequest(c.url);
    request->set_timeout(c.timeout_ms);
    RecordingListener listener;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(nullptr, Start(std::move(request), &listener));
    ASSERT_TRUE(listener.WaitReleased());
    // Every failure, the timeout included, must end well before the slow server's 2s answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(c.events, listener.events());
    // The bytes received before the cut are delivered: 1000 for /cut, 2500 for the chunked cut.
    EXPECT_EQ(body.substr(0, c.body_bytes), listener.body());
  }
}

TEST_F(NetworkServiceTest, UnsendableRequestsFailWithoutReachingTheServer) {
  struct Case {
    const char* name;
    std::string url;
    const char* method;
    const char* header_name;
    const char* header_value;
    int error;
  };
  const Case kCases[] = {
      {"other scheme", "ftp://127.0.0.1/x", "GET", nullptr, nullptr, kNetErrorInvalidUrl},
      {"not a url", "no url here", "GET", nullptr, nullptr, kNetErrorInvalidUrl},
      {"line break in the url", Url("/a\r\nX-Injected: 1"), "GET", nullptr, nullptr,
       kNetErrorInvalidUrl},
      {"blank in the method", Url("/a"), "GE T", nullptr, nullptr, kNetErrorInvalidRequest},
      {"empty method", Url("/a"), "", nullptr, nullptr, kNetErrorInvalidRequest},
      {"blank in a header name", Url("/a"), "GET", "Bad Name", "1", kNetErrorInvalidRequest},
      {"line break in a value", Url("/a"), "GET", "X-Value", "1\r\nX-Injected: 1",
       kNetErrorInvalidRequest},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NetworkRequest> request = MakeRequest(c.url, c.method);
    if (c.header_name)
      request->SetHeader(c.header_name, c.header_value);
    RecordingListener listener;
    ASSERT_NE(nullptr, Start(std::move(request), &listener));
    ASSERT_TRUE(listener.WaitReleased());
    EXPECT_EQ((std::vector<std::string>{"error " + std::to_string(c.error), "release"}),
              listener.events());
  }
  // None of the rejected requests reached the server.
  EXPECT_TRUE(server_.requests().empty());

  RecordingListener unused;
  std::unique_ptr<NetworkRequest> request = MakeRequest(Url("/a"));
  // Null arguments return null and no task; the listener never hears a call.
  EXPECT_EQ(nullptr, HttpNetworkService::Get().StartRequest(nullptr, &unused));
  EXPECT_EQ(nullptr, HttpNetworkService::Get().StartRequest(request.get(), nullptr));
  EXPECT_TRUE(unused.events().empty());
}

// A request started from inside a listener call waits for the transfer
// thread's next turn: none of its calls comes inside StartRequest, nor before
// the calling task's own calls are over.
TEST_F(NetworkServiceTest, RequestStartedInsideOnFinishIsQueued) {
  LoopbackHttpServer::Response first;
  first.body = "first";
  server_.SetResponse("/first", first);
  LoopbackHttpServer::Response second;
  second.body = "second";
  server_.SetResponse("/second", second);

  RecordingListener outer;
  RecordingListener inner;
  RecordingListener broken;  // Fails as soon as the thread takes it.
  // The events are captured as soon as each Start returns, while OnFinish is still running.
  std::vector<std::string> inner_events_at_return, broken_events_at_return;
  outer.set_on_finish([&](NetworkTask*) {
    const std::string body = "from inside";
    EXPECT_NE(nullptr, Start(MakeRequest(Url("/second"), "POST", &body), &inner));
    inner_events_at_return = inner.events();
    // An ftp URL fails in setup, yet even this error waits for the thread's next turn.
    EXPECT_NE(nullptr, Start(MakeRequest("ftp://x/", "GET"), &broken));
    broken_events_at_return = broken.events();
  });
  ASSERT_NE(nullptr, Start(MakeRequest(Url("/first")), &outer));
  ASSERT_TRUE(outer.WaitReleased());
  ASSERT_TRUE(inner.WaitReleased());
  ASSERT_TRUE(broken.WaitReleased());
  // Both are empty, so no listener call came inside StartRequest.
  EXPECT_TRUE(inner_events_at_return.empty());
  EXPECT_TRUE(broken_events_at_return.empty());
  EXPECT_EQ((std::vector<std::string>{"response 200", "data", "finish", "release"}),
            outer.events());
  EXPECT_EQ((std::vector<std::string>{"response 200", "data", "finish", "release"}),
            inner.events());
  EXPECT_EQ("second", inner.body());
  EXPECT_EQ((std::vector<std::string>{"error " + std::to_string(kNetErrorInvalidUrl), "release"}),
            broken.events());
  const std::vector<LoopbackHttpServer::Request> got = server_.requests();
  ASSERT_EQ(2u, got.size());
  // got[1] is the inner POST, since the outer request reached the server first.
  EXPECT_EQ("from inside", got[1].body);
}

// Each way of giving the handle up frees it once, whether the transfer is
// over or not; AddressSanitizer reports a handle used after it was freed,
// and LeakSanitizer one never freed.
TEST_F(NetworkServiceTest, HandleIsFreedOnceWhoeverGivesItUp) {
  LoopbackHttpServer::Response slow;
  slow.body = "late";
  // The 1500ms delay keeps the transfer running while the test gives the handle up.
  slow.delay = 1500ms;
  server_.SetResponse("/slow", slow);
  const std::string refused = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
  const std::string ok = "response 200";
  const std::string aborted = "error " + std::to_string(kNetErrorAborted);
  // kNothing leaves the handle to the listener's owner; kDelete and kRelease act after OnRelease;
  // the AtOnce values act while the server still holds the request.
  enum class After { kNothing, kDelete, kRelease, kDeleteAtOnce, kReleaseAtOnce };
  struct Case {
    const char* name;
    Owner owner;
    std::string url;
    After after;
    std::vector<std::string> events;
  };
  const Case kCases[] = {
      {"deleted in OnRelease",
       Owner::kDeletesInOnRelease,
       Url("/"),
       After::kNothing,
       {ok, "finish", "release"}},
      {"released in OnFinish",
       Owner::kReleasesAtEnd,
       Url("/"),
       After::kNothing,
       {ok, "finish", "release"}},
      {"released in OnError",
       Owner::kReleasesAtEnd,
       refused,
       After::kNothing,
       {"error " + std::to_string(kNetErrorConnectFailed), "release"}},
      {"deleted after OnRelease",
       Owner::kKeeps,
       Url("/"),
       After::kDelete,
       {ok, "finish", "release"}},
      {"released after OnRelease",
       Owner::kKeeps,
       Url("/"),
       After::kRelease,
       {ok, "finish", "release"}},
      {"released while waiting",
       Owner::kKeeps,
       Url("/slow"),
       After::kReleaseAtOnce,
       {aborted, "release"}},
      {"deleted while waiting", Owner::kKeeps, Url("/slow"), After::kDeleteAtOnce, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t requests_before = server_.requests().size();
    RecordingListener listener(c.owner);
    NetworkTask* task = Start(MakeRequest(c.url), &listener);
    ASSERT_NE(nullptr, task);
    if (c.after == After::kReleaseAtOnce || c.after == After::kDeleteAtOnce) {
      // Once the server holds the request.
      ASSERT_TRUE(server_.WaitForRequests(requests_before + 1, 5s));
      if (c.after == After::kReleaseAtOnce)
        task->Release();
      else
        delete task;
    }
    if (c.events.empty()) {
      // Deleted early, the listener hears nothing, not even OnRelease, for 2500ms, which is past
      // the server's 1500ms answer.
      EXPECT_FALSE(listener.WaitReleased(2500ms));  // Past the server's answer.
    } else {
      ASSERT_TRUE(listener.WaitReleased());
      // The handle StartRequest returned is the one that every listener call named.
      EXPECT_EQ(task, listener.task());
    }
    EXPECT_EQ(c.events, listener.events());
    if (c.after == After::kDelete)
      delete task;
    else if (c.after == After::kRelease)
      task->Release();
  }
}

TEST_F(NetworkServiceTest, ConcurrentRequestsKeepTheirOwnBodies) {
  constexpr int kCount = 24;
  std::vector<std::unique_ptr<RecordingListener>> listeners;
  for (int i = 0; i < kCount; ++i) {
    LoopbackHttpServer::Response answer;
    // Every answer has a different length (i*1000 extra bytes), so bodies mixed between tasks
    // would show.
    answer.body = "answer " + std::to_string(i) + std::string(i * 1000, 'x');
    // Odd numbers answer in 777-byte chunks and release at the end; even numbers use
    // Content-Length and delete in OnRelease.
    answer.chunk_size = i % 2 ? 777 : 0;
    server_.SetResponse("/n" + std::to_string(i), answer);
  }
  for (int i = 0; i < kCount; ++i) {
    const std::string body = "request " + std::to_string(i);
    listeners.push_back(std::make_unique<RecordingListener>(i % 2 ? Owner::kReleasesAtEnd
                                                                  : Owner::kDeletesInOnRelease));
    ASSERT_NE(nullptr, Start(MakeRequest(Url("/n" + std::to_string(i)), "POST", &body),
                             listeners.back().get()));
  }
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(listeners[i]->WaitReleased());
    EXPECT_EQ((std::vector<std::string>{"response 200", "data", "finish", "release"}),
              listeners[i]->events());
    EXPECT_EQ("answer " + std::to_string(i) + std::string(i * 1000, 'x'), listeners[i]->body());
  }
  const std::vector<LoopbackHttpServer::Request> got = server_.requests();
  ASSERT_EQ(static_cast<size_t>(kCount), got.size());
  for (const LoopbackHttpServer::Request& request : got)
    EXPECT_EQ("request " + request.path.substr(2), request.body);
}

// Runs openssl with `arguments`; a failure shows what it printed.
::testing::AssertionResult RunOpenssl(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "openssl");
  return test::RunsCleanly(arguments);
}

// Certificate authorities and a server certificate made with openssl at
// test time, in a private folder; WINSYS_CA_BUNDLE names the authorities the
// service trusts.
class NetworkServiceTlsTest : public NetworkServiceTest {
 protected:
  // NetworkServiceTest::SetUp is not called, so server_ is never started; each case starts a TLS
  // server of its own.
  void SetUp() override {
    NetworkService::SetNetworkService(&HttpNetworkService::Get());
    ASSERT_TRUE(folder_.made());
    ASSERT_TRUE(MakeAuthority("trusted"));
    ASSERT_TRUE(MakeAuthority("stranger"));
    ASSERT_TRUE(MakeServerCertificate("loopback", "IP:127.0.0.1,DNS:localhost", "trusted"));
    ASSERT_TRUE(MakeServerCertificate("elsewhere", "DNS:elsewhere.test", "trusted"));
  }

  std::string File(const std::string& name) const { return folder_.File(name); }

  ::testing::AssertionResult MakeAuthority(const std::string& name) {
    // A self-signed authority marked CA:TRUE with keyCertSign, valid for two days.
    return RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-days", "2", "-subj", "/CN=" + name + " test authority",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign", "-keyout", File(name + ".key"),
                       "-out", File(name + ".pem")});
  }

  bool MakeServerCertificate(const std::string& name,
                             const std::string& alt_names,
                             const std::string& authority) {
    // The extension file is written before signing: a server-auth leaf certificate that cannot
    // sign others.
    std::ofstream(File(name + ".ext")) << "subjectAltName=" << alt_names << "\n"
                                       << "basicConstraints=CA:FALSE\n"
                                       << "extendedKeyUsage=serverAuth\n";
    return RunOpenssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-subj", "/CN=" + name, "-keyout", File(name + ".key"), "-out",
                       File(name + ".csr")}) &&
           RunOpenssl({"x509", "-req", "-days", "1", "-set_serial", std::to_string(++serial_),
                       "-in", File(name + ".csr"), "-CA", File(authority + ".pem"), "-CAkey",
                       File(authority + ".key"), "-extfile", File(name + ".ext"), "-out",
                       File(name + ".pem")});
  }

  test::TempFolder folder_;
  int serial_ = 0;
};

TEST_F(NetworkServiceTlsTest, VerifiedPeersOnly) {
  const std::string trusted = File("trusted.pem");
  const std::string stranger = File("stranger.pem");
  const std::string refused = "error " + std::to_string(kNetErrorTlsFailed);
  struct Case {
    const char* name;
    const char* certificate;  // The server's.
    const char* bundle;       // Null: the system's store.
    std::vector<std::string> events;
  };
  const Case kCases[] = {
      {"trusted authority",
       "loopback",
       trusted.c_str(),
       {"response 200", "data", "finish", "release"}},
      {"authority only in the test's folder", "loopback", nullptr, {refused, "release"}},
      {"another authority trusted", "loopback", stranger.c_str(), {refused, "release"}},
      {"certificate for another name", "elsewhere", trusted.c_str(), {refused, "release"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    ASSERT_TRUE(server.StartTls(File(std::string(c.certificate) + ".pem"),
                                File(std::string(c.certificate) + ".key")));
    LoopbackHttpServer::Response answer;
    answer.body = "over verified TLS";
    server.SetResponse("/secure", answer);
    // Set for this case only; with null, the service falls back to the system's store, which lacks
    // the test authority.
    test::ScopedEnvironmentVariable bundle("WINSYS_CA_BUNDLE", c.bundle);
    const std::string body = "secret";
    RecordingListener listener;
    ASSERT_NE(nullptr, Start(MakeRequest(server.BaseUrl() + "/secure", "POST", &body), &listener));
    ASSERT_TRUE(listener.WaitReleased());
    EXPECT_EQ(c.events, listener.events());
    // More than two events means success; after a failed handshake the server recorded no request,
    // so the body was never sent.
    if (c.events.size() > 2) {
      EXPECT_EQ("over verified TLS", listener.body());
      ASSERT_EQ(1u, server.requests().size());
      EXPECT_EQ("secret", server.requests()[0].body);
    } else {
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

}  // namespace
}  // namespace winsys
