/*
 * Exercises MemoryStream through its public calls: writes that overwrite and extend, reads bounded
 * by the vector, and refusals. Each refusal is checked both by its false return and by the exact
 * error line captured from the log, in call order.
 */
#include "skelmo/src/memory_stream.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "skelmo/src/test_lines_for_testing.h"

namespace skelmo {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

TEST(MemoryStream, WritingGrowsTheVectorAndOverwritesInPlace) {
  Bytes memory = {9, 9};
  MemoryStream stream = MemoryStream::CreateForWrite(&memory);
  const uint8_t kFirst[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(stream.Write(kFirst, 1));  // inside the vector
  ASSERT_TRUE(stream.Write(kFirst + 1, 4));
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), memory);
  ASSERT_TRUE(stream.Seek(2));
  const uint8_t kSecond[] = {7, 8, 6, 6, 6};
  ASSERT_TRUE(stream.Write(kSecond, 5));
  // Seek(2) followed by five bytes overwrites 3 and 4, then extends the vector from 5 to 7.
  EXPECT_EQ(Bytes({1, 2, 7, 8, 6, 6, 6}), memory);
  uint64_t value = 0;
  ASSERT_TRUE(stream.GetOffset(&value));
  EXPECT_EQ(7u, value);
  ASSERT_TRUE(stream.GetSize(&value));
  EXPECT_EQ(7u, value);
  ASSERT_TRUE(stream.Seek(7));
  // A zero-length write at the end leaves the size alone and never touches the null buffer.
  ASSERT_TRUE(stream.Write(nullptr, 0));
  EXPECT_EQ(7u, memory.size());
}

TEST(MemoryStream, ReadingStaysWithinTheVector) {
  const Bytes memory = {10, 11, 12, 13};
  MemoryStream stream = MemoryStream::CreateForRead(&memory);
  uint8_t got[4] = {};
  ASSERT_TRUE(stream.Seek(1));
  ASSERT_TRUE(stream.Read(got, 3));
  EXPECT_EQ(Bytes({11, 12, 13}), Bytes(got, got + 3));
  ASSERT_TRUE(stream.Read(got, 0));
  // Capturing starts here, so the expected lines hold only the four failures that follow.
  base::test::ScopedLogCapture capture;
  ASSERT_TRUE(stream.Seek(3));
  // At offset 3 only one byte remains, so asking for 2 fails the remaining-size check.
  EXPECT_FALSE(stream.Read(got, 2));
  // A length so large that offset + length would wrap.
  EXPECT_FALSE(stream.Read(got, (uint64_t{1} << 63) - 1));
  // 2^63 exceeds the int64_t maximum, so it fails the earlier length check instead, as the third
  // expected line shows.
  EXPECT_FALSE(stream.Read(got, uint64_t{1} << 63));
  // A reading stream has no write vector, so this fails even though the stream is open.
  EXPECT_FALSE(stream.Write(got, 1));
  EXPECT_EQ(Lines({"memory_stream.cc: offset_ + length <= read_memory_->size() failed.",
                   "memory_stream.cc: offset_ + length <= read_memory_->size() failed.",
                   "memory_stream.cc: base::IsValueInRangeForNumericType<int64_t>(length) "
                   "failed.",
                   "memory_stream.cc: write_memory_ != nullptr failed."}),
            test::ErrorLines(capture));
}

TEST(MemoryStream, RefusesWithTheFailedCondition) {
  Bytes memory = {1, 2, 3};
  MemoryStream stream = MemoryStream::CreateForWrite(&memory);
  uint8_t byte = 0;
  base::test::ScopedLogCapture capture;
  EXPECT_FALSE(stream.Seek(4));
  EXPECT_FALSE(stream.Read(&byte, 1));
  // This is rejected by the length limit before any resize, which is why the vector is still {1,
  // 2, 3} at the end.
  EXPECT_FALSE(stream.Write(&byte, uint64_t{1} << 63));
  EXPECT_TRUE(stream.Close());
  // After Close the open check comes first, so each of these three calls logs open_ rather than
  // its own condition.
  EXPECT_FALSE(stream.Seek(0));
  EXPECT_FALSE(stream.Read(&byte, 1));
  EXPECT_FALSE(stream.Write(&byte, 1));
  EXPECT_EQ(Lines({"memory_stream.cc: offset <= size failed.",
                   "memory_stream.cc: read_memory_ != nullptr failed.",
                   "memory_stream.cc: base::IsValueInRangeForNumericType<int64_t>(length) "
                   "failed.",
                   "memory_stream.cc: open_ failed.", "memory_stream.cc: open_ failed.",
                   "memory_stream.cc: open_ failed."}),
            test::ErrorLines(capture));
  EXPECT_EQ(Bytes({1, 2, 3}), memory);
}

}  // namespace
}  // namespace skelmo
