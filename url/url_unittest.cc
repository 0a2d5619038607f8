/*
 * Tests the Url class. Construction canonicalises its input and keeps the canonical text even when
 * the URL is invalid, while spec() returns an empty string for an invalid URL and logs an error
 * only when there was text to hide. A filesystem URL carries an inner Url parsed from the URL it
 * embeds, and the tests check that copy, move, Resolve and ReplaceComponents carry or rebuild that
 * inner Url. Other cases pin the scheme predicates, the effective port of each scheme, file-name
 * and request-path extraction, and ResolveUrlKeepingQuery. That function copies the base query
 * onto a reference only when the result keeps the base's scheme, host and port and the reference
 * has no query of its own.
 */
#include "url/url.h"

#include <string>
#include <utility>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"

namespace url {
namespace {

// Returns the slice of the URL's text that a component covers, or the marker "(absent)", so a
// missing part reads differently from a present but empty one in assertions.
std::string PartText(const Url& url, const UrlComponent& component) {
  if (!component.is_present())
    return "(absent)";
  return url.text().substr(component.begin, component.len);
}

TEST(Url, ConstructionCanonicalisesAndKeepsInvalidText) {
  struct Case {
    const char* input;
    bool valid;
    const char* text;
  };
  const Case kCases[] = {
      {"", false, ""},
      {"bar", false, ""},
      {"http://", false, "http:"},
      {" HTTP://H:80/A B ", true, "http://h/A%20B"},
      {"https://h:0443", true, "https://h/"},
      {"foo:bar", true, "foo:bar"},
      {"c:\\dir", true, "file:///C:/dir"},
      {"http://a<b/", false, "http://a%3Cb/"},
  };
  for (const Case& c : kCases) {
    const Url url(c.input);
    EXPECT_EQ(c.valid, url.valid()) << c.input;
    EXPECT_EQ(c.text, url.text()) << c.input;
    // None of these inputs is a filesystem URL, so none gets an inner Url.
    EXPECT_FALSE(url.inner()) << c.input;
  }
  // A default-constructed Url is invalid, with empty text and no parts.
  const Url empty;
  EXPECT_FALSE(empty.valid());
  EXPECT_TRUE(empty.text().empty());
  EXPECT_FALSE(empty.parts().scheme.is_present());
}

TEST(Url, SpecOfInvalidUrlIsEmptyAndReported) {
  // Captures log lines so the test can check that spec() reports the invalid URL with nonempty
  // text and stays silent for the one whose text is empty.
  base::test::ScopedLogCapture capture;
  const Url valid("http://h/");
  EXPECT_EQ("http://h/", valid.spec());
  const Url invalid_empty("bar");
  EXPECT_EQ("", invalid_empty.spec());
  EXPECT_TRUE(capture.lines.empty());

  const Url invalid("http://");
  // Asserted first because the log expectation below depends on the invalid URL having nonempty
  // text.
  ASSERT_EQ("http:", invalid.text());
  EXPECT_EQ("", invalid.spec());
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ(base::LOGGING_ERROR, capture.lines[0].severity);
  // The message is matched as a substring, so any prefix the logger adds does not matter.
  EXPECT_NE(std::string::npos, capture.lines[0].str.find("NOTREACHED hit. "
                                                         "Trying to get the text of an invalid "
                                                         "URL!"))
      << capture.lines[0].str;
}

TEST(Url, FilesystemUrlCarriesItsInnerUrl) {
  const Url url("filesystem:http://h/temporary/f?q#r");
  ASSERT_TRUE(url.valid());
  ASSERT_TRUE(url.inner());
  const Url& inner = *url.inner();
  EXPECT_TRUE(inner.valid());
  EXPECT_TRUE(inner.HasScheme("http"));
  // The inner URL's path ends where the outer path begins: "/temporary" belongs to the inner URL
  // and "/f" to the outer one.
  EXPECT_EQ("/temporary", PartText(inner, inner.parts().path));
  EXPECT_EQ("h", PartText(inner, inner.parts().host));
  // The inner text is the outer text up to the end of what the outer parts
  // cover.
  EXPECT_EQ(url.text(), inner.text());
  EXPECT_EQ("/f", PartText(url, url.parts().path));
  // The chain is one level deep: the inner URL has no inner URL of its own.
  EXPECT_FALSE(inner.inner());

  // Only a valid filesystem URL gets one.
  EXPECT_FALSE(Url("filesystem:http://h/").inner());
}

TEST(Url, CopyAndMoveKeepTheInnerChain) {
  const Url original("filesystem:http://h/t/f");
  ASSERT_TRUE(original.inner());

  Url copy(original);
  ASSERT_TRUE(copy.inner());
  // A copy owns its own inner Url: the pointers differ while the texts match.
  EXPECT_NE(original.inner(), copy.inner());
  EXPECT_EQ(original.inner()->text(), copy.inner()->text());

  Url assigned("http://x/");
  assigned = original;
  ASSERT_TRUE(assigned.inner());
  EXPECT_EQ("/t", PartText(*assigned.inner(), assigned.inner()->parts().path));
  // Assigning a URL that has no inner URL clears the one the target held.
  assigned = Url("http://y/");
  EXPECT_FALSE(assigned.inner());

  Url moved(std::move(copy));
  EXPECT_TRUE(moved.valid());
  ASSERT_TRUE(moved.inner());
  // A moved-from Url is left like a default-constructed one: invalid, with empty text, no inner
  // URL and no parts.
  EXPECT_FALSE(copy.valid());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(copy.text().empty());
  EXPECT_FALSE(copy.inner());
  EXPECT_FALSE(copy.parts().scheme.is_present());

  Url target("http://z/");
  // Move assignment carries the inner chain and empties the source in the same way.
  target = std::move(moved);
  EXPECT_EQ(original.text(), target.text());
  EXPECT_TRUE(target.inner());
  EXPECT_FALSE(moved.valid());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(moved.parts().path.is_present());
}

TEST(Url, SchemeQuestions) {
  struct Case {
    const char* input;
    bool http_or_https;
    bool secure;
  };
  // The scheme checks see the canonical scheme, so "HTTPS" counts. "wss" is secure but not
  // HTTP(S), and "httpx" matches neither check despite its prefix.
  const Case kCases[] = {
      {"http://h/", true, false}, {"HTTPS://h/", true, true}, {"wss://h/", false, true},
      {"ws://h/", false, false},  {"ftp://h/", false, false}, {"httpx://h/", false, false},
      {"", false, false},
  };
  for (const Case& c : kCases) {
    const Url url(c.input);
    EXPECT_EQ(c.http_or_https, url.IsHttpOrHttps()) << c.input;
    EXPECT_EQ(c.secure, url.IsSecureScheme()) << c.input;
  }
  const Url url("http://h/");
  // HasScheme compares exactly against the canonical lower-case scheme, so "HTTP" fails, and a
  // default Url matches the empty name.
  EXPECT_TRUE(url.HasScheme("http"));
  EXPECT_FALSE(url.HasScheme("HTTP"));
  EXPECT_FALSE(url.HasScheme("https"));
  EXPECT_FALSE(url.HasScheme(""));
  EXPECT_TRUE(Url().HasScheme(""));
}

TEST(Url, EffectivePort) {
  struct Case {
    const char* input;
    int32_t port;
  };
  // Without a written port, a known scheme gives its default (ws 80, wss 443, ftp 21), and a
  // scheme without a known default gives -1.
  const Case kCases[] = {
      {"http://h/", 80},
      {"https://h:8443/", 8443},
      {"ws://h", 80},
      {"wss://h", 443},
      {"ftp://h", 21},
      {"foo://h", -1},
      {"foo://h:12/", -1},  // an opaque URL has no port part    {"file:///x", -1},
                            // {"http://h:0/", 0},
      {"http://h:99999/", -2},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.port, Url(c.input).EffectivePort()) << c.input;
}

TEST(Url, FileNameAndPathForRequest) {
  struct Case {
    const char* input;
    const char* file_name;
    const char* path_for_request;
  };
  // ExtractFileName takes the last path segment without its ";" parameters and is empty when the
  // path ends in "/". PathForRequest is the path plus any query, fragment dropped. An empty query
  // keeps its "?", an empty fragment adds nothing, and a host-only URL gives "/".
  const Case kCases[] = {
      {"http://h/a/b.exe;v=1?q", "b.exe", "/a/b.exe;v=1?q"},
      {"http://h/a?b#c", "a", "/a?b"},
      {"http://h", "", "/"},
      {"http://h/d/", "", "/d/"},
      {"http://h/p#", "p", "/p"},
      {"http://h/p?#x", "p", "/p?"},
      {"file:///C:/x/setup.msi", "setup.msi", "/C:/x/setup.msi"},
  };
  for (const Case& c : kCases) {
    const Url url(c.input);
    EXPECT_EQ(c.file_name, url.ExtractFileName()) << c.input;
    EXPECT_EQ(c.path_for_request, url.PathForRequest()) << c.input;
  }
}

TEST(Url, ResolveGivesEmptyUrlOnFailure) {
  // Dot segments resolve against the base's directory: "../c" from "/a/b" gives "/c".
  EXPECT_EQ("http://h/c", Url("http://h/a/b").Resolve("../c").spec());

  const Url invalid_base("http://");
  // Resolving from an invalid base gives an empty, invalid Url rather than one with the base's
  // partial text.
  const Url from_invalid = invalid_base.Resolve("x");
  EXPECT_FALSE(from_invalid.valid());
  EXPECT_TRUE(from_invalid.text().empty());

  // The partial text of a failed resolution is discarded.
  const Url failed = Url("http://h/a").Resolve("//g:99999");
  EXPECT_FALSE(failed.valid());
  EXPECT_TRUE(failed.text().empty());
  // A relative reference against a "data:" base does not give a valid URL.
  EXPECT_FALSE(Url("data:abc").Resolve("x").valid());

  // An absolute filesystem reference gives a result with its own inner Url, as construction does.
  const Url into_filesystem = Url("http://h/").Resolve("filesystem:http://h/t/f");
  ASSERT_TRUE(into_filesystem.valid());
  ASSERT_TRUE(into_filesystem.inner());
  EXPECT_EQ("/t", PartText(*into_filesystem.inner(), into_filesystem.inner()->parts().path));
}

TEST(Url, ReplaceComponentsKeepsInvalidResultText) {
  UrlReplacements replacements;
  // The component spans the whole four-character replacement. Its space and '<' are escaped in the
  // result even though the host is then invalid.
  replacements.Set(UrlComponentKind::kHost, "a b<", UrlComponent(0, 4));
  const Url replaced = Url("http://h/p").ReplaceComponents(replacements);
  EXPECT_FALSE(replaced.valid());
  EXPECT_EQ("http://a%20b%3C/p", replaced.text());

  // Replacing in an invalid base gives empty text, unlike an invalid result from a valid base,
  // which keeps its text.
  EXPECT_TRUE(Url("http://").ReplaceComponents(replacements).text().empty());

  UrlReplacements path;
  path.Set(UrlComponentKind::kPath, "/x", UrlComponent(0, 2));
  // Replacing the outer path of a filesystem URL leaves the inner URL's path alone, so only "/f"
  // becomes "/x".
  const Url filesystem = Url("filesystem:http://h/t/f").ReplaceComponents(path);
  ASSERT_TRUE(filesystem.valid());
  EXPECT_EQ("filesystem:http://h/t/x", filesystem.text());
  ASSERT_TRUE(filesystem.inner());
  EXPECT_EQ("/t", PartText(*filesystem.inner(), filesystem.inner()->parts().path));
}

TEST(ResolveUrlKeepingQuery, QueryStaysOnTheBaseOrigin) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  };
  // The base query "?v=1" is appended only when the result keeps the base scheme, host and port
  // (an explicit :443 equals the https default). A fragment from the reference stays after the
  // carried query, and an empty base query carries nothing.
  const Case kCases[] = {
      {"https://h/api/x?v=1", "../files/y", "https://h/files/y?v=1"},
      {"https://h/api/x?v=1", "/z#f", "https://h/z?v=1#f"},
      {"https://h/api/x?v=1", "https://h:443/z", "https://h/z?v=1"},
      {"https://h/api/x?v=1", "//h/z", "https://h/z?v=1"},
      {"https://h/api/x?v=1", "#f", "https://h/api/x?v=1#f"},
      // A reference with a query of its own keeps it.
      {"https://h/api/x?v=1", "../files/y?z", "https://h/files/y?z"},
      {"https://h/api/x?v=1", "y?", "https://h/api/y?"},
      // Never to another host, port or scheme.
      {"https://h/api/x?v=1", "https://evil/x", "https://evil/x"},
      {"https://h/api/x?v=1", "//evil/x", "https://evil/x"},
      {"https://h/api/x?v=1", "https://h:8443/x", "https://h:8443/x"},
      {"https://h/api/x?v=1", "http://h/x", "http://h/x"},
      // Nothing to carry.
      {"https://h/api/x?", "y", "https://h/api/y"},
      {"https://h/api/x", "y", "https://h/api/y"},
  };
  for (const Case& c : kCases) {
    const Url result = ResolveUrlKeepingQuery(Url(c.base), c.reference);
    EXPECT_TRUE(result.valid()) << c.base << " + " << c.reference;
    EXPECT_EQ(c.expected, result.text()) << c.base << " + " << c.reference;
  }
  // A "data:" base with a relative reference gives no valid result.
  EXPECT_FALSE(ResolveUrlKeepingQuery(Url("data:x?q"), "y").valid());
}

}  // namespace
}  // namespace url
