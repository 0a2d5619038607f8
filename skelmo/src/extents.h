// BitExtent and ByteExtent: ranges of a deflate-carrying file and of its
// skel stream. A deflate stream may start and end inside a byte, so its
// extent counts bits; its skel form is byte-aligned, so that extent counts
// bytes.

#ifndef SKELMO_SRC_EXTENTS_H_
#define SKELMO_SRC_EXTENTS_H_

#include <stdint.h>

namespace skelmo {

// A range of bits: offset and length, counted from the start of the data.
struct BitExtent {
  uint64_t offset = 0;
  uint64_t length = 0;

  bool operator==(const BitExtent& other) const = default;
};

// A range of bytes: offset and length, counted from the start of the data.
struct ByteExtent {
  uint64_t offset = 0;
  uint64_t length = 0;

  bool operator==(const ByteExtent& other) const = default;
};

}  // namespace skelmo

#endif  // SKELMO_SRC_EXTENTS_H_
