// MemoryStream: a ByteStream over a byte vector it does not own.
//
// The writing form grows its vector when a write reaches past the end; a
// reading form reads within the vector only. Seeking past the size fails,
// and after Close every Seek, Read and Write fails.

#ifndef SKELMO_SRC_MEMORY_STREAM_H_
#define SKELMO_SRC_MEMORY_STREAM_H_

#include <stdint.h>

#include <vector>

#include "skelmo/src/byte_stream.h"

namespace skelmo {

class MemoryStream final : public ByteStream {
 public:
  // A writing stream at position 0 over `write_memory`, which must outlive
  // the stream.
  static MemoryStream CreateForWrite(std::vector<uint8_t>* write_memory) {
    return MemoryStream(nullptr, write_memory);
  }
  // A reading stream at position 0 over `read_memory`, which must outlive
  // the stream.
  static MemoryStream CreateForRead(const std::vector<uint8_t>* read_memory) {
    return MemoryStream(read_memory, nullptr);
  }

  MemoryStream(MemoryStream&&) = default;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() override = default;

  bool GetSize(uint64_t* size) override;
  bool GetOffset(uint64_t* offset) override;
  bool Seek(uint64_t offset) override;
  bool Read(void* buffer, uint64_t length) override;
  bool Write(const void* buffer, uint64_t length) override;
  bool Close() override;

 private:
  MemoryStream(const std::vector<uint8_t>* read_memory, std::vector<uint8_t>* write_memory)
      : read_memory_(read_memory), write_memory_(write_memory) {}

  const std::vector<uint8_t>* read_memory_;
  std::vector<uint8_t>* write_memory_;
  uint64_t offset_ = 0;
  bool open_ = true;
};

}  // namespace skelmo

#endif  // SKELMO_SRC_MEMORY_STREAM_H_
