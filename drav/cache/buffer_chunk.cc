/*
 * Owns a copy of given bytes or a zero-filled array; memcpy is skipped for empty chunks.
 */
#include "drav/cache/buffer_chunk.h"

#include <cstring>

namespace drav::cache {

BufferChunk::BufferChunk(const void* data, uint32_t size)
    : size_(size), data_(new uint8_t[size]) {
  if (size)
    std::memcpy(data_.get(), data, size);
}

BufferChunk::BufferChunk(uint32_t size) : size_(size), data_(new uint8_t[size]()) {}

}  // namespace drav::cache
