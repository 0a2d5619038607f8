#include "drav/drav_parser/drav_package_parser.h"

#include <brotli/decode.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/resource_service.h"
#include "drav/common/drav_log_capture_for_testing.h"
#include "drav/common/kro/task_pump.h"
#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/diffpkg_parser.h"
#include "drav/drav_parser/package_test_support.h"
#include "drav/drav_parser/payload_parser_for_testing.h"
#include "gtest/gtest.h"

namespace drav::parser {
namespace {

using test::Compress;
using test::EncodeUnsignedSequence;
using test::FromHex;
using test::Hex;
using test::RecordingParser;
using test::RunWriter;
using test::ScriptText;
using test::UnsignedListParser;
using Bytes = std::vector<uint8_t>;

// Text-like bytes that compress, but not to nothing.
Bytes SampleBytes(size_t size, uint32_t seed = 1) {
  std::mt19937 random(seed);
  static const char* const kWords[] = {"<div>", "cache", "bundle", " ", "\n", "resource",
                                       "</div>", "script", "0", "1", "{", "}"};
  Bytes out;
  while (out.size() < size) {
    const char* word = kWords[random() % 12];
    out.insert(out.end(), word, word + strlen(word));
    if (random() % 7 == 0)
      out.push_back(static_cast<uint8_t>(random()));
  }
  out.resize(size);
  return out;
}

// One chunk as the package parser keeps it: nine spare bytes, then the
// data, read through a window with the spare bytes as headroom.
struct Chunk {
  explicit Chunk(const Bytes& data) : bytes(kMaxCborHeaderLength + data.size()) {
    std::memcpy(bytes.data() + kMaxCborHeaderLength, data.data(), data.size());
    reader = std::make_unique<CborReader>(bytes.data() + kMaxCborHeaderLength, data.size(),
                                          bytes.data(), kMaxCborHeaderLength);
  }
  const uint8_t* data() const { return bytes.data() + kMaxCborHeaderLength; }

  Bytes bytes;
  std::unique_ptr<CborReader> reader;
};

// Splits `data` at the given lengths (the last piece takes the rest).
std::vector<Bytes> Split(const Bytes& data, const std::vector<size_t>& lengths) {
  std::vector<Bytes> pieces;
  size_t at = 0;
  for (size_t length : lengths) {
    if (at >= data.size())
      break;
    const size_t take = std::min(length, data.size() - at);
    pieces.emplace_back(data.begin() + at, data.begin() + at + take);
    at += take;
  }
  if (at < data.size())
    pieces.emplace_back(data.begin() + at, data.end());
  return pieces;
}

// Feeds the item's pieces to `writer` as the package parser does: Write
// while the window holds bytes of the item or the writer has work left.
// Returns the last result; `writes` gets the number of Write calls.
ParseState Feed(PayloadItemWriter* writer, const std::vector<Bytes>& pieces, int* writes = nullptr) {
  ParseState result = kStateNeedMoreData;
  int count = 0;
  for (const Bytes& piece : pieces) {
    Chunk chunk(piece);
    do {
      result = writer->Write(chunk.reader.get());
      ++count;
      if (writer->finished() || result >= kStateNeedMoreBuffer)
        break;
      // Without work left, a writer that wants more has taken the window.
      if (!writer->HasPendingWork()) {
        EXPECT_EQ(0u, chunk.reader->remaining());
        break;
      }
    } while (true);
    if (writer->finished() || result >= kStateNeedMoreBuffer)
      break;
  }
  if (writes)
    *writes = count;
  return result;
}

TEST(ParseStatsTest, KeepsTheFirstErrorOnly) {
  struct Case {
    const char* file;
    int line;
    const char* module;
    const char* detail;
    bool with_location;
    const char* e;
  };
  const Case kCases[] = {
      {"/a/b/payload_parser.cc", 42, "back", "buf1", true, "back-buf1;payload_parser.cc-42"},
      {"c:\\src\\diffpkg_parser.cc", 239, "diff", "https://x/y", false, "diff-https://x/y"},
      {"plain.cc", 7, "brotli", "errorError state", true, "brotli-errorError state;plain.cc-7"},
  };
  for (const Case& c : kCases) {
    ParseStats stats;
    EXPECT_EQ(-1, stats.t);
    stats.SetError(c.file, c.line, c.module, c.detail, c.with_location);
    stats.SetError("other.cc", 1, "drav", "later", true);
    EXPECT_EQ(c.e, stats.e) << c.detail;
    EXPECT_EQ(c.module, stats.error_module);
    EXPECT_TRUE(stats.error_recorded);
  }
}

TEST(PayloadItemWriterTest, PlainItemIsHandedOverStraightFromTheWindow) {
  const Bytes item = SampleBytes(15);
  // Three bytes of something else in front, two after.
  Bytes framed = {0xF0, 0xF1, 0xF2};
  framed.insert(framed.end(), item.begin(), item.end());
  framed.push_back(0xF3);
  framed.push_back(0xF4);
  Chunk first(Bytes(framed.begin(), framed.begin() + 8));
  Chunk second(Bytes(framed.begin() + 8, framed.begin() + 13));
  Chunk third(Bytes(framed.begin() + 13, framed.end()));

  ParseStats stats;
  RecordingParser parser(&stats);
  PayloadItemWriter writer(item.size(), false, kDecompressOutputSize, &parser, &stats);
  ASSERT_TRUE(first.reader->Advance(3));
  EXPECT_EQ(kStateNeedMoreData, writer.Write(first.reader.get()));
  EXPECT_EQ(kStateNeedMoreData, writer.Write(second.reader.get()));
  EXPECT_FALSE(writer.finished());
  EXPECT_EQ(0, parser.finished_items);
  EXPECT_EQ(kStateNeedMoreData, writer.Write(third.reader.get()));
  EXPECT_TRUE(writer.finished());
  EXPECT_EQ(1, parser.finished_items);
  EXPECT_EQ(2u, third.reader->remaining());  // the bytes after the item stay

  ASSERT_EQ(3u, parser.calls.size());
  EXPECT_EQ(first.data() + 3, parser.calls[0].data);
  EXPECT_EQ(second.data(), parser.calls[1].data);
  EXPECT_EQ(third.data(), parser.calls[2].data);
  EXPECT_EQ(item, parser.Received());
  EXPECT_EQ(0u, stats.s1);  // plain items add nothing
}

TEST(PayloadItemWriterTest, CompressedItemComesInPiecesOfTheOutputSize) {
  const Bytes original = SampleBytes(100000);
  const Bytes compressed = Compress(original);
  ASSERT_LT(compressed.size(), original.size());

  ParseStats stats;
  RecordingParser parser(&stats);
  PayloadItemWriter writer(compressed.size(), true, kDecompressOutputSize, &parser, &stats);
  EXPECT_EQ(kStateNeedMoreData, Feed(&writer, {compressed}));
  EXPECT_TRUE(writer.finished());
  EXPECT_EQ(1, parser.finished_items);
  EXPECT_GE(parser.calls.size(), 5u);
  for (const auto& call : parser.calls)
    EXPECT_LE(call.bytes.size(), kDecompressOutputSize);
  EXPECT_EQ(original, parser.Received());
  EXPECT_EQ(static_cast<uint32_t>(original.size() - compressed.size()), stats.s1);
  EXPECT_FALSE(stats.error_recorded) << stats.e;
}

TEST(PayloadItemWriterTest, CompressedItemSplitAnywhereDecodesTheSame) {
  const Bytes original = SampleBytes(30000, 7);
  const Bytes compressed = Compress(original);
  std::vector<std::vector<size_t>> splits;
  for (size_t cut = 1; cut < compressed.size(); ++cut)
    splits.push_back({cut});
  splits.push_back(std::vector<size_t>(compressed.size(), 1));  // byte by byte
  std::mt19937 random(3);
  for (int i = 0; i < 20; ++i) {
    std::vector<size_t> lengths;
    for (size_t sum = 0; sum < compressed.size();) {
      lengths.push_back(1 + random() % 200);
      sum += lengths.back();
    }
    splits.push_back(lengths);
  }
  for (const auto& lengths : splits) {
    ParseStats stats;
    RecordingParser parser(&stats);
    PayloadItemWriter writer(compressed.size(), true, kDecompressOutputSize, &parser, &stats);
    Feed(&writer, Split(compressed, lengths));
    ASSERT_TRUE(writer.finished()) << "first piece " << lengths[0] << " of " << lengths.size();
    ASSERT_EQ(original, parser.Received()) << "first piece " << lengths[0];
    ASSERT_EQ(1, parser.finished_items);
    ASSERT_EQ(static_cast<uint32_t>(original.size() - compressed.size()), stats.s1);
  }
}

TEST(PayloadItemWriterTest, LargeWindowStreamDecodes) {
  const Bytes original = SampleBytes(50000, 11);
  const Bytes compressed = Compress(original, 26);
  ParseStats stats;
  RecordingParser parser(&stats);
  PayloadItemWriter writer(compressed.size(), true, kDecompressOutputSize, &parser, &stats);
  Feed(&writer, {compressed});
  EXPECT_TRUE(writer.finished());
  EXPECT_EQ(original, parser.Received());
}

TEST(PayloadItemWriterTest, PassLimitResumesWithoutDroppingData) {
  // A tiny output piece makes one window need far more than the pass limit.
  const Bytes original(400000, 'a');
  const Bytes compressed = Compress(original);
  ASSERT_LT(compressed.size(), 100u);
  ParseStats stats;
  RecordingParser parser(&stats);
  parser.count_only = true;
  PayloadItemWriter writer(compressed.size(), true, 16, &parser, &stats);
  int writes = 0;
  Feed(&writer, {compressed}, &writes);
  EXPECT_TRUE(writer.finished());
  EXPECT_EQ(original.size(), parser.received_bytes);
  EXPECT_GE(writes, static_cast<int>(original.size() / (16 * kMaxDecoderPasses)));
}

// A stream, written bit by bit (window 2^16), of one stored (uncompressed)
// block of `stored` bytes that is not the last one, followed by a block
// header with its reserved bit set, which no decoder accepts.
Bytes StoredBlockThenReservedBit(const Bytes& stored) {
  const uint32_t length = static_cast<uint32_t>(stored.size()) - 1;  // 20 bits
  // Bit 0: window 16; bit 1: not last; bits 2-3: five nibbles of length;
  // bits 4-23: the length; bit 24: stored; bits 25-31: padding.
  Bytes out = {static_cast<uint8_t>(0x04 | ((length & 0xF) << 4)),
               static_cast<uint8_t>(length >> 4), static_cast<uint8_t>(length >> 12), 0x01};
  out.insert(out.end(), stored.begin(), stored.end());
  // Not last, no nibbles (metadata), reserved bit 1.
  out.push_back(0x0E);
  return out;
}

Bytes DecodeWholeOrEmpty(const Bytes& stream) {
  Bytes out(1 << 20);
  size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.data()) !=
      BROTLI_DECODER_RESULT_SUCCESS)
    return {};
  out.resize(size);
  return out;
}

TEST(PayloadItemWriterTest, DecoderFailuresFailTheItem) {
  const Bytes good = Compress(SampleBytes(60000, 5));
  // More than the window: the decoder hands part of it out before it
  // reaches the bad header.
  const Bytes bad_after_output = StoredBlockThenReservedBit(SampleBytes(70000, 6));
  const Bytes bad_at_once = StoredBlockThenReservedBit(SampleBytes(100, 6));
  // The library's own one-shot decoder refuses both.
  ASSERT_TRUE(DecodeWholeOrEmpty(bad_after_output).empty());
  ASSERT_TRUE(DecodeWholeOrEmpty(bad_at_once).empty());
  ASSERT_FALSE(DecodeWholeOrEmpty(good).empty());
  struct Case {
    const char* name;
    Bytes item;
    uint64_t max_output;
    ParseState result;
    const char* e;  // before the location
    bool output;    // the parser got bytes before the failure
  } kCases[] = {
      {"junk from the start", Bytes(40, 0xFF), 0, kStateErrorData, "brotli-errorError state",
       false},
      {"bad header before any output", bad_at_once, 0, kStateErrorData,
       "brotli-errorError state", false},
      // The parser's last answer in the call was "more": nothing is recorded.
      {"bad header after output", bad_after_output, 0, kStateErrorData, "", true},
      {"more output than allowed", good, 50000, kStateErrorData, "brotli-size", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ParseStats stats;
    RecordingParser parser(&stats);
    PayloadItemWriter writer(c.item.size(), true, kDecompressOutputSize, &parser, &stats,
                             c.max_output);
    Chunk chunk(c.item);
    EXPECT_EQ(c.result, writer.Write(chunk.reader.get()));
    EXPECT_EQ(c.e, stats.e.substr(0, stats.e.find(';')));
    EXPECT_EQ(c.output, parser.received_bytes > 0);
    if (c.max_output) {
      EXPECT_LE(parser.received_bytes, c.max_output);
    }
  }
}

TEST(PayloadItemWriterTest, ParserAnswersPassThrough) {
  struct Case {
    const char* name;
    bool compressed;
    ParseState answer;
    uint64_t stop_after;
    ParseState result;
    bool finished;
  };
  const Case kCases[] = {
      {"plain, data complete early", false, kStateNeedMoreData, 35, kStateOk, true},
      {"compressed, data complete early", true, kStateNeedMoreData, 35, kStateOk, true},
      {"plain, failure", false, kStateErrorData, 0, kStateErrorData, false},
      {"compressed, failure", true, kStateErrorData, 0, kStateErrorData, false},
      {"plain, unnamed failure", false, static_cast<ParseState>(9), 0,
       static_cast<ParseState>(9), false},
  };
  const Bytes original = SampleBytes(100, 9);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes item = c.compressed ? Compress(original) : original;
    ParseStats stats;
    RecordingParser parser(&stats);
    parser.result = c.answer;
    parser.stop_after_bytes = c.stop_after;
    // A small output size so that a compressed item also comes in pieces.
    PayloadItemWriter writer(item.size(), c.compressed, 10, &parser, &stats);
    EXPECT_EQ(c.result, Feed(&writer, Split(item, std::vector<size_t>(item.size(), 10))));
    EXPECT_EQ(c.finished, writer.finished());
    EXPECT_EQ(c.finished ? 1 : 0, parser.finished_items);
    if (c.stop_after) {
      // The window's share of the item is passed over whole.
      EXPECT_TRUE(writer.written() % 10 == 0 || writer.written() == item.size())
          << writer.written();
      EXPECT_GE(parser.received_bytes, c.stop_after);
      EXPECT_LT(parser.received_bytes, c.stop_after + 10);
    } else {
      EXPECT_EQ(1u, parser.calls.size());
    }
  }
}

TEST(PayloadItemWriterTest, LeftoverOfOneItemComesInFrontOfTheNext) {
  // The first item ends three bytes into a five-byte header.
  const std::vector<uint64_t> values = {1, 300, 70000, 0x12345678, 5, 1ull << 40};
  const Bytes encoded = EncodeUnsignedSequence(values);
  const size_t cut = 1 + 3 + 5 + 3;  // 1, 300 (3 bytes), 70000 (5), 3 of the next
  ASSERT_EQ(0x1A, encoded[9]);
  const Bytes head(encoded.begin(), encoded.begin() + cut);
  const Bytes tail(encoded.begin() + cut, encoded.end());
  struct Case {
    bool first_compressed;
    bool second_compressed;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << c.first_compressed << c.second_compressed);
    ParseStats stats;
    UnsignedListParser parser(&stats, values.size());
    const Bytes first_item = c.first_compressed ? Compress(head) : head;
    const Bytes second_item = c.second_compressed ? Compress(tail) : tail;
    {
      auto writer = std::make_unique<PayloadItemWriter>(first_item.size(), c.first_compressed,
                                                        kDecompressOutputSize, &parser, &stats);
      Chunk chunk(first_item);
      EXPECT_EQ(kStateNeedMoreData, writer->Write(chunk.reader.get()));
      EXPECT_TRUE(writer->finished());
      EXPECT_EQ(3u, parser.leftover());
      // Something that is not the item comes between, and the first
      // writer and its buffer are gone before the second is made.
      std::memset(chunk.bytes.data(), 0xCC, chunk.bytes.size());
    }
    Bytes framed = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA};
    framed.insert(framed.end(), second_item.begin(), second_item.end());
    Chunk chunk(framed);
    ASSERT_TRUE(chunk.reader->Advance(11));
    PayloadItemWriter writer(second_item.size(), c.second_compressed, kDecompressOutputSize,
                             &parser, &stats);
    EXPECT_EQ(kStateOk, writer.Write(chunk.reader.get()));
    EXPECT_EQ(values, parser.values());
    EXPECT_EQ(2, parser.finished_items());
    EXPECT_FALSE(stats.error_recorded) << stats.e;
  }
}

TEST(PayloadItemWriterTest, UnfinishedCompressedItemStillCountsWhatItDecoded) {
  const Bytes original = SampleBytes(50000, 13);
  const Bytes compressed = Compress(original);
  ParseStats stats;
  stats.s1 = 1000;
  RecordingParser parser(&stats);
  {
    PayloadItemWriter writer(compressed.size(), true, kDecompressOutputSize, &parser, &stats);
    Chunk half(Bytes(compressed.begin(), compressed.begin() + compressed.size() / 2));
    EXPECT_EQ(kStateNeedMoreData, writer.Write(half.reader.get()));
    EXPECT_FALSE(writer.finished());
    EXPECT_EQ(1000u, stats.s1);
  }
  EXPECT_EQ(static_cast<uint32_t>(1000 + parser.received_bytes - compressed.size() / 2),
            stats.s1);
  EXPECT_EQ(0, parser.finished_items);
}


// The container parser end to end: packages written by cbor2 (through
// testdata/drav_package_writer.py, items compressed by the brotli encoder
// library), parsed into the real cache of a private root.

constexpr char kBundle[] = "shop";
constexpr char kOtherBundle[] = "news";
constexpr char kPageUrl[] = "https://shop.test/index.html";
constexpr char kAppUrl[] = "https://shop.test/app.js";
constexpr char kLogoUrl[] = "https://shop.test/logo.png";

Bytes WritePackage(const std::string& json) {
  return RunWriter(KV_DRAV_PACKAGE_WRITER, json);
}

std::string Binary(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out)
    c = static_cast<char>(random());
  return out;
}

struct StoredResponse {
  std::string url;
  std::string content_type;
  std::string body;
};

// Three responses: a page, a long script (so that a compressed item
// decodes to several output pieces) and a picture that does not compress.
std::vector<StoredResponse> ShopResponses() {
  return {{kPageUrl, "text/html", "<html>" + ScriptText(900, 1) + "</html>"},
          {kAppUrl, "application/javascript", ScriptText(45000, 2)},
          {kLogoUrl, "image/png", Binary(6000, 3)}};
}

// The web bundle of `responses`, written by cbor2.
Bytes ShopBundle(const std::vector<StoredResponse>& responses) {
  std::string json = R"({"sections":[{"name":"index"},{"name":"responses"}],"responses":[)";
  for (size_t i = 0; i < responses.size(); ++i) {
    json += std::string(i ? "," : "") + R"({"url":")" + responses[i].url +
            R"(","headers":[[":status","200"],["content-type",")" + responses[i].content_type +
            R"("]],"body":")" + Hex(responses[i].body) + R"("})";
  }
  return RunWriter(KV_DRAV_WEB_BUNDLE_WRITER, json + "]}");
}

// An item of the writer's description.
std::string Item(const Bytes& data, bool compressed, const std::string& more = "") {
  return std::string(R"({"compressed":)") + (compressed ? "1" : "0") + R"(,"data":")" +
         Hex(compressed ? Compress(data) : data) + "\"" + more + "}";
}

// The data of a URL-list extension: a CBOR array of byte strings (fewer
// than 24 URLs, each shorter than 256 bytes).
std::string UrlListData(const std::vector<std::string>& urls) {
  Bytes out = {static_cast<uint8_t>(0x80 | urls.size())};
  for (const std::string& url : urls) {
    out.push_back(static_cast<uint8_t>(0x58));
    out.push_back(static_cast<uint8_t>(url.size()));
    out.insert(out.end(), url.begin(), url.end());
  }
  return Hex(out);
}

// The description of a resource package of `bundle` whose web bundle is cut
// in two payload items: the first brotli-compressed, the second plain.
std::string ResourcePackage(const Bytes& bundle, const std::string& name = kBundle) {
  const size_t cut = bundle.size() * 3 / 4;
  return std::string(R"({"type":0,"name":")") + name +
         R"(","versions":["2.0.0.1","2.0.0.0"],"dictionary":"00112233",)" +
         R"("extensions":[{"type":5,"compressed":0,"data":"abcdef"}],"payload":[)" +
         Item(Bytes(bundle.begin(), bundle.begin() + cut), true) + "," +
         Item(Bytes(bundle.begin() + cut, bundle.end()), false) + "]}";
}

// How one package parse went.
struct PackageOutcome {
  int calls = 0;
  int code = 1;
  std::string name;
  std::string version;
  std::vector<std::string> urls;
  // The "dravdata" record, without its id and timings.
  std::map<std::string, std::string> record;
  // Every file of the bundle's folder: name to content.
  std::map<std::string, std::string> files;
};

bool operator==(const PackageOutcome& a, const PackageOutcome& b) {
  return a.calls == b.calls && a.code == b.code && a.name == b.name && a.version == b.version &&
         a.urls == b.urls && a.record == b.record && a.files == b.files;
}

// How a package is handed to the parser.
struct Feeding {
  std::string name = kBundle;
  // The lengths of the pieces (the rest in a last piece); empty: whole.
  std::vector<size_t> lengths;
  bool network_error = false;
  int memory_flag = 0;
  const std::vector<std::string>* prefixes = nullptr;
};

class DravPackageParserTest : public test::PackageCacheTest {
 protected:
  ~DravPackageParserTest() override {
    cache::CacheConfig& config = cache::CacheConfig::GetInstance();
    config.max_package_text_size = saved_text_size_;
    config.max_package_dictionary_size = saved_dictionary_size_;
    config.max_package_extension_size = saved_extension_size_;
    config.max_decompressed_item_size = saved_item_size_;
  }

  static std::vector<size_t> EveryByte(const Bytes& bytes) {
    return std::vector<size_t>(bytes.size(), 1);
  }

  static std::vector<size_t> RandomLengths(const Bytes& bytes, uint32_t seed, size_t most) {
    std::mt19937 random(seed);
    std::vector<size_t> lengths;
    for (size_t sum = 0; sum < bytes.size(); sum += lengths.back())
      lengths.push_back(1 + random() % most);
    return lengths;
  }

  // The last "dravdata" record, whole.
  std::map<std::string, std::string> LastRecord() {
    std::map<std::string, std::string> record;
    for (const auto& received : statistics_.received()) {
      if (received.name == "dravdata")
        record = received.values;
    }
    return record;
  }

  // Parses `bytes` as `feeding` says, with `before` run on the parser
  // before the first Append.
  PackageOutcome Parse(const Bytes& bytes,
                       const Feeding& feeding,
                       const std::function<void(DravPackageParser*)>& before = nullptr) {
    PackageOutcome outcome;
    DravPackageParser parser([&outcome](int code, const std::string& name,
                                        const std::string& version,
                                        const std::vector<std::string>& urls) {
      ++outcome.calls;
      outcome.code = code;
      outcome.name = name;
      outcome.version = version;
      outcome.urls = urls;
    });
    parser.SetName(feeding.name);
    parser.SetSource(1);
    parser.SetMemoryFlag(feeding.memory_flag);
    parser.SetExtra("extra");
    if (feeding.prefixes)
      parser.SetAllowedUrlPrefixes(*feeding.prefixes);
    if (before)
      before(&parser);
    size_t at = 0;
    for (size_t length : feeding.lengths) {
      if (at >= bytes.size())
        break;
      const size_t take = std::min(length, bytes.size() - at);
      parser.Append(static_cast<uint32_t>(take), bytes.data() + at);
      at += take;
    }
    if (at < bytes.size())
      parser.Append(static_cast<uint32_t>(bytes.size() - at), bytes.data() + at);
    if (feeding.network_error)
      parser.OnNetworkError(-7);
    else
      parser.End(0);
    DrainPumps();
    outcome.record = LastRecord();
    for (const char* varying : {"statid", "t0", "t1", "t2"})
      outcome.record.erase(varying);
    outcome.files = BundleFiles(kBundle);
    return outcome;
  }

  // Forgets the cache and its files, for the next parse.
  void ClearCache() {
    DrainPumps();
    std::filesystem::remove_all(HostPath(cache::GetBundleDir(kBundle)));
    std::filesystem::remove_all(HostPath(cache::GetBundleDir(kOtherBundle)));
    ForgetCache();
  }

  // Every failure is logged; the many cuts of a package would flood the
  // test's output.
  ::drav::test::DravLogCapture log_;

 private:
  const uint64_t saved_text_size_ = cache::CacheConfig::GetInstance().max_package_text_size;
  const uint64_t saved_dictionary_size_ =
      cache::CacheConfig::GetInstance().max_package_dictionary_size;
  const uint64_t saved_extension_size_ =
      cache::CacheConfig::GetInstance().max_package_extension_size;
  const uint64_t saved_item_size_ = cache::CacheConfig::GetInstance().max_decompressed_item_size;
};

// A resource package stores every response of its web bundle with its
// headers, reports the bundle's URLs, and gives the same cache, callback and
// record whether it comes whole, a byte at a time or cut at random.
TEST_F(DravPackageParserTest, ResourcePackageGivesTheSameCacheHoweverItIsCut) {
  const std::vector<StoredResponse> responses = ShopResponses();
  const Bytes bundle = ShopBundle(responses);
  ASSERT_FALSE(bundle.empty());
  const Bytes package = WritePackage(ResourcePackage(bundle));
  ASSERT_FALSE(package.empty());

  const PackageOutcome whole = Parse(package, Feeding());
  EXPECT_EQ(1, whole.calls);
  EXPECT_EQ(0, whole.code);
  EXPECT_EQ(kBundle, whole.name);
  EXPECT_EQ("2.0.0.1", whole.version);
  EXPECT_EQ((std::vector<std::string>{kPageUrl, kAppUrl, kLogoUrl}), whole.urls);
  ASSERT_EQ(6u, whole.files.size());
  for (const StoredResponse& r : responses) {
    SCOPED_TRACE(r.url);
    const std::string body = FileName(r.url);
    ASSERT_TRUE(whole.files.count(body));
    EXPECT_EQ(r.body, whole.files.at(body));
    EXPECT_EQ("content-type: " + r.content_type + "\r\nContent-Length: " +
                  std::to_string(r.body.size()) + "\r\nVer: 2.0.0.1\r\n",
              whole.files.at(body + "_h"));
    EXPECT_EQ(r.body, Served(r.url));
  }
  // The unsupported extension is recorded, and the package still succeeds.
  EXPECT_EQ("ext-unsupport=5\n", whole.record.at("e"));
  EXPECT_EQ("1", whole.record.at("ok"));
  ClearCache();

  std::vector<std::pair<std::string, std::vector<size_t>>> feedings = {
      {"byte by byte", EveryByte(package)}};
  for (uint32_t seed = 1; seed <= 8; ++seed)
    feedings.push_back({"random " + std::to_string(seed), RandomLengths(package, seed, 700)});
  for (size_t cut = 1; cut < 200; cut += 3)
    feedings.push_back({"cut at " + std::to_string(cut), {cut}});
  for (const auto& [label, lengths] : feedings) {
    SCOPED_TRACE(label);
    Feeding feeding;
    feeding.lengths = lengths;
    EXPECT_TRUE(whole == Parse(package, feeding));
    ClearCache();
    if (HasFailure())
      break;
  }
}

// Responses kept in the memory cache (memory flag 1, as the downloader
// sets it) are served and written to the same files.
TEST_F(DravPackageParserTest, MemoryFlagReachesTheWebBundle) {
  const std::vector<StoredResponse> responses = ShopResponses();
  const Bytes package = WritePackage(ResourcePackage(ShopBundle(responses)));
  Feeding feeding;
  feeding.memory_flag = 1;
  const PackageOutcome outcome = Parse(package, feeding);
  EXPECT_EQ(0, outcome.code);
  for (const StoredResponse& r : responses) {
    EXPECT_TRUE(cache::MemoryCache::GetInstance().HasMemoryResource(FileName(r.url))) << r.url;
    EXPECT_EQ(r.body, Served(r.url)) << r.url;
  }
  // Written from memory, the bodies are on disk too.
  for (const StoredResponse& r : responses)
    EXPECT_TRUE(outcome.files.count(FileName(r.url)) && outcome.files.at(FileName(r.url)) == r.body)
        << r.url;
  ClearCache();
  Parse(package, Feeding());
  for (const StoredResponse& r : responses)
    EXPECT_FALSE(cache::MemoryCache::GetInstance().HasMemoryResource(FileName(r.url))) << r.url;
}

// The completion callback and the "dravdata" record of a finished package,
// and of one that ended with a network error.
TEST_F(DravPackageParserTest, CompletionAndStatisticsRecord) {
  const Bytes bundle = ShopBundle(ShopResponses());
  const Bytes package = WritePackage(ResourcePackage(bundle));
  const size_t cut = bundle.size() * 3 / 4;
  const size_t compressed = Compress(Bytes(bundle.begin(), bundle.begin() + cut)).size();

  const PackageOutcome finished = Parse(package, Feeding());
  EXPECT_EQ(0, finished.code);
  const std::map<std::string, std::string> expected = {
      {"n", kBundle},
      {"bn", kBundle},
      {"t", "0"},
      {"s0", std::to_string(package.size())},
      {"s1", std::to_string(package.size() + cut - compressed)},
      {"ok", "1"},
      {"net", "0"},
      {"e", "ext-unsupport=5\n"},
      {"state", "9"},
      {"ds", "1"},
      {"begun", "1"},
      {"retcode", "0"},
  };
  EXPECT_EQ(expected, finished.record);
  const std::map<std::string, std::string> whole_record = LastRecord();
  for (const char* key : {"statid", "t0", "t1", "t2"})
    EXPECT_TRUE(whole_record.count(key)) << key;
  ClearCache();

  // Half the package, then the network fails: the callback still comes,
  // once, with -2 and the name, and the record says why.
  Feeding broken;
  broken.network_error = true;
  const Bytes half(package.begin(), package.begin() + package.size() / 2);
  const PackageOutcome failed = Parse(half, broken);
  EXPECT_EQ(1, failed.calls);
  EXPECT_EQ(-2, failed.code);
  EXPECT_EQ(kBundle, failed.name);
  EXPECT_EQ("2.0.0.1", failed.version);
  EXPECT_EQ("1", failed.record.at("net"));
  EXPECT_EQ("0", failed.record.at("ok"));
  EXPECT_EQ("8", failed.record.at("state"));
  EXPECT_EQ("-7", failed.record.at("retcode"));
  EXPECT_EQ(std::to_string(half.size()), failed.record.at("s0"));

  // Ended before any data: nothing began.
  ClearCache();
  const PackageOutcome empty = Parse(Bytes(), Feeding());
  EXPECT_EQ(-2, empty.code);
  // End runs a parse over whatever was queued, so the parse has begun.
  EXPECT_EQ("1", empty.record.at("begun"));
  EXPECT_EQ("0", empty.record.at("s0"));
  EXPECT_EQ("0", LastRecord().at("t2"));
  EXPECT_EQ("0", empty.record.at("state"));
  EXPECT_EQ("-1", empty.record.at("t"));

  // Each package's record has its own id.
  std::set<std::string> ids;
  for (const auto& received : statistics_.received()) {
    if (received.name == "dravdata")
      ids.insert(received.values.at("statid"));
  }
  EXPECT_EQ(3u, ids.size());
}

// A diff package patches the bundle's cached bodies by its URL list (a
// compressed URL-list extension), however it is cut; the URL list also
// reaches the cache, which drops the bundle's resources it does not name.
TEST_F(DravPackageParserTest, DiffPackageGivesTheSameCacheHoweverItIsCut) {
  const std::string stale_url = "https://shop.test/stale.css";
  const std::string old_app = ScriptText(3000, 4);
  std::string new_app = old_app;
  new_app.replace(1000, 40, "/* changed in the new version of the app */");
  const std::string page = "<html>new page</html>";
  const Bytes payload = RunWriter(
      KV_DRAV_DIFF_PACKAGE_WRITER,
      R"({"items": [
        {"kind": 0, "url": "", "base": "", "headers": [["content-type", "text/html"]],
         "body": ")" + Hex(page) + R"("},
        {"kind": 1, "url": "", "base": "", "headers": [["content-type", "text/javascript"]],
         "new_size": )" + std::to_string(new_app.size()) + R"(, "patch": ")" +
          Hex(ToolPatch(old_app, new_app)) + R"("}]})");
  ASSERT_FALSE(payload.empty());
  const std::string url_list = UrlListData({kPageUrl, kAppUrl});
  const Bytes package = WritePackage(
      R"({"type":1,"name":"shop","versions":["3.0","2.0.0.1"],
          "extensions":[{"type":0,"compressed":1,"data":")" +
      Hex(Compress(FromHex(url_list))) + R"("}],"payload":[)" + Item(payload, true) + "]}");
  ASSERT_FALSE(package.empty());

  std::vector<std::pair<std::string, std::vector<size_t>>> feedings = {
      {"whole", {}}, {"byte by byte", EveryByte(package)}};
  for (uint32_t seed = 1; seed <= 6; ++seed)
    feedings.push_back({"random " + std::to_string(seed), RandomLengths(package, seed, 60)});
  PackageOutcome first;
  for (const auto& [label, lengths] : feedings) {
    SCOPED_TRACE(label);
    Seed(kAppUrl, old_app, kBundle);
    Seed(stale_url, "body{}", kBundle);
    ASSERT_EQ("body{}", Served(stale_url));
    Feeding feeding;
    feeding.lengths = lengths;
    const PackageOutcome outcome = Parse(package, feeding);
    EXPECT_EQ(0, outcome.code);
    EXPECT_EQ("3.0", outcome.version);
    EXPECT_FALSE(outcome.record.count("e")) << outcome.record.at("e");
    EXPECT_EQ(page, Served(kPageUrl));
    EXPECT_EQ(new_app, Served(kAppUrl));
    EXPECT_EQ("<absent>", Served(stale_url));
    if (label == "whole")
      first = outcome;
    else
      EXPECT_TRUE(first == outcome);
    ClearCache();
    if (HasFailure())
      break;
  }
}

// A payload parser that stops on its step budget is given its window again
// before the package waits for data: a diff package of more skipped items
// than one call may take still finishes, plain or compressed, whole or cut.
TEST_F(DravPackageParserTest, StepBudgetOfThePayloadParserLosesNothing) {
  std::string items;
  for (int i = 0; i < DiffPackageParser::kStepBudget + 5; ++i)
    items += R"({"kind": 9, "headers": null}, )";
  items += R"({"kind": 0, "url": "", "base": "", "headers": [["a", "b"]], "body": "6f6b"})";
  const Bytes payload = RunWriter(KV_DRAV_DIFF_PACKAGE_WRITER, R"({"items": [)" + items + "]}");
  ASSERT_FALSE(payload.empty());
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    const Bytes package = WritePackage(
        R"({"type":1,"name":"shop","extensions":[{"type":0,"compressed":0,"data":")" +
        UrlListData({kPageUrl}) + R"("}],"payload":[)" + Item(payload, compressed) + "]}");
    for (size_t piece : {package.size(), size_t{4096}}) {
      Feeding feeding;
      feeding.lengths = {piece};
      while (feeding.lengths.size() * piece < package.size())
        feeding.lengths.push_back(piece);
      const PackageOutcome outcome = Parse(package, feeding);
      EXPECT_EQ(0, outcome.code) << piece;
      EXPECT_EQ("ok", Served(kPageUrl)) << piece;
      ClearCache();
    }
  }
}

// Corrupt packages end with -2, the detail of the first error, and nothing
// stored; fed whole and a byte at a time.
TEST_F(DravPackageParserTest, CorruptPackagesFailWithTheirDetail) {
  const Bytes bundle = ShopBundle(ShopResponses());
  const Bytes compressed_bundle = Compress(bundle);
  const std::string first_half =
      Item(Bytes(bundle.begin(), bundle.begin() + bundle.size() / 2), false);
  const std::string second_half =
      Item(Bytes(bundle.begin() + bundle.size() / 2, bundle.end()), false);
  struct Case {
    const char* label;
    std::string json;
    // The recorded error up to its location, if any.
    std::string e;
    const char* state;
    // What came before the failure may have been stored.
    bool stores_nothing = true;
  };
  const std::string versions = R"("versions":["1","0"],)";
  const std::vector<Case> kCases = {
      {"wrong magic", R"({"magic":"874464726178","payload":[]})", "drav-headerr", "10"},
      {"array of 8", R"({"magic":"884464726176","payload":[]})", "drav-headerr", "10"},
      {"type as text", R"({"type":{"raw":"6130"},"payload":[]})", "drav-typekStateErrorData",
       "10"},
      {"type not in its shortest form", R"({"type":{"raw":"1800"},"payload":[]})",
       "drav-typekStateErrorData", "10"},
      {"name as a number", R"({"name":{"raw":"05"},"payload":[]})", "drav-namekStateErrorData",
       "10"},
      {"three versions", R"({"versions":["1","2","3"],"payload":[]})", "drav-verskStateOk", "10"},
      {"first version as a number", R"({"versions":[{"raw":"01"},"2"],"payload":[]})",
       "drav-vernkStateErrorData", "10"},
      {"second version as a number", R"({"versions":["1",{"raw":"01"}],"payload":[]})",
       "drav-verokStateErrorData", "10"},
      {"dictionary as an array", R"({"dictionary":{"raw":"80"},"payload":[]})",
       "drav-dictkStateErrorData", "10"},
      {"extension of two elements",
       R"({"extensions":[{"type":0,"data":"80","elements":2}],"payload":[]})",
       "drav-extkStateCborArrayHeaderError", "10"},
      {"extension type as text",
       R"({"extensions":[{"type":{"raw":"6130"},"data":"80"}],"payload":[]})",
       "drav-extkStateErrorData", "10"},
      {"extensions of indefinite length",
       R"({"ext_count":{"raw":"9f"},"payload":[{"compressed":0,"data":"00112233445566778899"}]})",
       "drav-extkStateErrorData", "10"},
      // Counts and indexes are 16 bits wide, 0xFFFF meaning "not read yet".
      {"65535 extensions", R"({"ext_count":{"raw":"99ffff"},"payload":[]})",
       "drav-extkStateErrorData", "10"},
      {"65535 payload items", R"({"payload_count":{"raw":"99ffff"}})", "drav-plkStateErrorData",
       "10"},
      {"payload item of three elements",
       "{" + versions + R"("payload":[{"compressed":0,"data":"00","elements":3}]})",
       "drav-plkStateOk", "10"},
      {"payload flag as text",
       "{" + versions + R"("payload":[{"compressed":{"raw":"6130"},"data":"00"}]})",
       "drav-plkStateErrorData", "10"},
      {"more payload items than counted",
       "{" + versions + R"("payload_count":1,"payload":[)" + first_half + "," + second_half +
           "]}",
       "drav-plkStateOk", "10"},
      {"not a brotli stream",
       "{" + versions + R"("payload":[{"compressed":1,"data":"ffffffffffffffff"}]})",
       "brotli-error", "10"},
      {"brotli stream cut short",
       "{" + versions + R"("payload":[{"compressed":1,"data":")" +
           Hex(Bytes(compressed_bundle.begin(), compressed_bundle.begin() + 200)) + "\"}]}",
       "", "7"},
      {"package cut in the payload", ResourcePackage(bundle).insert(1, R"("truncate":900,)"),
       "ext-unsupport=5\n", "8", false},
      {"package cut in the header", R"({"truncate":12,"payload":[]})", "", "0"},
      {"package cut in the first version", R"({"truncate":17,"payload":[]})", "", "1"},
      {"package cut in the second version", R"({"truncate":26,"payload":[]})", "", "2"},
      {"name longer than any allowed",
       R"({"name":{"raw":"5b0000010000000000"},"payload":[]})", "drav-namesize", "10"},
      {"version longer than any allowed",
       R"({"versions":[{"raw":"5a7fffffff"},"1"],"payload":[]})", "drav-vernsize", "10"},
      {"dictionary longer than any allowed", R"({"dictionary":{"raw":"5b0000000100000000"}})",
       "drav-dictsize", "10"},
      {"web bundle that is not one",
       "{" + versions + R"("payload":[{"compressed":0,"data":"864800000000000000000000000000"}]})",
       "wbn-", "10"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const Bytes package = WritePackage(c.json);
    ASSERT_FALSE(package.empty());
    for (bool byte_by_byte : {false, true}) {
      SCOPED_TRACE(byte_by_byte ? "byte by byte" : "whole");
      Feeding feeding;
      feeding.name = "";
      if (byte_by_byte)
        feeding.lengths = EveryByte(package);
      const PackageOutcome outcome = Parse(package, feeding);
      EXPECT_EQ(1, outcome.calls);
      EXPECT_EQ(-2, outcome.code);
      EXPECT_EQ(c.state, outcome.record.at("state"));
      const std::string e = outcome.record.count("e") ? outcome.record.at("e") : "";
      EXPECT_EQ(c.e, e.substr(0, c.e.size())) << e;
      if (c.e.empty()) {
        EXPECT_EQ("", e);
      }
      if (c.stores_nothing) {
        EXPECT_TRUE(outcome.files.empty());
      }
      ClearCache();
    }
  }
}

// Lengths a package claims are capped by the configuration: below the
// limits a package parses, above them it fails before anything is stored.
TEST_F(DravPackageParserTest, ConfiguredLimitsCapWhatThePackageClaims) {
  const Bytes bundle = ShopBundle(ShopResponses());
  const std::string url_list = UrlListData({kPageUrl, kAppUrl, kLogoUrl});
  const Bytes package = WritePackage(
      R"({"name":"shop","versions":["2.0.0.1","2.0.0.0"],"dictionary":")" +
      Hex(ScriptText(300, 9)) + R"(","extensions":[{"type":0,"compressed":0,"data":")" + url_list + R"("}],"payload":[)" +
      Item(bundle, true) + "]}");
  ASSERT_FALSE(package.empty());
  cache::CacheConfig& config = cache::CacheConfig::GetInstance();
  struct Case {
    const char* label;
    std::atomic<uint64_t>* limit;
    uint64_t fits;
    uint64_t too_small;
    const char* e;
    // The decoded size is known only as the item decodes: what came before
    // may have been stored.
    bool stores_nothing;
  };
  const Case kCases[] = {
      {"name and versions", &config.max_package_text_size, 7, 6, "drav-vernsize", true},
      {"dictionary", &config.max_package_dictionary_size, 300, 299, "drav-dictsize", true},
      {"URL list", &config.max_package_extension_size, url_list.size() / 2,
       url_list.size() / 2 - 1, "drav-exturlsize", true},
      {"decoded item", &config.max_decompressed_item_size, bundle.size(), bundle.size() - 1,
       "brotli-size", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const uint64_t saved = c.limit->load();
    c.limit->store(c.fits);
    PackageOutcome outcome = Parse(package, Feeding());
    EXPECT_EQ(0, outcome.code);
    EXPECT_FALSE(outcome.record.count("e"));
    ClearCache();
    c.limit->store(c.too_small);
    outcome = Parse(package, Feeding());
    EXPECT_EQ(-2, outcome.code);
    const std::string e = outcome.record.count("e") ? outcome.record.at("e") : "";
    EXPECT_EQ(c.e, e.substr(0, strlen(c.e))) << e;
    if (c.stores_nothing) {
      EXPECT_TRUE(outcome.files.empty());
    }
    c.limit->store(saved);
    ClearCache();
  }
}

// A package that names another bundle than the one asked for fails before
// it stores or deletes anything; with announced URL prefixes, a web bundle
// holding a URL outside them stores nothing.
TEST_F(DravPackageParserTest, PackageStaysInsideItsBundle) {
  const std::vector<StoredResponse> responses = ShopResponses();
  const Bytes bundle = ShopBundle(responses);
  Seed("https://news.test/a.js", "news", kOtherBundle);
  Seed(kAppUrl, "old app", kBundle);

  // A resource package and a command package, both naming "news".
  for (const std::string& json :
       {ResourcePackage(bundle, kOtherBundle), std::string(R"({"type":2,"name":"news"})")}) {
    SCOPED_TRACE(json.substr(0, 20));
    const PackageOutcome outcome = Parse(WritePackage(json), Feeding());
    EXPECT_EQ(-2, outcome.code);
    EXPECT_EQ("drav-foreignname", outcome.record.at("e"));
    EXPECT_EQ("news", outcome.record.at("n"));
    EXPECT_EQ(kBundle, outcome.record.at("bn"));
    EXPECT_EQ("news", Served("https://news.test/a.js"));
    EXPECT_EQ("old app", Served(kAppUrl));
    EXPECT_TRUE(BundleFiles(kOtherBundle).size() == 2u);
  }

  const Bytes package = WritePackage(ResourcePackage(bundle));
  const std::vector<std::string> outside = {"https://other.test/"};
  Feeding fenced;
  fenced.prefixes = &outside;
  PackageOutcome outcome = Parse(package, fenced);
  EXPECT_EQ(-2, outcome.code);
  EXPECT_EQ("old app", Served(kAppUrl));
  EXPECT_EQ(2u, outcome.files.size());  // The seeded body and header only.

  const std::vector<std::string> inside = {"https://shop.test/"};
  fenced.prefixes = &inside;
  outcome = Parse(package, fenced);
  EXPECT_EQ(0, outcome.code);
  EXPECT_EQ(responses[1].body, Served(kAppUrl));
}

// A command package deletes the resources of its own bundle, and only
// those; its payload items are read past. A manifest package with the same
// items deletes nothing.
TEST_F(DravPackageParserTest, CommandDeletesOnlyItsBundle) {
  for (int type : {DravPackageParser::kManifest, DravPackageParser::kCommand}) {
    SCOPED_TRACE(type);
    Seed(kPageUrl, "page", kBundle);
    Seed(kAppUrl, "app", kBundle);
    Seed("https://news.test/a.js", "news", kOtherBundle);
    ASSERT_EQ(4u, BundleFiles(kBundle).size());
    const PackageOutcome outcome =
        Parse(WritePackage(R"({"type":)" + std::to_string(type) +
                           R"(,"name":"shop","payload":[{"compressed":0,"data":"0102"},)"
                           R"({"compressed":1,"data":"ffff"}]})"),
              Feeding());
    EXPECT_EQ(0, outcome.code);
    EXPECT_EQ(std::to_string(type), outcome.record.at("t"));
    const bool deleted = type == DravPackageParser::kCommand;
    EXPECT_EQ(deleted ? "<absent>" : "page", Served(kPageUrl));
    EXPECT_EQ(deleted ? "<absent>" : "app", Served(kAppUrl));
    EXPECT_EQ(deleted ? 0u : 4u, BundleFiles(kBundle).size());
    EXPECT_EQ("news", Served("https://news.test/a.js"));
    EXPECT_EQ(2u, BundleFiles(kOtherBundle).size());
    ClearCache();
  }
}

// The URL-list extension (plain or compressed) reaches the service: the
// resource service's listener hears of the list, the cache drops the
// bundle's resources the list does not name, and the diff parser gets the
// URLs.
TEST_F(DravPackageParserTest, UrlListExtensionReachesTheService) {
  class Listener : public cache::ResourceServiceListener {
   public:
    void OnEvent(int32_t) override {}
    void OnBundleUrlList(const std::string& bundle_name) override {
      std::lock_guard<std::mutex> hold(lock);
      lists.push_back(bundle_name);
    }
    void OnBundleParsed(const std::string&) override {}
    std::mutex lock;
    std::vector<std::string> lists;
  };
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    Listener listener;
    Service().SetListener(&listener);
    Seed(kPageUrl, "page", kBundle);
    Seed(kAppUrl, "app", kBundle);
    const Bytes list = FromHex(UrlListData({kAppUrl, kLogoUrl}));
    // A manifest package: no payload parser, so only the extension acts.
    PackageOutcome outcome =
        Parse(WritePackage(R"({"type":3,"name":"shop","extensions":[)" +
                           std::string(R"({"type":0,)") + Item(list, compressed).substr(1) +
                           R"(],"payload":[{"compressed":0,"data":"01"}]})"),
              Feeding());
    EXPECT_EQ(0, outcome.code) << "state " << outcome.record["state"];
    EXPECT_EQ("<absent>", Served(kPageUrl));
    EXPECT_EQ("app", Served(kAppUrl));
    {
      std::lock_guard<std::mutex> hold(listener.lock);
      EXPECT_EQ(std::vector<std::string>{kBundle}, listener.lists);
    }
    Service().SetListener(nullptr);
    ClearCache();
  }
}

// An empty extension ends the extensions, and an empty payload item ends
// the package, whatever the counts say; a payload count of 0 finishes at
// once and sends an empty URL list.
TEST_F(DravPackageParserTest, EmptyItemsEndEarly) {
  const Bytes bundle = ShopBundle(ShopResponses());
  struct Case {
    const char* label;
    std::string json;
    int code;
    size_t files;
  };
  const std::vector<Case> kCases = {
      // The count says three extensions; the empty one ends them and the
      // next bytes are the payload.
      {"empty extension", R"({"name":"shop","ext_count":3,"extensions":[{"type":5,"data":""}],)"
                          R"("payload":[)" + Item(bundle, true) + "]}",
       0, 6},
      // The empty item ends the package before the bundle's item.
      {"empty payload item",
       R"({"name":"shop","payload_count":2,"payload":[{"compressed":1,"data":""},)" +
           Item(bundle, false) + "]}",
       0, 2},
      // The empty URL list that follows drops the bundle's resources.
      {"no payload items", R"({"name":"shop","payload":[]})", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Seed(kPageUrl, "page", kBundle);
    const PackageOutcome outcome = Parse(WritePackage(c.json), Feeding());
    EXPECT_EQ(c.code, outcome.code);
    EXPECT_EQ("9", outcome.record.at("state"));
    EXPECT_EQ(c.files, outcome.files.size());
    ClearCache();
  }
}

// Bytes of an item after its parser's data is complete are passed over,
// wherever the chunks end, so that the next item is read where it begins.
TEST_F(DravPackageParserTest, RestOfAnItemAfterItsDataIsPassedOver) {
  const std::vector<StoredResponse> responses = ShopResponses();
  Bytes bundle_and_more = ShopBundle(responses);
  const Bytes more = FromHex("8182004100ffffffff");
  bundle_and_more.insert(bundle_and_more.end(), more.begin(), more.end());
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    // The empty second item ends the package once it is reached.
    const Bytes package =
        WritePackage(R"({"name":"shop","payload":[)" + Item(bundle_and_more, compressed) +
                     R"(,{"compressed":0,"data":""}]})");
    for (const std::vector<size_t>& lengths :
         {std::vector<size_t>{}, EveryByte(package), RandomLengths(package, 3, 300)}) {
      Feeding feeding;
      feeding.lengths = lengths;
      const PackageOutcome outcome = Parse(package, feeding);
      EXPECT_EQ(0, outcome.code) << lengths.size() << " pieces";
      EXPECT_EQ(6u, outcome.files.size());
      ClearCache();
    }
  }
}

// End while parse tasks are still queued: every queued chunk is parsed
// before the record and the callback.
TEST_F(DravPackageParserTest, EndWhileParseTasksAreQueued) {
  const std::vector<StoredResponse> responses = ShopResponses();
  const Bytes package = WritePackage(ResourcePackage(ShopBundle(responses)));
  std::mutex gate;
  gate.lock();
  // Holds the "WorkThread" pump until the whole package and End are queued.
  kro::PostTask(kro::kWorkThread, [&gate] {
    gate.lock();
    gate.unlock();
  });
  PackageOutcome outcome;
  DravPackageParser parser([&outcome](int code, const std::string&, const std::string&,
                                      const std::vector<std::string>& urls) {
    ++outcome.calls;
    outcome.code = code;
    outcome.urls = urls;
  });
  parser.SetName(kBundle);
  for (size_t at = 0; at < package.size(); at += 500) {
    const size_t take = std::min<size_t>(500, package.size() - at);
    parser.Append(static_cast<uint32_t>(take), package.data() + at);
  }
  parser.End(0);
  EXPECT_EQ(0, outcome.calls);
  gate.unlock();
  DrainPumps();
  EXPECT_EQ(1, outcome.calls);
  EXPECT_EQ(0, outcome.code);
  EXPECT_EQ(3u, outcome.urls.size());
  EXPECT_EQ(std::to_string(package.size()), LastRecord().at("s0"));
  for (const StoredResponse& r : responses)
    EXPECT_EQ(r.body, Served(r.url)) << r.url;
}

}  // namespace
}  // namespace drav::parser
