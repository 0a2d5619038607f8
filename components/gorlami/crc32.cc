#include "components/gorlami/crc32.h"

#include <zlib.h>

namespace gorlami {

uint32_t CalculateCrc32(ByteSpan span) {
  // crc32_z takes the whole length at once, also beyond 4 GiB.
  return static_cast<uint32_t>(crc32_z(0, span.data(), span.size()));
}

}  // namespace gorlami
