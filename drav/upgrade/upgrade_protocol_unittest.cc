/*
 * Tests the upgrade protocol's request and answer paths: the environment's built-in defaults,
 * GenerateUpgParam building a request from caller parameters, environment defaults and component
 * versions, EncodeUpgParam framing that request behind a 16-byte header with an optional cipher
 * hook, and ParseToUpgRet checking an answer's header, size bound and cipher type before decoding
 * it. Requests are checked by decoding their bodies with protoc against a test schema, and answers
 * are built by encoding textproto fixtures with protoc, so the hand-written message tables are
 * compared with an independent encoder. XorEnvironment overrides the hooks to reach the enciphered
 * paths, and a log capture checks which lines are written and that device identifiers stay out of
 * them.
 */
#include "drav/upgrade/upgrade_protocol.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_log_capture_for_testing.h"
#include "drav/upgrade/protoc_for_testing.h"
#include "drav/upgrade/upgrade_environment.h"
#include "drav/upgrade/upgrade_messages.h"
#include "gtest/gtest.h"

namespace drav::upgrade {
namespace {

using Bytes = std::vector<uint8_t>;

// Test schema given to protoc in both directions; the tests compare protoc's view of its UpgParam
// and UpgRet with the tables under test.
constexpr char kMessagesProto[] = "upgrade_messages_for_testing.proto";

using LogCapture = ::drav::test::DravLogCapture;

// Reads the whole file from the test data folder as raw bytes; a file that cannot be opened gives
// an empty string here, not an error.
std::string ReadTestdata(const std::string& name) {
  std::ifstream in(test::TestdataFolder() + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only bytes 0 to 2 are set (mark, compressed flag, cipher type) and bytes 3 to 15 stay zero, so
// Header(0x60, 0, 11) is 60 00 0B followed by thirteen zero bytes.
Bytes Header(uint8_t mark, uint8_t compressed, uint8_t type) {
  Bytes header(16, 0);
  header[0] = mark;
  header[1] = compressed;
  header[2] = type;
  return header;
}

// Takes `a` by value so braced temporaries can be passed, and returns `a` with `b` appended.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The request's body read back by protoc.
std::string ProtocTextOfRequest(const Bytes& framed) {
  // Everything past the fixed 16-byte header is the serialized UpgParam; protoc's text form makes
  // field order and empty but present fields visible.
  EXPECT_GE(framed.size(), 16u);
  std::string text;
  // A decode failure fails the calling test through EXPECT_TRUE, and the text then compared is
  // whatever ProtocDecode left in it.
  EXPECT_TRUE(test::ProtocDecode(kMessagesProto, "drav_testing.UpgParam",
                                 Bytes(framed.begin() + 16, framed.end()), &text));
  return text;
}

// "key=value" of every key_val entry of protoc's text of a request, in order
// (the values of this file's requests hold no escapes).
std::vector<std::string> KeyValuesOf(const std::string& protoc_text) {
  // A key line only stores the key, and the value line that follows emits the pair, so a key_val
  // block holding key "a" and value "1" becomes "a=1".
  std::vector<std::string> entries;
  std::istringstream lines(protoc_text);
  std::string line, key;
  // The quoted text of `line` when it is the field `name` of a key_val entry.
  const auto quoted = [&line](const std::string& name, std::string* text) {
    // The two-space indent matches fields nested one level deep; no pack_info, mobile_info or
    // components field is named key or value, so only key_val entries match.
    const std::string prefix = "  " + name + ": \"";
    if (!line.starts_with(prefix) || !line.ends_with("\""))
      return false;
    *text = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    return true;
  };
  std::string value;
  while (std::getline(lines, line)) {
    if (quoted("key", &key))
      continue;
    if (quoted("value", &value))
      entries.push_back(key + "=" + value);
  }
  return entries;
}

// A cipher for the hooks' other paths: XOR with 0x5A, type 7 out, type 11 in.
class XorEnvironment : public UpgradeEnvironment {
 public:
  // Always reports type 7 and XORs each byte with 0x5A, keeping the length, so a framed request
  // differs from the clear one only in header byte 2 and in the body.
  int32_t Encrypt(int32_t* type,
                  const uint8_t* body,
                  size_t length,
                  std::vector<uint8_t>* out) const override {
    *type = 7;
    out->assign(body, body + length);
    for (uint8_t& byte : *out)
      byte ^= 0x5A;
    return 0;
  }
  int32_t Decrypt(int32_t type,
                  const uint8_t* body,
                  size_t length,
                  std::vector<uint8_t>* out) const override {
    // Any type but 11 returns 1 with `out` untouched; ParseToUpgRet turns that into "Decode
    // error!", as the type-1 case below shows.
    if (type != 11)
      return 1;
    out->assign(body, body + length);
    for (uint8_t& byte : *out)
      byte ^= 0x5A;
    return 0;
  }
};

// Get returns an empty string for keys with no default, the empty key included, and each typed
// getter must agree with Get.
TEST(UpgradeEnvironmentTest, HoldsTheRequestDefaults) {
  const UpgradeEnvironment environment;
  const std::map<std::string, std::string> kDefaults = {
      {"ver", "6.5.5"},
      {"bid", "999"},
      {"pfid", "145"},
      {"prd", "VorelBrowser"},
      {"lang", "zh-cn"},
      {"lumokey", kBuiltInDeviceId},
      {"bseq", "202308080808"},
      {"child_ver", "alpha"},
      {"sn", kBuiltInSerial},
      {"upgrade_url", kBuiltInUpgradeUrl},
      {"target_product", "drav"},
      {"pver", "3.1"},
      {"os_ver", ""},
      {"imei", ""},
      {"", ""},
  };
  for (const auto& [key, value] : kDefaults)
    EXPECT_EQ(value, environment.Get(key)) << key;
  EXPECT_EQ("6.5.5", environment.GetVer());
  EXPECT_EQ("999", environment.GetBid());
  EXPECT_EQ("145", environment.GetPfid());
  EXPECT_EQ("VorelBrowser", environment.GetPrd());
  EXPECT_EQ(kBuiltInUpgradeUrl, environment.GetUpgradeUrl());
  EXPECT_EQ(3, environment.GetEnvironmentVersion());
}

// Checks shape only: a 24-character device id drawn from letters, digits and '+', a 25-character
// serial with dashes at indexes 4 and 16, and a URL ending in the upgrade page path.
TEST(UpgradeEnvironmentTest, BuildSettingsHaveTheirForm) {
  const std::string id = kBuiltInDeviceId;
  EXPECT_EQ(24u, id.size());
  EXPECT_EQ(
      std::string::npos,
      id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"));
  const std::string serial = kBuiltInSerial;
  ASSERT_EQ(25u, serial.size());
  EXPECT_EQ('-', serial[4]);
  EXPECT_EQ('-', serial[16]);
  EXPECT_TRUE(std::string(kBuiltInUpgradeUrl).ends_with("/upgrade/index.xhtml"));
}

// The default hooks succeed but produce nothing: Encrypt sets type 0 and leaves `out` empty, so
// EncodeUpgParam keeps the clear body; Decrypt also leaves `out` empty, which is why a type-11
// answer fails with "Decode error!" under the default environment.
TEST(UpgradeEnvironmentTest, HooksLeaveRequestsInTheClearAndReadNoCipher) {
  const UpgradeEnvironment environment;
  const uint8_t body[] = {1, 2, 3};
  int32_t type = 5;
  std::vector<uint8_t> out;
  EXPECT_EQ(0, environment.Encrypt(&type, body, sizeof(body), &out));
  EXPECT_EQ(0, type);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(0, environment.Decrypt(11, body, sizeof(body), &out));
  EXPECT_TRUE(out.empty());
}

// The answer's integer fields start at -1, so a field the answer leaves out still reads -1 after
// parsing, while url_type and the popup's bgcolor start at 0.
TEST(UpgradeMessagesTest, DefaultsAsTheProtocolGivesThem) {
  UpgRet ret;
  for (int32_t value : {ret.upd_rst, ret.ull_apk_size, ret.add_size, ret.silent_install,
                        ret.match_type, ret.display_type, ret.publish_type}) {
    EXPECT_EQ(-1, value);
  }
  EXPECT_EQ(0, ret.url_type);
  EXPECT_EQ(0, ret.popup.bgcolor);
  UpgParam param;
  EXPECT_EQ(1, param.upd_type);
  EXPECT_EQ(0, param.target_prod);
  ComponentRet component;
  EXPECT_EQ(0, component.ver_code);
  EXPECT_EQ(0, component.res_type);
  EXPECT_EQ(0, component.err_code);
  EXPECT_EQ(0, component.size);

  // Table sizes as the protocol lists them.
  const std::pair<PbMessage*, size_t> kCounts[] = {
      {&param, 7},      {&param.pack_info, 18},   {&param.mobile_info, 11},
      {&ret, 27},       {&component, 10},         {&ret.popup, 6},
      {&ret.notice, 4}, {param.key_val.Add(), 2}, {param.components.Add(), 4},
  };
  // In every table, field numbers run from 1 to count: the last entry carries number count, and
  // index count is past the end and yields nullptr.
  for (const auto& [message, count] : kCounts) {
    EXPECT_EQ(count, message->field_count());
    EXPECT_EQ(nullptr, message->GetFieldInfo(count));
    EXPECT_EQ(count, message->GetFieldInfo(count - 1)->number);
  }
}

// An empty entry still writes both string fields: tag 0x0A (field 1, length-delimited) with length
// 0, then tag 0x12 (field 2) with length 0, four bytes in all.
TEST(UpgradeMessagesTest, AnEmptyKeyValueIsFourBytes) {
  UpgKeyValue entry;
  EXPECT_EQ(4u, entry.ByteSize());
  Bytes bytes(4);
  PbOutputStream output(bytes.data(), bytes.size());
  ASSERT_TRUE(entry.SerializeToCodedStream(&output));
  EXPECT_EQ((Bytes{0x0A, 0x00, 0x12, 0x00}), bytes);
}

// Lookup order is the caller's params, then the environment's defaults, then empty; with a null
// environment only params count, so "bid" falls through to empty.
TEST(GetEnvValueWithOverrideTest, CallerThenDefaultsThenEmpty) {
  const UpgradeEnvironment environment;
  const UpgradeParams params = {{"ver", "9.9"}, {"imei", "123"}};
  struct Case {
    const char* key;
    bool with_environment;
    const char* value;
  };
  const Case kCases[] = {
      {"ver", true, "9.9"}, {"ver", false, "9.9"},  {"bid", true, "999"},
      {"bid", false, ""},   {"imei", false, "123"}, {"unknown", true, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.value,
              GetEnvValueWithOverride(c.key, params, c.with_environment ? &environment : nullptr))
        << c.key << " " << c.with_environment;
  }
}

TEST(GenerateUpgParamTest, WithoutParametersCarriesTheDefaults) {
  const UpgradeEnvironment environment;
  cache::CacheConfig config;
  // Arguments are the target product, upd_type, caller params, component versions, component
  // types, the environment and the cache configuration.
  std::shared_ptr<UpgParam> param = GenerateUpgParam("drav", 1, {}, {}, {}, &environment, config);
  ASSERT_TRUE(param);
  const UpgPackInfo& p = param->pack_info;
  EXPECT_EQ(kBuiltInSerial, p.sn.ToString());
  EXPECT_EQ("6.5.5", p.ver.ToString());
  EXPECT_EQ("999", p.bid.ToString());
  EXPECT_EQ("145", p.pfid.ToString());
  EXPECT_EQ("VorelBrowser", p.prd.ToString());
  EXPECT_EQ("zh-cn", p.lang.ToString());
  EXPECT_EQ("202308080808", p.bseq.ToString());
  EXPECT_EQ("3.1", p.pver.ToString());
  EXPECT_EQ(kBuiltInDeviceId, p.lumokey.ToString());
  // Fields with no default are empty here, yet the encoded request below still carries each of
  // them as an empty string.
  for (const PbString* empty : std::initializer_list<const PbString*>{
           &p.fr, &p.ch, &p.btype, &p.bmode, &p.sver, &p.aid, &p.bids, &p.bidf, &p.kt,
           &param->mobile_info.imei, &param->mobile_info.imsi, &param->mobile_info.ua}) {
    EXPECT_EQ(0u, empty->length());
  }
  EXPECT_EQ(1, param->upd_type);
  EXPECT_EQ(0, param->target_prod);
  EXPECT_EQ("drav", param->target_product.ToString());
  EXPECT_EQ(0u, param->components.size());

  // protoc reads every field, set or not, from what goes on the wire.
  Bytes framed;
  ASSERT_TRUE(EncodeUpgParam(*param, &framed, &environment));
  // Fields appear in field-number order, and key_val holds the four entries GenerateUpgParam adds
  // even without params: child_ver from the environment, then silent_install, silent_type and
  // silent_state.
  EXPECT_EQ(std::string("pack_info {\n"
                        "  sn: \"") +
                kBuiltInSerial +
                "\"\n"
                "  fr: \"\"\n"
                "  ver: \"6.5.5\"\n"
                "  bid: \"999\"\n"
                "  pfid: \"145\"\n"
                "  bseq: \"202308080808\"\n"
                "  ch: \"\"\n"
                "  prd: \"VorelBrowser\"\n"
                "  lang: \"zh-cn\"\n"
                "  btype: \"\"\n"
                "  bmode: \"\"\n"
                "  pver: \"3.1\"\n"
                "  sver: \"\"\n"
                "  lumokey: \"" +
                kBuiltInDeviceId +
                "\"\n"
                "  aid: \"\"\n"
                "  bids: \"\"\n"
                "  bidf: \"\"\n"
                "  kt: \"\"\n"
                "}\n"
                "mobile_info {\n"
                "  imei: \"\"\n"
                "  ua: \"\"\n"
                "  width: 0\n"
                "  height: 0\n"
                "  imsi: \"\"\n"
                "  sms_no: \"\"\n"
                "  rms_size: 0\n"
                "  mac: \"\"\n"
                "  brand: \"\"\n"
                "  model: \"\"\n"
                "  rom: \"\"\n"
                "}\n"
                "upd_type: 1\n"
                "target_prod: 0\n"
                "key_val {\n  key: \"child_ver\"\n  value: \"alpha\"\n}\n"
                "key_val {\n  key: \"silent_install\"\n  value: \"1\"\n}\n"
                "key_val {\n  key: \"silent_type\"\n  value: \"0\"\n}\n"
                "key_val {\n  key: \"silent_state\"\n  value: \"0\"\n}\n"
                "target_product: \"drav\"\n",
            ProtocTextOfRequest(framed));
}

TEST(GenerateUpgParamTest, CallerParametersOverrideAndAreSentAgain) {
  const UpgradeEnvironment environment;
  cache::CacheConfig config;
  const UpgradeParams params = {{"ver", "7.0"},
                                {"imei", "356938035643809"},
                                {"ua", "Agent/1"},
                                {"ch", "store"},
                                {"data_id", "42"}};
  // upd_type 2 is not a bundle check, so the component version passed here adds no components.
  std::shared_ptr<UpgParam> param =
      GenerateUpgParam("vorel", 2, params, {{"ignored", "1.0"}}, {}, &environment, config);
  Bytes framed;
  ASSERT_TRUE(EncodeUpgParam(*param, &framed, &environment));
  const std::string text = ProtocTextOfRequest(framed);
  // Caller values replace the environment's in the typed fields, so ver is 7.0 instead of 6.5.5,
  // and ch and the mobile fields are filled from params.
  EXPECT_NE(std::string::npos, text.find("  ver: \"7.0\"\n")) << text;
  EXPECT_NE(std::string::npos, text.find("  ch: \"store\"\n")) << text;
  EXPECT_NE(std::string::npos, text.find("  imei: \"356938035643809\"\n  ua: \"Agent/1\"\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("upd_type: 2\n")) << text;
  EXPECT_NE(std::string::npos, text.find("target_product: \"vorel\"\n")) << text;
  EXPECT_EQ(std::string::npos, text.find("components")) << "only a bundle check reports components";
  // The environment's data_id is empty, so only the caller's copy goes out,
  // with every other parameter, in key order.
  EXPECT_EQ((std::vector<std::string>{"child_ver=alpha", "silent_install=1", "silent_type=0",
                                      "silent_state=0", "ch=store", "data_id=42",
                                      "imei=356938035643809", "ua=Agent/1", "ver=7.0"}),
            KeyValuesOf(text));
}

// upd_type 3 is the bundle check: components come from the version map in name order, a before b,
// each takes its type from the type map or 2 when it has none there, and "c", which has a type but
// no version, is left out.
TEST(GenerateUpgParamTest, ABundleCheckReportsComponentsAndAsksForPackageInfo) {
  const UpgradeEnvironment environment;
  cache::CacheConfig config;
  LogCapture log;
  // need_package_info=true goes before the built-in entries only in this bundle-check request.
  std::shared_ptr<UpgParam> param = GenerateUpgParam("drav", 3, {}, {{"b", "2.0"}, {"a", "1.0"}},
                                                     {{"b", 5}, {"c", 9}}, &environment, config);
  Bytes framed;
  ASSERT_TRUE(EncodeUpgParam(*param, &framed, &environment));
  const std::string text = ProtocTextOfRequest(framed);
  EXPECT_NE(std::string::npos,
            text.find("components {\n  name: \"a\"\n  code: 0\n  ver: \"1.0\"\n  type: 2\n}\n"
                      "components {\n  name: \"b\"\n  code: 0\n  ver: \"2.0\"\n  type: 5\n}\n"))
      << text;
  // force_cutpeak and empty_test are off in the configuration.
  EXPECT_EQ((std::vector<std::string>{"need_package_info=true", "child_ver=alpha",
                                      "silent_install=1", "silent_type=0", "silent_state=0"}),
            KeyValuesOf(text));
  // One log line per existing component version, written in the same a-then-b order as the
  // components.
  const std::string lines = log.Text();
  const size_t a = lines.find("todo GenerateUpgParam add existing version bn=a,ver=1.0");
  const size_t b = lines.find("todo GenerateUpgParam add existing version bn=b,ver=2.0");
  EXPECT_NE(std::string::npos, a) << lines;
  EXPECT_NE(std::string::npos, b) << lines;
  EXPECT_LT(a, b);
}

// A null environment leaves pack_info empty, even the caller's ver, while mobile_info still takes
// the caller's imsi; key_val then lacks child_ver but keeps the silent_* entries and the caller's
// pairs in key order.
TEST(GenerateUpgParamTest, WithoutAnEnvironmentOnlyTheCallerFillsTheRequest) {
  cache::CacheConfig config;
  std::shared_ptr<UpgParam> param =
      GenerateUpgParam("drav", 1, {{"ver", "1"}, {"imsi", "460"}}, {}, {}, nullptr, config);
  EXPECT_EQ(0u, param->pack_info.ver.length()) << "no pack info without an environment";
  EXPECT_EQ(0u, param->pack_info.sn.length());
  EXPECT_EQ("460", param->mobile_info.imsi.ToString());
  std::vector<std::string> entries;
  for (size_t i = 0; i < param->key_val.size(); ++i)
    entries.push_back(param->key_val.Get(i)->key.ToString() + "=" +
                      param->key_val.Get(i)->value.ToString());
  EXPECT_EQ((std::vector<std::string>{"silent_install=1", "silent_type=0", "silent_state=0",
                                      "imsi=460", "ver=1"}),
            entries);
}

// Fills every field through the tables directly, bypassing GenerateUpgParam, to test the encoder
// alone.
TEST(GenerateUpgParamTest, EveryRequestFieldReachesProtoc) {
  UpgParam param;
  const char* kPack[] = {"sn",   "fr",      "ver",  "bid",   "pfid",  "bseq",
                         "ch",   "prd",     "lang", "btype", "bmode", "pver",
                         "sver", "lumokey", "aid",  "bids",  "bidf",  "kt"};
  // pack_info is filled by field number 1 to 18 through MutableField, so kPack must list the names
  // in field-number order.
  for (uint32_t number = 1; number <= 18; ++number) {
    static_cast<PbString*>(param.pack_info.MutableField(number))
        ->Assign(std::string(kPack[number - 1]) + "-value");
  }
  UpgMobileInfo& m = param.mobile_info;
  m.imei.Assign("imei");
  // The embedded quotes check that string bytes reach the wire unchanged; protoc's text escapes
  // them.
  m.ua.Assign("ua \"quoted\"");
  m.width = 1080;
  // A negative height, a negative target_prod and code, and INT32_MAX values check the sign and
  // width handling of the varint encoder.
  m.height = -1;
  m.imsi.Assign("imsi");
  m.sms_no.Assign("sms");
  m.rms_size = 2147483647;
  m.mac.Assign("00:11");
  m.brand.Assign("brand");
  m.model.Assign("model");
  m.rom.Assign("rom");
  param.upd_type = 3;
  param.target_prod = -7;
  param.target_product.Assign("drav");
  UpgComponent* c = param.components.Add();
  c->name.Assign("n");
  c->code = -2;
  c->ver.Assign("1");
  c->type = 2147483647;
  Bytes framed;
  // No key_val is set here, so none appears in the expected text, and components follow
  // target_product.
  ASSERT_TRUE(EncodeUpgParam(param, &framed, nullptr));
  std::string expected = "pack_info {\n";
  for (const char* name : kPack)
    expected += std::string("  ") + name + ": \"" + name + "-value\"\n";
  expected +=
      "}\nmobile_info {\n  imei: \"imei\"\n  ua: \"ua \\\"quoted\\\"\"\n  width: 1080\n"
      "  height: -1\n  imsi: \"imsi\"\n  sms_no: \"sms\"\n  rms_size: 2147483647\n"
      "  mac: \"00:11\"\n  brand: \"brand\"\n  model: \"model\"\n  rom: \"rom\"\n}\n"
      "upd_type: 3\ntarget_prod: -7\ntarget_product: \"drav\"\n"
      "components {\n  name: \"n\"\n  code: -2\n  ver: \"1\"\n  type: 2147483647\n}\n";
  EXPECT_EQ(expected, ProtocTextOfRequest(framed));
}

TEST(EncodeUpgParamTest, FramesTheRequestBehindItsHeader) {
  const UpgradeEnvironment environment;
  cache::CacheConfig config;
  std::shared_ptr<UpgParam> param = GenerateUpgParam("drav", 1, {}, {}, {}, &environment, config);
  LogCapture log;
  Bytes framed = {9, 9, 9};  // Replaced.
  ASSERT_TRUE(EncodeUpgParam(*param, &framed, &environment));
  // Requests use mark 0x5F while answers use 0x60, so the two directions are framed with different
  // first bytes.
  EXPECT_EQ(Header(0x5F, 0, 0).size(), 16u);
  Bytes header = Header(0x5F, 0, 0);
  // Requests also carry 0xCE in byte 3, which Header leaves zero.
  header[3] = 0xCE;
  // No compression and no cipher, so the body is exactly ByteSize() bytes behind the header.
  ASSERT_EQ(16 + param->ByteSize(), framed.size());
  EXPECT_EQ(header, Bytes(framed.begin(), framed.begin() + 16));
  EXPECT_NE(std::string::npos, log.Text().find("todo EncodeUpgParam encrypt_type=0, des_size=0"))
      << log.Text();
  // Without an environment the hook does nothing either.
  Bytes bare;
  // A null environment gives the same bytes, since the default hook leaves the body in the clear.
  ASSERT_TRUE(EncodeUpgParam(*param, &bare, nullptr));
  EXPECT_EQ(framed, bare);
}

TEST(EncodeUpgParamTest, AnEncipheringHookReplacesTheBodyAndNamesItsType) {
  const XorEnvironment environment;
  UpgParam param;
  param.target_product.Assign("drav");
  Bytes clear;
  // The request framed with a null environment is the clear reference for the hook's output.
  ASSERT_TRUE(EncodeUpgParam(param, &clear, nullptr));
  Bytes framed;
  ASSERT_TRUE(EncodeUpgParam(param, &framed, &environment));
  // XOR keeps the length, so only header byte 2, now 7, and the body bytes differ.
  ASSERT_EQ(clear.size(), framed.size());
  EXPECT_EQ(7, framed[2]);
  for (size_t i = 16; i < framed.size(); ++i)
    EXPECT_EQ(clear[i] ^ 0x5A, framed[i]) << i;
}

TEST(EncodeUpgParamTest, DeviceIdentifiersNeverReachTheLogOrTheDebugText) {
  const UpgradeEnvironment environment;
  cache::CacheConfig config;
  LogCapture log;
  std::shared_ptr<UpgParam> param =
      GenerateUpgParam("drav", 3, {{"x", "y"}}, {{"a", "1"}}, {}, &environment, config);
  Bytes framed;
  ASSERT_TRUE(EncodeUpgParam(*param, &framed, &environment));
  // ToDebugString masks sn and lumokey as ***, and the encode path logs neither, so the built-in
  // identifiers appear in neither text.
  const std::string debug = ToDebugString(*param);
  for (const std::string& text : {log.Text(), debug}) {
    EXPECT_EQ(std::string::npos, text.find(kBuiltInDeviceId)) << text;
    EXPECT_EQ(std::string::npos, text.find(kBuiltInSerial)) << text;
  }
  EXPECT_NE(std::string::npos, debug.find("{sn:***,fr:,ver:6.5.5,")) << debug;
  EXPECT_NE(std::string::npos, debug.find(",lumokey:***,aid:")) << debug;
}

TEST(BuildExtraQueryTest, OnlyDataIdAndPcdnEnableEscaped) {
  struct Case {
    UpgradeParams params;
    const char* query;
  };
  // Only data_id and pcdn_enable are copied, data_id first, as &key=value; other bytes than
  // letters, digits and -_.~ become %XX, so a space is %20, a newline %0A and each UTF-8 byte its
  // own escape.
  const Case kCases[] = {
      {{{"data_id", "7"}, {"pcdn_enable", "1"}, {"x", "y"}}, "&data_id=7&pcdn_enable=1"},
      {{{"x", "y"}, {"ver", "1"}}, ""},
      {{}, ""},
      {{{"pcdn_enable", "0"}}, "&pcdn_enable=0"},
      {{{"data_id", "a b&c=d#e?f/g%"}}, "&data_id=a%20b%26c%3Dd%23e%3Ff%2Fg%25"},
      {{{"data_id", "A-z_0.9~"}}, "&data_id=A-z_0.9~"},
      {{{"data_id", "\xE4\xB8\xAD\n"}}, "&data_id=%E4%B8%AD%0A"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.query, BuildExtraQuery("drav", 3, c.params)) << c.query;
}

TEST(AppendDataVersionQueryTest, JoinsWithTheRightSeparatorOnce) {
  struct Case {
    const char* url;
    const char* result;
  };
  // dataver=pb is joined with '?' when there is no query and with '&' otherwise; an empty URL
  // stays empty, and a URL that already holds dataver=pb, in upper or lower case, is left alone,
  // which makes a second call a no-op.
  const Case kCases[] = {
      {"", ""},
      {"https://h.example/upgrade/index.xhtml", "https://h.example/upgrade/index.xhtml?dataver=pb"},
      {"https://h.example/upgrade/index.xhtml?from=pb_query",
       "https://h.example/upgrade/index.xhtml?from=pb_query&dataver=pb"},
      {"https://h.example/u?dataver=pb", "https://h.example/u?dataver=pb"},
      {"https://h.example/u?DATAVER=PB", "https://h.example/u?DATAVER=PB"},
      {"https://h.example/u?a=1&dataver=pb", "https://h.example/u?a=1&dataver=pb"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.result, AppendDataVersionQuery(c.url)) << c.url;
    EXPECT_EQ(c.result, AppendDataVersionQuery(AppendDataVersionQuery(c.url))) << c.url;
  }
}

// Framing of answers: the header's faults and their exact texts. The body is
// a valid answer holding upd_rst 5.
TEST(ParseToUpgRetTest, HeaderFaultsAndTheirTexts) {
  // Field 1 as a varint with value 5, the smallest body that sets upd_rst.
  const Bytes body = {0x08, 0x05};
  struct Case {
    const char* name;
    Bytes response;
    bool ok;
    const char* error;
    int32_t upd_rst;
  };
  // An answer needs more than 16 bytes and mark 0x60, read as a signed byte so 0xFF prints -1;
  // types 1 and 11 must be deciphered, any other type is clear, and the cipher is checked before
  // the compressed flag, which alone gives "Parse data null!".
  const Case kCases[] = {
      {"empty", {}, false, "Bad Header Length:0", -1},
      {"header only", Header(0x60, 0, 0), false, "Bad Header Length:16", -1},
      {"wrong mark", Concat(Header(0x61, 0, 0), {0x00}), false, "Bad Header :97", -1},
      {"mark 0xFF reads signed", Concat(Header(0xFF, 0, 0), body), false, "Bad Header :-1", -1},
      {"enciphered type 11", Concat(Header(0x60, 0, 11), body), false, "Decode error!", -1},
      {"enciphered type 1", Concat(Header(0x60, 0, 1), body), false, "Decode error!", -1},
      {"type 2 is clear", Concat(Header(0x60, 0, 2), body), true, "before", 5},
      {"type 0xFF is clear", Concat(Header(0x60, 0, 0xFF), body), true, "before", 5},
      {"compressed", Concat(Header(0x60, 1, 0), body), false, "Parse data null!", -1},
      {"compressed and enciphered", Concat(Header(0x60, 1, 11), body), false, "Decode error!", -1},
      {"a zero body byte ends the answer", Concat(Header(0x60, 0, 0), {0x00, 0x08, 0x05}), true,
       "before", -1},
      {"bytes 3 to 15 are not read",
       Concat(Bytes{0x60, 0, 0, 0x12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, body), true, "before",
       5},
      {"an undecodable body leaves the text", Concat(Header(0x60, 0, 0), {0x08, 0x05, 0x12, 0x09}),
       false, "before", 5},
  };
  const UpgradeEnvironment environment;
  cache::CacheConfig config;
  for (const Case& c : kCases) {
    UpgRet ret;
    // Starts as "before" to show the paths that leave the error text untouched: every success and
    // a body that fails to decode.
    std::string error = "before";
    EXPECT_EQ(c.ok, ParseToUpgRet(c.response, &ret, &error, &environment, config)) << c.name;
    EXPECT_EQ(c.error, error) << c.name;
    EXPECT_EQ(c.upd_rst, ret.upd_rst) << c.name;
  }
}

TEST(ParseToUpgRetTest, AnswersLargerThanTheConfiguredBoundAreRefused) {
  cache::CacheConfig config;
  // The default bound is 16 MiB, and it counts the whole response, header included.
  EXPECT_EQ(16u * 1024 * 1024, config.max_upgrade_answer_size.load());
  config.max_upgrade_answer_size = 20;
  // 16 header bytes plus 4 body bytes is exactly 20 and fits; one more byte gives 21 and is
  // refused, with nothing decoded and the size in the text.
  const Bytes fits = Concat(Header(0x60, 0, 0), {0x08, 0x05, 0x00, 0x00});
  const Bytes too_large = Concat(fits, {0x00});
  UpgRet ret;
  std::string error;
  EXPECT_TRUE(ParseToUpgRet(fits, &ret, &error, nullptr, config));
  EXPECT_EQ(5, ret.upd_rst);
  UpgRet refused;
  EXPECT_FALSE(ParseToUpgRet(too_large, &refused, &error, nullptr, config));
  EXPECT_EQ("Bad Body Length:21", error);
  EXPECT_EQ(-1, refused.upd_rst);
}

TEST(ParseToUpgRetTest, ADecipheringHookIsAskedForTypes1And11) {
  const XorEnvironment environment;
  cache::CacheConfig config;
  // The answer {0x08, 0x05} enciphered by this XOR hook, so deciphering type 11 restores upd_rst
  // 5.
  Bytes body = {0x08 ^ 0x5A, 0x05 ^ 0x5A};
  UpgRet ret;
  std::string error;
  EXPECT_TRUE(ParseToUpgRet(Concat(Header(0x60, 0, 11), body), &ret, &error, &environment, config));
  EXPECT_EQ(5, ret.upd_rst);
  // This cipher refuses type 1.
  UpgRet refused;
  EXPECT_FALSE(
      ParseToUpgRet(Concat(Header(0x60, 0, 1), body), &refused, &error, &environment, config));
  EXPECT_EQ("Decode error!", error);
  // Without an environment nothing deciphers.
  EXPECT_FALSE(ParseToUpgRet(Concat(Header(0x60, 0, 11), body), &refused, &error, nullptr, config));
  EXPECT_EQ("Decode error!", error);
}

// Encodes a textproto fixture with protoc and frames it behind a clear, uncompressed answer
// header.
Bytes EncodedAnswer(const std::string& fixture) {
  Bytes body;
  EXPECT_TRUE(
      test::ProtocEncode(kMessagesProto, "drav_testing.UpgRet", ReadTestdata(fixture), &body));
  return Concat(Header(0x60, 0, 0), body);
}

// Flattens a repeated field of key-values to key=value strings in their stored order.
std::vector<std::string> Entries(const PbRepeatedField<UpgKeyValue>& entries) {
  std::vector<std::string> list;
  for (size_t i = 0; i < entries.size(); ++i)
    list.push_back(entries.Get(i)->key.ToString() + "=" + entries.Get(i)->value.ToString());
  return list;
}

TEST(ParseToUpgRetTest, AnAnswerProtocEncodesDecodesFieldForField) {
  const Bytes response = EncodedAnswer("upgrade_answer_full.textproto");
  UpgRet r;
  std::string error;
  cache::CacheConfig config;
  ASSERT_TRUE(ParseToUpgRet(response, &r, &error, nullptr, config));
  EXPECT_EQ(0, r.upd_rst);
  EXPECT_EQ("ok", r.upd_msg.ToString());
  EXPECT_EQ(2, r.url_type);
  EXPECT_EQ("https://dl.example/full.pkg", r.url1.ToString());
  EXPECT_EQ("https://dl.example/market", r.url2.ToString());
  EXPECT_EQ("plus", r.plus.ToString());
  EXPECT_EQ("content \xE4\xB8\xAD", r.content.ToString());
  EXPECT_EQ("7.0.1", r.version.ToString());
  EXPECT_EQ("line one\nline two", r.description.ToString());
  EXPECT_EQ("https://dl.example/diff.pkg", r.url3.ToString());
  EXPECT_EQ(123456789, r.ull_apk_size);
  EXPECT_EQ(-2, r.add_size);
  EXPECT_EQ("reject", r.reject_log.ToString());
  EXPECT_EQ("accept", r.accept_log.ToString());
  EXPECT_EQ("OK", r.confirm_btn.ToString());
  EXPECT_EQ("Cancel", r.cancel_btn.ToString());
  EXPECT_EQ("vorel.pkg", r.match_pkname.ToString());
  EXPECT_EQ(1, r.silent_install);
  EXPECT_EQ(2, r.match_type);
  EXPECT_EQ(3, r.display_type);
  EXPECT_EQ("https://dl.example/4", r.url4.ToString());
  EXPECT_EQ(4, r.publish_type);
  EXPECT_EQ("0123456789abcdef0123456789abcdef", r.md5.ToString());
  // Both entries with key "a" survive, in order, so repeated keys are kept rather than merged.
  EXPECT_EQ((std::vector<std::string>{"a=1", "a=2"}), Entries(r.key_val));
  EXPECT_EQ("h", r.popup.header.ToString());
  EXPECT_EQ("i", r.popup.image.ToString());
  EXPECT_EQ("b", r.popup.body.ToString());
  EXPECT_EQ("f", r.popup.footer.ToString());
  // The negative bgcolor and add_size check that negative varints decode back to their 32-bit
  // values.
  EXPECT_EQ(-16777216, r.popup.bgcolor);
  EXPECT_EQ("#ff0000", r.popup.color_code.ToString());
  EXPECT_EQ("nh", r.notice.header.ToString());
  EXPECT_EQ("ni", r.notice.image.ToString());
  EXPECT_EQ("nb", r.notice.body.ToString());
  EXPECT_EQ("nf", r.notice.footer.ToString());
  ASSERT_EQ(2u, r.comp_ret.size());
  const ComponentRet& news = *r.comp_ret.Get(0);
  EXPECT_EQ("news", news.name.ToString());
  EXPECT_EQ(3, news.ver_code);
  EXPECT_EQ("1.2.3.4", news.ver_name.ToString());
  EXPECT_EQ(1, news.res_type);
  EXPECT_EQ(-1, news.err_code);
  EXPECT_EQ("https://dl.example/news.pkg", news.url.ToString());
  EXPECT_EQ("https://dl2.example/news.pkg", news.sec_url.ToString());
  EXPECT_EQ(4096, news.size);
  EXPECT_EQ("ffff", news.md5.ToString());
  EXPECT_EQ((std::vector<std::string>{"manifest_url=https://dl.example/news.json",
                                      "match_urls=https://a.example/|https://b.example/"}),
            Entries(news.key_val_));
  // A component that leaves out err_code and size reads 0 for both, unlike UpgRet's fields, which
  // start at -1.
  const ComponentRet& gone = *r.comp_ret.Get(1);
  EXPECT_EQ("gone", gone.name.ToString());
  EXPECT_EQ(4, gone.res_type);
  EXPECT_EQ(0, gone.size);
  EXPECT_EQ(0, gone.err_code);
  EXPECT_EQ(0u, gone.key_val_.size());
}

TEST(ParseToUpgRetTest, FieldsMissingFromTheAnswerKeepTheirDefaults) {
  const Bytes response = EncodedAnswer("upgrade_answer_minimal.textproto");
  UpgRet r;
  std::string error;
  cache::CacheConfig config;
  ASSERT_TRUE(ParseToUpgRet(response, &r, &error, nullptr, config));
  // upd_rst, ull_apk_size and publish_type that the fixture leaves out keep -1, and comp_ret stays
  // empty.
  EXPECT_EQ(-1, r.upd_rst);
  EXPECT_EQ("no update", r.upd_msg.ToString());
  EXPECT_EQ(1, r.url_type);
  EXPECT_EQ("https://dl.example/market", r.url2.ToString());
  EXPECT_EQ(-1, r.ull_apk_size);
  EXPECT_EQ(-1, r.publish_type);
  EXPECT_EQ(0u, r.comp_ret.size());
}

TEST(ToDebugStringTest, TextFormsOfRequestAndAnswer) {
  const UpgradeEnvironment environment;
  cache::CacheConfig config;
  std::shared_ptr<UpgParam> param = GenerateUpgParam("drav", 3, {{"imei", "1"}}, {{"a", "1.0"}},
                                                     {{"a", 5}}, &environment, config);
  // Identifiers print as ***, components list name, ver and type, and kv count:6 covers
  // need_package_info, the four built-in entries and the caller's imei, in that order.
  EXPECT_EQ(
      "UpgParam:\n"
      "<packinfo:>{sn:***,fr:,ver:6.5.5,bid:999,pfid:145,bseq:202308080808,ch:,prd:VorelBrowser,"
      "lang:zh-cn,btype:,bmode:,pver:3.1,sver:,lumokey:***,aid:,bids:,bidf:,kt:}\n"
      "<mobileinfo:>{imei:1,ua:,width:0,height:0,imsi:,sms_no:,rms:0,mac:,brand:,model:,rom:}\n"
      "<upd_type:>3\n"
      "<target_prod:>0\n"
      "<target_product:>drav\n"
      "<components:>\n"
      "{components count:1\nname:a,ver:1.0,type:5;}\n"
      "<kv:>{kv count:6\n[need_package_info:true;child_ver:alpha;silent_install:1;silent_type:0;"
      "silent_state:0;imei:1;]}\n",
      ToDebugString(*param));

  UpgRet ret;
  ret.upd_msg.Assign("m");
  UpgKeyValue* entry = ret.key_val.Add();
  entry->key.Assign("k");
  entry->value.Assign("v");
  ComponentRet* component = ret.comp_ret.Add();
  component->name.Assign("news");
  component->ver_code = 2;
  component->size = 10;
  UpgKeyValue* inner = component->key_val_.Add();
  inner->key.Assign("bundle_type");
  inner->value.Assign("1");
  // The answer's text has no popup or notice section, so this header shows nowhere in the expected
  // output.
  ret.popup.header.Assign("not shown");
  EXPECT_EQ(
      "<upd_rst:>-1\n<upd_msg:>m\n<upd_type:>0\n<url1:>\n<url2:>\n<plus:>\n<content:>\n"
      "<version:>\n<description:>\n<url3:>\n<all_apk_size:>-1\n<add_size:>-1\n<reject_log:>\n"
      "<accept_log:>\n<confirm_btn:>\n<cancel_btn:>\n<match_pkname:>\n<silent_install:>-1\n"
      "<match_type:>-1\n<display_type:>-1\n<url4:>\n<publish_type:>-1\n<md5:>\n"
      "<key_val:>{kv count:1\n[k:v;]}\n"
      "<componentsRet:>{components ret count:1\n"
      "ComponentRet:\n<name:>news\n<ver_code:>2\n<ver_name:>\n<resp_type:>0\n<err_code:>0\n"
      "<url:>\n<sec_url:>\n<size:>10\n<md5:>\n<key_val:>\n{kv count:1\n[bundle_type:1;]}\n;}\n",
      ToDebugString(ret));
}

}  // namespace
}  // namespace drav::upgrade
