/*
 * Exercises LoopbackHttpServer through real cpp-httplib clients on 127.0.0.1. The tests cover the
 * recording of method, raw path, query, headers and body, the chosen and default answers, and the
 * observer. They also cover refused second starts, repeated stops, and HTTPS with a certificate
 * that openssl makes for the test.
 */
#include "testing/loopback_http_server.h"

#include <httplib.h>

#include <string>

#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"

namespace testing {
namespace {

TEST(LoopbackHttpServer, RecordsRequestsAsSent) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_GT(server.port(), 0);
  server.SetResponse("/answer", {.status = 201,
                                 .headers = {{"X-Kind", "chosen"}},
                                 .body = "made",
                                 .content_type = "text/plain"});

  // The observer runs on the server's thread, so the vector is guarded by a mutex that the test
  // also takes before reading it.
  std::vector<std::string> observed;  // written on the server's thread
  std::mutex observed_mutex;
  server.SetRequestObserver([&](const LoopbackHttpServer::Request& request) {
    std::lock_guard<std::mutex> lock(observed_mutex);
    observed.push_back(request.method + " " + request.path);
  });

  httplib::Client client("127.0.0.1", server.port());
  // No response is set for "/collect", so the default 200 with an empty body comes back. The
  // escapes "%20" and "%26" must stay raw in the recorded query.
  auto get = client.Get("/collect?a=1&b=%20x%26&empty=", {{"X-Test", "one"}});
  ASSERT_TRUE(get);
  EXPECT_EQ(200, get->status);
  EXPECT_EQ("", get->body);
  // The explicit length of 13 keeps the embedded NUL, which checks that the body is recorded as
  // bytes and not cut as a C string.
  auto post = client.Post("/answer", std::string("payload\0bytes", 13), "application/octet-stream");
  ASSERT_TRUE(post);
  EXPECT_EQ(201, post->status);
  EXPECT_EQ("made", post->body);
  EXPECT_EQ("chosen", post->get_header_value("X-Kind"));

  ASSERT_TRUE(server.WaitForRequests(2, std::chrono::seconds(5)));
  std::vector<LoopbackHttpServer::Request> requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("GET", requests[0].method);
  EXPECT_EQ("/collect", requests[0].path);
  EXPECT_EQ("a=1&b=%20x%26&empty=", requests[0].query);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ((Pairs{{"a", "1"}, {"b", "%20x%26"}, {"empty", ""}}), requests[0].QueryPairs());
  EXPECT_EQ("one", requests[0].HeaderValue("x-test"));
  EXPECT_EQ("", requests[0].HeaderValue("X-Missing"));
  // The address headers the library adds itself must not appear in the record.
  EXPECT_EQ("", requests[0].HeaderValue("REMOTE_ADDR"));
  EXPECT_EQ("POST", requests[1].method);
  EXPECT_EQ("/answer", requests[1].path);
  EXPECT_EQ("", requests[1].query);
  EXPECT_EQ(std::string("payload\0bytes", 13), requests[1].body);
  EXPECT_EQ("application/octet-stream", requests[1].HeaderValue("Content-Type"));
  std::lock_guard<std::mutex> lock(observed_mutex);
  EXPECT_EQ((std::vector<std::string>{"GET /collect", "POST /answer"}), observed);
}

TEST(LoopbackHttpServer, StopRightAfterStartEnds) {
  // Repeated so that a stop landing before the listen loop runs is likely to occur. Serve waits
  // for is_running, so that stop is not ignored and Stop returns.
  for (int i = 0; i < 20; ++i) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Start());
    server.Stop();
  }
}

TEST(LoopbackHttpServer, WaitTimesOutAndStopClosesThePort) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.Start());
  // A running server refuses a second Start.
  EXPECT_FALSE(server.Start());
  EXPECT_FALSE(server.WaitForRequests(1, std::chrono::milliseconds(50)));
  const int port = server.port();
  server.Stop();
  // The second Stop must do nothing. The connection attempt after it must fail because the port is
  // closed.
  server.Stop();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(2));
  EXPECT_FALSE(client.Get("/"));
  EXPECT_TRUE(server.requests().empty());
}

TEST(LoopbackHttpServer, ServesHttpsWithTheGivenCertificate) {
  const winsys::test::TempFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string cert = folder.File("cert.pem");
  const std::string key = folder.File("key.pem");
  // openssl makes a self-signed P-256 certificate for CN and IP SAN 127.0.0.1. A client that
  // trusts this certificate as its CA can then verify the server at that address.
  ASSERT_TRUE(winsys::test::RunsCleanly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
                                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                         "-keyout", key, "-out", cert}));

  {
    LoopbackHttpServer refused;
    // A missing key file and swapped certificate and key files both fail to load, and the port
    // stays 0.
    EXPECT_FALSE(refused.StartTls(cert, folder.File("missing.pem")));
    EXPECT_FALSE(refused.StartTls(key, cert));
    EXPECT_EQ(0, refused.port());
  }

  LoopbackHttpServer server;
  ASSERT_TRUE(server.StartTls(cert, key));
  EXPECT_FALSE(server.Start());
  EXPECT_EQ("https://127.0.0.1:" + std::to_string(server.port()), server.BaseUrl());
  LoopbackHttpServer::Response answer;
  answer.status = 202;
  answer.body = "sealed";
  server.SetResponse("/tls", answer);
  httplib::SSLClient client("127.0.0.1", server.port());
  client.set_ca_cert_path(cert.c_str());
  client.enable_server_certificate_verification(true);
  auto get = client.Get("/tls?q=1");
  ASSERT_TRUE(get) << httplib::to_string(get.error());
  EXPECT_EQ(202, get->status);
  EXPECT_EQ("sealed", get->body);
  httplib::Client plain("127.0.0.1", server.port());
  plain.set_connection_timeout(std::chrono::seconds(2));
  plain.set_read_timeout(std::chrono::seconds(2));
  // A plain HTTP client gets no answer from the TLS port, and the timeouts keep the test from
  // hanging. The single recorded request below shows this attempt was not recorded.
  EXPECT_FALSE(plain.Get("/tls"));
  server.Stop();

  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("/tls", server.requests()[0].path);
  EXPECT_EQ("q=1", server.requests()[0].query);
}

}  // namespace
}  // namespace testing
