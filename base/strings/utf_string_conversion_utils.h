// Reading and writing one Unicode code point at a time in UTF-8 and UTF-16 text.
//
// The building blocks of the JSON reader and writer and of URL canonicalisation,
// which walk text themselves. A code point is an int32_t; -1 stands for an
// ill-formed sequence. Whole-string conversion lives in utf_string_conversions.h.

#ifndef BASE_STRINGS_UTF_STRING_CONVERSION_UTILS_H_
#define BASE_STRINGS_UTF_STRING_CONVERSION_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

// True for 0 to U+D7FF and U+E000 to U+10FFFF: surrogate values, negative
// values and values above U+10FFFF are not code points of any text.
constexpr bool IsValidCodepoint(int32_t code_point) {
  return (code_point >= 0 && code_point < 0xD800) ||
         (code_point >= 0xE000 && code_point <= 0x10FFFF);
}

// Reads the UTF-8 sequence that starts at src[*char_index] (which must lie
// inside the text). Follows the maximal-subpart rule: the lead byte and every
// following byte still acceptable at its place are consumed, and the first byte
// that breaks the sequence is left for the next read. On return *char_index
// names the last byte consumed (step on by adding 1) and *code_point holds the
// code point, or -1 for an ill-formed sequence; the result is false exactly
// then. Overlong forms, encoded surrogates and values above U+10FFFF are
// ill-formed. An index outside the text stops the process.
bool ReadUnicodeCharacter(const char* src, size_t src_len, size_t* char_index, int32_t* code_point);

// Reads the UTF-16 code point at src[*char_index] (which must lie inside the
// text). A surrogate pair gives one supplementary code point and leaves
// *char_index on the trail unit. A lone or unpaired surrogate gives false and
// leaves both *char_index and *code_point untouched. An index outside the text
// stops the process.
bool ReadUnicodeCharacter(const char16_t* src,
                          size_t src_len,
                          size_t* char_index,
                          int32_t* code_point);

// Appends the UTF-8 form of `code_point` (1 to 4 bytes) to `output` and returns
// the number of bytes appended. The code point is not validated: pass valid
// ones (see IsValidCodepoint).
size_t WriteUnicodeCharacter(int32_t code_point, std::string* output);

}  // namespace base

#endif  // BASE_STRINGS_UTF_STRING_CONVERSION_UTILS_H_
