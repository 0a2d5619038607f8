// A loopback component upgrade endpoint for tests: a LoopbackHttpServer that
// serves POST "/upgrade/index.xhtml" as the upgrade server does.
//
// For each request it checks the method, the query ("dataver=pb" once, and
// besides it only the extra query keys "data_id" and "pcdn_enable", none
// twice) and the 16-byte request header (5F 00 00 CE, twelve zero bytes),
// and decodes the UpgParam behind it with the classes protoc generated from
// drav/upgrade/testdata/upgrade_messages_for_testing.proto: an oracle that
// shares nothing with the library's own codec, so a missing required field
// is a finding too. It records every request with what it found, and
// answers a request that fails a check with 400 and the reason as the body.
//
// A good request gets the answer: the 16-byte answer header (mark 0x60, the
// compression flag, the cipher type, thirteen zero bytes) and an UpgRet that
// protoc encoded from a text fixture (protoc's text form). The Behaviour
// knobs make the answers a client must survive: another status (404, 206),
// a body cut short, a wrong header mark, a cipher type the client refuses,
// the compressed flag, a slow reply, a connection dropped after N body
// bytes, a 302 to a second path that gives the answer.
//
// Like the server under it, it answers one request at a time. For tests only.

#ifndef TESTING_LOOPBACK_UPGRADE_SERVER_H_
#define TESTING_LOOPBACK_UPGRADE_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drav/upgrade/testdata/upgrade_messages_for_testing.pb.h"
#include "testing/loopback_http_server.h"

namespace testing {

class LoopbackUpgradeServer {
 public:
  // The endpoint's path, and the path a redirect sends the client to.
  static constexpr char kPath[] = "/upgrade/index.xhtml";
  static constexpr char kMovedPath[] = "/upgrade/moved";

  // How the next answers are made; the defaults give a good answer at once.
  struct Behaviour {
    int status = 200;
    // The answer header's bytes 0 to 2.
    uint8_t header_mark = 0x60;
    uint8_t compression_flag = 0;
    uint8_t cipher_type = 0;
    // Set: only this many bytes of the answer (header included) are sent.
    std::optional<size_t> body_limit = std::nullopt;
    // Set: the connection is cut after this many body bytes, although the
    // headers announce the whole body.
    std::optional<size_t> drop_after = std::nullopt;
    // Not 0: the body goes out chunked, in pieces of this many bytes.
    size_t chunk_size = 0;
    // Held back before the status line.
    std::chrono::milliseconds delay{0};
    // The endpoint answers 302 to kMovedPath, which gives the answer (to
    // whatever method the client follows with).
    bool redirect = false;
  };

  // One request to the endpoint (kPath) as it arrived and what the checks
  // found: `problem` is empty for a good request, whose decoded request is
  // `param`.
  struct Exchange {
    LoopbackHttpServer::Request request;
    std::string problem;
    drav_testing::UpgParam param;
  };

  LoopbackUpgradeServer();
  LoopbackUpgradeServer(const LoopbackUpgradeServer&) = delete;
  LoopbackUpgradeServer& operator=(const LoopbackUpgradeServer&) = delete;
  ~LoopbackUpgradeServer();

  // Serves on a free port of 127.0.0.1; false when it cannot.
  bool Start();
  void Stop();

  // The endpoint's URL, without query.
  std::string UpgradeUrl() const;
  // The server under the endpoint, for what the endpoint does not offer.
  LoopbackHttpServer& http() { return http_; }

  // The path of the text fixture `name` in drav/upgrade/testdata/.
  static std::string FixturePath(const std::string& name);

  // Answers with the UpgRet that protoc encodes from `text` (its text form
  // of drav_testing.UpgRet) from now on. False, with the reason in `error`,
  // when protoc refuses the text.
  bool SetAnswerText(const std::string& text, std::string* error);
  // The same with the text of the file `path`.
  bool SetAnswerFixture(const std::string& path, std::string* error);
  // Answers with `message` as it is (no check of its content).
  void SetAnswerBytes(std::string message);

  void SetBehaviour(const Behaviour& behaviour);

  // The 16-byte request header every good request begins with.
  static std::string RequestHeader();
  // What the checks say of `request` (empty: good); the request decoded
  // into `param` when it is good.
  static std::string CheckRequest(const LoopbackHttpServer::Request& request,
                                  drav_testing::UpgParam* param);

  // Every request to the endpoint so far, in arrival order.
  std::vector<Exchange> exchanges() const;
  // Waits until at least `count` exchanges are recorded or `timeout`
  // passed; true when they are.
  bool WaitForExchanges(size_t count, std::chrono::milliseconds timeout) const;

 private:
  LoopbackHttpServer::Response Answer(const LoopbackHttpServer::Request& request);
  // The response of a good request (or of the redirect's target).
  LoopbackHttpServer::Response MakeAnswer();

  LoopbackHttpServer http_;

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::string answer_;               // Guarded by mutex_.
  Behaviour behaviour_;              // Guarded by mutex_.
  std::vector<Exchange> exchanges_;  // Guarded by mutex_.
};

}  // namespace testing

#endif  // TESTING_LOOPBACK_UPGRADE_SERVER_H_
