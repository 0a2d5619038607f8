// The package server checked with the curl tool as its client, so that what
// it answers is judged by an HTTP client that is not ours.

#include "testing/loopback_package_server.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/run_command.h"

namespace testing {
namespace {

using winsys::test::CommandResult;
using winsys::test::RunCommand;

// Ten bytes whose characters equal their offsets, so each range or cut body in the tests below can
// be read straight off the offsets, and Content-Length is 10.
constexpr char kBody[] = "0123456789";

// The status line and headers curl printed (-i), and the body after them.
struct Answer {
  // Stays -1 only if Fetch never fills it; Fetch copies curl's exit code here.
  int curl_exit = -1;
  std::string head;
  std::string body;
};

// Runs curl with -sS, which is quiet but still reports errors, and -i, which prints the head
// before the body; --max-time 20 stops a stalled answer from hanging the test. `extra` goes before
// the URL, and the output is split at its last blank line.
Answer Fetch(const std::string& url, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "20"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  CommandResult result = RunCommand(argv);
  Answer answer;
  answer.curl_exit = result.exit_code;
  // With -L curl prints every response's head; the body follows the last.
  size_t end = result.out.rfind("\r\n\r\n");
  // With no blank line at all (curl failed before any head, or the head was cut), all the output
  // counts as head and the body stays empty.
  if (end == std::string::npos) {
    answer.head = result.out;
  } else {
    // Keeping `end + 2` leaves the CRLF of the last header in `head`, so the tests' searches for
    // "Name: value\r\n" also match that header; the body starts after the four separator bytes.
    answer.head = result.out.substr(0, end + 2);
    answer.body = result.out.substr(end + 4);
  }
  return answer;
}

// Each test gets a fresh server that is started here; the ASSERT in SetUp ends the test at once
// when the port cannot be bound.
class LoopbackPackageServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  LoopbackPackageServer server_;
};

TEST_F(LoopbackPackageServerTest, ServesBytesAndRecordsRequests) {
  server_.Serve("/p/a.bin", kBody);
  // The query checks that `path` is recorded without it, and the custom header is looked up below
  // in lower case to check that HeaderValue ignores case.
  Answer answer = Fetch(server_.UrlOf("/p/a.bin?x=1"), {"-H", "X-Probe: yes"});
  EXPECT_EQ(0, answer.curl_exit);
  EXPECT_NE(std::string::npos, answer.head.find("HTTP/1.1 200 OK\r\n")) << answer.head;
  EXPECT_NE(std::string::npos, answer.head.find("Content-Length: 10\r\n")) << answer.head;
  EXPECT_EQ(kBody, answer.body);

  // Nothing is served on /nothing, so the server answers 404, yet the request is still recorded,
  // as the count check further down expects.
  Answer missing = Fetch(server_.UrlOf("/nothing"));
  EXPECT_NE(std::string::npos, missing.head.find("HTTP/1.1 404 ")) << missing.head;

  std::vector<LoopbackPackageServer::Request> requests = server_.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("GET", requests[0].method);
  EXPECT_EQ("/p/a.bin", requests[0].path);
  EXPECT_EQ("x=1", requests[0].query);
  EXPECT_EQ("yes", requests[0].HeaderValue("x-probe"));
  EXPECT_FALSE(requests[0].HasHeader("Range"));
  EXPECT_EQ(1u, server_.RequestsFor("/nothing").size());
}

TEST_F(LoopbackPackageServerTest, AnswersRangeRequests) {
  struct Case {
    const char* range;
    bool ignore_range;
    const char* status_line;
    const char* content_range;  // "" when none is expected
    const char* body;
  };
  const Case kCases[] = {
      {"Bytes=4-", false, "HTTP/1.1 206 ", "Content-Range: bytes 4-9/10", "456789"},
      {"bytes=0-", false, "HTTP/1.1 206 ", "Content-Range: bytes 0-9/10", kBody},
      {"bytes=2-3", false, "HTTP/1.1 206 ", "Content-Range: bytes 2-3/10", "23"},
      {"bytes=9-40", false, "HTTP/1.1 206 ", "Content-Range: bytes 9-9/10", "9"},
      {"bytes=10-", false, "HTTP/1.1 416 ", "Content-Range: bytes */10", ""},
      {"Bytes=4-", true, "HTTP/1.1 200 ", "", kBody},
      {"items=4-", false, "HTTP/1.1 200 ", "", kBody},
  };
  for (const Case& c : kCases) {
    LoopbackPackageServer::Behaviour behaviour;
    behaviour.ignore_range = c.ignore_range;
    // Every case reuses /r, and Serve replaces what the path serves, so each case gets its own
    // behaviour.
    server_.Serve("/r", kBody, behaviour);
    Answer answer = Fetch(server_.UrlOf("/r"), {"-H", std::string("Range: ") + c.range});
    // Position 0 means the status line is the very first thing in the head.
    EXPECT_EQ(0, answer.head.find(c.status_line)) << c.range << "\n" << answer.head;
    if (*c.content_range) {
      EXPECT_NE(std::string::npos, answer.head.find(std::string(c.content_range) + "\r\n"))
          << c.range << "\n" << answer.head;
    } else {
      EXPECT_EQ(std::string::npos, answer.head.find("Content-Range")) << c.range << "\n" << answer.head;
    }
    EXPECT_EQ(c.body, answer.body) << c.range;
    // The recorded header keeps the value exactly as sent, including the "Bytes" capital.
    EXPECT_EQ(c.range, server_.RequestsFor("/r").back().HeaderValue("range"));
  }
}

TEST_F(LoopbackPackageServerTest, DropsAfterBytesOnceOrAlways) {
  struct Case {
    bool drop_always;
    bool second_complete;
  };
  const Case kCases[] = {{false, true}, {true, false}};
  for (const Case& c : kCases) {
    LoopbackPackageServer::Behaviour behaviour;
    // Four bytes ("0123") leave, while the head still announces Content-Length 10, so curl sees a
    // short body.
    behaviour.drop_after = 4;
    behaviour.drop_always = c.drop_always;
    server_.Serve("/d", kBody, behaviour);
    Answer first = Fetch(server_.UrlOf("/d"));
    // 18: curl's "transfer closed with outstanding read data remaining".
    EXPECT_EQ(18, first.curl_exit) << c.drop_always;
    EXPECT_EQ("0123", first.body) << c.drop_always;
    EXPECT_NE(std::string::npos, first.head.find("Content-Length: 10\r\n")) << first.head;
    Answer second = Fetch(server_.UrlOf("/d"));
    EXPECT_EQ(c.second_complete ? 0 : 18, second.curl_exit) << c.drop_always;
    EXPECT_EQ(c.second_complete ? std::string(kBody) : std::string("0123"), second.body) << c.drop_always;
  }
  // A cut range answer carries the cut's bytes from the range's start.
  LoopbackPackageServer::Behaviour behaviour;
  behaviour.drop_after = 3;
  behaviour.drop_always = true;
  server_.Serve("/d", kBody, behaviour);
  Answer ranged = Fetch(server_.UrlOf("/d"), {"-H", "Range: bytes=5-"});
  EXPECT_EQ(18, ranged.curl_exit);
  EXPECT_EQ("567", ranged.body);
}

TEST_F(LoopbackPackageServerTest, RedirectsAndErrorStatuses) {
  server_.Serve("/target", "moved here");
  LoopbackPackageServer::Behaviour redirect;
  redirect.redirect_to = "/target";
  server_.Serve("/old", "redirect body", redirect);
  // With -L the head holds both the 302 and the final 200, so both the status and Location can be
  // found in it, while the body comes from the last answer only.
  Answer followed = Fetch(server_.UrlOf("/old"), {"-L"});
  EXPECT_EQ(0, followed.curl_exit);
  EXPECT_NE(std::string::npos, followed.head.find("HTTP/1.1 302 Found\r\n")) << followed.head;
  EXPECT_NE(std::string::npos, followed.head.find("Location: /target\r\n")) << followed.head;
  EXPECT_EQ("moved here", followed.body);
  // Two requests are expected: /old, then the /target that curl followed.
  ASSERT_EQ(2u, server_.requests().size());
  EXPECT_EQ("/target", server_.requests()[1].path);

  // The Range header is sent on purpose, because an error status ignores it and returns the whole
  // body.
  for (int status : {403, 404, 500, 503}) {
    LoopbackPackageServer::Behaviour failing;
    failing.status = status;
    server_.Serve("/e", "error page", failing);
    Answer answer = Fetch(server_.UrlOf("/e"), {"-H", "Range: bytes=2-"});
    EXPECT_EQ(0, answer.head.find("HTTP/1.1 " + std::to_string(status) + " ")) << answer.head;
    EXPECT_EQ("error page", answer.body) << status;
  }
}

TEST_F(LoopbackPackageServerTest, AnswersManyAtOnceAndCountsThem) {
  constexpr int kCount = 8;
  // --parallel-immediate makes curl open new connections instead of waiting to reuse one, and
  // --parallel-max 20 exceeds kCount, so all eight can be open together.
  std::vector<std::string> argv = {"curl", "-sS", "--parallel", "--parallel-immediate", "--parallel-max", "20", "--max-time", "20"};
  LoopbackPackageServer::Behaviour held;
  held.hold = true;
  for (int i = 0; i < kCount; ++i) {
    const std::string path = "/held/" + std::to_string(i);
    server_.Serve(path, "body " + std::to_string(i), held);
    argv.push_back(server_.UrlOf(path));
  }
  CommandResult result;
  // RunCommand blocks until curl exits, which cannot happen before ReleaseHeld, so curl runs on
  // its own thread.
  std::thread client([&] { result = RunCommand(argv); });
  // Every request waits at the server until released, so all are in flight.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server_.in_flight() < kCount && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(static_cast<size_t>(kCount), server_.in_flight());
  server_.ReleaseHeld();
  client.join();
  EXPECT_EQ(0, result.exit_code) << result.err;
  for (int i = 0; i < kCount; ++i)
    EXPECT_NE(std::string::npos, result.out.find("body " + std::to_string(i))) << result.out;
  // All eight were held at once, so the peak equals kCount; in_flight is already 0 because each
  // count ends just before an answer's last bytes, before curl can exit.
  EXPECT_EQ(static_cast<size_t>(kCount), server_.max_concurrent());
  EXPECT_EQ(0u, server_.in_flight());
}

TEST_F(LoopbackPackageServerTest, ReleasesHeldPathsOneByOne) {
  LoopbackPackageServer::Behaviour held;
  held.hold = true;
  server_.Serve("/first", "one", held);
  server_.Serve("/second", "two", held);
  CommandResult first;
  CommandResult second;
  std::thread first_client([&] { first = RunCommand({"curl", "-sS", "--max-time", "20", server_.UrlOf("/first")}); });
  std::thread second_client(
      [&] { second = RunCommand({"curl", "-sS", "--max-time", "20", server_.UrlOf("/second")}); });
  // Waiting until both requests are read ensures /first is surely held when in_flight is checked
  // below.
  ASSERT_TRUE(server_.WaitForRequests(2, std::chrono::seconds(20)));
  server_.Release("/second");
  second_client.join();
  // Without -i, curl prints only the body.
  EXPECT_EQ("two", second.out);
  // The other path still waits.
  EXPECT_EQ(1u, server_.in_flight());
  server_.Release("/first");
  first_client.join();
  EXPECT_EQ("one", first.out);
  EXPECT_EQ(0u, server_.in_flight());
}

TEST_F(LoopbackPackageServerTest, SendsSlowBodiesInPieces) {
  LoopbackPackageServer::Behaviour slow;
  // Ten bytes in 2-byte pieces make five pieces with four 60 ms pauses, so at least 240 ms.
  slow.chunk_size = 2;
  slow.chunk_delay = std::chrono::milliseconds(60);
  server_.Serve("/slow", kBody, slow);
  const auto start = std::chrono::steady_clock::now();
  Answer answer = Fetch(server_.UrlOf("/slow"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(kBody, answer.body);
  // Five pieces, four pauses between them.
  EXPECT_GE(took, std::chrono::milliseconds(4 * 60));
}

TEST_F(LoopbackPackageServerTest, StopCutsHeldAnswers) {
  LoopbackPackageServer::Behaviour held;
  held.hold = true;
  server_.Serve("/held", kBody, held);
  CommandResult result;
  std::thread client([&] { result = RunCommand({"curl", "-sS", "--max-time", "20", server_.UrlOf("/held")}); });
  ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(20)));
  // The answer is held before its status line, so Stop cuts a connection that has sent nothing:
  // curl prints nothing and exits with an error.
  server_.Stop();
  client.join();
  EXPECT_NE(0, result.exit_code);
  EXPECT_EQ("", result.out);
}

}  // namespace
}  // namespace testing
