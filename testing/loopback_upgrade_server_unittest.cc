/*
 * Tests LoopbackUpgradeServer end to end through an httplib client. Each test starts the server on
 * a loopback port, and SetUp loads the full answer fixture. Tests then post framed UpgParam
 * requests and check both what the client receives and the exchanges the server recorded. The
 * cases cover a good request, the checks that refuse a request with 400 and a reason, the
 * Behaviour knobs that shape an answer, slow and dropped replies, and answer text that protoc
 * refuses.
 */
#include "testing/loopback_upgrade_server.h"

#include <httplib.h>

#include <chrono>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace testing {
namespace {

using namespace std::chrono_literals;

// A request with every required field, as protobuf writes it.
drav_testing::UpgParam GoodParam() {
  // pack_info gets every field the tests read back. mutable_mobile_info() with no setter still
  // makes the sub-message present, so it is serialized as an empty field.
  drav_testing::UpgParam param;
  drav_testing::UpgPackInfo* pack = param.mutable_pack_info();
  pack->set_ver("6.5.5");
  pack->set_bid("999");
  pack->set_pfid("145");
  pack->set_prd("VorelBrowser");
  pack->set_lang("zh-cn");
  pack->set_pver("3.1");
  param.mutable_mobile_info();
  param.set_target_product("drav");
  drav_testing::UpgComponent* component = param.add_components();
  component->set_name("news");
  component->set_code(0);
  return param;
}

// SerializePartialAsString serializes even a param that lacks required fields, as in the "missing
// field" case, so the server's own decode is what reports the gap.
std::string Framed(const drav_testing::UpgParam& param) {
  return LoopbackUpgradeServer::RequestHeader() + param.SerializePartialAsString();
}

class LoopbackUpgradeServerTest : public Test {
 protected:
  // A failed ASSERT here ends the test before it runs, so every test starts with a serving
  // endpoint that answers with upgrade_answer_full until the test sets another answer.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    std::string error;
    ASSERT_TRUE(server_.SetAnswerFixture(
        LoopbackUpgradeServer::FixturePath("upgrade_answer_full.textproto"), &error))
        << error;
  }

  // A new client is made per call. follow_location lets the redirect case arrive at kMovedPath,
  // and the 10-second read timeout bounds a delayed or cut answer.
  httplib::Result Post(const std::string& target, const std::string& body) {
    httplib::Client client("127.0.0.1", server_.http().port());
    client.set_follow_location(true);
    client.set_read_timeout(10, 0);
    return client.Post(target.c_str(), body, "application/octet-stream");
  }

  LoopbackUpgradeServer server_;
};

TEST_F(LoopbackUpgradeServerTest, AnswersAGoodRequestWithTheEncodedFixture) {
  const std::string target =
      std::string(LoopbackUpgradeServer::kPath) + "?dataver=pb&data_id=a%20b&pcdn_enable=1";
  httplib::Result result = Post(target, Framed(GoodParam()));
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(200, result->status);
  // More than 16 bytes means the answer header plus a non-empty UpgRet.
  ASSERT_GT(result->body.size(), 16u);
  const std::string header = result->body.substr(0, 16);
  // With the default Behaviour the answer header is mark 0x60, compression flag 0, cipher type 0,
  // then thirteen zero bytes.
  EXPECT_EQ(std::string("\x60\0\0", 3) + std::string(13, '\0'), header);
  drav_testing::UpgRet answer;
  ASSERT_TRUE(answer.ParseFromString(result->body.substr(16)));
  EXPECT_EQ(0, answer.upd_rst());
  EXPECT_EQ(2, answer.url_type());
  EXPECT_EQ("7.0.1", answer.version());
  EXPECT_EQ(-2, answer.add_size());
  ASSERT_EQ(2, answer.comp_ret_size());
  EXPECT_EQ("news", answer.comp_ret(0).name());
  // The second key/value entry of the first component holds the fixture's two addresses joined by
  // '|'.
  EXPECT_EQ("https://a.example/|https://b.example/", answer.comp_ret(0).key_val_(1).value());

  // Only the one good request reached kPath, so exactly one exchange, with an empty problem.
  const std::vector<LoopbackUpgradeServer::Exchange> exchanges = server_.exchanges();
  ASSERT_EQ(1u, exchanges.size());
  EXPECT_EQ("", exchanges[0].problem);
  EXPECT_EQ("dataver=pb&data_id=a%20b&pcdn_enable=1", exchanges[0].request.query);
  EXPECT_EQ("drav", exchanges[0].param.target_product());
  EXPECT_EQ("VorelBrowser", exchanges[0].param.pack_info().prd());
  ASSERT_EQ(1, exchanges[0].param.components_size());
  EXPECT_EQ("news", exchanges[0].param.components(0).name());
}

TEST_F(LoopbackUpgradeServerTest, RefusesRequestsThatFailTheChecks) {
  const std::string path = LoopbackUpgradeServer::kPath;
  std::string wrong_header = Framed(GoodParam());
  // Byte 2 is the third of 5F 00 00 CE; making it 1 breaks the expected header.
  wrong_header[2] = 1;  // An enciphered request.
  std::string trailing_byte = Framed(GoodParam());
  // Byte 15 is the last of the twelve zero bytes, so any non-zero value there fails the same
  // header check as the enciphered case.
  trailing_byte[15] = 1;
  drav_testing::UpgParam missing_product = GoodParam();
  missing_product.clear_target_product();
  struct Case {
    const char* name;
    std::string target;
    std::string body;
    const char* problem;
  };
  // Each case expects the same reason string as the 400 body and as the recorded problem. The
  // short body is 15 bytes, one short of the 16-byte header.
  const Case kCases[] = {
      {"no query", path, Framed(GoodParam()), "query without dataver=pb"},
      {"other data version", path + "?dataver=json", Framed(GoodParam()), "dataver=json is not pb"},
      {"repeated key", path + "?dataver=pb&dataver=pb", Framed(GoodParam()),
       "query key dataver repeated"},
      {"unknown key", path + "?dataver=pb&from=pb_query", Framed(GoodParam()),
       "unexpected query key from"},
      {"short body", path + "?dataver=pb", std::string(15, '\0'), "body of 15 bytes has no header"},
      {"enciphered", path + "?dataver=pb", wrong_header, "wrong request header"},
      {"trailer byte", path + "?dataver=pb", trailing_byte, "wrong request header"},
      {"not protobuf", path + "?dataver=pb", LoopbackUpgradeServer::RequestHeader() + "\xff\xff",
       "UpgParam does not decode"},
      {"missing field", path + "?dataver=pb", Framed(missing_product),
       "UpgParam misses required fields"},
  };
  // The cases are posted in order, which lets exchange i be matched against kCases[i] below.
  for (const Case& c : kCases) {
    httplib::Result result = Post(c.target, c.body);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(400, result->status) << c.name;
    EXPECT_EQ(c.problem, result->body) << c.name;
  }
  const std::vector<LoopbackUpgradeServer::Exchange> exchanges = server_.exchanges();
  ASSERT_EQ(std::size(kCases), exchanges.size());
  for (size_t i = 0; i < exchanges.size(); ++i)
    EXPECT_EQ(kCases[i].problem, exchanges[i].problem) << kCases[i].name;

  // A GET with an otherwise valid query is still refused with the method reason.
  httplib::Client client("127.0.0.1", server_.http().port());
  httplib::Result get = client.Get((path + "?dataver=pb").c_str());
  ASSERT_TRUE(get);
  EXPECT_EQ(400, get->status);
  EXPECT_EQ("method GET is not POST", get->body);
}

TEST_F(LoopbackUpgradeServerTest, BehavioursShapeTheAnswer) {
  const std::string target = std::string(LoopbackUpgradeServer::kPath) + "?dataver=pb";
  using Behaviour = LoopbackUpgradeServer::Behaviour;
  struct Case {
    const char* name;
    Behaviour behaviour;
    int status;
    // The first three header bytes, and the body's length (0: the whole
    // answer).
    std::string header;
    size_t length;
  };
  Behaviour not_found;
  not_found.status = 404;
  Behaviour partial;
  partial.status = 206;
  Behaviour short_body;
  short_body.body_limit = 10;
  Behaviour wrong_mark;
  wrong_mark.header_mark = 0x5F;
  Behaviour enciphered;
  enciphered.cipher_type = 11;
  Behaviour compressed;
  compressed.compression_flag = 1;
  Behaviour chunked;
  chunked.chunk_size = 7;
  Behaviour redirect;
  redirect.redirect = true;
  // The expected header is the three bytes mark, compression flag and cipher type, so cipher_type
  // 11 shows up as 0x0b. length 10 matches body_limit 10, which counts header bytes too, so the
  // body stops even before the header ends.
  const Case kCases[] = {
      {"404", not_found, 404, std::string("\x60\0\0", 3), 0},
      {"206", partial, 206, std::string("\x60\0\0", 3), 0},
      {"short", short_body, 200, std::string("\x60\0\0", 3), 10},
      {"mark", wrong_mark, 200, std::string("\x5F\0\0", 3), 0},
      {"cipher", enciphered, 200, std::string("\x60\0\x0b", 3), 0},
      {"compressed", compressed, 200, std::string("\x60\x01\0", 3), 0},
      {"chunked", chunked, 200, std::string("\x60\0\0", 3), 0},
      {"redirect", redirect, 200, std::string("\x60\0\0", 3), 0},
  };
  // The first full-length case (404) fills `whole` with the bytes after the first three. Every
  // later full-length case must carry the same rest, so status, chunking and the redirect change
  // only the framing, not the content.
  std::string whole;
  for (const Case& c : kCases) {
    server_.SetBehaviour(c.behaviour);
    httplib::Result result = Post(target, Framed(GoodParam()));
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(c.status, result->status) << c.name;
    EXPECT_EQ(c.header, result->body.substr(0, 3)) << c.name;
    if (c.length) {
      EXPECT_EQ(c.length, result->body.size()) << c.name;
    } else if (whole.empty()) {
      whole = result->body.substr(3);
    } else {
      EXPECT_EQ(whole, result->body.substr(3)) << c.name;
    }
    // Only the chunked case sets chunk_size, so only it is checked for a chunked transfer.
    if (c.behaviour.chunk_size) {
      EXPECT_EQ("chunked", result->get_header_value("Transfer-Encoding")) << c.name;
    }
  }
  // The redirect: one exchange at the endpoint, then the followed request.
  const std::vector<LoopbackHttpServer::Request> requests = server_.http().requests();
  // The redirect case runs last, so the last raw request the underlying server saw is the followed
  // one to kMovedPath.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(LoopbackUpgradeServer::kMovedPath, requests.back().path);
  // The exchange count equals the case count: the followed request to kMovedPath is not recorded
  // as an exchange, only its first request to kPath is.
  EXPECT_EQ(std::size(kCases), server_.exchanges().size());
}

TEST_F(LoopbackUpgradeServerTest, SlowAndDroppedAnswers) {
  const std::string target = std::string(LoopbackUpgradeServer::kPath) + "?dataver=pb";
  LoopbackUpgradeServer::Behaviour slow;
  // delay is held back before the status line, so the round trip takes at least 300 ms.
  slow.delay = 300ms;
  server_.SetBehaviour(slow);
  const auto start = std::chrono::steady_clock::now();
  httplib::Result result = Post(target, Framed(GoodParam()));
  ASSERT_TRUE(result);
  EXPECT_EQ(200, result->status);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  LoopbackUpgradeServer::Behaviour dropped;
  // The connection is cut after 20 body bytes while the headers announce the whole body, so the
  // client reports an error instead of a result.
  dropped.drop_after = 20;
  server_.SetBehaviour(dropped);
  httplib::Result cut = Post(target, Framed(GoodParam()));
  EXPECT_FALSE(cut) << "a dropped connection gave status " << cut->status;
}

TEST_F(LoopbackUpgradeServerTest, AnswerTextMustBeProtocText) {
  std::string error;
  // protoc's refusal must name the unknown field in `error`.
  EXPECT_FALSE(server_.SetAnswerText("no_such_field: 1\n", &error));
  EXPECT_NE(std::string::npos, error.find("no_such_field")) << error;
  EXPECT_FALSE(server_.SetAnswerFixture("/nonexistent/answer.textproto", &error));
  EXPECT_EQ("cannot read /nonexistent/answer.textproto", error);

  // Text answers replace the fixture from now on; the body after the 16-byte header decodes to
  // exactly this UpgRet.
  ASSERT_TRUE(
      server_.SetAnswerText("upd_rst: 5 upd_msg: \"m\" url_type: 0 url1: \"\" url2: \"\"", &error))
      << error;
  httplib::Result result =
      Post(std::string(LoopbackUpgradeServer::kPath) + "?dataver=pb", Framed(GoodParam()));
  ASSERT_TRUE(result);
  drav_testing::UpgRet answer;
  ASSERT_TRUE(answer.ParseFromString(result->body.substr(16)));
  EXPECT_EQ(5, answer.upd_rst());
  EXPECT_EQ("m", answer.upd_msg());
}

}  // namespace
}  // namespace testing
