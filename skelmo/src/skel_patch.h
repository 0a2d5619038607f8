// SkelPatch: applies a deflate-aware patch.
//
// The patch works on skel streams: the old file is read with every deflate
// stream expanded into its skel form, an executable-aware patch (brotli
// compressed) turns that into the new skel stream, and the new file is
// written with every skel extent deflated back into the exact bits the
// patch header lists. The patch file is
//
//   "SKL1" | header size (big-endian 32 bits) | PatchHeader | brotli data
//
// and the result is a SkelStatus; only kSkelSuccess means the new file was
// written. A failed apply leaves the new file empty, never partly written.

#ifndef SKELMO_SRC_SKEL_PATCH_H_
#define SKELMO_SRC_SKEL_PATCH_H_

#include <stddef.h>
#include <stdint.h>

#include <limits>
#include <memory>
#include <vector>

#include "base/files/file.h"
#include "skelmo/src/byte_stream.h"

namespace skelmo {

// The status codes of an apply. The values are what the update client
// reports as the extra code of a failed differential update.
enum SkelStatus : int {
  kSkelSuccess = 1,
  // The executable-aware apply failed on one of the patch's elements.
  kSkelApplyFailed = 2,
  // The patch, the old file or the old file's skel form could not be read.
  kSkelReadFailed = 4,
  // The new file could not be written, or its skel stream not deflated.
  kSkelWriteFailed = 6,
  kSkelBadMagic = 7,
  // The header size reaches past the patch, or the header does not parse.
  kSkelBadHeader = 9,
  // The embedded patch is not an executable-aware patch.
  kSkelBadPatchType = 10,
  // Shorter than its fixed fields, or the brotli data does not decode.
  kSkelBadPayload = 11,
  // The decoded bytes are not a readable executable-aware patch.
  kSkelBadInnerPatch = 12,
  // The old skel stream is not the old image the patch was made from.
  kSkelBadOldImage = 13,
  // The new skel stream is not the one the patch promises.
  kSkelBadNewImage = 14,
  kSkelPatchSizeFailed = 20,
};

// The reading stream keeps at most this many bytes of expanded extents.
inline constexpr uint64_t kSkelMaxCacheSize = 52'428'800;

// Takes the three open files (the old file for reading, the patch for
// reading at its start, the new file for writing), applies the patch and
// closes them all before it returns. On any status but kSkelSuccess the new
// file has been truncated to nothing.
int SkelPatch(base::File source, base::File patch, base::File target);

// The stream-level core: `patch` holds `patch_length` bytes for the whole
// call; both streams are taken and closed or destroyed before the return.
int SkelPatchStreams(std::unique_ptr<ByteStream> source,
                     std::unique_ptr<ByteStream> target,
                     const uint8_t* patch,
                     size_t patch_length,
                     uint64_t max_cache_size);

// Decodes the complete brotli stream of `input_size` bytes at `input`,
// appending what it gives to `output`. Fails on a stream that is cut short,
// corrupt, followed by further bytes, or that would give more than
// `max_output` bytes; `output` keeps what was decoded up to the failure.
bool BrotliDecode(const uint8_t* input,
                  size_t input_size,
                  std::vector<uint8_t>* output,
                  uint64_t max_output = std::numeric_limits<uint64_t>::max());

}  // namespace skelmo

#endif  // SKELMO_SRC_SKEL_PATCH_H_
