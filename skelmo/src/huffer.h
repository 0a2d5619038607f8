// Huffer: the skel form back to deflate bits (RFC 1951).
//
// HuffDeflate reads skel items and writes the deflate bits they stand for:
// block headers (the dynamic ones in the very coding the encoder chose),
// literals, matches and ends of block, with the canonical codes rebuilt from
// the recorded code lengths. For a skel form made by the Skeler the bits
// come back identical. A skel form that names something the block cannot
// code (a symbol without a code, padding bits that do not fit before the
// byte boundary, a stored run longer than a stored block) is refused rather
// than written differently: every refusal is a false result after ERROR
// lines naming the failed condition.
//
// The Huffer allocates only its two Huffman tables (fixed size).

#ifndef SKELMO_SRC_HUFFER_H_
#define SKELMO_SRC_HUFFER_H_

#include <memory>

#include "skelmo/src/bit_writer.h"
#include "skelmo/src/skel_reader.h"

namespace skelmo {

class HuffmanTable;

class Huffer {
 public:
  Huffer();
  Huffer(const Huffer&) = delete;
  Huffer& operator=(const Huffer&) = delete;
  ~Huffer();

  // Converts skel items from `pr` until it has no bytes left, then flushes
  // `bw` (the last byte is padded with zero bits). Bits the caller wrote into
  // `bw` beforehand stay in front. On failure the bits written so far stay
  // in `bw`.
  bool HuffDeflate(SkelReaderBase* pr, BitWriterBase* bw);

 private:
  template <typename Reader, typename Writer>
  bool Convert(Reader* pr, Writer* bw);
  // The literals, matches and end of block of one Huffman block.
  template <typename Reader, typename Writer>
  bool ConvertSymbols(Reader* pr, Writer* bw, const HuffmanTable& table);

  const std::unique_ptr<HuffmanTable> dyn_ht_;
  const std::unique_ptr<HuffmanTable> fixed_ht_;
};

}  // namespace skelmo

#endif  // SKELMO_SRC_HUFFER_H_
