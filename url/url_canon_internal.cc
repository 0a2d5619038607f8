/*
 * Shared helpers for URL canonicalisation: a compile-time table of ASCII character classes, plus
 * routines that percent-escape bytes, write code points as escaped UTF-8, read code points with
 * U+FFFD replacement and convert UTF-8 to UTF-16. Every appender only adds to the end of a
 * CanonicalBuffer, so callers open an output range before calling and close it afterwards. The
 * class table covers bytes below 0x80 only. The scanning routines read non-ASCII they must handle
 * as whole code points instead of looking it up.
 */
#include "url/url_canon_internal.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "base/strings/utf_string_conversion_utils.h"

namespace url {

namespace {

// A byte may carry several class bits. 'a' is a query, user info, hex and IPv4 byte, and '7' adds
// decimal and octal.
constexpr std::array<uint8_t, 128> MakeCharClassTable() {
  std::array<uint8_t, 128> table{};
  // Query bytes are printable ASCII minus '"', '#', '\'', '<' and '>'. Space, controls and DEL
  // carry no query bit and are escaped.
  for (int c = 0x21; c <= 0x7E; ++c) {
    if (c != '"' && c != '#' && c != '\'' && c != '<' && c != '>')
      table[c] |= kQueryChar;
  }
  for (int c = 0; c < 128; ++c) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (digit || lower || upper)
      table[c] |= kUserInfoChar;
    if (hex)
      table[c] |= kHexChar | kIpv4Char;
    if (digit)
      table[c] |= kDecChar;
    if (c >= '0' && c <= '7')
      table[c] |= kOctChar;
  }
  for (char c : {'!', '$', '%', '&', '(', ')', '*', '+', ',', '-', '.', '_', '~'})
    table[static_cast<unsigned char>(c)] |= kUserInfoChar;
  // 'x' and 'X' join the IPv4 class for hex-prefixed parts such as "0x12", and '.' separates the
  // parts.
  for (char c : {'.', 'X', 'x'})
    table[static_cast<unsigned char>(c)] |= kIpv4Char;
  return table;
}

constexpr std::array<uint8_t, 128> kCharClasses = MakeCharClassTable();

// Indexed by nibble and uppercase, so an escape comes out as "%3C", never "%3c".
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes that the fast block copy of long queries may take without looking at
// classes: a subset of the query class.
constexpr bool IsQueryBlockByte(unsigned char c) {
  // Starts at 0x24, above '"' and '#', and leaves out '\'', '<' and '>'. Every block byte is
  // therefore also a query byte, and copying it raw gives what the class check would.
  return c >= 0x24 && c <= 0x7E && c != '\'' && c != '<' && c != '>';
}

template <typename CHAR>
void AppendPercentByteTo(unsigned char byte, CanonicalBuffer<CHAR>* output) {
  // Example: 0x3C gives '%', kHexDigits[3] and kHexDigits[12], that is "%3C".
  output->PushBack('%');
  output->PushBack(static_cast<CHAR>(kHexDigits[byte >> 4]));
  output->PushBack(static_cast<CHAR>(kHexDigits[byte & 0xF]));
}

// Reads one UTF-16 code point at text[*index] (*index < end), leaving *index
// on its last unit; U+FFFD and false for an unpaired surrogate.
bool ReadUtf16CodePointOrReplacement(const char16_t* text,
                                     int32_t* index,
                                     int32_t end,
                                     int32_t* code_point) {
  size_t position = static_cast<size_t>(*index);
  if (!base::ReadUnicodeCharacter(text, static_cast<size_t>(end), &position, code_point)) {
    *code_point = 0xFFFD;
    return false;
  }
  *index = static_cast<int32_t>(position);
  return true;
}

template <typename CHAR>
void AppendInvalidTextEscapedTo(const CHAR* text,
                                int32_t begin,
                                int32_t end,
                                CanonicalBuffer<char>* output) {
  // ASCII is escaped only if it is a control, space or DEL. '%' and delimiters are copied, so the
  // text stays readable while non-ASCII becomes escaped UTF-8.
  for (int32_t i = begin; i < end; ++i) {
    const uint32_t unit = static_cast<std::make_unsigned_t<CHAR>>(text[i]);
    if (unit >= 0x80) {
      int32_t code_point;
      if constexpr (sizeof(CHAR) == 1)
        ReadCodePointOrReplacement(text, &i, end, &code_point);
      else
        ReadUtf16CodePointOrReplacement(text, &i, end, &code_point);
      AppendUtf8Escaped(code_point, output);
    } else if (unit < 0x21 || unit == 0x7F) {
      AppendPercentByte(static_cast<unsigned char>(unit), output);
    } else {
      output->PushBack(static_cast<char>(unit));
    }
  }
}

}  // namespace

bool IsCharOfClass(unsigned char c, UrlCharClass char_class) {
  return c < 0x80 && (kCharClasses[c] & char_class) != 0;
}

bool IsSchemeChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Expects a hex digit. Anything that is neither a digit nor a-f is computed as if it were A-F, so
// callers check with the hex class first.
int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return c - 'A' + 10;
}

void AppendPercentByte(unsigned char byte, CanonicalBuffer<char>* output) {
  AppendPercentByteTo(byte, output);
}

void AppendPercentByte(unsigned char byte, CanonicalBuffer<char16_t>* output) {
  AppendPercentByteTo(byte, output);
}

// Encodes the code point as UTF-8 and escapes each byte. Example: U+00E9 gives 0xC0|3 = 0xC3 and
// 0x80|0x29 = 0xA9, that is "%C3%A9". A code point at or below 0x7F is escaped as its single byte.
void AppendUtf8Escaped(int32_t code_point, CanonicalBuffer<char>* output) {
  const uint32_t cp = static_cast<uint32_t>(code_point);
  if (cp <= 0x7F) {
    AppendPercentByte(static_cast<unsigned char>(cp), output);
  } else if (cp < 0x800) {
    AppendPercentByte(static_cast<unsigned char>(0xC0 | (cp >> 6)), output);
    AppendPercentByte(static_cast<unsigned char>(0x80 | (cp & 0x3F)), output);
  } else if (cp < 0x10000) {
    AppendPercentByte(static_cast<unsigned char>(0xE0 | (cp >> 12)), output);
    AppendPercentByte(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)), output);
    AppendPercentByte(static_cast<unsigned char>(0x80 | (cp & 0x3F)), output);
  } else {
    AppendPercentByte(static_cast<unsigned char>(0xF0 | ((cp >> 18) & 0x07)), output);
    AppendPercentByte(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)), output);
    AppendPercentByte(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)), output);
    AppendPercentByte(static_cast<unsigned char>(0x80 | (cp & 0x3F)), output);
  }
}

bool ReadCodePointOrReplacement(const char* text,
                                int32_t* index,
                                int32_t end,
                                int32_t* code_point) {
  size_t position = static_cast<size_t>(*index);
  const bool ok = base::ReadUnicodeCharacter(text, static_cast<size_t>(end), &position, code_point);
  *index = static_cast<int32_t>(position);
  if (!ok)
    *code_point = 0xFFFD;
  return ok;
}

void AppendEscapedExcept(const char* text,
                         int32_t length,
                         UrlCharClass char_class,
                         CanonicalBuffer<char>* output) {
  int32_t i = 0;
  // Example: 50 query bytes that are all letters. The block loop copies 16, 32 and then 48 bytes,
  // stops because 48 + 16 > 50, and the byte loop handles the last 2.
  if (char_class == kQueryChar && length >= 50) {
    int32_t run = 0;
    while (run + 16 <= length && std::all_of(text + run, text + run + 16, [](char c) {
             return IsQueryBlockByte(static_cast<unsigned char>(c));
           })) {
      run += 16;
    }
    // If a block holds any other byte the copy stops before that block, possibly copying nothing.
    output->Append(text, static_cast<size_t>(run));
    i = run;
  }
  for (; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      int32_t code_point;
      ReadCodePointOrReplacement(text, &i, length, &code_point);
      AppendUtf8Escaped(code_point, output);
    } else if (kCharClasses[c] & char_class) {
      output->PushBack(static_cast<char>(c));
    } else {
      AppendPercentByte(c, output);
    }
  }
}

void AppendInvalidTextEscaped(const char* text,
                              int32_t begin,
                              int32_t end,
                              CanonicalBuffer<char>* output) {
  AppendInvalidTextEscapedTo(text, begin, end, output);
}

void AppendInvalidTextEscaped(const char16_t* text,
                              int32_t begin,
                              int32_t end,
                              CanonicalBuffer<char>* output) {
  AppendInvalidTextEscapedTo(text, begin, end, output);
}

// Digits are produced lowest first and written in reverse. 8080 gives "0808" in digits and "8080"
// in the output. Ten slots hold the longest uint32_t, 4294967295.
void AppendDecimal(uint32_t value, CanonicalBuffer<char>* output) {
  char digits[10];
  int32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0)
    output->PushBack(digits[--count]);
}

// must_escape decides per byte. An escaped byte is read as a code point, so an escaped non-ASCII
// sequence comes out as its full escaped UTF-8. The result is false if any such read met
// ill-formed UTF-8, but everything is still written.
bool AppendOpaquePath(const char* text,
                      const UrlComponent& path,
                      bool (*must_escape)(unsigned char),
                      CanonicalBuffer<char>* output,
                      UrlComponent* out_path) {
  if (!path.is_present()) {
    out_path->reset();
    return true;
  }
  bool well_formed = true;
  out_path->begin = OutputPosition(*output);
  const int32_t end = path.end();
  for (int32_t i = path.begin; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (must_escape(c)) {
      int32_t code_point;
      well_formed &= ReadCodePointOrReplacement(text, &i, end, &code_point);
      AppendUtf8Escaped(code_point, output);
    } else {
      output->PushBack(static_cast<char>(c));
    }
  }
  CloseOutputRange(*output, out_path);
  return well_formed;
}

// ASCII passes unchanged and every other sequence becomes its code point, with U+FFFD for
// ill-formed input. The result is false if any replacement happened.
bool Utf8ToUtf16Lossy(const char* text, int32_t length, CanonicalBuffer<char16_t>* output) {
  bool ok = true;
  for (int32_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      output->PushBack(c);
      continue;
    }
    int32_t code_point;
    if (!ReadCodePointOrReplacement(text, &i, length, &code_point))
      ok = false;
    if (code_point <= 0xFFFF) {
      output->PushBack(static_cast<char16_t>(code_point));
    } else {
      // Above U+FFFF a surrogate pair is written. U+1F600 gives (0x1F600 >> 10) + 0xD7C0 = 0xD83D
      // and 0xDC00 | 0x200 = 0xDE00.
      output->PushBack(static_cast<char16_t>((code_point >> 10) + 0xD7C0));
      output->PushBack(static_cast<char16_t>(0xDC00 | (code_point & 0x3FF)));
    }
  }
  return ok;
}

}  // namespace url
