// `Url`: the value type that holds one URL in canonical form.
//
// A Url is built from text once: it then holds the canonical text, whether
// that text is a valid URL, and the ranges of its parts (url/url_parse.h),
// so questions about scheme, port, path and file name are answered without
// parsing again. A valid "filesystem" URL also carries the URL nested inside
// it as a second Url. New URLs are made from an existing one by resolving a
// reference against it or by replacing some of its parts.
//
// A Url is a plain value: copy it freely; distinct Urls may be used on
// different threads, but one Url is not to be changed while read elsewhere.

#ifndef URL_URL_H_
#define URL_URL_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>

#include "url/url_parse.h"
#include "url/url_resolve.h"

namespace url {

class Url {
 public:
  // An empty, invalid Url.
  Url();
  // Canonicalises `text`. The result keeps the written text also when the
  // URL is invalid (it may be empty, as for a text without a scheme).
  explicit Url(std::string_view text);
  // Copies include the nested Url.
  Url(const Url& other);
  // The source becomes empty and invalid.
  Url(Url&& other) noexcept;
  Url& operator=(const Url& other);
  Url& operator=(Url&& other) noexcept;
  ~Url();

  // The canonicaliser's verdict.
  bool valid() const { return valid_; }
  // The canonical text as written, also for an invalid Url.
  const std::string& text() const { return text_; }
  // Ranges of the parts inside text().
  const UrlParts& parts() const { return parts_; }
  // For a valid "filesystem" URL, the URL nested inside it; else null.
  const Url* inner() const { return inner_.get(); }

  // The canonical text of a valid Url, or an empty text. Asking for the text
  // of an invalid Url that has one is a programming error: it is reported
  // (not fatally) and gives an empty text; read text() for it instead.
  const std::string& spec() const;

  // Whether the scheme is exactly `lower_scheme` (case-sensitive; the stored
  // scheme is lower case). A Url without a scheme matches only "".
  bool HasScheme(std::string_view lower_scheme) const;
  // "http" or "https".
  bool IsHttpOrHttps() const;
  // "https" or "wss".
  bool IsSecureScheme() const;

  // The port given in the URL, or the default port of a standard scheme
  // ("file" and "filesystem" have none). -1 when there is none, -2 for an
  // invalid port text. Validity is not looked at.
  int32_t EffectivePort() const;

  // The last path segment up to any ';' ("b.exe" for "http://h/a/b.exe;v=1"),
  // or an empty text.
  std::string ExtractFileName() const;

  // The path with the query (without the ref): "/a?b" for "http://h/a?b#c".
  // Empty for a Url without a path (only an invalid or unusual Url has none).
  std::string PathForRequest() const;

  // Resolves `reference` (absolute or relative) against this Url. An invalid
  // base, or a reference that cannot be resolved, gives an empty Url.
  Url Resolve(std::string_view reference) const;

  // A copy with `replacements` applied. An invalid base gives an empty Url;
  // otherwise the result is returned also when invalid, with its text.
  Url ReplaceComponents(const UrlReplacements& replacements) const;

 private:
  // The text of `component`, empty when it is absent.
  std::string_view ComponentText(const UrlComponent& component) const;
  // Sets inner_ from the nested parts of a valid "filesystem" Url.
  void BuildInnerUrl();

  std::string text_;
  bool valid_ = false;
  UrlParts parts_;
  std::unique_ptr<Url> inner_;
};

// Resolves `reference` against `base` and, when the result stays on the
// base's scheme, host and port and the reference brings no query of its own,
// gives it the base's non-empty query ("https://h/api/x?v=1" with "../y"
// gives "https://h/y?v=1"). The query never travels to another host.
Url ResolveUrlKeepingQuery(const Url& base, std::string_view reference);

}  // namespace url

#endif  // URL_URL_H_
