/*
 * Formats printf-style UTF-16 text into a caller's fixed-size buffer. StringCchPrintfW gathers its
 * arguments and hands them to StringCchVPrintfW, which checks the buffer and runs Format over a
 * copy of them into an Output capped at dest_size - 1 characters. Format reads each % conversion
 * into a Spec of flags, width, precision and length. It then passes numbers to AppendNumber and
 * text to AppendText, both of which pad through Pad. Output too long for the buffer is cut and
 * reported as STRSAFE_E_INSUFFICIENT_BUFFER, while a format that cannot be read leaves an empty
 * string.
 */
#include "winsys/strsafe/strsafe.h"

#include <cstdint>
#include <string>

namespace winsys {
namespace {

// The formatted text, kept only up to `limit` characters; what goes beyond
// is counted as cut, never stored, so a huge width costs nothing.
class Output {
 public:
  explicit Output(size_t limit) : limit_(limit) {}

  void Append(char16_t c, size_t count = 1) {
    // room never underflows because text_ is never let grow past limit_; once it is full, room is
    // 0 and every later append only sets cut_.
    const size_t room = limit_ - text_.size();
    if (count > room) {
      cut_ = true;
      count = room;
    }
    text_.append(count, c);
  }
  void Append(std::u16string_view text) {
    const size_t room = limit_ - text_.size();
    if (text.size() > room) {
      cut_ = true;
      text = text.substr(0, room);
    }
    text_.append(text);
  }

  const std::u16string& text() const { return text_; }
  bool cut() const { return cut_; }

 private:
  const size_t limit_;
  std::u16string text_;
  bool cut_ = false;
};

enum class Length { kInt, kChar, kShort, kLong32, kLong64, kPointer };

struct Spec {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  size_t width = 0;
  bool has_precision = false;
  size_t precision = 0;
  Length length = Length::kInt;
};

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Reads a decimal count; false when it exceeds the largest buffer.
bool ReadCount(const char16_t*& p, size_t* value) {
  size_t count = 0;
  while (IsDigit(*p)) {
    // The check runs after each digit, so a long run of digits stops as soon as the count passes
    // STRSAFE_MAX_CCH, before size_t could overflow.
    count = count * 10 + static_cast<size_t>(*p - u'0');
    if (count > STRSAFE_MAX_CCH)
      return false;
    ++p;
  }
  *value = count;
  return true;
}

void Pad(Output* out, const Spec& spec, size_t length, bool before) {
  // Pads on the left when called with before = true and not left-justified, otherwise on the
  // right. For example, width 5 and "ab" right-justified gives three spaces then "ab", and the
  // second call adds nothing.
  if (spec.width > length && spec.left != before)
    out->Append(u' ', spec.width - length);
}

void AppendText(Output* out, const Spec& spec, std::u16string_view text) {
  // A precision limits the characters taken from the text, e.g. "%.2s" with "hello" gives "he".
  if (spec.has_precision && text.size() > spec.precision)
    text = text.substr(0, spec.precision);
  Pad(out, spec, text.size(), true);
  out->Append(text);
  Pad(out, spec, text.size(), false);
}

void AppendNumber(Output* out,
                  const Spec& spec,
                  uint64_t magnitude,
                  bool negative,
                  unsigned base,
                  bool upper) {
  const char16_t* digits_of = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
  std::u16string digits;
  for (uint64_t v = magnitude; v != 0; v /= base)
    digits.insert(digits.begin(), digits_of[v % base]);
  // With a precision, zero stays empty when the precision is 0 ("%.0d" prints nothing) and short
  // numbers are zero-filled, e.g. "%.4d" with 7 gives "0007".
  if (spec.has_precision) {
    if (digits.size() < spec.precision)
      digits.insert(0, spec.precision - digits.size(), u'0');
  } else if (digits.empty()) {
    digits = u"0";
  }

  std::u16string prefix;
  if (negative)
    prefix = u"-";
  else if (spec.plus && base == 10)
    prefix = u"+";
  else if (spec.space && base == 10)
    prefix = u" ";
  // '#' adds "0x"/"0X" for hex or a leading 0 for octal, only for non-zero values; for example
  // "%#o" with 8 gives "010", and an octal number that already starts with 0 from its precision is
  // left alone.
  if (spec.alternate && magnitude != 0) {
    if (base == 16)
      prefix += upper ? u"0X" : u"0x";
    else if (base == 8 && digits.front() != u'0')
      digits.insert(digits.begin(), u'0');
  }

  const size_t length = prefix.size() + digits.size();
  // Zero padding goes between the sign or prefix and the digits, and is not used when
  // left-justifying or with a precision. For example "%#08x" with 255 gives prefix "0x", four
  // zeros, then "ff": "0x0000ff".
  if (spec.zero && !spec.left && !spec.has_precision && spec.width > length) {
    out->Append(prefix);
    out->Append(u'0', spec.width - length);
    out->Append(digits);
    return;
  }
  Pad(out, spec, length, true);
  out->Append(prefix);
  out->Append(digits);
  Pad(out, spec, length, false);
}

int64_t SignedArgument(Length length, va_list& arguments) {
  switch (length) {
    case Length::kChar:
      // char and short arguments arrive promoted to int, so an int is read and then narrowed;
      // "%hhd" with 200 gives -56.
      return static_cast<signed char>(va_arg(arguments, int));
    case Length::kShort:
      return static_cast<int16_t>(va_arg(arguments, int));
    case Length::kLong64:
      return va_arg(arguments, long long);
    case Length::kPointer:
      return va_arg(arguments, ptrdiff_t);
    case Length::kInt:
    case Length::kLong32:
      break;
  }
  // 'l' is treated as 32 bits, read as int like the plain case.
  return va_arg(arguments, int);
}

uint64_t UnsignedArgument(Length length, va_list& arguments) {
  switch (length) {
    case Length::kChar:
      return static_cast<uint8_t>(va_arg(arguments, unsigned));
    case Length::kShort:
      return static_cast<uint16_t>(va_arg(arguments, unsigned));
    case Length::kLong64:
      return va_arg(arguments, unsigned long long);
    case Length::kPointer:
      return va_arg(arguments, size_t);
    case Length::kInt:
    case Length::kLong32:
      break;
  }
  return va_arg(arguments, unsigned);
}

// Formats `format` into `out`; false for a format that cannot be read.
bool Format(const char16_t* format, va_list& arguments, Output* out) {
  for (const char16_t* p = format; *p; ++p) {
    if (*p != u'%') {
      out->Append(*p);
      continue;
    }
    ++p;
    // After a '%' at the very end, p points at the terminator, which falls to the default case and
    // fails before the loop could step past the end.
    if (*p == u'%') {
      out->Append(u'%');
      continue;
    }

    Spec spec;
    for (;; ++p) {
      if (*p == u'-')
        spec.left = true;
      else if (*p == u'0')
        spec.zero = true;
      else if (*p == u'+')
        spec.plus = true;
      else if (*p == u' ')
        spec.space = true;
      else if (*p == u'#')
        spec.alternate = true;
      else
        break;
    }
    // A '*' width comes from the arguments; a negative one means left-justify with its absolute
    // value, and INT32_MIN maps to INT32_MAX because negating it would overflow.
    if (*p == u'*') {
      int width = va_arg(arguments, int);
      if (width < 0) {
        spec.left = true;
        width = width == INT32_MIN ? INT32_MAX : -width;
      }
      spec.width = static_cast<size_t>(width);
      ++p;
    } else if (!ReadCount(p, &spec.width)) {
      return false;
    }
    if (*p == u'.') {
      ++p;
      spec.has_precision = true;
      if (*p == u'*') {
        int precision = va_arg(arguments, int);
        // A negative '*' precision is treated as if no precision were given.
        spec.has_precision = precision >= 0;
        spec.precision = precision >= 0 ? static_cast<size_t>(precision) : 0;
        ++p;
      } else if (!ReadCount(p, &spec.precision)) {
        return false;
      }
    }

    bool narrow = false;
    // Only a single 'h' sets narrow, which makes %hc and %hs take narrow chars; "hh" only narrows
    // integers.
    if (p[0] == u'h' && p[1] == u'h') {
      spec.length = Length::kChar;
      p += 2;
    } else if (p[0] == u'h') {
      spec.length = Length::kShort;
      narrow = true;
      ++p;
    } else if (p[0] == u'l' && p[1] == u'l') {
      spec.length = Length::kLong64;
      p += 2;
    } else if (p[0] == u'l') {
      spec.length = Length::kLong32;
      ++p;
    } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      spec.length = Length::kLong64;
      p += 3;
    } else if (p[0] == u'I' || p[0] == u'z') {
      spec.length = Length::kPointer;
      ++p;
    }

    switch (*p) {
      case u'd':
      case u'i': {
        const int64_t value = SignedArgument(spec.length, arguments);
        // Subtracting from unsigned zero gives the magnitude even for INT64_MIN, whose negation as
        // a signed value would overflow.
        const uint64_t magnitude =
            value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        AppendNumber(out, spec, magnitude, value < 0, 10, false);
        break;
      }
      case u'u':
        AppendNumber(out, spec, UnsignedArgument(spec.length, arguments), false, 10, false);
        break;
      case u'x':
      case u'X':
        AppendNumber(out, spec, UnsignedArgument(spec.length, arguments), false, 16, *p == u'X');
        break;
      case u'o':
        AppendNumber(out, spec, UnsignedArgument(spec.length, arguments), false, 8, false);
        break;
      case u'c': {
        const int value = va_arg(arguments, int);
        const char16_t c = narrow ? static_cast<char16_t>(static_cast<unsigned char>(value))
                                  : static_cast<char16_t>(value);
        AppendText(out, spec, std::u16string_view(&c, 1));
        break;
      }
      case u's':
        if (narrow) {
          const char* text = va_arg(arguments, const char*);
          std::u16string wide;
          // Narrow text is widened byte by byte, each byte taken as one character, and a null
          // pointer prints as "(null)".
          for (const char* t = text ? text : "(null)"; *t; ++t)
            wide.push_back(static_cast<unsigned char>(*t));
          AppendText(out, spec, wide);
        } else {
          const char16_t* text = va_arg(arguments, const char16_t*);
          AppendText(out, spec, text ? text : u"(null)");
        }
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

HRESULT StringCchVPrintfW(char16_t* dest,
                          size_t dest_size,
                          const char16_t* format,
                          va_list arguments) {
  // dest_size counts the terminator, so 0 leaves no room even for it; in that case, or with a null
  // dest, nothing is written.
  if (!dest || dest_size == 0 || dest_size > STRSAFE_MAX_CCH)
    return STRSAFE_E_INVALID_PARAMETER;
  if (!format) {
    dest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  // One character is kept for the terminator, so with dest_size 4 and "hello" the buffer receives
  // "hel" and the result is STRSAFE_E_INSUFFICIENT_BUFFER.
  Output out(dest_size - 1);
  va_list copy;
  // Format reads from a copy, so the caller's argument list is not consumed by this call.
  va_copy(copy, arguments);
  const bool read = Format(format, copy, &out);
  va_end(copy);
  if (!read) {
    dest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  const std::u16string& text = out.text();
  // The text, cut or not, is copied and terminated; a cut is reported only through the return
  // value.
  text.copy(dest, text.size());
  dest[text.size()] = 0;
  return out.cut() ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT StringCchPrintfW(char16_t* dest, size_t dest_size, const char16_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  HRESULT hr = StringCchVPrintfW(dest, dest_size, format, arguments);
  va_end(arguments);
  return hr;
}

}  // namespace winsys
