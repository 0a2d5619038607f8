/*
 * Reads and writes DER by hand. DerReader narrows a borrowed span from the front, and each read
 * checks bounds before it touches bytes_, so a failed read leaves the cursor unchanged. Element
 * reads all go through ParseHeader. DerBuilder children share their top-level builder's Buffer,
 * and each open element holds a one-byte length placeholder that Flush fills in, inserting extra
 * length bytes after it once the contents reach 0x80 bytes. A builder has at most one open child,
 * so open elements form a chain that any write or Flush closes from the innermost out. A failure
 * anywhere sets the shared failed flag, and Finish then yields nothing.
 */
#include "crypto/der.h"

#include <limits>

namespace crypto {

bool DerReader::Skip(size_t n) {
  if (n > bytes_.size()) {
    return false;
  }
  bytes_ = bytes_.subspan(n);
  return true;
}

bool DerReader::ReadU16LE(uint16_t* out) {
  if (bytes_.size() < 2) {
    return false;
  }
  *out = static_cast<uint16_t>(bytes_[0] | (bytes_[1] << 8));
  bytes_ = bytes_.subspan(2);
  return true;
}

bool DerReader::ReadU32LE(uint32_t* out) {
  if (bytes_.size() < 4) {
    return false;
  }
  *out = static_cast<uint32_t>(bytes_[0]) | (static_cast<uint32_t>(bytes_[1]) << 8) |
         (static_cast<uint32_t>(bytes_[2]) << 16) | (static_cast<uint32_t>(bytes_[3]) << 24);
  bytes_ = bytes_.subspan(4);
  return true;
}

bool DerReader::ReadBytes(size_t n, DerReader* out) {
  if (n > bytes_.size()) {
    return false;
  }
  *out = DerReader(bytes_.first(n));
  bytes_ = bytes_.subspan(n);
  return true;
}

bool DerReader::ParseHeader(uint8_t* tag, size_t* header_length, size_t* total_length) const {
  // An element needs at least an identifier byte and a first length byte.
  if (bytes_.size() < 2) {
    return false;
  }
  const uint8_t identifier = bytes_[0];
  // High tag numbers take more identifier bytes; nothing we read uses them.
  if ((identifier & 0x1f) == 0x1f) {
    return false;
  }
  const uint8_t first = bytes_[1];
  size_t length = 0;
  size_t header = 2;
  // Short form: lengths 0 to 127 sit in the first byte, e.g. 0x04 0x03 is the header of a
  // three-byte OCTET STRING.
  if (first < 0x80) {
    length = first;
  } else {
    // 0x80 is BER's indefinite length; 0xff is reserved. Four length bytes are
    // more than any element we read can use.
    const size_t count = first & 0x7f;
    if (count == 0 || count > 4) {
      return false;
    }
    // The size is at least 2 here, so the subtraction cannot wrap; all the announced length bytes
    // must be present.
    if (bytes_.size() - 2 < count) {
      return false;
    }
    for (size_t i = 0; i < count; ++i) {
      // Example: 0x82 0x01 0x00 gives length 256 and a four-byte header. At most four bytes are
      // read, so the length fits in 32 bits.
      length = (length << 8) | bytes_[2 + i];
    }
    header += count;
    // DER: the shortest form only.
    if (length < 0x80 || (length >> (8 * (count - 1))) == 0) {
      return false;
    }
  }
  // The check is written as a subtraction so that a huge length such as 0xfffffffe cannot wrap
  // header + length; the header never exceeds the byte count at this point.
  if (length > bytes_.size() - header) {
    return false;
  }
  *tag = identifier;
  *header_length = header;
  *total_length = header + length;
  return true;
}

bool DerReader::ReadAnyElement(DerReader* element, uint8_t* tag) {
  uint8_t identifier = 0;
  size_t header = 0;
  size_t total = 0;
  if (!ParseHeader(&identifier, &header, &total)) {
    return false;
  }
  if (tag) {
    *tag = identifier;
  }
  // total includes the header, so element receives the whole element.
  return ReadBytes(total, element);
}

bool DerReader::ReadElementWithHeader(uint8_t tag, DerReader* element) {
  uint8_t identifier = 0;
  size_t header = 0;
  size_t total = 0;
  if (!ParseHeader(&identifier, &header, &total) || identifier != tag) {
    return false;
  }
  return ReadBytes(total, element);
}

bool DerReader::ReadElement(uint8_t tag, DerReader* contents) {
  uint8_t identifier = 0;
  size_t header = 0;
  size_t total = 0;
  if (!ParseHeader(&identifier, &header, &total) || identifier != tag) {
    return false;
  }
  *contents = DerReader(bytes_.subspan(header, total - header));
  bytes_ = bytes_.subspan(total);
  return true;
}

bool DerReader::ReadOptionalElement(uint8_t tag, DerReader* contents, bool* present) {
  // Only the identifier byte is checked here, so an element with a matching tag but a malformed
  // header is reported as a failure by ReadElement rather than as absent.
  if (!PeekTag(tag)) {
    *present = false;
    return true;
  }
  // Stands in when the caller passes no contents reader.
  DerReader ignored;
  if (!ReadElement(tag, contents ? contents : &ignored)) {
    return false;
  }
  *present = true;
  return true;
}

bool DerReader::PeekTag(uint8_t tag) const {
  return !bytes_.empty() && bytes_[0] == tag;
}

DerBuilder::DerBuilder() = default;

DerBuilder::~DerBuilder() {
  // A child that goes away before its parent is flushed leaves an element
  // whose length can never be written: the parent's bytes are unusable.
  if (parent_ && parent_->open_child_ == this) {
    parent_->open_child_ = nullptr;
    if (buffer_) {
      buffer_->failed = true;
    }
  }
  // Reset also detaches any open descendants and, for a top-level builder, frees the buffer they
  // share.
  Reset();
}

bool DerBuilder::Init(size_t capacity) {
  // Refuses a builder that is already in use, whether top-level or an open child.
  if (buffer_) {
    return false;
  }
  owned_buffer_ = std::make_unique<Buffer>();
  owned_buffer_->bytes.reserve(capacity);
  buffer_ = owned_buffer_.get();
  is_child_ = false;
  open_child_ = nullptr;
  return true;
}

bool DerBuilder::PrepareToWrite() {
  if (!buffer_ || buffer_->failed) {
    return false;
  }
  // Closing the open child first puts its final length ahead of the new bytes, so that child's
  // contents end where this write begins.
  return Flush();
}

bool DerBuilder::AddElement(uint8_t tag, DerBuilder* child) {
  // Rejects a missing child, a builder nested in itself, a child already attached to a buffer, and
  // high tag numbers, which need more than one identifier byte.
  if (!child || child == this || child->buffer_ || (tag & 0x1f) == 0x1f) {
    return false;
  }
  if (!PrepareToWrite()) {
    return false;
  }
  std::vector<uint8_t>& bytes = buffer_->bytes;
  bytes.push_back(tag);
  child->length_offset_ = bytes.size();
  // A one-byte length placeholder; Flush overwrites it and inserts any further length bytes right
  // after it.
  bytes.push_back(0);
  child->contents_offset_ = bytes.size();
  child->buffer_ = buffer_;
  child->is_child_ = true;
  child->parent_ = this;
  child->open_child_ = nullptr;
  // No earlier child is still open here, because PrepareToWrite has already closed it.
  open_child_ = child;
  return true;
}

bool DerBuilder::AddBytes(std::span<const uint8_t> bytes) {
  if (!PrepareToWrite()) {
    return false;
  }
  buffer_->bytes.insert(buffer_->bytes.end(), bytes.begin(), bytes.end());
  return true;
}

bool DerBuilder::AddUint64(uint64_t value) {
  uint8_t encoded[9];
  size_t length = 0;
  // Big-endian without leading zero bytes, plus one zero byte when the top
  // bit is set so that the value stays non-negative.
  bool started = false;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const uint8_t byte = static_cast<uint8_t>(value >> shift);
    // Leading zero bytes are dropped, but the last byte is always kept, so 0 encodes as the single
    // byte 0x00.
    if (!started && byte == 0 && shift != 0) {
      continue;
    }
    if (!started && (byte & 0x80)) {
      // Example: 128 gives 0x00 0x80. 0xffffffffffffffff gives a zero byte and then eight 0xff
      // bytes, the nine-byte worst case that sizes encoded.
      encoded[length++] = 0;
    }
    started = true;
    encoded[length++] = byte;
  }
  DerBuilder integer;
  if (!AddElement(kDerInteger, &integer)) {
    return false;
  }
  const bool added = integer.AddBytes({encoded, length});
  // Flush runs even when AddBytes failed. It closes integer before integer's destructor runs,
  // which would otherwise mark the buffer failed.
  return Flush() && added;
}

bool DerBuilder::Flush() {
  if (!buffer_ || buffer_->failed) {
    return false;
  }
  DerBuilder* child = open_child_;
  if (!child) {
    return true;
  }
  open_child_ = nullptr;
  // Inner lengths are written first, because their extra length bytes change the size this element
  // measures.
  const bool child_ok = child->Flush();
  const size_t contents_offset = child->contents_offset_;
  const size_t length_offset = child->length_offset_;
  // The child is detached here, so later writes through it fail.
  child->Reset();
  if (!child_ok) {
    buffer_->failed = true;
    return false;
  }
  std::vector<uint8_t>& bytes = buffer_->bytes;
  const size_t length = bytes.size() - contents_offset;
  if (length > std::numeric_limits<uint32_t>::max()) {
    buffer_->failed = true;
    return false;
  }
  if (length < 0x80) {
    bytes[length_offset] = static_cast<uint8_t>(length);
    return true;
  }
  uint8_t count = 1;
  // Example: 200 bytes keep count at 1, giving 0x81 0xc8. 70000 is 0x011170, so count becomes 3
  // and the length byte is 0x83.
  while (count < 4 && (length >> (8 * count)) != 0) {
    ++count;
  }
  bytes[length_offset] = static_cast<uint8_t>(0x80 | count);
  uint8_t length_bytes[4];
  for (uint8_t i = 0; i < count; ++i) {
    length_bytes[i] = static_cast<uint8_t>(length >> (8 * (count - 1 - i)));
  }
  // Inserting after the placeholder shifts only this child's contents, whose own offsets are no
  // longer used. The offsets of the enclosing elements lie earlier in the buffer and are
  // unaffected.
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(contents_offset), length_bytes,
               length_bytes + count);
  return true;
}

std::optional<std::vector<uint8_t>> DerBuilder::Finish() {
  if (!buffer_ || is_child_) {
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> result;
  if (Flush()) {
    // The bytes are moved out before Reset frees the owned buffer.
    result = std::move(buffer_->bytes);
  }
  Reset();
  return result;
}

void DerBuilder::Reset() {
  // Open descendants would otherwise keep pointing at a buffer that is gone.
  for (DerBuilder* child = open_child_; child;) {
    DerBuilder* next = child->open_child_;
    child->buffer_ = nullptr;
    child->parent_ = nullptr;
    child->open_child_ = nullptr;
    child = next;
  }
  buffer_ = nullptr;
  parent_ = nullptr;
  owned_buffer_.reset();
  open_child_ = nullptr;
  is_child_ = false;
  contents_offset_ = 0;
  length_offset_ = 0;
}

}  // namespace crypto
