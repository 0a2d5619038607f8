/*
 * Checks the standard-scheme lookup with names in any ASCII case. It also checks the registry's
 * list size, order and single instance, and that default ports are given only for exact lower-case
 * canonical names.
 */
#include "url/url_scheme_registry.h"

#include <string.h>

#include "gtest/gtest.h"

namespace url {
namespace {

TEST(UrlSchemeRegistry, StandardSchemesAndKindsIgnoringCase) {
  struct Case {
    const char* scheme;
    bool standard;
    SchemeKind kind;
  };
  const Case kCases[] = {
      {"http", true, SchemeKind::kWithUserInfoHostAndPort},
      {"HTTPS", true, SchemeKind::kWithUserInfoHostAndPort},
      {"Ftp", true, SchemeKind::kWithUserInfoHostAndPort},
      {"ws", true, SchemeKind::kWithUserInfoHostAndPort},
      {"wss", true, SchemeKind::kWithUserInfoHostAndPort},
      {"file", true, SchemeKind::kWithHostOnly},
      {"filesystem", true, SchemeKind::kWithoutAuthority},
      {"mailto", false, SchemeKind::kWithoutAuthority},
      {"htt", false, SchemeKind::kWithoutAuthority},
      {"httpx", false, SchemeKind::kWithoutAuthority},
      {"files", false, SchemeKind::kWithoutAuthority},
      {"", false, SchemeKind::kWithoutAuthority},
  };
  for (const Case& c : kCases) {
    const UrlComponent range(0, strlen(c.scheme));
    EXPECT_EQ(c.standard, IsStandardScheme(c.scheme, range)) << c.scheme;
    // Starts at `kWithoutAuthority` because the lookup leaves `kind` untouched when no entry
    // matches. The non-standard rows therefore expect this value.
    SchemeKind kind = SchemeKind::kWithoutAuthority;
    EXPECT_EQ(c.standard, GetStandardSchemeKind(c.scheme, range, &kind)) << c.scheme;
    EXPECT_EQ(c.kind, kind) << c.scheme;
  }
  // A default-constructed range must give false without matching any entry.
  EXPECT_FALSE(IsStandardScheme("http", UrlComponent()));
  // Only the range counts, not what follows it.
  EXPECT_TRUE(IsStandardScheme("https://", UrlComponent(0, 4)));
}

TEST(UrlSchemeRegistry, ListOrderAndSingleInstance) {
  const auto schemes = UrlSchemeRegistry::GetInstance().standard_schemes();
  // Seven entries, with "https" first and "filesystem" last, as in the table in
  // url_scheme_registry.cc.
  ASSERT_EQ(7u, schemes.size());
  EXPECT_EQ("https", schemes[0].scheme);
  EXPECT_EQ("filesystem", schemes[6].scheme);
  EXPECT_EQ(&UrlSchemeRegistry::GetInstance(), &UrlSchemeRegistry::GetInstance());
}

TEST(DefaultPortForScheme, CanonicalSchemesOnlyCaseSensitive) {
  struct Case {
    const char* scheme;
    int32_t port;
  };
  // "HTTP" gives -1 because the comparison is byte for byte. "file" and "filesystem" are standard
  // schemes but have no default port.
  const Case kCases[] = {
      {"http", 80},       {"https", 443}, {"ws", 80},  {"wss", 443}, {"ftp", 21},    {"file", -1},
      {"filesystem", -1}, {"HTTP", -1},   {"foo", -1}, {"", -1},     {"gopher", -1},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.port, DefaultPortForScheme(c.scheme, strlen(c.scheme))) << c.scheme;
}

}  // namespace
}  // namespace url
