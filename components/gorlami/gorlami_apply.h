// ApplyBuffer: rebuilds a new image from an old image and a checked
// executable-aware patch, element by element, and verifies both images
// against the sizes and CRC-32 values of the patch header.
//
// Each element is rebuilt in three steps: copy the equivalences from the old
// element and fill the gaps with extra data; add the raw delta bytes; then
// rewrite every reference copied from the old element so that it points to
// the right target in the new element (target pools, offset projection,
// extra targets and reference deltas). Every failure logs one ERROR line
// from source gorlami_apply. A failed apply leaves the new image partly
// written; the caller discards it.

#ifndef COMPONENTS_GORLAMI_GORLAMI_APPLY_H_
#define COMPONENTS_GORLAMI_GORLAMI_APPLY_H_

#include "components/gorlami/buffer_view.h"
#include "components/gorlami/element_detection.h"
#include "components/gorlami/image_utils.h"
#include "components/gorlami/patch_reader.h"

namespace gorlami {

enum ApplyStatus {
  // The new image is complete and matches the header.
  kApplyOk = 0,
  // The old image's size or CRC-32 differs from the header; nothing was
  // written.
  kApplyBadOldImage = 6,
  // The new image's size or CRC-32 differs from the header.
  kApplyBadNewImage = 7,
  // Applying one element failed; the new image holds partial output.
  kApplyElementFailed = 10,
};

// `new_image` must be exactly the header's new size; a buffer of any other
// size is refused (kApplyBadNewImage) before anything is written. The reader
// is only read, so it can be applied again.
ApplyStatus ApplyBuffer(ByteSpan old_image,
                        const PatchReader& patch_reader,
                        MutableByteSpan new_image);

// As above, with the disassemblers made by `make_disassembler` (tests bring
// their own formats this way).
ApplyStatus ApplyBuffer(ByteSpan old_image,
                        const PatchReader& patch_reader,
                        MutableByteSpan new_image,
                        DisassemblerFactory make_disassembler);

// Rebuilds one element: `old_element` is the old image's bytes of the
// element's old region, `new_element` the new image's bytes of its new
// region.
bool ApplyElement(ExecutableType exe_type,
                  ByteSpan old_element,
                  const PatchElement& patch_element,
                  MutableByteSpan new_element,
                  DisassemblerFactory make_disassembler = &CreateDisassemblerForType);

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_GORLAMI_APPLY_H_
