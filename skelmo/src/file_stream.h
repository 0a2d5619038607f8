// FileStream: a ByteStream over an open base::File, which it owns.
//
// Reads and writes go through the file's current position in pieces of at
// most 2,147,483,647 bytes; a read that meets the end of the file before it
// has all its bytes fails. Destroying the stream closes the file.

#ifndef SKELMO_SRC_FILE_STREAM_H_
#define SKELMO_SRC_FILE_STREAM_H_

#include <stdint.h>

#include "base/files/file.h"
#include "skelmo/src/byte_stream.h"

namespace skelmo {

class FileStream final : public ByteStream {
 public:
  explicit FileStream(base::File file);
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() override;

  bool GetSize(uint64_t* size) override;
  bool GetOffset(uint64_t* offset) override;
  bool Seek(uint64_t offset) override;
  bool Read(void* buffer, uint64_t length) override;
  bool Write(const void* buffer, uint64_t length) override;
  // False, without a log line, when the file was not open.
  bool Close() override;

 private:
  base::File file_;
};

}  // namespace skelmo

#endif  // SKELMO_SRC_FILE_STREAM_H_
