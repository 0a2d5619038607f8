/*
 * Checks BufferBitWriter against test::Bits, a model that packs bits one at a time. The tests
 * cover byte order and flush padding, random widths from 0 to 32 with occasional boundary fills,
 * the boundary fill alone, refusals at the capacity and above 32 bits, and WriteBytes fed from a
 * BufferBitReader's ReadFn. Failing calls run inside a ScopedLogCapture so that their ERROR lines
 * can be compared with the condition each names, and 0xEE guard bytes expose stray writes.
 */
#include "skelmo/src/bit_writer.h"

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "skelmo/src/bit_reader.h"
#include "skelmo/src/deflate_streams_for_testing.h"
#include "skelmo/src/test_lines_for_testing.h"

namespace skelmo {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Packs bits in deflate order, one at a time: the model the writer must
// agree with.
using BitModel = test::Bits;

TEST(BufferBitWriterTest, WritesLeastSignificantBitFirstAndPadsOnFlush) {
  struct Write {
    size_t nbits;
    uint32_t value;
  };
  struct Case {
    std::vector<Write> writes;
    uint64_t size_before_flush;
    Bytes flushed;
  };
  // Bits 1, then 0,1, then five ones pack as 1111 1101 = 0xFD. Held bits reach the buffer only
  // when a later write needs room. So a lone 32-bit write leaves Size at 3: the slow path stores
  // three bytes to fit its last 8 bits.
  const Case kCases[] = {
      {{}, 0, {}},
      {{{3, 5}}, 0, {0x05}},
      {{{1, 1}, {2, 2}, {5, 0x1F}}, 0, {0xFD}},
      // Only the low 16 bits of a wider value are written.
      {{{16, 0xABCD1234}}, 0, {0x34, 0x12}},
      {{{3, 5}, {16, 0xFFFF}}, 0, {0xFD, 0xFF, 0x07}},
      {{{32, 0x89ABCDEF}}, 3, {0xEF, 0xCD, 0xAB, 0x89}},
      {{{7, 0}, {32, 0xFFFFFFFF}, {1, 1}}, 4, {0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
      {{{0, 0xFF}, {8, 0xA5}, {0, 0xFF}}, 0, {0xA5}},
  };
  for (size_t n = 0; n < std::size(kCases); ++n) {
    const Case& c = kCases[n];
    Bytes out(8, 0xEE);
    BufferBitWriter bw(out.data(), out.size());
    for (const Write& w : c.writes)
      ASSERT_TRUE(bw.WriteBits(w.nbits, w.value)) << "case " << n;
    EXPECT_EQ(c.size_before_flush, bw.Size()) << "case " << n;
    ASSERT_TRUE(bw.Flush()) << "case " << n;
    EXPECT_EQ(c.flushed.size(), bw.Size()) << "case " << n;
    EXPECT_EQ(c.flushed, Bytes(out.begin(), out.begin() + bw.Size())) << "case " << n;
    // Nothing past what was written.
    for (size_t i = bw.Size(); i < out.size(); ++i)
      EXPECT_EQ(0xEE, out[i]) << "case " << n << " byte " << i;
  }
}

TEST(BufferBitWriterTest, AgreesWithTheBitModelOverRandomWidths) {
  std::mt19937 rng(11);
  Bytes out(8192);
  BufferBitWriter bw(out.data(), out.size());
  BitModel model;
  // Writing stops while 32 bits of room remain, so no write of up to 32 bits can reach the
  // capacity.
  while (model.size() + 32 <= 8 * out.size()) {
    // Widths 0 and 25 to 32 take WriteBitsSlow; widths 1 to 24 take the inline path.
    const size_t nbits = rng() % 33;
    const uint32_t value = static_cast<uint32_t>(rng());
    ASSERT_TRUE(bw.WriteBits(nbits, value));
    model.Value(value, nbits);
    if (rng() % 50 == 0) {
      const uint8_t boundary = static_cast<uint8_t>(rng());
      const size_t fill = (8 - model.size() % 8) % 8;
      ASSERT_TRUE(bw.WriteBoundaryBits(boundary));
      model.Value(boundary, fill);
    }
  }
  ASSERT_TRUE(bw.Flush());
  const Bytes expected = model.Packed();
  ASSERT_EQ(expected.size(), bw.Size());
  EXPECT_EQ(expected, Bytes(out.begin(), out.begin() + bw.Size()));
}

TEST(BufferBitWriterTest, BoundaryBitsFillTheCurrentByteOnly) {
  struct Case {
    size_t before;  // bits written before
    uint8_t value;
    Bytes flushed;
    size_t boundary_bits;  // what BoundaryBitCount says before the fill
  };
  // After 11 zero bits, 5 bits of 0x15 (1,0,1,0,1) fill bits 3 to 7 of the second byte, giving
  // 0xA8. After 8 bits nothing is filled, so the byte stays 0x00.
  const Case kCases[] = {
      {0, 0xFF, {}, 0},     {3, 0xFF, {0xF8}, 5},        {7, 0xFF, {0x80}, 1},
      {8, 0xFF, {0x00}, 0}, {11, 0x15, {0x00, 0xA8}, 5},
  };
  for (const Case& c : kCases) {
    Bytes out(4);
    BufferBitWriter bw(out.data(), out.size());
    ASSERT_TRUE(bw.WriteBits(c.before, 0));
    EXPECT_EQ(c.boundary_bits, bw.BoundaryBitCount()) << c.before;
    ASSERT_TRUE(bw.WriteBoundaryBits(c.value));
    EXPECT_EQ(0u, bw.BoundaryBitCount()) << c.before;
    ASSERT_TRUE(bw.Flush());
    EXPECT_EQ(c.flushed, Bytes(out.begin(), out.begin() + bw.Size())) << c.before;
  }
}

TEST(BufferBitWriterTest, RefusesBitsPastTheCapacity) {
  struct Case {
    size_t capacity;
    size_t before;
    size_t nbits;
    Lines lines;
  };
  const Lines kFull = {
      "bit_writer.cc: ((out_size_ - index_) * 8) - out_holder_bits_ >= nbits failed."};
  const Lines kTooWide = {"bit_writer.cc: nbits <= sizeof(bits) * 8 failed."};
  // One byte with 3 bits written leaves 5, so 6 fail. Two bytes with 9 bits written leave exactly
  // 7. With 64 bits of room, 33 fails only the width check.
  const Case kCases[] = {
      {0, 0, 0, {}},
      {0, 0, 1, kFull},
      {1, 0, 8, {}},
      {1, 3, 6, kFull},
      {2, 9, 7, {}},
      {2, 9, 8, kFull},
      {8, 0, 33, kTooWide},
      // The capacity check comes first.
      {4, 0, 33, kFull},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.capacity << " bytes, " << c.before << " written, " << c.nbits << " more");
    // The writer is given one byte less than the vector holds, so that last byte guards against
    // overrun.
    Bytes out(c.capacity + 1, 0xEE);
    BufferBitWriter bw(out.data(), c.capacity);
    ASSERT_TRUE(bw.WriteBits(c.before, 0));
    base::test::ScopedLogCapture capture;
    EXPECT_EQ(c.lines.empty(), bw.WriteBits(c.nbits, 0xFFFFFFFF));
    EXPECT_EQ(c.lines, test::ErrorLines(capture));
    // Both checks run before anything changes, so a refused write still leaves the held bits to
    // flush.
    EXPECT_TRUE(bw.Flush());
    EXPECT_LE(bw.Size(), c.capacity);
    EXPECT_EQ(0xEE, out[c.capacity]);
  }
}

TEST(BufferBitWriterTest, WriteBytesCopiesAWholeRunAfterWholeBytes) {
  const Bytes source = {0x07, 0xA1, 0xA2, 0xA3, 0xA4};
  BufferBitReader br(source.data(), source.size());
  ASSERT_TRUE(br.CacheBits(8));
  br.SkipBits(8);
  ReadFn read_fn;
  // The reader has consumed 0x07, so the ReadFn hands out 0xA1 to 0xA4.
  ASSERT_TRUE(br.GetByteReaderFn(4, &read_fn));

  Bytes out(8);
  BufferBitWriter bw(out.data(), out.size());
  ASSERT_TRUE(bw.WriteBits(16, 0xBEEF));
  ASSERT_TRUE(bw.WriteBytes(4, read_fn));
  // The 16 bits were still held; WriteBytes flushes them as two bytes before copying, so Size is 2
  // + 4.
  EXPECT_EQ(6u, bw.Size());
  ASSERT_TRUE(bw.WriteBits(3, 5));
  ASSERT_TRUE(bw.Flush());
  EXPECT_EQ(Bytes({0xEF, 0xBE, 0xA1, 0xA2, 0xA3, 0xA4, 0x05}),
            Bytes(out.begin(), out.begin() + bw.Size()));
  EXPECT_EQ(source.size(), br.Offset());
}

TEST(BufferBitWriterTest, WriteBytesFailures) {
  const Bytes source = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    size_t capacity;
    size_t bits_before;
    size_t run;     // bytes the source hands out
    size_t nbytes;  // bytes asked
    Lines lines;
  };
  // In 'too big', 8 bits are held out of 32, so 3 bytes fit and 4 do not. In 'source shorter',
  // ReadBytes fails first, hence the two lines.
  const Case kCases[] = {
      {"fits", 4, 8, 3, 3, {}},
      {"too big",
       4,
       8,
       4,
       4,
       {"bit_writer.cc: ((out_size_ - index_) * 8) - out_holder_bits_ >= (nbytes * 8) failed."}},
      {"off a byte boundary", 4, 3, 2, 2, {"bit_writer.cc: out_holder_bits_ % 8 == 0 failed."}},
      {"source shorter than asked",
       8,
       0,
       2,
       3,
       {"bit_reader.cc: count <= length failed.",
        "bit_writer.cc: read_fn(&out_buf_[index_], nbytes) failed."}},
      {"huge count",
       4,
       0,
       1,
       SIZE_MAX / 2,
       {"bit_writer.cc: ((out_size_ - index_) * 8) - out_holder_bits_ >= (nbytes * 8) failed."}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BufferBitReader br(source.data(), source.size());
    ReadFn read_fn;
    // A fresh reader hands out any run up to its 8 bytes, and the ReadFn then refuses more than
    // that run.
    ASSERT_TRUE(br.GetByteReaderFn(c.run, &read_fn));
    Bytes out(c.capacity);
    BufferBitWriter bw(out.data(), out.size());
    ASSERT_TRUE(bw.WriteBits(c.bits_before, 0));
    base::test::ScopedLogCapture capture;
    EXPECT_EQ(c.lines.empty(), bw.WriteBytes(c.nbytes, read_fn));
    EXPECT_EQ(c.lines, test::ErrorLines(capture));
  }
}

TEST(BufferBitWriterTest, AnEmptyByteSourceFails) {
  Bytes out(4);
  BufferBitWriter bw(out.data(), out.size());
  base::test::ScopedLogCapture capture;
  // A default ReadFn fails when called, so only the read failure is logged.
  EXPECT_FALSE(bw.WriteBytes(1, ReadFn()));
  EXPECT_EQ(Lines({"bit_writer.cc: read_fn(&out_buf_[index_], nbytes) failed."}),
            test::ErrorLines(capture));
}

}  // namespace
}  // namespace skelmo
