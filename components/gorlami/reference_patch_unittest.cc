// Patches that rewrite references, made by the test-only generator from real
// pairs of executables (two builds of each PE and ELF fixture, two releases
// of a system library) and from small images of the marker format: each must
// rebuild the new file exactly through ApplyBuffer, carry the reference
// corrections its pair needs, leave to the references bytes that the raw
// delta alone would have to carry, and, where many references move, come out
// smaller than the patch of raw bytes alone.

#include "components/gorlami/reference_patch_generator_for_testing.h"

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "components/gorlami/classic_patch_generator_for_testing.h"
#include "components/gorlami/executable_fixtures_for_testing.h"
#include "components/gorlami/gorlami_apply.h"
#include "components/gorlami/marker_disassembler_for_testing.h"
#include "components/gorlami/patch_reader.h"
#include "components/gorlami/patch_writer_for_testing.h"
#include "gtest/gtest.h"
#include "testing/file_bytes.h"

namespace gorlami {
namespace {

using test::Bytes;
using test::ElementForTesting;
using test::PatchForTesting;
using winsys::test::ReadFileBytes;

// Two releases of the LLVM OpenMP runtime: Debian's libomp5-14 installed, and
// libomp5-15 unpacked beside it (the two packages conflict; scripts/install-deps
// does both).
constexpr char kOldLibomp[] = "/usr/lib/llvm-14/lib/libomp.so.5";
constexpr char kNewLibomp[] = "/opt/kv-peers/libomp5-15/usr/lib/llvm-15/lib/libomp.so.5";

// The new image that `patch` rebuilds from `old_image`, or none with the
// apply's status recorded as a failure.
std::optional<Bytes> Apply(const Bytes& old_image,
                           const Bytes& patch,
                           DisassemblerFactory make_disassembler = &CreateDisassemblerForType) {
  const std::optional<PatchReader> reader = PatchReader::Create(patch);
  if (!reader) {
    ADD_FAILURE() << "the patch does not parse";
    return std::nullopt;
  }
  Bytes rebuilt(reader->header().new_size, 0xEE);
  const ApplyStatus status = ApplyBuffer(old_image, *reader, rebuilt, make_disassembler);
  if (status != kApplyOk) {
    ADD_FAILURE() << "apply status " << status;
    return std::nullopt;
  }
  return rebuilt;
}

size_t DeflatedSize(const Bytes& bytes) {
  uLongf size = compressBound(bytes.size());
  Bytes out(size);
  EXPECT_EQ(Z_OK, compress2(out.data(), &size, bytes.data(), bytes.size(), 9));
  return size;
}

size_t NonZeroDeltas(const ElementForTesting& element) {
  return static_cast<size_t>(std::count_if(element.reference_delta.begin(),
                                           element.reference_delta.end(),
                                           [](int32_t delta) { return delta != 0; }));
}

size_t ExtraTargets(const ElementForTesting& element) {
  size_t count = 0;
  for (const test::ExtraTargetList& list : element.extra_targets)
    count += list.targets.size();
  return count;
}

struct RealPair {
  std::string name;
  std::string old_path;
  std::string new_path;
  ExecutableType type;
  // Bytes appended to the new file (the old file's first ones), as a
  // signature would be: the disassembler leaves them to a no-op element.
  size_t appended;
  // Whether some deltas are non-zero or some extra targets exist; where the
  // projection predicts every target, neither is needed.
  bool corrections;
  // Whether the patch is smaller than the no-op patch of the pair. Every
  // copied reference costs a delta byte; in images of a few KB in which few
  // references move, those bytes outweigh the raw delta they save.
  bool smaller;
};

RealPair Pe(size_t index, size_t appended, bool corrections, bool smaller) {
  const test::PeFixture& fixture = test::kPeFixtures[index];
  return {std::string("PE ") + fixture.name + (appended ? " with appended data" : ""),
          test::PeFixturePath(fixture, false),
          test::PeFixturePath(fixture, true),
          fixture.x64 ? ExecutableType::kPeX64 : ExecutableType::kPeX86,
          appended,
          corrections,
          smaller};
}

RealPair Elf(size_t index, bool corrections, bool smaller) {
  const test::ElfFixture& fixture = test::kElfFixtures[index];
  return {std::string("ELF ") + fixture.name,
          test::ElfFixturePath(fixture, false),
          test::ElfFixturePath(fixture, true),
          fixture.type,
          0,
          corrections,
          smaller};
}

std::vector<RealPair> RealPairs() {
  return {
      Pe(0, 0, true, false),
      Pe(0, 0x300, true, false),
      Pe(1, 0, true, false),
      Pe(2, 0, true, false),
      Pe(3, 0, true, false),
      Elf(0, true, true),
      Elf(1, false, true),
      Elf(2, true, false),
      Elf(3, true, false),
      Elf(4, true, false),
      {"libomp 14 to 15", kOldLibomp, kNewLibomp, ExecutableType::kElfX64, 0, true, true},
  };
}

TEST(ReferencePatch, RealPairsRebuildExactlyWithReferenceCorrections) {
  for (const RealPair& pair : RealPairs()) {
    SCOPED_TRACE(pair.name);
    const Bytes old_image = ReadFileBytes(pair.old_path);
    Bytes new_image = ReadFileBytes(pair.new_path);
    ASSERT_FALSE(old_image.empty()) << pair.old_path << " is missing (scripts/install-deps)";
    ASSERT_FALSE(new_image.empty()) << pair.new_path << " is missing (scripts/install-deps)";
    ASSERT_NE(old_image, new_image);
    new_image.insert(new_image.end(), old_image.begin(),
                     old_image.begin() + static_cast<ptrdiff_t>(pair.appended));

    const std::optional<PatchForTesting> patch =
        test::GenerateReferencePatchForTesting(old_image, new_image, pair.type);
    ASSERT_TRUE(patch);
    ASSERT_EQ(pair.appended ? 2u : 1u, patch->elements.size());
    const ElementForTesting& typed = patch->elements[0];
    EXPECT_EQ(static_cast<uint32_t>(pair.type), typed.exe_type);
    EXPECT_EQ(new_image.size() - pair.appended, typed.new_size);
    if (pair.appended) {
      EXPECT_EQ(static_cast<uint32_t>(ExecutableType::kNoOp), patch->elements[1].exe_type);
    }
    // References were visited; some needed more than the projection.
    EXPECT_FALSE(typed.reference_delta.empty());
    const size_t non_zero = NonZeroDeltas(typed);
    const size_t extra_targets = ExtraTargets(typed);
    EXPECT_EQ(pair.corrections, non_zero + extra_targets > 0);

    const Bytes bytes = test::WritePatchForTesting(*patch);
    const std::optional<Bytes> rebuilt = Apply(old_image, bytes);
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(*rebuilt == new_image);

    // Without its reference step the same element does not give the new
    // image: the references carry bytes that the raw delta leaves out.
    PatchForTesting raw_only = *patch;
    raw_only.elements[0].exe_type = static_cast<uint32_t>(ExecutableType::kNoOp);
    raw_only.elements[0].reference_delta.clear();
    const Bytes raw_only_bytes = test::WritePatchForTesting(raw_only);
    const std::optional<PatchReader> raw_only_reader = PatchReader::Create(raw_only_bytes);
    ASSERT_TRUE(raw_only_reader);
    Bytes raw_rebuilt(new_image.size(), 0);
    EXPECT_EQ(kApplyBadNewImage, ApplyBuffer(old_image, *raw_only_reader, raw_rebuilt));

    const std::optional<Bytes> no_op = test::GenerateNoOpPatchBytesForTesting(old_image, new_image);
    ASSERT_TRUE(no_op);
    if (pair.smaller) {
      EXPECT_LT(bytes.size(), no_op->size());
    }
    std::cout << pair.name << ": new image " << new_image.size() << " bytes; reference patch "
              << bytes.size() << " bytes (deflated " << DeflatedSize(bytes) << "), no-op patch "
              << no_op->size() << " bytes (deflated " << DeflatedSize(*no_op) << "); "
              << typed.reference_delta.size() << " references, " << non_zero << " non-zero deltas, "
              << extra_targets << " extra targets, " << patch->elements.size() << " elements\n";
    testing::Test::RecordProperty(pair.name + " reference patch bytes",
                                  std::to_string(bytes.size()));
    testing::Test::RecordProperty(pair.name + " no-op patch bytes", std::to_string(no_op->size()));
  }
}

// Corrupted reference deltas of a real pair's patch are refused.
TEST(ReferencePatch, CorruptedDeltasAreRefused) {
  const test::PeFixture& fixture = test::kPeFixtures[1];
  const Bytes old_image = ReadFileBytes(test::PeFixturePath(fixture, false));
  const Bytes new_image = ReadFileBytes(test::PeFixturePath(fixture, true));
  const std::optional<PatchForTesting> patch =
      test::GenerateReferencePatchForTesting(old_image, new_image, ExecutableType::kPeX64);
  ASSERT_TRUE(patch);
  ASSERT_GE(patch->elements[0].reference_delta.size(), 2u);

  struct Case {
    const char* name;
    void (*corrupt)(std::vector<int32_t>* deltas);
    const char* message;
  };
  const Case kCases[] = {
      {"first delta far above the pool",
       [](std::vector<int32_t>* deltas) { deltas->front() = INT32_MAX; },
       "Invalid reference_delta"},
      {"last delta below key 0", [](std::vector<int32_t>* deltas) { deltas->back() = INT32_MIN; },
       "Invalid reference_delta"},
      {"one delta missing", [](std::vector<int32_t>* deltas) { deltas->pop_back(); },
       "Error reading reference_delta"},
      {"one delta too many", [](std::vector<int32_t>* deltas) { deltas->push_back(0); },
       "Found trailing ref_delta_source"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PatchForTesting corrupted = *patch;
    c.corrupt(&corrupted.elements[0].reference_delta);
    const Bytes bytes = test::WritePatchForTesting(corrupted);
    const std::optional<PatchReader> reader = PatchReader::Create(bytes);
    ASSERT_TRUE(reader);
    Bytes rebuilt(new_image.size(), 0);
    base::test::ScopedLogCapture log;
    EXPECT_EQ(kApplyElementFailed, ApplyBuffer(old_image, *reader, rebuilt));
    ASSERT_EQ(1u, log.lines.size());
    EXPECT_EQ(std::string(c.message) + "\n", log.lines[0].message());
  }
}

// Small images of the marker format (marker_disassembler_for_testing.h):
// plain bytes below 0xE0, and 0xE0 plus a 4-byte target for a reference.
class MarkerImage {
 public:
  MarkerImage() : bytes_(test::kMarkerMagic, test::kMarkerMagic + 4) {}

  // `size` plain bytes that do not repeat in short stretches.
  MarkerImage& Plain(size_t size, uint32_t seed) {
    for (size_t i = 0; i < size; ++i) {
      seed = seed * 1103515245 + 12345;
      bytes_.push_back(static_cast<uint8_t>((seed >> 16) % 0xE0));
    }
    return *this;
  }
  MarkerImage& Reference(uint32_t target) {
    bytes_.push_back(test::kMarkerByte[0]);
    for (int shift = 0; shift < 32; shift += 8)
      bytes_.push_back(static_cast<uint8_t>(target >> shift));
    return *this;
  }
  MarkerImage& Byte(uint8_t byte) {
    bytes_.push_back(byte);
    return *this;
  }
  size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// How the new image of the marker tests differs from the old one, which is
// blocks of plain bytes, each followed by references to the starts of other
// blocks.
struct BlockChanges {
  // Plain bytes inserted before block `insert_at`: every later block moves.
  size_t inserted = 0;
  size_t insert_at = 0;
  // The first reference after the inserted bytes points at them, a target
  // the old image lacks.
  bool refer_to_inserted = false;
  // The second reference of every fourth block points at the next block.
  bool retarget = false;
  // This reference (numbered from 0) keeps its body but loses its marker
  // byte: in the new image it is plain data.
  int gone = -1;
  // This reference's target gets 0x05000000 added: the last byte of its body
  // changes.
  int raised = -1;
};

// The image; where the gone or raised reference's body lies goes to
// `changed_body`.
Bytes Blocks(const BlockChanges& changes, size_t* changed_body = nullptr) {
  constexpr size_t kBlocks = 48;
  constexpr size_t kBlockSize = 96;
  constexpr size_t kReferencesPerBlock = 3;
  // The first pass finds where the blocks start, the second makes the image
  // with those targets.
  std::vector<uint32_t> starts(kBlocks);
  uint32_t inserted_start = 0;
  for (int pass = 0; pass < 2; ++pass) {
    MarkerImage image;
    int reference = 0;
    for (size_t block = 0; block < kBlocks; ++block) {
      if (block == changes.insert_at && changes.inserted > 0) {
        inserted_start = static_cast<uint32_t>(image.size());
        image.Plain(changes.inserted, 7);
      }
      starts[block] = static_cast<uint32_t>(image.size());
      image.Plain(kBlockSize, static_cast<uint32_t>(block));
      for (size_t r = 0; r < kReferencesPerBlock; ++r, ++reference) {
        uint32_t target = starts[(block * 7 + r * 11 + 5) % kBlocks];
        if (changes.retarget && block % 4 == 0 && r == 1)
          target = starts[(block + 1) % kBlocks];
        if (changes.refer_to_inserted && block == changes.insert_at && r == 0)
          target = inserted_start;
        if (reference == changes.raised)
          target += 0x05000000;
        if (reference == changes.raised && changed_body)
          *changed_body = image.size() + 1;
        if (reference != changes.gone) {
          image.Reference(target);
          continue;
        }
        image.Byte(0x42);
        if (changed_body)
          *changed_body = image.size();
        for (int shift = 0; shift < 32; shift += 8)
          image.Byte(static_cast<uint8_t>((target >> shift) % 0xE0));
      }
    }
    if (pass == 1)
      return image.bytes();
  }
  return {};
}

TEST(ReferencePatch, MarkerImages) {
  const Bytes old_image = Blocks({});
  const BlockChanges moved = {.inserted = 40, .insert_at = 10};
  size_t gone_body = 0;
  const Bytes gone = Blocks({.inserted = 40, .insert_at = 10, .gone = 70}, &gone_body);
  Bytes appended = Blocks(moved);
  appended.push_back(test::kMarkerEndByte);
  appended.insert(appended.end(), old_image.begin() + 100, old_image.begin() + 400);
  Bytes not_marker = Blocks(moved);
  not_marker[0] = 'X';

  const std::vector<ExecutableType> typed = {test::kMarkerExecutableType};
  struct Case {
    const char* name;
    Bytes new_image;
    std::vector<ExecutableType> element_types;
    // Whether some deltas are non-zero or some extra targets exist.
    bool corrections;
    // Whether the patch is smaller than the no-op patch of the pair.
    bool smaller;
    // A range of the new image whose bytes must come from extra data.
    size_t extra_begin = 0;
    size_t extra_end = 0;
  };
  const Case kCases[] = {
      {"same image", old_image, typed, false, false},
      // The projection predicts every moved target.
      {"blocks moved", Blocks(moved), typed, false, true},
      {"references retargeted", Blocks({.retarget = true}), typed, true, false},
      {"a new target", Blocks({.inserted = 40, .insert_at = 10, .refer_to_inserted = true}), typed,
       true, true},
      {"a reference gone", gone, typed, false, true, gone_body, gone_body + 4},
      {"appended data",
       appended,
       {test::kMarkerExecutableType, ExecutableType::kNoOp},
       false,
       true},
      {"not the format", not_marker, {ExecutableType::kNoOp}, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<PatchForTesting> patch =
        test::GenerateReferencePatchForTesting(old_image, c.new_image, test::kMarkerExecutableType,
                                               &test::MakeMarkerDisassemblerForTesting);
    ASSERT_TRUE(patch);
    std::vector<ExecutableType> types;
    for (const ElementForTesting& element : patch->elements)
      types.push_back(static_cast<ExecutableType>(element.exe_type));
    EXPECT_EQ(c.element_types, types);

    const Bytes bytes = test::WritePatchForTesting(*patch);
    const std::optional<Bytes> rebuilt =
        Apply(old_image, bytes, &test::MakeMarkerDisassemblerForTesting);
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(*rebuilt == c.new_image);

    const ElementForTesting& first = patch->elements[0];
    EXPECT_EQ(c.corrections, NonZeroDeltas(first) + ExtraTargets(first) > 0);
    const std::optional<Bytes> no_op =
        test::GenerateNoOpPatchBytesForTesting(old_image, c.new_image);
    ASSERT_TRUE(no_op);
    if (c.smaller) {
      EXPECT_LT(bytes.size(), no_op->size());
    }
    if (c.extra_end > c.extra_begin) {
      // The classic copy runs cover those bytes; the generator took them out.
      const std::optional<std::vector<Equivalence>> runs =
          test::ClassicCopyRunsForTesting(old_image, c.new_image);
      ASSERT_TRUE(runs);
      EXPECT_TRUE(std::any_of(runs->begin(), runs->end(), [&](const Equivalence& run) {
        return run.dst_offset <= c.extra_begin && run.dst_end() >= c.extra_end;
      }));
      for (const Equivalence& equivalence : first.equivalences) {
        EXPECT_TRUE(equivalence.dst_end() <= c.extra_begin || equivalence.dst_offset >= c.extra_end)
            << equivalence.dst_offset << "+" << equivalence.length;
      }
    }
  }
}

// The marker format with writers that leave the last byte of each body
// alone, as the writers of instruction forms keep their opcode bits.
class KeepLastByteWriter : public ReferenceWriter {
 public:
  explicit KeepLastByteWriter(MutableByteSpan image) : image_(image) {}

  void PutNext(Reference reference) override {
    if (size_t{reference.location} + 4 > image_.size())
      return;
    for (int i = 0; i < 3; ++i)
      image_[reference.location + i] = static_cast<uint8_t>(reference.target >> (8 * i));
  }

 private:
  MutableByteSpan image_;
};

class KeepLastByteDisassembler : public test::MarkerDisassembler {
 public:
  std::vector<ReferenceGroup> GetReferenceGroups() const override {
    std::vector<ReferenceGroup> groups;
    for (ReferenceGroup& group : MarkerDisassembler::GetReferenceGroups()) {
      groups.emplace_back(
          group.traits(),
          [group](Disassembler* disasm, offset_t lo, offset_t hi) {
            return group.MakeReader(disasm, lo, hi);
          },
          [](MutableByteSpan image, Disassembler*) -> std::unique_ptr<ReferenceWriter> {
            return std::make_unique<KeepLastByteWriter>(image);
          });
    }
    return groups;
  }
};

std::unique_ptr<Disassembler> MakeKeepLastByteDisassembler(ByteSpan image, ExecutableType type) {
  if (type != test::kMarkerExecutableType)
    return CreateDisassemblerForType(image, type);
  auto disasm = std::make_unique<KeepLastByteDisassembler>();
  if (!disasm->ParseImage(image))
    return nullptr;
  return disasm;
}

// A reference whose kept byte changed is corrected by its delta and a raw
// delta at that byte; it stays in its equivalence.
TEST(ReferencePatch, BitsAWriterKeepsGetARawDelta) {
  const Bytes old_image = Blocks({});
  size_t raised_body = 0;
  const Bytes new_image = Blocks({.raised = 70}, &raised_body);
  ASSERT_NE(0u, raised_body);
  ASSERT_EQ(0x05, new_image[raised_body + 3] - old_image[raised_body + 3]);

  const std::optional<PatchForTesting> patch = test::GenerateReferencePatchForTesting(
      old_image, new_image, test::kMarkerExecutableType, &MakeKeepLastByteDisassembler);
  ASSERT_TRUE(patch);
  ASSERT_EQ(1u, patch->elements.size());
  const ElementForTesting& element = patch->elements[0];
  const Bytes bytes = test::WritePatchForTesting(*patch);
  const std::optional<Bytes> rebuilt = Apply(old_image, bytes, &MakeKeepLastByteDisassembler);
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(*rebuilt == new_image);

  // One equivalence over the whole image, whose raw delta is that one byte.
  ASSERT_EQ(1u, element.equivalences.size());
  EXPECT_EQ((Equivalence{0, 0, static_cast<offset_t>(new_image.size())}), element.equivalences[0]);
  ASSERT_EQ(1u, element.raw_delta.size());
  EXPECT_EQ(raised_body + 3, element.raw_delta[0].copy_offset);
  EXPECT_EQ(0x05, element.raw_delta[0].diff);
  // The raised target is an extra target, and the reference's delta reaches
  // it.
  EXPECT_EQ(1u, ExtraTargets(element));
  EXPECT_EQ(1u, NonZeroDeltas(element));
}

}  // namespace
}  // namespace gorlami
