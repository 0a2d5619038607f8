#include "base/json/string_escape.h"

#include <stdint.h>
#include <string.h>

#include "base/strings/utf_string_conversion_utils.h"

namespace base {

namespace {

// Bytes that cannot be copied as they stand: controls, '"', '\', '<', and
// every non-ASCII byte (it must be decoded to be validated, and U+2028 and
// U+2029 are escaped).
constexpr bool NeedsAttention(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c >= 0x80;
}

struct AttentionTable {
  bool entries[256];
  constexpr AttentionTable() : entries() {
    for (int i = 0; i < 256; ++i)
      entries[i] = NeedsAttention(static_cast<unsigned char>(i));
  }
};
constexpr AttentionTable kAttention;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// True when some byte of `word` is 0.
constexpr uint64_t HasZeroByte(uint64_t word) {
  return (word - kOnes) & ~word & kHighBits;
}

// True when some byte of the eight needs attention. Exact for the word as a
// whole, which is all the fast path needs.
inline bool WordNeedsAttention(uint64_t word) {
  const uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighBits;
  return (word & kHighBits) | below_space | HasZeroByte(word ^ (kOnes * '"')) |
         HasZeroByte(word ^ (kOnes * '\\')) | HasZeroByte(word ^ (kOnes * '<'));
}

// Index of the first byte at or after `i` that needs attention, or `size`.
size_t SkipPlainBytes(const char* data, size_t size, size_t i) {
  while (size - i >= 8) {
    uint64_t word;
    memcpy(&word, data + i, 8);
    if (WordNeedsAttention(word))
      break;
    i += 8;
  }
  while (i < size && !kAttention.entries[static_cast<unsigned char>(data[i])])
    ++i;
  return i;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The escape of an ASCII byte that needs attention.
void AppendAsciiEscape(unsigned char c, std::string* out) {
  switch (c) {
    case '\b':
      out->append("\\b", 2);
      return;
    case '\t':
      out->append("\\t", 2);
      return;
    case '\n':
      out->append("\\n", 2);
      return;
    case '\f':
      out->append("\\f", 2);
      return;
    case '\r':
      out->append("\\r", 2);
      return;
    case '"':
      out->append("\\\"", 2);
      return;
    case '\\':
      out->append("\\\\", 2);
      return;
    case '<':
      out->append("\\u003C", 6);
      return;
    default: {
      // The other controls: "\u%04X".
      const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      out->append(escape, 6);
      return;
    }
  }
}

}  // namespace

bool EscapeJsonString(std::string_view text, bool put_in_quotes, std::string* out) {
  if (put_in_quotes)
    out->push_back('"');

  bool valid = true;
  const char* data = text.data();
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const size_t run_end = SkipPlainBytes(data, size, i);
    out->append(data + i, run_end - i);
    if (run_end == size)
      break;
    i = run_end;
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      AppendAsciiEscape(c, out);
      ++i;
      continue;
    }
    size_t last = i;
    int32_t code_point;
    if (!ReadUnicodeCharacter(data, size, &last, &code_point)) {
      out->append("\xEF\xBF\xBD", 3);
      valid = false;
    } else if (code_point == 0x2028) {
      out->append("\\u2028", 6);
    } else if (code_point == 0x2029) {
      out->append("\\u2029", 6);
    } else {
      // A well-formed sequence is already the code point's only UTF-8 form.
      out->append(data + i, last + 1 - i);
    }
    i = last + 1;
  }

  if (put_in_quotes)
    out->push_back('"');
  return valid;
}

}  // namespace base
