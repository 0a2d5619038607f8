/*
 * Tests FileStream against real files in a temporary folder. Reads at assorted offsets and lengths
 * are compared with the written pattern. Writes go in uneven pieces and are followed by an
 * in-place rewrite. Each refused call must leave its exact ERROR line. Each test opens its file
 * through Open and hands ownership to the stream.
 */
#include "skelmo/src/file_stream.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "skelmo/src/test_lines_for_testing.h"
#include "testing/file_bytes.h"
#include "testing/temp_folder.h"

namespace skelmo {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

base::File Open(const std::string& path, uint32_t flags) {
  return base::File(base::FilePath::FromUTF8Unsafe(path), flags);
}

Bytes Pattern(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(FileStream, ReadsSeeksAndSizesARealFile) {
  winsys::test::TempFolder folder;
  const Bytes data = Pattern(10000);
  ASSERT_TRUE(winsys::test::WriteFileBytes(folder.File("in"), data));
  FileStream stream(Open(folder.File("in"), base::File::OPEN_IF_EXISTS | base::File::OPEN_READ));

  uint64_t size = 0;
  ASSERT_TRUE(stream.GetSize(&size));
  EXPECT_EQ(data.size(), size);
  // Odd chunks from odd places, each checked against the file's bytes.
  const struct {
    uint64_t at;
    uint64_t length;
  } kReads[] = {{0, 1}, {1, 0}, {3, 997}, {9999, 1}, {4096, 5904}, {0, 10000}};
  for (const auto& r : kReads) {
    SCOPED_TRACE(testing::Message() << r.at << "+" << r.length);
    ASSERT_TRUE(stream.Seek(r.at));
    Bytes got(r.length);
    ASSERT_TRUE(stream.Read(got.data(), r.length));
    EXPECT_EQ(Bytes(data.begin() + r.at, data.begin() + r.at + r.length), got);
    uint64_t offset = 0;
    ASSERT_TRUE(stream.GetOffset(&offset));
    // Read moves the position by exactly the bytes asked for, and GetOffset must report that
    // position.
    EXPECT_EQ(r.at + r.length, offset);
  }
}

TEST(FileStream, WritesInPiecesAndClosesOnce) {
  winsys::test::TempFolder folder;
  const Bytes data = Pattern(5000);
  {
    FileStream stream(
        Open(folder.File("out"), base::File::OPEN_CREATE_OR_REPLACE | base::File::OPEN_WRITE));
    for (size_t at = 0; at < data.size();) {
      // Piece sizes grow with the position, capped by what remains. At 0 the piece is 1 byte, at 1
      // it is 2, at 3 it is 5 (3 % 13 + 1 + 1), and at 8 it is 11.
      const size_t n = std::min<size_t>(at % 13 + 1 + at / 3, data.size() - at);
      ASSERT_TRUE(stream.Write(data.data() + at, n));
      at += n;
    }
    // A zero-length write with a null buffer succeeds, since the loop body never runs.
    ASSERT_TRUE(stream.Write(nullptr, 0));
    // Rewriting the start in place keeps the rest.
    ASSERT_TRUE(stream.Seek(0));
    // The same ten bytes go back, so the file must still equal the pattern.
    ASSERT_TRUE(stream.Write(data.data(), 10));
    EXPECT_TRUE(stream.Close());
    // The capture starts after the first Close, so only the second Close is checked for log lines.
    base::test::ScopedLogCapture capture;
    EXPECT_FALSE(stream.Close());
    EXPECT_EQ(Lines(), test::ErrorLines(capture));
  }
  EXPECT_EQ(data, winsys::test::ReadFileBytes(folder.File("out")));
}

TEST(FileStream, RefusesWithTheFailedCondition) {
  winsys::test::TempFolder folder;
  ASSERT_TRUE(winsys::test::WriteFileBytes(folder.File("in"), Pattern(100)));
  FileStream stream(Open(folder.File("in"), base::File::OPEN_IF_EXISTS | base::File::OPEN_READ));
  Bytes buffer(200);
  {
    base::test::ScopedLogCapture capture;
    // Past the end: the read meets the end of the file.
    ASSERT_TRUE(stream.Seek(60));
    // Only 40 bytes remain after offset 60, so the loop reaches a read that yields nothing.
    EXPECT_FALSE(stream.Read(buffer.data(), 41));
    // 2^63 is one above the int64_t maximum, the smallest offset Seek refuses.
    EXPECT_FALSE(stream.Seek(uint64_t{1} << 63));
    // A file opened for reading takes no write.
    ASSERT_TRUE(stream.Seek(0));
    EXPECT_FALSE(stream.Write(buffer.data(), 1));
    // Each refusal leaves one line with the file name and the condition text, in call order.
    EXPECT_EQ(Lines({"file_stream.cc: bytes_read > 0 failed.",
                     "file_stream.cc: base::IsValueInRangeForNumericType<int64_t>(u_offset) "
                     "failed.",
                     "file_stream.cc: bytes_wrote >= 0 failed."}),
              test::ErrorLines(capture));
  }
  // Only the size asks whether the file is open; the file layer holds
  // every other operation on a closed file to be a programming error.
  ASSERT_TRUE(stream.Close());
  base::test::ScopedLogCapture capture;
  uint64_t value = 0;
  EXPECT_FALSE(stream.GetSize(&value));
  EXPECT_EQ(Lines({"file_stream.cc: file_.IsValid() failed."}), test::ErrorLines(capture));
}

}  // namespace
}  // namespace skelmo
