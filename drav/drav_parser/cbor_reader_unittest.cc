/*
 * Tests CborReader with gtest. Each test builds a window from hex text and checks the returned
 * header or state, the out values, the position and, where one is set, the owner's consumed
 * counter. Table-driven cases cover DecodeHeader's shortest-form and cut rules, ReadCBORHeader
 * rewinding or keeping a header, and ReadBytes choosing between its outcomes. Other tests follow a
 * cut header carried into the next chunk's spare bytes, capture the log lines of both
 * ReadCBORHeader failures, and check the bounds of a null or exhausted window.
 */
#include "drav/drav_parser/cbor_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include "drav/drav_parser/cbor_walker_for_testing.h"
#include "drav/common/drav_log_capture_for_testing.h"
#include "gtest/gtest.h"

namespace drav::parser {
namespace {

using test::FromHex;
using Bytes = std::vector<uint8_t>;

TEST(CborReaderDecodeHeader, TakesShortestDefiniteHeadersOnly) {
  struct Case {
    const char* hex;
    int major_type;
    uint64_t argument;
    int length;
    uint64_t position;  // after the call
  };
  // The position column shows how far decoding got. "1817" ends at 2 because the argument bytes
  // are read before the shortest-form check, while "18" and "1d00" stop at 1. Trailing bytes such
  // as 0x0b in "0a0b" or 0xff in "9fff" stay unread.
  const Case kCases[] = {
      {"", -1, 0, 0, 0},
      {"00", 0, 0, 1, 1},
      {"0a0b", 0, 10, 1, 1},
      {"17", 0, 23, 1, 1},
      {"1818", 0, 24, 2, 2},
      {"18ff", 0, 255, 2, 2},
      {"190100", 0, 256, 3, 3},
      {"19ffff", 0, 0xFFFF, 3, 3},
      {"1a00010000", 0, 0x10000, 5, 5},
      {"1affffffff", 0, 0xFFFFFFFF, 5, 5},
      {"1b0000000100000000", 0, 0x100000000, 9, 9},
      {"1bffffffffffffffff", 0, UINT64_MAX, 9, 9},
      {"45", 2, 5, 1, 1},  // the string's bytes are not the header's
      {"7818", 3, 24, 2, 2},
      {"8301", 4, 3, 1, 1},
      {"b90100", 5, 256, 3, 3},
      // Types no caller accepts still decode.
      {"20", 1, 0, 1, 1},
      {"c0", 6, 0, 1, 1},
      {"f4", 7, 20, 1, 1},
      {"fb3ff199999999999a", 7, 0x3FF199999999999A, 9, 9},
      // Not in the shortest form: the argument bytes were read.
      {"1817", -1, 0, 0, 2},
      {"1800", -1, 0, 0, 2},
      {"1900ff", -1, 0, 0, 3},
      {"1a0000ffff", -1, 0, 0, 5},
      {"1b00000000ffffffff", -1, 0, 0, 9},
      {"f90000", -1, 0, 0, 3},  // a half-precision 0.0
      // Cut: only the initial byte was read.
      {"18", -1, 0, 0, 1},
      {"1901", -1, 0, 0, 1},
      {"1a000100", -1, 0, 0, 1},
      {"1b00000001000000", -1, 0, 0, 1},
      // Reserved and indefinite.
      {"1c", -1, 0, 0, 1},
      {"1d00", -1, 0, 0, 1},
      {"1e", -1, 0, 0, 1},
      {"1f", -1, 0, 0, 1},
      {"5f", -1, 0, 0, 1},
      {"7f", -1, 0, 0, 1},
      {"9fff", -1, 0, 0, 1},
      {"bf", -1, 0, 0, 1},
  };
  // Each case gets a fresh reader, so a position left by one case never carries into the next.
  for (const Case& c : kCases) {
    const Bytes bytes = FromHex(c.hex);
    CborReader reader(bytes.data(), bytes.size());
    const CborHeader header = reader.DecodeHeader();
    EXPECT_EQ(c.major_type, header.major_type) << c.hex;
    EXPECT_EQ(c.argument, header.argument) << c.hex;
    EXPECT_EQ(c.length, header.length) << c.hex;
    EXPECT_EQ(c.position, reader.position()) << c.hex;
  }
}

TEST(CborReaderReadCBORHeader, GivesBackWhatItCannotDecodeAndKeepsAWrongType) {
  // The sentinel shows that the argument out is written only on kStateOk.
  constexpr uint64_t kUntouched = 777;
  struct Case {
    const char* hex;
    CborMajorType expected;
    ParseState result;
    uint64_t argument;
    int header_length;
    uint64_t position;
  };
  // "9f01ff" consumes its initial byte and is rewound to 0. "45" keeps its wrong-type header
  // consumed, at position 1. "1903e8" still reports a header length of 3 on error.
  const Case kCases[] = {
      {"", CborMajorType::kArray, kStateNeedMoreData, kUntouched, 0, 0},
      {"1901", CborMajorType::kUnsigned, kStateNeedMoreData, kUntouched, 0, 0},
      {"1817", CborMajorType::kUnsigned, kStateNeedMoreData, kUntouched, 0, 0},
      {"1900ff", CborMajorType::kUnsigned, kStateNeedMoreData, kUntouched, 0, 0},
      {"1f", CborMajorType::kUnsigned, kStateNeedMoreData, kUntouched, 0, 0},
      {"9f01ff", CborMajorType::kArray, kStateNeedMoreData, kUntouched, 0, 0},
      {"1818", CborMajorType::kUnsigned, kStateOk, 24, 2, 2},
      {"190100", CborMajorType::kUnsigned, kStateOk, 256, 3, 3},
      {"5a00010000", CborMajorType::kByteString, kStateOk, 0x10000, 5, 5},
      {"6449455446", CborMajorType::kTextString, kStateOk, 4, 1, 1},
      {"a1", CborMajorType::kMap, kStateOk, 1, 1, 1},
      {"45", CborMajorType::kArray, kStateErrorData, kUntouched, 1, 1},
      {"20", CborMajorType::kUnsigned, kStateErrorData, kUntouched, 1, 1},
      {"1903e8", CborMajorType::kTextString, kStateErrorData, kUntouched, 3, 3},
  };
  for (const Case& c : kCases) {
    const Bytes bytes = FromHex(c.hex);
    CborReader reader(bytes.data(), bytes.size());
    uint64_t argument = kUntouched;
    // A sentinel that every case overwrites: with 0 when nothing decodes, with the length
    // otherwise.
    int header_length = -5;
    EXPECT_EQ(c.result, reader.ReadCBORHeader(c.expected, &argument, &header_length)) << c.hex;
    EXPECT_EQ(c.argument, argument) << c.hex;
    EXPECT_EQ(c.header_length, header_length) << c.hex;
    EXPECT_EQ(c.position, reader.position()) << c.hex;
  }
}

TEST(CborReaderReadCBORHeader, LogsBothFailures) {
  // 0x45 is the header of a five-byte byte string and is the wrong type for kArray; "1901" after
  // it is a cut two-byte argument.
  const Bytes bytes = FromHex("45 1901");
  CborReader reader(bytes.data(), bytes.size());
  uint64_t argument = 0;
  drav::test::DravLogCapture capture;
  EXPECT_EQ(kStateErrorData, reader.ReadCBORHeader(CborMajorType::kArray, &argument));
  EXPECT_EQ(kStateNeedMoreData, reader.ReadCBORHeader(CborMajorType::kUnsigned, &argument));
  // The first call kept its byte; the second consumed 0x19 and was rewound to 1.
  EXPECT_EQ(1u, reader.position());
  // expected_type=0 is the int value of kUnsigned, which the second call passed.
  const std::vector<std::string> expected = {
      "cbor ReadCBORHeader type kByteString, expected kArray",
      "",  // the message ends with its own line break
      "cbor ReadCBORHeader back expected_type=0",
  };
  EXPECT_EQ(expected, capture.Lines());
}

TEST(CborReader, CountsEveryConsumedByteOnTheOwnersCounter) {
  // 256, "abc", then a cut header.
  const Bytes bytes = FromHex("190100 63616263 18");
  CborReader reader(bytes.data(), bytes.size());
  // Starting at 100 shows that the reader adds to the owner's counter rather than overwriting it.
  uint64_t consumed = 100;
  reader.set_consumed(&consumed);
  uint64_t argument = 0;
  ASSERT_EQ(kStateOk, reader.ReadCBORHeader(CborMajorType::kUnsigned, &argument));
  // 100 plus the three-byte header "190100".
  EXPECT_EQ(103u, consumed);
  ASSERT_EQ(kStateOk, reader.ReadCBORHeader(CborMajorType::kTextString, &argument));
  ASSERT_EQ(3u, argument);
  EXPECT_EQ(0, memcmp("abc", reader.current(), 3));
  EXPECT_TRUE(reader.Advance(3));
  // 103 plus the one-byte header 0x63 plus the three string bytes skipped by Advance.
  EXPECT_EQ(107u, consumed);
  // The cut header's initial byte was consumed and given back; the counter
  // is not corrected.
  EXPECT_EQ(kStateNeedMoreData, reader.ReadCBORHeader(CborMajorType::kUnsigned, &argument));
  EXPECT_EQ(7u, reader.position());
  // Position 7 is 3 + 1 + 3. The 0x18 initial byte was counted before the rewind, giving 108.
  EXPECT_EQ(108u, consumed);

  // Reset keeps the counter; clearing it stops the counting.
  const Bytes more = FromHex("0001");
  reader.Reset(more.data(), more.size());
  EXPECT_EQ(0u, reader.position());
  ASSERT_EQ(kStateOk, reader.ReadCBORHeader(CborMajorType::kUnsigned, &argument));
  // The new window's one-byte header 0x00 adds one to the 108 kept across Reset.
  EXPECT_EQ(109u, consumed);
  reader.set_consumed(nullptr);
  ASSERT_EQ(kStateOk, reader.ReadCBORHeader(CborMajorType::kUnsigned, &argument));
  EXPECT_EQ(109u, consumed);
}

TEST(CborReaderReadBytes, CopiesWhatTheWindowAndTheBufferAllow) {
  struct Case {
    uint64_t rest;
    uint64_t capacity;
    uint64_t wanted;
    ParseState result;
    uint64_t count;
  };
  // The {5, 0, 3} case has rest above capacity 0, so nothing is taken and the result is
  // kStateNeedMoreBuffer. The {0, 4, 4} case takes the else branch and gives kStateNeedMoreData
  // with a count of 0.
  const Case kCases[] = {
      {4, 10, 10, kStateNeedMoreData, 4},   {20, 10, 12, kStateNeedMoreBuffer, 10},
      {20, 10, 10, kStateOk, 10},           {20, 10, 5, kStateOk, 5},
      {10, 10, 12, kStateNeedMoreData, 10}, {10, 10, 10, kStateOk, 10},
      {0, 4, 4, kStateNeedMoreData, 0},     {5, 10, 0, kStateOk, 0},
      {5, 0, 3, kStateNeedMoreBuffer, 0},
  };
  // Bytes past capacity keep 0xEE, showing that neither the clearing nor the copy writes beyond
  // capacity.
  constexpr uint64_t kGuard = 4;
  for (const Case& c : kCases) {
    const std::string label = "rest " + std::to_string(c.rest) + " capacity " +
                              std::to_string(c.capacity) + " wanted " + std::to_string(c.wanted);
    // Two bytes already read, then `rest` bytes 0x10, 0x11, ...
    Bytes window = {0xAA, 0xBB};
    for (uint64_t i = 0; i < c.rest; ++i)
      window.push_back(static_cast<uint8_t>(0x10 + i));
    CborReader reader(window.data(), window.size());
    uint64_t consumed = 0;
    reader.set_consumed(&consumed);
    // Starting mid-window checks that the copy begins at the position and that position and
    // counter both end at 2 + count.
    ASSERT_TRUE(reader.Advance(2));
    Bytes destination(c.capacity + kGuard, 0xEE);
    uint64_t count = 999;
    EXPECT_EQ(c.result, reader.ReadBytes(destination.data(), c.capacity, c.wanted, &count))
        << label;
    EXPECT_EQ(c.count, count) << label;
    EXPECT_EQ(2 + c.count, reader.position()) << label;
    EXPECT_EQ(2 + c.count, consumed) << label;
    for (uint64_t i = 0; i < c.capacity + kGuard; ++i) {
      // Copied bytes are 0x10 + i, then zeros from the clearing up to capacity, then the untouched
      // guard.
      const uint8_t want = i < c.count ? 0x10 + i : i < c.capacity ? 0x00 : 0xEE;
      EXPECT_EQ(want, destination[i]) << label << " at " << i;
    }
  }
}

TEST(CborReaderReadBytes, RefusesANullDestination) {
  const Bytes bytes = FromHex("010203");
  CborReader reader(bytes.data(), bytes.size());
  uint64_t count = 7;
  // The null check comes before count is cleared, so count keeps 7 and the position stays 0.
  EXPECT_EQ(kStateBadParameters, reader.ReadBytes(nullptr, 3, 3, &count));
  EXPECT_EQ(7u, count);
  EXPECT_EQ(0u, reader.position());
}

TEST(CborReaderCopyRemainder, CopiesTheRestToEitherEndWithoutMoving) {
  const Bytes bytes = FromHex("0102030405");
  CborReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(reader.Advance(2));

  Bytes right(9, 0xEE);
  uint64_t count = 0;
  // The three remaining bytes land at indices 6 to 8 of the nine-byte buffer.
  EXPECT_TRUE(reader.CopyRemainder(right.data(), right.size(), &count, false));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(FromHex("eeeeeeeeeeee030405"), right);

  Bytes left(9, 0xEE);
  EXPECT_TRUE(reader.CopyRemainder(left.data(), left.size(), &count, true));
  EXPECT_EQ(FromHex("030405eeeeeeeeeeee"), left);
  EXPECT_EQ(2u, reader.position());

  // No room: nothing copied, but the count says what would be needed.
  Bytes small(2, 0xEE);
  count = 0;
  EXPECT_FALSE(reader.CopyRemainder(small.data(), small.size(), &count, false));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(FromHex("eeee"), small);
  // A null destination fails while there is a rest to copy.
  EXPECT_FALSE(reader.CopyRemainder(nullptr, 9, &count, false));

  ASSERT_TRUE(reader.Advance(3));
  count = 5;
  // An empty rest succeeds even with a null destination and zero capacity, and sets count to 0.
  EXPECT_TRUE(reader.CopyRemainder(nullptr, 0, &count, false));
  EXPECT_EQ(0u, count);
}

TEST(CborReader, CarriesACutHeaderIntoTheNextChunksSpareBytes) {
  // [1, 256, 2] arrives as "83 01 19 01" and "00 02"; the second chunk has
  // nine spare bytes in front of its data, as the package parser makes it.
  const Bytes first = FromHex("83 01 1901");
  // Nine zero spare bytes, then the chunk "00 02" that completes 256 and holds 2.
  Bytes second(9, 0x00);
  second.push_back(0x00);
  second.push_back(0x02);

  CborReader reader(first.data(), first.size());
  uint64_t argument = 0;
  ASSERT_EQ(kStateOk, reader.ReadCBORHeader(CborMajorType::kArray, &argument));
  ASSERT_EQ(3u, argument);
  ASSERT_EQ(kStateOk, reader.ReadCBORHeader(CborMajorType::kUnsigned, &argument));
  ASSERT_EQ(1u, argument);
  // "19 01" is cut, so the position goes back to 2 and both bytes stay unread.
  ASSERT_EQ(kStateNeedMoreData, reader.ReadCBORHeader(CborMajorType::kUnsigned, &argument));
  ASSERT_EQ(2u, reader.remaining());

  uint64_t rest = 0;
  // Right-aligned into the nine spare bytes, 0x19 and 0x01 land at indices 7 and 8, right before
  // the chunk's 0x00 at index 9.
  ASSERT_TRUE(reader.CopyRemainder(second.data(), 9, &rest, false));
  ASSERT_EQ(2u, rest);
  // The new window starts at index 9 - 2 = 7 and spans 4 bytes, "19 01 00 02", so the header is
  // read again from its first byte.
  reader.Reset(second.data() + 9 - rest, 2 + rest, second.data(), 9);
  EXPECT_EQ(second.data(), reader.headroom());
  EXPECT_EQ(9u, reader.headroom_size());
  ASSERT_EQ(kStateOk, reader.ReadCBORHeader(CborMajorType::kUnsigned, &argument));
  EXPECT_EQ(256u, argument);
  ASSERT_EQ(kStateOk, reader.ReadCBORHeader(CborMajorType::kUnsigned, &argument));
  EXPECT_EQ(2u, argument);
  EXPECT_EQ(0u, reader.remaining());
}

TEST(CborReader, ANullWindowHoldsNothing) {
  // The size 10 is dropped because the data is null.
  CborReader reader(nullptr, 10);
  EXPECT_EQ(0u, reader.size());
  EXPECT_EQ(nullptr, reader.current());
  EXPECT_EQ(-1, reader.DecodeHeader().major_type);
  uint64_t argument = 0;
  EXPECT_EQ(kStateNeedMoreData, reader.ReadCBORHeader(CborMajorType::kUnsigned, &argument));
  uint8_t destination[4] = {1, 2, 3, 4};
  uint64_t count = 9;
  // With rest 0 the else branch runs, and since 0 < wanted the result is kStateNeedMoreData with
  // nothing copied.
  EXPECT_EQ(kStateNeedMoreData, reader.ReadBytes(destination, 4, 4, &count));
  EXPECT_EQ(0u, count);
  EXPECT_FALSE(reader.Advance(1));
}

TEST(CborReader, NeverMovesPastTheWindow) {
  const Bytes bytes = FromHex("010203");
  CborReader reader(bytes.data(), bytes.size());
  // Four exceeds the three remaining bytes, so nothing moves.
  EXPECT_FALSE(reader.Advance(4));
  EXPECT_EQ(0u, reader.position());
  EXPECT_TRUE(reader.Advance(3));
  EXPECT_FALSE(reader.Advance(1));
  // Positions past size are rejected, leaving 3. Moving back to 1 succeeds and restores two unread
  // bytes.
  EXPECT_FALSE(reader.SetPosition(4));
  EXPECT_EQ(3u, reader.position());
  EXPECT_TRUE(reader.SetPosition(1));
  EXPECT_EQ(1u, reader.position());
  EXPECT_EQ(2u, reader.remaining());
}

}  // namespace
}  // namespace drav::parser
