// Makes executable-aware patches for tests that rewrite references: the part
// of the images that the executable type's disassembler covers becomes one
// typed element whose reference deltas and extra targets point every copied
// reference at its real new target, and the rest of the new image (such as
// appended data) becomes a no-op element. Equivalences, extra data and raw
// delta come from our classic patch's copy runs; the raw delta leaves out the
// bytes that reference writers rewrite.
//
// A copied reference whose new bytes no reference of its type explains is
// taken out of its equivalence (its bytes come from extra data instead), and
// the element is made again until the apply rebuilds it exactly. The system
// has no patch creator; these patches let real executables go through the
// whole reference step of the apply. For tests and benchmarks only.

#ifndef COMPONENTS_GORLAMI_REFERENCE_PATCH_GENERATOR_FOR_TESTING_H_
#define COMPONENTS_GORLAMI_REFERENCE_PATCH_GENERATOR_FOR_TESTING_H_

#include <optional>

#include "components/gorlami/buffer_view.h"
#include "components/gorlami/element_detection.h"
#include "components/gorlami/image_utils.h"
#include "components/gorlami/patch_writer_for_testing.h"

namespace gorlami::test {

// The patch from `old_image` to `new_image` with one element of `type`,
// whose disassemblers `make_disassembler` makes (the apply must be given the
// same maker). When either image is not recognised as `type`, or `type` is
// the no-op type, the patch is one no-op element. None when no exact patch
// can be made: every patch given was applied with ApplyBuffer and rebuilt
// `new_image` byte for byte.
std::optional<PatchForTesting> GenerateReferencePatchForTesting(
    ByteSpan old_image,
    ByteSpan new_image,
    ExecutableType type,
    DisassemblerFactory make_disassembler = &CreateDisassemblerForType);

// The same, laid out as patch bytes.
std::optional<Bytes> GenerateReferencePatchBytesForTesting(
    ByteSpan old_image,
    ByteSpan new_image,
    ExecutableType type,
    DisassemblerFactory make_disassembler = &CreateDisassemblerForType);

}  // namespace gorlami::test

#endif  // COMPONENTS_GORLAMI_REFERENCE_PATCH_GENERATOR_FOR_TESTING_H_
