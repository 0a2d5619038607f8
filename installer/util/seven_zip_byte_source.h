// ByteSource: a stream of bytes pulled in order, in chunks the source owns.
// Each coder of a 7z folder is one, reading the sources of its inputs, so a
// folder's decoder is a small tree of them.
//
// Internal to installer/util.

#ifndef INSTALLER_UTIL_SEVEN_ZIP_BYTE_SOURCE_H_
#define INSTALLER_UTIL_SEVEN_ZIP_BYTE_SOURCE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "installer/util/seven_zip_reader.h"

namespace installer::seven_zip {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Sets `chunk` to the next bytes, at most `max` (> 0) of them; empty only
  // at the end of the stream. The bytes stay valid until the next call.
  // Anything but kSuccess is final.
  virtual ReaderResult Next(size_t max, std::span<const uint8_t>* chunk) = 0;

  // Like Next, into `out` (not empty): sets `size` to the bytes written, 0
  // only at the end. A source that decodes can write there directly instead
  // of into a chunk of its own.
  virtual ReaderResult ReadInto(std::span<uint8_t> out, size_t* size) {
    std::span<const uint8_t> chunk;
    const ReaderResult result = Next(out.size(), &chunk);
    *size = chunk.size();
    if (result == ReaderResult::kSuccess && !chunk.empty())
      std::copy(chunk.begin(), chunk.end(), out.begin());
    return result;
  }
};

}  // namespace installer::seven_zip

#endif  // INSTALLER_UTIL_SEVEN_ZIP_BYTE_SOURCE_H_
