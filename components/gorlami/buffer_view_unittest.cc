/*
 * Exercises the byte views and the read cursor. DropPrefix clamps rather than fails. SubSpan and
 * indexing address the expected bytes, and writes through a mutable sub-span reach the backing
 * vector. Out-of-range indexing or sub-spans stop the process. Cursor reads either succeed and
 * advance or fail without moving, with Skip as the one read that still moves to the end when
 * short.
 */
#include "components/gorlami/buffer_view.h"

#include <stdint.h>

#include <vector>

#include "gtest/gtest.h"

namespace gorlami {
namespace {

TEST(ByteSpanTest, DropPrefixNeverFails) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4};
  const ByteSpan span(bytes);
  struct Case {
    size_t n;
    size_t size;
  };
  // With size 4, n = 5 and n = SIZE_MAX are clamped to 4, so the rest is empty and starts at
  // end(); without the clamp, start + SIZE_MAX would point far outside the vector.
  const Case kCases[] = {{0, 4}, {1, 3}, {4, 0}, {5, 0}, {SIZE_MAX, 0}};
  for (const Case& c : kCases) {
    const ByteSpan rest = span.DropPrefix(c.n);
    EXPECT_EQ(c.size, rest.size()) << c.n;
    // A too large n still gives a span positioned at the end.
    EXPECT_EQ(span.end(), rest.end()) << c.n;
  }
}

TEST(ByteSpanTest, SubSpanAndIndexing) {
  std::vector<uint8_t> bytes = {10, 11, 12, 13, 14};
  // Offset 1, length 3 covers indexes 1 to 3, so sub[0] is 11 and sub[2] is 13.
  const ByteSpan sub = ByteSpan(bytes).SubSpan(1, 3);
  ASSERT_EQ(3u, sub.size());
  EXPECT_EQ(11, sub[0]);
  EXPECT_EQ(13, sub[2]);
  // An offset equal to the size with length 0 passes both checks (5 <= 5 and 0 <= 5 - 5) and gives
  // an empty span at the end.
  EXPECT_TRUE(ByteSpan(bytes).SubSpan(5, 0).empty());

  MutableByteSpan mutable_span(bytes);
  // The sub-span starts at index 2, so its index 1 is bytes[3]; the write goes through to the
  // vector because the span does not own a copy.
  mutable_span.SubSpan(2, 2)[1] = 99;
  EXPECT_EQ(99, bytes[3]);
}

TEST(ByteSpanDeathTest, OutOfRangeAccessStopsTheProcess) {
  std::vector<uint8_t> bytes = {1, 2, 3};
  const ByteSpan span(bytes);
  MutableByteSpan mutable_span(bytes);
  EXPECT_DEATH(span[3], "");
  EXPECT_DEATH(mutable_span[3] = 0, "");
  // SubSpan(2, 2) fails the length check (2 > 3 - 2), while SubSpan(4, 0) fails the offset check
  // (4 > 3).
  EXPECT_DEATH(span.SubSpan(2, 2), "");
  EXPECT_DEATH(span.SubSpan(4, 0), "");
}

TEST(ByteCursorTest, SkipMovesToTheEndWhenShort) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  ByteCursor cursor{ByteSpan(bytes)};
  // Only 3 bytes remain for 5, so Skip returns false yet still moves the position to the end,
  // unlike TakeSpan and GetValue.
  EXPECT_FALSE(cursor.Skip(5));
  EXPECT_TRUE(cursor.empty());

  ByteCursor exact{ByteSpan(bytes)};
  EXPECT_TRUE(exact.Skip(2));
  EXPECT_EQ(1u, exact.Remaining());
}

TEST(ByteCursorTest, TakeSpan) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  ByteCursor cursor{ByteSpan(bytes)};
  ByteSpan taken;
  EXPECT_FALSE(cursor.TakeSpan(4, &taken));
  EXPECT_EQ(3u, cursor.Remaining());
  ASSERT_TRUE(cursor.TakeSpan(2, &taken));
  EXPECT_EQ(bytes.data(), taken.data());
  EXPECT_EQ(2u, taken.size());
  EXPECT_EQ(1u, cursor.Remaining());

  // A default cursor has null current and end pointers, so Remaining is 0; TakeSpan(0) still
  // succeeds and replaces the non-empty out span with an empty one.
  ByteCursor empty;
  ByteSpan nothing(bytes);
  ASSERT_TRUE(empty.TakeSpan(0, &nothing));
  EXPECT_TRUE(nothing.empty());
}

TEST(ByteCursorTest, FixedWidthReadsAreLittleEndianAndAllOrNothing) {
  const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  ByteCursor cursor{ByteSpan(bytes)};
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  ASSERT_TRUE(cursor.GetUInt8(&u8));
  EXPECT_EQ(0x01, u8);
  ASSERT_TRUE(cursor.GetUInt16(&u16));
  // The bytes 0x02, 0x03 are read little-endian, so the value is 0x0302.
  EXPECT_EQ(0x0302, u16);
  ASSERT_TRUE(cursor.GetUInt32(&u32));
  EXPECT_EQ(0x07060504u, u32);
  // The 1 + 2 + 4 reads used all seven bytes, so even a one-byte read fails.
  EXPECT_FALSE(cursor.GetUInt8(&u8));

  ByteCursor short_cursor{ByteSpan(bytes).SubSpan(0, 3)};
  u32 = 0xAAAAAAAA;
  // Only 3 bytes remain for a 4-byte value, so the read fails before memcpy, leaving u32 untouched
  // and the position unmoved.
  EXPECT_FALSE(short_cursor.GetUInt32(&u32));
  EXPECT_EQ(0xAAAAAAAAu, u32);
  EXPECT_EQ(3u, short_cursor.Remaining());
}

TEST(ByteCursorTest, StartsWithAndConsumePrefix) {
  const std::vector<uint8_t> bytes = {'M', 'Z', 0x90};
  const std::vector<uint8_t> mz = {'M', 'Z'};
  const std::vector<uint8_t> pe = {'P', 'E'};
  const std::vector<uint8_t> longer = {'M', 'Z', 0x90, 0x00};
  ByteCursor cursor{ByteSpan(bytes)};
  EXPECT_TRUE(cursor.StartsWith(ByteSpan(mz)));
  EXPECT_EQ(3u, cursor.Remaining());
  // longer has 4 bytes against 3 remaining, so the size test fails before any memcmp.
  EXPECT_FALSE(cursor.StartsWith(ByteSpan(longer)));
  EXPECT_FALSE(cursor.ConsumePrefix(ByteSpan(pe)));
  EXPECT_EQ(3u, cursor.Remaining());
  EXPECT_TRUE(cursor.ConsumePrefix(ByteSpan(mz)));
  EXPECT_EQ(1u, cursor.Remaining());
}

}  // namespace
}  // namespace gorlami
