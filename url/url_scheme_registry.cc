/*
 * Holds the fixed table of standard schemes and answers two questions about scheme names.
 * `GetStandardSchemeKind` walks the table from the single `GetInstance` object in order, compares
 * the given range with each name ignoring ASCII case, and returns the kind of the first match;
 * `IsStandardScheme` is the same lookup without the kind. `DefaultPortForScheme` does not use the
 * table: it switches on the length and compares bytes exactly, so only lower-case names get a
 * port.
 */
#include "url/url_scheme_registry.h"

#include <string.h>

namespace url {

namespace {

constexpr StandardScheme kStandardSchemes[] = {
    {"https", SchemeKind::kWithUserInfoHostAndPort},
    {"http", SchemeKind::kWithUserInfoHostAndPort},
    {"file", SchemeKind::kWithHostOnly},
    {"ftp", SchemeKind::kWithUserInfoHostAndPort},
    {"wss", SchemeKind::kWithUserInfoHostAndPort},
    {"ws", SchemeKind::kWithUserInfoHostAndPort},
    {"filesystem", SchemeKind::kWithoutAuthority},
};

constexpr char ToLowerAsciiByte(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lengths are compared first, so "htt" or "httpx" against "http" fail before any byte is read.
// Bytes outside 'A' to 'Z' are compared as they are.
bool EqualsIgnoringAsciiCase(const char* text, int32_t length, std::string_view other) {
  if (static_cast<size_t>(length) != other.size())
    return false;
  for (int32_t i = 0; i < length; ++i) {
    if (ToLowerAsciiByte(text[i]) != ToLowerAsciiByte(other[i]))
      return false;
  }
  return true;
}

}  // namespace

UrlSchemeRegistry::UrlSchemeRegistry() = default;

const UrlSchemeRegistry& UrlSchemeRegistry::GetInstance() {
  // Built once by the first caller and deliberately never destroyed, so that
  // lookups during process exit stay safe.
  static const UrlSchemeRegistry* const instance = new UrlSchemeRegistry();
  return *instance;
}

std::span<const StandardScheme> UrlSchemeRegistry::standard_schemes() const {
  return kStandardSchemes;
}

bool GetStandardSchemeKind(const char* text, const UrlComponent& scheme, SchemeKind* kind) {
  // An absent or empty range returns false before the table is searched. `kind` is written only on
  // a match and only when it is non-null.
  if (!scheme.is_nonempty())
    return false;
  for (const StandardScheme& entry : UrlSchemeRegistry::GetInstance().standard_schemes()) {
    if (EqualsIgnoringAsciiCase(text + scheme.begin, scheme.len, entry.scheme)) {
      if (kind)
        *kind = entry.kind;
      return true;
    }
  }
  return false;
}

bool IsStandardScheme(const char* text, const UrlComponent& scheme) {
  return GetStandardSchemeKind(text, scheme, nullptr);
}

int32_t DefaultPortForScheme(const char* scheme, int32_t length) {
  // Switching on the length first means `memcmp` never reads more bytes than `length`. The
  // comparison is exact, so "HTTP" (length 4) fails against "http" and gives `kPortUnspecified`.
  switch (length) {
    case 2:
      if (!memcmp(scheme, "ws", 2))
        return 80;
      break;
    case 3:
      if (!memcmp(scheme, "ftp", 3))
        return 21;
      if (!memcmp(scheme, "wss", 3))
        return 443;
      break;
    case 4:
      if (!memcmp(scheme, "http", 4))
        return 80;
      break;
    case 5:
      if (!memcmp(scheme, "https", 5))
        return 443;
      break;
  }
  return kPortUnspecified;
}

}  // namespace url
