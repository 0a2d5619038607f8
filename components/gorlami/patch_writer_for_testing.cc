/*
 * Builds patch bytes for tests in the layout the readers expect: fixed little-endian integers,
 * VarUInt and VarInt encoders, and buffers with a 32-bit length prefix. WritePatchForTesting
 * writes the file header, the element count and, for each element, its 22-byte record followed by
 * the sections from WriteElementSectionsForTesting, then the trailing bytes. Optional fields such
 * as element_count, sections_bytes and the various *_bytes replace the encoded form. This lets
 * tests produce inconsistent or malformed patches.
 */
#include "components/gorlami/patch_writer_for_testing.h"

#include <zlib.h>

#include "base/check.h"

namespace gorlami::test {

void AppendUInt16(Bytes* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

void AppendUInt32(Bytes* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out->push_back(static_cast<uint8_t>(value >> shift));
}

// Emits 7 bits at a time, lowest first. For example, 300 (0x12C) becomes AC 02. A 32-bit value
// needs at most five bytes, and the last byte always has bit 7 clear.
void AppendVarUInt(Bytes* out, uint32_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<uint8_t>(value));
}

void AppendVarInt(Bytes* out, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  // value >> 31 is 0 or all ones, so -2 becomes 0xFFFFFFFC ^ 0xFFFFFFFF = 3, which is the inverse
  // of ReadVarInt.
  AppendVarUInt(out, (bits << 1) ^ static_cast<uint32_t>(value >> 31));
}

void AppendBuffer(Bytes* out, const Bytes& content) {
  AppendUInt32(out, static_cast<uint32_t>(content.size()));
  out->insert(out->end(), content.begin(), content.end());
}

void PatchForTesting::SetImages(ByteSpan old_image, ByteSpan new_image) {
  old_size = static_cast<uint32_t>(old_image.size());
  // crc32_z seeded with 0 gives the CRC-32 of the whole image, which is 0 for an empty one.
  old_crc = static_cast<uint32_t>(crc32_z(0, old_image.data(), old_image.size()));
  new_size = static_cast<uint32_t>(new_image.size());
  new_crc = static_cast<uint32_t>(crc32_z(0, new_image.data(), new_image.size()));
}

EquivalenceCursor EncodedEquivalences::Cursor() const {
  return EquivalenceCursor(ByteSpan(src_deltas), ByteSpan(dst_gaps), ByteSpan(lengths));
}

// Each source start is a signed delta from the previous source end, and each destination start is
// an unsigned gap from the previous destination end. {10,0,4} then {2,6,3} give src deltas 10,
// -12, dst gaps 0, 2 and lengths 4, 3. The CHECKs abort if a value doesn't fit.
EncodedEquivalences EncodeEquivalencesForTesting(const std::vector<Equivalence>& equivalences) {
  EncodedEquivalences encoded;
  int64_t previous_src_end = 0;
  int64_t previous_dst_end = 0;
  for (const Equivalence& equivalence : equivalences) {
    const int64_t src_delta = int64_t{equivalence.src_offset} - previous_src_end;
    CHECK(src_delta >= INT32_MIN && src_delta <= INT32_MAX);
    AppendVarInt(&encoded.src_deltas, static_cast<int32_t>(src_delta));
    const int64_t dst_gap = int64_t{equivalence.dst_offset} - previous_dst_end;
    CHECK(dst_gap >= 0 && dst_gap <= UINT32_MAX);
    AppendVarUInt(&encoded.dst_gaps, static_cast<uint32_t>(dst_gap));
    AppendVarUInt(&encoded.lengths, equivalence.length);
    previous_src_end = int64_t{equivalence.src_offset} + equivalence.length;
    previous_dst_end = static_cast<offset_t>(equivalence.dst_offset + equivalence.length);
  }
  return encoded;
}

Bytes WriteElementSectionsForTesting(const ElementForTesting& element) {
  // Supplied section bytes replace everything below, including the extra targets.
  if (element.sections_bytes)
    return *element.sections_bytes;

  const EncodedEquivalences encoded = EncodeEquivalencesForTesting(element.equivalences);

  Bytes raw_delta_gaps, raw_delta_diffs;
  int64_t next_copy_offset = 0;
  // Each gap counts the bytes since the position after the previous unit, so copy offsets must
  // strictly increase. For example, offsets 3, 4, 9 give gaps 3, 0, 4.
  for (const RawDeltaUnit& unit : element.raw_delta) {
    CHECK(unit.copy_offset >= next_copy_offset);
    AppendVarUInt(&raw_delta_gaps, static_cast<uint32_t>(unit.copy_offset - next_copy_offset));
    raw_delta_diffs.push_back(unit.diff);
    next_copy_offset = int64_t{unit.copy_offset} + 1;
  }

  Bytes reference_delta;
  for (int32_t delta : element.reference_delta)
    AppendVarInt(&reference_delta, delta);

  Bytes out;
  // Seven length-prefixed buffers are written in a fixed order, and each override replaces only
  // its own buffer.
  AppendBuffer(&out, element.src_deltas_bytes.value_or(encoded.src_deltas));
  AppendBuffer(&out, element.dst_gaps_bytes.value_or(encoded.dst_gaps));
  AppendBuffer(&out, element.lengths_bytes.value_or(encoded.lengths));
  AppendBuffer(&out, element.extra_data);
  AppendBuffer(&out, element.raw_delta_gaps_bytes.value_or(raw_delta_gaps));
  AppendBuffer(&out, element.raw_delta_diffs_bytes.value_or(raw_delta_diffs));
  AppendBuffer(&out, element.reference_delta_bytes.value_or(reference_delta));

  // The override replaces the count and all the lists, and it has no length prefix of its own.
  if (element.extra_targets_bytes) {
    out.insert(out.end(), element.extra_targets_bytes->begin(), element.extra_targets_bytes->end());
    return out;
  }
  // A count is followed by, for each list, a tag byte and a length-prefixed buffer of gaps,
  // encoded like the raw-delta gaps.
  AppendUInt32(&out, static_cast<uint32_t>(element.extra_targets.size()));
  for (const ExtraTargetList& list : element.extra_targets) {
    out.push_back(list.pool_tag);
    Bytes gaps;
    int64_t next_target = 0;
    for (offset_t target : list.targets) {
      CHECK(target >= next_target);
      AppendVarUInt(&gaps, static_cast<uint32_t>(target - next_target));
      next_target = int64_t{target} + 1;
    }
    AppendBuffer(&out, gaps);
  }
  return out;
}

Bytes WritePatchForTesting(const PatchForTesting& patch) {
  Bytes out;
  AppendUInt32(&out, patch.magic);
  AppendUInt16(&out, patch.major_version);
  AppendUInt16(&out, patch.minor_version);
  AppendUInt32(&out, patch.old_size);
  AppendUInt32(&out, patch.old_crc);
  AppendUInt32(&out, patch.new_size);
  AppendUInt32(&out, patch.new_crc);
  // The override lets the declared count differ from the number of elements actually written.
  AppendUInt32(&out, patch.element_count.value_or(static_cast<uint32_t>(patch.elements.size())));
  for (const ElementForTesting& element : patch.elements) {
    // Same field order as PatchElementHeader.
    AppendUInt32(&out, element.old_offset);
    AppendUInt32(&out, element.old_size);
    AppendUInt32(&out, element.new_offset);
    AppendUInt32(&out, element.new_size);
    AppendUInt32(&out, element.exe_type);
    AppendUInt16(&out, element.version);
    const Bytes sections = WriteElementSectionsForTesting(element);
    out.insert(out.end(), sections.begin(), sections.end());
  }
  out.insert(out.end(), patch.trailing.begin(), patch.trailing.end());
  return out;
}

}  // namespace gorlami::test
