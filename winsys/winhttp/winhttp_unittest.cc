/*
 * Tests the winsys WinHTTP functions against loopback servers on 127.0.0.1. Each test opens a
 * session, a connection and a request, then sends, receives, queries headers and reads the body.
 * The server keeps a record of every request it got, so a test can check both what came back and
 * what the client put on the wire. TLS tests make certificates with openssl while they run, and
 * point WINSYS_CA_BUNDLE at the authority that should be trusted. Asynchronous tests pass a
 * Recorder as the send context; its callback queues notifications under a mutex, and Next hands
 * them to the test thread in order.
 */
#include "winsys/winhttp/winhttp.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/loopback_http_server.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"
#include "testing/test_support.h"
#include "winsys/base/text_util.h"

namespace winsys {
namespace {

using ::testing::LoopbackHttpServer;

// Closes a handle at the end of a scope.
struct Closer {
  HINTERNET handle;
  ~Closer() {
    // A null handle is skipped, so a scope whose open failed has nothing to close.
    if (handle)
      WinHttpCloseHandle(handle);
  }
};

// Session, connection and request to 127.0.0.1:`port`.
struct Handles {
  HINTERNET session = nullptr;
  HINTERNET connect = nullptr;
  HINTERNET request = nullptr;
  ~Handles() {
    // Handles close child first: the request, then the connection, then the session. Null entries
    // are skipped, so an Open that stopped part way still closes only what it made.
    for (HINTERNET h : {request, connect, session}) {
      if (h)
        WinHttpCloseHandle(h);
    }
  }
};

// Fills `h` one handle at a time. A failed ASSERT returns only from this helper, not from the
// calling test; the handles already opened stay in `h` for its destructor.
void Open(Handles& h,
          int port,
          DWORD session_flags,
          const char16_t* verb,
          const char16_t* object,
          DWORD request_flags = 0) {
  // The first test expects the server to see this agent string as the User-Agent header.
  h.session = WinHttpOpen(u"Tester 1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr,
                          session_flags);
  ASSERT_NE(nullptr, h.session);
  h.connect = WinHttpConnect(h.session, u"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
  ASSERT_NE(nullptr, h.connect);
  // A null verb is expected to mean GET. Flags such as WINHTTP_FLAG_REFRESH change the headers
  // that are sent.
  h.request = WinHttpOpenRequest(h.connect, verb, object, nullptr, nullptr, nullptr, request_flags);
  ASSERT_NE(nullptr, h.request);
}

// Checks the sizing rules while it reads. A null buffer must fail with ERROR_INSUFFICIENT_BUFFER
// and report the needed bytes, terminator included. A buffer one character short must fail the
// same way and report the same size. A full buffer succeeds and reports the bytes without the
// terminator. For "203": size 8, a 4-character buffer, a second call with 6 bytes that fails, then
// a third call that sets size to 6, so the text is trimmed to 3 characters.
std::string QueryText(HINTERNET request,
                      DWORD level,
                      const char16_t* name = nullptr,
                      DWORD* index = nullptr) {
  DWORD size = 0;
  EXPECT_FALSE(WinHttpQueryHeaders(request, level, name, nullptr, &size, index));
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return "<error " + std::to_string(GetLastError()) + ">";
  std::u16string text(size / 2, u'\0');
  // Exactly one char16_t short of what the first call asked for.
  DWORD small = size - 2;
  EXPECT_FALSE(WinHttpQueryHeaders(request, level, name, text.data(), &small, index));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(size, small);
  if (!WinHttpQueryHeaders(request, level, name, text.data(), &size, index)) {
    return "<error " + std::to_string(GetLastError()) + ">";
  }
  // On success the size no longer counts the terminator, so the buffer is one character longer
  // than size / 2.
  EXPECT_EQ(size / 2 + 1, text.size());
  text.resize(size / 2);
  return Utf16ToUtf8(text);
}

// Reads until a call returns zero bytes, which marks the end of the body. With 7-byte reads, the
// 100000-byte body takes 14286 reads that return data, and one more that returns none.
std::string ReadAll(HINTERNET request) {
  std::string body;
  char buffer[7];  // small, so that reads split the body
  for (;;) {
    DWORD read = 0;
    // EXPECT rather than ASSERT: a failed read leaves `read` at 0, which ends the loop.
    EXPECT_TRUE(WinHttpReadData(request, buffer, sizeof(buffer), &read)) << GetLastError();
    if (read == 0)
      return body;
    body.append(buffer, read);
  }
}

// Each test gets a fresh server, so its request record starts empty.
class WinHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  LoopbackHttpServer server_;
};

TEST_F(WinHttpTest, BlockingGetGivesStatusHeadersAndBody) {
  const std::string body(100000, 'b');
  // The server path is percent-encoded; the request below names the object with a raw space, so
  // the client must encode it. X-Repeat appears twice to test indexed header queries.
  server_.SetResponse("/file%20name", {.status = 203,
                                       .headers = {{"X-Repeat", "one"}, {"X-Repeat", "two"}},
                                       .body = body,
                                       .content_type = "application/x-test"});
  Handles h;
  Open(h, server_.port(), 0, nullptr, u"/file name?q=1", WINHTTP_FLAG_REFRESH);
  // A length of DWORD(-1) tells the call that the additional headers end at their terminator.
  ASSERT_TRUE(
      WinHttpSendRequest(h.request, u"X-One: 1\r\nX-Two: two\r\n", DWORD(-1), nullptr, 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(h.request, nullptr));

  DWORD status = 0;
  DWORD size = sizeof(status);
  // With WINHTTP_QUERY_FLAG_NUMBER the status comes back as a DWORD, and size is set to 4 bytes.
  ASSERT_TRUE(WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                  nullptr, &status, &size, nullptr));
  EXPECT_EQ(203u, status);
  EXPECT_EQ(sizeof(DWORD), size);
  EXPECT_EQ("203", QueryText(h.request, WINHTTP_QUERY_STATUS_CODE));
  EXPECT_EQ("Non-Authoritative Information", QueryText(h.request, WINHTTP_QUERY_STATUS_TEXT));
  EXPECT_EQ("HTTP/1.1", QueryText(h.request, WINHTTP_QUERY_VERSION));
  EXPECT_EQ("application/x-test", QueryText(h.request, WINHTTP_QUERY_CONTENT_TYPE));
  DWORD length = 0;
  size = sizeof(length);
  ASSERT_TRUE(WinHttpQueryHeaders(h.request,
                                  WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                                  &length, &size, nullptr));
  EXPECT_EQ(body.size(), length);
  // `index` starts at 0 and each successful query moves it forward by one. Repeated queries
  // therefore walk duplicate headers in order. Name matching ignores case, as the lowercase first
  // query shows.
  DWORD index = 0;
  EXPECT_EQ("one", QueryText(h.request, WINHTTP_QUERY_CUSTOM, u"x-repeat", &index));
  EXPECT_EQ(1u, index);
  EXPECT_EQ("two", QueryText(h.request, WINHTTP_QUERY_CUSTOM, u"X-Repeat", &index));
  EXPECT_EQ(2u, index);
  // At index 2 there is no third X-Repeat, so the query reports the header as not found instead of
  // wrapping around.
  size = 0;
  EXPECT_FALSE(
      WinHttpQueryHeaders(h.request, WINHTTP_QUERY_CUSTOM, u"X-Repeat", nullptr, &size, &index));
  EXPECT_EQ(ERROR_WINHTTP_HEADER_NOT_FOUND, GetLastError());
  EXPECT_FALSE(
      WinHttpQueryHeaders(h.request, WINHTTP_QUERY_CUSTOM, u"X-Absent", nullptr, &size, nullptr));
  EXPECT_EQ(ERROR_WINHTTP_HEADER_NOT_FOUND, GetLastError());
  size = sizeof(status);
  // The number flag on a header that is not numeric fails with ERROR_WINHTTP_INVALID_HEADER.
  EXPECT_FALSE(WinHttpQueryHeaders(h.request,
                                   WINHTTP_QUERY_CONTENT_TYPE | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                                   &status, &size, nullptr));
  EXPECT_EQ(ERROR_WINHTTP_INVALID_HEADER, GetLastError());
  const std::string raw = QueryText(h.request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  // The raw block starts with the status line. It ends with the blank line, so the last "\r\n\r\n"
  // sits at size - 4.
  EXPECT_EQ(0u, raw.find("HTTP/1.1 203 Non-Authoritative Information\r\n")) << raw;
  EXPECT_NE(std::string::npos, raw.find("X-Repeat: two\r\n")) << raw;
  EXPECT_EQ(raw.size() - 4, raw.rfind("\r\n\r\n")) << raw;

  const std::string received = ReadAll(h.request);
  EXPECT_EQ(body.size(), received.size());
  EXPECT_TRUE(body == received);
  // Reading after the end still succeeds with zero bytes; the 5 proves that `read` is overwritten.
  DWORD read = 5;
  char byte;
  EXPECT_TRUE(WinHttpReadData(h.request, &byte, 1, &read));
  EXPECT_EQ(0u, read);

  // The server's record shows the path still encoded, with the query split off from it.
  ASSERT_EQ(1u, server_.requests().size());
  const LoopbackHttpServer::Request sent = server_.requests()[0];
  EXPECT_EQ("GET", sent.method);
  EXPECT_EQ("/file%20name", sent.path);
  EXPECT_EQ("q=1", sent.query);
  EXPECT_EQ("Tester 1.0", sent.HeaderValue("User-Agent"));
  EXPECT_EQ("1", sent.HeaderValue("X-One"));
  EXPECT_EQ("two", sent.HeaderValue("X-Two"));
  EXPECT_EQ("no-cache", sent.HeaderValue("Pragma"));
  EXPECT_EQ("no-cache", sent.HeaderValue("Cache-Control"));
  // No Accept value is expected when the request was opened without accept types.
  EXPECT_EQ("", sent.HeaderValue("Accept"));
}

TEST_F(WinHttpTest, PostSendsTheBodyAsGiven) {
  // The NUL at offset 1 means the body must be sent by its given length of 7, not as a C string.
  // No Content-Type may be added for it.
  const std::string payload("a\0b=c&d", 7);
  Handles h;
  Open(h, server_.port(), 0, u"POST", u"/upload");
  ASSERT_TRUE(WinHttpSendRequest(h.request, nullptr, 0, payload.data(),
                                 static_cast<DWORD>(payload.size()),
                                 static_cast<DWORD>(payload.size()), 0));
  ASSERT_TRUE(WinHttpReceiveResponse(h.request, nullptr));
  EXPECT_EQ("", ReadAll(h.request));
  ASSERT_EQ(1u, server_.requests().size());
  EXPECT_EQ("POST", server_.requests()[0].method);
  EXPECT_EQ(payload, server_.requests()[0].body);
  EXPECT_EQ("", server_.requests()[0].HeaderValue("Content-Type"));
}

TEST_F(WinHttpTest, MisuseGivesTheHandleErrors) {
  Handles h;
  Open(h, server_.port(), 0, nullptr, u"/");
  DWORD size = 0;
  char buffer[4];
  DWORD read = 0;
  // Receive, read and query before any send all fail with the handle-state error.
  EXPECT_FALSE(WinHttpReceiveResponse(h.request, nullptr));
  EXPECT_EQ(ERROR_WINHTTP_INCORRECT_HANDLE_STATE, GetLastError());
  EXPECT_FALSE(WinHttpReadData(h.request, buffer, sizeof(buffer), &read));
  EXPECT_EQ(ERROR_WINHTTP_INCORRECT_HANDLE_STATE, GetLastError());
  EXPECT_FALSE(
      WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE, nullptr, nullptr, &size, nullptr));
  EXPECT_EQ(ERROR_WINHTTP_INCORRECT_HANDLE_STATE, GetLastError());
  // A session or connection handle passed where another type is needed gives the handle-type
  // error.
  EXPECT_FALSE(WinHttpSendRequest(h.session, nullptr, 0, nullptr, 0, 0, 0));
  EXPECT_EQ(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE, GetLastError());
  EXPECT_EQ(nullptr, WinHttpConnect(h.connect, u"127.0.0.1", 80, 0));
  EXPECT_EQ(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE, GetLastError());
  // An empty host name and a negative timeout of -2 are both rejected as invalid parameters.
  EXPECT_EQ(nullptr, WinHttpConnect(h.session, u"", 80, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_FALSE(WinHttpSetTimeouts(h.session, -2, 0, 0, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

  ASSERT_TRUE(WinHttpSendRequest(h.request, nullptr, 0, nullptr, 0, 0, 0));
  // A request can be sent only once.
  EXPECT_FALSE(WinHttpSendRequest(h.request, nullptr, 0, nullptr, 0, 0, 0));
  EXPECT_EQ(ERROR_WINHTTP_INCORRECT_HANDLE_STATE, GetLastError());

  HINTERNET closed = h.request;
  EXPECT_TRUE(WinHttpCloseHandle(h.request));
  // Nulled so the Handles destructor does not close the request a second time.
  h.request = nullptr;
  // Once closed, the handle value is unknown to every call, including a second close.
  EXPECT_FALSE(WinHttpCloseHandle(closed));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_FALSE(WinHttpReceiveResponse(closed, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

// A port where nothing listens: bound once, then freed.
int FreePort() {
  LoopbackHttpServer server;
  EXPECT_TRUE(server.Start());
  // The port is read while the server still holds it. The server is destroyed on return, which
  // leaves the port with no listener.
  return server.port();
}

TEST_F(WinHttpTest, NetworkFailuresGiveTheWinHttpErrors) {
  LoopbackHttpServer::Response slow;
  slow.body = "late";
  // The 1500 ms delay is longer than both the 200 ms receive timeout and the 1200 ms limit checked
  // below.
  slow.delay = std::chrono::milliseconds(1500);
  server_.SetResponse("/slow", slow);
  struct Case {
    const char* name;
    int port;
    const char16_t* object;
    DWORD request_flags;
    int receive_timeout_ms;
    // A nonzero send_error ends the case after the send, so receive_error and the timing check are
    // skipped.
    DWORD send_error;     // 0: sending succeeds
    DWORD receive_error;  // for a request that was sent
  };
  const Case kCases[] = {
      {"refused", FreePort(), u"/", 0, 30000, ERROR_WINHTTP_CANNOT_CONNECT, 0},
      {"silent server", server_.port(), u"/slow", 0, 200, 0, ERROR_WINHTTP_TIMEOUT},
      {"plain server for TLS", server_.port(), u"/", WINHTTP_FLAG_SECURE, 30000,
       ERROR_WINHTTP_SECURE_FAILURE, 0},
  };
  for (const Case& c : kCases) {
    Handles h;
    Open(h, c.port, 0, nullptr, c.object, c.request_flags);
    // The arguments are the resolve, connect, send and receive timeouts in milliseconds. Only the
    // receive timeout differs between cases.
    ASSERT_TRUE(WinHttpSetTimeouts(h.request, 0, 5000, 5000, c.receive_timeout_ms));
    const auto start = std::chrono::steady_clock::now();
    BOOL sent = WinHttpSendRequest(h.request, nullptr, 0, nullptr, 0, 0, 0);
    if (c.send_error) {
      EXPECT_FALSE(sent) << c.name;
      EXPECT_EQ(c.send_error, GetLastError()) << c.name;
      continue;
    }
    ASSERT_TRUE(sent) << c.name << " " << GetLastError();
    EXPECT_FALSE(WinHttpReceiveResponse(h.request, nullptr)) << c.name;
    EXPECT_EQ(c.receive_error, GetLastError()) << c.name;
    // The limit is below the server's 1500 ms delay, so the failure must come from the 200 ms
    // timeout rather than from a late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200)) << c.name;
  }
}

TEST_F(WinHttpTest, ClosingCancelsABlockedReceive) {
  LoopbackHttpServer::Response slow;
  slow.delay = std::chrono::milliseconds(1000);
  server_.SetResponse("/slow", slow);
  Handles h;
  Open(h, server_.port(), 0, nullptr, u"/slow");
  ASSERT_TRUE(WinHttpSendRequest(h.request, nullptr, 0, nullptr, 0, 0, 0));
  // The handle is taken out of `h` because the closer thread owns its close.
  HINTERNET request = h.request;
  h.request = nullptr;
  std::thread closer([request] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WinHttpCloseHandle(request);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WinHttpReceiveResponse(request, nullptr));
  EXPECT_EQ(ERROR_WINHTTP_OPERATION_CANCELLED, GetLastError());
  // 800 ms is below the server's 1000 ms delay, so the receive must end because of the close made
  // after 100 ms, not because the response arrived.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  closer.join();
}

// Runs openssl with `arguments`; a failure shows what it printed.
testing::AssertionResult RunOpenssl(std::vector<std::string> arguments) {
  // `arguments` is taken by value, so the program name can be put in front without changing the
  // caller's list.
  arguments.insert(arguments.begin(), "openssl");
  return test::RunsCleanly(arguments);
}

// A server whose certificate nobody trusts: made at test time with openssl.
TEST(WinHttpTls, UntrustedCertificateIsRefused) {
  const test::TempFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string cert = folder.File("cert.pem");
  const std::string key = folder.File("key.pem");
  ASSERT_TRUE(RunOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                          "-out", cert}));
  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/", [](const httplib::Request&, httplib::Response& out) {
    out.set_content("secret", "text/plain");
  });
  // Binds to a free port first, so the port is known before listening starts on the thread.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });

  Handles h;
  Open(h, port, 0, nullptr, u"/", WINHTTP_FLAG_SECURE);
  EXPECT_FALSE(WinHttpSendRequest(h.request, nullptr, 0, nullptr, 0, 0, 0));
  EXPECT_EQ(ERROR_WINHTTP_SECURE_FAILURE, GetLastError());

  // stop must come before join: listen_after_bind blocks until the server is stopped.
  server.stop();
  thread.join();
}

// Sets WINSYS_CA_BUNDLE for a scope (unsets it for a null bundle) and puts
// back what was there.
class ScopedCaBundle : public test::ScopedEnvironmentVariable {
 public:
  explicit ScopedCaBundle(const char* bundle)
      : test::ScopedEnvironmentVariable("WINSYS_CA_BUNDLE", bundle) {}
};

// Two certificate authorities made with openssl for each test, and server
// certificates signed by them, in a private folder.
class WinHttpTlsTest : public ::testing::Test {
 protected:
  // Both authorities are remade for every test. "stranger" never signs a certificate; it serves
  // only as a wrong bundle to trust.
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    ASSERT_TRUE(MakeAuthority("trusted"));
    ASSERT_TRUE(MakeAuthority("stranger"));
  }

  std::string File(const std::string& name) const { return folder_.File(name); }

  // A self-signed authority: <name>.pem and <name>.key.
  testing::AssertionResult MakeAuthority(const std::string& name) {
    // CA:TRUE and keyCertSign are set so this certificate can sign the server certificates.
    return RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-days", "2", "-subj", "/CN=" + name + " test authority",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign", "-keyout", File(name + ".key"),
                       "-out", File(name + ".pem")});
  }

  // A server certificate for `alt_names` (openssl's subjectAltName syntax)
  // signed by `authority`: <name>.pem and <name>.key.
  bool MakeServerCertificate(const std::string& name,
                             const std::string& alt_names,
                             const std::string& authority) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // extension file before openssl reads it.
    std::ofstream(File(name + ".ext")) << "subjectAltName=" << alt_names << "\n"
                                       << "basicConstraints=CA:FALSE\n"
                                       << "extendedKeyUsage=serverAuth\n";
    // First a key and a signing request, then the authority's signature; && skips the signature
    // when the request step fails. `serial_` grows by one per certificate, so "loopback" and
    // "elsewhere" get serials 1 and 2.
    return RunOpenssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-subj", "/CN=" + name, "-keyout", File(name + ".key"), "-out",
                       File(name + ".csr")}) &&
           RunOpenssl({"x509", "-req", "-days", "1", "-set_serial", std::to_string(++serial_),
                       "-in", File(name + ".csr"), "-CA", File(authority + ".pem"), "-CAkey",
                       File(authority + ".key"), "-extfile", File(name + ".ext"), "-out",
                       File(name + ".pem")});
  }

  // Starts `server` on HTTPS with the certificate <name>.pem.
  void StartServer(LoopbackHttpServer& server, const std::string& name) {
    ASSERT_TRUE(server.StartTls(File(name + ".pem"), File(name + ".key")));
    // Confirms that the server reports an https address on its own port.
    ASSERT_EQ("https://127.0.0.1:" + std::to_string(server.port()), server.BaseUrl());
  }

  test::TempFolder folder_;
  // Counts the certificates signed in this test; the next serial is one more.
  int serial_ = 0;
};

TEST_F(WinHttpTlsTest, TrustedAuthorityLetsTheRequestThrough) {
  // The certificate names both the address and localhost, so both hosts in the loop must pass
  // verification.
  ASSERT_TRUE(MakeServerCertificate("loopback", "IP:127.0.0.1,DNS:localhost", "trusted"));
  LoopbackHttpServer server;
  StartServer(server, "loopback");
  LoopbackHttpServer::Response answer;
  answer.status = 203;
  answer.body = "over verified TLS";
  server.SetResponse("/secure", answer);
  // The bundle holds only the test's "trusted" authority and stays set for both requests.
  ScopedCaBundle bundle(File("trusted.pem").c_str());
  for (const char16_t* host : {u"127.0.0.1", u"localhost"}) {
    SCOPED_TRACE(Utf16ToUtf8(host));
    Handles h;
    h.session = WinHttpOpen(u"Tester", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, h.session);
    h.connect = WinHttpConnect(h.session, host, static_cast<INTERNET_PORT>(server.port()), 0);
    ASSERT_NE(nullptr, h.connect);
    h.request = WinHttpOpenRequest(h.connect, nullptr, u"/secure?x=1", nullptr, nullptr, nullptr,
                                   WINHTTP_FLAG_SECURE);
    ASSERT_NE(nullptr, h.request);
    ASSERT_TRUE(WinHttpSendRequest(h.request, nullptr, 0, nullptr, 0, 0, 0)) << GetLastError();
    ASSERT_TRUE(WinHttpReceiveResponse(h.request, nullptr)) << GetLastError();
    EXPECT_EQ("203", QueryText(h.request, WINHTTP_QUERY_STATUS_CODE));
    EXPECT_EQ("over verified TLS", ReadAll(h.request));
  }
  const std::vector<LoopbackHttpServer::Request> requests = server.requests();
  // One request per host reached the server.
  ASSERT_EQ(2u, requests.size());
  for (const LoopbackHttpServer::Request& request : requests) {
    EXPECT_EQ("GET", request.method);
    EXPECT_EQ("/secure", request.path);
    EXPECT_EQ("x=1", request.query);
  }
}

TEST_F(WinHttpTlsTest, ServerTheTrustedAuthoritiesDoNotVouchForIsRefused) {
  ASSERT_TRUE(MakeServerCertificate("loopback", "IP:127.0.0.1,DNS:localhost", "trusted"));
  ASSERT_TRUE(MakeServerCertificate("elsewhere", "DNS:elsewhere.test,IP:127.0.0.2", "trusted"));
  const std::string trusted = File("trusted.pem");
  const std::string stranger = File("stranger.pem");
  const std::string missing = File("missing.pem");
  struct Case {
    const char* name;
    const char* certificate;  // The server's.
    // Each case fails for one reason: the system store lacks the test authority, the wrong
    // authority is trusted, the bundle file is missing, or the certificate names another host.
    const char* bundle;       // Null: WINSYS_CA_BUNDLE unset, the system's store.
    const char16_t* host;
  };
  const Case kCases[] = {
      {"authority only in the test's folder", "loopback", nullptr, u"127.0.0.1"},
      {"another authority trusted", "loopback", stranger.c_str(), u"127.0.0.1"},
      {"bundle that does not exist", "loopback", missing.c_str(), u"127.0.0.1"},
      {"certificate for another address", "elsewhere", trusted.c_str(), u"127.0.0.1"},
      {"certificate for another name", "elsewhere", trusted.c_str(), u"localhost"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    StartServer(server, c.certificate);
    // Declared after `server`, so it is destroyed first; the variable is put back before the next
    // case starts.
    ScopedCaBundle bundle(c.bundle);
    Handles h;
    h.session = WinHttpOpen(u"Tester", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, h.session);
    h.connect = WinHttpConnect(h.session, c.host, static_cast<INTERNET_PORT>(server.port()), 0);
    ASSERT_NE(nullptr, h.connect);
    h.request = WinHttpOpenRequest(h.connect, nullptr, u"/", nullptr, nullptr, nullptr,
                                   WINHTTP_FLAG_SECURE);
    ASSERT_NE(nullptr, h.request);
    EXPECT_FALSE(WinHttpSendRequest(h.request, nullptr, 0, nullptr, 0, 0, 0));
    EXPECT_EQ(ERROR_WINHTTP_SECURE_FAILURE, GetLastError());
    // The handshake fails before any HTTP request is written, so the server records nothing.
    EXPECT_TRUE(server.requests().empty());
  }
}

// Records the notifications of asynchronous requests.
class Recorder {
 public:
  // `api` and `error` are filled only for request errors. `count` holds the byte count of a read
  // or of available data.
  struct Event {
    DWORD status;
    DWORD_PTR api;
    DWORD error;
    DWORD count;
  };

  // `context` is the value given to WinHttpSendRequest; here it must point to a live Recorder. The
  // type of `info` depends on `status`, so each branch reads it differently.
  static void Callback(HINTERNET handle,
                       DWORD_PTR context,
                       DWORD status,
                       void* info,
                       DWORD length) {
    auto* self = reinterpret_cast<Recorder*>(context);
    Event event{status, 0, 0, 0};
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
      EXPECT_EQ(sizeof(WINHTTP_ASYNC_RESULT), length);
      event.api = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwResult;
      event.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
    } else if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE) {
      event.count = length;
      std::lock_guard<std::mutex> lock(self->mutex_);
      // The body is guarded by the same mutex because body() reads it from the test thread.
      self->body_.append(static_cast<char*>(info), length);
    } else if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE) {
      event.count = *static_cast<DWORD*>(info);
    }
    // Notified under the lock: the waiter may destroy the recorder as soon
    // as it sees the event.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.push_back(event);
    self->changed_.notify_all();
  }

  // Waits for the next event; status 0 when none came within `timeout`.
  Event Next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Events are never removed. `taken_` marks how far the test has read, so each event is
    // returned once, in arrival order.
    if (!changed_.wait_for(lock, timeout, [&] { return events_.size() > taken_; })) {
      return Event{0, 0, 0, 0};
    }
    return events_[taken_++];
  }

  std::string body() {
    std::lock_guard<std::mutex> lock(mutex_);
    return body_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  size_t taken_ = 0;
  std::string body_;
};

TEST_F(WinHttpTest, AsynchronousRequestCompletesThroughTheCallback) {
  LoopbackHttpServer::Response answer;
  answer.body = "hello from the loopback";
  server_.SetResponse("/async", answer);
  Recorder recorder;
  Handles h;
  Open(h, server_.port(), WINHTTP_FLAG_ASYNC, nullptr, u"/async");
  // A null result means no callback was set before. The context given here is 0; the one given at
  // send is what Callback receives.
  EXPECT_EQ(nullptr, WinHttpSetStatusCallback(h.request, &Recorder::Callback,
                                              WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0));
  ASSERT_TRUE(WinHttpSendRequest(h.request, nullptr, 0, nullptr, 0, 0,
                                 reinterpret_cast<DWORD_PTR>(&recorder)));
  EXPECT_EQ(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, recorder.Next().status);
  ASSERT_TRUE(WinHttpReceiveResponse(h.request, nullptr));
  EXPECT_EQ(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, recorder.Next().status);
  ASSERT_TRUE(WinHttpQueryDataAvailable(h.request, nullptr));
  Recorder::Event available = recorder.Next();
  EXPECT_EQ(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, available.status);
  // At least part of the 23-byte body must already be ready.
  EXPECT_GT(available.count, 0u);
  char buffer[5];
  for (int i = 0; i < 20; ++i) {
    // A null count pointer is allowed here: the byte count arrives in the READ_COMPLETE
    // notification. With 5-byte reads, the body comes as 5, 5, 5, 5 and 3 bytes, then a zero read
    // ends the loop; 20 rounds only cap it.
    ASSERT_TRUE(WinHttpReadData(h.request, buffer, sizeof(buffer), nullptr));
    Recorder::Event read = recorder.Next();
    ASSERT_EQ(WINHTTP_CALLBACK_STATUS_READ_COMPLETE, read.status);
    if (read.count == 0)
      break;
  }
  EXPECT_EQ("hello from the loopback", recorder.body());

  WinHttpCloseHandle(h.request);
  h.request = nullptr;
  // Closing the request is reported through the callback.
  EXPECT_EQ(WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, recorder.Next().status);
}

TEST(WinHttpAsync, RefusedConnectionIsARequestError) {
  Recorder recorder;
  Handles h;
  h.session = WinHttpOpen(u"Tester", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr,
                          WINHTTP_FLAG_ASYNC);
  // Set on the session: the request opened later takes it.
  ASSERT_EQ(nullptr, WinHttpSetStatusCallback(h.session, &Recorder::Callback,
                                              WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, 0));
  // The port comes from FreePort, so the connection is refused.
  h.connect = WinHttpConnect(h.session, u"127.0.0.1", static_cast<INTERNET_PORT>(FreePort()), 0);
  h.request = WinHttpOpenRequest(h.connect, u"GET", u"/", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(nullptr, h.request);
  ASSERT_TRUE(WinHttpSendRequest(h.request, nullptr, 0, nullptr, 0, 0,
                                 reinterpret_cast<DWORD_PTR>(&recorder)));
  Recorder::Event event = recorder.Next();
  EXPECT_EQ(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, event.status);
  // `api` names the call that failed, here the send.
  EXPECT_EQ(API_SEND_REQUEST, event.api);
  EXPECT_EQ(ERROR_WINHTTP_CANNOT_CONNECT, event.error);
  // Closing is not among the notifications asked for.
  WinHttpCloseHandle(h.request);
  h.request = nullptr;
  // The callback was set with only the request-error flag, so no closing notice arrives and Next
  // times out with status 0.
  EXPECT_EQ(0u, recorder.Next(std::chrono::milliseconds(300)).status);
}

}  // namespace
}  // namespace winsys
