// Lays out executable-aware patches for tests, from structured input or from
// raw bytes for any section, so that a test can build both well-formed
// patches and every malformed one. For tests only.
//
// Equivalences are encoded as the format wants them: a signed source delta
// from the previous source end, a destination gap from the previous
// destination end, and the length. Raw delta units and extra targets are
// encoded as gaps from the previous position plus one.

#ifndef COMPONENTS_GORLAMI_PATCH_WRITER_FOR_TESTING_H_
#define COMPONENTS_GORLAMI_PATCH_WRITER_FOR_TESTING_H_

#include <stdint.h>

#include <optional>
#include <vector>

#include "components/gorlami/buffer_view.h"
#include "components/gorlami/image_utils.h"
#include "components/gorlami/patch_reader.h"
#include "components/gorlami/patch_utils.h"

namespace gorlami::test {

using Bytes = std::vector<uint8_t>;

// Little-endian and variable-length encoders, for tests that craft bytes.
void AppendUInt16(Bytes* out, uint16_t value);
void AppendUInt32(Bytes* out, uint32_t value);
void AppendVarUInt(Bytes* out, uint32_t value);
void AppendVarInt(Bytes* out, int32_t value);
// A 32-bit byte count and the bytes.
void AppendBuffer(Bytes* out, const Bytes& content);

struct ExtraTargetList {
  PoolTag pool_tag;
  std::vector<offset_t> targets;  // strictly rising
};

struct ElementForTesting {
  // The 22-byte record.
  uint32_t old_offset = 0;
  uint32_t old_size = 0;
  uint32_t new_offset = 0;
  uint32_t new_size = 0;
  uint32_t exe_type = static_cast<uint32_t>(ExecutableType::kNoOp);
  uint16_t version = 1;

  // Destinations must not go backwards (the format cannot say so); use the
  // raw fields below for such bytes.
  std::vector<Equivalence> equivalences;
  Bytes extra_data;
  std::vector<RawDeltaUnit> raw_delta;  // copy offsets strictly rising
  std::vector<int32_t> reference_delta;
  std::vector<ExtraTargetList> extra_targets;

  // When set, the content of that buffer instead of the encoded values.
  std::optional<Bytes> src_deltas_bytes;
  std::optional<Bytes> dst_gaps_bytes;
  std::optional<Bytes> lengths_bytes;
  std::optional<Bytes> raw_delta_gaps_bytes;
  std::optional<Bytes> raw_delta_diffs_bytes;
  std::optional<Bytes> reference_delta_bytes;
  // When set, the whole extra target section (count and lists).
  std::optional<Bytes> extra_targets_bytes;
  // When set, everything after the record instead of all the sections.
  std::optional<Bytes> sections_bytes;
};

struct PatchForTesting {
  uint32_t magic = kPatchMagic;
  uint16_t major_version = kMajorVersion;
  uint16_t minor_version = 0;
  uint32_t old_size = 0;
  uint32_t old_crc = 0;
  uint32_t new_size = 0;
  uint32_t new_crc = 0;
  // When unset, the number of elements.
  std::optional<uint32_t> element_count;
  std::vector<ElementForTesting> elements;
  // Appended after the last element.
  Bytes trailing;

  // Sets the sizes and CRC-32 values (computed by zlib) of both images.
  void SetImages(ByteSpan old_image, ByteSpan new_image);
};

Bytes WritePatchForTesting(const PatchForTesting& patch);

// The three equivalence buffers of a list of equivalences.
struct EncodedEquivalences {
  Bytes src_deltas;
  Bytes dst_gaps;
  Bytes lengths;

  // A cursor over the buffers, valid while this object lives.
  EquivalenceCursor Cursor() const;
};
EncodedEquivalences EncodeEquivalencesForTesting(const std::vector<Equivalence>& equivalences);

// The encoded sections of `element` (everything after its record).
Bytes WriteElementSectionsForTesting(const ElementForTesting& element);

}  // namespace gorlami::test

#endif  // COMPONENTS_GORLAMI_PATCH_WRITER_FOR_TESTING_H_
