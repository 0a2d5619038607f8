/*
 * Checks the URL parsers and helpers by comparing each found range, read as text, with the
 * expected part; in the tables, null means absent. Table cases run through RunPartsCases, which
 * parses an unterminated copy of each input and then reads the ranges out of the original literal
 * at the same offsets. Other tests check raw offsets, the copy and assignment of the inner chain,
 * OffsetBefore and SpecLength, port numbers, file names and the small predicates.
 */
#include "url/url_parse.h"

#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "url/url_scheme_registry.h"

namespace url {
namespace {

// The sentinel differs from "", so an absent part and a present empty part never compare equal.
constexpr char kAbsent[] = "(absent)";

// The text of `component` inside `text`, or kAbsent.
std::string PartText(const char* text, const UrlComponent& component) {
  if (!component.is_present())
    return kAbsent;
  // The range's offsets are applied to `text`, so the caller must pass the same text the parser
  // saw, or one with identical bytes.
  return std::string(text + component.begin, component.len);
}

// Maps a null expectation to the sentinel so it compares with PartText's result.
std::string Expected(const char* value) {
  return value ? value : kAbsent;
}

// Expected parts of one input; null means absent.
struct PartsCase {
  // ExpectParts reads ranges from this literal, although the parser ran on a byte-for-byte copy
  // with the same offsets.
  const char* input;
  const char* scheme;
  const char* username;
  const char* password;
  const char* host;
  const char* port;
  const char* path;
  const char* query;
  const char* ref;
};

// Every one of the eight parts is checked, and each failure message names the input.
void ExpectParts(const PartsCase& c, const UrlParts& parts) {
  const char* text = c.input;
  EXPECT_EQ(Expected(c.scheme), PartText(text, parts.scheme)) << c.input;
  EXPECT_EQ(Expected(c.username), PartText(text, parts.username)) << c.input;
  EXPECT_EQ(Expected(c.password), PartText(text, parts.password)) << c.input;
  EXPECT_EQ(Expected(c.host), PartText(text, parts.host)) << c.input;
  EXPECT_EQ(Expected(c.port), PartText(text, parts.port)) << c.input;
  EXPECT_EQ(Expected(c.path), PartText(text, parts.path)) << c.input;
  EXPECT_EQ(Expected(c.query), PartText(text, parts.query)) << c.input;
  EXPECT_EQ(Expected(c.ref), PartText(text, parts.ref)) << c.input;
}

using ParseFunction = void (*)(const char*, int32_t, UrlParts*);

void RunPartsCases(ParseFunction parse, const std::vector<PartsCase>& cases) {
  for (const PartsCase& c : cases) {
    // A parser must not read past the length: give it an unterminated copy.
    std::vector<char> unterminated(c.input, c.input + strlen(c.input));
    UrlParts parts;
    // The size is strlen, so no terminator is inside the given length.
    parse(unterminated.data(), static_cast<int32_t>(unterminated.size()), &parts);
    ExpectParts(c, parts);
  }
}

// Leading blanks move begin ("  http:" gives 2). Blanks and slashes before a colon stay in the
// scheme ("a b/c:d" has len 5), and only the first colon counts. "\x01:" gives an empty scheme at
// 1 because \x01 is trimmable. On false, the range keeps its default {0, -1}.
TEST(FindSchemeRange, FindsTextBeforeFirstColonWithoutValidating) {
  struct Case {
    const char* input;
    bool found;
    int32_t begin;
    int32_t len;
  };
  const Case kCases[] = {
      {"http://h", true, 0, 4}, {"  http:", true, 2, 4},   {":x", true, 0, 0},
      {"a b/c:d", true, 0, 5},  {"a:b:c", true, 0, 1},     {"", false, 0, -1},
      {" \t\n ", false, 0, -1}, {"nocolon", false, 0, -1}, {"\x01:", true, 1, 0},
  };
  for (const Case& c : kCases) {
    UrlComponent scheme;
    EXPECT_EQ(c.found, FindSchemeRange(c.input, strlen(c.input), &scheme)) << c.input;
    EXPECT_EQ(UrlComponent(c.begin, c.len), scheme) << c.input;
  }
}

TEST(ParseHierarchicalUrl, SplitsAuthorityPathQueryAndRef) {
  RunPartsCases(
      ParseHierarchicalUrl,
      {
          // input, scheme, username, password, host, port, path, query, ref
          {"http://u:p@h:8/p?q#r", "http", "u", "p", "h", "8", "/p", "q", "r"},
          {"http:", "http", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"http://", "http", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"http:///x", "http", nullptr, nullptr, "x", nullptr, nullptr, nullptr, nullptr},
          {"http:\\\\h\\p", "http", nullptr, nullptr, "h", nullptr, "\\p", nullptr, nullptr},
          {"http:h", "http", nullptr, nullptr, "h", nullptr, nullptr, nullptr, nullptr},
          {"//h/p", nullptr, nullptr, nullptr, "h", nullptr, "/p", nullptr, nullptr},
          // User info: the first ':' splits it, the last '@' ends it.
          {"http://a:b:c@h", "http", "a", "b:c", "h", nullptr, nullptr, nullptr, nullptr},
          {"http://a@b@c", "http", "a@b", nullptr, "c", nullptr, nullptr, nullptr, nullptr},
          {"http://@h", "http", "", nullptr, "h", nullptr, nullptr, nullptr, nullptr},
          {"http://u:@h", "http", "u", "", "h", nullptr, nullptr, nullptr, nullptr},
          {"http://u@", "http", "u", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          // Ports and IPv6 literals.
          {"http://[::1]:80", "http", nullptr, nullptr, "[::1]", "80", nullptr, nullptr, nullptr},
          {"http://[::1]", "http", nullptr, nullptr, "[::1]", nullptr, nullptr, nullptr, nullptr},
          {"http://[::1", "http", nullptr, nullptr, "[::1", nullptr, nullptr, nullptr, nullptr},
          {"http://a]b:8", "http", nullptr, nullptr, "a]b", "8", nullptr, nullptr, nullptr},
          {"http://h:", "http", nullptr, nullptr, "h", "", nullptr, nullptr, nullptr},
          {"http://:80", "http", nullptr, nullptr, nullptr, "80", nullptr, nullptr, nullptr},
          {"http://h:1:2", "http", nullptr, nullptr, "h:1", "2", nullptr, nullptr, nullptr},
          // Query and ref separators.
          {"http://h/p?q#r?s", "http", nullptr, nullptr, "h", nullptr, "/p", "q", "r?s"},
          {"http://h#a?b", "http", nullptr, nullptr, "h", nullptr, nullptr, nullptr, "a?b"},
          {"http://h?", "http", nullptr, nullptr, "h", nullptr, nullptr, "", nullptr},
          {"http://h?a?b", "http", nullptr, nullptr, "h", nullptr, nullptr, "a?b", nullptr},
          // Trimming: control bytes and blanks on both ends, not inside.
          {" \x01http://h/a b \x1f", "http", nullptr, nullptr, "h", nullptr, "/a b", nullptr,
           nullptr},
          {"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      });
}

// Trimming moves begin to 2, but offsets stay in the original text: host at 9 and path "/" at 10.
// SpecLength is 11, which stops before the two trailing blanks.
TEST(ParseHierarchicalUrl, TrimmedOffsetsIndexTheOriginalText) {
  const char kText[] = "  http://h/  ";
  UrlParts parts;
  ParseHierarchicalUrl(kText, strlen(kText), &parts);
  EXPECT_EQ(UrlComponent(2, 4), parts.scheme);
  EXPECT_EQ(UrlComponent(9, 1), parts.host);
  EXPECT_EQ(UrlComponent(10, 1), parts.path);
  EXPECT_EQ(11, parts.SpecLength());
}

// The second parse must leave no user info, host, port, path, query or ref from the first, which
// the reset at the start of the parser provides.
TEST(ParseHierarchicalUrl, ReparseClearsEarlierParts) {
  UrlParts parts;
  const char kFull[] = "http://u:p@h:1/p?q#r";
  ParseHierarchicalUrl(kFull, strlen(kFull), &parts);
  const char kBare[] = "http:";
  ParseHierarchicalUrl(kBare, strlen(kBare), &parts);
  ExpectParts({kBare, "http", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
              parts);
}

// Slashes mean nothing here, so "a//b" is a path. ":x" gives a present, empty scheme. An all-blank
// text leaves even the scheme absent.
TEST(ParseOpaqueUrl, EverythingBeforeQueryOrRefIsThePath) {
  RunPartsCases(
      ParseOpaqueUrl,
      {
          {"javascript:a(1)#b", "javascript", nullptr, nullptr, nullptr, nullptr, "a(1)", nullptr,
           "b"},
          {"data:a//b?c#d?e", "data", nullptr, nullptr, nullptr, nullptr, "a//b", "c", "d?e"},
          {"foo:", "foo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"foo:?", "foo", nullptr, nullptr, nullptr, nullptr, nullptr, "", nullptr},
          {":x", "", nullptr, nullptr, nullptr, nullptr, "x", nullptr, nullptr},
          {"x#y", nullptr, nullptr, nullptr, nullptr, nullptr, "x", nullptr, "y"},
          {"  ", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      });
}

// '#' stays in the path ("a#b") or in the query ("subject=x#y"), so the ref is never present. Text
// without a colon is all path.
TEST(ParseMailtoSchemeUrl, HashHasNoMeaning) {
  RunPartsCases(
      ParseMailtoSchemeUrl,
      {
          {"mailto:a@b?subject=x#y", "mailto", nullptr, nullptr, nullptr, nullptr, "a@b",
           "subject=x#y", nullptr},
          {"mailto:a#b", "mailto", nullptr, nullptr, nullptr, nullptr, "a#b", nullptr, nullptr},
          {"mailto:", "mailto", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"mailto:?x?y", "mailto", nullptr, nullptr, nullptr, nullptr, nullptr, "x?y", nullptr},
          {"a@b", nullptr, nullptr, nullptr, nullptr, nullptr, "a@b", nullptr, nullptr},
          {"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      });
}

// "\\\\server\\share" is neither a drive nor a scheme: two slashes lead, so "server" is the host.
// "/foo.c:5" has a leading slash, so no scheme is looked for and the whole rest up to the end is
// host.
TEST(ParseFileSchemeUrl, HostAndPathByNumberOfSlashes) {
  RunPartsCases(
      ParseFileSchemeUrl,
      {
          {"file:///C:/x", "file", nullptr, nullptr, nullptr, nullptr, "/C:/x", nullptr, nullptr},
          {"file:C:/x", "file", nullptr, nullptr, nullptr, nullptr, "C:/x", nullptr, nullptr},
          {"file://server/share", "file", nullptr, nullptr, "server", nullptr, "/share", nullptr,
           nullptr},
          {"\\\\server\\share", nullptr, nullptr, nullptr, "server", nullptr, "\\share", nullptr,
           nullptr},
          {"file:///", "file", nullptr, nullptr, nullptr, nullptr, "/", nullptr, nullptr},
          {"file:///a/b?q#r", "file", nullptr, nullptr, nullptr, nullptr, "/a/b", "q", "r"},
          {"file://", "file", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"file:////", "file", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"file:", "file", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
          {"file:/foo", "file", nullptr, nullptr, "foo", nullptr, nullptr, nullptr, nullptr},
          {"file:////h/p", "file", nullptr, nullptr, "h", nullptr, "/p", nullptr, nullptr},
          {"file://localhost/c:/x", "file", nullptr, nullptr, "localhost", nullptr, "/c:/x",
           nullptr, nullptr},
          // Bare Windows paths have no scheme.
          {"c:\\x", nullptr, nullptr, nullptr, nullptr, nullptr, "c:\\x", nullptr, nullptr},
          {"/c|/x", nullptr, nullptr, nullptr, nullptr, nullptr, "c|/x", nullptr, nullptr},
          // A scheme is only looked for when no slash leads.
          {"/foo.c:5", nullptr, nullptr, nullptr, "foo.c:5", nullptr, nullptr, nullptr, nullptr},
          {"foo.c:5", "foo.c", nullptr, nullptr, "5", nullptr, nullptr, nullptr, nullptr},
      });
}

// For "file:?q=v", the host scan stops at once at '?', leaving an empty, absent host. The rest
// "?q=v" then gives no path and query "q=v". For "\\\\server?q", two backslashes lead, so the '?'
// ends the host "server".
TEST(ParseFileSchemeUrl, QueryOrRefEndsTheHost) {
  // The host runs to the next slash, '?' or '#'; an empty host stays absent.
  RunPartsCases(
      ParseFileSchemeUrl,
      {
          {"file:?q=v", "file", nullptr, nullptr, nullptr, nullptr, nullptr, "q=v", nullptr},
          {"file://server?x", "file", nullptr, nullptr, "server", nullptr, nullptr, "x", nullptr},
          {"file:#top", "file", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "top"},
          {"file://host#frag", "file", nullptr, nullptr, "host", nullptr, nullptr, nullptr, "frag"},
          {"file://server?x#y", "file", nullptr, nullptr, "server", nullptr, nullptr, "x", "y"},
          {"file://?q", "file", nullptr, nullptr, nullptr, nullptr, nullptr, "q", nullptr},
          {"file:/?q", "file", nullptr, nullptr, nullptr, nullptr, nullptr, "q", nullptr},
          {"file:////server?q", "file", nullptr, nullptr, "server", nullptr, nullptr, "q", nullptr},
          {"file:?", "file", nullptr, nullptr, nullptr, nullptr, nullptr, "", nullptr},
          {"\\\\server?q", nullptr, nullptr, nullptr, "server", nullptr, nullptr, "q", nullptr},
          // Slashes after the '?' or '#' belong to the query or ref.
          {"file://server?x/y", "file", nullptr, nullptr, "server", nullptr, nullptr, "x/y",
           nullptr},
          {"file://h#a?b/c", "file", nullptr, nullptr, "h", nullptr, nullptr, nullptr, "a?b/c"},
      });
}

TEST(ParseFileSchemeUrl, QueryOrRefAfterAPathOrDriveStaysAsItWas) {
  // Forms that were already read right and must not change with the host rule.
  RunPartsCases(
      ParseFileSchemeUrl,
      {
          {"file://server/?x", "file", nullptr, nullptr, "server", nullptr, "/", "x", nullptr},
          {"file://server/a?b#c", "file", nullptr, nullptr, "server", nullptr, "/a", "b", "c"},
          {"file:///?q", "file", nullptr, nullptr, nullptr, nullptr, "/", "q", nullptr},
          {"file:///C:?q", "file", nullptr, nullptr, nullptr, nullptr, "/C:", "q", nullptr},
          {"file:C:#r", "file", nullptr, nullptr, nullptr, nullptr, "C:", nullptr, "r"},
          {"c:\\x?q", nullptr, nullptr, nullptr, nullptr, nullptr, "c:\\x", "q", nullptr},
          {"\\\\server\\share?q#r", nullptr, nullptr, nullptr, "server", nullptr, "\\share", "q",
           "r"},
      });
}

// Inner ranges are read from the same input as the outer ones, which checks that inner offsets
// were shifted back to the whole text.
TEST(ParseFilesystemSchemeUrl, SplitsTheInnerUrlAtItsFirstPathSegment) {
  struct Case {
    const char* input;
    bool has_inner;
    const char* inner_scheme;
    const char* inner_host;
    const char* inner_path;
    const char* path;
    const char* query;
    const char* ref;
  };
  const Case kCases[] = {
      {"filesystem:http://h/temporary/dir/f", true, "http", "h", "/temporary", "/dir/f", nullptr,
       nullptr},
      {"filesystem:http://h/temporary", true, "http", "h", "/temporary", "", nullptr, nullptr},
      {"filesystem:file:///temporary/a", true, "file", nullptr, "/temporary", "/a", nullptr,
       nullptr},
      {"filesystem:https://h/t/a?q#r", true, "https", "h", "/t", "/a", "q", "r"},
      // A query right after the first segment stays out of every path.
      {"filesystem:http://h/temporary?q/x#r", true, "http", "h", "/temporary", "", "q/x", "r"},
      {"filesystem:http://h", true, "http", "h", nullptr, nullptr, nullptr, nullptr},
      {"filesystem:filesystem:http://h/t/", false, nullptr, nullptr, nullptr, nullptr, nullptr,
       nullptr},
      {"filesystem:mailto:x", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"filesystem:http:", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"filesystem:", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"filesystem:nocolon", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    UrlParts parts;
    ParseFilesystemSchemeUrl(c.input, strlen(c.input), &parts);
    // The outer scheme is found even in cases that end up with no inner parts.
    EXPECT_EQ("filesystem", PartText(c.input, parts.scheme)) << c.input;
    // The authority is part of the inner URL, so the outer host is absent in every case.
    EXPECT_FALSE(parts.host.is_present()) << c.input;
    EXPECT_EQ(Expected(c.path), PartText(c.input, parts.path)) << c.input;
    EXPECT_EQ(Expected(c.query), PartText(c.input, parts.query)) << c.input;
    EXPECT_EQ(Expected(c.ref), PartText(c.input, parts.ref)) << c.input;
    // ASSERT stops the case before `inner` would be dereferenced when no chain exists.
    ASSERT_EQ(c.has_inner, parts.inner_parts != nullptr) << c.input;
    if (!c.has_inner)
      continue;
    const UrlParts& inner = *parts.inner_parts;
    EXPECT_EQ(Expected(c.inner_scheme), PartText(c.input, inner.scheme)) << c.input;
    EXPECT_EQ(Expected(c.inner_host), PartText(c.input, inner.host)) << c.input;
    EXPECT_EQ(Expected(c.inner_path), PartText(c.input, inner.path)) << c.input;
    // The inner query and ref were moved to the outer parts, so both are absent here.
    EXPECT_FALSE(inner.query.is_present()) << c.input;
    EXPECT_FALSE(inner.ref.is_present()) << c.input;
  }
}

// The second text yields no inner parts. The chain from the first parse must therefore be gone,
// and the outer path with it.
TEST(ParseFilesystemSchemeUrl, ReparseFreesOldInnerParts) {
  UrlParts parts;
  const char kWithInner[] = "filesystem:http://h/t/a";
  ParseFilesystemSchemeUrl(kWithInner, strlen(kWithInner), &parts);
  ASSERT_TRUE(parts.inner_parts);
  const char kWithout[] = "filesystem:foo:x";
  ParseFilesystemSchemeUrl(kWithout, strlen(kWithout), &parts);
  EXPECT_FALSE(parts.inner_parts);
  EXPECT_FALSE(parts.path.is_present());
}

TEST(UrlParts, CopiesOwnTheirInnerChain) {
  const char kText[] = "filesystem:http://h/t/a";
  UrlParts original;
  ParseFilesystemSchemeUrl(kText, strlen(kText), &original);
  ASSERT_TRUE(original.inner_parts);

  UrlParts copy(original);
  ASSERT_TRUE(copy.inner_parts);
  // Different addresses and an unchanged original after editing the copy show that the copy owns
  // its own chain.
  EXPECT_NE(original.inner_parts.get(), copy.inner_parts.get());
  copy.inner_parts->path.reset();
  EXPECT_EQ("/t", PartText(kText, original.inner_parts->path));

  // Assigning into parts without a chain creates one; assigning parts
  // without a chain frees the target's.
  UrlParts target;
  target = original;
  ASSERT_TRUE(target.inner_parts);
  EXPECT_EQ("/t", PartText(kText, target.inner_parts->path));
  EXPECT_EQ(original.path, target.path);
  // Move-assigning a fresh UrlParts drops the target's chain and its components.
  target = UrlParts();
  EXPECT_FALSE(target.inner_parts);
  EXPECT_FALSE(target.scheme.is_present());
}

// Only the port, query and ref have a delimiter, so only those three kinds give different offsets
// with and without it.
TEST(UrlParts, OffsetBeforeWithEveryPartPresent) {
  // Offsets: scheme 0, user 7, password 9, host 11, port 13, path 14,
  // query 17, ref 19.
  const char kText[] = "http://u:p@h:8/p?q#r";
  UrlParts parts;
  ParseHierarchicalUrl(kText, strlen(kText), &parts);
  struct Case {
    UrlComponentKind kind;
    int32_t without_delimiter;
    int32_t with_delimiter;
  };
  const Case kCases[] = {
      {UrlComponentKind::kScheme, 0, 0},   {UrlComponentKind::kUsername, 7, 7},
      {UrlComponentKind::kPassword, 9, 9}, {UrlComponentKind::kHost, 11, 11},
      {UrlComponentKind::kPort, 13, 12},   {UrlComponentKind::kPath, 14, 14},
      {UrlComponentKind::kQuery, 17, 16},  {UrlComponentKind::kRef, 19, 18},
  };
  for (const Case& c : kCases) {
    const int kind = static_cast<int>(c.kind);
    EXPECT_EQ(c.without_delimiter, parts.OffsetBefore(c.kind, false)) << kind;
    EXPECT_EQ(c.with_delimiter, parts.OffsetBefore(c.kind, true)) << kind;
  }
  EXPECT_EQ(20, parts.SpecLength());
}

TEST(UrlParts, OffsetBeforeAbsentPartsPointAtTheNextPresentOne) {
  struct Case {
    const char* input;
    UrlComponentKind kind;
    bool include_delimiter;
    int32_t offset;
  };
  const Case kCases[] = {
      // An absent part sits where the next present part (or its delimiter)
      // begins, or at the end.
      {"http://h/p", UrlComponentKind::kUsername, false, 7},
      {"http://h/p", UrlComponentKind::kPort, true, 8},
      {"http://h/p", UrlComponentKind::kQuery, true, 10},
      {"http://h/p", UrlComponentKind::kRef, false, 10},
      {"http://h?q", UrlComponentKind::kPath, false, 8},
      {"http://h#r", UrlComponentKind::kQuery, false, 8},
      {"http://u@h", UrlComponentKind::kPassword, false, 9},
      {"http://h:80", UrlComponentKind::kHost, false, 7},
      {"http://h:80", UrlComponentKind::kPath, false, 11},
      {"http:", UrlComponentKind::kUsername, false, 5},
  };
  for (const Case& c : kCases) {
    UrlParts parts;
    ParseHierarchicalUrl(c.input, strlen(c.input), &parts);
    EXPECT_EQ(c.offset, parts.OffsetBefore(c.kind, c.include_delimiter))
        << c.input << " kind " << static_cast<int>(c.kind);
  }
}

TEST(UrlParts, SpecLengthStopsBeforeTrailingBlanks) {
  const char* const kInputs[] = {"http://h/p?q#r  ", "http://h/p?q  ", "http://h:1  ",
                                 "http://u:p@h \t"};
  for (const char* input : kInputs) {
    UrlParts parts;
    ParseHierarchicalUrl(input, strlen(input), &parts);
    // strcspn gives the length up to the first blank or tab. None of these inputs has one inside
    // the URL, so this is the trimmed length.
    const std::string trimmed(input, strcspn(input, " \t"));
    EXPECT_EQ(static_cast<int32_t>(trimmed.size()), parts.SpecLength()) << input;
  }
}

TEST(UrlPortNumber, AcceptsOnlyFiveDigitsInRange) {
  struct Case {
    const char* port;
    int32_t expected;
  };
  // Leading zeros do not count toward the five digits. "99999" has five digits but is above 65535.
  // "+80", "-1" and " 80" fail on their first byte. An empty range is unspecified, not invalid.
  const Case kCases[] = {
      {"80", 80},       {"0080", 80},  {"000000000080", 80}, {"00000", 0},  {"0", 0},
      {"65535", 65535}, {"65536", -2}, {"123456", -2},       {"99999", -2}, {"+80", -2},
      {"1a", -2},       {"-1", -2},    {" 80", -2},          {"", -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, UrlPortNumber(c.port, UrlComponent(0, strlen(c.port)))) << c.port;
  }
  EXPECT_EQ(kPortUnspecified, UrlPortNumber("80", UrlComponent()));
}

TEST(ExtractPathFileName, LastSegmentUpToFirstSemicolon) {
  struct Case {
    const char* path;
    const char* file_name;
  };
  const Case kCases[] = {
      {"/a/b.txt;x;y", "b.txt"}, {"/a/b.exe", "b.exe"}, {"b", "b"},    {"a;b", "a"}, {"/a/", ""},
      {"\\a\\b", "b"},           {"/a;x/b", "b"},       {"", nullptr},
  };
  for (const Case& c : kCases) {
    // An empty path is passed as an absent range, for which the result is absent. "/a/" gives a
    // present, empty name.
    const UrlComponent path = c.path[0] ? UrlComponent(0, strlen(c.path)) : UrlComponent();
    EXPECT_EQ(Expected(c.file_name), PartText(c.path, ExtractPathFileName(c.path, path))) << c.path;
  }
}

TEST(UrlPredicates, SchemeEqualityDriveLettersAndUncPrefixes) {
  const char kText[] = "HtTp";
  EXPECT_TRUE(SchemeRangeEquals(kText, UrlComponent(0, 4), "http"));
  EXPECT_FALSE(SchemeRangeEquals(kText, UrlComponent(0, 4), "https"));
  EXPECT_FALSE(SchemeRangeEquals(kText, UrlComponent(0, 3), "http"));
  // A four-byte range never equals the empty literal, while an absent range and an empty present
  // range both do.
  EXPECT_FALSE(SchemeRangeEquals(kText, UrlComponent(0, 4), ""));
  EXPECT_TRUE(SchemeRangeEquals(kText, UrlComponent(), ""));
  EXPECT_TRUE(SchemeRangeEquals(kText, UrlComponent(2, 0), ""));
  EXPECT_FALSE(SchemeRangeEquals(kText, UrlComponent(), "http"));

  struct Case {
    const char* text;
    bool drive_letter;
    bool unc;
    bool strict_unc;
  };
  // The letter must be ASCII, so "1:" is no drive, and "c" alone is too short. The loose UNC check
  // accepts any mix of '/' and backslash. The strict check accepts only two backslashes.
  const Case kCases[] = {
      {"c:", true, false, false},   {"Z|x", true, false, false},  {"1:", false, false, false},
      {"c", false, false, false},   {"\\\\s", false, true, true}, {"//s", false, true, false},
      {"/\\s", false, true, false}, {"\\", false, false, false},
  };
  for (const Case& c : kCases) {
    const int32_t end = strlen(c.text);
    EXPECT_EQ(c.drive_letter, StartsWithDriveLetter(c.text, 0, end)) << c.text;
    EXPECT_EQ(c.unc, StartsWithUncPrefix(c.text, 0, end, false)) << c.text;
    EXPECT_EQ(c.strict_unc, StartsWithUncPrefix(c.text, 0, end, true)) << c.text;
  }
  // The end bounds the look: a letter alone before the end is no drive.
  EXPECT_FALSE(StartsWithDriveLetter("c:", 0, 1));
  EXPECT_FALSE(StartsWithUncPrefix("//", 0, 1, false));
}

}  // namespace
}  // namespace url
