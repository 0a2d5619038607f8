/*
 * Tests the URL resolution and part-replacement entry points. Each test parses a canonical base
 * with `Url`, calls the low-level function with a `StringCanonicalBuffer` over a `std::string`,
 * and compares the returned validity and the written text with a table of expected results. For
 * valid results, the written text is parsed again by `Url` to check that the reported parts
 * describe it. `ClassifyReference`, `ResolveAgainstBase` and `ApplyReplacementSources` are also
 * driven directly, with parts taken from `ParseOpaqueUrl` or `ParseHierarchicalUrl`.
 */
#include "url/url_resolve.h"

#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "url/url.h"
#include "url/url_canon.h"

namespace url {
namespace {

// The outcome of one call: the validity returned, the text the buffer wrote, and the parts filled
// for it. The text is kept even when the result is invalid, so the tables can pin down what is
// written in that case.
struct Written {
  bool valid;
  std::string text;
  UrlParts parts;
};

// Resolves through the low-level entry point so that the text written for an
// invalid result is visible too.
Written ResolveText(const char* base, const char* reference) {
  // The base must parse as valid, since the entry points expect canonical text and parts. An
  // invalid base is reported as a failure, but the call still runs.
  const Url base_url(base);
  EXPECT_TRUE(base_url.valid()) << base;
  Written result;
  StringCanonicalBuffer output(&result.text);
  result.valid = ResolveUrlReference(
      base_url.text().data(), static_cast<int32_t>(base_url.text().size()), base_url.parts(),
      reference, static_cast<int32_t>(strlen(reference)), &output, &result.parts);
  // `Complete` is called before `result.text` is returned, so the tables only ever compare text
  // that the buffer has finished writing.
  output.Complete();
  return result;
}

std::string PartText(const std::string& text, const UrlComponent& component) {
  if (!component.is_present())
    return "(absent)";
  return text.substr(component.begin, component.len);
}

// One table row. `base` must be a valid URL, and `expected` is compared with the written text
// whether or not the result is valid. An expected "" therefore means that nothing was written.
struct ResolveCase {
  const char* base;
  const char* reference;
  bool valid;
  const char* expected;
};

// Checks validity and text for every row. Only valid results go on to the round-trip check,
// because the text written for an invalid result need not parse back to itself.
void RunResolveCases(const ResolveCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ResolveCase& c = cases[i];
    const Written result = ResolveText(c.base, c.reference);
    EXPECT_EQ(c.valid, result.valid) << c.base << " + " << c.reference;
    EXPECT_EQ(c.expected, result.text) << c.base << " + " << c.reference;
    if (!result.valid)
      continue;
    // The written parts must describe the written text: re-canonicalising it
    // gives the same text and the same ranges.
    const Url again(result.text);
    EXPECT_EQ(result.text, again.text()) << c.base << " + " << c.reference;
    // Walks every part kind by index, from 0 up to `kUrlComponentKindCount`, and compares each
    // part by its text through `PartText`. A range that is shifted, too long, or absent where the
    // re-parse finds a part shows up as a mismatch reported with that part's number `k`.
    for (int32_t k = 0; k < kUrlComponentKindCount; ++k) {
      const auto kind = static_cast<UrlComponentKind>(k);
      EXPECT_EQ(PartText(again.text(), again.parts().GetComponent(kind)),
                PartText(result.text, result.parts.GetComponent(kind)))
          << c.base << " + " << c.reference << " part " << k;
    }
  }
}

TEST(ResolveUrlReference, PathQueryAndRefReferences) {
  const ResolveCase kCases[] = {
      {"http://h/a/b?q#f", "c", true, "http://h/a/c"},
      {"http://h/a/b?q#f", "../c", true, "http://h/c"},
      {"http://h/a/b?q#f", "/c", true, "http://h/c"},
      {"http://h/a/b?q#f", "?x", true, "http://h/a/b?x"},
      {"http://h/a/b?q#f", "#y", true, "http://h/a/b?q#y"},
      {"http://h/a/b?q#f", "", true, "http://h/a/b?q"},
      {"http://h/a/b?q#f", "  ", true, "http://h/a/b?q"},
      {"http://h/a/b?q#f", "//g/x", true, "http://g/x"},
      {"http://h/a/b?q#f", "https://g", true, "https://g/"},
      {"http://h/a/b?q#f", "http:c", true, "http://h/a/c"},
      {"http://h/a/b?q#f", "HTTP:c", true, "http://h/a/c"},
      {"http://h/a/b?q#f", "http://x", true, "http://x/"},
      {"http://h/a/b", " c d ", true, "http://h/a/c%20d"},
      {"http://h/a/", ".", true, "http://h/a/"},
      {"http://h/a/", "..", true, "http://h/"},
      {"http://h/a/", "../../..", true, "http://h/"},
      {"http://h/x", "a\tb\n", true, "http://h/ab"},
      {"http://h/a", "\\b\\c", true, "http://h/b/c"},
      {"http://u:p@h:8/a", "//g", true, "http://g/"},
      {"http://u:p@h:8/a", "b", true, "http://u:p@h:8/b"},
      {"http://h/a", "//g:99999", false, "http://g:99999/"},
  };
  RunResolveCases(kCases, std::size(kCases));
}

TEST(ResolveUrlReference, Rfc3986Examples) {
  // The examples of RFC 3986 section 5.4 where this parser agrees. It writes
  // an authority-only result with a "/" path ("//g" gives "http://g/"), reads
  // "http:g" as relative, as the RFC allows for compatibility, and reads
  // "g:h" as the Windows path "G:\h" (see FileBasesAndWindowsPaths).
  const char kBase[] = "http://a/b/c/d;p?q";
  const ResolveCase kCases[] = {
      {kBase, "gh:i", true, "gh:i"},
      {kBase, "g", true, "http://a/b/c/g"},
      {kBase, "./g", true, "http://a/b/c/g"},
      {kBase, "g/", true, "http://a/b/c/g/"},
      {kBase, "/g", true, "http://a/g"},
      {kBase, "//g", true, "http://g/"},
      {kBase, "?y", true, "http://a/b/c/d;p?y"},
      {kBase, "g?y", true, "http://a/b/c/g?y"},
      {kBase, "#s", true, "http://a/b/c/d;p?q#s"},
      {kBase, "g#s", true, "http://a/b/c/g#s"},
      {kBase, "g?y#s", true, "http://a/b/c/g?y#s"},
      {kBase, ";x", true, "http://a/b/c/;x"},
      {kBase, "g;x", true, "http://a/b/c/g;x"},
      {kBase, "g;x?y#s", true, "http://a/b/c/g;x?y#s"},
      {kBase, "", true, "http://a/b/c/d;p?q"},
      {kBase, ".", true, "http://a/b/c/"},
      {kBase, "./", true, "http://a/b/c/"},
      {kBase, "..", true, "http://a/b/"},
      {kBase, "../", true, "http://a/b/"},
      {kBase, "../g", true, "http://a/b/g"},
      {kBase, "../..", true, "http://a/"},
      {kBase, "../../", true, "http://a/"},
      {kBase, "../../g", true, "http://a/g"},
      {kBase, "../../../g", true, "http://a/g"},
      {kBase, "../../../../g", true, "http://a/g"},
      {kBase, "/./g", true, "http://a/g"},
      {kBase, "/../g", true, "http://a/g"},
      {kBase, "g.", true, "http://a/b/c/g."},
      {kBase, ".g", true, "http://a/b/c/.g"},
      {kBase, "g..", true, "http://a/b/c/g.."},
      {kBase, "..g", true, "http://a/b/c/..g"},
      {kBase, "./../g", true, "http://a/b/g"},
      {kBase, "./g/.", true, "http://a/b/c/g/"},
      {kBase, "g/./h", true, "http://a/b/c/g/h"},
      {kBase, "g/../h", true, "http://a/b/c/h"},
      {kBase, "g;x=1/./y", true, "http://a/b/c/g;x=1/y"},
      {kBase, "g;x=1/../y", true, "http://a/b/c/y"},
      {kBase, "g?y/./x", true, "http://a/b/c/g?y/./x"},
      {kBase, "g?y/../x", true, "http://a/b/c/g?y/../x"},
      {kBase, "g#s/./x", true, "http://a/b/c/g#s/./x"},
      {kBase, "g#s/../x", true, "http://a/b/c/g#s/../x"},
      {kBase, "http:g", true, "http://a/b/c/g"},
  };
  RunResolveCases(kCases, std::size(kCases));
}

TEST(ResolveUrlReference, FileBasesAndWindowsPaths) {
  const ResolveCase kCases[] = {
      {"file:///C:/d/f", "g", true, "file:///C:/d/g"},
      {"file:///C:/d/f", "/g", true, "file:///C:/g"},
      {"file:///C:/d/f", "../../../g", true, "file:///C:/g"},
      {"file:///C:/d/f", "\\g", true, "file:///C:/g"},
      {"file:///C:/d/f", "e:/x", true, "file:///E:/x"},
      {"file:///C:/d/f", "/e:/x", true, "file:///E:/x"},
      {"file:///C:/d/f", "//server/share", true, "file://server/share"},
      {"file:///d/f", "g", true, "file:///d/g"},
      // A bare drive gets its separator before a relative segment.
      {"file:///C:", "x", true, "file:///C:/x"},
      {"file:///C:", "x/../y", true, "file:///C:/y"},
      {"file:///C:", "..", true, "file:///C:/"},
      // A drive letter or a strict UNC name is absolute against any base.
      {"http://h/a", "c:x", true, "file:///C:/x"},
      {"http://a/b/c/d;p?q", "g:h", true, "file:///G:/h"},
      {"http://h/a", "c|\\x", true, "file:///C:/x"},
      {"http://h/a", "\\\\server\\share", true, "file://server/share"},
      // Against a non-file base, "/c:/x" is an ordinary path.
      {"http://h/a", "/c:/x", true, "http://h/c:/x"},
  };
  RunResolveCases(kCases, std::size(kCases));
}

TEST(ResolveUrlReference, FileUrlsWithQueryOrRefAfterTheHost) {
  const ResolveCase kCases[] = {
      // Bases that read as valid only when a query or ref ends the host.
      {"file://server?x", "#y", true, "file://server/?x#y"},
      {"file://server?x", "?z", true, "file://server/?z"},
      {"file://server?x", "", true, "file://server/?x"},
      {"file://server?x", "a", true, "file://server/a"},
      {"file:?q=v", "#y", true, "file:///?q=v#y"},
      {"file:?q=v", "?x", true, "file:///?x"},
      {"file:#top", "?x", true, "file:///?x"},
      {"file:#top", "#y", true, "file:///#y"},
      {"file://host#frag", "", true, "file://host/"},
      {"file://host#frag", "?x", true, "file://host/?x"},
      // Absolute references to a host followed by a query or ref.
      {"file:///C:/d/f", "//server?x", true, "file://server/?x"},
      {"file:///C:/d/f", "\\\\server#y", true, "file://server/#y"},
      {"file:///C:/d/f", "file://server?x", true, "file://server/?x"},
      {"file:///C:/d/f", "file:////server#y", true, "file://server/#y"},
      {"http://h/a", "\\\\server?q", true, "file://server/?q"},
      {"http://h/a", "file:?q", true, "file:///?q"},
  };
  RunResolveCases(kCases, std::size(kCases));
}

TEST(ResolveUrlReference, QueriesAndRefsAgainstFileBasesStayAsTheyWere) {
  const ResolveCase kCases[] = {
      {"file:///C:/d/f", "?x", true, "file:///C:/d/f?x"},
      {"file:///C:/d/f?q", "#y", true, "file:///C:/d/f?q#y"},
      {"file:///C:/d/f", "file:?x", true, "file:///C:/d/f?x"},
      {"file:///C:/d/f", "file:#y", true, "file:///C:/d/f#y"},
      {"file://server/", "?x", true, "file://server/?x"},
      {"file://server/share", "#y", true, "file://server/share#y"},
      {"file:///", "?x", true, "file:///?x"},
      {"file:///C:/d/f", "//server/share?x", true, "file://server/share?x"},
      {"http://h/a", "\\\\server\\share#y", true, "file://server/share#y"},
  };
  RunResolveCases(kCases, std::size(kCases));
}

TEST(ResolveUrlReference, BasesWithoutStandardScheme) {
  const ResolveCase kCases[] = {
      // Nothing can be put on a base without a hierarchical path but a ref.
      {"data:abc", "x", false, ""},
      {"data:abc", "", false, ""},
      {"data:abc", "#x", true, "data:abc#x"},
      {"data:abc#y", "#x", true, "data:abc#x"},
      // A mailto URL has no ref: what follows '#' stays in its path or query.
      {"mailto:a@b", "#x", true, "mailto:a@b#x"},
      {"mailto:a@b?q", "#x y", true, "mailto:a@b?q%23x%20y"},
      // A filesystem URL keeps its nested URL only through path references.
      {"filesystem:http://h/t/a", "b", true, "filesystem:http://h/t/b"},
      {"filesystem:http://h/t/a", "/b?q", true, "filesystem:http://h/t/b?q"},
      {"filesystem:http://h/t/a", "//g/x", false, "filesystem://g/x"},
      // Another scheme is absolute whatever the base.
      {"mailto:a@b", "http://h", true, "http://h/"},
      {"data:abc", "data:x", true, "data:x"},
      // Authority-based unknown schemes resolve by the standard rules.
      {"foo://h/a/b", "c", true, "foo://h/a/c"},
      {"foo://h/a/b", "../c?d", true, "foo://h/c?d"},
      {"foo://h/a/b", "//g/x", true, "foo://g/x"},
      {"foo:/a/b", "c", true, "foo:/a/c"},
      {"foo:/a/b", "//G/x y", true, "foo://g/x%20y"},
      // A backslash counts as the slash that makes the base hierarchical.
      {"foo:\\a", "b", true, "foo:\\b"},
      {"foo:\\", "b/../#r", true, "foo:#r"},
      // Any run of slashes leads to the host, as for standard schemes.
      {"foo:///a/b", "c", true, "foo:///a/c"},
      // Without a host the reference is taken as absolute on its own.
      {"foo://@/a/b", "c", false, ""},
  };
  RunResolveCases(kCases, std::size(kCases));
}

// "foo:?q#r", parsed as opaque, has a query and a ref but no path. The reference range (0, 1)
// covers "x". The call must return false and write the base text unchanged, which the final
// comparison checks byte for byte.
TEST(ResolveAgainstBase, BaseWithoutPathIsWrittenUnchangedAndInvalid) {
  const char kBase[] = "foo:?q#r";
  UrlParts base_parts;
  ParseOpaqueUrl(kBase, strlen(kBase), &base_parts);
  ASSERT_FALSE(base_parts.path.is_present());
  std::string text;
  StringCanonicalBuffer output(&text);
  UrlParts out_parts;
  const char kReference[] = "x";
  EXPECT_FALSE(ResolveAgainstBase(kBase, base_parts, false, kReference, UrlComponent(0, 1), &output,
                                  &out_parts));
  output.Complete();
  EXPECT_EQ(kBase, text);
}

TEST(ClassifyReference, RelativeRangesAndAbsoluteForms) {
  const char kBase[] = "http://h/a";
  UrlParts base_parts;
  ParseHierarchicalUrl(kBase, strlen(kBase), &base_parts);
  // `usable` is the expected return value and `relative` the expected `*is_relative`. `range` is
  // checked only where it is given, as the text of the reference at the returned range.
  struct Case {
    const char* reference;
    bool base_is_hierarchical;
    bool usable;
    bool relative;
    const char* range;  // text of the relative range
  };
  const Case kCases[] = {
      {"x", true, true, true, "x"},
      {" x ", true, true, true, "x"},
      {"", true, true, true, ""},
      {"", false, false, false, nullptr},
      {"x", false, false, false, nullptr},
      {"#x", false, true, true, "#x"},
      {"http:x", true, true, true, "x"},
      {"http:x", false, true, false, nullptr},
      {"http://x", true, true, false, nullptr},
      {"http:/x", true, true, true, "/x"},
      {"https:x", true, true, false, nullptr},
      {"c:x", true, true, false, nullptr},
      {"\\\\s", true, true, false, nullptr},
      {"//s", true, true, true, "//s"},
      // Not a scheme: digits first, bytes outside the scheme class.
      {"1x:y", true, true, true, "1x:y"},
      {"a b:c", true, true, true, "a b:c"},
      {":x", true, true, true, ":x"},
  };
  for (const Case& c : kCases) {
    // Reset for every row, so a row expecting false cannot pass on a value left over from the
    // previous row.
    bool relative = false;
    UrlComponent range;
    EXPECT_EQ(c.usable, ClassifyReference(kBase, base_parts, c.reference, strlen(c.reference),
                                          c.base_is_hierarchical, &relative, &range))
        << c.reference;
    EXPECT_EQ(c.relative, relative) << c.reference;
    if (c.range) {
      // The range is read back from the reference itself. For " x ", the expected "x" means the
      // range (1, 1), with the blank bytes trimmed at both ends.
      EXPECT_EQ(c.range, std::string(c.reference + range.begin, range.len)) << c.reference;
    }
  }
  bool relative = false;
  UrlComponent range;
  // 12 is the length of "filesystem:x": ten letters, the colon and "x". Although "filesystem" is
  // standard, the reference is absolute against the http base, so only `relative` is checked here.
  ASSERT_TRUE(ClassifyReference(kBase, base_parts, "filesystem:x", 12, true, &relative, &range));
  EXPECT_FALSE(relative);
}

// Replaces parts of a canonical base; null values keep the base's part,
// kRemove removes it.
constexpr const char* kRemove = "\x01remove";

// `value` holds the replacement text or `kRemove`. `kRemove` is recognised by pointer identity
// (`c.value == kRemove`), not by its contents, so only this exact constant means removal.
struct ReplaceCase {
  const char* base;
  UrlComponentKind kind;
  const char* value;
  bool valid;
  const char* expected;
};

// The replacement counterpart of `ResolveText`. The base must be valid, and the written text is
// kept even for an invalid result.
Written ReplaceText(const char* base, const UrlReplacements& replacements) {
  const Url base_url(base);
  EXPECT_TRUE(base_url.valid()) << base;
  Written result;
  StringCanonicalBuffer output(&result.text);
  result.valid =
      ReplaceUrlParts(base_url.text().data(), static_cast<int32_t>(base_url.text().size()),
                      base_url.parts(), replacements, &output, &result.parts);
  output.Complete();
  return result;
}

TEST(ReplaceUrlParts, ReplacesAndRemovesSingleParts) {
  using K = UrlComponentKind;
  const ReplaceCase kCases[] = {
      {"http://h/p?a", K::kQuery, "b c", true, "http://h/p?b%20c"},
      {"http://h/p?a", K::kQuery, kRemove, true, "http://h/p"},
      {"http://h/p?a", K::kQuery, "", true, "http://h/p?"},
      {"http://h/p#a", K::kRef, "x y", true, "http://h/p#x%20y"},
      {"http://h/p", K::kPath, "x/../y", true, "http://h/y"},
      {"http://h/p", K::kPath, kRemove, true, "http://h/"},
      {"http://h/p", K::kHost, "EXAMPLE.com", true, "http://example.com/p"},
      {"http://h/p", K::kHost, "a<b", false, "http://a%3Cb/p"},
      {"http://h/p", K::kHost, kRemove, false, "http:/p"},
      {"http://h/p", K::kPort, "8080", true, "http://h:8080/p"},
      {"http://h:81/p", K::kPort, "80", true, "http://h/p"},
      {"http://h:81/p", K::kPort, kRemove, true, "http://h/p"},
      {"http://h/p", K::kPort, "x", false, "http://h:x/p"},
      {"http://h/p", K::kUsername, "a b", true, "http://a%20b@h/p"},
      {"http://u:p@h/", K::kPassword, kRemove, true, "http://u@h/"},
      {"http://u:p@h/", K::kUsername, kRemove, true, "http://:p@h/"},
      {"mailto:a@b", K::kQuery, "subject=x y", true, "mailto:a@b?subject=x%20y"},
      {"data:abc", K::kPath, "x y", true, "data:x y"},
      // Opaque and mailto paths are copied, so bytes that would start a
      // query or ref when the text is read again are escaped.
      {"data:abc", K::kPath, "x?y#z", true, "data:x%3Fy%23z"},
      {"mailto:a@b", K::kPath, "c?d#e", true, "mailto:c%3Fd#e"},
      {"file:///C:/x", K::kPath, "/d:/y", true, "file:///D:/y"},
      {"filesystem:http://h/t/a", K::kPath, "/b c", true, "filesystem:http://h/t/b%20c"},
  };
  for (const ReplaceCase& c : kCases) {
    UrlReplacements replacements;
    if (c.value == kRemove) {
      replacements.Remove(c.kind);
    } else {
      // The range (0, strlen) takes the whole value, so each row's text is used in full.
      replacements.Set(c.kind, c.value, UrlComponent(0, static_cast<int32_t>(strlen(c.value))));
    }
    const Written result = ReplaceText(c.base, replacements);
    EXPECT_EQ(c.valid, result.valid) << c.base << " part " << static_cast<int>(c.kind);
    EXPECT_EQ(c.expected, result.text) << c.base << " part " << static_cast<int>(c.kind);
    // A valid result reads back as itself, so its parts mean what they say.
    if (result.valid) {
      const Url again(result.text);
      EXPECT_EQ(result.text, again.text()) << c.base;
      // Only the path range is compared with the re-parsed URL here; the other parts are checked
      // only through the full text.
      EXPECT_EQ(PartText(result.text, result.parts.path),
                PartText(again.text(), again.parts().path))
          << c.base;
    }
  }
}

TEST(ReplaceUrlParts, NewSchemeReparsesByItsRules) {
  struct Case {
    const char* base;
    const char* scheme;
    bool valid;
    const char* expected;
  };
  const Case kCases[] = {
      {"http://h:443/p", "HTTPS", true, "https://h/p"},
      {"http://h:443/p", "https", true, "https://h/p"},
      {"https://h/p", "http", true, "http://h/p"},
      {"http://h/p?q", "file", true, "file://h/p?q"},
      {"http://u@h/p", "ws", true, "ws://u@h/p"},
      {"http://h/a b", "foo", true, "foo://h/a%20b"},
      {"data:abc", "http", true, "http://abc/"},
      // The new scheme's parser reads a query or ref right after the host.
      {"foo://h?x", "file", true, "file://h/?x"},
      {"foo:#r", "file", true, "file:///#r"},
      {"http://h/", "1x", false, "%31x://h/"},
  };
  for (const Case& c : kCases) {
    UrlReplacements replacements;
    replacements.Set(UrlComponentKind::kScheme, c.scheme,
                     UrlComponent(0, static_cast<int32_t>(strlen(c.scheme))));
    const Written result = ReplaceText(c.base, replacements);
    EXPECT_EQ(c.valid, result.valid) << c.base << " -> " << c.scheme;
    EXPECT_EQ(c.expected, result.text) << c.base << " -> " << c.scheme;
  }
}

TEST(ReplaceUrlParts, EachPartFromItsOwnSource) {
  // Separate buffers, with the parts in the middle of each, prove that every
  // range is read from its own source.
  const std::string host_source = "xxEXAMPLE.orgxx";
  const std::string path_source = "--/a/./b--";
  const std::string query_source = "k=v";
  UrlReplacements replacements;
  // (2, 11) picks "EXAMPLE.org" out of "xxEXAMPLE.orgxx", and (2, 6) on the next line picks
  // "/a/./b" out of "--/a/./b--". The bytes around each part must not leak into the result.
  replacements.Set(UrlComponentKind::kHost, host_source.data(), UrlComponent(2, 11));
  replacements.Set(UrlComponentKind::kPath, path_source.data(), UrlComponent(2, 6));
  replacements.Set(UrlComponentKind::kQuery, query_source.data(), UrlComponent(0, 3));
  replacements.Set(UrlComponentKind::kScheme, "wss", UrlComponent(0, 3));
  const Written result = ReplaceText("http://h:444/p#r", replacements);
  EXPECT_TRUE(result.valid);
  // The port 444 and the ref "#r" come from the base, because 444 is not the wss default. The host
  // is lower-cased and the dot segment of "/a/./b" is removed, leaving "/a/b".
  EXPECT_EQ("wss://example.org:444/a/b?k=v#r", result.text);
  EXPECT_EQ("example.org", PartText(result.text, result.parts.host));
  EXPECT_EQ("444", PartText(result.text, result.parts.port));
  EXPECT_EQ("/a/b", PartText(result.text, result.parts.path));
}

TEST(ApplyReplacementSources, AbsentHostBecomesEmptyAndSourcesFollow) {
  const char kBase[] = "data:abc";
  UrlParts parts;
  ParseOpaqueUrl(kBase, strlen(kBase), &parts);
  UrlReplacements replacements;
  const char kPath[] = "xyz";
  // (1, 2) in "xyz" is "yz". It must appear as the path range unchanged, with `sources.path`
  // pointing at `kPath` rather than at the base.
  replacements.Set(UrlComponentKind::kPath, kPath, UrlComponent(1, 2));
  UrlSources sources;
  ApplyReplacementSources(kBase, replacements, &sources, &parts);
  EXPECT_EQ(kBase, sources.scheme);
  EXPECT_EQ(kBase, sources.host);
  EXPECT_EQ(kPath, sources.path);
  EXPECT_EQ(kBase, sources.ref);
  EXPECT_EQ(UrlComponent(1, 2), parts.path);
  EXPECT_EQ(UrlComponent(0, 4), parts.scheme);
  // The opaque "data:abc" has no host, so after the call the host is present with length 0. The
  // scheme (0, 4), which is "data" in the base, is carried over as parsed.
  EXPECT_EQ(0, parts.host.len);
}

}  // namespace
}  // namespace url
