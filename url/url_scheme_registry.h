// The process-wide list of standard URL schemes and their default ports.
//
// A standard scheme gets the hierarchical parsing and canonicalisation rules
// (authority, dot-segment paths); its kind says which authority parts it has.
// The list is fixed ("https", "http", "file", "ftp", "wss", "ws",
// "filesystem"): nothing adds to it. It is built on first use from any thread
// and never destroyed.

#ifndef URL_URL_SCHEME_REGISTRY_H_
#define URL_URL_SCHEME_REGISTRY_H_

#include <stdint.h>

#include <span>
#include <string_view>

#include "url/url_parse.h"

namespace url {

// Which authority parts a standard scheme has.
enum class SchemeKind : int32_t {
  kWithUserInfoHostAndPort = 0,
  kWithHostAndPort = 1,
  kWithHostOnly = 2,
  kWithoutAuthority = 3,
};

// One entry of the standard-scheme list.
struct StandardScheme {
  std::string_view scheme;  // canonical, lower case
  SchemeKind kind;
};

// The standard-scheme list. Read-only after its one-time construction.
class UrlSchemeRegistry {
 public:
  // The process-wide instance, built by the first caller.
  static const UrlSchemeRegistry& GetInstance();

  UrlSchemeRegistry(const UrlSchemeRegistry&) = delete;
  UrlSchemeRegistry& operator=(const UrlSchemeRegistry&) = delete;

  // The entries, in lookup order.
  std::span<const StandardScheme> standard_schemes() const;

 private:
  UrlSchemeRegistry();
};

// Whether the scheme in `scheme` (ASCII case ignored) is standard. False for
// an absent or empty range.
bool IsStandardScheme(const char* text, const UrlComponent& scheme);

// Like IsStandardScheme, also giving the scheme's kind. `kind` may be null.
bool GetStandardSchemeKind(const char* text, const UrlComponent& scheme, SchemeKind* kind);

// Default port of a canonical (lower-case) scheme, compared byte for byte:
// 80 for "http" and "ws", 443 for "https" and "wss", 21 for "ftp", else
// kPortUnspecified (-1).
int32_t DefaultPortForScheme(const char* scheme, int32_t length);

}  // namespace url

#endif  // URL_URL_SCHEME_REGISTRY_H_
