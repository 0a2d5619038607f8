/*
 * Encodes one CBOR header in its shortest form: the argument's size picks the additional-info
 * value and the argument width, *length reports the needed size before room is checked, and then
 * the major-type bits and the big-endian argument are written.
 */
#include "drav/drav_parser/cbor_writer.h"

namespace drav::parser {

ParseState EncodeCborHeader(int type_code,
                            uint64_t argument,
                            uint8_t* destination,
                            uint64_t* length) {
  if (!length)
    return kStateBadParameters;
  uint64_t argument_bytes;
  uint8_t info;
  // For example, 300 needs two argument bytes, so info is 25; as a byte string the header is 59 01
  // 2c.
  if (argument < 24) {
    argument_bytes = 0;
    info = static_cast<uint8_t>(argument);
  } else if (argument < 0x100) {
    argument_bytes = 1;
    info = 24;
  } else if (argument < 0x10000) {
    argument_bytes = 2;
    info = 25;
  } else if (argument <= 0xFFFFFFFFull) {
    argument_bytes = 4;
    info = 26;
  } else {
    argument_bytes = 8;
    info = 27;
  }

  const uint64_t room = *length;
  *length = argument_bytes + 1;
  // The room must exceed argument_bytes to hold the initial byte too. *length is already set, so a
  // short buffer still learns the size it needs.
  if (room <= argument_bytes)
    return kStateNeedMoreBuffer;
  if (!destination)
    return kStateBadParameters;

  uint8_t major_bits;
  switch (type_code) {
    case 2:
      major_bits = 0x40;
      break;
    case 3:
      major_bits = 0x60;
      break;
    case 4:
      major_bits = 0x80;
      break;
    case 5:
      major_bits = 0xA0;
      break;
    default:
      major_bits = 0x00;
      break;
  }
  // For example, a map with 2 pairs gives 0xA0 | 2 = 0xA2.
  destination[0] = major_bits | info;
  for (uint64_t i = 0; i < argument_bytes; ++i)
    destination[1 + i] = static_cast<uint8_t>(argument >> (8 * (argument_bytes - 1 - i)));
  return kStateOk;
}

}  // namespace drav::parser
