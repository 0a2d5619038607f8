/*
 * Checks ReadVarUInt and ReadVarInt against byte tables that cover boundary values, truncated
 * input and overlong input. For each case it checks the value written, the bytes consumed and the
 * number of log lines captured. It also checks that both packed header records, read whole through
 * ByteCursor::GetValue, come out field by field in little-endian order. Each case has its own
 * ScopedLogCapture, so log counts from one case never reach the next.
 */
#include "components/gorlami/patch_utils.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"

namespace gorlami {
namespace {

using Bytes = std::vector<uint8_t>;

// consumed is how far the cursor should advance, and it is 0 for every failing case.
struct VarCase {
  Bytes bytes;
  bool ok;
  uint32_t value;  // the VarUInt read
  size_t consumed;
};

// For example, 80 01 gives 0 | 1 << 7 = 0x80, and FF 7F gives 0x7F | 0x7F << 7 = 0x3FFF. The last
// case fails because its fifth byte has bit 7 set, even though a sixth byte follows.
const VarCase kVarUIntCases[] = {
    {{0x00}, true, 0, 1},
    {{0x01}, true, 1, 1},
    {{0x7F}, true, 0x7F, 1},
    {{0x80, 0x01}, true, 0x80, 2},
    {{0xFF, 0x7F}, true, 0x3FFF, 2},
    {{0x05, 0xAA}, true, 5, 1},  // stops at the first byte with bit 7 clear
    {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, true, 0xFFFFFFFF, 5},
    // Bits 4 to 6 of the fifth byte fall away without an error.
    {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFF, 5},
    {{0x80, 0x80, 0x80, 0x80, 0x10}, true, 0, 5},
    {{}, false, 0, 0},
    {{0x80}, false, 0, 0},
    {{0xFF, 0xFF, 0xFF, 0xFF}, false, 0, 0},
    {{0x80, 0x80, 0x80, 0x80, 0x80}, false, 0, 0},
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, false, 0, 0},
};

TEST(VarUIntTest, Decodes) {
  for (const VarCase& c : kVarUIntCases) {
    base::test::ScopedLogCapture capture;
    ByteCursor cursor{ByteSpan(c.bytes)};
    // The output starts at a sentinel so the test can show that a failed read does not write it.
    uint32_t value = 0xDEADBEEF;
    const bool ok = ReadVarUInt(&cursor, &value);
    const std::string name = ::testing::PrintToString(c.bytes);
    EXPECT_EQ(c.ok, ok) << name;
    EXPECT_EQ(c.ok ? c.value : 0xDEADBEEF, value) << name;
    // A failed read consumes nothing.
    EXPECT_EQ(c.bytes.size() - c.consumed, cursor.Remaining()) << name;
    // A success logs nothing, and a failure logs exactly two lines.
    EXPECT_EQ(c.ok ? 0u : 2u, capture.lines.size()) << name;
  }
}

TEST(VarIntTest, DecodesZigzag) {
  struct Case {
    Bytes bytes;
    bool ok;
    int32_t value;
  };
  // 0x7F (127) gives 63 ^ -1 = -64, and FE FF FF FF 0F (0xFFFFFFFE) gives INT32_MAX, while
  // 0xFFFFFFFF gives INT32_MIN.
  const Case kCases[] = {
      {{0x00}, true, 0},
      {{0x01}, true, -1},
      {{0x02}, true, 1},
      {{0x03}, true, -2},
      {{0x7F}, true, -64},
      {{0x80, 0x01}, true, 64},
      {{0xFE, 0xFF, 0xFF, 0xFF, 0x0F}, true, 2147483647},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, true, -2147483647 - 1},
      {{}, false, 0},
      {{0x81}, false, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80}, false, 0},
  };
  for (const Case& c : kCases) {
    base::test::ScopedLogCapture capture;
    ByteCursor cursor{ByteSpan(c.bytes)};
    int32_t value = 12345;
    const std::string name = ::testing::PrintToString(c.bytes);
    EXPECT_EQ(c.ok, ReadVarInt(&cursor, &value)) << name;
    EXPECT_EQ(c.ok ? c.value : 12345, value) << name;
    // On failure the whole input must still remain.
    EXPECT_EQ(c.ok ? 0u : c.bytes.size(), cursor.Remaining()) << name;
  }
}

// Each failure is one ERROR line with the fixed source and line, then one
// ERROR line holding the stack trace.
TEST(VarIntTest, FailuresLogMessageAndStackTrace) {
  struct Case {
    bool signed_read;
    const char* message;
    int line;
  };
  // These line values are the ones the readers pass to GORLAMI_LOG_AT.
  const Case kCases[] = {
      {false, "Impossible to read VarUInt from source.", 43},
      {true, "Impossible to read VarInt from source.", 56},
  };
  for (const Case& c : kCases) {
    base::test::ScopedLogCapture capture;
    // Two continuation bytes and then the end of input make both readers fail.
    const Bytes truncated = {0x80, 0x80};
    ByteCursor cursor{ByteSpan(truncated)};
    uint32_t u = 0;
    int32_t s = 0;
    EXPECT_FALSE(c.signed_read ? ReadVarInt(&cursor, &s) : ReadVarUInt(&cursor, &u));
    // ASSERT stops the case before lines[0] and lines[1] are indexed when too few lines were
    // captured.
    ASSERT_EQ(2u, capture.lines.size()) << c.message;
    EXPECT_EQ(base::LOGGING_ERROR, capture.lines[0].severity);
    EXPECT_EQ("patch_reader", capture.lines[0].file);
    EXPECT_EQ(c.line, capture.lines[0].line);
    EXPECT_EQ(std::string(c.message) + "\n", capture.lines[0].message());
    EXPECT_NE(std::string::npos,
              capture.lines[0].str.find("ERROR:patch_reader(" + std::to_string(c.line) + ")] "));
    EXPECT_EQ(base::LOGGING_ERROR, capture.lines[1].severity);
    EXPECT_EQ("patch_reader", capture.lines[1].file);
    // The trace names the function that failed to read.
    EXPECT_NE(std::string::npos, capture.lines[1].message().find("ReadVar")) << c.message;
  }
}

TEST(PatchUtilsTest, RecordsMatchTheLayout) {
  // Bytes AA BB CC DD read back as 0xDDCCBBAA, which shows little-endian order without padding.
  const Bytes header_bytes = {'G',  'o',  'r',  'l',  2,    0, 7, 0, 0x10, 0, 0, 0,
                              0xAA, 0xBB, 0xCC, 0xDD, 0x20, 0, 0, 0, 1,    2, 3, 4};
  ByteCursor cursor{ByteSpan(header_bytes)};
  PatchFileHeader header;
  ASSERT_TRUE(cursor.GetValue(&header));
  EXPECT_EQ(kPatchMagic, header.magic);
  EXPECT_EQ(2, header.major_version);
  EXPECT_EQ(7, header.minor_version);
  EXPECT_EQ(0x10u, header.old_size);
  EXPECT_EQ(0xDDCCBBAAu, header.old_crc);
  EXPECT_EQ(0x20u, header.new_size);
  EXPECT_EQ(0x04030201u, header.new_crc);

  // Exactly 22 bytes: the empty cursor at the end shows the record has no padding.
  const Bytes record_bytes = {1, 0, 0, 0, 2, 0,   0,   0,   3,   0, 0,
                              0, 4, 0, 0, 0, 'N', 'o', 'O', 'p', 1, 0};
  ByteCursor record_cursor{ByteSpan(record_bytes)};
  PatchElementHeader record;
  ASSERT_TRUE(record_cursor.GetValue(&record));
  EXPECT_EQ(1u, record.old_offset);
  EXPECT_EQ(2u, record.old_length);
  EXPECT_EQ(3u, record.new_offset);
  EXPECT_EQ(4u, record.new_length);
  EXPECT_EQ(0x704F6F4Eu, record.exe_type);
  EXPECT_EQ(1, record.version);
  EXPECT_TRUE(record_cursor.empty());
}

}  // namespace
}  // namespace gorlami
