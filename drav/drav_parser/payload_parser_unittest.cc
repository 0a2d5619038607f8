/*
 * Tests PayloadParser's leftover protocol: which errors SetBackBuffer, SaveRemain and BeginWindow
 * record and how they leave the parser failed, whether kept bytes survive the overwriting and
 * freeing of the buffer they were saved in, whether carried bytes away from the data are refused,
 * and whether a CBOR sequence split at any byte reads the same values.
 */
#include "drav/drav_parser/payload_parser.h"

#include <cstring>
#include <string>
#include <vector>

#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/drav_package_parser.h"
#include "drav/drav_parser/payload_parser_for_testing.h"
#include "gtest/gtest.h"

namespace drav::parser {
namespace {

using test::EncodeUnsignedSequence;
using test::UnsignedListParser;
using Bytes = std::vector<uint8_t>;

// A parser that only exercises the base: Append opens the window and keeps
// all of it as leftover.
class KeepAllParser : public PayloadParser {
 public:
  explicit KeepAllParser(ParseStats* stats) : PayloadParser(stats, "bundle", "") {}

  // Every call ends with kStateNeedMoreData and the whole window as leftover, so `seen` on the
  // next call shows exactly what was carried; a window longer than a CBOR header cannot be kept.
  ParseState Append(const uint8_t* data, uint64_t length) override {
    const ParseState opened = BeginWindow(data, length, &reader_);
    if (opened != kStateOk)
      return opened;
    seen.assign(reader_.data(), reader_.data() + reader_.size());
    return SaveRemain(reader_) ? kStateNeedMoreData : kStateBufferCapbilityError;
  }

  Bytes seen;

 private:
  CborReader reader_{nullptr, 0};
};

TEST(PayloadParserTest, LeftoverErrorsAreRecordedAndStopTheParser) {
  struct Case {
    const char* name;
    uint64_t first_append;  // bytes appended, all kept as leftover
    uint64_t first_back;    // back buffer in front of the first append
    uint64_t second_back;   // back buffer named before the second append
    ParseState first_result;
    ParseState second_result;
    const char* error;  // the record's e, before the location
  };
  // In "rest longer than back buffer", 12 bytes do not fit 9, so SaveRemain fails; BeginWindow had
  // already cleared the leftover, so the second append runs normally. In "leftover does not fit
  // the next buffer", 3 kept bytes need a buffer larger than 3, so SetBackBuffer fails and the
  // parser is broken.
  const Case kCases[] = {
      {"fits", 3, 9, 9, kStateNeedMoreData, kStateNeedMoreData, ""},
      {"rest longer than back buffer", 12, 9, 9, kStateBufferCapbilityError,
       kStateNeedMoreData, "back-buf1"},
      {"rest longer than a header", 10, 16, 16, kStateBufferCapbilityError,
       kStateNeedMoreData, "back-buf1"},
      {"no back buffer for the rest", 3, 0, 9, kStateBufferCapbilityError,
       kStateNeedMoreData, "back-null1"},
      {"leftover does not fit the next buffer", 3, 9, 3, kStateNeedMoreData,
       kStateBufferCapbilityError, "back-buf"},
      {"nothing kept needs no buffer", 0, 0, 9, kStateNeedMoreData,
       kStateNeedMoreData, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ParseStats stats;
    KeepAllParser parser(&stats);
    // The 16 bytes in front of the data let any back buffer of up to 16 bytes lie inside the chunk
    // and end exactly at `data`.
    Bytes chunk(16 + c.first_append);
    for (size_t i = 0; i < chunk.size(); ++i)
      chunk[i] = static_cast<uint8_t>(i);
    uint8_t* data = chunk.data() + 16;
    if (c.first_back)
      parser.SetBackBuffer(data - c.first_back, c.first_back);
    EXPECT_EQ(c.first_result, parser.Append(data, c.first_append));

    // The second data also sits 16 bytes into its own buffer, so the second_back bytes named in
    // front of it lie inside that buffer.
    Bytes next(16 + 2, 0xEE);
    uint8_t* next_data = next.data() + 16;
    parser.SetBackBuffer(next_data - c.second_back, c.second_back);
    EXPECT_EQ(c.second_result, parser.Append(next_data, 2));
    // Only the part of the record before ';' is compared, because the part after it holds the
    // source location.
    const std::string e = stats.e.substr(0, stats.e.find(';'));
    EXPECT_EQ(c.error, e);
    if (*c.error) {
      EXPECT_EQ("back", stats.error_module);
      EXPECT_EQ(0u, stats.e.find(std::string(c.error) + ";payload_parser.cc-")) << stats.e;
    }
  }
}

// Three bytes are kept from a buffer that is then overwritten with 0x55 and freed; the next window
// must still begin 0xA1 0xA2 0xA3, which only the base's own copy can supply.
TEST(PayloadParserTest, LeftoverSurvivesTheBufferItWasSavedIn) {
  ParseStats stats;
  KeepAllParser parser(&stats);
  Bytes* first = new Bytes(9 + 3);
  (*first)[9] = 0xA1;
  (*first)[10] = 0xA2;
  (*first)[11] = 0xA3;
  parser.SetBackBuffer(first->data(), 9);
  ASSERT_EQ(kStateNeedMoreData, parser.Append(first->data() + 9, 3));
  EXPECT_EQ(3u, parser.leftover());
  // The buffer that held the kept bytes is overwritten and freed before
  // the next one is named, as a finished item's decompression buffer is.
  std::memset(first->data(), 0x55, first->size());
  delete first;

  // Nine spare bytes come before the new data; with a leftover of 3, the carried bytes are written
  // at indexes 6 to 8, right before 0xB1.
  Bytes second = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB1, 0xB2};
  ASSERT_TRUE(parser.SetBackBuffer(second.data(), 9));
  ASSERT_EQ(kStateNeedMoreData, parser.Append(second.data() + 9, 2));
  EXPECT_EQ((Bytes{0xA1, 0xA2, 0xA3, 0xB1, 0xB2}), parser.seen);
  EXPECT_FALSE(stats.error_recorded) << stats.e;
}

TEST(PayloadParserTest, CarriedBytesThatAreNotInFrontOfTheDataFail) {
  ParseStats stats;
  KeepAllParser parser(&stats);
  Bytes chunk(9 + 2, 7);
  parser.SetBackBuffer(chunk.data(), 9);
  ASSERT_EQ(kStateNeedMoreData, parser.Append(chunk.data() + 9, 2));
  // Data elsewhere, without naming the bytes in front of it.
  Bytes other(20, 1);
  // The two kept bytes require the named back buffer to end at other.data() + 10, but it still
  // ends at chunk.data() + 9, so BeginWindow records the gap and breaks the parser.
  EXPECT_EQ(kStateBufferCapbilityError, parser.Append(other.data() + 10, 2));
  EXPECT_EQ("back-gap", stats.e.substr(0, stats.e.find(';')));
  // The parser stays failed.
  EXPECT_EQ(kStateBufferCapbilityError, parser.Append(other.data() + 10, 2));
}

// Cutting at every offset splits each multi-byte header, such as the nine bytes of ~0ull, at each
// of its positions, so SaveRemain and BeginWindow must rejoin every kind of cut.
TEST(PayloadParserTest, CborSequenceSplitAtEveryByteReadsTheSame) {
  // The values sit on both sides of each change in the shortest encoding, so the headers take 1,
  // 2, 3, 5 and 9 bytes.
  const std::vector<uint64_t> values = {0,          23,         24,      255,       256,
                                        65535,      65536,      1u << 31, 0xFFFFFFFFull,
                                        1ull << 32, ~0ull,      7};
  const Bytes encoded = EncodeUnsignedSequence(values);
  for (size_t cut = 0; cut <= encoded.size(); ++cut) {
    SCOPED_TRACE(cut);
    ParseStats stats;
    UnsignedListParser parser(&stats, values.size());
    // Each piece sits in its own buffer with nine spare bytes in front.
    Bytes a(9 + cut), b(9 + encoded.size() - cut);
    std::memcpy(a.data() + 9, encoded.data(), cut);
    std::memcpy(b.data() + 9, encoded.data() + cut, encoded.size() - cut);
    parser.SetBackBuffer(a.data(), 9);
    const ParseState first = parser.Append(a.data() + 9, cut);
    // Only a cut at the very end delivers the last value, the one-byte 7, in the first piece; any
    // earlier cut leaves at least one value unread.
    ASSERT_EQ(cut == encoded.size() ? kStateOk : kStateNeedMoreData, first);
    if (first == kStateNeedMoreData) {
      parser.SetBackBuffer(b.data(), 9);
      ASSERT_EQ(kStateOk, parser.Append(b.data() + 9, encoded.size() - cut));
    }
    EXPECT_EQ(values, parser.values());
    EXPECT_FALSE(stats.error_recorded) << stats.e;
  }
}

}  // namespace
}  // namespace drav::parser
