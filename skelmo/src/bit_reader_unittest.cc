/*
 * Checks BufferBitReader against ValueAt, a bit-by-bit model of deflate's bit order. The tests
 * cover where CacheBits succeeds, least significant bit first values, random widths over 4,096
 * random bytes, how the three offsets count a partly read byte, boundary bits and alignment, and
 * whole bytes handed out through a ReadFn. Failing calls run inside a ScopedLogCapture so that
 * their ERROR lines can be compared with the condition each one names.
 */
#include "skelmo/src/bit_reader.h"

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "skelmo/src/test_lines_for_testing.h"

namespace skelmo {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Bit `n` of `data` in deflate order: the first bit of a byte is its lowest.
uint32_t BitAt(const Bytes& data, uint64_t n) {
  // n / 8 picks the byte and n % 8 the bit counted from its lowest, so bit 11 is bit 3 of the
  // second byte.
  return (data[n / 8] >> (n % 8)) & 1;
}

// The `nbits`-bit value starting at bit `at`, first bit lowest.
uint32_t ValueAt(const Bytes& data, uint64_t at, size_t nbits) {
  uint32_t v = 0;
  for (size_t i = 0; i < nbits; ++i)
    v |= BitAt(data, at + i) << i;
  return v;
}

TEST(BufferBitReaderTest, CacheBitsSucceedsOnlyWithinTheInputAndThe32BitCache) {
  struct Case {
    Bytes input;
    size_t consumed;  // bits taken before the call
    size_t nbits;
    bool ok;
  };
  // A request fails when it exceeds 32 or the bits left. Five bytes with 9 consumed leave 31, so
  // 31 passes and 32 fails. With 8 consumed the cache is empty, so 32 bits load as four whole
  // bytes.
  const Case kCases[] = {
      {{}, 0, 0, true},
      {{}, 0, 1, false},
      {{0xAB}, 0, 8, true},
      {{0xAB}, 0, 9, false},
      {{0xAB}, 3, 5, true},
      {{0xAB}, 3, 6, false},
      {{1, 2, 3, 4}, 0, 32, true},
      {{1, 2, 3, 4, 5}, 0, 33, false},
      {{1, 2, 3, 4, 5}, 8, 32, true},
      {{1, 2, 3, 4, 5}, 9, 31, true},
      {{1, 2, 3, 4, 5}, 9, 32, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.input.size() << " bytes, " << c.consumed << " consumed, "
                                    << c.nbits << " asked");
    BufferBitReader br(c.input.data(), c.input.size());
    // SkipBits may only drop cached bits, so consuming goes through CacheBits first; CacheBits(0)
    // succeeds even on empty input.
    ASSERT_TRUE(br.CacheBits(c.consumed));
    br.SkipBits(c.consumed);
    const uint64_t left = br.BitsLeft();
    const uint64_t offset = br.BitOffset();
    EXPECT_EQ(c.ok, br.CacheBits(c.nbits));
    // Caching never moves the reader.
    EXPECT_EQ(left, br.BitsLeft());
    EXPECT_EQ(offset, br.BitOffset());
    // PeekBits takes fewer than 32 bits, so for 32 only the success of CacheBits is checked.
    if (c.ok && c.nbits < 32) {
      EXPECT_EQ(ValueAt(c.input, c.consumed, c.nbits), br.PeekBits(c.nbits));
    }
  }
}

TEST(BufferBitReaderTest, ReadsLeastSignificantBitFirst) {
  // 0xB5 = 1011 0101, 0x3C = 0011 1100: taken 1, 3, 4, 5 and 3 bits wide.
  const Bytes input = {0xB5, 0x3C};
  struct Step {
    size_t nbits;
    uint32_t value;
  };
  // Read from 0xB5 low bit first: 1; then 0,1,0 gives 0x2; then 1,1,0,1 gives 0xB. From 0x3C, the
  // low five bits 0,0,1,1,1 give 0x1C and the top three bits 1,0,0 give 0x1.
  const Step kSteps[] = {{1, 0x1}, {3, 0x2}, {4, 0xB}, {5, 0x1C}, {3, 0x1}};
  BufferBitReader br(input.data(), input.size());
  for (const Step& s : kSteps) {
    ASSERT_TRUE(br.CacheBits(s.nbits));
    EXPECT_EQ(s.value, br.PeekBits(s.nbits)) << s.nbits;
    br.SkipBits(s.nbits);
  }
  EXPECT_EQ(0u, br.BitsLeft());
  // All 16 bits are consumed, so even one more bit is refused.
  EXPECT_FALSE(br.CacheBits(1));
}

TEST(BufferBitReaderTest, AgreesWithBitByBitReadingOverRandomWidths) {
  std::mt19937 rng(7);
  Bytes input(4096);
  for (uint8_t& b : input)
    b = static_cast<uint8_t>(rng());
  BufferBitReader br(input.data(), input.size());
  uint64_t at = 0;
  while (true) {
    // Up to 25 bits from any position; wider reads only when byte-aligned.
    size_t nbits = rng() % 26;
    if (br.BitOffset() % 8 == 0 && rng() % 4 == 0)
      nbits = 26 + rng() % 6;
    if (!br.CacheBits(nbits)) {
      EXPECT_GT(nbits, br.BitsLeft());
      break;
    }
    ASSERT_EQ(ValueAt(input, at, nbits), br.PeekBits(nbits)) << "at bit " << at;
    br.SkipBits(nbits);
    at += nbits;
    ASSERT_EQ(at, br.BitOffset());
    ASSERT_EQ((at + 7) / 8, br.Offset());
    ASSERT_EQ(8 * input.size() - at, br.BitsLeft());
  }
  // Reading stopped with fewer than 32 bits unread, so nearly all of the input was compared.
  EXPECT_GT(at, 8 * input.size() - 32);
}

TEST(BufferBitReaderTest, OffsetCountsAPartlyReadByteAndBitOffsetDoesNot) {
  const Bytes input = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    size_t consumed;
    uint64_t offset;
    uint64_t bit_offset;
    uint64_t bits_left;
  };
  // Offset rounds a partly read byte up and BitOffset does not: 9 bits consumed give 2 and 9, and
  // 20 bits give 3 and 20.
  const Case kCases[] = {
      {0, 0, 0, 40}, {1, 1, 1, 39}, {8, 1, 8, 32}, {9, 2, 9, 31}, {20, 3, 20, 20},
  };
  for (const Case& c : kCases) {
    BufferBitReader br(input.data(), input.size());
    // Cache more than is consumed: loaded bytes must not count.
    ASSERT_TRUE(br.CacheBits(c.consumed < 8 ? 24 : c.consumed));
    br.SkipBits(c.consumed);
    EXPECT_EQ(c.offset, br.Offset()) << c.consumed;
    EXPECT_EQ(c.bit_offset, br.BitOffset()) << c.consumed;
    EXPECT_EQ(c.bits_left, br.BitsLeft()) << c.consumed;
  }
}

TEST(BufferBitReaderTest, BoundaryBitsAreTheRestOfThePartlyReadByte) {
  // 0xB5 = 1011 0101.
  const Bytes input = {0xB5, 0x5A, 0x00};
  struct Case {
    size_t consumed;
    uint8_t boundary;
    uint64_t aligned_bit_offset;
  };
  // After 12 bits, the top half of 0x5A, which is 0x5, is left. Aligning then moves BitOffset to
  // the next multiple of 8. At 0 or 8 bits there is no partial byte to drop.
  const Case kCases[] = {
      {0, 0x00, 0}, {3, 0x16, 8}, {7, 0x01, 8}, {8, 0x00, 8}, {12, 0x05, 16},
  };
  for (const Case& c : kCases) {
    BufferBitReader br(input.data(), input.size());
    ASSERT_TRUE(br.CacheBits(c.consumed));
    br.SkipBits(c.consumed);
    EXPECT_EQ(c.boundary, br.PeekBoundaryBits()) << c.consumed;
    br.AlignToByte();
    EXPECT_EQ(c.aligned_bit_offset, br.BitOffset()) << c.consumed;
    EXPECT_EQ(0, br.PeekBoundaryBits()) << c.consumed;
  }
}

TEST(BufferBitReaderTest, ByteReaderHandsOutBytesPastTheCacheAndReadingGoesOnAfterThem) {
  const Bytes input = {0x07, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x81};
  BufferBitReader br(input.data(), input.size());
  // A 3-bit header, then to the byte boundary, as before stored bytes.
  ASSERT_TRUE(br.CacheBits(3));
  EXPECT_EQ(7u, br.PeekBits(3));
  br.SkipBits(3);
  br.AlignToByte();
  // 16 bits read whole, with a further byte loaded but not consumed.
  ASSERT_TRUE(br.CacheBits(24));
  EXPECT_EQ(0x2211u, br.PeekBits(16));
  br.SkipBits(16);

  ReadFn read_fn;
  ASSERT_TRUE(br.GetByteReaderFn(4, &read_fn));
  // The loaded but unconsumed 0x33 went back to the input, so Offset counts only 0x07, 0x11 and
  // 0x22, and the run starts at 0x33.
  EXPECT_EQ(3u, br.Offset());
  EXPECT_EQ(4u, read_fn.remaining());
  uint8_t out[4] = {};
  ASSERT_TRUE(read_fn(out, 1));
  EXPECT_EQ(0x33, out[0]);
  ASSERT_TRUE(read_fn(nullptr, 1));  // skipped
  ASSERT_TRUE(read_fn(out + 1, 2));
  EXPECT_EQ(0x55, out[1]);
  EXPECT_EQ(0x66, out[2]);
  // Handed-out bytes advance the reader itself, so only 0x81 is left and bit reading resumes
  // there.
  EXPECT_EQ(7u, br.Offset());
  EXPECT_EQ(8u, br.BitsLeft());

  {
    base::test::ScopedLogCapture capture;
    // The ReadFn's four bytes are used up, so ReadBytes refuses a fifth.
    EXPECT_FALSE(read_fn(out, 1));
    EXPECT_EQ(Lines({"bit_reader.cc: count <= length failed."}), test::ErrorLines(capture));
  }
  ASSERT_TRUE(br.CacheBits(8));
  EXPECT_EQ(0x81u, br.PeekBits(8));
}

TEST(BufferBitReaderTest, ByteReaderRefusesMoreBytesThanRemainAndLeavesTheCacheEmptied) {
  struct Case {
    size_t consumed;  // whole bytes
    size_t cached;    // bits cached after them
    size_t length;
    bool ok;
  };
  // With 32 bits cached, the four loaded bytes go back, so all six bytes are available. After two
  // are consumed only four remain, so asking for 5 fails. A length of 0 at the very end succeeds.
  const Case kCases[] = {
      {0, 0, 6, true},  {0, 32, 6, true},  {0, 0, 7, false},
      {2, 24, 4, true}, {2, 24, 5, false}, {6, 0, 0, true},
  };
  const Bytes input = {1, 2, 3, 4, 5, 6};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.consumed << " consumed, " << c.length << " asked");
    BufferBitReader br(input.data(), input.size());
    for (size_t i = 0; i < c.consumed; ++i) {
      ASSERT_TRUE(br.CacheBits(8));
      br.SkipBits(8);
    }
    ASSERT_TRUE(br.CacheBits(c.cached));
    ReadFn read_fn;
    base::test::ScopedLogCapture capture;
    EXPECT_EQ(c.ok, br.GetByteReaderFn(c.length, &read_fn));
    EXPECT_EQ(c.ok ? Lines{} : Lines{"bit_reader.cc: length <= in_size_ - index_ failed."},
              test::ErrorLines(capture));
    // The unconsumed cached bytes went back to the input either way.
    EXPECT_EQ(8 * (input.size() - c.consumed), br.BitsLeft());
    EXPECT_EQ(c.consumed, br.Offset());
    if (c.ok) {
      Bytes out(c.length);
      ASSERT_TRUE(read_fn(out.data(), out.size()));
      EXPECT_EQ(Bytes(input.begin() + c.consumed, input.begin() + c.consumed + c.length), out);
    }
  }
}

}  // namespace
}  // namespace skelmo
