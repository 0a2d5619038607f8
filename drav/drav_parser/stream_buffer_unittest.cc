/*
 * Tests StreamBuffer by feeding it CborReader windows: a value gathered across several windows, an
 * array kept and grown across Reset calls, growth that tracks arriving bytes rather than a claimed
 * length, the copying constructor's placement and refusal cases, and a null reader. RecordingSink
 * keeps what the buffer reports, so the tests can check the module, detail, file and line of each
 * error.
 */
#include "drav/drav_parser/stream_buffer.h"

#include <cstring>
#include <string>
#include <vector>

#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/cbor_walker_for_testing.h"
#include "gtest/gtest.h"

namespace drav::parser {
namespace {

using test::FromHex;
using Bytes = std::vector<uint8_t>;

// Keeps every error it is given, as "module/detail" with the location.
class RecordingSink : public ParseErrorSink {
 public:
  // Appends one entry to each of the four vectors, so index i of every vector describes the i-th
  // call; a null file is kept as an empty string so that later find() calls have a string to
  // search.
  void SetError(const char* file,
                int line,
                const std::string& module,
                const std::string& detail,
                bool with_location) override {
    errors.push_back(module + "/" + detail);
    files.push_back(file ? file : "");
    lines.push_back(line);
    locations.push_back(with_location);
  }

  // Parallel records in call order; errors[i] is "module/detail" as joined above.
  std::vector<std::string> errors;
  std::vector<std::string> files;
  std::vector<int> lines;
  std::vector<bool> locations;
};

// Copies `length` bytes from the array start whatever filled() says, so tests can read back a
// completed value or bytes that nothing ever wrote.
Bytes Contents(StreamBuffer& buffer, uint64_t length) {
  return Bytes(buffer.Data(), buffer.Data() + length);
}

// The 10-byte value arrives as 4 + 4 + 0 + 2 bytes; the last window carries 3 extra bytes that
// must stay unread.
TEST(StreamBuffer, CollectsAValueAcrossWindows) {
  const Bytes value = FromHex("00 01 02 03 04 05 06 07 08 09");
  const Bytes first(value.begin(), value.begin() + 4);
  const Bytes second(value.begin() + 4, value.begin() + 8);
  Bytes third(value.begin() + 8, value.end());
  third.insert(third.end(), {0xA1, 0xA2, 0xA3});  // what follows the value

  StreamBuffer buffer(nullptr, value.size());
  EXPECT_EQ(0u, buffer.filled());
  CborReader reader(first.data(), first.size());
  uint64_t consumed = 0;
  // The counter is kept across reader.Reset, so by the end it holds 4 + 4 + 0 + 2 = 10.
  reader.set_consumed(&consumed);
  EXPECT_EQ(kStateNeedMoreData, buffer.Fill(&reader));
  EXPECT_EQ(4u, buffer.filled());
  EXPECT_EQ(buffer.Data() + 4, buffer.Data(true));
  reader.Reset(second.data(), second.size());
  EXPECT_EQ(kStateNeedMoreData, buffer.Fill(&reader));
  EXPECT_EQ(8u, buffer.filled());
  // An empty window takes nothing.
  reader.Reset(nullptr, 0);
  EXPECT_EQ(kStateNeedMoreData, buffer.Fill(&reader));
  EXPECT_EQ(8u, buffer.filled());
  reader.Reset(third.data(), third.size());
  // Only 2 of the third window's 5 bytes are still lacking, so Fill takes those, completes the
  // value and stops.
  EXPECT_EQ(kStateOk, buffer.Fill(&reader));
  EXPECT_TRUE(buffer.complete());
  EXPECT_EQ(value, Contents(buffer, value.size()));
  EXPECT_EQ(2u, reader.position());  // the bytes after the value stay unread
  EXPECT_EQ(10u, consumed);

  // Complete: takes nothing more.
  EXPECT_EQ(kStateOk, buffer.Fill(&reader));
  EXPECT_EQ(2u, reader.position());
  EXPECT_EQ(10u, buffer.filled());
}

TEST(StreamBuffer, ResetWaitsForANewValueAndKeepsTheArray) {
  // The minimum capacity reserves all 1024 bytes at once, and the later Reset(3) keeps them.
  StreamBuffer buffer(nullptr, 1024, 1024);
  EXPECT_EQ(1024u, buffer.capacity());
  const Bytes value = FromHex("616263");
  CborReader reader(value.data(), value.size());
  buffer.Reset(3);
  EXPECT_EQ(kStateOk, buffer.Fill(&reader));
  EXPECT_EQ(value, Contents(buffer, 3));
  EXPECT_EQ(1024u, buffer.capacity());

  // A larger value grows the array, a smaller one never shrinks it.
  Bytes large(5000, 0x5A);
  reader.Reset(large.data(), large.size());
  buffer.Reset(large.size());
  EXPECT_EQ(0u, buffer.filled());
  EXPECT_EQ(kStateOk, buffer.Fill(&reader));
  EXPECT_EQ(large, Contents(buffer, large.size()));
  EXPECT_GE(buffer.capacity(), 5000u);
  const uint64_t grown = buffer.capacity();
  buffer.Reset(1);
  EXPECT_EQ(grown, buffer.capacity());

  // A value of 0 bytes is complete at once.
  buffer.Reset(0);
  EXPECT_EQ(kStateOk, buffer.Fill(&reader));
}

TEST(StreamBuffer, ALengthFromTheDataReservesOnlyWhatArrives) {
  // A header may claim any length; the array follows the bytes that come.
  const Bytes some(5, 0x33);
  CborReader reader(some.data(), some.size());
  // Wanted is 2^62, yet nothing is reserved before data arrives; after 5 bytes the array may reach
  // at most twice that, 10.
  StreamBuffer buffer(nullptr, uint64_t{1} << 62);
  EXPECT_EQ(0u, buffer.capacity());
  EXPECT_EQ(kStateNeedMoreData, buffer.Fill(&reader));
  EXPECT_EQ(5u, buffer.filled());
  EXPECT_LE(buffer.capacity(), 10u);

  // 100 windows of 5 bytes each: at every step growth stays within twice what was collected, so
  // 500 bytes fit in at most 1000.
  buffer.Reset(UINT64_MAX);
  for (int i = 0; i < 100; ++i) {
    reader.Reset(some.data(), some.size());
    EXPECT_EQ(kStateNeedMoreData, buffer.Fill(&reader));
  }
  EXPECT_EQ(500u, buffer.filled());
  EXPECT_LE(buffer.capacity(), 1000u);
  EXPECT_EQ(Bytes(500, 0x33), Contents(buffer, 500));
}

TEST(StreamBuffer, CopyingConstructorPutsTheBytesAtTheOffset) {
  const Bytes data = FromHex("0102030405");
  RecordingSink sink;
  // Capacity 14 is 9 bytes of offset plus 5 of data, so the copy fills bytes 9 to 13; wanted
  // equals capacity and nothing counts as filled.
  StreamBuffer chunk(&sink, data.size() + 9, 9, data.data(), data.size());
  EXPECT_EQ(14u, chunk.capacity());
  EXPECT_EQ(14u, chunk.wanted());
  EXPECT_EQ(0u, chunk.filled());
  EXPECT_EQ(data, Bytes(chunk.Data() + 9, chunk.Data() + 14));
  EXPECT_TRUE(sink.errors.empty());
}

TEST(StreamBuffer, CopyingConstructorRefusesBytesThatDoNotFit) {
  struct Case {
    uint64_t capacity;
    uint64_t offset;
    uint64_t length;
  };
  // {10,9,2} ends at byte 11, past 10; {10,0,11} is longer than the array; {4,5,...} starts past
  // the end, and must fail even with a length of 0.
  const Case kCases[] = {
      {10, 9, 2},
      {10, 0, 11},
      // An offset past the end must not wrap into a huge room.
      {4, 5, 1},
      {4, 5, 0},
  };
  const Bytes data(16, 0x77);
  for (const Case& c : kCases) {
    const std::string label = std::to_string(c.capacity) + "/" + std::to_string(c.offset) + "/" +
                              std::to_string(c.length);
    RecordingSink sink;
    StreamBuffer chunk(&sink, c.capacity, c.offset, data.data(), c.length);
    EXPECT_EQ(c.capacity, chunk.capacity()) << label;
    // A refused copy still leaves the array at its full capacity, and the test expects every byte
    // to be zero.
    EXPECT_EQ(Bytes(c.capacity, 0), Contents(chunk, c.capacity)) << label;
    ASSERT_EQ(1u, sink.errors.size()) << label;
    EXPECT_EQ("drav/memerr", sink.errors[0]) << label;
    // The error carries a location whose file names stream_buffer and whose line is positive.
    EXPECT_TRUE(sink.locations[0]) << label;
    EXPECT_NE(std::string::npos, sink.files[0].find("stream_buffer")) << label;
    EXPECT_GT(sink.lines[0], 0) << label;

    // Without a sink the buffer is made all the same.
    StreamBuffer quiet(nullptr, c.capacity, c.offset, data.data(), c.length);
    EXPECT_EQ(c.capacity, quiet.capacity()) << label;
  }
}

TEST(StreamBuffer, FillWithoutAReaderIsRefused) {
  StreamBuffer buffer(nullptr, 4);
  // A null reader is refused with kStateBadParameters before anything is taken.
  EXPECT_EQ(kStateBadParameters, buffer.Fill(nullptr));
}

}  // namespace
}  // namespace drav::parser
