#include <string>

#include "gtest/gtest.h"
#include "url/url_canon.h"
#include "url/url_canon_internal.h"

namespace url {
namespace {

struct HostResult {
  std::string text;
  bool valid;
  UrlComponent range;
};

HostResult CanonicalHost(const std::string& host) {
  InlineCanonicalBuffer<char, 16> out;
  out.Append("//", 2);
  // The host is placed inside a larger text, as a parser would find it.
  const std::string text = "x@" + host + "/";
  HostResult result;
  result.valid = CanonicalizeHostPart(
      text.data(), UrlComponent(2, static_cast<int32_t>(host.size())), &out, &result.range);
  result.text = std::string(out.Data() + 2, out.Length() - 2);
  return result;
}

TEST(HostCanonTest, AsciiHosts) {
  struct Case {
    const char* input;
    const char* expected;
    bool valid;
  };
  const Case kCases[] = {
      {"MyHost", "myhost", true},
      {"www.Example.COM", "www.example.com", true},
      {"exa mple", "exa%20mple", true},
      {"a*b", "a%2Ab", true},
      {"a<b", "a%3Cb", false},
      {"%41", "a", true},
      {"%zz", "%25zz", false},
      {"a%2", "a%252", false},
      {"%2541", "%2541", false},
      {"a%2Fb", "a%2Fb", false},
      {"a@b", "a%40b", false},
      {"a\\b", "a%5Cb", false},
      {"a\x01"
       "b",
       "a%01b", false},
      {"!$&'()+,-.;=_`{}~", "!$&'()+,-.;=_`{}~", true},
      {"1:2", "1:2", false},
      {"[::1]", "[::1]", true},
      {"[0:0:0:0:0:0:0:1]", "[::1]", true},
      {"[::FFFF:1.2.3.4]", "[::ffff:102:304]", true},
      {"[1::2::3]", "[1::2::3]", false},
      {"[x]", "[x]", false},
      {"0x12.1", "18.0.0.1", true},
      {"1.2.3.4.", "1.2.3.4", true},
      {"%31.2.3.4", "1.2.3.4", true},
      {"0X7F.1", "127.0.0.1", true},
      {"08.1", "08.1", false},
      {"256.0.0.1", "256.0.0.1", false},
  };
  for (const Case& c : kCases) {
    const HostResult result = CanonicalHost(c.input);
    EXPECT_EQ(c.expected, result.text) << c.input;
    EXPECT_EQ(c.valid, result.valid) << c.input;
    EXPECT_EQ(UrlComponent(2, static_cast<int32_t>(result.text.size())), result.range) << c.input;
  }
}

TEST(HostCanonTest, InternationalHosts) {
  struct Case {
    const char* input;
    const char* expected;
    bool valid;
  };
  const Case kCases[] = {
      // Converted by the non-transitional rules: sharp s stays a letter.
      {"fa\xC3\x9F.de", "xn--fa-hia.de", true},
      {"B\xC3\x9C"
       "CHER.de",
       "xn--bcher-kva.de", true},
      {"%C3%BC", "xn--tda", true},
      {"\xE4\xBE\x8B\xE5\xAD\x90.\xE6\xB5\x8B\xE8\xAF\x95", "xn--fsqu00a.xn--0zwm56d", true},
      // Fullwidth forms map to ASCII; an ideographic full stop separates labels.
      {"\xEF\xBC\xA1\xE3\x80\x82"
       "com",
       "a.com", true},
      // Mapped to an address after conversion.
      {"\xEF\xBC\x91.2.3.4", "1.2.3.4", true},
      // A label mixing left-to-right and right-to-left letters breaks the bidi rule.
      {"a\xD7\x90", "a%D7%90", false},
      // Ill-formed UTF-8 is kept readable and refused.
      {"a\xFF"
       "b",
       "a%EF%BF%BDb", false},
      {"%C3%28", "%EF%BF%BD(", false},
      // A forbidden byte inside an international name stays forbidden.
      {"\xC3\xA9<x", "xn--%3Cx-9oa", false},
      // Length and hyphen rules of host names are not enforced.
      {"\xC3\xA9.-a-", "xn--9ca.-a-", true},
      {"\xC3\xA9..a", "xn--9ca..a", true},
  };
  for (const Case& c : kCases) {
    const HostResult result = CanonicalHost(c.input);
    EXPECT_EQ(c.expected, result.text) << c.input;
    EXPECT_EQ(c.valid, result.valid) << c.input;
  }
}

TEST(HostCanonTest, OverlongInternationalHostIsRefusedBeforeConversion) {
  // Each "é" and "." is one UTF-16 unit; a space escapes to three.
  std::string fits;
  for (int i = 0; i < 632; ++i)
    fits += "\xC3\xA9.";
  fits += "\xC3\xA9";
  const HostResult at_limit = CanonicalHost(fits);
  EXPECT_TRUE(at_limit.valid);
  EXPECT_EQ(0u, at_limit.text.find("xn--9ca.xn--9ca."));

  const HostResult too_long = CanonicalHost(fits + "\xC3\xA9");
  EXPECT_FALSE(too_long.valid);
  EXPECT_EQ(0u, too_long.text.find("%C3%A9.%C3%A9"));

  const HostResult grown = CanonicalHost(std::string(1262, 'a') + "\xC3\xA9 ");
  EXPECT_FALSE(grown.valid);
  EXPECT_EQ(grown.text.size(), grown.text.rfind("%C3%A9%20") + 9);

  // A hostile host far beyond the limit is refused in time linear in its size.
  std::string huge;
  for (int i = 0; i < 200000; ++i)
    huge += "\xE2\x82\xAC";
  const HostResult refused = CanonicalHost(huge);
  EXPECT_FALSE(refused.valid);
  EXPECT_EQ(huge.size() * 3, refused.text.size());
}

TEST(HostCanonTest, EmptyHostWritesNothing) {
  const std::string text = "ab";
  InlineCanonicalBuffer<char, 8> out;
  out.Append("xyz", 3);
  UrlComponent range;
  EXPECT_TRUE(CanonicalizeHostPart(text.data(), UrlComponent(1, 0), &out, &range));
  EXPECT_EQ(UrlComponent(3, 0), range);
  EXPECT_TRUE(CanonicalizeHostPart(text.data(), UrlComponent(0, 0), &out, &range));
  EXPECT_FALSE(range.is_present());
  EXPECT_TRUE(CanonicalizeHostPart(text.data(), UrlComponent(), &out, &range));
  EXPECT_FALSE(range.is_present());
  EXPECT_EQ(3u, out.Length());
}

TEST(HostCanonTest, IdnaRetriesWithTheSizeTheConverterAsks) {
  const std::u16string host = u"b\u00FCcher.example";
  InlineCanonicalBuffer<char16_t, 4> small;
  ASSERT_TRUE(HostToAsciiIdna(host.data(), static_cast<int32_t>(host.size()), &small));
  EXPECT_EQ(u"xn--bcher-kva.example", std::u16string(small.Data(), small.Length()));

  // An empty result is a failure, not an empty host.
  const std::u16string dot = u".";
  InlineCanonicalBuffer<char16_t, 16> out;
  EXPECT_TRUE(HostToAsciiIdna(dot.data(), 1, &out));
  const std::u16string ignorable = u"\u00AD";
  EXPECT_FALSE(HostToAsciiIdna(ignorable.data(), 1, &out));
}

TEST(HostCanonTest, AsciiHostOfWideUnits) {
  const std::u16string host = u"A%42\u00E9 ";
  InlineCanonicalBuffer<char, 16> out;
  bool has_non_ascii = false;
  EXPECT_TRUE(
      CanonicalizeAsciiHost(host.data(), static_cast<int32_t>(host.size()), &out, &has_non_ascii));
  EXPECT_TRUE(has_non_ascii);
  EXPECT_EQ("ab\xE9%20", std::string(out.Data(), out.Length()));
}

}  // namespace
}  // namespace url
