/*
 * Writes each byte as two upper-case hexadecimal digits, high nibble first, so 0xAB becomes "AB".
 * The pointer-and-size form views its bytes as a span and forwards to the span form.
 */
#include "base/encoding/hex_encode.h"

namespace base {

std::string HexEncode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string HexEncode(const void* bytes, size_t size) {
  return HexEncode(std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), size));
}

}  // namespace base
