#include "skelmo/src/bit_writer.h"

#include <algorithm>

#include "skelmo/src/failure_log.h"

namespace skelmo {

bool BufferBitWriter::WriteBitsSlow(size_t nbits, uint32_t bits) {
  SKELMO_REQUIRE(((out_size_ - index_) * 8) - out_holder_bits_ >= nbits,
                 "((out_size_ - index_) * 8) - out_holder_bits_ >= nbits");
  SKELMO_REQUIRE(nbits <= sizeof(bits) * 8, "nbits <= sizeof(bits) * 8");
  if (nbits == 0)
    return true;
  // Up to 24 bits go into the holder in one step once it holds fewer than 8:
  // the same bytes, stored at the same moments, as the piecewise loop below.
  if (nbits <= 24) {
    while (out_holder_bits_ >= 8) {
      out_buf_[index_++] = static_cast<uint8_t>(out_holder_value_);
      out_holder_value_ >>= 8;
      out_holder_bits_ -= 8;
    }
    out_holder_value_ |= (bits & ((1u << nbits) - 1)) << out_holder_bits_;
    out_holder_bits_ += nbits;
    return true;
  }
  while (nbits > 0) {
    while (out_holder_bits_ >= 8) {
      out_buf_[index_++] = static_cast<uint8_t>(out_holder_value_);
      out_holder_value_ >>= 8;
      out_holder_bits_ -= 8;
    }
    // At most 23 bits held, so a piece of up to 8 bits keeps the holder
    // within 31.
    while (out_holder_bits_ <= 23 && nbits > 0) {
      const size_t piece = std::min<size_t>(nbits, 8);
      out_holder_value_ |= (bits & ((1u << piece) - 1)) << out_holder_bits_;
      out_holder_bits_ += piece;
      bits >>= piece;
      nbits -= piece;
    }
  }
  return true;
}

bool BufferBitWriter::WriteBytes(size_t nbytes, const ReadFn& read_fn) {
  // Compared in bytes so that a huge count cannot wrap the product around.
  SKELMO_REQUIRE((((out_size_ - index_) * 8) - out_holder_bits_) / 8 >= nbytes,
                 "((out_size_ - index_) * 8) - out_holder_bits_ >= (nbytes * 8)");
  SKELMO_REQUIRE(out_holder_bits_ % 8 == 0, "out_holder_bits_ % 8 == 0");
  SKELMO_REQUIRE(Flush(), "Flush()");
  SKELMO_REQUIRE(read_fn(out_buf_ + index_, nbytes), "read_fn(&out_buf_[index_], nbytes)");
  index_ += nbytes;
  return true;
}

bool BufferBitWriter::WriteBoundaryBits(uint8_t bits) {
  return WriteBits((8 - out_holder_bits_ % 8) % 8, bits);
}

bool BufferBitWriter::Flush() {
  const size_t padding = BoundaryBitCount();
  SKELMO_REQUIRE(WriteBoundaryBits(0), "WriteBoundaryBits(0)");
  flush_padding_bits_ = static_cast<uint8_t>(padding);
  while (out_holder_bits_ > 0) {
    out_buf_[index_++] = static_cast<uint8_t>(out_holder_value_);
    out_holder_value_ >>= 8;
    out_holder_bits_ -= 8;
  }
  return true;
}

}  // namespace skelmo
