// The web bundle parser against bundles written by Python's cbor2 (through
// testdata/web_bundle_writer.py), storing into the real resource service,
// memory cache and cache files of a private root. Bundles are fed the way
// the package parser feeds an uncompressed item: each piece with nine spare
// bytes in front, named as the back buffer before its Append.

#include "drav/drav_parser/web_bundle_parser.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/memory_cache.h"
#include "drav/cache/resource_cache_test_support.h"
#include "drav/cache/resource_impl.h"
#include "drav/cache/resource_service.h"
#include "drav/common/drav_log_capture_for_testing.h"
#include "drav/drav_parser/drav_package_parser.h"
#include "drav/drav_parser/package_test_support.h"
#include "drav/drav_parser/parse_state.h"
#include "gtest/gtest.h"

namespace drav::parser::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr char kBundle[] = "shop";
constexpr char kVersion[] = "1.2.3.4";
// Room in front of every piece, as the package parser keeps it.
constexpr size_t kSpare = 9;

struct Response {
  std::string url;
  Headers headers;
  std::string body;
};

// A bundle as web_bundle_writer.py takes it: `sections` and `more` are JSON
// text (the sections' objects, and further top-level members).
struct BundleDescription {
  std::vector<std::string> sections;
  std::vector<Response> responses;
  std::string more;
};

std::string ToJson(const BundleDescription& description) {
  std::string json = "{\"sections\":[";
  for (size_t i = 0; i < description.sections.size(); ++i)
    json += (i ? "," : "") + description.sections[i];
  json += "],\"responses\":[";
  for (size_t i = 0; i < description.responses.size(); ++i) {
    const Response& r = description.responses[i];
    json += std::string(i ? "," : "") + "{\"url\":" + JsonText(r.url) + ",\"headers\":[";
    for (size_t h = 0; h < r.headers.size(); ++h)
      json += std::string(h ? "," : "") + "[" + JsonText(r.headers[h].first) + "," +
              JsonText(r.headers[h].second) + "]";
    json += "],\"body\":\"" + Hex(r.body) + "\"}";
  }
  json += "]";
  if (!description.more.empty())
    json += "," + description.more;
  return json + "}";
}

// The bundle's bytes as cbor2 writes them; empty (and a test failure) when
// the writer fails.
Bytes WriteBundle(const BundleDescription& description) {
  return RunWriter(KV_DRAV_WEB_BUNDLE_WRITER, ToJson(description));
}

std::string BinaryBody(size_t size, unsigned seed) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i)
    body[i] = static_cast<char>((i * 131 + seed) & 0xff);
  return body;
}

// Three responses whose index lists them out of offset order, between a
// manifest and a critical section.
BundleDescription ShopBundle() {
  BundleDescription description;
  description.sections = {
      R"({"name":"manifest","url":"https://shop.test/manifest.json"})",
      R"({"name":"index","index_order":[2,0,1]})",
      R"({"name":"critical","names":["index"]})",
      R"({"name":"responses"})",
  };
  description.responses = {
      {"https://shop.test/index.html",
       {{":status", "200"}, {"content-type", "text/html"}},
       "<html>shop</html>"},
      {"https://shop.test/app.js",
       {{":status", "200"}, {"content-type", "application/javascript"}, {"content-length", "5"}},
       "go();"},
      {"https://shop.test/logo.png",
       {{":status", "200"}, {"content-type", "image/png"}},
       BinaryBody(700, 3)},
  };
  return description;
}

// The header file the parser writes for a response stored on disk.
std::string StoredHeader(const Response& r, bool add_length) {
  std::string text;
  for (const auto& [name, value] : r.headers) {
    if (name != ":status")
      text += name + ": " + value + "\r\n";
  }
  if (add_length)
    text += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  return text + "Ver: " + kVersion + "\r\n";
}

struct Outcome {
  int result = -1;
  std::string error;
  std::vector<std::string> urls;
  std::vector<std::string> resource_urls;
  // Every file of the bundle's folder: name to content.
  std::map<std::string, std::string> files;
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.result == b.result && a.error == b.error && a.urls == b.urls &&
         a.resource_urls == b.resource_urls && a.files == b.files;
}

class RecordingListener : public cache::ResourceServiceListener {
 public:
  void OnEvent(int32_t) override {}
  void OnBundleUrlList(const std::string& bundle_name) override { Add("url list " + bundle_name); }
  void OnBundleParsed(const std::string& bundle_name) override { Add("parsed " + bundle_name); }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }

 private:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(call);
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

class WebBundleParserTest : public PackageCacheTest {
 protected:
  // Feeds `bytes` cut at `cuts` (ascending offsets) into `parser`, as the
  // package parser does, until it stops asking for more.
  static int Feed(WebBundleParser* parser, const Bytes& bytes, const std::vector<size_t>& cuts) {
    std::vector<size_t> bounds = cuts;
    bounds.push_back(bytes.size());
    size_t start = 0;
    int result = kStateNeedMoreData;
    for (size_t end : bounds) {
      if (end < start)
        continue;
      std::vector<uint8_t> piece(kSpare + (end - start));
      if (end > start)
        memcpy(piece.data() + kSpare, bytes.data() + start, end - start);
      parser->SetBackBuffer(piece.data(), kSpare);
      result = parser->Append(piece.data() + kSpare, end - start);
      start = end;
      if (result != kStateNeedMoreData)
        break;
    }
    return result;
  }

  // Parses `bytes` cut at `cuts` into an empty cache and gives what came
  // of it; the cache is emptied again afterwards.
  Outcome Parse(const Bytes& bytes,
                const std::vector<size_t>& cuts = {},
                int memory_flag = 0,
                const std::vector<std::string>* prefixes = nullptr) {
    Outcome outcome;
    ParseStats stats;
    WebBundleParser parser(&stats, kBundle, kVersion, &outcome.resource_urls, "extra");
    parser.SetMemoryFlag(memory_flag);
    if (prefixes)
      parser.SetAllowedUrlPrefixes(*prefixes);
    outcome.result = Feed(&parser, bytes, cuts);
    DrainPumps();
    outcome.error = stats.e;
    outcome.urls = parser.urls();
    outcome.files = BundleFiles(kBundle);
    std::filesystem::remove_all(HostPath(cache::GetBundleDir(kBundle)));
    ForgetCache();
    return outcome;
  }

  static std::string BodyFile(const std::string& url) { return FileName(url); }
  static std::string HeaderFile(const std::string& url) { return FileName(url) + "_h"; }

  // The library logs every failure; the many cuts of a bundle would flood
  // the test's output.
  ::drav::test::DravLogCapture log_;
};

// A bundle with an index out of order, a manifest and a critical section:
// every response is stored on disk with its headers, the URL list is
// reported in offset order, and the end notice follows.
TEST_F(WebBundleParserTest, StoresEveryResponseOnDiskWithItsHeaders) {
  const BundleDescription description = ShopBundle();
  const Bytes bytes = WriteBundle(description);
  ASSERT_FALSE(bytes.empty());

  RecordingListener listener;
  Service().SetListener(&listener);
  ParseStats stats;
  std::vector<std::string> resource_urls;
  WebBundleParser parser(&stats, kBundle, kVersion, &resource_urls, "extra");
  ASSERT_EQ(kStateOk, Feed(&parser, bytes, {}));
  DrainPumps();
  EXPECT_EQ(WebBundleParser::kStateMachineFinished, parser.machine_state());
  EXPECT_EQ("", stats.e);
  EXPECT_EQ("https://app.test/", parser.primary_url());
  EXPECT_EQ("https://shop.test/manifest.json", parser.manifest_url());

  const std::vector<std::string> in_offset_order = {
      description.responses[0].url, description.responses[1].url, description.responses[2].url};
  EXPECT_EQ(in_offset_order, parser.urls());
  EXPECT_EQ(in_offset_order, resource_urls);
  EXPECT_EQ((std::vector<std::string>{"url list shop", "parsed shop"}), listener.Calls());

  const std::map<std::string, std::string> files = BundleFiles(kBundle);
  EXPECT_EQ(6u, files.size());
  for (const Response& r : description.responses) {
    SCOPED_TRACE(r.url);
    const bool has_length = r.url == "https://shop.test/app.js";
    EXPECT_EQ(r.body, files.count(BodyFile(r.url)) ? files.at(BodyFile(r.url)) : "<none>");
    EXPECT_EQ(StoredHeader(r, !has_length),
              files.count(HeaderFile(r.url)) ? files.at(HeaderFile(r.url)) : "<none>");
    std::shared_ptr<cache::ResourceImpl> resource = Service().GetResource(r.url);
    ASSERT_TRUE(resource);
    EXPECT_EQ(r.body, ReadAll(*resource));
  }
  Service().SetListener(nullptr);
}

// The same bundle cut everywhere, byte by byte and at random gives the
// same cache, the same URLs and no error.
TEST_F(WebBundleParserTest, SameCacheHoweverTheBundleIsCut) {
  const Bytes bytes = WriteBundle(ShopBundle());
  ASSERT_FALSE(bytes.empty());
  const Outcome whole = Parse(bytes);
  ASSERT_EQ(kStateOk, whole.result);
  ASSERT_EQ(6u, whole.files.size());

  std::vector<std::vector<size_t>> cut_sets;
  for (size_t cut = 1; cut < bytes.size(); ++cut)
    cut_sets.push_back({cut});
  std::vector<size_t> every_byte;
  for (size_t cut = 1; cut < bytes.size(); ++cut)
    every_byte.push_back(cut);
  cut_sets.push_back(every_byte);
  std::mt19937 random(28);
  for (int round = 0; round < 30; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = 0;;) {
      at += 1 + random() % 40;
      if (at >= bytes.size())
        break;
      cuts.push_back(at);
    }
    cut_sets.push_back(cuts);
  }
  for (const std::vector<size_t>& cuts : cut_sets) {
    const Outcome split = Parse(bytes, cuts);
    ASSERT_TRUE(whole == split) << cuts.size() << " cuts, first at " << cuts[0] << ", result "
                                << split.result << ", error " << split.error;
  }
}

// With bit 0 of the memory flag the responses go to the memory cache
// (write pending), and the end notice flushes them to the disk.
TEST_F(WebBundleParserTest, MemoryFlagKeepsResponsesInMemoryUntilTheFlush) {
  const BundleDescription description = ShopBundle();
  const Bytes bytes = WriteBundle(description);
  ASSERT_FALSE(bytes.empty());
  ParseStats stats;
  WebBundleParser parser(&stats, kBundle, kVersion, nullptr, "extra");
  parser.SetMemoryFlag(1);
  ASSERT_EQ(kStateOk, Feed(&parser, bytes, {}));
  for (const Response& r : description.responses) {
    const int32_t state = cache::MemoryCache::GetInstance().GetStateForTesting(FileName(r.url));
    EXPECT_TRUE(state == cache::MemoryResourceWrapper::kStateWritePending ||
                state == cache::MemoryResourceWrapper::kStateWritten)
        << r.url << " state " << state;
  }
  DrainPumps();
  const std::map<std::string, std::string> files = BundleFiles(kBundle);
  for (const Response& r : description.responses) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(cache::MemoryResourceWrapper::kStateWritten,
              cache::MemoryCache::GetInstance().GetStateForTesting(FileName(r.url)));
    EXPECT_EQ(r.body, files.count(BodyFile(r.url)) ? files.at(BodyFile(r.url)) : "<none>");
    const std::string header =
        files.count(HeaderFile(r.url)) ? files.at(HeaderFile(r.url)) : "<none>";
    const std::string ours = StoredHeader(r, r.url != "https://shop.test/app.js");
    EXPECT_NE(std::string::npos, header.find(ours)) << header;
  }
}

// A response that is not a whole, well-formed answer is skipped; the
// responses around it are stored and the bundle finishes.
TEST_F(WebBundleParserTest, SkipsResponsesThatAreNotStorable) {
  struct Case {
    const char* label;
    Headers headers;
    std::string body;
  };
  const Case kCases[] = {
      {"empty body", {{":status", "200"}}, ""},
      {"status 404", {{":status", "404"}}, "missing"},
      {"status 301", {{":status", "301"}, {"location", "https://x.test/"}}, "moved"},
      {"no status", {{"content-type", "text/plain"}}, "no status"},
      {"line break in a value", {{":status", "200"}, {"x-a", "1\r\nx-drav-bn: other"}}, "body"},
      {"NUL in a name", {{":status", "200"}, {std::string("x\0b", 3), "1"}}, "body"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    BundleDescription description;
    description.sections = {R"({"name":"index"})", R"({"name":"responses"})"};
    const Response good_before{"https://shop.test/a.css", {{":status", "200"}}, "a{}"};
    const Response bad{"https://shop.test/bad", c.headers, c.body};
    const Response good_after{"https://shop.test/b.css", {{":status", "200"}}, "b{}"};
    description.responses = {good_before, bad, good_after};
    const Outcome outcome = Parse(WriteBundle(description));
    EXPECT_EQ(kStateOk, outcome.result);
    EXPECT_EQ("", outcome.error);
    EXPECT_EQ(0u, outcome.files.count(BodyFile(bad.url)));
    EXPECT_EQ(0u, outcome.files.count(HeaderFile(bad.url)));
    for (const Response& good : {good_before, good_after}) {
      EXPECT_EQ(good.body, outcome.files.count(BodyFile(good.url))
                               ? outcome.files.at(BodyFile(good.url))
                               : "<none>");
    }
    EXPECT_EQ(4u, outcome.files.size());
  }
}

// Bundles that break the format fail with the code and the first error
// record the parser gives, whole and byte by byte, and store nothing.
TEST_F(WebBundleParserTest, MalformedBundlesFailAndStoreNothing) {
  const std::string kRecordEnd = ";web_bundle_parser.cc-";
  struct Case {
    const char* label;
    std::vector<std::string> sections;
    std::string more;
    int result;
    std::string error;  // Up to the line number.
  };
  const std::vector<std::string> kIndexAndResponses = {R"({"name":"index"})",
                                                       R"({"name":"responses"})"};
  const Case kCases[] = {
      {"version b2", kIndexAndResponses, R"("version":"4462320000")", kStateErrorData,
       "wbn-ParseHeaderkStateOk"},
      {"other magic", kIndexAndResponses, R"("magic":"8648f09f8c90f09f93a7")", kStateErrorData,
       "wbn-ParseHeaderkStateOk"},
      {"a signatures section",
       {R"({"name":"index"})", R"({"name":"signatures","value":[[],[]]})",
        R"({"name":"responses"})"},
       "",
       kStateErrorData,
       "wbn-ParseSectionLengthkStateErrorData"},
      {"index value of 4 items",
       {R"({"name":"index","value_extra":1})", R"({"name":"responses"})"},
       "",
       kStateCborArrayHeaderError,
       "wbn-ParseSectionIndexkStateCborArrayHeaderError"},
      {"one section more than the lengths", kIndexAndResponses, R"("sections_count_delta":1)",
       kStateErrorData, "wbn-v=3;c=2\nkStateOk"},
      {"one section fewer than the lengths", kIndexAndResponses, R"("sections_count_delta":-1)",
       kStateErrorData, "wbn-v=1;c=2\nkStateOk"},
      {"an index named twice",
       {R"({"name":"index"})", R"({"name":"index"})", R"({"name":"responses"})"},
       "",
       kStateErrorData,
       "wbn-UpdateCurrentSectionkStateErrorData"},
  };
  for (const Case& c : kCases) {
    BundleDescription description = ShopBundle();
    description.sections = c.sections;
    description.more = c.more;
    const Bytes bytes = WriteBundle(description);
    ASSERT_FALSE(bytes.empty()) << c.label;
    std::vector<size_t> every_byte;
    for (size_t cut = 1; cut < bytes.size(); ++cut)
      every_byte.push_back(cut);
    for (const auto& cuts : {std::vector<size_t>{}, every_byte}) {
      SCOPED_TRACE(std::string(c.label) + (cuts.empty() ? ", whole" : ", byte by byte"));
      const Outcome outcome = Parse(bytes, cuts);
      EXPECT_EQ(c.result, outcome.result);
      EXPECT_EQ(c.error + kRecordEnd, outcome.error.substr(0, c.error.size() + kRecordEnd.size()))
          << outcome.error;
      EXPECT_TRUE(outcome.files.empty()) << outcome.files.size() << " files";
    }
  }
}

// Any single corrupted byte ends the bundle cleanly: finished, waiting, or
// failed with an error record, and never reading outside what it was given
// (the sanitizers watch the reads).
TEST_F(WebBundleParserTest, EveryCorruptedByteEndsWithAResultAndARecord) {
  const Bytes bytes = WriteBundle(ShopBundle());
  ASSERT_FALSE(bytes.empty());
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (uint8_t mask : {0xffu, 0x01u}) {
      Bytes corrupted = bytes;
      corrupted[at] ^= mask;
      const Outcome outcome = Parse(corrupted, {at / 2 + 1});
      SCOPED_TRACE("byte " + std::to_string(at) + " xor " + std::to_string(mask));
      if (outcome.result >= kStateNeedMoreBuffer) {
        EXPECT_EQ(0u, outcome.error.find("wbn-")) << outcome.error;
      } else {
        EXPECT_EQ("", outcome.error);
      }
    }
  }
}

// Bundles at the edges of the format: an empty primary URL, a bundle
// without sections, a response section the index does not name.
TEST_F(WebBundleParserTest, FinishesBundlesAtTheEdgesOfTheFormat) {
  {
    SCOPED_TRACE("empty primary URL");
    BundleDescription description = ShopBundle();
    description.more = R"("primary_url":"")";
    const Outcome outcome = Parse(WriteBundle(description));
    EXPECT_EQ(kStateOk, outcome.result);
    EXPECT_EQ(6u, outcome.files.size());
  }
  {
    SCOPED_TRACE("no sections");
    RecordingListener listener;
    Service().SetListener(&listener);
    BundleDescription description;
    const Outcome outcome = Parse(WriteBundle(description));
    EXPECT_EQ(kStateOk, outcome.result);
    EXPECT_EQ("", outcome.error);
    EXPECT_TRUE(outcome.files.empty());
    EXPECT_TRUE(outcome.urls.empty());
    EXPECT_TRUE(listener.Calls().empty());
    Service().SetListener(nullptr);
  }
}

// Once the bundle is complete or failed, more bytes are bad data; a bundle
// whose last bytes never come is still waiting.
TEST_F(WebBundleParserTest, BytesAfterTheEndFailAndACutBundleWaits) {
  const Bytes bytes = WriteBundle(ShopBundle());
  ASSERT_FALSE(bytes.empty());
  const uint8_t more[kSpare + 1] = {};
  {
    ParseStats stats;
    WebBundleParser parser(&stats, kBundle, kVersion, nullptr, "");
    ASSERT_EQ(kStateOk, Feed(&parser, bytes, {}));
    EXPECT_EQ(kStateErrorData, parser.Append(more + kSpare, 1));
  }
  {
    ParseStats stats;
    WebBundleParser parser(&stats, kBundle, kVersion, nullptr, "");
    Bytes magic_only(bytes.begin(), bytes.begin() + 3);
    magic_only[2] = 0;
    EXPECT_EQ(kStateNeedMoreData, Feed(&parser, magic_only, {}));
    magic_only.resize(15, 0);
    EXPECT_EQ(kStateErrorData, Feed(&parser, Bytes(magic_only.begin() + 3, magic_only.end()), {}));
    EXPECT_EQ(kStateErrorData, Feed(&parser, bytes, {}));
  }
  {
    // The trailing length is not read: without its 9 bytes the bundle is
    // complete; without the last body byte it is not.
    const Bytes no_length(bytes.begin(), bytes.end() - 9);
    ParseStats stats;
    WebBundleParser parser(&stats, kBundle, kVersion, nullptr, "");
    EXPECT_EQ(kStateOk, Feed(&parser, no_length, {}));
    ParseStats cut_stats;
    WebBundleParser cut(&cut_stats, kBundle, kVersion, nullptr, "");
    EXPECT_EQ(kStateNeedMoreData, Feed(&cut, Bytes(bytes.begin(), bytes.end() - 10), {}));
    EXPECT_EQ(WebBundleParser::kStateMachineSectionResponse, cut.machine_state());
    EXPECT_EQ("", cut_stats.e);
  }
}

// A package stays inside its bundle: with announced prefixes, one URL
// outside them fails the bundle before any response is stored.
TEST_F(WebBundleParserTest, UrlsOutsideTheAnnouncedPrefixesStoreNothing) {
  struct Case {
    const char* label;
    std::vector<std::string> prefixes;
    int result;
    size_t files;
  };
  const Case kCases[] = {
      {"all inside", {"https://shop.test/"}, kStateOk, 6},
      {"two prefixes",
       {"https://shop.test/app", "https://shop.test/index", "https://shop.test/logo"},
       kStateOk,
       6},
      {"one outside", {"https://shop.test/app", "https://shop.test/index"}, kStateErrorData, 0},
      {"an empty prefix list", {}, kStateErrorData, 0},
      {"another host", {"https://shop.test.evil/"}, kStateErrorData, 0},
  };
  const Bytes bytes = WriteBundle(ShopBundle());
  ASSERT_FALSE(bytes.empty());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = Parse(bytes, {}, 0, &c.prefixes);
    EXPECT_EQ(c.result, outcome.result);
    EXPECT_EQ(c.files, outcome.files.size());
    if (c.result != kStateOk) {
      EXPECT_EQ(0u, outcome.error.find("wbn-ParseSectionIndexUrlOutside;")) << outcome.error;
    }
  }
}

// Lengths read from the bundle are held to the configured limit before
// they size a buffer; an index naming a response over it stores nothing.
TEST_F(WebBundleParserTest, LengthsOverTheLimitFailBeforeAnythingIsStored) {
  cache::CacheConfig& config = cache::CacheConfig::GetInstance();
  const uint64_t saved_limit = config.max_web_bundle_section_size.load();
  struct Case {
    const char* label;
    uint64_t limit;
    std::string more;
    int result;
    std::string error;
  };
  const Case kCases[] = {
      {"within the limit", 4096, "", kStateOk, ""},
      // The logo's response is the longest, about 740 bytes.
      {"a response over it", 600, "", kStateErrorData, "wbn-ResponseTooLong;"},
      {"a primary URL over it", 4096, R"("primary_url":")" + std::string(5000, 'p') + "\"",
       kStateErrorData, "wbn-PrimaryUrlTooLong;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    BundleDescription description = ShopBundle();
    description.more = c.more;
    const Bytes bytes = WriteBundle(description);
    config.max_web_bundle_section_size = c.limit;
    const Outcome outcome = Parse(bytes);
    config.max_web_bundle_section_size = saved_limit;
    EXPECT_EQ(c.result, outcome.result);
    EXPECT_EQ(0u, outcome.error.find(c.error)) << outcome.error;
    EXPECT_EQ(c.result == kStateOk ? 6u : 0u, outcome.files.size());
  }
}

}  // namespace
}  // namespace drav::parser::test
