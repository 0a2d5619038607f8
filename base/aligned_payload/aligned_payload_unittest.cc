/*
 * Tests the writer's byte layout and capacity growth. They also cover reading back through writers
 * and read-only views, the failure rules for short or malformed payloads, the header checks on
 * views, and the process stops on forbidden writes. Payloads for views come from Framed, which
 * puts a size word ahead of the payload bytes. Most tests are tables of cases checked in one loop,
 * with the case name in every message.
 */
#include "base/aligned_payload/aligned_payload.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// Copies header and payload; used to compare layouts and to make the bytes a view borrows.
std::vector<uint8_t> Bytes(const AlignedPayloadWriter& writer) {
  return std::vector<uint8_t>(writer.data(), writer.data() + writer.size());
}

// A header of `header_words` words whose first holds `size_word`, followed by
// `payload`.
std::vector<uint8_t> Framed(uint32_t size_word,
                            std::vector<uint8_t> payload,
                            size_t header_words = 1) {
  // Header words past the first hold 0xEE filler; only the first word is the size word.
  std::vector<uint8_t> bytes(header_words * 4, 0xEE);
  std::memcpy(bytes.data(), &size_word, sizeof(size_word));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

std::string_view AsText(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(AlignedPayloadWriter, LaysOutHeaderIntegersAndPaddedData) {
  AlignedPayloadWriter writer;
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), Bytes(writer));

  writer.WriteInt(0x01020304);
  writer.WriteData("abcde", 5);
  writer.WriteData("", 0);
  writer.WriteInt(-2);

  // Payload 24 is 4 for the integer, 4 + 8 for the length and the padded five bytes, 4 for the
  // empty data's length, and 4 for -2.
  const std::vector<uint8_t> expected = {
      24,   0,    0,    0,                   // header: payload size
      0x04, 0x03, 0x02, 0x01,                // the integer, little-endian
      5,    0,    0,    0,                   // data length
      'a',  'b',  'c',  'd',  'e', 0, 0, 0,  // data and three zero bytes
      0,    0,    0,    0,                   // empty data: length only
      0xFE, 0xFF, 0xFF, 0xFF,                // -2
  };
  EXPECT_EQ(expected, Bytes(writer));
  EXPECT_EQ(4u, writer.header_size());
  EXPECT_EQ(24u, writer.payload_size());
  EXPECT_EQ(writer.data() + 4, writer.payload());
}

TEST(AlignedPayloadWriter, GrowsByDoublingThenToJustUnderWholePages) {
  struct Case {
    int ints;
    int64_t capacity;
  };
  // Each case traces GrowFor. 17 ints need 68 bytes, so 64 doubles to 128, and 33 need 132, giving
  // 256. 1024 ints fill 4096 exactly. The 1025th needs 4100: 8192 is rounded to 8128. 2032 ints
  // fill 8128, and the 2033rd doubles to 16256, rounded to 16384 - 64 = 16320.
  const Case kCases[] = {
      {0, 64},      {16, 64},     {17, 128},    {33, 256},
      {1024, 4096}, {1025, 8128}, {2032, 8128}, {2033, 16320},
  };
  for (const Case& c : kCases) {
    AlignedPayloadWriter writer;
    for (int i = 0; i < c.ints; ++i)
      writer.WriteInt(i);
    EXPECT_EQ(c.capacity, writer.capacity()) << c.ints << " integers";
    // Earlier fields survive the moves of the buffer.
    AlignedPayloadReader reader(writer);
    for (int i = 0; i < c.ints; ++i) {
      int32_t value = -1;
      ASSERT_TRUE(reader.ReadInt(&value));
      ASSERT_EQ(i, value);
    }
  }

  // A write larger than the doubled capacity grows to its own size, rounded
  // up to 64.
  AlignedPayloadWriter writer;
  const std::vector<uint8_t> big(1000, 7);
  // The length word takes 4 of the 64 bytes, then 1004 are needed. Doubling gives only 128, so
  // 1004 is rounded up to 1024.
  writer.WriteData(big.data(), big.size());
  EXPECT_EQ(1024, writer.capacity());
  EXPECT_EQ(1004u, writer.payload_size());
}

TEST(AlignedPayloadReader, ReadsBackWhatWasWritten) {
  AlignedPayloadWriter writer;
  writer.WriteInt(1);
  writer.WriteData("hello", 5);
  writer.WriteInt(-7);
  writer.WriteInt(0x11223344);
  writer.WriteInt(0x55667788);

  AlignedPayloadReader reader(writer);
  bool flag = false;
  std::span<const uint8_t> data;
  int32_t value = 0;
  int64_t wide = 0;
  // The bool reads the low byte of the integer 1, then skips the rest of its 4-byte field.
  ASSERT_TRUE(reader.ReadBool(&flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(reader.ReadData(&data));
  EXPECT_EQ("hello", AsText(data));
  EXPECT_EQ(writer.payload() + 8, data.data());  // a view into the payload
  // The padding is skipped: the next field starts 12 bytes after the length.
  ASSERT_TRUE(reader.ReadInt(&value));
  EXPECT_EQ(-7, value);
  // The two integers combine low word first, since little-endian storage puts 0x11223344 below
  // 0x55667788.
  ASSERT_TRUE(reader.ReadInt64(&wide));
  EXPECT_EQ(0x5566778811223344, wide);
  EXPECT_EQ(0u, reader.remaining_bytes());
  // With no bytes left both reads fail.
  EXPECT_FALSE(reader.ReadBool(&flag));
  EXPECT_FALSE(reader.ReadInt(&value));

  // A read-only view over a copy of the bytes reads the same.
  const std::vector<uint8_t> copy = Bytes(writer);
  AlignedPayloadWriter view(copy);
  ASSERT_TRUE(view.is_valid());
  AlignedPayloadReader view_reader(view);
  ASSERT_TRUE(view_reader.ReadInt(&value));
  EXPECT_EQ(1, value);
  ASSERT_TRUE(view_reader.ReadData(&data));
  EXPECT_EQ("hello", AsText(data));
  // 12 is the header word, the integer and the length word.
  EXPECT_EQ(copy.data() + 12, data.data());
}

TEST(AlignedPayloadReader, ShortReadsFailAndMoveToTheEnd) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    // Reads in order: 'b' bool, 'i' int, 'l' int64, 'd' data; upper case
    // means the read must fail.
    const char* reads;
    size_t remaining_after;
  };
  // A bool with 2 bytes left takes the byte 7 and clamps to the end. Length-5 data with exactly 5
  // bytes left succeeds without padding. A length of -1 fails but leaves 4 bytes, so the next int
  // reads 5. A 2-byte length cannot be read at all.
  const Case kCases[] = {
      {"int with 2 bytes left", {1, 0, 0, 0, 7, 0}, "iI", 0},
      {"bool on a cut field takes what is there", {1, 0, 0, 0, 7, 0}, "ibB", 0},
      {"int64 with 4 bytes left", {1, 0, 0, 0}, "L", 0},
      {"data longer than what remains", {8, 0, 0, 0, 'a', 'b', 'c', 'd'}, "D", 0},
      {"data whose padding is missing", {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}, "dB", 0},
      {"negative length stays after it", {0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0}, "Di", 0},
      {"data length cut short", {5, 0}, "D", 0},
      {"empty payload", {}, "BILD", 0},
  };
  for (const Case& c : kCases) {
    // Each payload sits behind a one-word header whose size word matches it exactly, so every view
    // is valid.
    const std::vector<uint8_t> bytes = Framed(static_cast<uint32_t>(c.payload.size()), c.payload);
    AlignedPayloadWriter view(bytes);
    ASSERT_TRUE(view.is_valid()) << c.name;
    AlignedPayloadReader reader(view);
    for (const char* read = c.reads; *read; ++read) {
      // In ASCII lower case sorts after upper case, which tells success reads from failing ones;
      // OR with 0x20 lowers the letter for the switch.
      const bool must_succeed = *read >= 'a';
      bool ok = false;
      bool flag = false;
      int32_t value = 0;
      int64_t wide = 0;
      std::span<const uint8_t> data;
      switch (*read | 0x20) {
        case 'b':
          ok = reader.ReadBool(&flag);
          if (ok) {
            EXPECT_TRUE(flag) << c.name;  // every bool read here sees 7
          }
          break;
        case 'i':
          ok = reader.ReadInt(&value);
          break;
        case 'l':
          ok = reader.ReadInt64(&wide);
          break;
        case 'd':
          ok = reader.ReadData(&data);
          if (ok) {
            EXPECT_EQ("abcde", AsText(data)) << c.name;
          }
          break;
      }
      EXPECT_EQ(must_succeed, ok) << c.name << ": read " << (read - c.reads);
    }
    // Every case ends with nothing left: failed reads move to the end, and the last successful
    // reads reach it.
    EXPECT_EQ(c.remaining_after, reader.remaining_bytes()) << c.name;
  }
}

TEST(AlignedPayloadWriter, ReadOnlyViewChecksItsHeader) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
    size_t header_size;
    size_t payload_size;
  };
  // A size word of 16 claims more than the 8 bytes. A size word of 8 leaves header 0. A size word
  // of 3 leaves header 5, not a multiple of 4. The two-word header splits 12 bytes into header 8
  // and payload 4.
  const Case kCases[] = {
      {"no bytes", {}, false, 0, 0},
      {"shorter than a word", {0, 0, 0}, false, 0, 0},
      {"empty payload", Framed(0, {}), true, 4, 0},
      {"one integer", Framed(4, {9, 0, 0, 0}), true, 4, 4},
      {"two-word header", Framed(4, {9, 0, 0, 0}, 2), true, 8, 4},
      {"size word larger than the bytes", Framed(16, {9, 0, 0, 0}), false, 0, 0},
      {"size word leaves no header", Framed(8, {9, 0, 0, 0}), false, 0, 0},
      {"header not a whole number of words", Framed(3, {9, 0, 0, 0}), false, 0, 0},
  };
  for (const Case& c : kCases) {
    AlignedPayloadWriter view(c.bytes);
    // capacity_ is set to -1 before the header checks, so invalid views are read-only too.
    EXPECT_TRUE(view.is_read_only()) << c.name;
    EXPECT_EQ(-1, view.capacity()) << c.name;
    EXPECT_EQ(c.valid, view.is_valid()) << c.name;
    EXPECT_EQ(c.header_size, view.header_size()) << c.name;
    EXPECT_EQ(c.payload_size, view.payload_size()) << c.name;
    EXPECT_EQ(c.valid ? c.bytes.data() : nullptr, view.data()) << c.name;

    AlignedPayloadReader reader(view);
    int32_t value = 0;
    // An invalid view gives a reader whose end is 0, so only payloads of at least 4 bytes yield
    // the 9.
    EXPECT_EQ(c.payload_size >= 4, reader.ReadInt(&value)) << c.name;
    if (c.payload_size >= 4) {
      EXPECT_EQ(9, value) << c.name;
    }
  }
}

TEST(AlignedPayloadWriterDeathTest, WritesThatWouldCorruptStopTheProcess) {
  // Framed(0, {}) is a valid view with an empty payload.
  const std::vector<uint8_t> bytes = Framed(0, {});
  AlignedPayloadWriter view(bytes);
  EXPECT_DEATH(view.WriteInt(1), "");
  EXPECT_DEATH(view.WriteData("a", 1), "");

  AlignedPayloadWriter writer;
  // 0x80000000 is one above the largest int32_t, the smallest length WriteData refuses.
  static const char kByte = 0;
  // The length is refused before any byte is read.
  EXPECT_DEATH(writer.WriteData(&kByte, size_t{0x80000000}), "");
}

}  // namespace
}  // namespace base
