// Aligned payloads: a growable buffer of 32-bit aligned fields, and a cursor
// that reads them back.
//
// An AlignedPayloadWriter holds a header (one 32-bit word, the payload size)
// followed by the payload. Every field starts at a multiple of 4 bytes from
// the payload start: integers take 4 bytes (little-endian), byte data takes a
// 32-bit length followed by the bytes zero-padded to a multiple of 4. A writer
// may also be a read-only view over bytes it borrows (e.g. a payload received
// from elsewhere); a view is checked for a sane header but never written.
// AlignedPayloadReader reads the fields in order; a read that runs out of
// bytes fails and leaves the cursor at the end, so later reads fail too.
//
// Writers, views and readers belong to one sequence.

#ifndef BASE_ALIGNED_PAYLOAD_ALIGNED_PAYLOAD_H_
#define BASE_ALIGNED_PAYLOAD_ALIGNED_PAYLOAD_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace base {

class AlignedPayloadWriter {
 public:
  // An empty writable payload with room for 64 payload bytes.
  AlignedPayloadWriter();

  // A read-only view over `bytes`, which must outlive it and are never freed.
  // The header word's payload size is taken from the end of the bytes; the
  // header size is whatever comes before (so a header larger than one word is
  // allowed). The view is invalid, with no header and no payload, when the
  // bytes are shorter than a word, when the header word claims more than the
  // bytes hold, or when the resulting header size is 0 or not a multiple of 4.
  explicit AlignedPayloadWriter(std::span<const uint8_t> bytes);

  AlignedPayloadWriter(const AlignedPayloadWriter&) = delete;
  AlignedPayloadWriter& operator=(const AlignedPayloadWriter&) = delete;

  virtual ~AlignedPayloadWriter();

  // Appends a 32-bit integer. Writing to a read-only view stops the process.
  void WriteInt(int32_t value);

  // Appends `length` as a 32-bit integer, then the bytes, then zeros up to the
  // next multiple of 4. A length above 2,147,483,647, or writing to a
  // read-only view, stops the process.
  void WriteData(const void* bytes, size_t length);

  // False only for an invalid read-only view.
  bool is_valid() const { return buffer_ != nullptr; }
  bool is_read_only() const { return capacity_ == -1; }

  // The header followed by the payload: size() is header_size() +
  // payload_size(). Null and 0 for an invalid view.
  const uint8_t* data() const { return buffer_; }
  size_t size() const { return header_size_ + payload_size_; }

  size_t header_size() const { return header_size_; }
  const uint8_t* payload() const { return buffer_ ? buffer_ + header_size_ : nullptr; }
  size_t payload_size() const { return payload_size_; }

  // Payload bytes the buffer holds before it must grow; -1 for a view.
  int64_t capacity() const { return capacity_; }

 private:
  // Makes room for `needed` payload bytes in all.
  void GrowFor(size_t needed);
  // Records a new payload size in the field and in the header word.
  void SetPayloadSize(size_t size);

  uint8_t* buffer_ = nullptr;
  size_t header_size_ = 0;
  int64_t capacity_ = 0;
  size_t payload_size_ = 0;
};

class AlignedPayloadReader {
 public:
  // Reads the payload of `payload`, which must outlive the reader and not be
  // written while it is read. An invalid view gives a reader with nothing to
  // read.
  explicit AlignedPayloadReader(const AlignedPayloadWriter& payload);

  // Reads a 4-byte field whose first byte, when non-zero, means true. Fails
  // when no byte remains; a field cut short at the end still gives its value.
  bool ReadBool(bool* result);
  // Reads a 32-bit integer; fails when fewer than 4 bytes remain.
  bool ReadInt(int32_t* result);
  // Reads a 64-bit integer; fails when fewer than 8 bytes remain.
  bool ReadInt64(int64_t* result);
  // Reads a field written by WriteData and sets `*result` to view its bytes
  // inside the payload. Fails when the length is missing or negative (the
  // cursor then stays just after the length) or when fewer bytes than the
  // length remain. Missing padding after the last field is tolerated.
  bool ReadData(std::span<const uint8_t>* result);

  // Payload bytes not yet read.
  size_t remaining_bytes() const { return end_offset_ - read_offset_; }

 private:
  // Returns the current read position and moves past `size` bytes rounded up
  // to 4 (clamped to the end), or null, moving to the end, when fewer than
  // `size` bytes remain.
  const uint8_t* Advance(size_t size);
  // Reads a little-endian integer of type T.
  template <typename T>
  bool ReadValue(T* result);

  const uint8_t* payload_start_;
  size_t read_offset_ = 0;
  size_t end_offset_ = 0;
};

}  // namespace base

#endif  // BASE_ALIGNED_PAYLOAD_ALIGNED_PAYLOAD_H_
