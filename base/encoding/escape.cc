/*
 * Percent-escapes text against one of two 256-bit byte sets built at compile time, and turns
 * escapes back into bytes. Unescaping walks the text once from left to right and gathers runs of
 * escaped UTF-8 bytes. ReadUnicodeCharacter checks the character those bytes spell, and a sorted
 * range table then decides whether its escapes are kept as written.
 */
#include "base/encoding/escape.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/strings/number_conversions.h"
#include "base/strings/utf_string_conversion_utils.h"

namespace base {

namespace {

// A set of bytes, one bit per byte value.
struct ByteMap {
  // Byte b is bit b & 31 of word b >> 5; for 0x41 that is bit 1 of word 2.
  uint32_t bits[8];

  constexpr bool Contains(uint8_t byte) const { return (bits[byte >> 5] >> (byte & 31)) & 1; }
};

// Controls, DEL and every byte from 0x80, space, '`', and `printable`.
constexpr ByteMap MakeEscapeMap(const char* printable) {
  ByteMap map{};
  auto add = [&map](unsigned byte) { map.bits[byte >> 5] |= uint32_t{1} << (byte & 31); };
  for (unsigned byte = 0; byte <= 0x1F; ++byte)
    add(byte);
  // The counter is unsigned, so it reaches 0x100 and the loop ends, where a uint8_t counter would
  // wrap.
  for (unsigned byte = 0x7F; byte <= 0xFF; ++byte)
    add(byte);
  add(' ');
  add('`');
  for (const char* c = printable; *c; ++c)
    add(static_cast<uint8_t>(*c));
  return map;
}

// The two sets differ only in ",", "/" and ":", which are escaped here, and "'", which is escaped
// in the second set.
constexpr ByteMap kQueryEscapes = MakeEscapeMap("\"#$%&+,/:;<=>?@[\\]^{|}");
constexpr ByteMap kUrlEncodedDataEscapes = MakeEscapeMap("\"#$%&'+;<=>?@[\\]^{|}");

std::string Escape(std::string_view text, const ByteMap& escapes, bool space_as_plus) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size() * 3);
  for (char c : text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    // This is tested before the set, which also holds the space. "+" itself is in both sets, so a
    // literal plus comes out as "%2B".
    if (space_as_plus && byte == ' ') {
      escaped += '+';
    } else if (escapes.Contains(byte)) {
      escaped += '%';
      escaped += kDigits[byte >> 4];
      escaped += kDigits[byte & 0x0F];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The byte of the escape "%XX" at `index`, when a whole one is there.
bool UnescapeByteAtIndex(std::string_view text, size_t index, uint8_t* byte) {
  // The first test also keeps `text.size() - index` from wrapping before the length is checked.
  if (index >= text.size() || text.size() - index < 3 || text[index] != '%')
    return false;
  const int high = HexDigitValue(text[index + 1]);
  const int low = HexDigitValue(text[index + 2]);
  if (high < 0 || low < 0)
    return false;
  *byte = static_cast<uint8_t>(high * 16 + low);
  return true;
}

struct CodePointRange {
  int32_t first;
  int32_t last;
};

// Invisible, blank, format and direction-control characters, and lock
// symbols: unescaped, they would let a URL look like another. Sorted.
constexpr CodePointRange kSpoofingCharacters[] = {
    {0x0085, 0x0085},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},
    {0x180B, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
    {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0x1F50F, 0x1F510}, {0x1F512, 0x1F513}, {0xE0000, 0xE0FFF},
};

// Finds the first range whose end is at or past the code point, then checks that range's start.
// For U+1F511 it finds {0x1F512, 0x1F513}, so the answer is false. This needs the ranges sorted
// and disjoint.
bool IsSpoofingCharacter(int32_t code_point) {
  const CodePointRange* range =
      std::lower_bound(std::begin(kSpoofingCharacters), std::end(kSpoofingCharacters), code_point,
                       [](const CodePointRange& r, int32_t cp) { return r.last < cp; });
  return range != std::end(kSpoofingCharacters) && range->first <= code_point;
}

}  // namespace

std::string EscapeQueryParameter(std::string_view text) {
  return Escape(text, kQueryEscapes, /*space_as_plus=*/true);
}

std::string EscapeUrlEncodedData(std::string_view text) {
  return Escape(text, kUrlEncodedDataEscapes, /*space_as_plus=*/false);
}

std::string UnescapeUrlComponent(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint8_t bytes[4];
    if (!UnescapeByteAtIndex(text, i, &bytes[0])) {
      result += text[i];
      ++i;
      continue;
    }
    // A UTF-8 lead byte gathers the escaped continuation bytes that follow.
    size_t gathered = 1;
    // Only 0xC2 to 0xF4 lead multi-byte UTF-8; after one of them, up to three escaped continuation
    // bytes are gathered.
    if (bytes[0] >= 0xC2 && bytes[0] <= 0xF4) {
      while (gathered < 4) {
        uint8_t next;
        if (!UnescapeByteAtIndex(text, i + 3 * gathered, &next) || next < 0x80 || next > 0xBF)
          break;
        bytes[gathered++] = next;
      }
    }
    size_t last = 0;
    int32_t code_point;
    if (!ReadUnicodeCharacter(reinterpret_cast<const char*>(bytes), gathered, &last, &code_point)) {
      // No character starts here: the escape stands for its raw byte.
      result += static_cast<char>(bytes[0]);
      i += 3;
      continue;
    }
    // `last` indexes the character's final byte, so fewer bytes may be used than were gathered.
    // The rest are read again on the next pass, as with "%C3%A9%A9".
    const size_t length = last + 1;
    // A kept character's escapes are copied as written, digit case included, so "%e2%80%8b"
    // (U+200B) stays as it is. Each escape spans three characters, so the result never grows.
    if (code_point < 0x20 || IsSpoofingCharacter(code_point))
      result.append(text.substr(i, 3 * length));
    else
      result.append(reinterpret_cast<const char*>(bytes), length);
    i += 3 * length;
  }
  return result;
}

}  // namespace base
