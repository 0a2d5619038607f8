// The fixed records and variable-length integers of the executable-aware
// patch format.
//
// A VarUInt stores a 32-bit value in 7-bit groups, lowest first, bit 7 of a
// byte set meaning that another byte follows, in at most 5 bytes (the fifth
// must have bit 7 clear; its bits 4 to 6 fall away). A VarInt is the zigzag
// form of a signed value coded as a VarUInt (0, -1, 1, -2, ... as 0, 1, 2,
// 3, ...). All fixed-width fields are little-endian.

#ifndef COMPONENTS_GORLAMI_PATCH_UTILS_H_
#define COMPONENTS_GORLAMI_PATCH_UTILS_H_

#include <stdint.h>

#include "components/gorlami/buffer_view.h"

namespace gorlami {

// "Gorl" read as a little-endian 32-bit word.
inline constexpr uint32_t kPatchMagic = 'G' | ('o' << 8) | ('r' << 16) | (uint32_t{'l'} << 24);
inline constexpr uint16_t kMajorVersion = 2;

#pragma pack(push, 1)
// The first 24 bytes of a patch.
struct PatchFileHeader {
  uint32_t magic;
  uint16_t major_version;
  uint16_t minor_version;
  uint32_t old_size;
  uint32_t old_crc;
  uint32_t new_size;
  uint32_t new_crc;
};

// The 22-byte record that starts each patch element.
struct PatchElementHeader {
  uint32_t old_offset;
  uint32_t old_length;
  uint32_t new_offset;
  uint32_t new_length;
  uint32_t exe_type;  // an ExecutableType value
  uint16_t version;
};
#pragma pack(pop)

static_assert(sizeof(PatchFileHeader) == 24);
static_assert(sizeof(PatchElementHeader) == 22);

// Reads one VarUInt; true on success, advancing past it. On failure (the
// input ends first, or a fifth byte has bit 7 set) logs an ERROR line and the
// stack trace and leaves the cursor where it was.
bool ReadVarUInt(ByteCursor* cursor, uint32_t* value);

// Reads one VarInt, likewise.
bool ReadVarInt(ByteCursor* cursor, int32_t* value);

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_PATCH_UTILS_H_
