// BufferChunk: one owned byte array with its 32-bit size, made as a copy of
// given bytes or zero-filled. The memory cache stores bodies as chunks, and
// whole small files (raw headers, index files) are read into one.

#ifndef DRAV_CACHE_BUFFER_CHUNK_H_
#define DRAV_CACHE_BUFFER_CHUNK_H_

#include <cstdint>
#include <memory>

namespace drav::cache {

class BufferChunk {
 public:
  // A copy of `size` bytes at `data`.
  BufferChunk(const void* data, uint32_t size);
  // `size` zero bytes.
  explicit BufferChunk(uint32_t size);

  BufferChunk(const BufferChunk&) = delete;
  BufferChunk& operator=(const BufferChunk&) = delete;

  uint32_t size() const { return size_; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }

 private:
  uint32_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_BUFFER_CHUNK_H_
