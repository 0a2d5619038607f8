/*
 * Decodes the patch format's variable-length integers from a ByteCursor. A shared decoder that
 * never logs reads up to five 7-bit groups and moves the cursor only on success. The public
 * readers wrap it and, on failure, add an ERROR line and a stack trace, with ReadVarInt undoing
 * the zigzag mapping.
 */
#include "components/gorlami/patch_utils.h"

#include "base/debug/stack_trace.h"
#include "components/gorlami/fixed_location_logging.h"

namespace gorlami {

namespace {

constexpr int kMaxVarUIntBytes = 5;

// Decodes without logging; consumes nothing on failure.
bool DecodeVarUInt(ByteCursor* cursor, uint32_t* value) {
  ByteSpan rest = cursor->RemainingSpan();
  uint32_t result = 0;
  // After five bytes that all have bit 7 set, the loop ends and the read fails. In the fifth group
  // (shift 28), only the low 4 bits fit in 32 bits, so FF FF FF FF 0F gives 0xFFFFFFFF.
  for (int i = 0; i < kMaxVarUIntBytes; ++i) {
    if (static_cast<size_t>(i) >= rest.size())
      return false;
    const uint8_t byte = rest[i];
    result |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      // The cursor advances only here, so a failed read leaves it untouched.
      cursor->Skip(i + 1);
      *value = result;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ReadVarUInt(ByteCursor* cursor, uint32_t* value) {
  if (DecodeVarUInt(cursor, value))
    return true;
  GORLAMI_LOG_AT(ERROR, kPatchReaderLogSource, 43) << "Impossible to read VarUInt from source.";
  GORLAMI_LOG_AT(ERROR, kPatchReaderLogSource, 44) << base::debug::StackTrace();
  return false;
}

bool ReadVarInt(ByteCursor* cursor, int32_t* value) {
  uint32_t zigzag = 0;
  if (!DecodeVarUInt(cursor, &zigzag)) {
    GORLAMI_LOG_AT(ERROR, kPatchReaderLogSource, 56) << "Impossible to read VarInt from source.";
    GORLAMI_LOG_AT(ERROR, kPatchReaderLogSource, 57) << base::debug::StackTrace();
    return false;
  }
  *value = static_cast<int32_t>((zigzag >> 1) ^ (0u - (zigzag & 1)));
  return true;
}

}  // namespace gorlami
