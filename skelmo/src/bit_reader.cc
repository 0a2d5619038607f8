/*
 * Out-of-line BufferBitReader members: peeking at and dropping what is left of the partly read
 * byte, and handing whole bytes to a ReadFn that copies straight from the input once the cache has
 * been pushed back.
 */
#include "skelmo/src/bit_reader.h"

#include <string.h>

#include "skelmo/src/failure_log.h"

namespace skelmo {

uint8_t BufferBitReader::PeekBoundaryBits() {
  // cache_bits_ % 8 is what remains of the partly read byte. After 3 bits of 0xB5 that is 5 bits,
  // giving 0xB5 >> 3 = 0x16.
  return static_cast<uint8_t>(cache_ & ((1u << (cache_bits_ % 8)) - 1));
}

void BufferBitReader::AlignToByte() {
  const uint64_t drop = cache_bits_ % 8;
  cache_ >>= drop;
  cache_bits_ -= drop;
}

bool BufferBitReader::GetByteReaderFn(size_t length, ReadFn* read_fn) {
  // Bytes loaded but not consumed go back to the input.
  index_ -= (cache_bits_ + 7) / 8;
  // The cache is emptied before the length check, so it stays emptied even when the check fails.
  cache_ = 0;
  cache_bits_ = 0;
  SKELMO_REQUIRE(length <= in_size_ - index_, "length <= in_size_ - index_");
  *read_fn = ReadFn(&BufferBitReader::ReadBytes, this, length);
  return true;
}

// static
bool BufferBitReader::ReadBytes(void* source,
                                uint64_t* remaining,
                                uint8_t* destination,
                                size_t count) {
  auto* reader = static_cast<BufferBitReader*>(source);
  SKELMO_REQUIRE(count <= *remaining, "count <= length");
  // A null destination skips bytes.
  if (destination != nullptr && count != 0)
    memcpy(destination, reader->in_data_ + reader->index_, count);
  reader->index_ += count;
  *remaining -= count;
  return true;
}

}  // namespace skelmo
