// HuffmanTable: the Huffman codes of one deflate block in the forms the
// deflate/skel converters need, and the conversion of a dynamic block
// header between deflate bits and its compact skel form.
//
// Decoding tables are indexed by the next max-bits input bits (first bit
// lowest) and give the symbol ORed with kValid in one lookup; the code
// length to consume is the symbol's entry in the lengths list. Encoding
// tables give each symbol's code bit-reversed, ready for
// BitWriterBase::WriteBits.
//
// One object serves one use: deflate's fixed codes (PrepareFixedTables),
// dynamic headers read from bits, or dynamic headers written to bits. The
// large arrays are sized on first use and reused for every later block;
// nothing else allocates.
//
// Compact dynamic header (the bytes after the block header's byte 0):
// HLIT, HDIST, HCLEN one byte each; HCLEN + 4 code-length code lengths in
// transmission order, two per byte, the first in the high nibble (a last odd
// one leaves the low nibble 0); then one pcode per code-length symbol:
// 0-15 a length, 16-19 the previous length 3-6 times, 20-27 3-10 zeros,
// 28-155 11-138 zeros.

#ifndef SKELMO_SRC_HUFFMAN_TABLE_H_
#define SKELMO_SRC_HUFFMAN_TABLE_H_

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "skelmo/src/bit_reader.h"
#include "skelmo/src/bit_writer.h"

namespace skelmo {

class HuffmanTable {
 public:
  // Marks a decoding-table entry that holds a symbol.
  static constexpr uint16_t kValid = 0x8000;

  HuffmanTable();
  HuffmanTable(const HuffmanTable&) = delete;
  HuffmanTable& operator=(const HuffmanTable&) = delete;
  virtual ~HuffmanTable();

  // Builds deflate's fixed codes on the first call; later calls return at
  // once.
  bool PrepareFixedTables();

  // Reads a dynamic header from `br`, writes its compact form into `buffer`
  // (`*length` bytes available; on success the bytes used) and builds the
  // decoding tables.
  bool BuildDynamicHuffmanTable(BitReaderBase* br, uint8_t* buffer, size_t* length);

  // Reads the compact header of exactly `length` bytes, writes the deflate
  // header bits to `bw` and builds the encoding tables.
  bool BuildDynamicHuffmanTable(const uint8_t* buffer, size_t length, BitWriterBase* bw);

  // Decoding: `bits` are the next input bits (as many as the alphabet's max
  // bits, or fewer with the missing ones 0). Gives the symbol and its code
  // length; fails where no code matches.
  bool LitLenAlphabet(uint32_t bits, uint16_t* alphabet, size_t* nbits) const {
    return Decode(lit_len_hcodes_, lit_len_lens_, bits, alphabet, nbits);
  }
  bool DistanceAlphabet(uint32_t bits, uint16_t* alphabet, size_t* nbits) const {
    return Decode(distance_hcodes_, distance_lens_, bits, alphabet, nbits);
  }
  bool CodeAlphabet(uint32_t bits, uint16_t* alphabet, size_t* nbits) const {
    return Decode(code_hcodes_, code_lens_, bits, alphabet, nbits);
  }

  // Encoding: the bit-reversed code of `alphabet` and its length (0 bits for
  // a symbol without code); fails for a symbol outside the alphabet.
  bool LitLenHuffman(size_t alphabet, uint16_t* huffman, size_t* nbits) const {
    if (alphabet < lit_len_lens_.size() && alphabet < lit_len_rcodes_.size()) [[likely]] {
      *huffman = lit_len_rcodes_[alphabet];
      *nbits = lit_len_lens_[alphabet];
      return true;
    }
    return LogFailure("alphabet < lit_len_lens_.size()");
  }
  bool DistanceHuffman(size_t alphabet, uint16_t* huffman, size_t* nbits) const {
    if (alphabet < distance_lens_.size() && alphabet < distance_rcodes_.size()) [[likely]] {
      *huffman = distance_rcodes_[alphabet];
      *nbits = distance_lens_[alphabet];
      return true;
    }
    return LogFailure("alphabet < distance_lens_.size()");
  }
  bool CodeHuffman(size_t alphabet, uint16_t* huffman, size_t* nbits) const {
    if (alphabet < code_lens_.size() && alphabet < code_rcodes_.size()) [[likely]] {
      *huffman = code_rcodes_[alphabet];
      *nbits = code_lens_[alphabet];
      return true;
    }
    return LogFailure("alphabet < code_lens_.size()");
  }

  // The code length of the end-of-block symbol 256.
  bool EndOfBlockBitLength(size_t* nbits) const;

  // True iff the counts fit deflate's alphabets: at most 286 literal/length,
  // 30 distance and 19 code-length codes.
  static bool CheckHuffmanArrayLengths(size_t num_lit_len, size_t num_distance, size_t num_codes);

  size_t lit_len_max_bits() const { return lit_len_max_bits_; }
  size_t distance_max_bits() const { return distance_max_bits_; }
  const std::vector<uint8_t>& lit_len_lens() const { return lit_len_lens_; }
  const std::vector<uint8_t>& distance_lens() const { return distance_lens_; }

 private:
  // Canonical codes (bit-reversed) of `lens` into code_symbol_pairs_; false
  // for a length above 15 or an over-subscribed set. An incomplete set
  // passes: its missing codes are holes in the decoding table.
  bool InitHuffmanCodes(const std::vector<uint8_t>& lens, size_t* max_bits);
  bool BuildHuffmanCodes(const std::vector<uint8_t>& lens,
                         std::vector<uint16_t>* hcodes,
                         size_t* max_bits);
  bool BuildHuffmanReverseCodes(const std::vector<uint8_t>& lens,
                                std::vector<uint16_t>* rcodes,
                                size_t* max_bits);
  // The code-length symbols of a dynamic header, bits to pcodes and back.
  // `*length` is the room (or the bytes) available and becomes the bytes
  // used.
  bool BuildHuffmanCodeLengths(BitReaderBase* br,
                               uint8_t* buffer,
                               size_t* length,
                               size_t max_bits,
                               size_t num_codes,
                               std::vector<uint8_t>* lens);
  bool BuildHuffmanCodeLengths(const uint8_t* buffer,
                               size_t* length,
                               BitWriterBase* bw,
                               size_t num_codes,
                               std::vector<uint8_t>* lens);

  void SizeForDynamicRead();
  void SizeForDynamicWrite();

  static bool Decode(const std::vector<uint16_t>& hcodes,
                     const std::vector<uint8_t>& lens,
                     uint32_t bits,
                     uint16_t* alphabet,
                     size_t* nbits) {
    if (bits < hcodes.size()) [[likely]] {
      const uint16_t hc = hcodes[bits];
      if (hc & kValid) [[likely]] {
        *alphabet = hc & (kValid - 1);
        *nbits = lens[*alphabet];
        return true;
      }
    }
    return LogFailure("hc & 0x8000");
  }
  // Logs "<text> failed." and returns false.
  [[gnu::cold]] static bool LogFailure(const char* text);

  std::vector<std::pair<uint16_t, uint16_t>> code_symbol_pairs_;  // (reversed code, symbol)
  std::vector<uint8_t> lit_len_lens_;
  std::vector<uint16_t> lit_len_hcodes_;
  std::vector<uint16_t> lit_len_rcodes_;
  size_t lit_len_max_bits_ = 0;
  std::vector<uint8_t> distance_lens_;
  std::vector<uint16_t> distance_hcodes_;
  std::vector<uint16_t> distance_rcodes_;
  size_t distance_max_bits_ = 0;
  std::vector<uint8_t> tmp_lens_;
  std::vector<uint8_t> code_lens_;
  std::vector<uint16_t> code_hcodes_;
  std::vector<uint16_t> code_rcodes_;
  size_t code_max_bits_ = 0;
  bool prepared_ = false;
};

}  // namespace skelmo

#endif  // SKELMO_SRC_HUFFMAN_TABLE_H_
