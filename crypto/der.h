// A small reader and builder of DER bytes, for the few structures we walk and
// rebuild by hand (the signature certificates of signed files).
//
// `DerReader` is a cursor over bytes it does not own: little-endian fixed
// integers for binary headers, sub-ranges, and DER elements. Every read is
// bounds-checked; a failed read returns false and leaves the cursor where it
// was. Only definite-length DER is accepted (minimal length encoding, tag
// numbers below 31), which is what signatures use; BER forms are rejected.
//
// `DerBuilder` writes DER: elements are opened as child builders whose lengths
// are filled in when the parent is flushed or written to again. It does not
// parse, sort SET contents or check that what is added is itself DER.

#ifndef CRYPTO_DER_H_
#define CRYPTO_DER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace crypto {

// Identifier octets of the DER elements we use (low tag numbers only).
inline constexpr uint8_t kDerBoolean = 0x01;
inline constexpr uint8_t kDerInteger = 0x02;
inline constexpr uint8_t kDerBitString = 0x03;
inline constexpr uint8_t kDerOctetString = 0x04;
inline constexpr uint8_t kDerNull = 0x05;
inline constexpr uint8_t kDerObjectIdentifier = 0x06;
inline constexpr uint8_t kDerUtf8String = 0x0c;
inline constexpr uint8_t kDerUtcTime = 0x17;
inline constexpr uint8_t kDerSequence = 0x30;
inline constexpr uint8_t kDerSet = 0x31;
// Context-specific tag `n` (0 to 30), primitive or constructed.
constexpr uint8_t DerContextPrimitive(uint8_t n) {
  return static_cast<uint8_t>(0x80 | n);
}
constexpr uint8_t DerContextConstructed(uint8_t n) {
  return static_cast<uint8_t>(0xa0 | n);
}

class DerReader {
 public:
  DerReader() = default;
  explicit DerReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // The bytes not read yet.
  std::span<const uint8_t> bytes() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // Skips `n` bytes; false when fewer remain.
  bool Skip(size_t n);

  // Reads a little-endian 16-bit or 32-bit number.
  bool ReadU16LE(uint16_t* out);
  bool ReadU32LE(uint32_t* out);

  // Takes the next `n` bytes as a reader of their own.
  bool ReadBytes(size_t n, DerReader* out);

  // Takes the next DER element, which must have identifier `tag`: `contents`
  // gets its contents without the header.
  bool ReadElement(uint8_t tag, DerReader* contents);

  // As ReadElement, but `element` gets the whole element, header included.
  bool ReadElementWithHeader(uint8_t tag, DerReader* element);

  // Takes the next DER element whatever its identifier, header included;
  // `tag` (when not null) gets the identifier.
  bool ReadAnyElement(DerReader* element, uint8_t* tag);

  // Takes the next element when its identifier is `tag`: then `*present` is
  // true and `contents` (when not null) gets the contents. When the next
  // element has another identifier, or nothing remains, `*present` is false
  // and nothing is read. False only when an element with `tag` is malformed.
  bool ReadOptionalElement(uint8_t tag, DerReader* contents, bool* present);

  // Whether the next byte is the identifier `tag` (nothing is read or checked
  // beyond that byte).
  bool PeekTag(uint8_t tag) const;

 private:
  // Parses the header of the next element: its identifier, its header length
  // and its total length. False for a malformed or truncated element.
  bool ParseHeader(uint8_t* tag, size_t* header_length, size_t* total_length) const;

  std::span<const uint8_t> bytes_;
};

class DerBuilder {
 public:
  DerBuilder();
  ~DerBuilder();
  DerBuilder(const DerBuilder&) = delete;
  DerBuilder& operator=(const DerBuilder&) = delete;

  // Makes this a top-level builder with room for `capacity` bytes (it grows
  // beyond that when needed). False when it is in use already.
  bool Init(size_t capacity);

  // Opens an element with identifier `tag` whose contents are written through
  // `child`; its length is written when this builder is flushed or written to
  // again. `child` must stay alive until then and must not be in use.
  bool AddElement(uint8_t tag, DerBuilder* child);

  // Adds raw bytes.
  bool AddBytes(std::span<const uint8_t> bytes);

  // Adds an INTEGER element holding `value` (minimal, non-negative encoding).
  bool AddUint64(uint64_t value);

  // Closes the open child elements (recursively), writing their lengths. A
  // child is unusable after its parent is flushed.
  bool Flush();

  // Flushes a top-level builder and gives its bytes; none for a child, for a
  // builder not initialised, or when a write failed earlier. The builder is
  // empty (not initialised) afterwards.
  std::optional<std::vector<uint8_t>> Finish();

 private:
  struct Buffer {
    std::vector<uint8_t> bytes;
    bool failed = false;
  };

  // Checks that this builder may write and closes its open child.
  bool PrepareToWrite();
  void Reset();

  // The shared buffer; null when the builder is not in use.
  Buffer* buffer_ = nullptr;
  // Owned by a top-level builder only.
  std::unique_ptr<Buffer> owned_buffer_;
  // For a child: the offset of its contents and of its length byte.
  size_t contents_offset_ = 0;
  size_t length_offset_ = 0;
  bool is_child_ = false;
  DerBuilder* parent_ = nullptr;
  DerBuilder* open_child_ = nullptr;
};

}  // namespace crypto

#endif  // CRYPTO_DER_H_
