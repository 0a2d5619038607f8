/*
 * End-to-end tests of CanonicalizeUrl, plus direct tests of CanonicalizeHierarchicalUrl and
 * FindDriveLetter. Canonicalize runs one input into a string buffer and completes it,
 * ExpectCanonical compares text and validity and re-runs every valid result, and DescribeParts
 * joins each recorded range's text so one string can check where every part lies in the output.
 * The direct tests feed hand-built UrlParts and UrlSources to show that each part is read from its
 * own source text and that the scheme kind decides which authority pieces are written.
 */
#include <string>

#include "gtest/gtest.h"
#include "url/url_canon.h"

namespace url {
namespace {

// The completed output text, whether canonicalisation succeeded, and the parts indexing that text.
struct Canonical {
  std::string text;
  bool valid = false;
  UrlParts parts;
};

Canonical Canonicalize(const std::string& input) {
  Canonical result;
  StringCanonicalBuffer buffer(&result.text);
  result.valid =
      CanonicalizeUrl(input.data(), static_cast<int32_t>(input.size()), &buffer, &result.parts);
  // Trims the string to what was written, so text holds exactly the output.
  buffer.Complete();
  return result;
}

std::string Part(const std::string& text, const UrlComponent& range) {
  if (!range.is_present())
    return "<absent>";
  // Ranges are nonnegative here, so the casts keep their values.
  return text.substr(static_cast<size_t>(range.begin), static_cast<size_t>(range.len));
}

// Every part of a canonical URL, "<absent>" for a missing one.
std::string DescribeParts(const std::string& text, const UrlParts& parts) {
  // Order is scheme, username, password, host, port, path, query, ref, each joined by '|'.
  return Part(text, parts.scheme) + "|" + Part(text, parts.username) + "|" +
         Part(text, parts.password) + "|" + Part(text, parts.host) + "|" + Part(text, parts.port) +
         "|" + Part(text, parts.path) + "|" + Part(text, parts.query) + "|" + Part(text, parts.ref);
}

struct UrlCase {
  const char* input;
  const char* expected;
  bool valid;
};

// Canonicalises each input, checks the text and validity, and checks that a
// valid canonical text is a fixed point.
void ExpectCanonical(const UrlCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const UrlCase& c = cases[i];
    const Canonical result = Canonicalize(c.input);
    EXPECT_EQ(c.expected, result.text) << c.input;
    EXPECT_EQ(c.valid, result.valid) << c.input;
    if (c.valid) {
      const Canonical again = Canonicalize(result.text);
      EXPECT_EQ(result.text, again.text) << c.input;
      EXPECT_TRUE(again.valid) << c.input;
    }
  }
}

TEST(CanonicalizeUrlTest, StandardSchemes) {
  // Default ports are dropped for http and ws (80), https and wss (443) and ftp (21). The last '@'
  // ends the user info, so an earlier '@' is escaped. A hex IPv4 host is rewritten in dotted
  // decimal and a non-ASCII host becomes punycode. A bad port or host is still written but makes
  // the URL invalid.
  const UrlCase kCases[] = {
      {"http://h", "http://h/", true},
      {"http:h", "http://h/", true},
      {"http:\\\\h\\p", "http://h/p", true},
      {"http:///x", "http://x/", true},
      {" HTTP://H:80/A B ", "http://h/A%20B", true},
      {"HTTP://User@HOST:80/a/../b?q#r", "http://User@host/b?q#r", true},
      {"http://u:p@h/", "http://u:p@h/", true},
      {"http://u:@h/", "http://u@h/", true},
      {"http://:p@h/", "http://:p@h/", true},
      {"http://@h/", "http://h/", true},
      {"http://a b:c d@h/", "http://a%20b:c%20d@h/", true},
      {"http://a@b@c/", "http://a%40b@c/", true},
      {"http://h:/", "http://h/", true},
      {"http://h:8080/", "http://h:8080/", true},
      {"http://h:0080", "http://h/", true},
      {"HTTPS://h:443/", "https://h/", true},
      {"https://h:0443", "https://h/", true},
      {"https://h:80/", "https://h:80/", true},
      {"ws://h:80", "ws://h/", true},
      {"wss://h:443/x", "wss://h/x", true},
      {"ftp://u@h:21/", "ftp://u@h/", true},
      {"http://h?q", "http://h/?q", true},
      {"http://h#r", "http://h/#r", true},
      {"http://h/p?q r#s t", "http://h/p?q%20r#s%20t", true},
      {"http://h/p?a#b?c", "http://h/p?a#b?c", true},
      {"http://[::1]:8080/", "http://[::1]:8080/", true},
      {"http://[0:0::1]/", "http://[::1]/", true},
      {"http://0x7f.1/", "http://127.0.0.1/", true},
      {"http://b\xC3\xBC"
       "cher.de/",
       "http://xn--bcher-kva.de/", true},
      {"http://h/%7e/./a/../%2E", "http://h/%7e/", true},
      {"http://h:99999/", "http://h:99999/", false},
      {"http://h:8a/", "http://h:8a/", false},
      {"http://", "http:", false},
      {"http:", "http:", false},
      {"http://:80/", "http:///", false},
      {"http://u@/", "http://u@/", false},
      {"http://a<b/", "http://a%3Cb/", false},
      {"http://[::1/", "http://[::1/", false},
      {"http://1.2.3.4.5/", "http://1.2.3.4.5/", false},
  };
  ExpectCanonical(kCases, std::size(kCases));
}

TEST(CanonicalizeUrlTest, FileUrlsAndWindowsPaths) {
  // Drive letters are uppercased and "|" becomes ':'. A localhost host, even in another case or
  // %-escaped, is dropped only before a drive path. ".." stops at the drive, and a drive letter
  // deeper in the path is not treated as one. Backslash paths with a drive, and UNC-style paths
  // without a scheme, become file URLs.
  const UrlCase kCases[] = {
      {"file:c:\\x", "file:///C:/x", true},
      {"file:///C:/x", "file:///C:/x", true},
      {"file:///c|/x/../y", "file:///C:/y", true},
      {"file://localhost/c:/x", "file:///C:/x", true},
      {"file://localhost/x", "file://localhost/x", true},
      {"file://LOCALHOST/c:/x", "file:///C:/x", true},
      {"file://%6Cocalhost/c:/x", "file:///C:/x", true},
      {"file://Server/share", "file://server/share", true},
      {"file:", "file:///", true},
      {"file:///", "file:///", true},
      {"file:c:", "file:///C:", true},
      {"file:///C:/../..", "file:///C:/", true},
      {"file:///a/./C:/x", "file:///a/C:/x", true},
      {"FILE:///tmp/a b?q#r", "file:///tmp/a%20b?q#r", true},
      {"c:\\dir", "file:///C:/dir", true},
      {"C|/dir/f.txt", "file:///C:/dir/f.txt", true},
      {"\\\\server\\share\\f", "file://server/share/f", true},
      {"//server/share", "file://server/share", true},
      {"file://a<b/x", "file://a%3Cb/x", false},
  };
  ExpectCanonical(kCases, std::size(kCases));
}

TEST(CanonicalizeUrlTest, FileUrlsWithQueryOrRefAfterTheHost) {
  // A query or ref ends the host; a file URL without a path gets "/".
  const UrlCase kCases[] = {
      {"file:?q=v", "file:///?q=v", true},
      {"file://server?x", "file://server/?x", true},
      {"file:#top", "file:///#top", true},
      {"file://host#frag", "file://host/#frag", true},
      {"file://server?x#y", "file://server/?x#y", true},
      {"FILE://Server?x", "file://server/?x", true},
      {"file://?q", "file:///?q", true},
      {"file://#f", "file:///#f", true},
      {"file:/?q", "file:///?q", true},
      {"file:////?q", "file:///?q", true},
      {"file:?", "file:///?", true},
      {"file:#", "file:///#", true},
      {"file://server?x/y", "file://server/?x/y", true},
      {"file://localhost?x", "file://localhost/?x", true},
      {"\\\\server?q", "file://server/?q", true},
      {"//server#r", "file://server/#r", true},
      // The host is still checked on its own.
      {"file://a<b?x", "file://a%3Cb/?x", false},
      // Inside a "filesystem" URL the nested file URL is read the same way,
      // so, as with an http one, a query before its path leaves it without one.
      {"filesystem:file://h?x/temporary/a", "filesystem:file:////?x/temporary/a", false},
  };
  ExpectCanonical(kCases, std::size(kCases));
}

TEST(CanonicalizeUrlTest, FileQueriesAfterAPathOrDriveStayAsTheyWere) {
  // When a path or drive letter comes before the query or ref, nothing is inserted and both are
  // kept as written.
  const UrlCase kCases[] = {
      {"file:///?q", "file:///?q", true},
      {"file://server/?x", "file://server/?x", true},
      {"file:///C:?q", "file:///C:?q", true},
      {"file:C:#r", "file:///C:#r", true},
      {"c:\\x?q", "file:///C:/x?q", true},
      {"C|/x#r", "file:///C:/x#r", true},
      {"\\\\server\\share?q#r", "file://server/share?q#r", true},
      {"//server/share?q", "file://server/share?q", true},
      {"file://localhost/c:/x?q", "file:///C:/x?q", true},
      {"filesystem:file:///temporary/a?q#r", "filesystem:file:///temporary/a?q#r", true},
  };
  ExpectCanonical(kCases, std::size(kCases));
}

TEST(CanonicalizeUrlTest, FilesystemUrls) {
  // The inner URL is canonicalised with its user info dropped and its default port removed, and a
  // bare "temporary" segment gets a trailing '/'. An inner URL with no segment after the host gets
  // "//" and is invalid, while an inner scheme that is not standard, or a nested filesystem URL,
  // leaves only "filesystem:".
  const UrlCase kCases[] = {
      {"filesystem:HTTP://h/temporary/a b", "filesystem:http://h/temporary/a%20b", true},
      {"filesystem:http://u:p@h:8080/persistent/x?q#r", "filesystem:http://h:8080/persistent/x?q#r",
       true},
      {"filesystem:https://h:443/temporary", "filesystem:https://h/temporary/", true},
      {"filesystem:file:///temporary/a", "filesystem:file:///temporary/a", true},
      {"filesystem:http://h/", "filesystem:http://h//", false},
      {"filesystem:http://h", "filesystem:http://h//", false},
      {"filesystem:mailto:x", "filesystem:", false},
      {"filesystem:foo://h/t/x", "filesystem:", false},
      {"filesystem:", "filesystem:", false},
      {"filesystem:filesystem:http://h/t/", "filesystem:", false},
  };
  ExpectCanonical(kCases, std::size(kCases));
}

TEST(CanonicalizeUrlTest, MailtoAndOpaqueSchemes) {
  // For mailto, '#' is escaped into the query rather than starting a ref, and an invalid byte
  // yields an escaped U+FFFD and an invalid URL. Other schemes keep their path as written,
  // including dot segments, and lose trailing spaces. Input with no valid scheme gives empty
  // output unless a ':' is present.
  const UrlCase kCases[] = {
      {"MailTo:a b@c", "mailto:a%20b@c", true},
      {"mailto:a@b?subject=x y#z", "mailto:a@b?subject=x%20y%23z", true},
      {"mailto:\"a\"<b>{c|d}`", "mailto:%22a%22%3Cb%3E%7Bc%7Cd%7D%60", true},
      {"mailto:caf\xC3\xA9@x", "mailto:caf%C3%A9@x", true},
      {"mailto:a\xFF@x", "mailto:a%EF%BF%BD@x", false},
      {"mailto:", "mailto:", true},
      {"foo:bar", "foo:bar", true},
      {"JavaScript:a b ", "javascript:a b", true},
      {"javascript:a(1)#b c", "javascript:a(1)#b%20c", true},
      {"data:text/plain,\xC3\xA9\x7F", "data:text/plain,%C3%A9%7F", true},
      {"about:blank?x'y", "about:blank?x%27y", true},
      {"foo://h/a/../b", "foo://h/a/../b", true},
      {"foo:", "foo:", true},
      {":bar", ":bar", false},
      {"1foo:bar", "%31foo:bar", false},
      {"bar", "", false},
      {"", "", false},
      {"  \t ", "", false},
  };
  ExpectCanonical(kCases, std::size(kCases));
}

TEST(CanonicalizeUrlTest, TabsAndLineBreaks) {
  // Tabs and line breaks are removed, except that a newline after a lowercase "data:" is kept as
  // %0A; "Data:" drops it.
  const UrlCase kCases[] = {
      {"ht\ntp://h/", "http://h/", true},  {"http://h\t/a\r\nb", "http://h/ab", true},
      {"data:a\nb", "data:a%0Ab", true},   {"Data:a\nb", "data:ab", true},
      {"\ndata:a\nb", "data:a%0Ab", true},
  };
  ExpectCanonical(kCases, std::size(kCases));

  // Long texts are searched differently; the result must be the same.
  const std::string long_path(60, 'a');
  // A 60-byte path with a tab near the end must lose the tab the same way a short one does.
  const Canonical long_url = Canonicalize("http://h/" + long_path + "\tb");
  EXPECT_TRUE(long_url.valid);
  EXPECT_EQ("http://h/" + long_path + "b", long_url.text);
}

TEST(CanonicalizeUrlTest, PartsIndexTheOutput) {
  struct Case {
    const char* input;
    const char* parts;
  };
  const Case kCases[] = {
      {"HTTP://u:p@H:81/a?q#r", "http|u|p|h|81|/a|q|r"},
      {"http://h", "http|<absent>|<absent>|h|<absent>|/|<absent>|<absent>"},
      {"http://u@h:80", "http|u|<absent>|h|<absent>|/|<absent>|<absent>"},
      {"http://", "http|<absent>|<absent>|<absent>|<absent>|<absent>|<absent>|<absent>"},
      {"file:///C:/x?q", "file|<absent>|<absent>|<absent>|<absent>|/C:/x|q|<absent>"},
      {"file://srv/x", "file|<absent>|<absent>|srv|<absent>|/x|<absent>|<absent>"},
      {"file://srv?q#r", "file|<absent>|<absent>|srv|<absent>|/|q|r"},
      {"file:?q", "file|<absent>|<absent>|<absent>|<absent>|/|q|<absent>"},
      {"mailto:a@b?s", "mailto|<absent>|<absent>|<absent>|<absent>|a@b|s|<absent>"},
      {"foo:p?q#r", "foo|<absent>|<absent>|<absent>|<absent>|p|q|r"},
      {"foo:", "foo|<absent>|<absent>|<absent>|<absent>|<absent>|<absent>|<absent>"},
      {"filesystem:http://h/temporary/f?q",
       "filesystem|<absent>|<absent>|<absent>|<absent>|/f|q|<absent>"},
  };
  for (const Case& c : kCases) {
    const Canonical result = Canonicalize(c.input);
    EXPECT_EQ(c.parts, DescribeParts(result.text, result.parts)) << c.input;
  }

  const Canonical filesystem = Canonicalize("filesystem:http://H:81/temporary/f");
  // The inner URL's own parts hold the host, the non-default port and the "/temporary" path; an
  // invalid filesystem URL has none.
  ASSERT_TRUE(filesystem.parts.inner_parts);
  EXPECT_EQ("http|<absent>|<absent>|h|81|/temporary|<absent>|<absent>",
            DescribeParts(filesystem.text, *filesystem.parts.inner_parts));
  EXPECT_FALSE(Canonicalize("filesystem:http://h/").parts.inner_parts);
}

TEST(CanonicalizeUrlTest, AppendsAfterExistingOutput) {
  std::string text = "prefix ";
  StringCanonicalBuffer buffer(&text);
  UrlParts parts;
  const std::string input = "http://h/p";
  EXPECT_TRUE(CanonicalizeUrl(input.data(), static_cast<int32_t>(input.size()), &buffer, &parts));
  buffer.Complete();
  EXPECT_EQ("prefix http://h/p", text);
  // "prefix " is 7 bytes, so the scheme sits at 7, "://" fills 11 to 13, the host is at 14 and
  // "/p" at 15.
  EXPECT_EQ(UrlComponent(7, 4), parts.scheme);
  EXPECT_EQ(UrlComponent(14, 1), parts.host);
  EXPECT_EQ(UrlComponent(15, 2), parts.path);
}

TEST(SchemeCanonicalizersTest, ReadEachPartFromItsOwnSource) {
  // Replacement hands each part over in a text of its own.
  const std::string base = "http://old/path?q";
  const std::string host = "NEW.example";
  const std::string query = "a b";
  UrlParts parts;
  parts.scheme = UrlComponent(0, 4);
  parts.host = UrlComponent(0, static_cast<int32_t>(host.size()));
  parts.path = UrlComponent(10, 5);
  parts.query = UrlComponent(0, 3);
  UrlSources sources(base.data());
  sources.host = host.data();
  sources.query = query.data();

  std::string text;
  StringCanonicalBuffer buffer(&text);
  UrlParts out;
  EXPECT_TRUE(CanonicalizeHierarchicalUrl(sources, parts, SchemeKind::kWithUserInfoHostAndPort,
                                          &buffer, &out));
  buffer.Complete();
  EXPECT_EQ("http://new.example/path?a%20b", text);

  // Kind 2 has no port and kind 1 no user info, whatever the parts hold.
  const std::string full = "x://u:p@h:99/";
  UrlParts full_parts;
  // Parsing and the UrlSources below both use the same text, so every part is read from it.
  ParseHierarchicalUrl(full.data(), static_cast<int32_t>(full.size()), &full_parts);
  struct KindCase {
    SchemeKind kind;
    const char* expected;
  };
  const KindCase kKinds[] = {
      {SchemeKind::kWithUserInfoHostAndPort, "x://u:p@h:99/"},
      {SchemeKind::kWithHostAndPort, "x://h:99/"},
      {SchemeKind::kWithHostOnly, "x://h/"},
  };
  for (const KindCase& k : kKinds) {
    std::string kind_text;
    StringCanonicalBuffer kind_buffer(&kind_text);
    UrlParts kind_out;
    EXPECT_TRUE(CanonicalizeHierarchicalUrl(UrlSources(full.data()), full_parts, k.kind,
                                            &kind_buffer, &kind_out));
    kind_buffer.Complete();
    EXPECT_EQ(k.expected, kind_text);
  }
}

TEST(SchemeCanonicalizersTest, FindDriveLetter) {
  struct Case {
    const char* path;
    int32_t expected;
  };
  // A drive letter may follow one leading '/', and "." segments or a segment removed by ".."
  // before it are passed over ("/a/../c:" gives 6). A doubled slash, a longer segment, a deeper
  // segment or a digit give -1.
  const Case kCases[] = {
      {"c:", 0},    {"/c:/x", 1},  {"/C|", 1}, {"/./c:", 3}, {"/a/../c:", 6}, {"//c:", -1},
      {"/ab:", -1}, {"/a/c:", -1}, {"c", -1},  {"", -1},     {"1:", -1},
  };
  for (const Case& c : kCases) {
    const std::string path = c.path;
    EXPECT_EQ(c.expected, FindDriveLetter(path.data(), 0, static_cast<int32_t>(path.size())))
        << c.path;
  }
  // Begin 2 with end 1 gives an empty span and no match.
  EXPECT_EQ(-1, FindDriveLetter("c:", 2, 1));
}

}  // namespace
}  // namespace url
