// CalculateCrc32: the CRC-32 that guards whole images in the executable-aware
// patch (the reflected polynomial 0xEDB88320 with initial register and final
// complement 0xFFFFFFFF, as zlib computes it).

#ifndef COMPONENTS_GORLAMI_CRC32_H_
#define COMPONENTS_GORLAMI_CRC32_H_

#include <stdint.h>

#include "components/gorlami/buffer_view.h"

namespace gorlami {

// The CRC-32 of `span`; 0 for an empty span. Safe to call from any thread.
uint32_t CalculateCrc32(ByteSpan span);

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_CRC32_H_
