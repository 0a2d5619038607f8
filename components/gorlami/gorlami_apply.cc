/*
 * Rebuilds a new image from an old image and a parsed patch, one element at a time. Each element
 * is built by three passes in a fixed order. First, equivalences copy old bytes and extra data
 * fills the gaps between them. Then raw delta adds byte differences inside the copied ranges.
 * Finally, reference correction disassembles both elements and rewrites references to targets
 * taken from per-pool target lists. ApplyBuffer checks the old image's size and CRC before writing
 * and the new image's CRC after every element, and each stream an element reads must be consumed
 * to its end or the element fails.
 */
#include "components/gorlami/gorlami_apply.h"

#include <stdint.h>
#include <string.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/check.h"
#include "components/gorlami/crc32.h"
#include "components/gorlami/disassembler.h"
#include "components/gorlami/equivalence_map.h"
#include "components/gorlami/fixed_location_logging.h"
#include "components/gorlami/reference_group.h"
#include "components/gorlami/target_pool.h"

namespace gorlami {

namespace {

// The argument is the fixed location shown in the log prefix, so the prefix stays the same
// whichever C++ line emits it.
#define APPLY_LOG(line) GORLAMI_LOG_AT(ERROR, kApplyLogSource, line)

// Block copy; the old and the new image never overlap.
void CopyBytes(ByteSpan from, MutableByteSpan to) {
  // memcpy is skipped for empty spans, whose data pointer may be null.
  CHECK_EQ(from.size(), to.size());
  if (!from.empty())
    memcpy(to.data(), from.data(), from.size());
}

bool ApplyEquivalencesAndExtraData(ByteSpan old_element,
                                   const PatchElement& patch_element,
                                   MutableByteSpan new_element) {
  EquivalenceCursor equivalences = patch_element.GetEquivalenceCursor();
  ExtraDataCursor extra_data = patch_element.GetExtraDataCursor();
  // Walks the new element from left to right; write_offset is the first byte not yet written.
  // Example: element size 10 and one equivalence {src 2, dst 3, length 4}. Three extra bytes fill
  // 0..2, old bytes 2..5 go to 3..6, and the last three extra bytes fill the tail 7..9.
  size_t write_offset = 0;
  while (std::optional<Equivalence> equivalence = equivalences.GetNext()) {
    // Destinations rise and lie inside the element: the reader checked them.
    CHECK_GE(equivalence->dst_offset, write_offset);
    const size_t gap = equivalence->dst_offset - write_offset;
    std::optional<ByteSpan> extra = extra_data.GetNext(gap);
    if (!extra) {
      APPLY_LOG(38) << "Error reading extra_data";
      return false;
    }
    CopyBytes(*extra, new_element.SubSpan(write_offset, gap));
    CopyBytes(old_element.SubSpan(equivalence->src_offset, equivalence->length),
              new_element.SubSpan(equivalence->dst_offset, equivalence->length));
    // Summed in size_t so that a range ending at 2^32 does not wrap to 0.
    write_offset = size_t{equivalence->dst_offset} + equivalence->length;
  }
  CHECK_LE(write_offset, new_element.size());
  const size_t tail = new_element.size() - write_offset;
  std::optional<ByteSpan> extra = extra_data.GetNext(tail);
  if (!extra) {
    APPLY_LOG(52) << "Error reading extra_data";
    return false;
  }
  CopyBytes(*extra, new_element.SubSpan(write_offset, tail));
  // Leftover data in either stream fails the element, even though every byte has been written.
  if (!equivalences.Done() || !extra_data.Done()) {
    APPLY_LOG(57) << "Found trailing equivalence and extra_data";
    return false;
  }
  return true;
}

// copy_offset counts bytes across the equivalences' destination ranges laid end to end, skipping
// the extra-data gaps. Example: lengths 4 at dst 3 and 5 at dst 20. Unit copy_offset 6 passes the
// first range (base becomes 4) and lands at 6 - 4 + 20 = 22. The equivalence cursor only moves
// forward, so this mapping relies on units coming in rising copy_offset order. A unit beyond the
// last range fails.
bool ApplyRawDelta(const PatchElement& patch_element, MutableByteSpan new_element) {
  RawDeltaCursor raw_delta = patch_element.GetRawDeltaCursor();
  EquivalenceCursor equivalences = patch_element.GetEquivalenceCursor();
  std::optional<Equivalence> equivalence = equivalences.GetNext();
  // Bytes of the destination ranges passed so far.
  uint64_t base = 0;
  while (std::optional<RawDeltaUnit> unit = raw_delta.GetNext()) {
    while (equivalence && base + equivalence->length <= unit->copy_offset) {
      base += equivalence->length;
      equivalence = equivalences.GetNext();
    }
    if (!equivalence) {
      APPLY_LOG(78) << "Error reading equivalences";
      return false;
    }
    // Inside the equivalence's destination range, which the reader checked
    // against the element size; the indexing check guards it anyway.
    const size_t offset = unit->copy_offset - base + equivalence->dst_offset;
    // The uint8_t cast makes the addition wrap modulo 256, so a diff can move a byte either way.
    new_element[offset] = static_cast<uint8_t>(new_element[offset] + unit->diff);
  }
  if (!raw_delta.Done()) {
    APPLY_LOG(89) << "Found trailing raw_delta";
    return false;
  }
  return true;
}

// Rewrites the references of every pool, in ascending pool tag order,
// taking one delta from `reference_deltas` per reference.
bool CorrectPoolReferences(const std::map<PoolTag, std::vector<ReferenceGroup>>& pool_groups,
                           Disassembler* old_disasm,
                           Disassembler* new_disasm,
                           ByteSpan old_element,
                           const PatchElement& patch_element,
                           MutableByteSpan new_element,
                           ReferenceDeltaCursor* reference_deltas) {
  // One projector serves all pools; its constructor prunes the equivalences, so each projection
  // goes through non-overlapping source ranges.
  const OffsetProjector projector(patch_element.GetEquivalenceCursor(),
                                  static_cast<offset_t>(old_element.size()),
                                  static_cast<offset_t>(new_element.size()));
  // Indexed by the old group's type tag below, so the writer for each group comes from the
  // matching group of the new element.
  const std::vector<ReferenceGroup> new_groups = new_disasm->GetReferenceGroups();

  for (const auto& [pool_tag, groups] : pool_groups) {
    // Holds the projected old targets of all the pool's groups plus the patch's extra targets for
    // this pool. A reference's key is an index into it.
    TargetPool pool;
    for (const ReferenceGroup& group : groups) {
      std::unique_ptr<ReferenceReader> reader = group.MakeReader(old_disasm);
      pool.InsertTargets(reader.get());
    }
    pool.ProjectAndFilter(projector);
    TargetCursor extra_targets = patch_element.GetExtraTargetCursor(pool_tag);
    pool.InsertTargets(&extra_targets);
    if (!extra_targets.Done()) {
      APPLY_LOG(136) << "Found trailing extra_targets";
      return false;
    }

    for (const ReferenceGroup& group : groups) {
      // Both disassemblers are of one type, so their lists correspond.
      CHECK_LT(group.type_tag(), new_groups.size());
      std::unique_ptr<ReferenceWriter> writer =
          new_groups[group.type_tag()].MakeWriter(new_element, new_disasm);
      EquivalenceCursor equivalences = patch_element.GetEquivalenceCursor();
      // Only references located inside an equivalence's source range are rewritten. Deltas are
      // consumed in pool, group, equivalence and reader order, and a patch writer must produce
      // them in that same order.
      while (std::optional<Equivalence> equivalence = equivalences.GetNext()) {
        std::unique_ptr<ReferenceReader> reader =
            group.MakeReader(old_disasm, equivalence->src_offset, equivalence->src_end());
        while (std::optional<Reference> reference = reader->GetNext()) {
          const offset_t projected = projector.Project(reference->target);
          const uint32_t key = pool.KeyForNearestTarget(projected);
          std::optional<int32_t> delta = reference_deltas->GetNext();
          if (!delta) {
            APPLY_LOG(161) << "Error reading reference_delta";
            return false;
          }
          // The delta is added unsigned and wraps. Key 5 with delta -2 gives 3, while delta -6
          // wraps to 0xFFFFFFFF and fails the size check.
          const uint32_t corrected_key = key + static_cast<uint32_t>(*delta);
          if (corrected_key >= pool.size()) {
            APPLY_LOG(166) << "Invalid reference_delta";
            return false;
          }
          reference->target = pool.TargetForKey(corrected_key);
          // Shifts the location from source to destination; for example, location 14 in an
          // equivalence from 10 to 40 becomes 44.
          reference->location =
              reference->location - equivalence->src_offset + equivalence->dst_offset;
          // A body that would cross the element's end is skipped here too,
          // so a careless writer cannot write past the element.
          if (uint64_t{reference->location} + group.width() <= new_element.size())
            writer->PutNext(*reference);
        }
      }
    }
  }
  return true;
}

bool ApplyReferenceCorrection(ExecutableType exe_type,
                              ByteSpan old_element,
                              const PatchElement& patch_element,
                              MutableByteSpan new_element,
                              DisassemblerFactory make_disassembler) {
  std::unique_ptr<Disassembler> old_disasm = make_disassembler(old_element, exe_type);
  // The new disassembler parses the bytes the first two passes already wrote, which is why this
  // pass runs last.
  std::unique_ptr<Disassembler> new_disasm = make_disassembler(new_element, exe_type);
  if (!old_disasm || !new_disasm) {
    APPLY_LOG(103) << "Failed to create Disassembler";
    return false;
  }
  // Offsets from a disassembler are used as element offsets, so it must span exactly its element.
  if (old_disasm->size() != old_element.size() || new_disasm->size() != new_element.size()) {
    APPLY_LOG(108) << "Disassembler and element size mismatch";
    return false;
  }

  ReferenceDeltaCursor reference_deltas = patch_element.GetReferenceDeltaCursor();
  // The map orders pools by tag, which fixes the order in which deltas are read.
  std::map<PoolTag, std::vector<ReferenceGroup>> pool_groups;
  for (ReferenceGroup& group : old_disasm->GetReferenceGroups())
    pool_groups[group.pool_tag()].push_back(std::move(group));

  // Raw elements have no references: nothing to project, and building the
  // projector would sort every equivalence.
  if (!pool_groups.empty() &&
      !CorrectPoolReferences(pool_groups, old_disasm.get(), new_disasm.get(), old_element,
                             patch_element, new_element, &reference_deltas)) {
    return false;
  }

  // Checked even when there is no pool, so a raw element whose patch carries reference deltas
  // fails.
  if (!reference_deltas.Done()) {
    APPLY_LOG(178) << "Found trailing ref_delta_source";
    return false;
  }
  return true;
}

}  // namespace

// The passes are chained with &&, so the first failure stops the rest and leaves the new element
// partly written.
bool ApplyElement(ExecutableType exe_type,
                  ByteSpan old_element,
                  const PatchElement& patch_element,
                  MutableByteSpan new_element,
                  DisassemblerFactory make_disassembler) {
  // Offsets inside an element are 32-bit.
  CHECK_LE(old_element.size(), size_t{0xFFFFFFFF});
  CHECK_LE(new_element.size(), size_t{0xFFFFFFFF});
  return ApplyEquivalencesAndExtraData(old_element, patch_element, new_element) &&
         ApplyRawDelta(patch_element, new_element) &&
         ApplyReferenceCorrection(exe_type, old_element, patch_element, new_element,
                                  make_disassembler);
}

ApplyStatus ApplyBuffer(ByteSpan old_image,
                        const PatchReader& patch_reader,
                        MutableByteSpan new_image) {
  // Uses the built-in disassembler factory; the four-argument form lets a caller supply another
  // one.
  return ApplyBuffer(old_image, patch_reader, new_image, &CreateDisassemblerForType);
}

ApplyStatus ApplyBuffer(ByteSpan old_image,
                        const PatchReader& patch_reader,
                        MutableByteSpan new_image,
                        DisassemblerFactory make_disassembler) {
  const PatchFileHeader& header = patch_reader.header();
  // Checked before anything is written, so a wrong old image leaves new_image untouched.
  if (old_image.size() != header.old_size || CalculateCrc32(old_image) != header.old_crc) {
    APPLY_LOG(200) << "Invalid old_image.";
    return kApplyBadOldImage;
  }
  // The element regions were checked against the header's new size; a buffer
  // of another size must not be written at all.
  if (new_image.size() != header.new_size) {
    APPLY_LOG(212) << "Invalid new_image.";
    return kApplyBadNewImage;
  }

  // Each element works on sub-spans at the header's offsets. A failing element returns at once, so
  // earlier elements stay written and later ones are not.
  for (const PatchElement& element : patch_reader.elements()) {
    const Element& old_element = element.old_element();
    const Element& new_element = element.new_element();
    if (!ApplyElement(element.exe_type(), old_image.SubSpan(old_element.offset, old_element.size),
                      element, new_image.SubSpan(new_element.offset, new_element.size),
                      make_disassembler)) {
      return kApplyElementFailed;
    }
  }

  // Any bytes outside the element regions are left as the caller supplied them, and they still
  // count in this CRC.
  if (CalculateCrc32(new_image) != header.new_crc) {
    APPLY_LOG(212) << "Invalid new_image.";
    return kApplyBadNewImage;
  }
  return kApplyOk;
}

}  // namespace gorlami
