/*
 * Tests BufferSkelWriter by turning short Item descriptions into SkelData and writing them through
 * WriteItems. WriteItems uses a buffer with a guard byte past its capacity, then reports success,
 * exact bytes, size, captured error lines and whether every literal-run source was drained. The
 * success table runs each case twice, once into a buffer sized exactly to the expected output and
 * once in size-only mode. The failure table checks the logged condition for malformed items and
 * for capacities one byte short of what is needed. A final test checks that an unhandled type
 * fails with no log line and no bytes.
 */
#include "skelmo/src/skel_writer.h"

#include <stdint.h>
#include <string.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "skelmo/src/bit_reader.h"
#include "skelmo/src/test_lines_for_testing.h"

namespace skelmo {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Type = SkelData::Type;

// One item to insert. A literal run claims `length` bytes and hands out
// `bytes` through a bit reader's byte source.
struct Item {
  Type type;
  // The literal byte for kLiteral, the metadata for a header, or the source bytes for a run.
  Bytes bytes;
  // The count a run or header claims; it can differ from bytes.size(), as in ShortLiteralRun and
  // the 340-byte header case.
  uint64_t length = 0;
  uint64_t distance = 0;
};

Item Literal(uint8_t b) {
  return {Type::kLiteral, {b}};
}
Item LiteralRun(Bytes bytes) {
  const uint64_t n = bytes.size();
  return {Type::kLiteralRun, std::move(bytes), n};
}
// A run whose source holds fewer bytes than it claims.
Item ShortLiteralRun(Bytes bytes, uint64_t claimed) {
  return {Type::kLiteralRun, std::move(bytes), claimed};
}
Item Match(uint64_t length, uint64_t distance) {
  return {Type::kLengthDistance, {}, length, distance};
}
Item Header(Bytes bytes) {
  const uint64_t n = bytes.size();
  return {Type::kBlockMetadata, std::move(bytes), n};
}
Item End() {
  return {Type::kEndOfBlock, {}};
}

// Values wrap modulo 256, so Counting(3, 254) gives 254, 255, 0.
Bytes Counting(size_t n, uint8_t first = 0) {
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

struct Written {
  bool ok = true;
  Bytes bytes;  // the buffer up to Size()
  uint64_t size = 0;
  bool sources_used = true;  // every run's source handed out all it claimed
  Lines lines;
};

// Inserts `items` and flushes, into `capacity` bytes, or size-only without
// a capacity. Stops at the first failure.
Written WriteItems(const std::vector<Item>& items, std::optional<size_t> capacity) {
  Written w;
  // One guard byte of 0xEE past the capacity detects writes beyond skel_size_; in size-only mode
  // the vector is unused.
  Bytes buffer(capacity.value_or(0) + 1, 0xEE);
  BufferSkelWriter writer(capacity ? buffer.data() : nullptr, capacity.value_or(0));
  // unique_ptr keeps each reader at a fixed address while the vector grows, and the readers
  // outlive the loop so BitsLeft can be checked afterwards.
  std::vector<std::unique_ptr<BufferBitReader>> sources;
  // Collects the ERROR lines that failed requirements log, in order.
  base::test::ScopedLogCapture capture;
  for (const Item& item : items) {
    SkelData pd;
    pd.type = item.type;
    pd.length = item.length;
    pd.distance = item.distance;
    if (item.type == Type::kLiteral) {
      pd.byte = item.bytes[0];
    } else if (item.type == Type::kBlockMetadata && !item.bytes.empty()) {
      // The copy is clamped to the array, so a header that claims more bytes than it supplies
      // still fits.
      memcpy(pd.block_metadata, item.bytes.data(),
             std::min(item.bytes.size(), sizeof(pd.block_metadata)));
    } else if (item.type == Type::kLiteralRun) {
      sources.push_back(std::make_unique<BufferBitReader>(item.bytes.data(), item.bytes.size()));
      // The source is sized by the bytes actually supplied, not by the claimed length, so a
      // ShortLiteralRun's read_fn is asked for more than it holds.
      EXPECT_TRUE(sources.back()->GetByteReaderFn(item.bytes.size(), &pd.read_fn));
    }
    if (!writer.Insert(pd)) {
      w.ok = false;
      break;
    }
  }
  if (w.ok)
    w.ok = writer.Flush();
  w.lines = test::ErrorLines(capture);
  w.size = writer.Size();
  if (capacity) {
    EXPECT_EQ(0xEE, buffer[*capacity]) << "written past the capacity";
    // Only the bytes reported by Size are kept, limited to the capacity.
    w.bytes.assign(buffer.begin(), buffer.begin() + std::min<uint64_t>(w.size, *capacity));
  }
  for (const auto& source : sources)
    w.sources_used &= source->BitsLeft() == 0;
  return w;
}

TEST(BufferSkelWriterTest, StoresEachItemKind) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    Bytes expected;
  };
  // k150 equals Counting(100, 9) followed by Counting(50, 109), because 9 + 100 = 109.
  const Bytes k127 = Counting(127), k128 = Counting(128), k150 = Counting(150, 9);
  const Bytes k65663 = Counting(65663, 3), k70000 = Counting(70000, 5);
  const Bytes k339 = Counting(339, 1);
  // Worked values: the match of 130 at distance 300 is 0xFF, 0x00, then 299 = 0x012B. The match of
  // 258 at distance 32768 is 0xFF, 0x80 (128), then 0x7FFF. For 70000 literals, a full run is
  // followed by a run of 4337, whose count is 4337 - 128 = 4209 = 0x1071.
  const Case kCases[] = {
      {"fixed block of three literals",
       {Header({0x20}), Literal(0x61), Literal(0x62), Literal(0x63), End()},
       {0x00, 0x00, 0x20, 0x02, 0x61, 0x62, 0x63, 0xFF, 0x81}},
      {"final header", {Header({0xA0})}, {0x00, 0x00, 0xA0}},
      {"largest header", {Header(k339)}, Concat({{0x01, 0x52}, k339})},
      {"stored block of length 0",
       {Header({0x00}), LiteralRun({}), End()},
       {0x00, 0x00, 0x00, 0xFF, 0x81}},
      {"shortest match", {Match(3, 1)}, {0x80, 0x00, 0x00}},
      {"longest short match", {Match(129, 2)}, {0xFE, 0x00, 0x01}},
      {"shortest long match", {Match(130, 300)}, {0xFF, 0x00, 0x01, 0x2B}},
      {"longest match at the farthest distance", {Match(258, 32768)}, {0xFF, 0x80, 0x7F, 0xFF}},
      {"literals around a match start new runs",
       {Literal(1), Match(4, 5), Literal(2), Literal(3), End()},
       {0x00, 0x01, 0x81, 0x00, 0x04, 0x01, 0x02, 0x03, 0xFF, 0x81}},
      {"literals and a run share one run",
       {Literal(0x78), LiteralRun({0x79, 0x7A})},
       {0x02, 0x78, 0x79, 0x7A}},
      {"127 literals", {LiteralRun(k127)}, Concat({{0x7E}, k127})},
      {"128 literals", {LiteralRun(k127), Literal(127)}, Concat({{0x7F, 0x00, 0x00}, k128})},
      {"a short run grows long",
       {LiteralRun(Counting(100, 9)), LiteralRun(Counting(50, 109))},
       Concat({{0x7F, 0x00, 0x16}, k150})},
      {"a full run closes; the next literal opens a new one",
       {LiteralRun(k65663), Literal(0x44)},
       Concat({{0x7F, 0xFF, 0xFF}, k65663, {0x00, 0x44}})},
      {"a run longer than one run can hold continues in the next",
       {LiteralRun(k70000)},
       Concat({{0x7F, 0xFF, 0xFF},
               Bytes(k70000.begin(), k70000.begin() + 65663),
               {0x7F, 0x10, 0x71},
               Bytes(k70000.begin() + 65663, k70000.end())})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The capacity is exactly the expected size, so a single extra byte would land on the guard.
    const Written w = WriteItems(c.items, c.expected.size());
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(Lines{}, w.lines);
    EXPECT_EQ(c.expected.size(), w.size);
    EXPECT_TRUE(c.expected == w.bytes);
    EXPECT_TRUE(w.sources_used);

    // Size-only mode measures the same and still drains every source.
    const Written measured = WriteItems(c.items, std::nullopt);
    EXPECT_TRUE(measured.ok);
    EXPECT_EQ(c.expected.size(), measured.size);
    EXPECT_TRUE(measured.sources_used);
  }
}

// Each capacity here is one byte short. For example, "widening a run" uses 128 of 129 bytes for
// 127 literals, and widening then needs 130.
TEST(BufferSkelWriterTest, RefusesMalformedItemsAndItemsThatDoNotFit) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::optional<size_t> capacity;
    Lines lines;
  };
  // Each line carries the message string given to SKELMO_REQUIRE, which is why the literal cases
  // read "length" where the code uses n.
  const Lines kLength = {"skel_writer.cc: pd.length <= 258 && pd.length >= 3 failed."};
  const Lines kDistance = {"skel_writer.cc: pd.distance <= 32768 && pd.distance >= 1 failed."};
  const Lines kHeader = {
      "skel_writer.cc: pd.length <= sizeof(pd.block_metadata) && pd.length > 0 failed."};
  Item too_long_header = Header(Counting(339));
  // 340 is refused while the 339 of "largest header" is accepted; the capacity of 400 leaves only
  // the length check to fail.
  too_long_header.length = 340;
  const Case kCases[] = {
      {"match of 2", {Match(2, 1)}, 16, kLength},
      {"match of 259", {Match(259, 1)}, 16, kLength},
      {"match of 2, size only", {Match(2, 1)}, std::nullopt, kLength},
      {"distance 0", {Match(3, 0)}, 16, kDistance},
      {"distance 32769", {Match(3, 32769)}, 16, kDistance},
      {"empty header", {Header({})}, 16, kHeader},
      {"header of 340", {too_long_header}, 400, kHeader},
      {"short match", {Match(3, 1)}, 2, {"skel_writer.cc: index_ + 3 <= skel_size_ failed."}},
      {"long match", {Match(130, 1)}, 3, {"skel_writer.cc: index_ + 4 <= skel_size_ failed."}},
      {"end of block", {End()}, 1, {"skel_writer.cc: index_ + 2 <= skel_size_ failed."}},
      {"header",
       {Header({0x20})},
       2,
       {"skel_writer.cc: index_ + pd.length + 2 <= skel_size_ failed."}},
      {"literal", {Literal(1)}, 1, {"skel_writer.cc: index_ + length <= skel_size_ failed."}},
      {"run",
       {LiteralRun(Counting(5))},
       5,
       {"skel_writer.cc: index_ + length <= skel_size_ failed."}},
      {"widening a run",
       {LiteralRun(Counting(127)), Literal(1)},
       129,
       {"skel_writer.cc: index_ + 2 <= skel_size_ failed."}},
      {"run source shorter than the run",
       {ShortLiteralRun(Counting(3), 4)},
       16,
       {"bit_reader.cc: count <= length failed.",
        "skel_writer.cc: pd.read_fn(&skel_buf_out_[index_], length) failed."}},
      {"run source shorter than the run, size only",
       {ShortLiteralRun(Counting(3), 4)},
       std::nullopt,
       {"bit_reader.cc: count <= length failed.",
        "skel_writer.cc: pd.read_fn(nullptr, length) failed."}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Written w = WriteItems(c.items, c.capacity);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(c.lines, w.lines);
  }
}

// The switch in Insert handles no type 5, so Insert returns false without a log line and without
// advancing Size.
TEST(BufferSkelWriterTest, AnUnknownItemTypeFailsSilently) {
  Bytes out(16);
  BufferSkelWriter writer(out.data(), out.size());
  SkelData pd;
  pd.type = static_cast<Type>(5);
  base::test::ScopedLogCapture capture;
  EXPECT_FALSE(writer.Insert(pd));
  EXPECT_TRUE(capture.lines.empty());
  EXPECT_EQ(0u, writer.Size());
}

}  // namespace
}  // namespace skelmo
