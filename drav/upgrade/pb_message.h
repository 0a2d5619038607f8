// The upgrade protocol's own message codec: a table-driven reader and writer
// of the Protocol Buffers binary wire format for 32-bit scalars, strings,
// bytes and nested messages. Each message class describes its fields in a
// static table of PbFieldInfo rows and maps a field number to the field's
// storage (MutableField); the codec sizes, writes and reads every message
// from that alone.
//
// Where it differs from a general Protocol Buffers library, on purpose:
// - no presence: every singular field is written, set or not, and nothing
//   checks required fields; a field missing from the input keeps the default
//   the message's constructor gave it;
// - repeated fields are never written packed (a packed occurrence on input
//   does not match the field's wire type and is skipped);
// - a negative int32 is written as the 5-byte varint of its 32 bits; a 10-byte
//   varint on input keeps its low 32 bits;
// - unknown fields are skipped and dropped; one of wire type 1, 3, 4, 6 or 7
//   fails the parse;
// - a zero tag, or a tag cut off by the end of the input, ends the message
//   with success.
// 64-bit scalars and groups are not supported: a field table naming one does
// not pass PbFieldTableIsSupported (each message checks its table at compile
// time).
//
// Nothing here keeps state, takes a lock or posts work; it runs on its
// caller's thread. A failed parse is logged through DravLog.

#ifndef DRAV_UPGRADE_PB_MESSAGE_H_
#define DRAV_UPGRADE_PB_MESSAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace drav::upgrade {

// Field type numbers, as the Protocol Buffers descriptor numbers them.
enum PbFieldType : uint32_t {
  kPbTypeDouble = 1,
  kPbTypeFloat = 2,
  kPbTypeInt64 = 3,
  kPbTypeUint64 = 4,
  kPbTypeInt32 = 5,
  kPbTypeFixed64 = 6,
  kPbTypeFixed32 = 7,
  kPbTypeBool = 8,
  kPbTypeString = 9,
  kPbTypeGroup = 10,
  kPbTypeMessage = 11,
  kPbTypeBytes = 12,
  kPbTypeUint32 = 13,
  kPbTypeEnum = 14,
  kPbTypeSfixed32 = 15,
  kPbTypeSfixed64 = 16,
  kPbTypeSint32 = 17,
  kPbTypeSint64 = 18,
};

// Field labels, as the descriptor numbers them.
enum PbFieldLabel : uint32_t {
  kPbLabelOptional = 1,
  kPbLabelRequired = 2,
  kPbLabelRepeated = 3,
};

// Wire types of the binary format.
enum PbWireType : uint32_t {
  kPbWireVarint = 0,
  kPbWireFixed64 = 1,
  kPbWireLengthDelimited = 2,
  kPbWireStartGroup = 3,
  kPbWireEndGroup = 4,
  kPbWireFixed32 = 5,
};

// The wire type of each field type number (index 0 and numbers past 18: -1):
// the standard's mapping.
inline constexpr int32_t kPbWireTypes[19] = {
    -1,                      // 0: none
    kPbWireFixed64,          // double
    kPbWireFixed32,          // float
    kPbWireVarint,           // int64
    kPbWireVarint,           // uint64
    kPbWireVarint,           // int32
    kPbWireFixed64,          // fixed64
    kPbWireFixed32,          // fixed32
    kPbWireVarint,           // bool
    kPbWireLengthDelimited,  // string
    kPbWireStartGroup,       // group
    kPbWireLengthDelimited,  // message
    kPbWireLengthDelimited,  // bytes
    kPbWireVarint,           // uint32
    kPbWireVarint,           // enum
    kPbWireFixed32,          // sfixed32
    kPbWireFixed64,          // sfixed64
    kPbWireVarint,           // sint32
    kPbWireVarint,           // sint64
};

constexpr int32_t PbWireTypeOf(uint32_t type) {
  return type < std::size(kPbWireTypes) ? kPbWireTypes[type] : -1;
}

// One row of a message's field table. Rows are in field-number order; the
// codec walks them in table order.
struct PbFieldInfo {
  uint32_t number;
  const char* name;  // For readers of the table; the codec never reads it.
  uint32_t type;
  uint32_t label;
};

// Whether the codec can handle `type` (32-bit scalars, bool, string, bytes,
// message).
constexpr bool PbTypeIsSupported(uint32_t type) {
  switch (type) {
    case kPbTypeFloat:
    case kPbTypeInt32:
    case kPbTypeFixed32:
    case kPbTypeBool:
    case kPbTypeString:
    case kPbTypeMessage:
    case kPbTypeBytes:
    case kPbTypeUint32:
    case kPbTypeEnum:
    case kPbTypeSfixed32:
    case kPbTypeSint32:
      return true;
    default:
      return false;
  }
}

// Whether a field table is one the codec handles: supported types, known
// labels, field numbers from 1 to 2^29 - 1 in increasing order.
template <size_t N>
constexpr bool PbFieldTableIsSupported(const PbFieldInfo (&table)[N]) {
  uint32_t previous = 0;
  for (const PbFieldInfo& row : table) {
    if (!PbTypeIsSupported(row.type) || row.label < kPbLabelOptional ||
        row.label > kPbLabelRepeated || row.number <= previous || row.number > 0x1FFFFFFF) {
      return false;
    }
    previous = row.number;
  }
  return true;
}

// The byte string of a string or bytes field; not NUL-terminated. An empty
// string that never held bytes owns no array.
class PbString {
 public:
  PbString() = default;
  PbString(const PbString& other) { Assign(other); }
  PbString& operator=(const PbString& other) {
    if (this != &other)
      Assign(other);
    return *this;
  }
  ~PbString() = default;

  // Replaces the content with `length` bytes at `data`. The array is
  // reallocated, at exactly `length`, only when it is too small.
  void Assign(const char* data, size_t length);
  void Assign(std::string_view text) { Assign(text.data(), text.size()); }
  // A copy of `other`: an array of its capacity holding its bytes.
  void Assign(const PbString& other);
  // Length 0; the array stays.
  void Clear() { length_ = 0; }
  // Makes room for `capacity` bytes, keeping the content.
  void Reserve(size_t capacity);

  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }
  const char* data() const { return data_.get(); }
  std::string_view view() const { return std::string_view(data_.get(), length_); }
  // The content as text; empty when no array was ever allocated.
  std::string ToString() const { return data_ ? std::string(data_.get(), length_) : std::string(); }

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t length_ = 0;
};

class PbMessage;

// What the codec sees of a repeated field: its elements by index, a new
// element at the end, the count. Element addresses follow MutableField's
// convention (for a message, the address of its PbMessage base).
class PbRepeatedFieldBase {
 public:
  PbRepeatedFieldBase() = default;
  PbRepeatedFieldBase(const PbRepeatedFieldBase&) = delete;
  PbRepeatedFieldBase& operator=(const PbRepeatedFieldBase&) = delete;
  virtual ~PbRepeatedFieldBase() = default;

  // Element `index`, which must be below size().
  virtual void* MutableElement(size_t index) = 0;
  // A new element with its class's defaults, appended.
  virtual void* AddElement() = 0;
  virtual size_t size() const = 0;
};

// The address of a field's storage as MutableField hands it to the codec: a
// message through its PbMessage base, a repeated field through its
// PbRepeatedFieldBase, anything else as it is.
template <typename T>
void* PbFieldAddress(T& field) {
  if constexpr (std::is_base_of_v<PbMessage, T>)
    return static_cast<PbMessage*>(&field);
  else if constexpr (std::is_base_of_v<PbRepeatedFieldBase, T>)
    return static_cast<PbRepeatedFieldBase*>(&field);
  else
    return &field;
}

// A repeated field: separately allocated elements, the first four pointers
// kept inside the object.
template <typename T>
class PbRepeatedField final : public PbRepeatedFieldBase {
 public:
  PbRepeatedField() = default;
  ~PbRepeatedField() override { Clear(); }

  T* Get(size_t index) { return elements_[index]; }
  const T* Get(size_t index) const { return elements_[index]; }
  // A new element with its class's defaults, appended.
  T* Add() {
    if (size_ == capacity_) {
      const size_t capacity = capacity_ * 2 > capacity_ + 1 ? capacity_ * 2 : capacity_ + 1;
      T** elements = new T*[capacity];
      for (size_t i = 0; i < size_; ++i)
        elements[i] = elements_[i];
      if (elements_ != inner_)
        delete[] elements_;
      elements_ = elements;
      capacity_ = capacity;
    }
    T* element = new T();
    elements_[size_++] = element;
    return element;
  }
  // Destroys every element; the field is empty again.
  void Clear() {
    for (size_t i = 0; i < size_; ++i)
      delete elements_[i];
    if (elements_ != inner_)
      delete[] elements_;
    elements_ = inner_;
    capacity_ = kInnerSlots;
    size_ = 0;
  }

  size_t size() const override { return size_; }
  void* MutableElement(size_t index) override { return PbFieldAddress(*elements_[index]); }
  void* AddElement() override { return PbFieldAddress(*Add()); }

 private:
  static constexpr size_t kInnerSlots = 4;

  T* inner_[kInnerSlots] = {};
  T** elements_ = inner_;
  size_t size_ = 0;
  size_t capacity_ = kInnerSlots;
};

// Reads a message's bytes; does not own them.
class PbInputStream {
 public:
  PbInputStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next tag, or 0 at the end of the input, for a tag cut off by it, or
  // for a tag varint longer than 10 bytes. Also kept as last_tag().
  uint32_t ReadTag();
  // One varint of 1 to 10 bytes, its low 32 bits.
  bool ReadVarint32(uint32_t* value);
  bool ReadLittleEndian32(uint32_t* value);
  // The next `length` bytes into `out`, replacing its content.
  bool ReadString(PbString* out, uint32_t length);
  bool Skip(uint32_t length);

  size_t position() const { return position_; }
  size_t BytesLeft() const { return size_ - position_; }
  uint32_t last_tag() const { return last_tag_; }

 private:
  friend class PbMessage;

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  uint32_t last_tag_ = 0;
};

// Writes into a buffer the caller owns, sized by ByteSize. A write that does
// not fit fails and writes nothing.
class PbOutputStream {
 public:
  PbOutputStream(uint8_t* buffer, size_t size) : buffer_(buffer), size_(size) {}

  bool WriteVarint32(uint32_t value);
  bool WriteTag(uint32_t tag) { return WriteVarint32(tag); }
  bool WriteLittleEndian32(uint32_t value);
  // The string's bytes, no length prefix.
  bool WriteString(const PbString& text);

  size_t position() const { return position_; }

 private:
  uint8_t* buffer_;
  size_t size_;
  size_t position_ = 0;
};

// Bytes of `value` as a varint: 1 to 5.
constexpr size_t VarintSize32(uint32_t value) {
  if (value < 0x80)
    return 1;
  if (value < 0x4000)
    return 2;
  if (value < 0x200000)
    return 3;
  if (value < 0x10000000)
    return 4;
  return 5;
}

// The base of every message: its field table and the map from field number
// to storage. Storage by type: int32, uint32, enum, sint32, fixed32, sfixed32
// are int32_t or uint32_t; float is float; bool is bool; string and bytes are
// PbString; a singular message is the sub-message object itself; a repeated
// field is a PbRepeatedField of the element type.
class PbMessage {
 public:
  PbMessage(const PbMessage&) = delete;
  PbMessage& operator=(const PbMessage&) = delete;
  virtual ~PbMessage() = default;

  // The storage of field `number` (see PbFieldAddress), or null when the
  // message has no such field.
  virtual void* MutableField(uint32_t number) { return nullptr; }

  // Row `index` of the table, or null past its end.
  const PbFieldInfo* GetFieldInfo(size_t index) const;
  size_t field_count() const { return field_count_; }

  // The number of bytes SerializeToCodedStream writes.
  uint64_t ByteSize();
  // Writes every field in table order; false when a write did not fit.
  bool SerializeToCodedStream(PbOutputStream* output);
  // Merges the input's fields into this message (it is not reset first);
  // false, after a log line, when a field cannot be read. What was merged
  // before the failure stays.
  bool ParseFromCodedStream(PbInputStream* input);

 protected:
  PbMessage() = default;
  template <size_t N>
  void SetFieldTable(const PbFieldInfo (&table)[N]) {
    fields_ = table;
    field_count_ = N;
  }

 private:
  friend bool ParseAndMergePartial(PbMessage* message, PbInputStream* input);

  bool ReadField(const PbFieldInfo* row, PbInputStream* input);
  bool ReadValue(const PbFieldInfo& row, void* storage, PbInputStream* input);
  bool WriteValue(const PbFieldInfo& row, void* storage, PbOutputStream* output);

  const PbFieldInfo* fields_ = nullptr;
  size_t field_count_ = 0;
};

// Reads fields until the input ends and merges them into `message`.
bool ParseAndMergePartial(PbMessage* message, PbInputStream* input);

}  // namespace drav::upgrade

#endif  // DRAV_UPGRADE_PB_MESSAGE_H_
