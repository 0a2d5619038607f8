/*
 * Implements the CborReader window. DecodeHeader splits the initial byte into a major type and
 * additional information, then reads any big-endian argument and checks that it is in its shortest
 * form. ReadCBORHeader wraps DecodeHeader with a type check and moves the position back when
 * nothing decodes. ReadBytes and Advance move raw bytes through Consume, which keeps position_ and
 * the owner's optional counter in step. SetPosition and the rewind in ReadCBORHeader set position_
 * directly, so the counter is never lowered, and CopyRemainder only copies.
 */
#include "drav/drav_parser/cbor_reader.h"

#include <cstring>

#include "drav/common/drav_log.h"

namespace drav::parser {
namespace {

// The additional information (the low five bits of the initial byte) that
// announces a 1-, 2-, 4- or 8-byte argument.
constexpr uint8_t kOneByteArgument = 24;
constexpr uint8_t kTwoByteArgument = 25;
constexpr uint8_t kFourByteArgument = 26;
constexpr uint8_t kEightByteArgument = 27;

}  // namespace

// Each named enumerator is matched by its int value, so a raw major type from DecodeHeader can be
// passed as it is; 1, 6 and 7 fall to the default.
const char* GetCborMajorTypeName(int major_type) {
  switch (major_type) {
    case static_cast<int>(CborMajorType::kUnknown):
      return "kUnknown";
    case static_cast<int>(CborMajorType::kUnsigned):
      return "kUnsigned";
    case static_cast<int>(CborMajorType::kByteString):
      return "kByteString";
    case static_cast<int>(CborMajorType::kTextString):
      return "kTextString";
    case static_cast<int>(CborMajorType::kArray):
      return "kArray";
    case static_cast<int>(CborMajorType::kMap):
      return "kMap";
    default:
      return "Error type";
  }
}

CborReader::CborReader(const uint8_t* data,
                       uint64_t size,
                       uint8_t* headroom,
                       uint64_t headroom_size) {
  // All setup lives in Reset, so a constructed reader and a reset one are in the same state; Reset
  // never assigns consumed_, which starts null from its member initializer.
  Reset(data, size, headroom, headroom_size);
}

void CborReader::Reset(const uint8_t* data,
                       uint64_t size,
                       uint8_t* headroom,
                       uint64_t headroom_size) {
  data_ = data;
  // A window without bytes cannot claim a size: nothing may be read from it.
  size_ = data ? size : 0;
  position_ = 0;
  headroom_ = headroom;
  headroom_size_ = headroom_size;
}

// The one place where reading advances, so the owner's counter grows by exactly what position_
// grows by; setting position_ directly, as SetPosition and ReadCBORHeader do, leaves the counter
// alone.
void CborReader::Consume(uint64_t count) {
  position_ += count;
  if (consumed_)
    *consumed_ += count;
}

CborHeader CborReader::DecodeHeader() {
  CborHeader header;
  // The default header (major type -1, length 0) is returned and nothing is consumed.
  if (remaining() == 0)
    return header;

  const uint8_t initial = data_[position_];
  // The initial byte is consumed before it is known whether the argument is there, so a cut header
  // leaves the position one past its start; ReadCBORHeader puts it back.
  Consume(1);
  // For example 0x83: 0x83 >> 5 is 4 (array) and 0x83 & 0x1F is 3, so this is an array of three
  // with a one-byte header.
  const int major_type = initial >> 5;
  const uint8_t info = initial & 0x1F;
  if (info < kOneByteArgument) {
    header.major_type = major_type;
    header.argument = info;
    header.length = 1;
    return header;
  }

  uint64_t argument_bytes = 0;
  // The shortest-form test: "1900ff" holds 255 in two bytes, which is below 0x100, so it would
  // have fit in one byte and is rejected.
  uint64_t smallest = 0;  // the least argument that needs this many bytes
  switch (info) {
    case kOneByteArgument:
      argument_bytes = 1;
      smallest = 24;
      break;
    case kTwoByteArgument:
      argument_bytes = 2;
      smallest = 0x100;
      break;
    case kFourByteArgument:
      argument_bytes = 4;
      smallest = 0x10000;
      break;
    case kEightByteArgument:
      argument_bytes = 8;
      smallest = 0x100000000ull;
      break;
    default:
      // Reserved (28 to 30) or indefinite (31).
      return header;
  }
  // Only the initial byte has been consumed when the argument is cut.
  if (remaining() < argument_bytes)
    return header;

  uint64_t argument = 0;
  // Big-endian: "190100" gives 0x01 and then 0x0100, which is 256.
  for (uint64_t i = 0; i < argument_bytes; ++i)
    argument = (argument << 8) | data_[position_ + i];
  Consume(argument_bytes);
  // The argument bytes are already consumed here, so a non-shortest header leaves the position
  // after them.
  if (argument < smallest)
    return header;

  header.major_type = major_type;
  header.argument = argument;
  header.length = static_cast<int>(argument_bytes + 1);
  return header;
}

ParseState CborReader::ReadCBORHeader(CborMajorType expected,
                                      uint64_t* argument,
                                      int* header_length) {
  // Saved so that a header that cannot be decoded can be read again from its first byte once more
  // data is in the window.
  const uint64_t start = position_;
  const CborHeader header = DecodeHeader();
  if (header_length)
    *header_length = header.length;
  if (header.major_type < 0) {
    position_ = start;
    DravLog("ReadCBORHeader", 3, "cbor", "back expected_type=%d", static_cast<int>(expected));
    return kStateNeedMoreData;
  }
  if (header.major_type == static_cast<int>(expected)) {
    if (argument)
      *argument = header.argument;
    return kStateOk;
  }
  DravLog("ReadCBORHeader", 4, "cbor", "type %s, expected %s\n",
          GetCborMajorTypeName(header.major_type),
          GetCborMajorTypeName(static_cast<int>(expected)));
  return kStateErrorData;
}

ParseState CborReader::ReadBytes(uint8_t* destination,
                                 uint64_t capacity,
                                 uint64_t wanted,
                                 uint64_t* count) {
  if (!destination)
    return kStateBadParameters;
  if (count)
    *count = 0;
  // The whole capacity is cleared, not just the part that is copied, so any bytes between count
  // and capacity read as zero.
  if (capacity)
    memset(destination, 0, capacity);

  const uint64_t rest = remaining();
  uint64_t taken;
  ParseState result;
  // When rest equals capacity the else branch runs. With rest 20, capacity 10 and wanted 12, 10
  // bytes are taken and the result is kStateNeedMoreBuffer. With rest 10, capacity 10 and wanted
  // 12, the same 10 bytes give kStateNeedMoreData instead.
  if (rest > capacity) {
    taken = wanted < capacity ? wanted : capacity;
    result = wanted > capacity ? kStateNeedMoreBuffer : kStateOk;
  } else {
    taken = wanted < rest ? wanted : rest;
    result = rest < wanted ? kStateNeedMoreData : kStateOk;
  }
  if (taken)
    memcpy(destination, data_ + position_, taken);
  Consume(taken);
  if (count)
    *count = taken;
  return result;
}

bool CborReader::CopyRemainder(uint8_t* destination,
                               uint64_t capacity,
                               uint64_t* count,
                               bool left_aligned) {
  const uint64_t rest = remaining();
  if (count)
    *count = rest;
  if (rest == 0)
    return true;
  if (rest > capacity || !destination)
    return false;
  // Right-aligned with capacity 9 and rest 2, the target is destination + 7, so the rest ends just
  // before whatever follows the buffer.
  uint8_t* target = left_aligned ? destination : destination + (capacity - rest);
  // The owner's spare bytes may lie right in front of the window, so the
  // two can overlap.
  memmove(target, data_ + position_, rest);
  return true;
}

bool CborReader::Advance(uint64_t count) {
  // Comparing against remaining() means position_ + count is never formed.
  if (count > remaining())
    return false;
  Consume(count);
  return true;
}

bool CborReader::SetPosition(uint64_t position) {
  // A position equal to size_ is allowed and leaves an empty remainder.
  if (position > size_)
    return false;
  position_ = position;
  return true;
}

}  // namespace drav::parser
