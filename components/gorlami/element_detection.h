// CreateDisassemblerForType: the disassembler of an element's type over the
// element's bytes. The type always comes from the patch; nothing here guesses
// the format of arbitrary bytes.

#ifndef COMPONENTS_GORLAMI_ELEMENT_DETECTION_H_
#define COMPONENTS_GORLAMI_ELEMENT_DETECTION_H_

#include <memory>

#include "components/gorlami/buffer_view.h"
#include "components/gorlami/disassembler.h"
#include "components/gorlami/image_utils.h"

namespace gorlami {

// A parsed disassembler of `type` over `image`, or null when the type has no
// disassembler here or its ParseImage does not recognise the bytes. Logs
// nothing; the caller reports the failure.
std::unique_ptr<Disassembler> CreateDisassemblerForType(ByteSpan image, ExecutableType type);

// The signature of CreateDisassemblerForType, for callers that let tests
// bring disassemblers of their own.
using DisassemblerFactory = std::unique_ptr<Disassembler> (*)(ByteSpan image, ExecutableType type);

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_ELEMENT_DETECTION_H_
