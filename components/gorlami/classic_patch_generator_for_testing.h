// Makes executable-aware patches for tests out of the steps of our classic
// binary patch: one no-op element over both whole images, its equivalences
// the copy runs of the steps, its raw delta the non-zero diff bytes and its
// extra data the extra bytes. The system has no patch creator; these patches
// let real file pairs go through the reader and the apply. The copy runs and
// the filling of an element's extra data and raw delta are offered apart, for
// generators that cut the images into typed elements. For tests only.

#ifndef COMPONENTS_GORLAMI_CLASSIC_PATCH_GENERATOR_FOR_TESTING_H_
#define COMPONENTS_GORLAMI_CLASSIC_PATCH_GENERATOR_FOR_TESTING_H_

#include <stdint.h>

#include <optional>
#include <vector>

#include "components/gorlami/buffer_view.h"
#include "components/gorlami/image_utils.h"
#include "components/gorlami/patch_writer_for_testing.h"

namespace gorlami::test {

// The copy runs of our classic patch from `old_image` to `new_image`, as
// equivalences in new-image order (none of length 0), or none when the
// classic patch fails.
std::optional<std::vector<Equivalence>> ClassicCopyRunsForTesting(ByteSpan old_image,
                                                                  ByteSpan new_image);

// Fills `element`'s extra data (the new bytes that no equivalence covers) and
// raw delta (the non-zero differences new - old inside the equivalences)
// from its equivalences. A byte of the new element that `keep` marks gets no
// raw delta: it keeps the old byte the equivalence copies (a reference writer
// rewrites it later). `keep`, when given, has one entry per new byte.
void FillExtraDataAndRawDeltaForTesting(ByteSpan old_element,
                                        ByteSpan new_element,
                                        ElementForTesting* element,
                                        const std::vector<bool>* keep = nullptr);

// The structured patch from `old_image` to `new_image`, or none when the
// pair cannot be one no-op element (an empty old image with a non-empty new
// one: elements are never empty) or the classic patch fails.
std::optional<PatchForTesting> GenerateNoOpPatchForTesting(ByteSpan old_image, ByteSpan new_image);

// The same, laid out as patch bytes.
std::optional<Bytes> GenerateNoOpPatchBytesForTesting(ByteSpan old_image, ByteSpan new_image);

}  // namespace gorlami::test

#endif  // COMPONENTS_GORLAMI_CLASSIC_PATCH_GENERATOR_FOR_TESTING_H_
