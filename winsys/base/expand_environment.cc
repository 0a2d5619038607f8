/*
 * Expands "%NAME%" references by scanning for pairs of percent signs and handing each name between
 * them to LookUp. LookUp tries getenv, then a case-insensitive walk of environ, then a fallback
 * for SystemRoot and windir. Unknown names and an unpaired "%" are copied unchanged into one
 * growing string, which is copied out only when it fits with its NUL.
 */
#include "winsys/base/expand_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "winsys/base/text_util.h"

extern char** environ;

namespace winsys {
namespace {

// UTF-8 of a variable name; nothing for a name that no variable can have.
std::optional<std::string> NameToUtf8(std::u16string_view name) {
  // An "=" would split an environ entry, and a NUL would cut the string getenv receives. Such
  // names, and ill-formed UTF-16 such as a lone surrogate, are rejected rather than converted, so
  // they never match.
  if (name.find(u'=') != std::u16string_view::npos ||
      name.find(u'\0') != std::u16string_view::npos || !IsWellFormedUtf16(name)) {
    return std::nullopt;
  }
  return Utf16ToUtf8(name);
}

std::optional<std::u16string> LookUp(std::u16string_view name) {
  // Covers "%%": the empty name finds nothing, so both signs stay.
  if (name.empty())
    return std::nullopt;
  const std::optional<std::string> narrow = NameToUtf8(name);
  if (!narrow)
    return std::nullopt;
  if (const char* value = std::getenv(narrow->c_str()))
    return Utf8ToUtf16(value);
  // The exact-case getenv missed, so each "NAME=value" entry is compared up to its first "="
  // ignoring ASCII case; the first match wins.
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals && EqualsAsciiIgnoringCase(std::string_view(*entry, equals - *entry), *narrow))
      return Utf8ToUtf16(equals + 1);
  }
  if (EqualsAsciiIgnoringCase(*narrow, "SystemRoot") || EqualsAsciiIgnoringCase(*narrow, "windir"))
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
    // For "50% of %X" the name is " of ", which is unknown, so "% of %" is kept and the remaining
    // "X" is copied as plain text.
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
  // The count is returned as a DWORD, so a result past 32 bits is refused rather than truncated.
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
