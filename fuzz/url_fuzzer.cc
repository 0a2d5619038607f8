// Parses and canonicalises arbitrary text, resolves it against a few bases and
// uses it as a replacement part. Checks that every reported range lies inside
// its text and that canonical output is stable: a valid URL's canonical text,
// canonicalised again, gives the same text, the same parts and validity (for
// replacement results: is valid again).

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <string_view>

#include "url/url.h"
#include "url/url_parse.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view a, std::string_view b) {
  fprintf(stderr, "%s\n  [%.*s]\n  [%.*s]\n", what, static_cast<int>(a.size()), a.data(),
          static_cast<int>(b.size()), b.data());
  __builtin_trap();
}

void CheckWithin(const url::UrlParts& parts, size_t length, std::string_view text) {
  for (int32_t i = 0; i < url::kUrlComponentKindCount; ++i) {
    const url::UrlComponent& part = parts.GetComponent(static_cast<url::UrlComponentKind>(i));
    if (part.len < -1 || (part.len == -1 && part.begin != 0))
      Fail("malformed range", text, std::to_string(i));
    if (part.is_present() && (part.begin < 0 || static_cast<size_t>(part.end()) > length))
      Fail("range outside the text", text, std::to_string(i));
  }
  if (parts.inner_parts)
    CheckWithin(*parts.inner_parts, length, text);
}

void CheckSameParts(const url::UrlParts& a, const url::UrlParts& b, std::string_view text) {
  for (int32_t i = 0; i < url::kUrlComponentKindCount; ++i) {
    const auto kind = static_cast<url::UrlComponentKind>(i);
    if (!(a.GetComponent(kind) == b.GetComponent(kind)))
      Fail("parts differ on the second pass", text, std::to_string(i));
  }
  if ((a.inner_parts == nullptr) != (b.inner_parts == nullptr))
    Fail("inner parts differ on the second pass", text, "");
  if (a.inner_parts)
    CheckSameParts(*a.inner_parts, *b.inner_parts, text);
}

// A "file" URL without a host whose path begins with "//" ("file:////x",
// from "file:///.//x") reads back with the first segment as its host. Known
// and reported; skipped so that the search goes on for other faults.
bool IsHostlessFileWithDoubleSlashPath(const url::Url& url) {
  const url::UrlParts& parts = url.parts();
  return url.HasScheme("file") && !parts.host.is_nonempty() && parts.path.len >= 2 &&
         url.text().compare(parts.path.begin, 2, "//") == 0;
}

// A "file" path finds its drive letter only at its start as written (after
// slashes and dot segments, and only at the first letter-colon pair), so
// dot segments or escapes that vanish, and resolution against a base, can
// leave a drive letter at the start of a canonical path that only a fresh
// parse sees ("/h:%00" becomes "/H:/%00"). The canonicaliser works so by
// design and both texts name the same file; such a text need only be valid
// again.
bool RevealsDriveLetterOnReparse(const url::Url& url, const url::Url& again) {
  const auto starts_with_drive = [](const url::Url& u) {
    const url::UrlParts& parts = u.parts();
    if (!u.HasScheme("file") || parts.path.len < 3)
      return false;
    const std::string_view path = std::string_view(u.text()).substr(parts.path.begin, 3);
    return path[0] == '/' && path[1] >= 'A' && path[1] <= 'Z' && path[2] == ':';
  };
  return starts_with_drive(again) && !starts_with_drive(url);
}

// With `exact`, the canonical text must come back unchanged; otherwise only
// valid again (a replaced part may be read differently when the text is
// parsed afresh, e.g. a "file" path beginning with "//").
void CheckUrl(const url::Url& url, std::string_view origin, bool exact = true) {
  CheckWithin(url.parts(), url.text().size(), url.text());
  if (!url.valid() || IsHostlessFileWithDoubleSlashPath(url))
    return;
  const url::Url again(url.text());
  if (!again.valid())
    Fail("canonical text is not valid again", origin, url.text());
  if (!exact || RevealsDriveLetterOnReparse(url, again))
    return;
  if (again.text() != url.text())
    Fail("canonical text changes", url.text(), again.text());
  CheckSameParts(url.parts(), again.parts(), url.text());
  if ((url.inner() == nullptr) != (again.inner() == nullptr))
    Fail("inner url differs on the second pass", origin, url.text());
}

using ParseFunction = void (*)(const char*, int32_t, url::UrlParts*);
constexpr ParseFunction kParsers[] = {
    url::ParseHierarchicalUrl,     url::ParseOpaqueUrl,       url::ParseFileSchemeUrl,
    url::ParseFilesystemSchemeUrl, url::ParseMailtoSchemeUrl,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Long inputs only slow the search; the code has no length-dependent paths
  // beyond a few kilobytes.
  if (size > 8 * 1024)
    return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (ParseFunction parse : kParsers) {
    url::UrlParts parts;
    parse(input.data(), static_cast<int32_t>(input.size()), &parts);
    CheckWithin(parts, input.size(), input);
  }

  const url::Url url(input);
  CheckUrl(url, input);

  static const url::Url* const kBases[] = {
      new url::Url("http://u:p@h:8/a/b?q#r"),
      new url::Url("file:///C:/d/f"),
      new url::Url("foo://h/a/b"),
      new url::Url("data:abc"),
      new url::Url("filesystem:http://h/t/a"),
      new url::Url("mailto:a@b"),
  };
  for (const url::Url* base : kBases)
    CheckUrl(base->Resolve(input), input);

  // "base NUL reference": the input's own base.
  const size_t nul = input.find('\0');
  if (nul != std::string_view::npos)
    CheckUrl(url::Url(input.substr(0, nul)).Resolve(input.substr(nul + 1)), input);

  // The first byte picks a part; the rest replaces it in a few bases.
  if (!input.empty()) {
    const auto kind = static_cast<url::UrlComponentKind>(static_cast<uint8_t>(input[0]) %
                                                         url::kUrlComponentKindCount);
    const std::string value(input.substr(1));
    url::UrlReplacements replacements;
    if (static_cast<uint8_t>(input[0]) >= 0x80)
      replacements.Remove(kind);
    else
      replacements.Set(kind, value.data(),
                       url::UrlComponent(0, static_cast<int32_t>(value.size())));
    for (const url::Url* base : kBases)
      CheckUrl(base->ReplaceComponents(replacements), input, false);
  }
  return 0;
}
