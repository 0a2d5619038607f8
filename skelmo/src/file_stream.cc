/*
 * Carries out the ByteStream calls on the owned base::File, always through the file's current
 * position. The size comes from the file's length and the offset from a zero-distance seek from
 * the current position. Read and Write loop in pieces of at most kMaxChunk bytes because the file
 * layer takes an int count. Each refusal logs the failed condition and returns false.
 */
#include "skelmo/src/file_stream.h"

#include <stdint.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/files/file.h"
#include "skelmo/src/failure_log.h"

namespace skelmo {

namespace {

// The most one call of the file layer moves.
constexpr uint64_t kMaxChunk = std::numeric_limits<int32_t>::max();

}  // namespace

FileStream::FileStream(base::File file) : file_(std::move(file)) {}

FileStream::~FileStream() = default;

bool FileStream::GetSize(uint64_t* size) {
  SKELMO_REQUIRE(file_.IsValid(), "file_.IsValid()");
  const int64_t result = file_.GetLength();
  SKELMO_REQUIRE(result >= 0, "result >= 0");
  *size = static_cast<uint64_t>(result);
  return true;
}

bool FileStream::GetOffset(uint64_t* offset) {
  const int64_t off = file_.Seek(base::File::FROM_CURRENT, 0);
  SKELMO_REQUIRE(off >= 0, "off >= 0");
  *offset = static_cast<uint64_t>(off);
  return true;
}

bool FileStream::Seek(uint64_t u_offset) {
  // An offset above the int64_t maximum would not survive the cast below, so it is refused before
  // any seek.
  SKELMO_REQUIRE(u_offset <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()),
                 "base::IsValueInRangeForNumericType<int64_t>(u_offset)");
  const int64_t offset = static_cast<int64_t>(u_offset);
  const int64_t off = file_.Seek(base::File::FROM_BEGIN, offset);
  // A seek that lands anywhere but the asked offset counts as a failure.
  SKELMO_REQUIRE(off == offset, "off == offset");
  return true;
}

bool FileStream::Read(void* buffer, uint64_t length) {
  char* bytes = static_cast<char*>(buffer);
  uint64_t done = 0;
  while (done < length) {
    // The min keeps each count within int. For example, 3,000,000,000 bytes go as 2,147,483,647
    // and then 852,516,353.
    const int chunk = static_cast<int>(std::min(length - done, kMaxChunk));
    const int bytes_read = file_.ReadAtCurrentPos(bytes + done, chunk);
    // A zero result means the end of the file came first. Without this check the loop would make
    // no progress.
    SKELMO_REQUIRE(bytes_read > 0, "bytes_read > 0");
    done += static_cast<uint64_t>(bytes_read);
  }
  return true;
}

bool FileStream::Write(const void* buffer, uint64_t length) {
  const char* bytes = static_cast<const char*>(buffer);
  uint64_t done = 0;
  while (done < length) {
    const int chunk = static_cast<int>(std::min(length - done, kMaxChunk));
    const int bytes_wrote = file_.WriteAtCurrentPos(bytes + done, chunk);
    SKELMO_REQUIRE(bytes_wrote >= 0, "bytes_wrote >= 0");
    // A file that takes nothing would keep this loop going forever.
    SKELMO_REQUIRE(bytes_wrote > 0, "bytes_wrote > 0");
    done += static_cast<uint64_t>(bytes_wrote);
  }
  return true;
}

bool FileStream::Close() {
  if (!file_.IsValid())
    return false;
  file_.Close();
  return true;
}

}  // namespace skelmo
