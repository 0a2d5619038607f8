// Building blocks shared by the URL canonicalisers: character classes,
// percent-escaping, UTF-8 reading, and the stages of host canonicalisation.
// Internal to the url library; callers use url/url_canon.h.

#ifndef URL_URL_CANON_INTERNAL_H_
#define URL_URL_CANON_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include "url/url_canon.h"
#include "url/url_parse.h"

namespace url {

// Classes of ASCII bytes, as bit flags; bytes of 0x80 and above are in none.
enum UrlCharClass : uint8_t {
  // Printable bytes a query keeps: 0x21..0x7E except '"', '#', ''', '<', '>'.
  kQueryChar = 1,
  // Bytes user info keeps: letters, digits and ! $ % & ( ) * + , - . _ ~.
  kUserInfoChar = 2,
  // Bytes an IPv4 text may hold: '.', hex digits, 'X' and 'x'.
  kIpv4Char = 4,
  kHexChar = 8,
  kDecChar = 16,
  kOctChar = 32,
};

// The output's length as a range offset (growth stops at 2^30 units, so it
// fits).
inline int32_t OutputPosition(const CanonicalBuffer<char>& output) {
  return static_cast<int32_t>(output.Length());
}

// Ends `range` (whose begin is set) at the output's length.
inline void CloseOutputRange(const CanonicalBuffer<char>& output, UrlComponent* range) {
  range->len = OutputPosition(output) - range->begin;
}

// Whether `c` is an ASCII byte of `char_class`.
bool IsCharOfClass(unsigned char c, UrlCharClass char_class);

// Letters, digits, '+', '-' and '.'.
bool IsSchemeChar(unsigned char c);

// The value of a hex digit (either case); `c` must be one.
int HexDigitValue(unsigned char c);

// Writes '%' and the byte's two upper-case hex digits.
void AppendPercentByte(unsigned char byte, CanonicalBuffer<char>* output);
void AppendPercentByte(unsigned char byte, CanonicalBuffer<char16_t>* output);

// Writes the UTF-8 form of `code_point`, every byte percent-escaped
// (U+00E9 gives "%C3%A9").
void AppendUtf8Escaped(int32_t code_point, CanonicalBuffer<char>* output);

// Reads the UTF-8 code point starting at text[*index] (*index < end) and
// leaves *index on its last byte. An ill-formed sequence gives U+FFFD and
// false (only its maximal invalid prefix is consumed).
bool ReadCodePointOrReplacement(const char* text, int32_t* index, int32_t end, int32_t* code_point);

// Copies the bytes of `char_class`, percent-escapes other ASCII bytes, and
// writes non-ASCII code points escaped as UTF-8 (ill-formed ones as U+FFFD).
void AppendEscapedExcept(const char* text,
                         int32_t length,
                         UrlCharClass char_class,
                         CanonicalBuffer<char>* output);

// A readable copy of text that failed canonicalisation: non-ASCII code points
// (UTF-8 or UTF-16; ill-formed ones as U+FFFD) escaped as UTF-8, controls,
// space and 0x7F escaped, everything else copied.
void AppendInvalidTextEscaped(const char* text,
                              int32_t begin,
                              int32_t end,
                              CanonicalBuffer<char>* output);
void AppendInvalidTextEscaped(const char16_t* text,
                              int32_t begin,
                              int32_t end,
                              CanonicalBuffer<char>* output);

// Writes `value` in decimal without leading zeros.
void AppendDecimal(uint32_t value, CanonicalBuffer<char>* output);

// Writes the path of a URL without hierarchy: bytes `must_escape` selects are
// read as UTF-8 code points and written escaped, the rest copied. An absent
// path writes nothing and gives an absent range. False when an escaped
// sequence was ill-formed (it is written as U+FFFD).
bool AppendOpaquePath(const char* text,
                      const UrlComponent& path,
                      bool (*must_escape)(unsigned char),
                      CanonicalBuffer<char>* output,
                      UrlComponent* out_path);

// Converts UTF-8 to UTF-16, writing U+FFFD for each ill-formed sequence.
// False when any sequence was ill-formed.
bool Utf8ToUtf16Lossy(const char* text, int32_t length, CanonicalBuffer<char16_t>* output);

// ---------------------------------------------------------------------------
// Host stages (in the order CanonicalizeHostPart runs them).

// Writes a host of 8-bit or 16-bit units byte by byte: "%XX" escapes decoded,
// 'A'..'Z' lower-cased, space and '*' escaped, forbidden bytes escaped (making
// the host invalid), bytes of 0x80 and above copied (the low 8 bits of a
// 16-bit unit). `*has_non_ascii` tells whether such a byte was written.
bool CanonicalizeAsciiHost(const char* host,
                           int32_t length,
                           CanonicalBuffer<char>* output,
                           bool* has_non_ascii);
bool CanonicalizeAsciiHost(const char16_t* host,
                           int32_t length,
                           CanonicalBuffer<char>* output,
                           bool* has_non_ascii);

// Writes a host that holds non-ASCII bytes or escapes: escapes decoded, then
// UTF-8 to UTF-16 and `CanonicalizeInternationalHost`. Ill-formed UTF-8 is
// written escaped and gives false.
bool CanonicalizeEncodedHost(const char* host,
                             int32_t length,
                             bool has_percent,
                             CanonicalBuffer<char>* output);

// Writes a UTF-16 host converted to ASCII through IDNA. A host above 1265
// units after escaping, or one the conversion rejects, is written escaped and
// gives false.
bool CanonicalizeInternationalHost(const char16_t* host,
                                   int32_t length,
                                   CanonicalBuffer<char>* output);

// The UTS #46 ToASCII conversion of `text` into `output` (replacing its
// content). Empty labels, over-long labels or names and misplaced hyphens are
// accepted; every other error, and an empty result, gives false.
bool HostToAsciiIdna(const char16_t* text, int32_t length, CanonicalBuffer<char16_t>* output);

}  // namespace url

#endif  // URL_URL_CANON_INTERNAL_H_
