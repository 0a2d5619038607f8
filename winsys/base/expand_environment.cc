#include "winsys/base/expand_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

extern char** environ;

namespace winsys {
namespace {

// UTF-8 of a variable name; nothing for text that is not valid UTF-16.
std::optional<std::string> NameToUtf8(std::u16string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c == 0 || c == '=')
      return std::nullopt;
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

// UTF-16 of a value; malformed UTF-8 sequences become U+FFFD.
std::u16string ValueToUtf16(std::string_view text) {
  constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  std::u16string out;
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

bool EqualsAsciiIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z')
      x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z')
      y = static_cast<char>(y - 32);
    if (x != y)
      return false;
  }
  return true;
}

std::optional<std::u16string> LookUp(std::u16string_view name) {
  if (name.empty())
    return std::nullopt;
  const std::optional<std::string> narrow = NameToUtf8(name);
  if (!narrow)
    return std::nullopt;
  if (const char* value = std::getenv(narrow->c_str()))
    return ValueToUtf16(value);
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals && EqualsAsciiIgnoreCase(std::string_view(*entry, equals - *entry), *narrow))
      return ValueToUtf16(equals + 1);
  }
  if (EqualsAsciiIgnoreCase(*narrow, "SystemRoot") || EqualsAsciiIgnoreCase(*narrow, "windir"))
    return u"C:\\Windows";
  return std::nullopt;
}

}  // namespace

DWORD ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination, DWORD size) {
  if (!source || (!destination && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view text(source);
  std::u16string expanded;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find(u'%', i);
    if (open == std::u16string_view::npos) {
      expanded.append(text.substr(i));
      break;
    }
    expanded.append(text.substr(i, open - i));
    const size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {
      expanded.append(text.substr(open));
      break;
    }
    if (std::optional<std::u16string> value = LookUp(text.substr(open + 1, close - open - 1)))
      expanded.append(*value);
    else
      expanded.append(text.substr(open, close - open + 1));
    i = close + 1;
  }
  const size_t needed = expanded.size() + 1;
  if (needed > 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (needed <= size) {
    std::memcpy(destination, expanded.data(), expanded.size() * sizeof(char16_t));
    destination[expanded.size()] = u'\0';
  }
  return static_cast<DWORD>(needed);
}

}  // namespace winsys
