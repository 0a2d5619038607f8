#include "components/gorlami/gorlami_apply.h"

#include <stdint.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "components/gorlami/marker_disassembler_for_testing.h"
#include "components/gorlami/patch_reader.h"
#include "components/gorlami/patch_writer_for_testing.h"
#include "gtest/gtest.h"

namespace gorlami {
namespace {

using test::AppendUInt32;
using test::Bytes;
using test::ElementForTesting;
using test::kMarkerExecutableType;
using test::MakeMarkerDisassemblerForTesting;
using test::PatchForTesting;
using test::WritePatchForTesting;

constexpr uint8_t kFill = 0x5A;

struct ApplyOutcome {
  ApplyStatus status = kApplyOk;
  Bytes new_image;
  std::vector<base::test::CapturedLine> lines;
};

// Writes and reads `patch`, then applies it to `old_image` into a buffer of
// `new_size` bytes (the header's new size unless given) filled with kFill.
ApplyOutcome Apply(const Bytes& old_image,
                   const PatchForTesting& patch,
                   std::optional<size_t> new_size = std::nullopt,
                   DisassemblerFactory factory = &MakeMarkerDisassemblerForTesting) {
  const Bytes patch_bytes = WritePatchForTesting(patch);
  std::optional<PatchReader> reader;
  {
    // Cases with undecodable sections log while they are read, too.
    base::test::ScopedLogCapture reader_lines;
    reader = PatchReader::Create(ByteSpan(patch_bytes));
  }
  EXPECT_TRUE(reader);
  ApplyOutcome outcome;
  if (!reader) {
    outcome.status = static_cast<ApplyStatus>(-1);
    return outcome;
  }
  outcome.new_image.assign(new_size.value_or(patch.new_size), kFill);
  base::test::ScopedLogCapture capture;
  outcome.status =
      ApplyBuffer(ByteSpan(old_image), *reader, MutableByteSpan(outcome.new_image), factory);
  outcome.lines = capture.lines;
  return outcome;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Le32(uint32_t value) {
  Bytes out;
  AppendUInt32(&out, value);
  return out;
}

const Bytes kMagic = {'M', 'R', 'K', '1'};

// A "NoOp" element: old "AB\x01DEFGHIJ"; new "x", old[2..5), "yz", old[0..2),
// "!?", with two byte differences.
struct NoOpExample {
  Bytes old_image = {'A', 'B', 0x01, 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
  // new[1] = 0x01 + 0xFF; new[7] = 'B' + 1.
  Bytes new_image = {'x', 0x00, 'D', 'E', 'y', 'z', 'A', 'C', '!', '?'};
  PatchForTesting patch;

  NoOpExample() {
    ElementForTesting element;
    element.old_size = 10;
    element.new_size = 10;
    element.equivalences = {{2, 1, 3}, {0, 6, 2}};
    element.extra_data = {'x', 'y', 'z', '!', '?'};
    // Copy offsets count the copied bytes: 0 is new[1], 4 is new[7].
    element.raw_delta = {{0, 0xFF}, {4, 0x01}};
    patch.elements = {element};
    patch.SetImages(ByteSpan(old_image), ByteSpan(new_image));
  }
};

TEST(ApplyBufferTest, RebuildsFromEquivalencesExtraDataAndRawDelta) {
  NoOpExample example;
  const ApplyOutcome outcome = Apply(example.old_image, example.patch);
  EXPECT_EQ(kApplyOk, outcome.status);
  EXPECT_EQ(example.new_image, outcome.new_image);
  EXPECT_TRUE(outcome.lines.empty());
}

TEST(ApplyBufferTest, TheReaderCanBeAppliedAgain) {
  NoOpExample example;
  const Bytes patch_bytes = WritePatchForTesting(example.patch);
  std::optional<PatchReader> reader = PatchReader::Create(ByteSpan(patch_bytes));
  ASSERT_TRUE(reader);
  for (int round = 0; round < 2; ++round) {
    Bytes new_image(10, kFill);
    EXPECT_EQ(kApplyOk,
              ApplyBuffer(ByteSpan(example.old_image), *reader, MutableByteSpan(new_image)));
    EXPECT_EQ(example.new_image, new_image) << round;
  }
}

TEST(ApplyBufferTest, EmptyImages) {
  const ApplyOutcome outcome = Apply({}, PatchForTesting());
  EXPECT_EQ(kApplyOk, outcome.status);
  EXPECT_TRUE(outcome.lines.empty());
}

TEST(ApplyBufferTest, Statuses) {
  struct Case {
    const char* name;
    int old_size_change;
    uint32_t old_crc_change;
    uint32_t new_crc_change;
    int new_size_change;
    ApplyStatus status;
    const char* message;
    int line;
    bool written;  // whether the elements were applied
  };
  const Case kCases[] = {
      {"old image one byte longer", 1, 0, 0, 0, kApplyBadOldImage, "Invalid old_image.", 200,
       false},
      {"old image one byte shorter", -1, 0, 0, 0, kApplyBadOldImage, "Invalid old_image.", 200,
       false},
      {"old CRC differs", 0, 1, 0, 0, kApplyBadOldImage, "Invalid old_image.", 200, false},
      {"new CRC differs", 0, 0, 1, 0, kApplyBadNewImage, "Invalid new_image.", 212, true},
      // Element regions lie inside the header's new size; a buffer of another
      // size is refused before anything is written.
      {"new buffer longer than the header says", 0, 0, 0, 1, kApplyBadNewImage,
       "Invalid new_image.", 212, false},
      {"new buffer shorter than the header says", 0, 0, 0, -1, kApplyBadNewImage,
       "Invalid new_image.", 212, false},
  };
  for (const Case& c : kCases) {
    NoOpExample example;
    Bytes old_image = example.old_image;
    if (c.old_size_change > 0)
      old_image.push_back('K');
    else if (c.old_size_change < 0)
      old_image.pop_back();
    example.patch.old_crc += c.old_crc_change;
    example.patch.new_crc += c.new_crc_change;
    const ApplyOutcome outcome =
        Apply(old_image, example.patch, example.new_image.size() + c.new_size_change);
    EXPECT_EQ(c.status, outcome.status) << c.name;
    ASSERT_EQ(1u, outcome.lines.size()) << c.name;
    EXPECT_EQ(std::string(c.message) + "\n", outcome.lines[0].message()) << c.name;
    EXPECT_EQ("gorlami_apply", outcome.lines[0].file) << c.name;
    EXPECT_EQ(c.line, outcome.lines[0].line) << c.name;
    EXPECT_EQ(base::LOGGING_ERROR, outcome.lines[0].severity) << c.name;
    const Bytes untouched(outcome.new_image.size(), kFill);
    EXPECT_EQ(c.written ? example.new_image : untouched, outcome.new_image) << c.name;
  }
}

// A marker element of 16 bytes: one type-0 reference at 5 pointing at 12.
// The new element inserts "xy" after the magic, so the target moves to 14.
PatchForTesting ShiftedMarkerPatch(const Bytes& old_image, std::vector<int32_t> deltas) {
  ElementForTesting element;
  element.exe_type = static_cast<uint32_t>(kMarkerExecutableType);
  element.old_size = 16;
  element.new_size = 18;
  element.equivalences = {{0, 0, 4}, {4, 6, 12}};
  element.extra_data = {'x', 'y'};
  element.reference_delta = std::move(deltas);
  PatchForTesting patch;
  patch.elements = {element};
  patch.SetImages(ByteSpan(old_image), ByteSpan(Bytes(18, 0)));
  return patch;
}

const Bytes kShiftedMarkerOld = Concat({kMagic, {0xE0}, Le32(12), Bytes(7, 0x01)});

// Each failure of an element, with the lines logged before its own.
TEST(ApplyBufferTest, ElementFailuresLogTheirReason) {
  struct Case {
    const char* name;
    Bytes old_image;
    PatchForTesting patch;
    DisassemblerFactory factory;
    std::vector<int> lines;  // the lines of every logged message, in order
    const char* message;     // the last one's text
  };
  std::vector<Case> cases;

  {
    // The equivalence step sees no equivalence and leaves its buffers.
    NoOpExample example;
    example.patch.elements[0].equivalences.clear();
    example.patch.elements[0].raw_delta.clear();
    example.patch.elements[0].extra_data = Bytes(10, 'e');
    example.patch.elements[0].lengths_bytes = Bytes{0x84};
    example.patch.elements[0].src_deltas_bytes = Bytes{0x00};
    example.patch.elements[0].dst_gaps_bytes = Bytes{0x00};
    cases.push_back({"undecodable equivalence",
                     example.old_image,
                     example.patch,
                     &CreateDisassemblerForType,
                     {43, 44, 57},
                     "Found trailing equivalence and extra_data"});
  }
  {
    NoOpExample example;
    example.patch.elements[0].equivalences.clear();
    example.patch.elements[0].extra_data = Bytes(10, 'e');
    example.patch.elements[0].raw_delta = {{0, 1}};
    cases.push_back({"raw delta without equivalences",
                     example.old_image,
                     example.patch,
                     &CreateDisassemblerForType,
                     {78},
                     "Error reading equivalences"});
  }
  {
    NoOpExample example;
    example.patch.elements[0].raw_delta = {{5, 1}};  // 5 bytes are copied: 0 to 4
    cases.push_back({"raw delta past the copied bytes",
                     example.old_image,
                     example.patch,
                     &CreateDisassemblerForType,
                     {78},
                     "Error reading equivalences"});
  }
  {
    NoOpExample example;
    example.patch.elements[0].raw_delta_gaps_bytes = Bytes{0x80};
    example.patch.elements[0].raw_delta_diffs_bytes = Bytes{0x01};
    cases.push_back({"undecodable raw delta",
                     example.old_image,
                     example.patch,
                     &CreateDisassemblerForType,
                     {43, 44, 89},
                     "Found trailing raw_delta"});
  }
  {
    NoOpExample example;
    example.patch.elements[0].raw_delta_gaps_bytes = Bytes{0x00};
    example.patch.elements[0].raw_delta_diffs_bytes = Bytes{0x01, 0x01};
    cases.push_back({"raw delta differences left over",
                     example.old_image,
                     example.patch,
                     &CreateDisassemblerForType,
                     {89},
                     "Found trailing raw_delta"});
  }
  {
    NoOpExample example;
    example.patch.elements[0].reference_delta = {0};
    cases.push_back({"no-op element with a reference delta",
                     example.old_image,
                     example.patch,
                     &CreateDisassemblerForType,
                     {178},
                     "Found trailing ref_delta_source"});
  }
  {
    // No PE disassembler recognises these bytes.
    NoOpExample example;
    example.patch.elements[0].exe_type = static_cast<uint32_t>(ExecutableType::kPeX86);
    cases.push_back({"type without a disassembler for the bytes",
                     example.old_image,
                     example.patch,
                     &CreateDisassemblerForType,
                     {103},
                     "Failed to create Disassembler"});
  }
  {
    PatchForTesting patch = ShiftedMarkerPatch(kShiftedMarkerOld, {0});
    patch.elements[0].equivalences = {{4, 6, 12}};
    patch.elements[0].extra_data = {'M', 'R', 'K', '2', 'x', 'y'};
    cases.push_back({"new element not of the format",
                     kShiftedMarkerOld,
                     patch,
                     &MakeMarkerDisassemblerForTesting,
                     {103},
                     "Failed to create Disassembler"});
  }
  {
    Bytes old_image = kShiftedMarkerOld;
    old_image[10] = test::kMarkerEndByte;
    PatchForTesting patch = ShiftedMarkerPatch(old_image, {0});
    cases.push_back({"old element trimmed by its disassembler",
                     old_image,
                     patch,
                     &MakeMarkerDisassemblerForTesting,
                     {108},
                     "Disassembler and element size mismatch"});
  }
  {
    // The raw delta turns a copied byte into the end byte, so the new
    // disassembler, made after the raw delta, trims its image.
    PatchForTesting patch = ShiftedMarkerPatch(kShiftedMarkerOld, {0});
    patch.elements[0].raw_delta = {{12, test::kMarkerEndByte - 0x01}};
    cases.push_back({"new element trimmed after the raw delta",
                     kShiftedMarkerOld,
                     patch,
                     &MakeMarkerDisassemblerForTesting,
                     {108},
                     "Disassembler and element size mismatch"});
  }
  {
    PatchForTesting patch = ShiftedMarkerPatch(kShiftedMarkerOld, {0});
    patch.elements[0].extra_targets_bytes = Bytes{1, 0, 0, 0, 1, 1, 0, 0, 0, 0x80};
    cases.push_back({"undecodable extra target",
                     kShiftedMarkerOld,
                     patch,
                     &MakeMarkerDisassemblerForTesting,
                     {43, 44, 136},
                     "Found trailing extra_targets"});
  }
  {
    PatchForTesting patch = ShiftedMarkerPatch(kShiftedMarkerOld, {});
    cases.push_back({"reference without a delta",
                     kShiftedMarkerOld,
                     patch,
                     &MakeMarkerDisassemblerForTesting,
                     {161},
                     "Error reading reference_delta"});
  }
  {
    PatchForTesting patch = ShiftedMarkerPatch(kShiftedMarkerOld, {});
    patch.elements[0].reference_delta_bytes = Bytes{0x80};
    cases.push_back({"undecodable reference delta",
                     kShiftedMarkerOld,
                     patch,
                     &MakeMarkerDisassemblerForTesting,
                     {56, 57, 161},
                     "Error reading reference_delta"});
  }
  {
    // Key 0 minus 1 wraps to a huge key.
    PatchForTesting patch = ShiftedMarkerPatch(kShiftedMarkerOld, {-1});
    cases.push_back({"key below 0",
                     kShiftedMarkerOld,
                     patch,
                     &MakeMarkerDisassemblerForTesting,
                     {166},
                     "Invalid reference_delta"});
  }
  {
    PatchForTesting patch = ShiftedMarkerPatch(kShiftedMarkerOld, {1});
    cases.push_back({"key past the pool",
                     kShiftedMarkerOld,
                     patch,
                     &MakeMarkerDisassemblerForTesting,
                     {166},
                     "Invalid reference_delta"});
  }
  {
    PatchForTesting patch = ShiftedMarkerPatch(kShiftedMarkerOld, {0, 0});
    cases.push_back({"one delta too many",
                     kShiftedMarkerOld,
                     patch,
                     &MakeMarkerDisassemblerForTesting,
                     {178},
                     "Found trailing ref_delta_source"});
  }

  for (const Case& c : cases) {
    const ApplyOutcome outcome = Apply(c.old_image, c.patch, std::nullopt, c.factory);
    EXPECT_EQ(kApplyElementFailed, outcome.status) << c.name;
    ASSERT_EQ(c.lines.size(), outcome.lines.size()) << c.name;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(c.lines[i], outcome.lines[i].line) << c.name << " #" << i;
      EXPECT_EQ(base::LOGGING_ERROR, outcome.lines[i].severity) << c.name << " #" << i;
    }
    const base::test::CapturedLine& last = outcome.lines.back();
    EXPECT_EQ(std::string(c.message) + "\n", last.message()) << c.name;
    EXPECT_EQ("gorlami_apply", last.file) << c.name;
    EXPECT_NE(std::string::npos,
              last.str.find(":ERROR:gorlami_apply(" + std::to_string(last.line) + ")] "))
        << c.name << ": " << last.str;
  }
}

// The equivalence step's own checks, met by handing ApplyElement a new
// element of another size than the patch element's.
TEST(ApplyElementTest, ExtraDataMustFitTheElement) {
  NoOpExample example;
  const Bytes patch_bytes = WritePatchForTesting(example.patch);
  std::optional<PatchReader> reader = PatchReader::Create(ByteSpan(patch_bytes));
  ASSERT_TRUE(reader);
  const PatchElement& element = reader->elements()[0];
  struct Case {
    size_t new_size;
    int line;
    const char* message;
  };
  const Case kCases[] = {
      {11, 52, "Error reading extra_data"},
      {9, 57, "Found trailing equivalence and extra_data"},
  };
  for (const Case& c : kCases) {
    base::test::ScopedLogCapture capture;
    Bytes new_image(c.new_size, kFill);
    EXPECT_FALSE(ApplyElement(ExecutableType::kNoOp, ByteSpan(example.old_image), element,
                              MutableByteSpan(new_image)));
    ASSERT_EQ(1u, capture.lines.size()) << c.new_size;
    EXPECT_EQ(c.line, capture.lines[0].line);
    EXPECT_EQ(std::string(c.message) + "\n", capture.lines[0].message());
  }
}

// An old element of 48 marker bytes, behind a "NoOp" element of 4 bytes in
// the new image. Pool 0 holds type 1; pool 1 holds types 0 and 2.
//   old  5: type 1 -> 40     old 10: type 0 -> 30
//   old 15: type 2 -> 35     old 20: type 0 -> 9
// The marker element is copied 4 bytes further on, behind "ABCD".
struct TwoPoolExample {
  Bytes old_marker =
      Concat({kMagic, {0xE1}, Le32(40), {0xE0}, Le32(30), {0xE2}, Le32(35), {0xE0}, Le32(9)});
  Bytes old_image;
  PatchForTesting patch;

  TwoPoolExample() {
    for (uint8_t b = 24; b < 48; ++b)
      old_marker.push_back(b);
    old_image = Concat({old_marker, {'W', 'X', 'Y', 'Z'}});

    ElementForTesting no_op;
    no_op.old_offset = 48;
    no_op.old_size = 4;
    no_op.new_size = 4;
    no_op.equivalences = {{0, 0, 4}};
    // Never read: the no-op disassembler has no pools.
    no_op.extra_targets_bytes = Bytes{1, 0, 0, 0, 0, 1, 0, 0, 0, 0x80};

    ElementForTesting marker;
    marker.exe_type = static_cast<uint32_t>(kMarkerExecutableType);
    marker.old_size = 48;
    marker.new_offset = 4;
    marker.new_size = 52;
    marker.equivalences = {{0, 0, 4}, {4, 8, 44}};
    marker.extra_data = {'A', 'B', 'C', 'D'};
    // Projected pools: 0 {44} + extra {50}; 1 {13, 34, 39} + extra {2}.
    marker.extra_targets = {{1, {2}}, {0, {50}}};
    // Pool 0 first: type 1 at old 5 predicts 44 (key 0), +1 gives 50. Then
    // pool 1, type 0 before type 2: old 10 predicts 34, kept; old 20 predicts
    // 13 (key 1), -1 gives 2; type 2 at old 15 predicts 39, kept.
    marker.reference_delta = {1, 0, -1, 0};

    patch.elements = {no_op, marker};
  }

  Bytes ExpectedNewImage() const {
    Bytes expected = Concat({{'W', 'X', 'Y', 'Z'},
                             kMagic,
                             {'A', 'B', 'C', 'D'},
                             {0xE1},
                             Le32(50),
                             {0xE0},
                             Le32(34),
                             {0xE2},
                             Le32(39),
                             {0xE0},
                             Le32(2)});
    for (uint8_t b = 24; b < 48; ++b)
      expected.push_back(b);
    return expected;
  }
};

TEST(ApplyBufferTest, CorrectsReferencesPoolByPool) {
  TwoPoolExample example;
  const Bytes expected = example.ExpectedNewImage();
  ASSERT_EQ(56u, expected.size());
  example.patch.SetImages(ByteSpan(example.old_image), ByteSpan(expected));
  const ApplyOutcome outcome = Apply(example.old_image, example.patch);
  EXPECT_EQ(kApplyOk, outcome.status);
  EXPECT_EQ(expected, outcome.new_image);
  EXPECT_TRUE(outcome.lines.empty()) << outcome.lines[0].str;
}

TEST(ApplyBufferTest, ReferenceCases) {
  struct Case {
    const char* name;
    Bytes old_image;
    PatchForTesting patch;
    Bytes expected;
  };
  std::vector<Case> cases;
  {
    cases.push_back({"delta 0 keeps the prediction", kShiftedMarkerOld,
                     ShiftedMarkerPatch(kShiftedMarkerOld, {0}),
                     Concat({kMagic, {'x', 'y'}, {0xE0}, Le32(14), Bytes(7, 0x01)})});
  }
  {
    // Lists for pools no group carries are never read, even when broken.
    PatchForTesting patch = ShiftedMarkerPatch(kShiftedMarkerOld, {0});
    patch.elements[0].extra_targets_bytes =
        Bytes{2, 0, 0, 0, 7, 1, 0, 0, 0, 0x80, 9, 1, 0, 0, 0, 0x80};
    cases.push_back({"lists of unknown pools stay unread", kShiftedMarkerOld, patch,
                     Concat({kMagic, {'x', 'y'}, {0xE0}, Le32(14), Bytes(7, 0x01)})});
  }
  {
    // Target 30 lies in old bytes no equivalence copies: it leaves the pool,
    // and the projected 30 is as near 25 as 35; the lower key wins and the
    // delta moves it on.
    const Bytes old_image = Concat({kMagic, {0xE0}, Le32(30), Bytes(31, 0x02)});
    ElementForTesting element;
    element.exe_type = static_cast<uint32_t>(kMarkerExecutableType);
    element.old_size = 40;
    element.new_size = 40;
    element.equivalences = {{0, 0, 20}};
    element.extra_data = Bytes(20, 0x03);
    element.extra_targets = {{1, {25, 35}}};
    element.reference_delta = {1};
    PatchForTesting patch;
    patch.elements = {element};
    cases.push_back({"uncovered old target", old_image, patch,
                     Concat({kMagic, {0xE0}, Le32(35), Bytes(11, 0x02), Bytes(20, 0x03)})});
  }
  {
    // The copy keeps the marker and one body byte at the element's end; the
    // corrected reference would cross the end and is not written, though
    // its delta is still consumed.
    const Bytes old_image = Concat({kMagic, {0xE0}, Le32(4)});
    ElementForTesting element;
    element.exe_type = static_cast<uint32_t>(kMarkerExecutableType);
    element.old_size = 9;
    element.new_size = 6;
    element.equivalences = {{0, 0, 4}, {4, 4, 2}};
    element.reference_delta = {0};
    PatchForTesting patch;
    patch.elements = {element};
    cases.push_back(
        {"body across the element end", old_image, patch, Concat({kMagic, {0xE0, 0x04}})});
  }
  for (Case& c : cases) {
    c.patch.SetImages(ByteSpan(c.old_image), ByteSpan(c.expected));
    const ApplyOutcome outcome = Apply(c.old_image, c.patch);
    EXPECT_EQ(kApplyOk, outcome.status) << c.name;
    EXPECT_EQ(c.expected, outcome.new_image) << c.name;
    EXPECT_TRUE(outcome.lines.empty()) << c.name << ": " << outcome.lines[0].str;
  }
}

// Damaged patches (bytes flipped, inserted, removed, cut, or fields set to
// extremes) are refused by the reader or fail the apply with a status; they
// never stop the process or touch memory outside the images.
TEST(ApplyBufferTest, DamagedPatchesFailCleanly) {
  TwoPoolExample two_pools;
  two_pools.patch.SetImages(ByteSpan(two_pools.old_image), ByteSpan(two_pools.ExpectedNewImage()));
  NoOpExample no_op;
  const std::pair<Bytes, Bytes> kBases[] = {
      {two_pools.old_image, WritePatchForTesting(two_pools.patch)},
      {no_op.old_image, WritePatchForTesting(no_op.patch)},
  };
  const uint32_t kExtremes[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  std::mt19937 random(77);
  for (int round = 0; round < 4000; ++round) {
    const auto& [old_image, base] = kBases[round % 2];
    Bytes patch = base;
    const int edits = 1 + random() % 3;
    for (int e = 0; e < edits && !patch.empty(); ++e) {
      const size_t at = random() % patch.size();
      switch (random() % 5) {
        case 0:
          patch[at] ^= static_cast<uint8_t>(1 + random() % 255);
          break;
        case 1:
          patch.insert(patch.begin() + at, static_cast<uint8_t>(random()));
          break;
        case 2:
          patch.erase(patch.begin() + at);
          break;
        case 3:
          patch.resize(at);
          break;
        case 4: {
          const uint32_t value = kExtremes[random() % std::size(kExtremes)];
          for (size_t i = 0; i < 4 && at + i < patch.size(); ++i)
            patch[at + i] = static_cast<uint8_t>(value >> (8 * i));
          break;
        }
      }
    }
    base::test::ScopedLogCapture capture;
    std::optional<PatchReader> reader = PatchReader::Create(ByteSpan(patch));
    if (!reader) {
      ASSERT_FALSE(capture.lines.empty()) << round;
      EXPECT_EQ("patch_reader", capture.lines.back().file) << round;
      continue;
    }
    // The caller sizes the new image from the header; keep that small here.
    if (reader->header().new_size > (1u << 20))
      continue;
    Bytes new_image(reader->header().new_size, kFill);
    const ApplyStatus status = ApplyBuffer(ByteSpan(old_image), *reader, MutableByteSpan(new_image),
                                           &MakeMarkerDisassemblerForTesting);
    EXPECT_TRUE(status == kApplyOk || status == kApplyBadOldImage || status == kApplyBadNewImage ||
                status == kApplyElementFailed)
        << round << ": " << status;
    if (status != kApplyOk) {
      ASSERT_FALSE(capture.lines.empty()) << round;
      EXPECT_EQ("gorlami_apply", capture.lines.back().file) << round;
    }
  }
}

// Patches that the reader accepts but whose equivalences, raw delta,
// reference deltas and extra targets are random: the apply finishes or fails
// with a status, and never writes outside the new image.
TEST(ApplyBufferTest, RandomSectionsApplyOrFailCleanly) {
  TwoPoolExample example;
  example.patch.SetImages(ByteSpan(example.old_image), ByteSpan(example.ExpectedNewImage()));
  const uint32_t old_size = 48;
  const uint32_t new_size = 52;
  std::mt19937 random(1234);
  int applied = 0;
  for (int round = 0; round < 3000; ++round) {
    ElementForTesting marker = example.patch.elements[1];
    // The magic stays in place, so that the new element is of the format.
    marker.equivalences = {{0, 0, 4}};
    uint32_t dst = 4;
    uint32_t total = 4;
    const int count = random() % 6;
    for (int i = 0; i < count && dst < new_size; ++i) {
      dst += random() % 6;
      if (dst >= new_size)
        break;
      const uint32_t length = random() % std::min<uint32_t>(new_size - dst, 24);
      const uint32_t src = random() % (old_size - length);
      marker.equivalences.push_back({src, dst, length});
      dst += length;
      total += length;
    }
    marker.extra_data.assign(new_size - total, 0x33);
    marker.raw_delta.clear();
    uint32_t copy_offset = random() % 4;
    for (int i = random() % 4; i > 0; --i) {
      marker.raw_delta.push_back({copy_offset, static_cast<uint8_t>(1 + random() % 255)});
      copy_offset += 1 + random() % (total / 2 + 1);
    }
    // One delta per reference that an equivalence copies (old locations 5,
    // 10, 15 and 20), now and then one more or one less.
    int references = 0;
    for (const Equivalence& e : marker.equivalences) {
      for (offset_t location : {5u, 10u, 15u, 20u})
        references += location >= e.src_offset && location < e.src_end();
    }
    references += static_cast<int>(random() % 10 == 0) - static_cast<int>(random() % 10 == 0);
    marker.reference_delta.clear();
    for (int i = 0; i < references; ++i)
      marker.reference_delta.push_back(random() % 3 ? 0 : static_cast<int32_t>(random() % 3) - 1);
    marker.extra_targets.clear();
    for (PoolTag tag : {PoolTag{0}, PoolTag{1}, PoolTag{7}}) {
      if (random() % 2)
        continue;
      std::vector<offset_t> targets;
      for (offset_t t = random() % 10; t < 90 && targets.size() < 4; t += 1 + random() % 30)
        targets.push_back(t);
      marker.extra_targets.push_back({tag, targets});
    }
    PatchForTesting patch = example.patch;
    patch.elements[1] = marker;
    const Bytes patch_bytes = WritePatchForTesting(patch);

    base::test::ScopedLogCapture capture;
    std::optional<PatchReader> reader = PatchReader::Create(ByteSpan(patch_bytes));
    ASSERT_TRUE(reader) << round << ": " << capture.lines[0].str;
    Bytes new_image(patch.new_size, kFill);
    const ApplyStatus status =
        ApplyBuffer(ByteSpan(example.old_image), *reader, MutableByteSpan(new_image),
                    &MakeMarkerDisassemblerForTesting);
    // The new CRC is the one of the example's image, which these patches
    // rarely rebuild.
    EXPECT_TRUE(status == kApplyOk || status == kApplyBadNewImage || status == kApplyElementFailed)
        << round << ": " << status;
    if (status != kApplyElementFailed)
      ++applied;
    // The first element is the same in every round and always applies.
    EXPECT_EQ((Bytes{'W', 'X', 'Y', 'Z'}), Bytes(new_image.begin(), new_image.begin() + 4));
  }
  // Enough rounds get through every step to mean something.
  EXPECT_GT(applied, 300);
}

}  // namespace
}  // namespace gorlami
