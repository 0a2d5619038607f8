// The CBOR layer against an independent oracle, Python's cbor2 (Debian
// python3-cbor2), run as a child process through testdata/cbor2_oracle.py:
// the examples of RFC 8949 Appendix A, headers our writer makes, and values
// cbor2 encodes, each read whole and in chunks cut everywhere.

#include <stdio.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "drav/common/drav_log.h"
#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/cbor_walker_for_testing.h"
#include "drav/drav_parser/cbor_writer.h"
#include "drav/drav_parser/parse_state.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"

namespace drav::parser::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs the oracle with `arguments` and `input`; its output lines.
testing::AssertionResult RunOracle(const std::vector<std::string>& arguments,
                                   const std::string& input,
                                   std::vector<std::string>* lines) {
  // The interpreter and the oracle script come first, then the caller's arguments; `input` goes to
  // the command through `options.input`, so a test can pipe hex lines or raw CBOR bytes to it.
  std::vector<std::string> argv = {KV_DRAV_PYTHON_WITH_CBOR2, KV_DRAV_CBOR2_ORACLE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  winsys::test::CommandOptions options;
  options.input = input;
  const winsys::test::CommandResult result = winsys::test::RunCommand(argv, options);
  // A nonzero exit turns into a failed AssertionResult that carries the oracle's error output. The
  // callers wrap RunOracle in ASSERT_TRUE, so the test stops before it reads any lines.
  if (result.exit_code != 0) {
    return testing::AssertionFailure()
           << "cbor2_oracle.py exited " << result.exit_code << ": " << result.err;
  }
  // `lines` is cleared first so it holds only this run's output. getline splits on newlines and
  // keeps a last line that has no newline; each test counts on one line per example or item.
  lines->clear();
  std::istringstream stream(result.out);
  for (std::string line; std::getline(stream, line);)
    lines->push_back(line);
  return testing::AssertionSuccess();
}

// Each item is described on its own, as a one-element list, so the texts pair one to one, by
// index, with the oracle's per-item lines.
std::vector<std::string> ItemTexts(const std::vector<CborItem>& items) {
  std::vector<std::string> texts;
  for (const CborItem& item : items)
    texts.push_back(DescribeItems({item}));
  return texts;
}

// A cut header is logged each time it is met; chunked walks meet many.
class QuietLog {
 public:
  // Log output goes to /dev/null while the object lives. The destructor resets the log output
  // before closing the file, so the log is never left writing to a closed FILE.
  QuietLog() : sink_(fopen("/dev/null", "w")) { SetLogOutputForTesting(sink_); }
  ~QuietLog() {
    SetLogOutputForTesting(nullptr);
    if (sink_)
      fclose(sink_);
  }

 private:
  FILE* const sink_;
};

// Reads `bytes` in chunks cut at every single position, with every byte a
// chunk of its own, and with `more` cut sets; each walk must equal `whole`.
void ExpectSameInEveryChunking(const Bytes& bytes,
                               const CborWalk& whole,
                               const std::string& label,
                               bool every_single_cut,
                               const std::vector<std::vector<size_t>>& more = {}) {
  // Cuts run from 0 to bytes.size() inclusive, so a walk whose first or last chunk is empty is
  // tried too. For 3 bytes the cuts are 0, 1, 2 and 3.
  if (every_single_cut) {
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      const CborWalk split = WalkCborInChunks(bytes.data(), bytes.size(), {cut});
      ASSERT_EQ(whole, split) << label << " cut at " << cut << ": " << DescribeWalk(split);
    }
  }
  // Cuts 1 to size-1 give one chunk per byte: 3 bytes give {1, 2}, three one-byte chunks. For 0 or
  // 1 bytes the list is empty and the walk is a single chunk.
  std::vector<size_t> every_byte;
  for (size_t cut = 1; cut < bytes.size(); ++cut)
    every_byte.push_back(cut);
  const CborWalk bytewise = WalkCborInChunks(bytes.data(), bytes.size(), every_byte);
  ASSERT_EQ(whole, bytewise) << label << " byte by byte: " << DescribeWalk(bytewise);
  // An ASSERT here returns only from this helper. The first mismatch skips the remaining chunkings
  // for this input, while the caller's loop goes on with the next input.
  for (const std::vector<size_t>& cuts : more) {
    const CborWalk split = WalkCborInChunks(bytes.data(), bytes.size(), cuts);
    ASSERT_EQ(whole, split) << label << " in " << cuts.size() + 1
                            << " chunks: " << DescribeWalk(split);
  }
}

// RFC 8949 Appendix A. The reader takes the definite-length items of major
// types 0, 2, 3, 4 and 5 in the shortest form. It refuses the others:
// negative integers, tags, simple values and floats decode but have a type
// no caller takes (kStateErrorData, the header consumed); an indefinite
// length never decodes (kStateNeedMoreData at its header, whatever follows),
// and neither does a half-precision float whose 16 bits are below 0x100,
// as the argument is then not in its shortest form.
struct RfcExample {
  const char* diagnostic;
  const char* hex;
  // The text DescribeItems gives for the items read, e.g. "A3 1 A2 2 3": an array header with its
  // count, then its children in order.
  const char* items;  // what the reader reads before it stops
  ParseState state;
  // When decoding fails, no item is read, so this stays at the item's start (0). Compare
  // reader_at.
  int item_at;    // where it stops; -1: at the end
  // This can pass item_at when a header was decoded but refused. For "-1000" (3903e7) item_at is 0
  // and reader_at is 3, the whole item. For the tag 24(...) (d818...) reader_at is 2: only the tag
  // header is consumed, not the tagged content.
  int reader_at;  // where its position stands then; -1: at the end
};

// These aliases name the three outcomes in the table's terms.
constexpr ParseState kOk = kStateOk;
constexpr ParseState kNotDecoded = kStateNeedMoreData;
constexpr ParseState kNotTaken = kStateErrorData;

// In a stopped walk both offsets can be past 0. In "[1, [2, 3], [_ 4, 5]]" the reader reads 83 01
// 82 02 03, five bytes, then stops at the indefinite 9f header. So item_at and reader_at are both
// 5.
const RfcExample kRfcExamples[] = {
    {"0", "00", "0", kOk, -1, -1},
    {"1", "01", "1", kOk, -1, -1},
    {"10", "0a", "10", kOk, -1, -1},
    {"23", "17", "23", kOk, -1, -1},
    {"24", "1818", "24", kOk, -1, -1},
    {"25", "1819", "25", kOk, -1, -1},
    {"100", "1864", "100", kOk, -1, -1},
    {"1000", "1903e8", "1000", kOk, -1, -1},
    {"1000000", "1a000f4240", "1000000", kOk, -1, -1},
    {"1000000000000", "1b000000e8d4a51000", "1000000000000", kOk, -1, -1},
    {"18446744073709551615", "1bffffffffffffffff", "18446744073709551615", kOk, -1, -1},
    {"18446744073709551616", "c249010000000000000000", "", kNotTaken, 0, 1},
    {"-18446744073709551616", "3bffffffffffffffff", "", kNotTaken, 0, 9},
    {"-18446744073709551617", "c349010000000000000000", "", kNotTaken, 0, 1},
    {"-1", "20", "", kNotTaken, 0, 1},
    {"-10", "29", "", kNotTaken, 0, 1},
    {"-100", "3863", "", kNotTaken, 0, 2},
    {"-1000", "3903e7", "", kNotTaken, 0, 3},
    {"0.0", "f90000", "", kNotDecoded, 0, 0},
    {"-0.0", "f98000", "", kNotTaken, 0, 3},
    {"1.0", "f93c00", "", kNotTaken, 0, 3},
    {"1.1", "fb3ff199999999999a", "", kNotTaken, 0, 9},
    {"1.5", "f93e00", "", kNotTaken, 0, 3},
    {"65504.0", "f97bff", "", kNotTaken, 0, 3},
    {"100000.0", "fa47c35000", "", kNotTaken, 0, 5},
    {"3.4028234663852886e+38", "fa7f7fffff", "", kNotTaken, 0, 5},
    {"1.0e+300", "fb7e37e43c8800759c", "", kNotTaken, 0, 9},
    {"5.960464477539063e-8", "f90001", "", kNotDecoded, 0, 0},
    {"0.00006103515625", "f90400", "", kNotTaken, 0, 3},
    {"-4.0", "f9c400", "", kNotTaken, 0, 3},
    {"-4.1", "fbc010666666666666", "", kNotTaken, 0, 9},
    {"Infinity (half)", "f97c00", "", kNotTaken, 0, 3},
    {"NaN (half)", "f97e00", "", kNotTaken, 0, 3},
    {"-Infinity (half)", "f9fc00", "", kNotTaken, 0, 3},
    {"Infinity (single)", "fa7f800000", "", kNotTaken, 0, 5},
    {"NaN (single)", "fa7fc00000", "", kNotTaken, 0, 5},
    {"-Infinity (single)", "faff800000", "", kNotTaken, 0, 5},
    {"Infinity (double)", "fb7ff0000000000000", "", kNotTaken, 0, 9},
    {"NaN (double)", "fb7ff8000000000000", "", kNotTaken, 0, 9},
    {"-Infinity (double)", "fbfff0000000000000", "", kNotTaken, 0, 9},
    {"false", "f4", "", kNotTaken, 0, 1},
    {"true", "f5", "", kNotTaken, 0, 1},
    {"null", "f6", "", kNotTaken, 0, 1},
    {"undefined", "f7", "", kNotTaken, 0, 1},
    {"simple(16)", "f0", "", kNotTaken, 0, 1},
    {"simple(255)", "f8ff", "", kNotTaken, 0, 2},
    {"0(\"2013-03-21T20:04:00Z\")", "c074323031332d30332d32315432303a30343a30305a", "", kNotTaken,
     0, 1},
    {"1(1363896240)", "c11a514b67b0", "", kNotTaken, 0, 1},
    {"1(1363896240.5)", "c1fb41d452d9ec200000", "", kNotTaken, 0, 1},
    {"23(h'01020304')", "d74401020304", "", kNotTaken, 0, 1},
    {"24(h'6449455446')", "d818456449455446", "", kNotTaken, 0, 2},
    {"32(\"http://www.example.com\")", "d82076687474703a2f2f7777772e6578616d706c652e636f6d", "",
     kNotTaken, 0, 2},
    {"h''", "40", "h''", kOk, -1, -1},
    {"h'01020304'", "4401020304", "h'01020304'", kOk, -1, -1},
    {"\"\"", "60", "\"\"", kOk, -1, -1},
    {"\"a\"", "6161", "\"a\"", kOk, -1, -1},
    {"\"IETF\"", "6449455446", "\"IETF\"", kOk, -1, -1},
    {"\"\\\"\\\\\"", "62225c", "\"\\x22\\x5c\"", kOk, -1, -1},
    {"\"\\u00fc\"", "62c3bc", "\"\\xc3\\xbc\"", kOk, -1, -1},
    {"\"\\u6c34\"", "63e6b0b4", "\"\\xe6\\xb0\\xb4\"", kOk, -1, -1},
    {"\"\\ud800\\udd51\"", "64f0908591", "\"\\xf0\\x90\\x85\\x91\"", kOk, -1, -1},
    {"[]", "80", "A0", kOk, -1, -1},
    {"[1, 2, 3]", "83010203", "A3 1 2 3", kOk, -1, -1},
    {"[1, [2, 3], [4, 5]]", "8301820203820405", "A3 1 A2 2 3 A2 4 5", kOk, -1, -1},
    {"[1, 2, 3, ..., 25]", "98190102030405060708090a0b0c0d0e0f101112131415161718181819",
     "A25 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25", kOk, -1, -1},
    {"{}", "a0", "M0", kOk, -1, -1},
    {"{1: 2, 3: 4}", "a201020304", "M2 1 2 3 4", kOk, -1, -1},
    {"{\"a\": 1, \"b\": [2, 3]}", "a26161016162820203", "M2 \"a\" 1 \"b\" A2 2 3", kOk, -1, -1},
    {"[\"a\", {\"b\": \"c\"}]", "826161a161626163", "A2 \"a\" M1 \"b\" \"c\"", kOk, -1, -1},
    {"{\"a\": \"A\", \"b\": \"B\", \"c\": \"C\", \"d\": \"D\", \"e\": \"E\"}",
     "a56161614161626142616361436164614461656145",
     "M5 \"a\" \"A\" \"b\" \"B\" \"c\" \"C\" \"d\" \"D\" \"e\" \"E\"", kOk, -1, -1},
    {"(_ h'0102', h'030405')", "5f42010243030405ff", "", kNotDecoded, 0, 0},
    {"(_ \"strea\", \"ming\")", "7f657374726561646d696e67ff", "", kNotDecoded, 0, 0},
    {"[_ ]", "9fff", "", kNotDecoded, 0, 0},
    {"[_ 1, [2, 3], [_ 4, 5]]", "9f018202039f0405ffff", "", kNotDecoded, 0, 0},
    {"[_ 1, [2, 3], [4, 5]]", "9f01820203820405ff", "", kNotDecoded, 0, 0},
    {"[1, [2, 3], [_ 4, 5]]", "83018202039f0405ff", "A3 1 A2 2 3", kNotDecoded, 5, 5},
    {"[1, [_ 2, 3], [4, 5]]", "83019f0203ff820405", "A3 1", kNotDecoded, 2, 2},
    {"[_ 1, 2, 3, ..., 25]", "9f0102030405060708090a0b0c0d0e0f101112131415161718181819ff", "",
     kNotDecoded, 0, 0},
    {"{_ \"a\": 1, \"b\": [_ 2, 3]}", "bf61610161629f0203ffff", "", kNotDecoded, 0, 0},
    {"[\"a\", {_ \"b\": \"c\"}]", "826161bf61626163ff", "A2 \"a\"", kNotDecoded, 3, 3},
    {"{_ \"Fun\": true, \"Amt\": -2}", "bf6346756ef563416d7421ff", "", kNotDecoded, 0, 0},
};

TEST(CborRfcExamples, ReadAsTheTableSaysWholeAndInEveryChunking) {
  QuietLog quiet;
  for (const RfcExample& example : kRfcExamples) {
    const Bytes bytes = FromHex(example.hex);
    const CborWalk whole = WalkCbor(bytes.data(), bytes.size());
    // A -1 in the table stands for this end offset. `end` is uint64_t so that both arms of each
    // conditional below compare with the walk's offsets as one type.
    const uint64_t end = bytes.size();
    EXPECT_EQ(example.items, DescribeItems(whole.items)) << example.diagnostic;
    EXPECT_EQ(example.state, whole.state) << example.diagnostic;
    EXPECT_EQ(example.item_at < 0 ? end : example.item_at, whole.item_offset) << example.diagnostic;
    EXPECT_EQ(example.reader_at < 0 ? end : example.reader_at, whole.reader_offset)
        << example.diagnostic;
    // The items read re-encode to the bytes they came from.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + whole.item_offset), EncodeItems(whole.items))
        << example.diagnostic;
    // The examples are at most a few dozen bytes, so every single cut is tried as well.
    ExpectSameInEveryChunking(bytes, whole, example.diagnostic, true);
  }
}

TEST(CborRfcExamples, Cbor2DecodesEachAsOneItemAndAgreesWithTheTable) {
  std::string input;
  // All examples go to one oracle run, one hex line each. The oracle answers with one line per
  // example in the same order, so the count check lets lines[i] pair with kRfcExamples[i].
  for (const RfcExample& example : kRfcExamples)
    input += std::string(example.hex) + "\n";
  std::vector<std::string> lines;
  ASSERT_TRUE(RunOracle({"describe"}, input, &lines));
  ASSERT_EQ(std::size(kRfcExamples), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const RfcExample& example = kRfcExamples[i];
    // This is the example's length in bytes. "1903e8" gives "3", so the expected line starts "3 3
    // ".
    const std::string size = std::to_string(strlen(example.hex) / 2);
    // Every example is exactly one well-formed item.
    const std::string whole = size + " " + size + " ";
    ASSERT_EQ(whole, lines[i].substr(0, whole.size())) << example.diagnostic;
    // What the reader takes, cbor2 decodes to the same items.
    if (example.state == kStateOk) {
      EXPECT_EQ(example.items, lines[i].substr(whole.size())) << example.diagnostic;
    }
  }
}

// Items written with EncodeCborHeader: every length of argument for every
// type, strings of every header length, and arrays and maps holding them.
std::vector<CborItem> WriterItems() {
  std::vector<CborItem> items;
  // These arguments sit on both sides of each header width boundary: 23/24, 0xFF/0x100,
  // 0xFFFF/0x10000, 0xFFFFFFFF/0x100000000, and the top of the 64-bit range. The writer has to
  // pick each width exactly.
  const uint64_t kArguments[] = {
      0,       1,          23,          24,      0xFF,         0x100,          0xFFFF,
      0x10000, 0xFFFFFFFF, 0x100000000, 1000000, 0xE8D4A51000, UINT64_MAX - 1, UINT64_MAX};
  for (uint64_t argument : kArguments)
    items.push_back({0, argument, ""});
  const uint64_t kLengths[] = {0, 1, 23, 24, 255, 256, 65535, 65536};
  for (uint64_t length : kLengths) {
    std::string bytes;
    // The byte pattern mixes in `length`, so byte strings of different lengths differ in content
    // as well as size. Text strings cycle through 'a' to 'z'.
    for (uint64_t i = 0; i < length; ++i)
      bytes += static_cast<char>((i * 7 + length) & 0xFF);
    items.push_back({2, length, bytes});
    std::string text;
    for (uint64_t i = 0; i < length; ++i)
      text += static_cast<char>('a' + i % 26);
    items.push_back({3, length, text});
  }
  // These are the RFC string examples' bytes joined by spaces: 14 bytes of valid UTF-8 in one text
  // string.
  const std::string kUtf8 = "\x22\x5c \xc3\xbc \xe6\xb0\xb4 \xf0\x90\x85\x91";
  items.push_back({3, kUtf8.size(), kUtf8});
  // Items are flat and in pre-order: each container header is followed by its children. An array
  // of `count` holds `count` integers; a map of `count` holds 2 * count items, key then value. The
  // 65536 map therefore adds 131072 items.
  const uint64_t kCounts[] = {0, 1, 23, 24, 256, 65536};
  for (uint64_t count : kCounts) {
    items.push_back({4, count, ""});
    for (uint64_t i = 0; i < count; ++i)
      items.push_back({0, i * 3, ""});
    items.push_back({5, count, ""});
    for (uint64_t i = 0; i < count; ++i) {
      const std::string key = "k" + std::to_string(i);
      items.push_back({3, key.size(), key});
      items.push_back({0, i, ""});
    }
  }
  // [{"a": [h'00', 2]}, []]
  items.insert(items.end(), {{4, 2, ""},
                             {5, 1, ""},
                             {3, 1, "a"},
                             {4, 2, ""},
                             {2, 1, std::string(1, '\0')},
                             {0, 2, ""},
                             {4, 0, ""}});
  // The whole list encodes as a sequence of top-level items, with no outer container.
  return items;
}

TEST(CborWriterAgainstCbor2, Cbor2ReadsWhatTheWriterWroteAndWritesTheSameBytes) {
  const std::vector<CborItem> items = WriterItems();
  // The raw bytes go to the oracle unchanged. Its "events" answer is one line per item, in order,
  // plus a final line about re-encoding.
  const Bytes bytes = EncodeItems(items);
  std::vector<std::string> lines;
  ASSERT_TRUE(RunOracle({"events"}, std::string(bytes.begin(), bytes.end()), &lines));
  ASSERT_FALSE(lines.empty());
  // cbor2's own encoding of what it decoded is byte for byte ours: every
  // header is in the shortest form.
  EXPECT_EQ("reencoded same", lines.back());
  // The final status line is dropped so that the remaining lines pair one to one with ItemTexts.
  lines.pop_back();
  const std::vector<std::string> expected = ItemTexts(items);
  ASSERT_EQ(expected.size(), lines.size());
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(expected[i], lines[i]) << "item " << i;
}

TEST(CborReaderAgainstCbor2, ReadsWhatCbor2WroteWholeAndInChunks) {
  QuietLog quiet;
  for (int seed : {1, 2, 3}) {
    std::vector<std::string> lines;
    // The oracle's first line is the hex of what cbor2 encoded; each line after it describes one
    // item.
    ASSERT_TRUE(RunOracle({"generate", std::to_string(seed), "120"}, "", &lines));
    ASSERT_GE(lines.size(), 2u);
    const Bytes bytes = FromHex(lines[0]);
    const std::vector<std::string> expected(lines.begin() + 1, lines.end());
    const std::string label = "seed " + std::to_string(seed);

    const CborWalk whole = WalkCbor(bytes.data(), bytes.size());
    ASSERT_EQ(kStateOk, whole.state) << label << ": " << DescribeWalk(whole);
    // `consumed` equal to the size shows the whole buffer was read as complete items, with no
    // partial item left at the end.
    EXPECT_EQ(bytes.size(), whole.consumed) << label;
    const std::vector<std::string> texts = ItemTexts(whole.items);
    ASSERT_EQ(expected.size(), texts.size()) << label;
    for (size_t i = 0; i < texts.size(); ++i)
      ASSERT_EQ(expected[i], texts[i]) << label << " item " << i;

    // Fixed chunk sizes around the 9 spare bytes, and cuts at random.
    std::vector<std::vector<size_t>> chunkings;
    // The cuts fall at multiples of `step` below the size. When `step` is not below the size, the
    // list is empty and the walk is one chunk.
    for (size_t step : {2, 3, 5, 8, 9, 10, 17, 4096}) {
      std::vector<size_t> cuts;
      for (size_t cut = step; cut < bytes.size(); cut += step)
        cuts.push_back(cut);
      chunkings.push_back(cuts);
    }
    // The generator is seeded with the same seed the oracle got, so each seed's random cuts repeat
    // from run to run. Each chunking has 1 to 200 cuts, each in 0..size; cuts may repeat and come
    // in any order.
    std::mt19937_64 random(seed);
    for (int i = 0; i < 20; ++i) {
      std::vector<size_t> cuts(1 + random() % 200);
      for (size_t& cut : cuts)
        cut = random() % (bytes.size() + 1);
      chunkings.push_back(cuts);
    }
    // The per-position single cuts are skipped here. Only the byte-by-byte walk and the chunkings
    // listed above run.
    ExpectSameInEveryChunking(bytes, whole, label, false, chunkings);
  }
}

}  // namespace
}  // namespace drav::parser::test
