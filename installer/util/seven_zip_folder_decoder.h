// MakeFolderSource: the decoder of one 7z folder, as a ByteSource giving the
// folder's unpacked bytes. Coders: Copy, LZMA, LZMA2 and x86 BCJ (liblzma's
// raw decoders; BCJ chained with the LZMA coder before it), and BCJ2 (our
// own, bcj2_decoder.h). Packed streams are read with pread at their own
// offsets, so several sources read the same file at once.
//
// With threads on, each coder input of a BCJ2 coder that needs decoding runs
// on a thread of its own, into a bounded queue of a few MiB; the decoding
// starts at the first Next and stops when the source is destroyed.
//
// Internal to installer/util.

#ifndef INSTALLER_UTIL_SEVEN_ZIP_FOLDER_DECODER_H_
#define INSTALLER_UTIL_SEVEN_ZIP_FOLDER_DECODER_H_

#include <cstddef>
#include <memory>

#include "base/files/file.h"
#include "installer/util/seven_zip_byte_source.h"
#include "installer/util/seven_zip_headers.h"
#include "installer/util/seven_zip_reader.h"

namespace installer::seven_zip {

struct DecodeOptions {
  // The inputs of a BCJ2 coder decode on threads of their own.
  bool input_threads = true;
  // The folder's output decodes on a thread of its own too (then the
  // consumer of the source only takes finished chunks).
  bool output_thread = false;
};

// Sets `source` to the decoder of folder `folder_index` of `streams`, whose
// packed streams are read from `file` (which must outlive the source; reads
// at offsets only, from any thread). Nothing
// is decoded yet. kUnsupported for a coder or wiring not handled here
// (encrypted folders included), kOtherError for a folder whose wiring is
// broken.
ReaderResult MakeFolderSource(base::File& file,
                              const StreamsInfo& streams,
                              size_t folder_index,
                              const DecodeOptions& options,
                              std::unique_ptr<ByteSource>* source);

// A source that runs `inner` on a thread of its own, at most `max_buffered`
// bytes ahead of its consumer.
std::unique_ptr<ByteSource> MakeThreadedSource(std::unique_ptr<ByteSource> inner,
                                               size_t max_buffered);

}  // namespace installer::seven_zip

#endif  // INSTALLER_UTIL_SEVEN_ZIP_FOLDER_DECODER_H_
