/*
 * Checks the test patch writer against a layout written out byte by byte, then hands those same
 * bytes to PatchReader, so the hand layout is confirmed from both directions. OneElementPatch
 * gives every section of its single element at least one value, so each encoder is exercised. The
 * raw-bytes test shows that a set raw buffer replaces only its own section, while sections_bytes
 * replaces all of them.
 */
#include "components/gorlami/patch_writer_for_testing.h"

#include <stdint.h>

#include <optional>
#include <vector>

#include "components/gorlami/patch_reader.h"
#include "gtest/gtest.h"

namespace gorlami::test {
namespace {

PatchForTesting OneElementPatch() {
  PatchForTesting patch;
  patch.minor_version = 1;
  patch.old_size = 16;
  patch.old_crc = 0x11223344;
  patch.new_size = 12;
  patch.new_crc = 0x55667788;
  ElementForTesting element;
  element.old_offset = 2;
  element.old_size = 10;
  element.new_offset = 0;
  element.new_size = 12;
  // Worked: the source deltas are 3 - 0 = +3 and 1 - (3 + 4) = -6, which zigzag to varints 0x06
  // and 0x0B; the destination gaps are 0 - 0 = 0 and 6 - (0 + 4) = 2.
  element.equivalences = {{3, 0, 4}, {1, 6, 2}};
  element.extra_data = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  // Copy offsets 1 and 5 become gaps 1 - 0 = 1 and 5 - (1 + 1) = 3.
  element.raw_delta = {{1, 0x10}, {5, 0xFF}};
  // Zigzag gives 0, 1 and 140, and 140 takes two varint bytes (0x8C 0x01), so the buffer holds
  // four bytes for three values.
  element.reference_delta = {0, -1, 70};
  // Pool tag 1: targets 3, 4 and 200 become gaps 3, 4 - (3 + 1) = 0 and 200 - (4 + 1) = 195, and
  // the last gap takes two varint bytes.
  element.extra_targets = {{1, {3, 4, 200}}};
  patch.elements.push_back(element);
  return patch;
}

// The layout written out by hand, byte by byte.
const Bytes kOneElementPatchBytes = {
    'G',  'o',  'r',  'l',  0x02, 0x00, 0x01, 0x00,              // magic, major, minor
    0x10, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11,              // old size, old CRC
    0x0C, 0x00, 0x00, 0x00, 0x88, 0x77, 0x66, 0x55,              // new size, new CRC
    0x01, 0x00, 0x00, 0x00,                                      // element count
    0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,              // old offset, old size
    0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,              // new offset, new size
    'N',  'o',  'O',  'p',  0x01, 0x00,                          // type, version
    0x02, 0x00, 0x00, 0x00, 0x06, 0x0B,                          // source deltas +3, -6
    0x02, 0x00, 0x00, 0x00, 0x00, 0x02,                          // destination gaps 0, 2
    0x02, 0x00, 0x00, 0x00, 0x04, 0x02,                          // lengths 4, 2
    0x06, 0x00, 0x00, 0x00, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,  // extra data
    0x02, 0x00, 0x00, 0x00, 0x01, 0x03,                          // raw delta gaps 1, 3
    0x02, 0x00, 0x00, 0x00, 0x10, 0xFF,                          // raw delta differences
    0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x8C, 0x01,              // reference deltas 0, -1, 70
    0x01, 0x00, 0x00, 0x00,                                      // one extra target list
    0x01, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0xC3, 0x01,        // pool 1: gaps 3, 0, 195
};

TEST(PatchWriterForTestingTest, LaysOutEverySection) {
  EXPECT_EQ(kOneElementPatchBytes, WritePatchForTesting(OneElementPatch()));
}

TEST(PatchWriterForTestingTest, RawSectionsReplaceEncodedOnes) {
  ElementForTesting element;
  element.equivalences = {{0, 0, 1}};
  // A varint byte with its continuation bit set and nothing after it, written as given behind a
  // count of 1.
  element.lengths_bytes = Bytes{0x80};
  // This replaces the count as well as the lists, so the section is this one byte with no count in
  // front of it.
  element.extra_targets_bytes = Bytes{0xFF};
  const Bytes sections = WriteElementSectionsForTesting(element);
  // Sections with no values still write a four-byte zero count, so the three zero counts before
  // 0xFF are the raw delta gaps, the raw delta differences and the reference deltas.
  const Bytes expected = {1, 0, 0, 0, 0x00,  // source delta 0
                          1, 0, 0, 0, 0x00,  // gap 0
                          1, 0, 0, 0, 0x80,  // raw lengths
                          0, 0, 0, 0,        // extra data
                          0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0xFF};
  EXPECT_EQ(expected, sections);

  // This takes precedence over every encoded and raw section field set above.
  element.sections_bytes = Bytes{1, 2, 3};
  EXPECT_EQ((Bytes{1, 2, 3}), WriteElementSectionsForTesting(element));
}

// The reader decodes the hand-laid bytes into the values the writer was
// given.
TEST(PatchWriterForTestingTest, ReaderDecodesTheLayout) {
  std::optional<PatchReader> reader = PatchReader::Create(ByteSpan(kOneElementPatchBytes));
  ASSERT_TRUE(reader);
  EXPECT_EQ(1, reader->header().minor_version);
  EXPECT_EQ(0x11223344u, reader->header().old_crc);
  ASSERT_EQ(1u, reader->elements().size());
  const PatchElement& element = reader->elements()[0];
  EXPECT_EQ(2u, element.old_element().offset);
  EXPECT_EQ(10u, element.old_element().size);
  EXPECT_EQ(12u, element.new_element().size);
  EXPECT_EQ(ExecutableType::kNoOp, element.exe_type());

  EquivalenceCursor equivalences = element.GetEquivalenceCursor();
  std::vector<Equivalence> decoded;
  // The loop stops at the first nullopt, and Done() is then expected to be true.
  while (std::optional<Equivalence> e = equivalences.GetNext())
    decoded.push_back(*e);
  EXPECT_EQ((std::vector<Equivalence>{{3, 0, 4}, {1, 6, 2}}), decoded);
  EXPECT_TRUE(equivalences.Done());

  RawDeltaCursor raw_delta = element.GetRawDeltaCursor();
  std::vector<RawDeltaUnit> units;
  while (std::optional<RawDeltaUnit> unit = raw_delta.GetNext())
    units.push_back(*unit);
  EXPECT_EQ((std::vector<RawDeltaUnit>{{1, 0x10}, {5, 0xFF}}), units);

  ReferenceDeltaCursor reference_delta = element.GetReferenceDeltaCursor();
  std::vector<int32_t> deltas;
  while (std::optional<int32_t> delta = reference_delta.GetNext())
    deltas.push_back(*delta);
  EXPECT_EQ((std::vector<int32_t>{0, -1, 70}), deltas);

  // Pool tag 1 matches the one list written by OneElementPatch.
  TargetCursor targets = element.GetExtraTargetCursor(1);
  std::vector<offset_t> decoded_targets;
  while (std::optional<offset_t> target = targets.GetNext())
    decoded_targets.push_back(*target);
  EXPECT_EQ((std::vector<offset_t>{3, 4, 200}), decoded_targets);
}

}  // namespace
}  // namespace gorlami::test
