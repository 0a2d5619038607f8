// The upgrade client's own message codec against protobuf's generated
// classes (lite runtime, made by protoc at build time from the test-only
// drav/upgrade/testdata/upgrade_messages_for_testing.proto) on the same
// messages, in messages a second:
// - request encode: a bundle check of 30 bundles with the built-in defaults
//   and a few caller parameters, framed behind its 16-byte header as
//   EncodeUpgParam frames it (less its log line);
// - request decode: those bytes read back into a fresh message;
// - answer decode: an answer of 30 components with every field set, header
//   included, read into a fresh message as ParseToUpgRet does;
// - answer encode: that answer written behind a 16-byte header.
// Before timing, each case checks that both sides write the same bytes
// (every field is set and no integer is negative, so the two wire forms
// agree byte for byte).

#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/common/drav_log.h"
#include "drav/upgrade/pb_message.h"
#include "drav/upgrade/testdata/upgrade_messages_for_testing.pb.h"
#include "drav/upgrade/upgrade_environment.h"
#include "drav/upgrade/upgrade_messages.h"
#include "drav/upgrade/upgrade_protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every frame is this many header bytes followed by the serialized body; each framer writes the
// header and each parser skips exactly this many bytes before reading the body.
constexpr size_t kHeaderSize = 16;
// The number of bundles in the request and of components in the answer, named Name(0) to Name(29).
constexpr int kBundles = 30;

// The codec's log lines (a level-3 line per reported bundle) stay out of the
// benchmark's output.
void QuietLog() {
  // The function-local static means /dev/null is opened once per process; later calls only set the
  // same sink again.
  static FILE* sink = fopen("/dev/null", "w");
  drav::SetLogOutputForTesting(sink);
}

const drav::upgrade::UpgradeEnvironment& Environment() {
  // Built on first use and never freed here, so the returned reference stays valid for every
  // benchmark in the run.
  static const auto* environment = new drav::upgrade::UpgradeEnvironment();
  return *environment;
}

// For example, Name(7) is "bundle_7"; the request's maps and the answer's components use the same
// names.
std::string Name(int i) {
  return "bundle_" + std::to_string(i);
}

// Ours: the request a bundle check of kBundles bundles sends.
std::shared_ptr<drav::upgrade::UpgParam> OurRequest() {
  QuietLog();
  std::map<std::string, std::string> versions;
  std::map<std::string, int32_t> types;
  for (int i = 0; i < kBundles; ++i) {
    versions[Name(i)] = "1.0." + std::to_string(i) + ".17";
    types[Name(i)] = i % 3 + 1;
  }
  // Caller parameters that go beside the environment's defaults; they are constant, so every call
  // builds the same request.
  const drav::upgrade::UpgradeParams params = {
      {"ua", "Mozilla/5.0 (X11; Linux x86_64) VorelBrowser/6.5.5"},
      {"imei", "356938035643809"},
      {"data_id", "20240601"},
      {"pcdn_enable", "1"},
  };
  return drav::upgrade::GenerateUpgParam("drav", 3, params, versions, types, &Environment(),
                                         drav::cache::CacheConfig::GetInstance());
}

Bytes OurFramedRequest() {
  Bytes framed;
  // On failure the buffer is cleared, and BM_RequestEncodePeer treats an empty result as a
  // disagreement.
  if (!drav::upgrade::EncodeUpgParam(*OurRequest(), &framed, &Environment()))
    framed.clear();
  return framed;
}

void AddKeyValue(drav_testing::UpgKeyValue* entry,
                 const std::string& key,
                 const std::string& value) {
  entry->set_key(key);
  entry->set_value(value);
}

// protobuf's: an answer of kBundles components with every field set.
drav_testing::UpgRet PeerAnswer() {
  // Every field is set, including the empty strings, so that protobuf writes each field just as
  // our codec does.
  drav_testing::UpgRet ret;
  ret.set_upd_rst(0);
  ret.set_upd_msg("success");
  ret.set_url_type(0);
  ret.set_url1("https://dl.vorelbrowser.example/full/6.6.0/setup.pkg");
  ret.set_url2("https://www.vorelbrowser.example/download");
  ret.set_plus("");
  ret.set_content("Faster start-up and fixes for page rendering.");
  ret.set_version("6.6.0");
  ret.set_description("VorelBrowser 6.6.0");
  ret.set_url3("https://dl.vorelbrowser.example/diff/6.5.5-6.6.0.pkg");
  ret.set_ull_apk_size(98765432);
  ret.set_add_size(12345678);
  ret.set_reject_log("reject");
  ret.set_accept_log("accept");
  ret.set_confirm_btn("Update");
  ret.set_cancel_btn("Later");
  ret.set_match_pkname("vorel");
  ret.set_silent_install(1);
  ret.set_match_type(0);
  ret.set_display_type(2);
  ret.set_url4("https://dl.vorelbrowser.example/full/6.6.0/setup-mirror.pkg");
  ret.set_publish_type(1);
  ret.set_md5("5d41402abc4b2a76b9719d911017c592");
  AddKeyValue(ret.add_key_val(), "cutpeak", "0");
  AddKeyValue(ret.add_key_val(), "interval", "900");
  AddKeyValue(ret.add_key_val(), "region", "default");
  drav_testing::UpgPopup* popup = ret.mutable_popup();
  popup->set_header("New version");
  popup->set_image("https://img.vorelbrowser.example/popup.png");
  popup->set_body("A new version is ready.");
  popup->set_footer("");
  popup->set_bgcolor(16777215);
  popup->set_color_code("#ffffff");
  drav_testing::UpgNotice* notice = ret.mutable_notice();
  notice->set_header("Notice");
  notice->set_image("");
  notice->set_body("Scheduled maintenance.");
  notice->set_footer("");
  // For i = 4: ver_code 104, size 204000, bundle_type "2", dl_priority "4"; each component carries
  // five key/value pairs.
  for (int i = 0; i < kBundles; ++i) {
    drav_testing::ComponentRet* c = ret.add_comp_ret();
    const std::string name = Name(i);
    c->set_name(name);
    c->set_ver_code(100 + i);
    c->set_ver_name("1.0." + std::to_string(i) + ".18");
    c->set_res_type(1);
    c->set_err_code(0);
    c->set_url("https://res.vorelbrowser.example/bundles/" + name + "/1.0." + std::to_string(i) +
               ".18.wbn");
    c->set_sec_url("https://res2.vorelbrowser.example/bundles/" + name + ".wbn");
    c->set_size(200000 + 1000 * i);
    c->set_md5("0123456789abcdef0123456789abcdef");
    AddKeyValue(c->add_key_val_(), "manifest_url",
                "https://res.vorelbrowser.example/bundles/" + name + "/manifest.json");
    AddKeyValue(c->add_key_val_(), "match_urls",
                "https://m.example/" + name + "/|https://www.example/" + name +
                    "/index.html|https://static.example/" + name + "/");
    AddKeyValue(c->add_key_val_(), "bundle_type", std::to_string(i % 3 + 1));
    AddKeyValue(c->add_key_val_(), "dl_occasion", "1");
    AddKeyValue(c->add_key_val_(), "dl_priority", std::to_string(i % 5));
  }
  return ret;
}

Bytes FramedAnswer() {
  const std::string body = PeerAnswer().SerializeAsString();
  // Header bytes other than the first stay zero; this is the answer frame that every answer
  // benchmark reads.
  Bytes framed(kHeaderSize + body.size(), 0);
  framed[0] = 0x60;
  std::copy(body.begin(), body.end(), framed.begin() + kHeaderSize);
  return framed;
}

// protobuf's request, read from our request's bytes: the same message.
drav_testing::UpgParam PeerRequest(const Bytes& framed) {
  // An empty or header-only frame gives a default message; the parse result is not checked here,
  // so callers re-frame the message and compare bytes instead.
  drav_testing::UpgParam param;
  if (framed.size() > kHeaderSize)
    param.ParseFromArray(framed.data() + kHeaderSize,
                         static_cast<int>(framed.size() - kHeaderSize));
  return param;
}

Bytes PeerFrame(const google::protobuf::MessageLite& message, uint8_t mark) {
  // ByteSizeLong caches the sizes of the message and its submessages, and
  // SerializeWithCachedSizesToArray relies on them, so the size must be taken first.
  const size_t size = message.ByteSizeLong();
  Bytes framed(kHeaderSize + size, 0);
  framed[0] = mark;
  // Only the request mark sets byte 3; answer frames leave it zero, as FramedAnswer does.
  if (mark == 0x5F)
    framed[3] = 0xCE;
  message.SerializeWithCachedSizesToArray(framed.data() + kHeaderSize);
  return framed;
}

// What EncodeUpgParam does without its log line: size, one buffer, write.
Bytes OurFrame(drav::upgrade::PbMessage& message, uint8_t mark) {
  // One allocation sized from ByteSize covers the header and the body; the stream may write only
  // into the part after the header.
  Bytes framed(kHeaderSize + message.ByteSize(), 0);
  framed[0] = mark;
  if (mark == 0x5F)
    framed[3] = 0xCE;
  drav::upgrade::PbOutputStream output(framed.data() + kHeaderSize, framed.size() - kHeaderSize);
  // A failed write empties the frame, so a comparison against expected bytes fails instead of
  // matching a partly written frame.
  if (!message.SerializeToCodedStream(&output))
    framed.clear();
  return framed;
}

// Messages a second, and the size of one.
void Count(benchmark::State& state, size_t bytes) {
  // One message per iteration, so the items rate is messages a second; message_bytes is the frame
  // size, header included.
  state.SetItemsProcessed(state.iterations());
  state.counters["message_bytes"] = static_cast<double>(bytes);
}

void BM_RequestEncodeOurs(benchmark::State& state) {
  std::shared_ptr<drav::upgrade::UpgParam> param = OurRequest();
  Bytes framed;
  // EncodeUpgParam's bytes are read by protobuf and framed again by it; equal bytes show that both
  // codecs write the same request.
  if (!drav::upgrade::EncodeUpgParam(*param, &framed, &Environment()) ||
      PeerFrame(PeerRequest(framed), 0x5F) != framed) {
    state.SkipWithError("the two codecs disagree on the request");
    return;
  }
  // The timed loop uses OurFrame, so it must give the same bytes as EncodeUpgParam for the timing
  // to stand for that function.
  if (OurFrame(*param, 0x5F) != framed) {
    state.SkipWithError("EncodeUpgParam frames the request otherwise");
    return;
  }
  for (auto _ : state) {
    // A new buffer each iteration keeps the allocation inside the timing, as EncodeUpgParam
    // allocates one per call.
    Bytes out = OurFrame(*param, 0x5F);
    benchmark::DoNotOptimize(out.data());
  }
  Count(state, framed.size());
}

void BM_RequestEncodePeer(benchmark::State& state) {
  const Bytes framed = OurFramedRequest();
  // Parsed from our bytes, so both encoders write the same message.
  const drav_testing::UpgParam param = PeerRequest(framed);
  if (framed.empty() || PeerFrame(param, 0x5F) != framed) {
    state.SkipWithError("the two codecs disagree on the request");
    return;
  }
  for (auto _ : state) {
    Bytes out = PeerFrame(param, 0x5F);
    benchmark::DoNotOptimize(out.data());
  }
  Count(state, framed.size());
}

void BM_RequestDecodeOurs(benchmark::State& state) {
  const Bytes framed = OurFramedRequest();
  for (auto _ : state) {
    // A fresh message each iteration, so construction and its containers count as part of the
    // decode.
    drav::upgrade::UpgParam param;
    // The header is skipped without being checked, since a request frame is only parsed here.
    drav::upgrade::PbInputStream input(framed.data() + kHeaderSize, framed.size() - kHeaderSize);
    if (!param.ParseFromCodedStream(&input)) {
      state.SkipWithError("the request does not decode");
      return;
    }
    benchmark::DoNotOptimize(param.components.size());
  }
  Count(state, framed.size());
}

void BM_RequestDecodePeer(benchmark::State& state) {
  const Bytes framed = OurFramedRequest();
  for (auto _ : state) {
    drav_testing::UpgParam param;
    if (!param.ParseFromArray(framed.data() + kHeaderSize,
                              static_cast<int>(framed.size() - kHeaderSize))) {
      state.SkipWithError("the request does not decode");
      return;
    }
    benchmark::DoNotOptimize(param.components_size());
  }
  Count(state, framed.size());
}

void BM_AnswerDecodeOurs(benchmark::State& state) {
  QuietLog();
  const Bytes framed = FramedAnswer();
  drav::upgrade::UpgRet check;
  std::string error;
  // Our codec reads protobuf's bytes and must write them back unchanged, which confirms that the
  // two agree on the answer in both directions.
  if (!drav::upgrade::ParseToUpgRet(framed, &check, &error, &Environment()) ||
      OurFrame(check, 0x60) != framed) {
    state.SkipWithError("the two codecs disagree on the answer");
    return;
  }
  for (auto _ : state) {
    drav::upgrade::UpgRet ret;
    // The result is not checked inside the loop; the check above already parsed the same bytes.
    drav::upgrade::ParseToUpgRet(framed, &ret, &error, &Environment());
    benchmark::DoNotOptimize(ret.comp_ret.size());
  }
  Count(state, framed.size());
}

void BM_AnswerDecodePeer(benchmark::State& state) {
  const Bytes framed = FramedAnswer();
  for (auto _ : state) {
    drav_testing::UpgRet ret;
    // The same header checks as ParseToUpgRet makes.
    if (framed.size() <= kHeaderSize || framed[0] != 0x60 || framed[1] != 0 || framed[2] == 1 ||
        framed[2] == 11 ||
        !ret.ParseFromArray(framed.data() + kHeaderSize,
                            static_cast<int>(framed.size() - kHeaderSize))) {
      state.SkipWithError("the answer does not decode");
      return;
    }
    benchmark::DoNotOptimize(ret.comp_ret_size());
  }
  Count(state, framed.size());
}

void BM_AnswerEncodeOurs(benchmark::State& state) {
  QuietLog();
  const Bytes framed = FramedAnswer();
  drav::upgrade::UpgRet ret;
  std::string error;
  if (!drav::upgrade::ParseToUpgRet(framed, &ret, &error, &Environment()) ||
      OurFrame(ret, 0x60) != framed) {
    state.SkipWithError("the two codecs disagree on the answer");
    return;
  }
  for (auto _ : state) {
    Bytes out = OurFrame(ret, 0x60);
    benchmark::DoNotOptimize(out.data());
  }
  Count(state, framed.size());
}

void BM_AnswerEncodePeer(benchmark::State& state) {
  // Built once outside the loop; the loop times only sizing, allocation and serialization, and
  // FramedAnswer is used only for the byte counter.
  const drav_testing::UpgRet ret = PeerAnswer();
  const Bytes framed = FramedAnswer();
  for (auto _ : state) {
    Bytes out = PeerFrame(ret, 0x60);
    benchmark::DoNotOptimize(out.data());
  }
  Count(state, framed.size());
}

}  // namespace

// Each case is registered as an ours/protobuf_lite pair so the two appear side by side; none set
// UseRealTime, so CPU time is reported.
BENCHMARK(BM_RequestEncodeOurs)->Name("upgrade_request_encode/ours");
BENCHMARK(BM_RequestEncodePeer)->Name("upgrade_request_encode/protobuf_lite");
BENCHMARK(BM_RequestDecodeOurs)->Name("upgrade_request_decode/ours");
BENCHMARK(BM_RequestDecodePeer)->Name("upgrade_request_decode/protobuf_lite");
BENCHMARK(BM_AnswerDecodeOurs)->Name("upgrade_answer_decode/ours");
BENCHMARK(BM_AnswerDecodePeer)->Name("upgrade_answer_decode/protobuf_lite");
BENCHMARK(BM_AnswerEncodeOurs)->Name("upgrade_answer_encode/ours");
BENCHMARK(BM_AnswerEncodePeer)->Name("upgrade_answer_encode/protobuf_lite");
