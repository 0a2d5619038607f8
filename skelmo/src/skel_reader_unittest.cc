/*
 * Checks BufferSkelReader against hand-built skel bytes. ReadAll pulls every item, drains each run
 * through its read_fn, and turns the items into comparable Read values, which are then matched
 * against expectations built by Header, LiteralRun, Match and End. The cases cover each form at
 * its limits, each malformed or cut input with its single ERROR line, and partial reads of a run.
 */
#include "skelmo/src/skel_reader.h"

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
using Type = SkelData::Type;

Bytes Counting(size_t n, uint8_t first = 0) {
  // Bytes first, first + 1 and so on, wrapping past 255.
  Bytes out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(first + i);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An item as read: its kind, its length and distance, and the bytes of a
// header or a literal run.
struct Read {
  Type type;
  uint64_t length = 0;
  uint64_t distance = 0;
  // Header or run bytes; empty for matches and ends of block.
  Bytes bytes;

  bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Read& r) {
  return os << "{type " << static_cast<int>(r.type) << ", length " << r.length << ", distance "
            << r.distance << ", " << r.bytes.size() << " bytes}";
}

// Reads every item, taking each run's bytes through its read_fn. Stops at
// the first failure.
std::vector<Read> ReadAll(BufferSkelReader* reader, bool* ok) {
  std::vector<Read> items;
  *ok = true;
  // Stops once all input is consumed, so input ending right after an item reads back with ok true,
  // and empty input gives no items.
  while (reader->BytesLeft() > 0) {
    SkelData pd;
    if (!reader->GetNext(&pd)) {
      *ok = false;
      break;
    }
    Read r{pd.type, 0, 0, {}};
    if (pd.type == Type::kBlockMetadata) {
      r.length = pd.length;
      r.bytes.assign(pd.block_metadata, pd.block_metadata + pd.length);
    } else if (pd.type == Type::kLiteralRun) {
      r.length = pd.length;
      r.bytes.resize(pd.length);
      // Taking the run must lower BytesLeft by exactly the run's length.
      const uint64_t left = reader->BytesLeft();
      EXPECT_TRUE(pd.read_fn(r.bytes.data(), r.bytes.size()));
      EXPECT_EQ(left - pd.length, reader->BytesLeft());
    } else if (pd.type == Type::kLengthDistance) {
      r.length = pd.length;
      r.distance = pd.distance;
    }
    items.push_back(std::move(r));
  }
  return items;
}

Read Header(Bytes b) {
  return {Type::kBlockMetadata, b.size(), 0, b};
}
Read LiteralRun(Bytes b) {
  return {Type::kLiteralRun, b.size(), 0, b};
}
Read Match(uint64_t length, uint64_t distance) {
  return {Type::kLengthDistance, length, distance, {}};
}
Read End() {
  return {Type::kEndOfBlock, 0, 0, {}};
}

TEST(BufferSkelReaderTest, ReadsEachItemKind) {
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Read> items;
  };
  const Bytes k128 = Counting(128), k339 = Counting(339, 1), k65663 = Counting(65663, 3);
  // Traces: 0x02 is a run of 3 bytes; 0xFF 0x81 ends a block; 0x01 0x52 stores 338, a 339-byte
  // header; 0xFE 0x00 0x01 is length 0xFE - 0x80 + 3 = 129 at distance 1 + 1 = 2; 0xFF 0x00 0x01
  // 0x2B is length 130 at distance 0x012B + 1 = 300; 0x7F 0xFF 0xFF is a run of 65535 + 128 =
  // 65663.
  const Case kCases[] = {
      {"fixed block of three literals",
       {0x00, 0x00, 0x20, 0x02, 0x61, 0x62, 0x63, 0xFF, 0x81},
       {Header({0x20}), LiteralRun({0x61, 0x62, 0x63}), End()}},
      {"empty stored block then a final one",
       {0x00, 0x00, 0x00, 0xFF, 0x81, 0x00, 0x00, 0x80, 0x00, 0x07, 0xFF, 0x81},
       {Header({0x00}), End(), Header({0x80}), LiteralRun({0x07}), End()}},
      {"largest header", Concat({{0x01, 0x52}, k339}), {Header(k339)}},
      {"matches at the ends of their forms",
       Concat({{0x00, 0x00, 0x20},
               {0x80, 0x00, 0x00},
               {0xFE, 0x00, 0x01},
               {0xFF, 0x00, 0x01, 0x2B},
               {0xFF, 0x80, 0x7F, 0xFF}}),
       {Header({0x20}), Match(3, 1), Match(129, 2), Match(130, 300), Match(258, 32768)}},
      {"shortest long run",
       Concat({{0x00, 0x00, 0x20, 0x7F, 0x00, 0x00}, k128}),
       {Header({0x20}), LiteralRun(k128)}},
      {"longest run",
       Concat({{0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF}, k65663, {0xFF, 0x81}}),
       {Header({0x00}), LiteralRun(k65663), End()}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BufferSkelReader reader(c.input.data(), c.input.size());
    bool ok;
    base::test::ScopedLogCapture capture;
    const std::vector<Read> items = ReadAll(&reader, &ok);
    EXPECT_TRUE(ok);
    // A good input logs nothing.
    EXPECT_EQ(Lines{}, test::ErrorLines(capture));
    EXPECT_EQ(c.items, items);
  }
}

TEST(BufferSkelReaderTest, RefusesMalformedAndCutInput) {
  struct Case {
    const char* name;
    Bytes input;
    size_t good_items;  // read before the failure
    Lines lines;
  };
  const Bytes kFixed = {0x00, 0x00, 0x20};
  // Traces: 0x0153 asks for a 340-byte header, one more than the largest accepted; 0x0002 asks for
  // 3 header bytes with only one present; 0x82 is above 0x81, the largest second byte after 0xFF;
  // 0x80 0x80 0x00 has the distance's top bit set; the long run cut holds 127 of its 128 bytes.
  const Case kCases[] = {
      {"empty", {}, 0, {}},
      {"two header bytes", {0x00, 0x00}, 0, {"skel_reader.cc: index_ + 2 < skel_size_ failed."}},
      {"header cut",
       {0x00, 0x02, 0x40, 0x01},
       0,
       {"skel_reader.cc: index_ + length <= skel_size_ failed."}},
      {"header of 340",
       Concat({{0x01, 0x53}, Counting(340)}),
       0,
       {"skel_reader.cc: length <= sizeof(pd.block_metadata) failed."}},
      {"lone 0xFF", Concat({kFixed, {0xFF}}), 1, {"skel_reader.cc: index_ < skel_size_ failed."}},
      {"0xFF 0x82",
       Concat({kFixed, {0xFF, 0x82, 0x00, 0x00}}),
       1,
       {"skel_reader.cc: length <= 259 failed."}},
      {"match without distance",
       Concat({kFixed, {0x80, 0x00}}),
       1,
       {"skel_reader.cc: index_ + 1 < skel_size_ failed."}},
      {"long match without distance",
       Concat({kFixed, {0xFF, 0x00, 0x00}}),
       1,
       {"skel_reader.cc: index_ + 1 < skel_size_ failed."}},
      {"distance over 32768",
       Concat({kFixed, {0x80, 0x80, 0x00}}),
       1,
       {"skel_reader.cc: distance < (1 << 15) failed."}},
      {"long match distance over 32768",
       Concat({kFixed, {0xFF, 0x05, 0xFF, 0xFF}}),
       1,
       {"skel_reader.cc: distance < (1 << 15) failed."}},
      {"long run header cut",
       Concat({kFixed, {0x7F, 0x00}}),
       1,
       {"skel_reader.cc: index_ + 1 < skel_size_ failed."}},
      {"short run cut",
       Concat({kFixed, {0x05, 0x01, 0x02}}),
       1,
       {"skel_reader.cc: index_ + length <= skel_size_ failed."}},
      {"long run cut",
       Concat({kFixed, {0x7F, 0x00, 0x00}, Counting(127)}),
       1,
       {"skel_reader.cc: index_ + length <= skel_size_ failed."}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BufferSkelReader reader(c.input.data(), c.input.size());
    bool ok;
    base::test::ScopedLogCapture capture;
    const std::vector<Read> items = ReadAll(&reader, &ok);
    // ok is expected exactly when no line is expected, so the empty input counts as a success.
    EXPECT_EQ(c.lines.empty(), ok);
    // Most cases place the fixed header first, so it is the one item decoded before the failure.
    EXPECT_EQ(c.good_items, items.size());
    EXPECT_EQ(c.lines, test::ErrorLines(capture));
  }
}

TEST(BufferSkelReaderTest, RunBytesStayUnreadUntilTheirSourceTakesThem) {
  // A 3-byte header, run byte 0x03 meaning 4 bytes, the run itself, then an end of block: 10 bytes
  // in all.
  const Bytes input = {0x00, 0x00, 0x20, 0x03, 0x0A, 0x0B, 0x0C, 0x0D, 0xFF, 0x81};
  BufferSkelReader reader(input.data(), input.size());
  SkelData pd;
  ASSERT_TRUE(reader.GetNext(&pd));
  ASSERT_TRUE(reader.GetNext(&pd));
  ASSERT_EQ(Type::kLiteralRun, pd.type);
  ASSERT_EQ(4u, pd.length);
  // 10 minus the 3 header bytes and the run's 1 leading byte; the run's own bytes still count.
  EXPECT_EQ(6u, reader.BytesLeft());
  uint8_t b = 0;
  // Skips 0x0A without copying it.
  ASSERT_TRUE(pd.read_fn(nullptr, 1));  // skipped
  ASSERT_TRUE(pd.read_fn(&b, 1));
  EXPECT_EQ(0x0B, b);
  EXPECT_EQ(4u, reader.BytesLeft());
  {
    base::test::ScopedLogCapture capture;
    uint8_t three[3];
    // Only 2 of the run's 4 bytes remain. The refused read takes nothing, as the 2-byte skip after
    // it shows.
    EXPECT_FALSE(pd.read_fn(three, 3));
    EXPECT_EQ(Lines({"skel_reader.cc: count <= length failed."}), test::ErrorLines(capture));
  }
  ASSERT_TRUE(pd.read_fn(nullptr, 2));
  // With the run drained, the next item is the end of block.
  ASSERT_TRUE(reader.GetNext(&pd));
  EXPECT_EQ(Type::kEndOfBlock, pd.type);
  EXPECT_EQ(0u, reader.BytesLeft());
}

}  // namespace
}  // namespace skelmo
