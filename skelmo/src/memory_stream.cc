/*
 * Provides a seekable byte stream over a caller's vector: reads copy out of a const vector, while
 * writes copy into a mutable one and enlarge it when they reach past its end. The factory sets
 * exactly one of the two vector pointers, and GetSize and Seek use whichever one is set. Seek,
 * Read and Write each check the open flag first, so they fail after Close, while GetSize and
 * GetOffset still answer.
 */
#include "skelmo/src/memory_stream.h"

#include <stdint.h>
#include <string.h>

#include <limits>
#include <vector>

#include "skelmo/src/failure_log.h"

namespace skelmo {

namespace {

// Lengths above the largest int64_t are refused, so 2^63 fails this check while 2^63 - 1 passes
// it.
constexpr uint64_t kMaxLength = std::numeric_limits<int64_t>::max();

}  // namespace

bool MemoryStream::GetSize(uint64_t* size) {
  *size = read_memory_ != nullptr ? read_memory_->size() : write_memory_->size();
  return true;
}

bool MemoryStream::GetOffset(uint64_t* offset) {
  *offset = offset_;
  return true;
}

bool MemoryStream::Seek(uint64_t offset) {
  SKELMO_REQUIRE(open_, "open_");
  uint64_t size = 0;
  GetSize(&size);
  SKELMO_REQUIRE(offset <= size, "offset <= size");
  offset_ = offset;
  return true;
}

bool MemoryStream::Read(void* buffer, uint64_t length) {
  SKELMO_REQUIRE(open_, "open_");
  SKELMO_REQUIRE(read_memory_ != nullptr, "read_memory_ != nullptr");
  SKELMO_REQUIRE(length <= kMaxLength, "base::IsValueInRangeForNumericType<int64_t>(length)");
  // offset_ never exceeds the size, so the subtraction cannot wrap where a
  // sum could.
  SKELMO_REQUIRE(length <= read_memory_->size() - offset_,
                 "offset_ + length <= read_memory_->size()");
  if (length != 0)
    memcpy(buffer, read_memory_->data() + offset_, length);
  offset_ += length;
  return true;
}

bool MemoryStream::Write(const void* buffer, uint64_t length) {
  SKELMO_REQUIRE(open_, "open_");
  SKELMO_REQUIRE(write_memory_ != nullptr, "write_memory_ != nullptr");
  SKELMO_REQUIRE(length <= kMaxLength, "base::IsValueInRangeForNumericType<int64_t>(length)");
  // Resizing to offset_ + length keeps the earlier bytes; for example, offset 2 with length 5 on a
  // 5-byte vector grows it to 7.
  if (write_memory_->size() < offset_ + length)
    write_memory_->resize(offset_ + length);
  if (length != 0)
    memcpy(write_memory_->data() + offset_, buffer, length);
  offset_ += length;
  return true;
}

bool MemoryStream::Close() {
  open_ = false;
  return true;
}

}  // namespace skelmo
