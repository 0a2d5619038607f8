/*
 * A minimal protocol-buffer wire codec. PbString is a growable byte buffer, and PbInputStream and
 * PbOutputStream move a position over a caller's byte range. PbMessage uses its table of
 * PbFieldInfo rows to size, write and read fields, reaching each field's storage by number through
 * MutableField, with repeated fields behind PbRepeatedFieldBase. Only varint, fixed32 and
 * length-delimited wire types are handled. ByteSize and the writer walk the table in the same way,
 * so a buffer sized by ByteSize fits the output. Parsing merges: scalars and strings are
 * overwritten, repeated fields grow by one element per occurrence, and nested messages merge into
 * what they hold.
 */
#include "drav/upgrade/pb_message.h"

#include <string.h>

#include <algorithm>

#include "drav/common/drav_log.h"

namespace drav::upgrade {

namespace {

constexpr int kMaxVarintBytes = 10;

uint32_t ZigZagEncode32(int32_t value) {
  // Maps small magnitudes of either sign to small unsigned values: 0→0, -1→1, 1→2, -2→3. For -1,
  // 0xFFFFFFFE XOR 0xFFFFFFFF gives 1.
  return (static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31);
}

int32_t ZigZagDecode32(uint32_t value) {
  // Inverse of the encoding. For 3, (3>>1)=1 XOR (0-1)=0xFFFFFFFF gives 0xFFFFFFFE, which is -2.
  return static_cast<int32_t>((value >> 1) ^ (0u - (value & 1)));
}

// A length prefix never exceeds 32 bits; a longer one is counted as the
// largest so that sizing stays finite, and the write then fails.
uint32_t LengthForPrefix(uint64_t length) {
  return static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
}

// memcpy reads the 32 bits whatever the storage's type or alignment, so float, int32 and uint32
// fields all travel as their raw bit pattern.
uint32_t Load32(const void* storage) {
  uint32_t value;
  memcpy(&value, storage, sizeof(value));
  return value;
}

void Store32(void* storage, uint32_t value) {
  memcpy(storage, &value, sizeof(value));
}

uint64_t ValueSize(const PbFieldInfo& row, void* storage);

}  // namespace

// --- PbString ---------------------------------------------------------------

void PbString::Assign(const char* data, size_t length) {
  // The buffer only grows and never shrinks. On growth the old bytes are not kept, since all of
  // them are overwritten. A length of 0 only resets length_.
  if (capacity_ < length) {
    data_ = std::make_unique<char[]>(length);
    capacity_ = length;
  }
  if (length > 0)
    memmove(data_.get(), data, length);
  length_ = length;
}

// Deep copy with the same capacity. The new buffer is filled before data_ is replaced, so the
// source stays readable throughout; a source without a buffer leaves this one without a buffer
// too.
void PbString::Assign(const PbString& other) {
  std::unique_ptr<char[]> data;
  if (other.data_) {
    data = std::make_unique<char[]>(other.capacity_);
    if (other.length_ > 0)
      memcpy(data.get(), other.data_.get(), other.length_);
  }
  data_ = std::move(data);
  capacity_ = other.capacity_;
  length_ = other.length_;
}

void PbString::Reserve(size_t capacity) {
  // Never shrinks, and it keeps the current contents when it grows.
  if (capacity <= capacity_)
    return;
  auto data = std::make_unique<char[]>(capacity);
  if (length_ > 0)
    memcpy(data.get(), data_.get(), length_);
  data_ = std::move(data);
  capacity_ = capacity;
}

// --- Streams ----------------------------------------------------------------

uint32_t PbInputStream::ReadTag() {
  // Returns 0 at the end of the input and for a tag that cannot be completed, and
  // ParseAndMergePartial treats 0 as the end of the message. One-byte and two-byte tags are
  // decoded inline: 0x08 gives 8 (field 1, varint), and 0x80 0x01 gives 128 (field 16, varint).
  // last_tag_ is kept for ReadField and SkipField.
  last_tag_ = 0;
  const size_t left = BytesLeft();
  if (left == 0)
    return 0;
  const uint8_t* p = data_ + position_;
  if (p[0] < 0x80) {
    ++position_;
    return last_tag_ = p[0];
  }
  if (left < 2)
    return 0;
  if (p[1] < 0x80) {
    position_ += 2;
    return last_tag_ = (static_cast<uint32_t>(p[1]) << 7) | (p[0] & 0x7F);
  }
  // Two bytes, both with the continuation bit set, cannot end a tag.
  if (left == 2)
    return 0;
  uint32_t tag = 0;
  if (!ReadVarint32(&tag))
    return 0;
  return last_tag_ = tag;
}

bool PbInputStream::ReadVarint32(uint32_t* value) {
  // Up to 10 bytes are accepted so that a negative int32 sent as a 64-bit varint (nine 0xFF bytes
  // then 0x01) is consumed whole and yields 0xFFFFFFFF. With no terminating byte within the limit,
  // nothing is consumed and false is returned.
  const size_t limit = std::min<size_t>(BytesLeft(), kMaxVarintBytes);
  const uint8_t* p = data_ + position_;
  uint64_t result = 0;
  for (size_t i = 0; i < limit; ++i) {
    // Groups past the fifth fall beyond the low 32 bits and are dropped.
    if (i < 5)
      result |= static_cast<uint64_t>(p[i] & 0x7F) << (7 * i);
    if (p[i] < 0x80) {
      position_ += i + 1;
      *value = static_cast<uint32_t>(result);
      return true;
    }
  }
  return false;
}

bool PbInputStream::ReadLittleEndian32(uint32_t* value) {
  if (BytesLeft() < 4)
    return false;
  const uint8_t* p = data_ + position_;
  *value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  position_ += 4;
  return true;
}

bool PbInputStream::ReadString(PbString* out, uint32_t length) {
  // The length comes from the wire: nothing is allocated for bytes that are
  // not there.
  if (BytesLeft() < length)
    return false;
  out->Assign(reinterpret_cast<const char*>(data_ + position_), length);
  position_ += length;
  return true;
}

bool PbInputStream::Skip(uint32_t length) {
  if (BytesLeft() < length)
    return false;
  position_ += length;
  return true;
}

bool PbOutputStream::WriteVarint32(uint32_t value) {
  // Tags, small integers and short lengths: one byte.
  if (value < 0x80 && position_ < size_) {
    buffer_[position_++] = static_cast<uint8_t>(value);
    return true;
  }
  const size_t size = VarintSize32(value);
  // Fails before writing anything, so a short buffer never receives a partial varint.
  if (size_ - position_ < size)
    return false;
  uint8_t* p = buffer_ + position_;
  // Every byte but the last carries the continuation bit: 300 is written as 0xAC 0x02.
  for (size_t i = 0; i + 1 < size; ++i) {
    p[i] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  p[size - 1] = static_cast<uint8_t>(value);
  position_ += size;
  return true;
}

bool PbOutputStream::WriteLittleEndian32(uint32_t value) {
  if (size_ - position_ < 4)
    return false;
  uint8_t* p = buffer_ + position_;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
  position_ += 4;
  return true;
}

bool PbOutputStream::WriteString(const PbString& text) {
  // Writes only the bytes; the length prefix is the caller's job.
  if (size_ - position_ < text.length())
    return false;
  if (text.length() > 0)
    memcpy(buffer_ + position_, text.data(), text.length());
  position_ += text.length();
  return true;
}

// --- Sizing -----------------------------------------------------------------

namespace {

// Size of a value without its tag. A bool counts as 1 byte since it is written as 0 or 1, and a
// negative int32 counts as 5 bytes since it is sized as uint32. A 3-byte string counts 3+1 and a
// 200-byte one 200+2. Unhandled types count 0.
uint64_t ValueSize(const PbFieldInfo& row, void* storage) {
  switch (row.type) {
    case kPbTypeFloat:
    case kPbTypeFixed32:
    case kPbTypeSfixed32:
      return 4;
    case kPbTypeInt32:
    case kPbTypeUint32:
    case kPbTypeEnum:
      return VarintSize32(Load32(storage));
    case kPbTypeSint32:
      return VarintSize32(ZigZagEncode32(static_cast<int32_t>(Load32(storage))));
    case kPbTypeBool:
      return 1;
    case kPbTypeString:
    case kPbTypeBytes: {
      const uint64_t length = static_cast<PbString*>(storage)->length();
      return length + VarintSize32(LengthForPrefix(length));
    }
    case kPbTypeMessage: {
      const uint64_t size = static_cast<PbMessage*>(storage)->ByteSize();
      return size + VarintSize32(LengthForPrefix(size));
    }
    default:
      return 0;
  }
}

uint32_t TagOf(const PbFieldInfo& row) {
  // Field number shifted past the three wire-type bits: field 2 of a string type gives (2<<3)|2 =
  // 18.
  return (row.number << 3) | static_cast<uint32_t>(PbWireTypeOf(row.type));
}

}  // namespace

// Returns null rather than indexing past the table.
const PbFieldInfo* PbMessage::GetFieldInfo(size_t index) const {
  if (fields_ == nullptr || index >= field_count_)
    return nullptr;
  return &fields_[index];
}

// Must count exactly what SerializeToCodedStream writes, because the result becomes a nested
// message's length prefix. Every field is counted even at its default value, and repeated elements
// each carry their own tag, without packing.
uint64_t PbMessage::ByteSize() {
  uint64_t total = 0;
  for (size_t i = 0; i < field_count_; ++i) {
    const PbFieldInfo& row = fields_[i];
    if (!PbTypeIsSupported(row.type))
      continue;
    void* storage = MutableField(row.number);
    if (storage == nullptr)
      continue;
    const uint64_t tag_size = VarintSize32(TagOf(row));
    if (row.label == kPbLabelRepeated) {
      auto* repeated = static_cast<PbRepeatedFieldBase*>(storage);
      for (size_t e = 0; e < repeated->size(); ++e)
        total += tag_size + ValueSize(row, repeated->MutableElement(e));
    } else {
      total += tag_size + ValueSize(row, storage);
    }
  }
  return total;
}

// --- Writing ----------------------------------------------------------------

bool PbMessage::WriteValue(const PbFieldInfo& row, void* storage, PbOutputStream* output) {
  // The tag goes first; for a nested message the size is computed again here to write its prefix,
  // and the message then writes itself into the same stream.
  if (!output->WriteTag(TagOf(row)))
    return false;
  switch (row.type) {
    case kPbTypeFloat:
    case kPbTypeFixed32:
    case kPbTypeSfixed32:
      return output->WriteLittleEndian32(Load32(storage));
    case kPbTypeInt32:
    case kPbTypeUint32:
    case kPbTypeEnum:
      return output->WriteVarint32(Load32(storage));
    case kPbTypeBool:
      return output->WriteVarint32(*static_cast<bool*>(storage) ? 1 : 0);
    case kPbTypeSint32:
      return output->WriteVarint32(ZigZagEncode32(static_cast<int32_t>(Load32(storage))));
    case kPbTypeString:
    case kPbTypeBytes: {
      const PbString& text = *static_cast<PbString*>(storage);
      if (text.length() > UINT32_MAX)
        return false;
      return output->WriteVarint32(static_cast<uint32_t>(text.length())) &&
             output->WriteString(text);
    }
    case kPbTypeMessage: {
      auto* message = static_cast<PbMessage*>(storage);
      const uint64_t size = message->ByteSize();
      if (size > UINT32_MAX)
        return false;
      return output->WriteVarint32(static_cast<uint32_t>(size)) &&
             message->SerializeToCodedStream(output);
    }
    default:
      return false;
  }
}

// Fields are written in table order and fields without storage are skipped. The first failure
// stops the write, leaving the bytes already written in the buffer.
bool PbMessage::SerializeToCodedStream(PbOutputStream* output) {
  for (size_t i = 0; i < field_count_; ++i) {
    const PbFieldInfo& row = fields_[i];
    void* storage = MutableField(row.number);
    if (storage == nullptr)
      continue;
    if (row.label == kPbLabelRepeated) {
      auto* repeated = static_cast<PbRepeatedFieldBase*>(storage);
      for (size_t e = 0; e < repeated->size(); ++e) {
        if (!WriteValue(row, repeated->MutableElement(e), output))
          return false;
      }
    } else if (!WriteValue(row, storage, output)) {
      return false;
    }
  }
  return true;
}

// --- Reading ----------------------------------------------------------------

namespace {

// Skips a field the message does not know (or knows with another wire type).
bool SkipField(uint32_t tag, PbInputStream* input) {
  uint32_t value = 0;
  // Groups and 64-bit wire types return false, which ends the whole parse with an error.
  switch (tag & 7) {
    case kPbWireVarint:
      return input->ReadVarint32(&value);
    case kPbWireLengthDelimited:
      return input->ReadVarint32(&value) && input->Skip(value);
    case kPbWireFixed32:
      return input->ReadLittleEndian32(&value);
    default:
      return false;
  }
}

}  // namespace

// Scalars and strings overwrite what the storage held, and a bool is true for any nonzero varint.
bool PbMessage::ReadValue(const PbFieldInfo& row, void* storage, PbInputStream* input) {
  uint32_t value = 0;
  switch (row.type) {
    case kPbTypeFloat:
    case kPbTypeFixed32:
    case kPbTypeSfixed32:
      if (!input->ReadLittleEndian32(&value))
        return false;
      Store32(storage, value);
      return true;
    case kPbTypeInt32:
    case kPbTypeUint32:
    case kPbTypeEnum:
      if (!input->ReadVarint32(&value))
        return false;
      Store32(storage, value);
      return true;
    case kPbTypeBool:
      if (!input->ReadVarint32(&value))
        return false;
      *static_cast<bool*>(storage) = value != 0;
      return true;
    case kPbTypeSint32:
      if (!input->ReadVarint32(&value))
        return false;
      Store32(storage, static_cast<uint32_t>(ZigZagDecode32(value)));
      return true;
    case kPbTypeString:
    case kPbTypeBytes:
      return input->ReadVarint32(&value) &&
             input->ReadString(static_cast<PbString*>(storage), value);
    case kPbTypeMessage: {
      // A declared length beyond the remaining input is refused before any nested stream is made.
      if (!input->ReadVarint32(&value) || value > input->BytesLeft())
        return false;
      // The nested stream is bounded to the declared length, so the inner message cannot read past
      // its own bytes; the outer position is advanced by hand afterwards because the nested stream
      // keeps its own position.
      PbInputStream nested(input->data_ + input->position_, value);
      if (!ParseAndMergePartial(static_cast<PbMessage*>(storage), &nested))
        return false;
      input->position_ += value;
      return true;
    }
    default:
      return false;
  }
}

bool PbMessage::ReadField(const PbFieldInfo* row, PbInputStream* input) {
  const uint32_t tag = input->last_tag();
  // An unknown field number, or a known one arriving with another wire type, is skipped so the
  // rest of the message still parses.
  if (row == nullptr || (tag & 7) != static_cast<uint32_t>(PbWireTypeOf(row->type)))
    return SkipField(tag, input);
  void* storage = MutableField(row->number);
  if (storage == nullptr)
    return SkipField(tag, input);
  if (row->label == kPbLabelRepeated) {
    // One element per occurrence on the wire, so the input bounds the count.
    return ReadValue(*row, static_cast<PbRepeatedFieldBase*>(storage)->AddElement(), input);
  }
  // For a singular field, a later occurrence on the wire replaces the earlier one.
  return ReadValue(*row, storage, input);
}

bool ParseAndMergePartial(PbMessage* message, PbInputStream* input) {
  for (;;) {
    // A zero byte on the wire, the end of the input and an unreadable tag all end the loop with
    // true.
    const uint32_t tag = input->ReadTag();
    if (tag == 0)
      return true;
    const uint32_t number = tag >> 3;
    const PbFieldInfo* row = nullptr;
    // Linear search of the table; if two rows share a number, the first one is used.
    for (size_t i = 0; i < message->field_count_; ++i) {
      if (message->fields_[i].number == number) {
        row = &message->fields_[i];
        break;
      }
    }
    // On failure the fields read so far stay merged into the message.
    if (!message->ReadField(row, input)) {
      DravLog("ParseAndMergePartial", 4, "todo", "fail tag=%d, field_number=%d",
              static_cast<int>(tag), static_cast<int>(number));
      return false;
    }
  }
}

bool PbMessage::ParseFromCodedStream(PbInputStream* input) {
  // Merges into the current contents rather than clearing them first.
  return ParseAndMergePartial(this, input);
}

}  // namespace drav::upgrade
