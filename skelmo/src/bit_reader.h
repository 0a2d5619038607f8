// Reading deflate's bit order from memory: BitReaderBase and
// BufferBitReader.
//
// Bits come least significant first within each byte, and a multi-bit value
// has its least significant bit first. Bits are loaded a byte at a time into
// a 32-bit cache; a caller caches what it needs, peeks, then skips what it
// used. Whole stored bytes leave through a ReadFn without passing the cache.
// The reader neither owns nor copies its input and never allocates.

#ifndef SKELMO_SRC_BIT_READER_H_
#define SKELMO_SRC_BIT_READER_H_

#include <stddef.h>
#include <stdint.h>

#include "skelmo/src/skel_data.h"

namespace skelmo {

class BitReaderBase {
 public:
  virtual ~BitReaderBase() = default;

  // Makes at least `nbits` bits available to PeekBits. False, with nothing
  // changed, when `nbits` is above 32 or the input has fewer bits left.
  virtual bool CacheBits(size_t nbits) = 0;
  // The next `nbits` (< 32) cached bits, first bit lowest; nothing consumed.
  virtual uint32_t PeekBits(size_t nbits) = 0;
  // Consumes `nbits` (< 32, at most what is cached) bits.
  virtual void SkipBits(size_t nbits) = 0;
  // The unread rest of the partly read byte (0 to 7 bits).
  virtual uint8_t PeekBoundaryBits() = 0;
  // Drops the unread rest of the partly read byte.
  virtual void AlignToByte() = 0;
  // Empties the cache back into the input and sets `read_fn` to hand out
  // the next `length` bytes. Call it on a byte boundary only.
  virtual bool GetByteReaderFn(size_t length, ReadFn* read_fn) = 0;
  // Whole bytes consumed; a partly read byte counts as consumed.
  virtual uint64_t Offset() const = 0;
  // Bits consumed.
  virtual uint64_t BitOffset() const = 0;
  // Bits not yet consumed, cached or not.
  virtual uint64_t BitsLeft() const = 0;
};

class BufferBitReader final : public BitReaderBase {
 public:
  BufferBitReader(const uint8_t* in_data, uint64_t in_size)
      : in_data_(in_data), in_size_(in_size) {}
  BufferBitReader(const BufferBitReader&) = delete;
  BufferBitReader& operator=(const BufferBitReader&) = delete;
  ~BufferBitReader() override = default;

  // Asking for more than 25 bits is meant for a byte-aligned cache only:
  // otherwise the last loaded byte would not fit into the 32-bit cache.
  bool CacheBits(size_t nbits) override {
    if (nbits > 32 || nbits > cache_bits_ + 8 * (in_size_ - index_))
      return false;
    while (cache_bits_ < nbits) {
      cache_ |= static_cast<uint32_t>(in_data_[index_++]) << cache_bits_;
      cache_bits_ += 8;
    }
    return true;
  }
  uint32_t PeekBits(size_t nbits) override { return cache_ & ((uint32_t{1} << nbits) - 1); }
  void SkipBits(size_t nbits) override {
    cache_ >>= nbits;
    cache_bits_ -= nbits;
  }
  uint8_t PeekBoundaryBits() override;
  void AlignToByte() override;
  bool GetByteReaderFn(size_t length, ReadFn* read_fn) override;
  uint64_t Offset() const override { return index_ - cache_bits_ / 8; }
  uint64_t BitOffset() const override { return 8 * index_ - cache_bits_; }
  uint64_t BitsLeft() const override { return 8 * (in_size_ - index_) + cache_bits_; }

 private:
  static bool ReadBytes(void* source, uint64_t* remaining, uint8_t* destination, size_t count);

  const uint8_t* const in_data_;
  const uint64_t in_size_;
  uint64_t index_ = 0;  // next byte not yet loaded
  uint32_t cache_ = 0;  // loaded bits not yet consumed, oldest in bit 0
  uint64_t cache_bits_ = 0;
};

}  // namespace skelmo

#endif  // SKELMO_SRC_BIT_READER_H_
