// ByteStream: the one byte-stream interface through which the deflate-aware
// patch reads and writes all its data (files, memory, skel streams).
//
// A stream has a size and a position; Read and Write move exactly the bytes
// asked for or fail. Every operation reports failure as false, as a rule
// after an ERROR line naming the failed condition; nothing throws. A stream
// has one owner, and a stream layered on another owns the one below.

#ifndef SKELMO_SRC_BYTE_STREAM_H_
#define SKELMO_SRC_BYTE_STREAM_H_

#include <stdint.h>

namespace skelmo {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  virtual bool GetSize(uint64_t* size) = 0;
  // The current position.
  virtual bool GetOffset(uint64_t* offset) = 0;
  virtual bool Seek(uint64_t offset) = 0;
  // Reads exactly `length` bytes at the position into `buffer` and advances.
  virtual bool Read(void* buffer, uint64_t length) = 0;
  // Writes exactly `length` bytes from `buffer` at the position and advances.
  virtual bool Write(const void* buffer, uint64_t length) = 0;
  virtual bool Close() = 0;
};

}  // namespace skelmo

#endif  // SKELMO_SRC_BYTE_STREAM_H_
