// Upper-case hexadecimal text of bytes.
//
// Each byte becomes two characters from "0123456789ABCDEF", high digit first.
// The reverse direction is HexDecode in base/strings/number_conversions.h.

#ifndef BASE_ENCODING_HEX_ENCODE_H_
#define BASE_ENCODING_HEX_ENCODE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace base {

// The 2n upper-case hexadecimal characters of the n bytes; "" for none.
std::string HexEncode(std::span<const uint8_t> bytes);
std::string HexEncode(const void* bytes, size_t size);

}  // namespace base

#endif  // BASE_ENCODING_HEX_ENCODE_H_
