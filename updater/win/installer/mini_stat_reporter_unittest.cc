/*
 * Tests the mini-mode statistics reporter in two layers. Query building is checked as pure text
 * against a fixed time and app id. The reporter itself is checked against a loopback HTTP server
 * run inside the test. Each reporter test starts a two-thread pool before the reporter is built,
 * because the reporter's thread needs a running pool, and shuts the pool down afterwards. Sends
 * are checked through what the server received and through sent_count, which is polled because the
 * reporter never reports back to its caller.
 */
#include "updater/win/installer/mini_stat_reporter.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/encoding/escape.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "gtest/gtest.h"
#include "testing/loopback_http_server.h"

namespace updater {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Builds a time from milliseconds since the Unix epoch. The added constant is the Unix epoch's
// distance from the Windows epoch in milliseconds, which is why UnixMs(0) prints as "0" below.
base::Time UnixMs(int64_t ms) {
  return base::Time::FromDeltaSinceWindowsEpoch(base::TimeDelta::Milliseconds(11644473600000 + ms));
}

// Everything the query carries after the caller's parameters, for app id "0123456789ab" at
// UnixMs(1700000000123). The same tail closes every case, so only the head differs between cases.
const char kFixedTail[] =
    "&platform=pcnative&platform_type=installer&appid=0123456789ab&fr=win32&appver=2.0.0.7"
    "&system_enter_type=windows&ev_ct=vorelpc&project_id=vorelpc&stat_a=vorelpc&time=1700000000123"
    "&vx_param_str=dndsfrpfbibdosvessbtbmnilauputogpintnwmtsvcppcprsnnnchmicckpua"
    "&event_id=19999&type=event&lt=event&c_lt=event";

TEST(BuildReportQuery, OrdersKeysAndEscapesEveryValue) {
  struct Case {
    const char* event;
    ReportParams params;
    const char* head;  // the query up to the fixed keys
  };
  // Parameters are listed out of key order: the expected heads show them sorted by key, after the
  // three leading keys arg1, arg1_h5 and page.
  const Case kCases[] = {
      {"process_start",
       {{"time_stamp", "1700000000000"},
        {"scope", "2"},
        {"override", "0"},
        {"mode_id", "m1"},
        {"ch", "web"},
        {"report_scope", "1"},
        {"muuid", "abc-1"}},
       "?arg1=process_start&arg1_h5=process_start&page=vorelpc_mini_install&ch=web"
       "&mode_id=m1&muuid=abc-1&override=0&report_scope=1&scope=2&time_stamp=1700000000000"},
      // A mode id from the tag cannot add keys or break the query. Values are
      // escaped once, as URL-encoded data: a blank as "%20", "@" as "%40",
      // "/", ":" and "," kept.
      {"process_exit",
       {{"mode_id", "a&appid=evil b=c"}, {"exit_code", "-2147024891"}, {"ch", "%41/é"}},
       "?arg1=process_exit&arg1_h5=process_exit&page=vorelpc_mini_install&ch=%2541/%C3%A9"
       "&exit_code=-2147024891&mode_id=a%26appid%3Devil%20b%3Dc"},
      {"override_install",
       {{"ch", "a@b c"}, {"mode_id", "x+y:z,w#"}},
       "?arg1=override_install&arg1_h5=override_install&page=vorelpc_mini_install&ch=a%40b%20c"
       "&mode_id=x%2By:z,w%23"},
      {"normal_install",
       {},
       "?arg1=normal_install&arg1_h5=normal_install&page=vorelpc_mini_install"},
  };
  // The event name is streamed into the failure message so that a broken case can be told apart.
  for (const Case& c : kCases) {
    EXPECT_EQ(
        std::string(c.head) + kFixedTail,
        BuildReportQuery("0123456789ab", kMiniStatPage, c.event, c.params, UnixMs(1700000000123)))
        << c.event;
  }
  // A time before the epoch gives a negative count: one millisecond earlier gives "-1".
  EXPECT_EQ("0", MillisecondsSinceUnixEpochText(UnixMs(0)));
  EXPECT_EQ("-1", MillisecondsSinceUnixEpochText(UnixMs(-1)));
}

class MiniStatReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::ThreadPoolInstance::Create("installer");
    base::ThreadPoolInstance::Get()->Start(base::ThreadPoolInstance::SetupProgramInitParams(2));
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override { ShutDownPool(); }
  void ShutDownPool() { base::ThreadPoolInstance::ShutDownJoinAndClear(); }
  // Polls every 10 ms for up to 500 rounds, about five seconds, then requires the exact count, so
  // an extra send also fails.
  static bool WaitForCount(const MiniStatReporter& reporter, int32_t count) {
    for (int i = 0; i < 500 && reporter.sent_count() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return reporter.sent_count() == count;
  }

  ::testing::LoopbackHttpServer server_;
};

TEST_F(MiniStatReporterTest, SendsEachEventAsOneGet) {
  // The endpoint points at the loopback server so that the requests can be inspected.
  MiniStatReporter reporter(server_.BaseUrl() + "/collect", "0123456789ab");
  // Read before the sends: the time value in both requests must fall between this and the reading
  // taken after them.
  const std::string before = MillisecondsSinceUnixEpochText(base::Time::Now());
  reporter.SendReport(kMiniStatPage, kStatEventProcessStart, {{"mode_id", "x&y"}, {"scope", "1"}});
  reporter.SendReport(kMiniStatPage, kStatEventProcessExit,
                      {{"exit_code", "3000000"}, {"windows_error", "0"}, {"action_type", "2"}});
  ASSERT_TRUE(server_.WaitForRequests(2, std::chrono::seconds(10)));
  // The server can see a request before the reporter's counter moves, so the count is awaited
  // separately.
  EXPECT_TRUE(WaitForCount(reporter, 2));
  const std::string after = MillisecondsSinceUnixEpochText(base::Time::Now());

  // Each request has a connection of its own, so they may arrive in either order.
  std::vector<::testing::LoopbackHttpServer::Request> requests = server_.requests();
  // Sorting on the raw query puts process_exit first. Both queries begin with "arg1=process_", and
  // "e" sorts before "s", so index 1 holds the start event below.
  if (requests.size() == 2 && requests[0].query > requests[1].query) {
    std::swap(requests[0], requests[1]);
  }
  ASSERT_EQ(2u, requests.size());
  for (const auto& request : requests) {
    EXPECT_EQ("GET", request.method);
    EXPECT_EQ("/collect", request.path);
    EXPECT_EQ("VorelMini 2.0.0.7", request.HeaderValue("User-Agent"));
    EXPECT_EQ("no-cache", request.HeaderValue("Pragma"));
    const Pairs pairs = request.QueryPairs();
    ASSERT_GT(pairs.size(), 5u);
    std::string time;
    for (const auto& [key, value] : pairs) {
      if (key == "time")
        time = value;
    }
    EXPECT_LE(std::stoll(before), std::stoll(time));
    EXPECT_GE(std::stoll(after), std::stoll(time));
  }
  // Only the first six pairs are compared: the three leading keys, the event's parameters in key
  // order, then "platform", the first fixed key. This shows the caller's keys come before the
  // tail. QueryPairs gives values as sent, so the escaped "x%26y" is expected.
  const Pairs first = requests[1].QueryPairs();
  EXPECT_EQ((Pairs{{"arg1", "process_start"},
                   {"arg1_h5", "process_start"},
                   {"page", "vorelpc_mini_install"},
                   {"mode_id", "x%26y"},
                   {"scope", "1"},
                   {"platform", "pcnative"}}),
            Pairs(first.begin(), first.begin() + 6));
  const Pairs second = requests[0].QueryPairs();
  EXPECT_EQ((Pairs{{"arg1", "process_exit"},
                   {"arg1_h5", "process_exit"},
                   {"page", "vorelpc_mini_install"},
                   {"action_type", "2"},
                   {"exit_code", "3000000"},
                   {"windows_error", "0"}}),
            Pairs(second.begin(), second.begin() + 6));
}

TEST_F(MiniStatReporterTest, NoServerChangesNothingForTheCaller) {
  const int port = server_.port();
  // The port is read before the server stops, so the reporter targets a port with nothing
  // listening.
  server_.Stop();
  MiniStatReporter reporter("http://127.0.0.1:" + std::to_string(port) + "/collect",
                            "0123456789ab");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i)
    reporter.SendReport(kMiniStatPage, kStatEventProcessStart, {});
  // All three calls must return within 100 ms although no connection can be made, since queuing
  // does no network work.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // Asynchronous sends succeed; the refusal reaches only the callback's log.
  EXPECT_TRUE(WaitForCount(reporter, 3));
}

TEST_F(MiniStatReporterTest, BadEndpointSendsNothing) {
  // An endpoint that cannot be read as a URL: the send gives up before any request exists, so the
  // counter stays at 0.
  MiniStatReporter reporter("not a url", "0123456789ab");
  reporter.SendReport(kMiniStatPage, kStatEventProcessStart, {});
  ShutDownPool();  // runs the queued send
  EXPECT_EQ(0, reporter.sent_count());
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace updater
