// Conversion between UTF-8 byte strings and UTF-16 wide strings.
//
// Conversions never fail and never stop on bad input: each maximal ill-formed
// UTF-8 subpart and each lone surrogate becomes U+FFFD. The reporting forms
// also tell whether the whole input was valid. Lengths are explicit, so an
// embedded NUL is converted like any other character. Use the ASCII forms only
// for text known to be ASCII; they do not check.
//
// Streaming wide text to a byte stream is in utf_ostream_operators.h.

#ifndef BASE_STRINGS_UTF_STRING_CONVERSIONS_H_
#define BASE_STRINGS_UTF_STRING_CONVERSIONS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Converts UTF-8 to UTF-16, replacing ill-formed input with U+FFFD.
[[nodiscard]] std::u16string Utf8ToWide(std::string_view utf8);

// Replaces the content of `output` with the UTF-16 form of src[0, src_len).
// Returns true when the whole input was valid UTF-8, false when anything was
// replaced with U+FFFD. A null `src` with a non-zero length stops the process.
bool Utf8ToWide(const char* src, size_t src_len, std::u16string* output);

// Converts UTF-16 to UTF-8, replacing each lone surrogate with U+FFFD.
[[nodiscard]] std::string WideToUtf8(std::u16string_view wide);

// Replaces the content of `output` with the UTF-8 form of src[0, src_len).
// Returns true when the input held no lone surrogate. A null `src` with a
// non-zero length stops the process.
bool WideToUtf8(const char16_t* src, size_t src_len, std::string* output);

// Widens each byte to one unit. The input must be ASCII; it is not checked.
[[nodiscard]] std::u16string AsciiToWide(std::string_view ascii);

// Keeps the low byte of each unit. The input must be ASCII; it is not checked.
[[nodiscard]] std::string WideToAscii(std::u16string_view wide);

// True when no byte has its top bit set; true for empty text.
bool IsAscii(std::string_view text);

// True when every unit is below 0x80; true for empty text.
bool IsAscii(std::u16string_view text);

}  // namespace base

#endif  // BASE_STRINGS_UTF_STRING_CONVERSIONS_H_
