/*
 * Tests the diff package payload parser with payloads that an external writer builds from JSON
 * descriptions. Each payload is fed whole, cut at many points, byte by byte, in random lengths,
 * and compressed through PayloadItemWriter, the way the package parser drives it. Each case seeds
 * the resource cache with base bodies and runs one parser over one payload. It then checks the
 * parser's final state, the item count, the recorded error text and what each URL serves
 * afterwards. Feed keeps the package parser's contract: every piece sits behind spare bytes, and
 * Write is repeated while the writer reports pending work, before the next piece is given.
 */
#include "drav/drav_parser/diffpkg_parser.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/drav_package_parser.h"
#include "drav/drav_parser/package_test_support.h"
#include "gtest/gtest.h"

namespace drav::parser {
namespace {

using test::Compress;
using test::Hex;
using test::ScriptText;
using Bytes = std::vector<uint8_t>;

// The second bundle owns a seeded resource that the parser, built for the first bundle, must leave
// untouched in every case.
constexpr char kBundle[] = "shop";
constexpr char kOtherBundle[] = "news";

class DiffPackageParserTest : public test::PackageCacheTest {
 protected:
  // The payload the cbor2 writer makes from `description` (JSON).
  static Bytes Payload(const std::string& description) {
    return test::RunWriter(KV_DRAV_DIFF_PACKAGE_WRITER, description);
  }

  // The expectations below show what the stored header holds: the response header lines without
  // the ":status" pseudo-header, followed by a Content-Length line equal to the body size.
  static std::string StoredHeader(const std::string& url, const std::string& bundle) {
    return HostRead(cache::GetHeaderFilePath(BodyPath(url, bundle)));
  }

  // Feeds `payload` as one package item, split after each of `lengths`
  // (the rest in a last piece), through the item writer as the package
  // parser does, each piece with nine spare bytes in front.
  static ParseState Feed(DiffPackageParser* parser,
                         ParseStats* stats,
                         const Bytes& payload,
                         const std::vector<size_t>& lengths,
                         bool compressed) {
    // The lengths cut the item as the writer consumes it, so for a compressed item they cut the
    // compressed stream, not the payload.
    const Bytes item = compressed ? Compress(payload) : payload;
    // The item size is the writer's total, so it never takes bytes past the item's end from a
    // reader.
    PayloadItemWriter writer(item.size(), compressed, kDecompressOutputSize, parser, stats);
    size_t at = 0;
    size_t next = 0;
    ParseState result = kStateNeedMoreData;
    while (at < item.size()) {
      // A length larger than what is left is clamped, and once the lengths run out, everything
      // remaining goes in one piece. For example, a 30-byte item with lengths {11} gives pieces of
      // 11 and 19 bytes.
      const size_t take =
          next < lengths.size() ? std::min(lengths[next++], item.size() - at) : item.size() - at;
      Bytes chunk(kMaxCborHeaderLength + take);
      std::memcpy(chunk.data() + kMaxCborHeaderLength, item.data() + at, take);
      at += take;
      // The reader's headroom is the spare bytes in front of the piece, so the writer can name
      // them to the parser as its back buffer for header bytes carried over from the previous
      // piece.
      CborReader reader(chunk.data() + kMaxCborHeaderLength, take, chunk.data(),
                        kMaxCborHeaderLength);
      // A parser that stops on its step budget leaves pending work, and Write must be called again
      // before any new piece is offered.
      do {
        result = writer.Write(&reader);
      } while (writer.HasPendingWork());
      // States at or above kStateNeedMoreBuffer are failures, as the package parser treats them;
      // no further pieces are fed after one.
      if (writer.finished() || result >= kStateNeedMoreBuffer)
        break;
    }
    return result;
  }
};

// The five items are a full body, a patch with no base, a patch with an explicit base, a delete,
// and an item of unknown kind. The expectations show that bodies and patches take their URLs in
// order from the parser's list (page, app, lib) whatever their own "url" field holds. A patch with
// no base patches its own URL's old body, and the unknown kind is passed over.
TEST_F(DiffPackageParserTest, AppliesEveryKindWhereverThePayloadIsCut) {
  const std::string page_url = "https://shop.test/index.html";
  const std::string app_url = "https://shop.test/app.js";
  const std::string lib_url = "https://shop.test/lib.v2.js";
  const std::string old_lib_url = "https://shop.test/lib.v1.js";
  const std::string gone_url = "https://shop.test/gone.css";
  const std::string old_app = ScriptText(3000, 1);
  std::string new_app = old_app;
  new_app.replace(1000, 40, "/* changed in the new version of the app */");
  new_app += "console.log('more');\n";
  const std::string old_lib = ScriptText(2000, 2);
  // The new library shares 1500 bytes from the middle of the old one, so the patch has to reuse
  // content of its base.
  const std::string new_lib = ScriptText(500, 3) + old_lib.substr(100, 1500);
  const std::string page = "<html>new page</html>";

  const std::string description =
      R"({"items": [
        {"kind": 0, "url": "ignored", "base": "",
         "headers": [[":status", "200"], ["content-type", "text/html"], ["x-a", "1"]],
         "body": ")" + Hex(page) + R"("},
        {"kind": 1, "url": "ignored", "base": "",
         "headers": [["content-type", "text/javascript"]],
         "new_size": )" + std::to_string(new_app.size()) + R"(, "patch": ")" +
      Hex(ToolPatch(old_app, new_app)) + R"("},
        {"kind": 1, "url": "", "base": ")" + old_lib_url + R"(",
         "headers": [[":status", "200"], ["etag", "v2"]],
         "new_size": )" + std::to_string(new_lib.size()) + R"(, "patch": ")" +
      Hex(ToolPatch(old_lib, new_lib)) + R"("},
        {"kind": 2, "url": ")" + gone_url + R"(", "base": ""},
        {"kind": 7, "url": "skipped", "base": "x", "body": "00"}
      ]})";
  const Bytes payload = Payload(description);
  // The split lists below are sized from the payload, so an empty or tiny payload would leave the
  // cut loops with nothing to test.
  ASSERT_GT(payload.size(), 100u);

  struct Split {
    std::string name;
    std::vector<size_t> lengths;
    bool compressed;
  };
  // The compressed byte-by-byte split gives 2000 one-byte pieces and then the rest of the
  // compressed item in one piece.
  std::vector<Split> splits = {{"whole", {}, false},
                               {"byte by byte", std::vector<size_t>(payload.size(), 1), false},
                               {"compressed, byte by byte", std::vector<size_t>(2000, 1), true},
                               {"compressed, whole", {}, true}};
  // A single cut every 11 bytes gives two pieces, which places the boundary inside every kind of
  // CBOR header at least once across the payload.
  for (size_t cut = 1; cut < payload.size(); cut += 11)
    splits.push_back({"cut at " + std::to_string(cut), {cut}, false});
  // The fixed seed makes the random splits the same on every run, so a failure can be repeated by
  // name.
  std::mt19937 random(5);
  for (int i = 0; i < 10; ++i) {
    std::vector<size_t> lengths;
    // Lengths of 1 to 40 are added until their sum reaches the payload size; the last piece is
    // clamped by Feed.
    for (size_t sum = 0; sum < payload.size(); sum += lengths.back())
      lengths.push_back(1 + random() % 40);
    splits.push_back({"random " + std::to_string(i), lengths, false});
  }

  for (const Split& split : splits) {
    SCOPED_TRACE(split.name);
    // Every split starts from the same cache contents, because the previous split patched,
    // replaced and deleted these resources.
    Seed(app_url, old_app, kBundle);
    Seed(old_lib_url, old_lib, kBundle);
    Seed(gone_url, "body{}", kBundle);
    // This checks first that the resource the delete item removes is actually present.
    ASSERT_EQ("body{}", Served(gone_url));
    ParseStats stats;
    DiffPackageParser parser(&stats, kBundle, {page_url, app_url, lib_url});
    EXPECT_EQ(kStateOk, Feed(&parser, &stats, payload, split.lengths, split.compressed));
    EXPECT_EQ(DiffPackageParser::kFinished, parser.state());
    // The skipped item of unknown kind is counted, so the index reaches all five items.
    EXPECT_EQ(5u, parser.item_index());
    EXPECT_FALSE(stats.error_recorded) << stats.e;

    EXPECT_EQ(page, Served(page_url));
    // The 21 is the length of "<html>new page</html>": 6 + 8 + 7 bytes.
    EXPECT_EQ("content-type: text/html\r\nx-a: 1\r\nContent-Length: 21\r\n",
              StoredHeader(page_url, kBundle));
    EXPECT_EQ(new_app, Served(app_url));
    EXPECT_EQ("content-type: text/javascript\r\nContent-Length: " +
                  std::to_string(new_app.size()) + "\r\n",
              StoredHeader(app_url, kBundle));
    EXPECT_EQ(new_lib, Served(lib_url));
    EXPECT_EQ("etag: v2\r\nContent-Length: " + std::to_string(new_lib.size()) + "\r\n",
              StoredHeader(lib_url, kBundle));
    // A patch with an explicit base leaves its base URL absent afterwards, while the patched body
    // is served at the new URL.
    EXPECT_EQ("<absent>", Served(old_lib_url));
    EXPECT_EQ("<absent>", Served(gone_url));
    // The loop stops after the first failing split, so one fault does not repeat its failures once
    // per split.
    if (HasFailure())
      break;
  }
}

// Each case is one payload for a parser that has two URLs, p and q, and a per-case item size
// limit. The field e must be a prefix of the recorded error, and an empty e means that no error
// may be recorded at all.
TEST_F(DiffPackageParserTest, BrokenItemsFailOrAreSkippedAsTheyShould) {
  const std::string old_body = ScriptText(800, 4);
  const std::string new_body = ScriptText(100, 5) + old_body.substr(0, 600);
  const std::string patch = ToolPatch(old_body, new_body);
  const std::string fine_page =
      R"({"kind": 0, "url": "", "base": "", "headers": [["a", "b"]], "body": "6f6b"})";
  struct Case {
    const char* name;
    std::string items;   // JSON items
    uint64_t max_item_size;
    ParseState result;
    int32_t state;
    const char* e;          // the whole record, location included
    const char* page;       // what https://shop.test/p serves afterwards
    const char* base;       // what https://shop.test/base.js serves afterwards
  };
  // "A patch cut short" keeps half of the hex text, which is half of the patch bytes.
  const std::string patched_hex = Hex(patch);
  const std::string size = std::to_string(new_body.size());
  const Case kCases[] = {
      {"an item of three elements", R"({"kind": 0, "elements": 3})", 0, kStateErrorData,
       DiffPackageParser::kFailed, "diff-v=3\n;diffpkg_parser.cc-299", "<absent>", "old"},
      {"an item of five elements", R"({"kind": 0, "elements": 5, "headers": null})", 0,
       kStateErrorData, DiffPackageParser::kFailed, "diff-v=5\n;diffpkg_parser.cc-299",
       "<absent>", "old"},
      {"an item that is not an array", R"({"raw": "01"})", 0, kStateErrorData,
       DiffPackageParser::kFailed, "diff-kStateErrorData;diffpkg_parser.cc-296", "<absent>",
       "old"},
      {"a delete with a base URL", R"({"kind": 2, "url": "https://shop.test/base.js", "base": "x"})",
       0, kStateErrorData, DiffPackageParser::kFailed, "", "<absent>", "old"},
      {"a body with a base URL", R"({"kind": 0, "base": "xy", "headers": null, "body": "00"})", 0,
       kStateErrorData, DiffPackageParser::kFailed, "diff-v=2\n;diffpkg_parser.cc-340",
       "<absent>", "old"},
      {"a body without headers is stored", R"({"kind": 0, "headers": null, "body": "6f6b"})", 0,
       kStateOk, DiffPackageParser::kFinished, "diff-head;diffpkg_parser.cc-347", "ok", "old"},
      {"an empty body is not stored", R"({"kind": 0, "headers": [["a", "b"]], "body": ""})", 0,
       kStateOk, DiffPackageParser::kFinished, "", "<absent>", "old"},
      {"a failed response is not stored",
       R"({"kind": 0, "headers": [[":status", "404"], ["a", "b"]], "body": "6f6b"})", 0, kStateOk,
       DiffPackageParser::kFinished, "", "<absent>", "old"},
      {"a patch whose base is absent",
       fine_page + R"(, {"kind": 1, "base": "https://shop.test/none.js", "headers": [["a", "b"]],
           "new_size": )" + size + R"(, "patch": ")" + patched_hex + R"("})",
       0, kStateOk, DiffPackageParser::kFinished, "diff-https://shop.test/none.js", "ok", "old"},
      {"a patch cut short",
       R"({"kind": 1, "base": "https://shop.test/base.js", "headers": [["a", "b"]], "new_size": )" +
           size + R"(, "patch": ")" + patched_hex.substr(0, patched_hex.size() / 2) + R"("})",
       0, kStateOk, DiffPackageParser::kFinished, "diff-patch", "<absent>", "old"},
      {"a patch answering 404",
       R"({"kind": 1, "base": "https://shop.test/base.js", "headers": [[":status", "404"], ["a", "b"]],
           "new_size": )" + size + R"(, "patch": ")" + patched_hex + R"("})",
       0, kStateOk, DiffPackageParser::kFinished, "", "<absent>", "old"},
      {"a patch of another bundle's resource",
       R"({"kind": 1, "base": "https://news.test/theirs.js", "headers": [["a", "b"]],
           "new_size": )" + size + R"(, "patch": ")" + patched_hex + R"("})",
       0, kStateOk, DiffPackageParser::kFinished, "diff-https://news.test/theirs.js",
       "<absent>", "old"},
      {"a delete of another bundle's resource",
       R"({"kind": 2, "url": "https://news.test/theirs.js", "base": ""}, )" + fine_page, 0,
       kStateOk, DiffPackageParser::kFinished, "", "ok", "old"},
      {"more bodies than URLs", fine_page + ", " + fine_page + ", " + fine_page, 0, kStateErrorData,
       DiffPackageParser::kFailed, "diff-url;diffpkg_parser.cc-", "ok", "old"},
      {"an item longer than allowed", fine_page, 10, kStateErrorData,
       DiffPackageParser::kFailed, "diff-v=", "<absent>", "old"},
      {"a patched size larger than allowed",
       R"({"kind": 1, "base": "https://shop.test/base.js", "headers": [["a", "b"]],
           "new_size": 100000, "patch": ")" + patched_hex + R"("})",
       60000, kStateErrorData, DiffPackageParser::kFailed,
       "diff-v=100000\n;diffpkg_parser.cc-390", "<absent>", "old"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Seed("https://shop.test/base.js", old_body, kBundle);
    Seed("https://news.test/theirs.js", old_body, kOtherBundle);
    // Deleting p before each case lets the page column tell whether this case stored a body there.
    Service().DeleteResourceSync("https://shop.test/p");
    const Bytes payload = Payload(R"({"items": [)" + c.items + "]}");
    ParseStats stats;
    DiffPackageParser parser(&stats, kBundle, {"https://shop.test/p", "https://shop.test/q"},
                             c.max_item_size);
    EXPECT_EQ(c.result, Feed(&parser, &stats, payload, {}, false));
    EXPECT_EQ(c.state, parser.state());
    // find returning 0 means the record starts with c.e. An empty c.e always matches, so the next
    // check is what proves that nothing was recorded.
    EXPECT_EQ(0u, stats.e.find(c.e)) << stats.e;
    EXPECT_EQ(*c.e != 0, stats.error_recorded);
    EXPECT_EQ(c.page, Served("https://shop.test/p"));
    EXPECT_EQ(std::string(c.base) == "old" ? old_body : c.base,
              Served("https://shop.test/base.js"));
    // No case may change the other bundle's resource, including the patch and the delete that name
    // it.
    EXPECT_EQ(old_body, Served("https://news.test/theirs.js"));
  }
}

// The cases are hand-written CBOR whose names say what their bytes hold, and they are appended
// straight to the parser with its back buffer set, without an item writer.
TEST_F(DiffPackageParserTest, PayloadFramingAndStates) {
  struct Case {
    const char* name;
    Bytes payload;
    ParseState result;
    int32_t state;
    const char* e;
  };
  const Case kCases[] = {
      {"no items", {0x80}, kStateOk, DiffPackageParser::kExpectPackageArray, ""},
      {"not an array", {0x41, 0x00}, kStateErrorData, DiffPackageParser::kExpectPackageArray,
       "diff-kStateErrorData;diffpkg_parser.cc-179"},
      {"an item that is not a byte string", {0x81, 0x01}, kStateErrorData,
       DiffPackageParser::kExpectItem, "diff-kStateErrorData;diffpkg_parser.cc-194"},
      {"an item cut short", {0x81, 0x45, 0x84}, kStateNeedMoreData, DiffPackageParser::kInItem,
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ParseStats stats;
    DiffPackageParser parser(&stats, kBundle, {});
    Bytes chunk(kMaxCborHeaderLength + c.payload.size());
    std::memcpy(chunk.data() + kMaxCborHeaderLength, c.payload.data(), c.payload.size());
    // The back buffer is the spare bytes in front of the data, as the item writer would name them.
    parser.SetBackBuffer(chunk.data(), kMaxCborHeaderLength);
    EXPECT_EQ(c.result, parser.Append(chunk.data() + kMaxCborHeaderLength, c.payload.size()));
    EXPECT_EQ(c.state, parser.state());
    EXPECT_EQ(c.e, stats.e);
  }

  // Data after the last item fails the package.
  ParseStats stats;
  DiffPackageParser parser(&stats, kBundle, {"https://shop.test/p"});
  const Bytes payload = Payload(
      R"({"items": [{"kind": 0, "url": "", "base": "", "headers": null, "body": "6f6b"}]})");
  EXPECT_EQ(kStateOk, Feed(&parser, &stats, payload, {}, false));
  EXPECT_EQ(DiffPackageParser::kFinished, parser.state());
  // One extra byte after a finished package is enough to fail it.
  Bytes more(kMaxCborHeaderLength + 1, 0);
  parser.SetBackBuffer(more.data(), kMaxCborHeaderLength);
  EXPECT_EQ(kStateErrorData, parser.Append(more.data() + kMaxCborHeaderLength, 1));
  EXPECT_EQ(DiffPackageParser::kFailed, parser.state());
}

// kStepBudget skipped items plus one stored body are more steps than one Append or ResumePending
// call may take, so the parser must pause and keep its unread bytes itself.
TEST_F(DiffPackageParserTest, StepBudgetKeepsTheRestOfTheWindow) {
  // Skipped items cost steps only: more of them than one call may take.
  const int kItems = DiffPackageParser::kStepBudget;
  std::string items;
  for (int i = 0; i < kItems; ++i)
    items += std::string(i ? ", " : "") + R"({"kind": 9, "headers": null})";
  items += R"(, {"kind": 0, "url": "", "base": "", "headers": [["a", "b"]], "body": "6f6b"})";
  const Bytes payload = Payload(R"({"items": [)" + items + "]}");

  // Straight: the call that spends the budget says "more" and keeps the
  // rest, which ResumePending takes up.
  {
    ParseStats stats;
    DiffPackageParser parser(&stats, kBundle, {"https://shop.test/p"});
    Bytes chunk(kMaxCborHeaderLength + payload.size());
    std::memcpy(chunk.data() + kMaxCborHeaderLength, payload.data(), payload.size());
    parser.SetBackBuffer(chunk.data(), kMaxCborHeaderLength);
    EXPECT_EQ(kStateNeedMoreData,
              parser.Append(chunk.data() + kMaxCborHeaderLength, payload.size()));
    EXPECT_TRUE(parser.HasPendingWork());
    // The pause comes before all the skipped items are read, so part of the payload is still held
    // by the parser.
    EXPECT_LT(parser.item_index(), static_cast<uint32_t>(kItems));
    // The caller's buffer may be reused at once.
    std::memset(chunk.data(), 0xEE, chunk.size());
    // Each item takes two steps, so the budget runs out once more.
    EXPECT_EQ(kStateNeedMoreData, parser.ResumePending());
    EXPECT_TRUE(parser.HasPendingWork());
    EXPECT_EQ(kStateOk, parser.ResumePending());
    EXPECT_FALSE(parser.HasPendingWork());
    EXPECT_EQ(static_cast<uint32_t>(kItems + 1), parser.item_index());
    EXPECT_EQ("ok", Served("https://shop.test/p"));
  }
  // Through the item writer, compressed, where the decoder must wait too.
  Service().DeleteResourceSync("https://shop.test/p");
  {
    ParseStats stats;
    DiffPackageParser parser(&stats, kBundle, {"https://shop.test/p"});
    // With a compressed item, Feed's repeat loop drives both the parser's resumes and the decoder
    // waiting behind them.
    EXPECT_EQ(kStateOk, Feed(&parser, &stats, payload, {}, true));
    EXPECT_EQ(DiffPackageParser::kFinished, parser.state());
    EXPECT_EQ("ok", Served("https://shop.test/p"));
    EXPECT_FALSE(stats.error_recorded) << stats.e;
  }
}

}  // namespace
}  // namespace drav::parser
