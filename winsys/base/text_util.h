// Text helpers for the stand-in's own code, where text crosses between the
// platform's UTF-16 and the bytes of Linux (environment variables, program
// arguments and output): UTF-8 <-> UTF-16 conversion and ASCII
// case-insensitive comparison.
//
// The conversions never fail: what has no form in the other encoding becomes
// U+FFFD. Code that must refuse such text instead (a name that would reach
// another object once replaced) checks it with IsWellFormedUtf16 first.

#ifndef WINSYS_BASE_TEXT_UTIL_H_
#define WINSYS_BASE_TEXT_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace winsys {

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16. A byte that does not start a well-formed sequence (a
// stray or missing continuation byte, an overlong form, an encoded surrogate,
// a code point past U+10FFFF) becomes one U+FFFD, and reading goes on at the
// next byte.
std::u16string Utf8ToUtf16(std::string_view text);

// Whether `text` holds no lone surrogate.
bool IsWellFormedUtf16(std::u16string_view text);

// Whether `a` and `b` are equal when ASCII letters are compared without
// regard to case; other bytes must match exactly.
bool EqualsAsciiIgnoringCase(std::string_view a, std::string_view b);

// Implementation.

namespace text_internal {

inline bool IsLeadSurrogate(uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

inline bool IsTrailSurrogate(uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point at text[*i], a surrogate pair taken whole (and `*i` moved
// onto its second unit); a lone surrogate is given as it is.
inline uint32_t CodePointAt(std::u16string_view text, size_t* i) {
  const uint32_t unit = text[*i];
  if (IsLeadSurrogate(unit) && *i + 1 < text.size() && IsTrailSurrogate(text[*i + 1])) {
    ++*i;
    return 0x10000 + ((unit - 0xD800) << 10) + (text[*i] - 0xDC00);
  }
  return unit;
}

inline char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace text_internal

inline std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text_internal::CodePointAt(text, &i);
    if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::u16string Utf8ToUtf16(std::string_view text) {
  constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t c = lead;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F;
      } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F;
      } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07;
      } else {
        out += u'\xFFFD';
        ++i;
        continue;
      }
    }
    bool valid = i + extra < text.size();
    for (size_t k = 1; valid && k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid || c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

inline bool IsWellFormedUtf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t c = text_internal::CodePointAt(text, &i);
    if (c >= 0xD800 && c <= 0xDFFF)
      return false;
  }
  return true;
}

inline bool EqualsAsciiIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (text_internal::AsciiUpper(a[i]) != text_internal::AsciiUpper(b[i]))
      return false;
  }
  return true;
}

}  // namespace winsys

#endif  // WINSYS_BASE_TEXT_UTIL_H_
