/*
 * Puts an upgrade endpoint on a LoopbackHttpServer: requests to kPath are checked (POST, query
 * keys, a fixed 16-byte header, then an UpgParam message), and every one is recorded as an
 * Exchange. A valid request gets a 16-byte header with three bytes taken from the Behaviour plus
 * the encoded answer message, or a 302 to kMovedPath, which returns the same built answer without
 * checking or recording. The answer bytes come from text format encoded by protoc, from a fixture
 * file, or from raw bytes. mutex_ guards answer_, behaviour_ and exchanges_, which the HTTP
 * threads and the test share.
 */
#include "testing/loopback_upgrade_server.h"

#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "testing/run_command.h"

namespace testing {

namespace {

constexpr size_t kHeaderSize = 16;

}  // namespace

LoopbackUpgradeServer::LoopbackUpgradeServer() {
  http_.SetResponder(
      kPath, [this](const LoopbackHttpServer::Request& request) { return Answer(request); });
  // MakeAnswer reads behaviour_ and answer_, which the setters change from the test thread, so
  // this responder takes the lock too.
  http_.SetResponder(kMovedPath, [this](const LoopbackHttpServer::Request&) {
    std::lock_guard<std::mutex> lock(mutex_);
    return MakeAnswer();
  });
}

LoopbackUpgradeServer::~LoopbackUpgradeServer() {
  Stop();
}

bool LoopbackUpgradeServer::Start() {
  return http_.Start();
}

void LoopbackUpgradeServer::Stop() {
  http_.Stop();
}

std::string LoopbackUpgradeServer::UpgradeUrl() const {
  return http_.BaseUrl() + kPath;
}

std::string LoopbackUpgradeServer::FixturePath(const std::string& name) {
  // Fixtures live in the directory that the KV_UPGRADE_TESTDATA macro names.
  return std::string(KV_UPGRADE_TESTDATA) + "/" + name;
}

bool LoopbackUpgradeServer::SetAnswerText(const std::string& text, std::string* error) {
  winsys::test::CommandOptions options;
  options.input = text;
  // protoc --encode reads text format from stdin (options.input) and writes the binary message to
  // stdout; -I lets it find the .proto in the test data directory.
  const winsys::test::CommandResult result = winsys::test::RunCommand(
      {"protoc", "--encode=drav_testing.UpgRet", std::string("-I") + KV_UPGRADE_TESTDATA,
       "upgrade_messages_for_testing.proto"},
      options);
  if (result.exit_code != 0) {
    *error = "protoc --encode exited " + std::to_string(result.exit_code) + ": " + result.err;
    return false;
  }
  SetAnswerBytes(result.out);
  return true;
}

bool LoopbackUpgradeServer::SetAnswerFixture(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  // The whole file is read as text format, then encoded as SetAnswerText does.
  text << file.rdbuf();
  return SetAnswerText(text.str(), error);
}

void LoopbackUpgradeServer::SetAnswerBytes(std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = std::move(message);
}

void LoopbackUpgradeServer::SetBehaviour(const Behaviour& behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviour_ = behaviour;
}

std::string LoopbackUpgradeServer::RequestHeader() {
  std::string header(kHeaderSize, '\0');
  header[0] = '\x5F';
  header[3] = '\xCE';
  return header;
}

// Returns the first problem found, or "" when the request is acceptable. `param` is filled only as
// far as decoding got. Each query key may appear once, dataver must be "pb", and data_id and
// pcdn_enable are accepted with any value.
std::string LoopbackUpgradeServer::CheckRequest(const LoopbackHttpServer::Request& request,
                                                drav_testing::UpgParam* param) {
  if (request.method != "POST")
    return "method " + request.method + " is not POST";
  int data_version = 0;
  std::set<std::string> keys;
  for (const auto& [key, value] : request.QueryPairs()) {
    if (!keys.insert(key).second)
      return "query key " + key + " repeated";
    if (key == "dataver") {
      if (value != "pb")
        return "dataver=" + value + " is not pb";
      ++data_version;
    } else if (key != "data_id" && key != "pcdn_enable") {
      return "unexpected query key " + key;
    }
  }
  // Repeats are refused above, so data_version can only be 0 or 1, and this check catches a
  // missing dataver.
  if (data_version != 1)
    return "query without dataver=pb";
  if (request.body.size() < kHeaderSize)
    return "body of " + std::to_string(request.body.size()) + " bytes has no header";
  if (request.body.compare(0, kHeaderSize, RequestHeader()) != 0)
    return "wrong request header";
  // A partial parse followed by IsInitialized tells a message that does not decode apart from one
  // that lacks required fields.
  if (!param->ParsePartialFromArray(request.body.data() + kHeaderSize,
                                    static_cast<int>(request.body.size() - kHeaderSize))) {
    return "UpgParam does not decode";
  }
  if (!param->IsInitialized())
    return "UpgParam misses required fields";
  return std::string();
}

LoopbackHttpServer::Response LoopbackUpgradeServer::Answer(
    const LoopbackHttpServer::Request& request) {
  Exchange exchange;
  exchange.request = request;
  // CheckRequest touches no shared state, so it runs before the lock is taken.
  exchange.problem = CheckRequest(request, &exchange.param);
  LoopbackHttpServer::Response response;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!exchange.problem.empty()) {
      // The problem text becomes the 400 body, so a client under test can show why it was refused.
      response.status = 400;
      response.body = exchange.problem;
    } else if (behaviour_.redirect) {
      response.status = 302;
      response.headers.emplace_back("Location", http_.BaseUrl() + kMovedPath);
      response.delay = behaviour_.delay;
    } else {
      response = MakeAnswer();
    }
    // Bad requests are recorded too, so a test can read `problem`.
    exchanges_.push_back(std::move(exchange));
  }
  // Wakes WaitForExchanges after the lock is released.
  recorded_.notify_all();
  return response;
}

// Callers must hold mutex_. body_limit shortens the whole body, header included: a limit of 10
// leaves only 10 of the 16 header bytes. drop_after is passed on as cut_after for the HTTP server
// to apply.
LoopbackHttpServer::Response LoopbackUpgradeServer::MakeAnswer() {
  LoopbackHttpServer::Response response;
  response.status = behaviour_.status;
  response.content_type = "application/octet-stream";
  response.body.assign(kHeaderSize, '\0');
  response.body[0] = static_cast<char>(behaviour_.header_mark);
  response.body[1] = static_cast<char>(behaviour_.compression_flag);
  response.body[2] = static_cast<char>(behaviour_.cipher_type);
  response.body += answer_;
  if (behaviour_.body_limit && *behaviour_.body_limit < response.body.size())
    response.body.resize(*behaviour_.body_limit);
  response.cut_after = behaviour_.drop_after;
  response.chunk_size = behaviour_.chunk_size;
  response.delay = behaviour_.delay;
  return response;
}

// Returns a copy, so callers can read it without the lock.
std::vector<LoopbackUpgradeServer::Exchange> LoopbackUpgradeServer::exchanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exchanges_;
}

bool LoopbackUpgradeServer::WaitForExchanges(size_t count,
                                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers a count that is already met as well as spurious wakeups; the result is
  // false only when the timeout passes first.
  return recorded_.wait_for(lock, timeout, [&] { return exchanges_.size() >= count; });
}

}  // namespace testing
