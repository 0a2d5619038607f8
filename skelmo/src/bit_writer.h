// Writing deflate's bit order into memory: BitWriterBase and
// BufferBitWriter.
//
// Values are appended least significant bit first through a holder of at
// most 31 bits; the buffer receives whole bytes only, the last partial byte
// when Flush pads it with zero bits. The writer neither owns its buffer nor
// allocates, and never writes past the capacity it was given.

#ifndef SKELMO_SRC_BIT_WRITER_H_
#define SKELMO_SRC_BIT_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include "skelmo/src/skel_data.h"

namespace skelmo {

class BitWriterBase {
 public:
  virtual ~BitWriterBase() = default;

  // Appends the low `nbits` (at most 32) bits of `bits`. Fails when they do
  // not fit into the rest of the buffer.
  virtual bool WriteBits(size_t nbits, uint32_t bits) = 0;
  // Appends `nbytes` bytes taken from `read_fn`. The writer must be on a byte
  // boundary.
  virtual bool WriteBytes(size_t nbytes, const ReadFn& read_fn) = 0;
  // Fills the current byte up to its boundary with the low bits of `bits`
  // (nothing when already on a boundary).
  virtual bool WriteBoundaryBits(uint8_t bits) = 0;
  // Pads the current byte with zero bits and stores everything held.
  virtual bool Flush() = 0;
  // Whole bytes stored; held bits count only after Flush.
  virtual uint64_t Size() const = 0;
  // How many bits WriteBoundaryBits would write now (0 to 7), so that a
  // caller can tell whether a value fits before the boundary.
  virtual size_t BoundaryBitCount() const = 0;
};

class BufferBitWriter final : public BitWriterBase {
 public:
  BufferBitWriter(uint8_t* out_buf, uint64_t out_size) : out_buf_(out_buf), out_size_(out_size) {}
  BufferBitWriter(const BufferBitWriter&) = delete;
  BufferBitWriter& operator=(const BufferBitWriter&) = delete;
  ~BufferBitWriter() override = default;

  // The common case (up to 24 bits that fit) inline: one call per Huffman
  // code on the Huffer's hot path.
  bool WriteBits(size_t nbits, uint32_t bits) override {
    if (nbits <= 24 && nbits != 0 && ((out_size_ - index_) * 8) - out_holder_bits_ >= nbits)
        [[likely]] {
      while (out_holder_bits_ >= 8) {
        out_buf_[index_++] = static_cast<uint8_t>(out_holder_value_);
        out_holder_value_ >>= 8;
        out_holder_bits_ -= 8;
      }
      out_holder_value_ |= (bits & ((1u << nbits) - 1)) << out_holder_bits_;
      out_holder_bits_ = static_cast<uint8_t>(out_holder_bits_ + nbits);
      return true;
    }
    return WriteBitsSlow(nbits, bits);
  }
  bool WriteBytes(size_t nbytes, const ReadFn& read_fn) override;
  bool WriteBoundaryBits(uint8_t bits) override;
  bool Flush() override;
  uint64_t Size() const override { return index_; }
  size_t BoundaryBitCount() const override { return (8 - out_holder_bits_ % 8) % 8; }
  // The zero bits the last Flush added to finish its byte (0 to 7): the
  // bits written are 8 * Size() minus these.
  size_t FlushPaddingBits() const { return flush_padding_bits_; }

 private:
  // Everything else, failures (with their log lines) included.
  bool WriteBitsSlow(size_t nbits, uint32_t bits);

  uint8_t* const out_buf_;
  const uint64_t out_size_;
  uint64_t index_ = 0;             // bytes stored
  uint32_t out_holder_value_ = 0;  // bits not yet stored, oldest in bit 0
  uint8_t out_holder_bits_ = 0;
  uint8_t flush_padding_bits_ = 0;
};

}  // namespace skelmo

#endif  // SKELMO_SRC_BIT_WRITER_H_
