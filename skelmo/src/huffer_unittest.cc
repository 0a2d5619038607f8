/*
 * Tests the Huffer on skel forms built byte by byte. The cases are a dynamic block that zlib
 * inflates and the Skeler reads back unchanged, and lengths and distances checked against
 * hand-built fixed-code bits. Further cases cover the stored-block padding rule, the empty form,
 * each refusal with its exact ERROR lines, and an output buffer too small for the block. The
 * helpers run the Huffer into a buffer of given capacity and use zlib as the oracle.
 */
#include "skelmo/src/huffer.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "skelmo/src/bit_writer.h"
#include "skelmo/src/deflate_streams_for_testing.h"
#include "skelmo/src/skel_reader.h"
#include "skelmo/src/test_lines_for_testing.h"

namespace skelmo {
namespace {

using test::Bits;
using test::Bytes;
using Lines = std::vector<std::string>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A skel match item.
Bytes Match(uint32_t length, uint32_t distance) {
  // The distance goes as distance - 1 in two big-endian bytes. A length up to 129 is the single
  // byte 0x80 + length - 3, and a longer one is 0xFF followed by length - 130. So Match(3, 1) is
  // {0x80, 0x00, 0x00}, and Match(258, 32768) is {0xFF, 128, 0x7F, 0xFF}.
  const uint8_t d0 = static_cast<uint8_t>((distance - 1) >> 8);
  const uint8_t d1 = static_cast<uint8_t>(distance - 1);
  if (length > 129)
    return {0xFF, static_cast<uint8_t>(length - 130), d0, d1};
  return {static_cast<uint8_t>(0x80 + length - 3), d0, d1};
}

const Bytes kEnd = {0xFF, 0x81};

// A final dynamic block header of 258 literal/length codes ('a' 2 bits, end
// of block 2, length symbol 257 1) and 2 distance codes (0 with 1 bit, 1
// without a code). The code-length code gives 0, 1, 2 and 18 two bits each.
const Bytes kSmallDynamicHeader = {0x00, 0x14,  // 21 bytes follow
                                   0xC0, 1,    1,   14, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x02, 0x02, 114, 2,  155,  37,   2,    1,    1,    0};
// The same with the end of block without a code ('a' and 257 1 bit each).
const Bytes kNoEndOfBlockHeader = {0x00, 0x14, 0xC0, 1,    1,    14,   0x00, 0x22,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 114,
                                   1,    155,  37,   0,    1,    1,    0};

TEST(HufferTest, DynamicBlockFromItsCompactHeaderInflates) {
  // The items stand for 'aa', a three-byte copy at distance 1 and one more 'a': six 'a' in all.
  const Bytes skel =
      Concat({kSmallDynamicHeader, {0x01, 'a', 'a'}, Match(3, 1), {0x00, 'a'}, kEnd});
  Bytes deflate;
  // 64 bytes is ample room, since Huff trims the output to what was written.
  ASSERT_TRUE(test::Huff(skel, 0, 0, 64, &deflate));
  Bytes inflated;
  ASSERT_TRUE(test::RawInflate(deflate, &inflated));
  EXPECT_EQ(Bytes(6, 'a'), inflated);
  // And it reads back to the same skel form.
  Bytes again;
  // Reading the Huffer's bits with the Skeler must give back the very bytes that went in.
  ASSERT_TRUE(test::Skel(deflate, 0, &again));
  EXPECT_EQ(skel, again);
}

TEST(HufferTest, WritesEachLengthAndDistanceWithItsSymbolAndExtraBits) {
  struct Case {
    uint32_t length;
    uint32_t distance;
    uint32_t length_symbol;
    uint32_t length_extra;
    size_t length_extra_bits;
    const char* distance_code;
    uint32_t distance_extra;
    size_t distance_extra_bits;
  };
  // Each row gives a match, then its fixed length symbol and extra bits, then its five-bit
  // distance code as sent and that code's extra bits. Length 257 is the top of symbol 284 with
  // extra 30, while 258 has symbol 285 and no extra bits.
  const Case kCases[] = {
      {3, 1, 257, 0, 0, "00000", 0, 0},
      {10, 5, 264, 0, 0, "00100", 0, 1},
      {11, 8, 265, 0, 1, "00101", 1, 1},
      {130, 24577, 280, 15, 4, "11101", 0, 13},
      {257, 32768, 284, 30, 5, "11101", 8191, 13},
      {258, 1, 285, 0, 0, "00000", 0, 0},
      {258, 32768, 285, 0, 0, "11101", 8191, 13},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.length) + " at " + std::to_string(c.distance));
    // Convert reads final 1 and type 1 from 0xA0, which is why the expected bits begin Value(1, 1)
    // and Value(1, 2).
    const Bytes skel = Concat({{0x00, 0x00, 0xA0}, Match(c.length, c.distance), kEnd});
    const Bytes expected = Bits()
                               .Value(1, 1)
                               .Value(1, 2)
                               .Fixed(c.length_symbol)
                               .Value(c.length_extra, c.length_extra_bits)
                               .Code(c.distance_code)
                               .Value(c.distance_extra, c.distance_extra_bits)
                               .Fixed(256)
                               .Packed();
    Bytes deflate;
    ASSERT_TRUE(test::Huff(skel, 0, 0, 16, &deflate));
    EXPECT_EQ(expected, deflate);
  }
}

// The padding bits before a stored block's LEN come back only where they
// fit between the 3 header bits and the byte boundary.
TEST(HufferTest, StoredPaddingBitsMustFitBeforeTheBoundary) {
  struct Case {
    size_t lead_bits;
    uint8_t padding;
    bool ok;
  };
  const Case kCases[] = {
      {0, 0x1F, true},  {2, 0x07, true}, {2, 0x08, false}, {5, 0x00, true},
      {5, 0x01, false}, {6, 0x1F, true}, {7, 0x10, true},  {4, 0x02, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.lead_bits) + " " + std::to_string(c.padding));
    // 0x80 | padding makes a final stored block whose low five bits are the padding. kEnd closes
    // it with no data, so LEN 0 and NLEN 0xFFFF follow.
    const Bytes skel = {0x00, 0x00, static_cast<uint8_t>(0x80 | c.padding), 0xFF, 0x81};
    base::test::ScopedLogCapture capture;
    Bytes deflate;
    // Nonzero lead bits show that the Huffer keeps the caller's bits in front.
    const uint8_t lead = 0x5A;
    EXPECT_EQ(c.ok, test::Huff(skel, c.lead_bits, lead, 16, &deflate));
    if (!c.ok) {
      EXPECT_EQ(Lines{"huffer.cc: skipped >> bw->BoundaryBitCount() == 0 failed."},
                test::ErrorLines(capture));
      continue;
    }
    // This is the number of bits left after the lead and the 3 header bits. Lead 7 gives (8 - 10 %
    // 8) % 8 = 6, so padding 0x10 fits.
    const size_t boundary = (8 - (c.lead_bits + 3) % 8) % 8;
    const Bytes expected = Bits()
                               .Value(lead, c.lead_bits)
                               .Value(1, 1)
                               .Value(0, 2)
                               .Value(c.padding, boundary)
                               .Value(0, 16)
                               .Value(0xFFFF, 16)
                               .Packed();
    EXPECT_EQ(expected, deflate);
  }
}

TEST(HufferTest, EmptySkelFormOnlyFlushesTheLeadingBits) {
  Bytes deflate;
  // The three lead bits 101 flush as the single byte 0x05. With no lead bits and no capacity,
  // nothing is written.
  ASSERT_TRUE(test::Huff({}, 3, 0x05, 4, &deflate));
  EXPECT_EQ(Bytes{0x05}, deflate);
  ASSERT_TRUE(test::Huff({}, 0, 0, 0, &deflate));
  EXPECT_TRUE(deflate.empty());
}

TEST(HufferTest, RefusesWhatTheBlockCannotCode) {
  // 65663 'x' bytes follow, more than the 0xFFFF that a stored block's LEN can hold.
  Bytes long_run = {0x00, 0x00, 0x80, 0x7F, 0xFF, 0xFF};
  long_run.resize(long_run.size() + 65663, 'x');
  long_run.insert(long_run.end(), kEnd.begin(), kEnd.end());
  struct Case {
    const char* name;
    Bytes skel;
    Lines lines;
  };
  // Every function a failure passes through that checks it adds its own line, innermost first. A
  // literal without a code gives two lines because WriteLiteral and ConvertSymbols both check it.
  // A distance without a code gives one line because ConvertSymbols checks it directly.
  const Case kCases[] = {
      {"literal without a code",
       Concat({kSmallDynamicHeader, {0x00, 'b'}, kEnd}),
       {"huffer.cc: nbits != 0 failed.", "huffer.cc: write_literal(literal) failed."}},
      {"distance symbol without a code",
       Concat({kSmallDynamicHeader, Match(3, 2), kEnd}),
       {"huffer.cc: nbits != 0 failed."}},
      {"distance symbol past the distance codes",
       Concat({kSmallDynamicHeader, Match(3, 5), kEnd}),
       {"huffman_table.cc: alphabet < distance_lens_.size() failed.",
        "huffer.cc: cur_ht->DistanceHuffman(index, &distance_huffman, &nbits) failed."}},
      {"length symbol past the literal/length codes",
       Concat({kSmallDynamicHeader, Match(4, 1), kEnd}),
       {"huffman_table.cc: alphabet < lit_len_lens_.size() failed.",
        "huffer.cc: cur_ht->LitLenHuffman(index + 257, &length_huffman, &nbits) failed."}},
      {"end of block without a code",
       Concat({kNoEndOfBlockHeader, {0x00, 'a'}, kEnd}),
       {"huffer.cc: nbits != 0 failed."}},
      {"block type 3", {0x00, 0x00, 0xE0, 0xFF, 0x81}, {"huffer.cc: type != 3 failed."}},
      {"stored run longer than a stored block",
       long_run,
       {"huffer.cc: pd.length <= 0xFFFF failed."}},
      {"match in a stored block",
       Concat({{0x00, 0x00, 0x80}, Match(3, 1), kEnd}),
       {"huffer.cc: pd.type == SkelData::Type::kEndOfBlock failed."}},
      {"stored block without its end",
       {0x00, 0x00, 0x80, 0x00, 'a'},
       {"skel_reader.cc: index_ < skel_size_ failed.", "huffer.cc: pr->GetNext(&pd) failed."}},
      {"dynamic header cut short",
       {0x00, 0x01, 0xC0, 0x00, 0xFF, 0x81},
       {"huffman_table.cc: length >= 3 failed.",
        "huffer.cc: dyn_ht_->BuildDynamicHuffmanTable( &pd.block_metadata[1], pd.length - 1, "
        "bw) failed."}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    base::test::ScopedLogCapture capture;
    Bytes deflate;
    // 2^17 bytes hold the long stored run, so each case fails for its own reason and not for lack
    // of space.
    EXPECT_FALSE(test::Huff(c.skel, 0, 0, 1 << 17, &deflate));
    EXPECT_EQ(c.lines, test::ErrorLines(capture));
  }
}

TEST(HufferTest, RefusesToWritePastTheBuffer) {
  // The block is 3 header bits, three 8-bit fixed literal codes and a 7-bit end of block: 34 bits,
  // which needs 5 bytes.
  const Bytes skel = Concat({{0x00, 0x00, 0xA0, 0x02, 'a', 'b', 'c'}, kEnd});
  // The whole block is 34 bits; 4 bytes do not hold it.
  base::test::ScopedLogCapture capture;
  Bytes deflate;
  EXPECT_FALSE(test::Huff(skel, 0, 0, 4, &deflate));
  const Lines lines = test::ErrorLines(capture);
  ASSERT_FALSE(lines.empty());
  // Which write runs out of room depends on the bit writer, so only the last line's file is
  // checked. The Huffer adds a line of its own on the way out.
  EXPECT_EQ(0u, lines.back().rfind("huffer.cc: ", 0)) << lines.back();
  ASSERT_TRUE(test::Huff(skel, 0, 0, 5, &deflate));
  EXPECT_EQ(5u, deflate.size());
}

}  // namespace
}  // namespace skelmo
