// Skeler: deflate bits (RFC 1951) to their skel form.
//
// SkelDeflate parses deflate blocks from a bit reader and writes their skel
// items (block headers in compact form, literals, matches, ends of block)
// into a skel writer, keeping every encoder decision so that the Huffer can
// rebuild the identical bits. Streams it cannot express that way (a stored
// block whose padding bits would not fit the header byte) are refused, as
// is anything that is not valid deflate: every refusal is a false result
// after ERROR lines naming the failed condition, never a crash.
//
// The Skeler itself allocates only its two Huffman tables (fixed size);
// the optional extent list grows by one entry per Huffman block.

#ifndef SKELMO_SRC_SKELER_H_
#define SKELMO_SRC_SKELER_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "skelmo/src/bit_reader.h"
#include "skelmo/src/extents.h"
#include "skelmo/src/skel_writer.h"

namespace skelmo {

class HuffmanTable;

class Skeler {
 public:
  // With `skip_short_distance_blocks`, a Huffman block in which a distance
  // code had to be read with fewer bits than the longest distance code
  // (because the input was ending) is left out of the extent list.
  explicit Skeler(bool skip_short_distance_blocks = false);
  Skeler(const Skeler&) = delete;
  Skeler& operator=(const Skeler&) = delete;
  ~Skeler();

  // Converts deflate blocks from `br` into skel items in `pw` and flushes
  // `pw`. Without `deflate_blocks` it goes on as long as at least 8 bits are
  // left (past final blocks, so back-to-back streams all convert); with it,
  // it stops after the first final block and appends one extent per fixed
  // or dynamic block, from its first header bit to the end of its
  // end-of-block code. On failure the items written so far stay in `pw`.
  bool SkelDeflate(BitReaderBase* br, SkelWriterBase* pw, std::vector<BitExtent>* deflate_blocks);

 private:
  template <typename Reader, typename Writer>
  bool Convert(Reader* br, Writer* pw, std::vector<BitExtent>* deflate_blocks);
  // The literals, matches and end of block of one Huffman block.
  template <typename Reader, typename Writer>
  bool ConvertSymbols(Reader* br,
                      Writer* pw,
                      const HuffmanTable& table,
                      uint64_t block_start,
                      std::vector<BitExtent>* deflate_blocks);

  const std::unique_ptr<HuffmanTable> dyn_ht_;
  const std::unique_ptr<HuffmanTable> fixed_ht_;
  const bool skip_short_distance_blocks_;
};

}  // namespace skelmo

#endif  // SKELMO_SRC_SKELER_H_
