/*
 * Implements the writer's buffer handling and the reader's cursor. A writable payload owns one
 * malloc'd block: the header word, then capacity_ payload bytes. Each write grows the block first,
 * then records the new size in payload_size_ and the header word through SetPayloadSize, then
 * copies the field in. A read-only view only points at borrowed bytes and marks itself with
 * capacity_ -1, which is_read_only() tests before any write or free. A reader takes the payload
 * start and the size in the header word, and moves a 4-aligned offset through them, clamping at
 * the end.
 */
#include "base/aligned_payload/aligned_payload.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/check.h"

namespace base {

namespace {

// Integers are copied with memcpy in host byte order, so this assertion is what makes the stored
// layout little-endian.
static_assert(std::endian::native == std::endian::little,
              "fields are stored and read in host order, which must be little-endian");

constexpr size_t kHeaderWordSize = sizeof(uint32_t);
constexpr int64_t kInitialCapacity = 64;
// Capacities are whole multiples of this.
constexpr size_t kPayloadUnit = 64;
// Large buffers grow to just under a whole number of pages, leaving the
// allocator room for its own bookkeeping.
constexpr size_t kPageAlign = 4096;

// Rounds up to a multiple of alignment; e.g. AlignUp(5, 4) is 8, and AlignUp(8, 4) stays 8.
constexpr size_t AlignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// memcpy reads the word from any byte position without an aligned or type-punned load.
uint32_t LoadWord(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

}  // namespace

AlignedPayloadWriter::AlignedPayloadWriter()
    : buffer_(static_cast<uint8_t*>(std::malloc(kHeaderWordSize + kInitialCapacity))),
      header_size_(kHeaderWordSize),
      capacity_(kInitialCapacity),
      payload_size_(0) {
  CHECK(buffer_);
  SetPayloadSize(0);
}

// capacity_ is -1 before any check, so even an invalid view is read-only and the destructor leaves
// the bytes alone. Example: 12 bytes whose first word is 4 give an 8-byte header and a 4-byte
// payload.
AlignedPayloadWriter::AlignedPayloadWriter(std::span<const uint8_t> bytes) : capacity_(-1) {
  if (bytes.size() < kHeaderWordSize)
    return;
  const uint32_t payload_size = LoadWord(bytes.data());
  if (payload_size > bytes.size())
    return;
  const size_t header_size = bytes.size() - payload_size;
  if (header_size == 0 || header_size % kHeaderWordSize != 0)
    return;
  // Borrowed, never written: every write checks is_read_only() first.
  buffer_ = const_cast<uint8_t*>(bytes.data());
  header_size_ = header_size;
  payload_size_ = payload_size;
}

AlignedPayloadWriter::~AlignedPayloadWriter() {
  if (!is_read_only())
    std::free(buffer_);
}

void AlignedPayloadWriter::WriteInt(int32_t value) {
  CHECK(!is_read_only());
  const size_t offset = payload_size_;
  // Growing before setting the size keeps the header word from claiming bytes the buffer lacks.
  GrowFor(offset + sizeof(value));
  SetPayloadSize(offset + sizeof(value));
  std::memcpy(buffer_ + header_size_ + offset, &value, sizeof(value));
}

void AlignedPayloadWriter::WriteData(const void* bytes, size_t length) {
  CHECK(!is_read_only());
  CHECK_LE(length, static_cast<size_t>(std::numeric_limits<int32_t>::max()));
  WriteInt(static_cast<int32_t>(length));
  const size_t offset = payload_size_;
  const size_t padded = AlignUp(length, sizeof(uint32_t));
  GrowFor(offset + padded);
  uint8_t* destination = buffer_ + header_size_ + offset;
  // Padding is zeroed, so the written bytes never depend on old memory; e.g. length 5 pads to 8
  // and zeroes 3 bytes.
  std::memset(destination + length, 0, padded - length);
  SetPayloadSize(offset + padded);
  // memcpy is not called for length 0, so bytes may then be null.
  if (length > 0)
    std::memcpy(destination, bytes, length);
}

void AlignedPayloadWriter::GrowFor(size_t needed) {
  const size_t capacity = static_cast<size_t>(capacity_);
  if (needed <= capacity)
    return;
  // Doubling is used until the result passes a page; after that it rounds up to whole pages minus
  // kPayloadUnit. Capacity 4096 doubles to 8192, giving 8192 - 64 = 8128. 8128 doubles to 16256,
  // rounded to 16384 - 64 = 16320. A larger request wins, rounded up to 64.
  size_t grown = capacity * 2;
  if (grown > kPageAlign)
    grown = AlignUp(grown, kPageAlign) - kPayloadUnit;
  const size_t new_capacity = AlignUp(std::max(grown, needed), kPayloadUnit);
  // The new size covers header_size_ plus the new capacity; realloc carries the header and earlier
  // fields along.
  uint8_t* buffer = static_cast<uint8_t*>(std::realloc(buffer_, header_size_ + new_capacity));
  CHECK(buffer);
  buffer_ = buffer;
  capacity_ = static_cast<int64_t>(new_capacity);
}

void AlignedPayloadWriter::SetPayloadSize(size_t size) {
  // The header word is 32 bits: a larger payload could not be read back.
  CHECK_LE(size, std::numeric_limits<uint32_t>::max());
  payload_size_ = size;
  const uint32_t word = static_cast<uint32_t>(size);
  std::memcpy(buffer_, &word, sizeof(word));
}

// end_offset_ comes from the header word. For an invalid view data() is null, so end_offset_ is 0
// and every read fails before payload_start_ is used.
AlignedPayloadReader::AlignedPayloadReader(const AlignedPayloadWriter& payload)
    : payload_start_(payload.payload()),
      end_offset_(payload.data() ? LoadWord(payload.data()) : 0) {}

const uint8_t* AlignedPayloadReader::Advance(size_t size) {
  if (size > remaining_bytes()) {
    read_offset_ = end_offset_;
    return nullptr;
  }
  const uint8_t* position = payload_start_ + read_offset_;
  // Rounding the step up to 4 keeps the next field aligned. The min handles a last field without
  // its padding: 5 data bytes with 5 left end exactly at the end, not 3 past it.
  read_offset_ = std::min(read_offset_ + AlignUp(size, sizeof(uint32_t)), end_offset_);
  return position;
}

bool AlignedPayloadReader::ReadBool(bool* result) {
  // Asking for one byte lets a bool succeed with as little as one byte left.
  const uint8_t* position = Advance(1);
  if (!position)
    return false;
  *result = *position != 0;
  return true;
}

template <typename T>
bool AlignedPayloadReader::ReadValue(T* result) {
  const uint8_t* position = Advance(sizeof(T));
  if (!position)
    return false;
  std::memcpy(result, position, sizeof(T));
  return true;
}

bool AlignedPayloadReader::ReadInt(int32_t* result) {
  return ReadValue(result);
}

bool AlignedPayloadReader::ReadInt64(int64_t* result) {
  return ReadValue(result);
}

bool AlignedPayloadReader::ReadData(std::span<const uint8_t>* result) {
  int32_t length;
  // A negative length fails after the length was consumed, so the cursor stays just past it.
  if (!ReadInt(&length) || length < 0)
    return false;
  // The span points into the payload buffer, so it is only usable while that buffer lives
  // unchanged.
  const uint8_t* position = Advance(static_cast<size_t>(length));
  if (!position)
    return false;
  *result = std::span<const uint8_t>(position, static_cast<size_t>(length));
  return true;
}

}  // namespace base
