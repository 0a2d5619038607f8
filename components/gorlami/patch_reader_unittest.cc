/*
 * Tests PatchReader with patches written by WritePatchForTesting from one valid base, each case
 * changing a single field or section. Every failing case must give exactly one ERROR line with its
 * message and fixed position, and every edge case must parse with no log at all. Further tests
 * check element order, extra target cursors by tag, and the logging around an undecodable VarInt.
 * Hand-built VarInt buffers exercise the decoding rules of each cursor directly, including the end
 * state that Done() reports.
 */
#include "components/gorlami/patch_reader.h"

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "components/gorlami/patch_writer_for_testing.h"
#include "gtest/gtest.h"

namespace gorlami {
namespace {

using test::AppendBuffer;
using test::AppendUInt32;
using test::AppendVarInt;
using test::AppendVarUInt;
using test::Bytes;
using test::ElementForTesting;
using test::PatchForTesting;
using test::WritePatchForTesting;

// One "NoOp" element over an old image of 8 bytes and a new image of 8
// bytes: the first 4 bytes copied, the other 4 from extra data.
ElementForTesting ValidElement() {
  ElementForTesting element;
  element.old_size = 8;
  element.new_size = 8;
  element.equivalences = {{0, 0, 4}};
  element.extra_data = {1, 2, 3, 4};
  return element;
}

// The header sizes match the single element, so that element covers the whole 8-byte new image.
PatchForTesting ValidPatch() {
  PatchForTesting patch;
  patch.old_size = 8;
  patch.new_size = 8;
  patch.elements = {ValidElement()};
  return patch;
}

// Keeps only the 24-byte header, so a patch that passes the header checks ends right before its
// element count.
Bytes Header(uint32_t magic, uint16_t major) {
  PatchForTesting patch;
  patch.magic = magic;
  patch.major_version = major;
  Bytes bytes = WritePatchForTesting(patch);
  bytes.resize(24);
  return bytes;
}

// The sections of a valid element up to and including the reference delta,
// followed by `tail`.
Bytes SectionsEndingWith(const Bytes& tail) {
  // The equivalence buffers hold source delta 0, destination gap 0 and length 4, which give the
  // single equivalence {0, 0, 4}; then come 4 extra bytes and empty raw delta and reference delta
  // buffers, and the tail takes the place of the extra target lists.
  Bytes sections;
  AppendBuffer(&sections, {0x00});
  AppendBuffer(&sections, {0x00});
  AppendBuffer(&sections, {0x04});
  AppendBuffer(&sections, {1, 2, 3, 4});
  AppendBuffer(&sections, {});
  AppendBuffer(&sections, {});
  AppendBuffer(&sections, {});
  sections.insert(sections.end(), tail.begin(), tail.end());
  return sections;
}

// One failing patch: its builder, the expected message without its final newline, and the position
// the log must report.
struct FailureCase {
  const char* name;
  std::function<Bytes()> make;
  std::string message;
  int line;
};

// Every check of the reader, each made to fail on its own.
std::vector<FailureCase> FailureCases() {
  return {
      {"short header", [] { return Bytes(23, 0); }, "Impossible to read header from source.", 338},
      {"bad magic", [] { return Header('G' | 'o' << 8 | 'r' << 16 | uint32_t{'m'} << 24, 2); },
       "Patch contains invalid magic.", 342},
      {"major 1", [] { return Header(kPatchMagic, 1); },
       "Patch major version doesn't match. Expected: 2, Actual: 1.", 346},
      {"major 3", [] { return Header(kPatchMagic, 3); },
       "Patch major version doesn't match. Expected: 2, Actual: 3.", 346},
      {"no element count", [] { return Header(kPatchMagic, 2); },
       "Impossible to read element_count from source.", 354},
      {"short element record",
       [] {
         // 28 bytes hold the header and the element count; 21 is one byte short of the 22-byte
         // element record.
         Bytes bytes = WritePatchForTesting(ValidPatch());
         bytes.resize(28 + 21);
         return bytes;
       },
       "Impossible to read ElementMatch from source.", 23},
      {"huge element count",
       [] {
         // Only one element follows a count of 0xFFFFFFFF, so reading the second record fails at
         // the end of the data.
         PatchForTesting patch = ValidPatch();
         patch.element_count = 0xFFFFFFFF;
         return WritePatchForTesting(patch);
       },
       "Impossible to read ElementMatch from source.", 23},
      {"unknown type",
       [] {
         PatchForTesting patch = ValidPatch();
         // A type value that maps to no known type, like 0xFFFFFFFF below.
         patch.elements[0].exe_type = 'P' | 'x' << 8 | '3' << 16 | uint32_t{'2'} << 24;
         return WritePatchForTesting(patch);
       },
       "Invalid ExecutableType found.", 29},
      {"type 0xFFFFFFFF",
       [] {
         PatchForTesting patch = ValidPatch();
         patch.elements[0].exe_type = 0xFFFFFFFF;
         return WritePatchForTesting(patch);
       },
       "Invalid ExecutableType found.", 29},
      {"DEX with version 1",
       [] {
         PatchForTesting patch = ValidPatch();
         // The base element's version 1 does not match the version expected for DEX.
         patch.elements[0].exe_type = static_cast<uint32_t>(ExecutableType::kDex);
         return WritePatchForTesting(patch);
       },
       "Element version doesn't match. Expected: 65535, Actual: 1.", 34},
      {"NoOp with version 2",
       [] {
         PatchForTesting patch = ValidPatch();
         // NoOp expects version 1, so 2 fails.
         patch.elements[0].version = 2;
         return WritePatchForTesting(patch);
       },
       "Element version doesn't match. Expected: 1, Actual: 2.", 34},
      {"empty old element",
       [] {
         PatchForTesting patch = ValidPatch();
         patch.elements[0].old_size = 0;
         return WritePatchForTesting(patch);
       },
       "Empty patch element found.", 39},
      {"empty new element",
       [] {
         PatchForTesting patch = ValidPatch();
         patch.elements[0].new_size = 0;
         return WritePatchForTesting(patch);
       },
       "Empty patch element found.", 39},
      {"short buffer size",
       [] {
         PatchForTesting patch = ValidPatch();
         // Three bytes cannot hold a 32-bit buffer size.
         patch.elements[0].sections_bytes = Bytes{1, 0, 0};
         return WritePatchForTesting(patch);
       },
       "Impossible to read buffer size from source.", 62},
      {"short buffer content",
       [] {
         PatchForTesting patch = ValidPatch();
         // Declares 5 bytes, but only 2 follow.
         patch.elements[0].sections_bytes = Bytes{5, 0, 0, 0, 1, 2};
         return WritePatchForTesting(patch);
       },
       "Impossible to read buffer content from source.", 66},
      {"short extra data buffer",
       [] {
         Bytes sections;
         // Three empty equivalence buffers, then an extra data size of 9, more than the bytes that
         // follow.
         AppendBuffer(&sections, {});
         AppendBuffer(&sections, {});
         AppendBuffer(&sections, {});
         AppendUInt32(&sections, 9);
         PatchForTesting patch = ValidPatch();
         patch.elements[0].sections_bytes = sections;
         return WritePatchForTesting(patch);
       },
       "Impossible to read buffer content from source.", 66},
      {"missing reference delta buffer",
       [] {
         // Dropping the last 4 bytes removes the size of the empty reference delta buffer.
         Bytes sections = SectionsEndingWith({});
         sections.resize(sections.size() - 4);
         PatchForTesting patch = ValidPatch();
         patch.elements[0].sections_bytes = sections;
         return WritePatchForTesting(patch);
       },
       "Impossible to read buffer size from source.", 62},
      {"equivalence starting at the old size",
       [] {
         PatchForTesting patch = ValidPatch();
         // The start equals the old size; 8 bytes of extra data keep the amount check from failing
         // first.
         patch.elements[0].equivalences = {{8, 0, 0}};
         patch.elements[0].extra_data = Bytes(8, 0);
         return WritePatchForTesting(patch);
       },
       "Out of bounds equivalence detected.", 300},
      {"equivalence past the old end",
       [] {
         PatchForTesting patch = ValidPatch();
         // 5 + 4 = 9 passes the old size of 8.
         patch.elements[0].equivalences = {{5, 0, 4}};
         return WritePatchForTesting(patch);
       },
       "Out of bounds equivalence detected.", 300},
      {"equivalence past the new end",
       [] {
         PatchForTesting patch = ValidPatch();
         // 5 + 4 = 9 passes the new size of 8.
         patch.elements[0].equivalences = {{0, 5, 4}};
         return WritePatchForTesting(patch);
       },
       "Out of bounds equivalence detected.", 300},
      {"equivalence starting at the new size",
       [] {
         PatchForTesting patch = ValidPatch();
         patch.elements[0].equivalences = {{0, 8, 0}};
         patch.elements[0].extra_data = Bytes(8, 0);
         return WritePatchForTesting(patch);
       },
       "Out of bounds equivalence detected.", 300},
      {"extra data one byte short",
       [] {
         PatchForTesting patch = ValidPatch();
         // Lengths total 4, so 8 - 4 = 4 extra bytes are needed, and 3 is one short.
         patch.elements[0].extra_data = {1, 2, 3};
         return WritePatchForTesting(patch);
       },
       "Incorrect amount of extra_data.", 315},
      {"extra data one byte long",
       [] {
         PatchForTesting patch = ValidPatch();
         patch.elements[0].extra_data = {1, 2, 3, 4, 5};
         return WritePatchForTesting(patch);
       },
       "Incorrect amount of extra_data.", 315},
      {"no equivalence, short extra data",
       [] {
         PatchForTesting patch = ValidPatch();
         // With no equivalence, all 8 bytes must come from extra data.
         patch.elements[0].equivalences.clear();
         patch.elements[0].extra_data = Bytes(7, 0);
         return WritePatchForTesting(patch);
       },
       "Incorrect amount of extra_data.", 315},
      {"no pool count",
       [] {
         PatchForTesting patch = ValidPatch();
         // The 3-byte tail stands where the 32-bit pool count should be.
         patch.elements[0].sections_bytes = SectionsEndingWith({1, 0, 0});
         return WritePatchForTesting(patch);
       },
       "Impossible to read pool_count from source.", 259},
      {"no pool tag",
       [] {
         PatchForTesting patch = ValidPatch();
         // A pool count of 1 with nothing after it.
         patch.elements[0].extra_targets_bytes = Bytes{1, 0, 0, 0};
         return WritePatchForTesting(patch);
       },
       "Impossible to read pool_tag from source.", 265},
      {"pool tag 0xFF",
       [] {
         PatchForTesting patch = ValidPatch();
         // Tag 0xFF trips the invalid tag check before its empty list is read.
         patch.elements[0].extra_targets = {{0xFF, {}}};
         return WritePatchForTesting(patch);
       },
       "Invalid pool_tag encountered in ExtraTargetList.", 270},
      {"two lists for pool 3",
       [] {
         PatchForTesting patch = ValidPatch();
         // Both lists carry tag 3, so the second one trips the map check.
         patch.elements[0].extra_targets = {{3, {1}}, {3, {2}}};
         return WritePatchForTesting(patch);
       },
       "Multiple ExtraTargetList found for the same pool_tag.", 275},
      {"short target list buffer",
       [] {
         PatchForTesting patch = ValidPatch();
         // Count 1 and tag 2, then a buffer that declares 3 bytes with only 1 present.
         patch.elements[0].extra_targets_bytes = Bytes{1, 0, 0, 0, 2, 3, 0, 0, 0, 1};
         return WritePatchForTesting(patch);
       },
       "Impossible to read buffer content from source.", 66},
      {"old region past the old image",
       [] {
         PatchForTesting patch = ValidPatch();
         // The element needs 8 old bytes, but the header allows only 7.
         patch.old_size = 7;
         return WritePatchForTesting(patch);
       },
       "Invalid element encountered.", 366},
      {"old offset past the old image",
       [] {
         PatchForTesting patch = ValidPatch();
         // RegionFits rejects this because the offset alone is past the limit of 8.
         patch.elements[0].old_offset = 0xFFFFFFF9;  // the sum wraps to 1 in 32 bits
         return WritePatchForTesting(patch);
       },
       "Invalid element encountered.", 366},
      {"new region past the new image",
       [] {
         PatchForTesting patch = ValidPatch();
         // Offset 1 plus size 8 passes 8; the region check runs before the contiguity check, so
         // its message is the one logged.
         patch.elements[0].new_offset = 1;
         patch.new_size = 8;
         return WritePatchForTesting(patch);
       },
       "Invalid element encountered.", 366},
      {"gap between new regions",
       [] {
         PatchForTesting patch = ValidPatch();
         // The first element ends at 8 and the second starts at 9, inside a 17-byte image.
         patch.new_size = 17;
         ElementForTesting second = ValidElement();
         second.new_offset = 9;
         patch.elements.push_back(second);
         return WritePatchForTesting(patch);
       },
       "Invalid element encountered.", 371},
      {"overlapping new regions",
       [] {
         PatchForTesting patch = ValidPatch();
         // The second starts at 7, one byte inside the first.
         patch.new_size = 16;
         ElementForTesting second = ValidElement();
         second.new_offset = 7;
         patch.elements.push_back(second);
         return WritePatchForTesting(patch);
       },
       "Invalid element encountered.", 371},
      {"no elements for a non-empty new image",
       [] {
         PatchForTesting patch = ValidPatch();
         // With no element, 0 covered bytes fall short of 8.
         patch.elements.clear();
         return WritePatchForTesting(patch);
       },
       "Patch elements don't fully cover new image file.", 379},
      {"elements short of the new size",
       [] {
         PatchForTesting patch = ValidPatch();
         // The single element ends at 8, one short of 9.
         patch.new_size = 9;
         return WritePatchForTesting(patch);
       },
       "Patch elements don't fully cover new image file.", 379},
      {"a byte after the last element",
       [] {
         PatchForTesting patch = ValidPatch();
         patch.trailing = {0};
         return WritePatchForTesting(patch);
       },
       "Patch was not fully consumed.", 384},
  };
}

TEST(PatchReaderTest, EachCheckLogsItsMessage) {
  // A fresh capture for each case, so that each case's lines are counted on their own.
  for (const FailureCase& c : FailureCases()) {
    base::test::ScopedLogCapture capture;
    const Bytes patch = c.make();
    EXPECT_FALSE(PatchReader::Create(ByteSpan(patch))) << c.name;
    ASSERT_EQ(1u, capture.lines.size()) << c.name;
    const base::test::CapturedLine& line = capture.lines[0];
    EXPECT_EQ(base::LOGGING_ERROR, line.severity) << c.name;
    // The captured message ends with a newline.
    EXPECT_EQ(c.message + "\n", line.message()) << c.name;
    EXPECT_EQ("patch_reader", line.file) << c.name;
    EXPECT_EQ(c.line, line.line) << c.name;
    // The prefix shows the fixed source and line.
    EXPECT_NE(std::string::npos,
              line.str.find(":ERROR:patch_reader(" + std::to_string(c.line) + ")] "))
        << c.name << ": " << line.str;
  }
}

// The valid base of the failure cases is accepted, so each case fails only
// by what it changes.
TEST(PatchReaderTest, AcceptsTheValidBase) {
  const Bytes patch = WritePatchForTesting(ValidPatch());
  EXPECT_TRUE(PatchReader::Create(ByteSpan(patch)));
  // Writing the sections by hand with a pool count of 0 must give the writer's own bytes, which
  // shows that SectionsEndingWith matches the writer's layout.
  Bytes sections_patch_bytes;
  PatchForTesting with_sections = ValidPatch();
  with_sections.elements[0].sections_bytes = SectionsEndingWith({0, 0, 0, 0});
  sections_patch_bytes = WritePatchForTesting(with_sections);
  EXPECT_EQ(patch, sections_patch_bytes);
}

TEST(PatchReaderTest, AcceptsEdgeCases) {
  struct Case {
    const char* name;
    std::function<PatchForTesting()> make;
  };
  const Case kCases[] = {
      {"empty new image", [] { return PatchForTesting(); }},
      {"any minor version",
       [] {
         // Parse never compares the minor version.
         PatchForTesting patch = ValidPatch();
         patch.minor_version = 0xFFFF;
         return patch;
       }},
      {"no equivalence, whole element from extra data",
       [] {
         PatchForTesting patch = ValidPatch();
         // The total length is 0, so extra data fills all 8 bytes.
         patch.elements[0].equivalences.clear();
         patch.elements[0].extra_data = Bytes(8, 7);
         return patch;
       }},
      {"overlapping and backward source ranges",
       [] {
         PatchForTesting patch = ValidPatch();
         // Source ranges go back and overlap; destination ranges 0..4, 4..6 and 6..8 fill the
         // element, so no extra data is needed.
         patch.elements[0].equivalences = {{4, 0, 4}, {0, 4, 2}, {1, 6, 2}};
         patch.elements[0].extra_data.clear();
         return patch;
       }},
      {"equivalence of length 0 inside the element",
       [] {
         PatchForTesting patch = ValidPatch();
         // Start 7 lies inside the 8-byte element, so a zero length passes where {8, 0, 0} fails.
         patch.elements[0].equivalences = {{7, 7, 0}};
         patch.elements[0].extra_data = Bytes(8, 0);
         return patch;
       }},
      {"old regions overlap across elements",
       [] {
         // Both elements use old bytes 0..8; only new regions must not overlap.
         PatchForTesting patch = ValidPatch();
         patch.new_size = 16;
         ElementForTesting second = ValidElement();
         second.new_offset = 8;
         patch.elements.push_back(second);
         return patch;
       }},
      {"lists for pools 1 and 0, one empty",
       [] {
         PatchForTesting patch = ValidPatch();
         // Lists may come in any tag order and may be empty.
         patch.elements[0].extra_targets = {{1, {5, 9}}, {0, {}}};
         return patch;
       }},
      {"raw delta, reference delta and targets are not decoded here",
       [] {
         PatchForTesting patch = ValidPatch();
         // These are bytes the cursors could not decode; parsing stores these sections without
         // decoding them.
         patch.elements[0].raw_delta_gaps_bytes = Bytes{0x80};
         patch.elements[0].raw_delta_diffs_bytes = Bytes{0x00, 0x00};
         patch.elements[0].reference_delta_bytes = Bytes{0xFF};
         patch.elements[0].extra_targets_bytes = Bytes{1, 0, 0, 0, 4, 1, 0, 0, 0, 0x80};
         return patch;
       }},
      {"PE elements are read like any other",
       [] {
         PatchForTesting patch = ValidPatch();
         // An element of a PE type goes through the same checks.
         patch.elements[0].exe_type = static_cast<uint32_t>(ExecutableType::kPeX64);
         return patch;
       }},
  };
  for (const Case& c : kCases) {
    base::test::ScopedLogCapture capture;
    const Bytes patch = WritePatchForTesting(c.make());
    EXPECT_TRUE(PatchReader::Create(ByteSpan(patch))) << c.name;
    EXPECT_TRUE(capture.lines.empty()) << c.name << ": " << capture.lines[0].str;
  }
}

TEST(PatchReaderTest, EmptyPatchIs28Bytes) {
  // A default patch has no elements and a new size of 0: 24 header bytes plus the 4-byte element
  // count.
  const Bytes patch = WritePatchForTesting(PatchForTesting());
  EXPECT_EQ(28u, patch.size());
  std::optional<PatchReader> reader = PatchReader::Create(ByteSpan(patch));
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->elements().empty());
  EXPECT_EQ(0u, reader->header().new_size);
}

TEST(PatchReaderTest, KeepsElementsInPatchOrder) {
  PatchForTesting patch;
  patch.old_size = 20;
  patch.new_size = 24;
  // Old offsets 12, 6, 0 fall while new offsets 0, 8, 16 rise; 12 + 8 = 20 fits the old size.
  for (uint32_t i = 0; i < 3; ++i) {
    ElementForTesting element = ValidElement();
    element.old_offset = 12 - 6 * i;
    element.new_offset = 8 * i;
    patch.elements.push_back(element);
  }
  const Bytes bytes = WritePatchForTesting(patch);
  std::optional<PatchReader> reader = PatchReader::Create(ByteSpan(bytes));
  ASSERT_TRUE(reader);
  ASSERT_EQ(3u, reader->elements().size());
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(12u - 6 * i, reader->elements()[i].old_element().offset);
    EXPECT_EQ(8u * i, reader->elements()[i].new_element().offset);
  }
}

TEST(PatchReaderTest, ExtraTargetCursorsByTag) {
  PatchForTesting patch = ValidPatch();
  // Targets 5 and 9 for pool 1, and an empty list for pool 0.
  patch.elements[0].extra_targets = {{1, {5, 9}}, {0, {}}};
  const Bytes bytes = WritePatchForTesting(patch);
  std::optional<PatchReader> reader = PatchReader::Create(ByteSpan(bytes));
  ASSERT_TRUE(reader);
  const PatchElement& element = reader->elements()[0];
  struct Case {
    PoolTag tag;
    std::vector<offset_t> targets;
  };
  // Tags 2 and 254 have no list and get an empty cursor that is already Done.
  const Case kCases[] = {{0, {}}, {1, {5, 9}}, {2, {}}, {254, {}}};
  for (const Case& c : kCases) {
    // Each call gives a fresh cursor from the start.
    for (int round = 0; round < 2; ++round) {
      TargetCursor cursor = element.GetExtraTargetCursor(c.tag);
      std::vector<offset_t> targets;
      while (std::optional<offset_t> target = cursor.GetNext())
        targets.push_back(*target);
      EXPECT_EQ(c.targets, targets) << int{c.tag};
      EXPECT_TRUE(cursor.Done());
    }
  }
}

// A VarUInt that cannot be decoded while the equivalences are checked logs
// its own lines first; the check then sees no equivalence at all.
TEST(PatchReaderTest, UndecodableEquivalenceLogsBeforeTheCheck) {
  base::test::ScopedLogCapture capture;
  PatchForTesting patch = ValidPatch();
  // A single byte that does not form a complete VarUInt.
  patch.elements[0].lengths_bytes = Bytes{0x84};
  const Bytes bytes = WritePatchForTesting(patch);
  EXPECT_FALSE(PatchReader::Create(ByteSpan(bytes)));
  // Two lines come from the VarUInt reader; validation then sees no equivalence, finds 0 covered
  // bytes and 4 extra bytes against a size of 8, and logs its own line.
  ASSERT_EQ(3u, capture.lines.size());
  EXPECT_EQ(43, capture.lines[0].line);
  EXPECT_EQ(315, capture.lines[2].line);
}

// Takes the cursor by value, so the caller's cursor stays at its start.
std::vector<Equivalence> ReadAll(EquivalenceCursor cursor) {
  std::vector<Equivalence> out;
  while (std::optional<Equivalence> e = cursor.GetNext())
    out.push_back(*e);
  return out;
}

TEST(EquivalenceCursorTest, Decodes) {
  struct Case {
    const char* name;
    Bytes src_deltas;
    Bytes dst_gaps;
    Bytes lengths;
    std::vector<Equivalence> expected;
    bool done;
  };
  auto varints = [](std::vector<int32_t> values) {
    Bytes out;
    for (int32_t v : values)
      AppendVarInt(&out, v);
    return out;
  };
  auto varuints = [](std::vector<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values)
      AppendVarUInt(&out, v);
    return out;
  };
  // In "signed source deltas" the first item covers source 10..14 and destination 0..4; delta -14
  // from 14 starts source 0, and gap 5 from 4 gives destination 9; then delta 3 from source end 2
  // gives 5, and gap 0 from 11 gives destination 11.
  const Case kCases[] = {
      {"empty", {}, {}, {}, {}, true},
      {"signed source deltas",
       varints({10, -14, 3}),
       varuints({0, 5, 0}),
       varuints({4, 2, 1}),
       {{10, 0, 4}, {0, 9, 2}, {5, 11, 1}},
       true},
      {"stops when one buffer ends",
       varints({0, 0}),
       varuints({0}),
       varuints({1, 1}),
       {{0, 0, 1}},
       false},
      {"source before 0", varints({-1}), varuints({0}), varuints({1}), {}, false},
      {"source end past 4 GiB",
       varints({0x7FFFFFFF, 0, 0}),
       varuints({0, 0, 0}),
       varuints({0x7FFFFFFF, 3, 1}),
       {{0x7FFFFFFF, 0, 0x7FFFFFFF}},
       false},
      {"source past 4 GiB",
       varints({0x7FFFFFFF, 0x7FFFFFFF}),
       varuints({0, 0}),
       varuints({0x7FFFFFFF, 1}),
       {{0x7FFFFFFF, 0, 0x7FFFFFFF}},
       false},
      // The last item is dropped with every buffer consumed.
      {"destination past 4 GiB",
       varints({0, 0}),
       varuints({0xFFFFFFFE, 1}),
       varuints({1, 1}),
       {{0, 0xFFFFFFFE, 1}},
       true},
      {"destination end wraps",
       varints({0, 0, 0}),
       varuints({0xFFFFFFFF, 0, 0}),
       varuints({0, 1, 1}),
       {{0, 0xFFFFFFFF, 0}, {0, 0xFFFFFFFF, 1}, {1, 0, 1}},
       true},
  };
  // In "destination end wraps" gap 0xFFFFFFFF with length 0 ends at 0xFFFFFFFF, the next item
  // starts there and its end wraps to 0, so the third starts at destination 0 and source 1.
  for (const Case& c : kCases) {
    base::test::ScopedLogCapture capture;
    EquivalenceCursor cursor{ByteSpan(c.src_deltas), ByteSpan(c.dst_gaps), ByteSpan(c.lengths)};
    // Copies are independent: both walks see every item.
    EXPECT_EQ(c.expected, ReadAll(cursor)) << c.name;
    EXPECT_EQ(c.expected, ReadAll(cursor)) << c.name;
    // Draining the original cursor, which the copies never advanced, decides Done: it is false
    // while a buffer still holds bytes, as in "stops when one buffer ends", and true when the
    // rejected item consumed all three buffers, as in "destination past 4 GiB", where 0xFFFFFFFF +
    // 1 passes 32 bits.
    while (cursor.GetNext()) {
    }
    EXPECT_EQ(c.done, cursor.Done()) << c.name;
  }
}

TEST(EquivalenceCursorTest, SourceOverflowMakesLaterItemsUnreadable) {
  Bytes src_deltas, dst_gaps, lengths;
  // Delta and length of 0x7FFFFFFF bring the source end to 0xFFFFFFFE.
  AppendVarInt(&src_deltas, 0x7FFFFFFF);
  AppendVarInt(&src_deltas, 0);
  AppendVarInt(&src_deltas, -0x7FFFFFFF);
  for (int i = 0; i < 3; ++i)
    AppendVarUInt(&dst_gaps, 0);
  AppendVarUInt(&lengths, 0x7FFFFFFF);
  AppendVarUInt(&lengths, 2);
  AppendVarUInt(&lengths, 1);
  EquivalenceCursor cursor{ByteSpan(src_deltas), ByteSpan(dst_gaps), ByteSpan(lengths)};
  ASSERT_TRUE(cursor.GetNext());
  EXPECT_FALSE(cursor.GetNext());  // 0xFFFFFFFE + 2 carries
  // The third item would decode on its own, but stays unreadable.
  EXPECT_FALSE(cursor.GetNext());
  // The later destination gaps stay unread, so the cursor is not Done.
  EXPECT_FALSE(cursor.Done());
}

TEST(RawDeltaCursorTest, Decodes) {
  struct Case {
    const char* name;
    Bytes gaps;
    Bytes diffs;
    std::vector<RawDeltaUnit> expected;
    bool done;
  };
  // In "rising offsets" gaps 0, 0, 3 count from one past each previous offset: 0, 1, then 2 + 3 =
  // 5. In the last case the first gap decodes to 0xFFFFFFFF, so the next offset would need 33 bits
  // and its difference byte stays unread.
  const Case kCases[] = {
      {"empty", {}, {}, {}, true},
      {"rising offsets",
       {0x00, 0x00, 0x03},
       {0x01, 0xFF, 0x80},
       {{0, 1}, {1, 0xFF}, {5, 0x80}},
       true},
      // Both buffers are consumed by the undecodable unit.
      {"difference 0 is undecodable", {0x02, 0x00}, {0x05, 0x00}, {{2, 5}}, true},
      {"stops when the differences end", {0x00, 0x00}, {0x05}, {{0, 5}}, false},
      {"last offset 0xFFFFFFFF, then nothing fits",
       {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00},
       {0x01, 0x01},
       {{0xFFFFFFFF, 1}},
       false},
  };
  for (const Case& c : kCases) {
    base::test::ScopedLogCapture capture;
    RawDeltaCursor cursor{ByteSpan(c.gaps), ByteSpan(c.diffs)};
    std::vector<RawDeltaUnit> got;
    while (std::optional<RawDeltaUnit> unit = cursor.GetNext())
      got.push_back(*unit);
    EXPECT_EQ(c.expected, got) << c.name;
    EXPECT_EQ(c.done, cursor.Done()) << c.name;
  }
}

TEST(TargetAndReferenceDeltaCursorTest, Decode) {
  base::test::ScopedLogCapture capture;
  // Gaps 5, 0, 0 give 5, 6 and 7; the last gap is 0xFFFFFFFF, counted from 8.
  const Bytes gaps = {0x05, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  TargetCursor targets{ByteSpan(gaps)};
  EXPECT_EQ(5u, targets.GetNext());
  EXPECT_EQ(6u, targets.GetNext());
  EXPECT_EQ(7u, targets.GetNext());
  EXPECT_FALSE(targets.GetNext());  // 8 + 0xFFFFFFFF carries
  EXPECT_TRUE(targets.Done());

  const Bytes deltas = {0x00, 0x03, 0x80};
  ReferenceDeltaCursor cursor{ByteSpan(deltas)};
  EXPECT_EQ(0, cursor.GetNext());
  EXPECT_EQ(-2, cursor.GetNext());
  EXPECT_FALSE(cursor.GetNext());  // truncated
  EXPECT_FALSE(cursor.Done());
  EXPECT_EQ(2u, capture.lines.size());  // the VarInt message and its trace
}

}  // namespace
}  // namespace gorlami
