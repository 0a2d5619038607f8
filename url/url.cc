/*
 * Wraps the canonicaliser in a value type: each constructor or producer runs canonicalisation once
 * into text_, records the verdict in valid_ and the part ranges in parts_, and for a valid
 * "filesystem" result builds inner_ from the nested parts. Copies duplicate the nested Url, and
 * moves leave the source empty and invalid. Resolve and ReplaceComponents hand the current text
 * and ranges to the resolver or replacer and wrap their output the same way.
 * ResolveUrlKeepingQuery builds on both to carry a base's query over to a same-origin result.
 */
#include "url/url.h"

#include <limits>
#include <utility>

#include "base/logging/check_error.h"
#include "base/strings/string_util.h"
#include "url/url_canon.h"
#include "url/url_scheme_registry.h"

namespace url {

namespace {

// Texts whose length does not fit the parsers' int32 offsets.
bool TooLong(std::string_view text) {
  return text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

}  // namespace

Url::Url() = default;

// A text too long for int32 offsets leaves this Url empty and invalid, with no canonicalisation
// attempted.
Url::Url(std::string_view text) {
  if (TooLong(text))
    return;
  // Writes go straight into text_, whose size follows the buffer's capacity until Complete cuts it
  // to the written length.
  StringCanonicalBuffer output(&text_);
  valid_ = CanonicalizeUrl(text.data(), static_cast<int32_t>(text.size()), &output, &parts_);
  output.Complete();
  // The nested Url is built only for a valid result, since only a valid URL gets inner parts.
  if (valid_ && HasScheme("filesystem"))
    BuildInnerUrl();
}

// inner_ is deep-copied, so the two Urls never share a nested Url.
Url::Url(const Url& other) : text_(other.text_), valid_(other.valid_), parts_(other.parts_) {
  if (other.inner_)
    inner_ = std::make_unique<Url>(*other.inner_);
}

Url::Url(Url&& other) noexcept
    : text_(std::move(other.text_)),
      valid_(other.valid_),
      parts_(std::move(other.parts_)),
      inner_(std::move(other.inner_)) {
  // The source is reset to empty and invalid, so calling spec() on it returns the empty text
  // without a report.
  other.text_.clear();
  other.valid_ = false;
  other.parts_ = UrlParts();
}

Url& Url::operator=(const Url& other) {
  if (this == &other)
    return *this;
  text_ = other.text_;
  valid_ = other.valid_;
  parts_ = other.parts_;
  // When both sides already have a nested Url, the existing object is assigned into rather than
  // replaced.
  if (!other.inner_)
    inner_.reset();
  else if (inner_)
    *inner_ = *other.inner_;
  else
    inner_ = std::make_unique<Url>(*other.inner_);
  return *this;
}

Url& Url::operator=(Url&& other) noexcept {
  if (this == &other)
    return *this;
  text_ = std::move(other.text_);
  valid_ = other.valid_;
  parts_ = std::move(other.parts_);
  inner_ = std::move(other.inner_);
  other.text_.clear();
  other.valid_ = false;
  other.parts_ = UrlParts();
  return *this;
}

Url::~Url() = default;

std::string_view Url::ComponentText(const UrlComponent& component) const {
  if (!component.is_nonempty())
    return std::string_view();
  return std::string_view(text_).substr(component.begin, component.len);
}

// The nested Url gets a copy of the outer text up to SpecLength, because its ranges index the
// outer text; a nested "filesystem" URL recurses.
void Url::BuildInnerUrl() {
  inner_.reset();
  if (!parts_.inner_parts)
    return;
  auto inner = std::make_unique<Url>();
  inner->text_ = text_.substr(0, parts_.SpecLength());
  inner->valid_ = true;
  inner->parts_ = *parts_.inner_parts;
  if (inner->HasScheme("filesystem"))
    inner->BuildInnerUrl();
  inner_ = std::move(inner);
}

const std::string& Url::spec() const {
  // An empty text is returned even for an invalid Url; only an invalid Url with text is reported.
  if (valid_ || text_.empty())
    return text_;
  base::CheckError::NotReached(FROM_HERE).stream() << "Trying to get the text of an invalid URL!";
  return base::EmptyString();
}

bool Url::HasScheme(std::string_view lower_scheme) const {
  if (!parts_.scheme.is_present())
    return lower_scheme.empty();
  return ComponentText(parts_.scheme) == lower_scheme;
}

bool Url::IsHttpOrHttps() const {
  return HasScheme("https") || HasScheme("http");
}

bool Url::IsSecureScheme() const {
  return HasScheme("https") || HasScheme("wss");
}

int32_t Url::EffectivePort() const {
  // An explicit port wins unless its value is kPortUnspecified, which falls through to the
  // scheme's default; any other result, including the value for an invalid port text, is returned
  // as is.
  if (parts_.port.is_nonempty()) {
    const int32_t port = UrlPortNumber(text_.data(), parts_.port);
    if (port != kPortUnspecified)
      return port;
  }
  if (IsStandardScheme(text_.data(), parts_.scheme)) {
    return DefaultPortForScheme(text_.data() + parts_.scheme.begin, parts_.scheme.len);
  }
  return kPortUnspecified;
}

std::string Url::ExtractFileName() const {
  return std::string(ComponentText(ExtractPathFileName(text_.data(), parts_.path)));
}

std::string Url::PathForRequest() const {
  if (!parts_.path.is_present())
    return std::string();
  int32_t end;
  if (parts_.ref.is_present())
    end = parts_.ref.begin - 1;
  else if (parts_.query.is_present())
    end = parts_.query.end();
  else
    end = parts_.path.end();
  return text_.substr(parts_.path.begin, end - parts_.path.begin);
}

Url Url::Resolve(std::string_view reference) const {
  // A failed resolution returns a fresh empty Url, dropping any partial text, unlike
  // ReplaceComponents, which keeps an invalid result's text.
  if (!valid_ || TooLong(reference))
    return Url();
  Url result;
  StringCanonicalBuffer output(&result.text_);
  if (!ResolveUrlReference(text_.data(), static_cast<int32_t>(text_.size()), parts_,
                           reference.data(), static_cast<int32_t>(reference.size()), &output,
                           &result.parts_)) {
    return Url();
  }
  output.Complete();
  result.valid_ = true;
  if (result.HasScheme("filesystem"))
    result.BuildInnerUrl();
  return result;
}

Url Url::ReplaceComponents(const UrlReplacements& replacements) const {
  if (!valid_)
    return Url();
  Url result;
  StringCanonicalBuffer output(&result.text_);
  result.valid_ = ReplaceUrlParts(text_.data(), static_cast<int32_t>(text_.size()), parts_,
                                  replacements, &output, &result.parts_);
  output.Complete();
  if (result.valid_ && result.HasScheme("filesystem"))
    result.BuildInnerUrl();
  return result;
}

Url ResolveUrlKeepingQuery(const Url& base, std::string_view reference) {
  Url result = base.Resolve(reference);
  const UrlParts& base_parts = base.parts();
  const UrlParts& result_parts = result.parts();
  // The query is carried over only when the base has a non-empty one, the result is valid, and the
  // reference brought no query; even an empty "?" counts as its own.
  if (!base_parts.query.is_nonempty() || !result.valid() || result_parts.query.is_present()) {
    return result;
  }

  // The base's query may hold credentials or session keys: it goes only to
  // the same scheme, host and port.
  auto text_of = [](const Url& url, const UrlComponent& component) {
    return component.is_present()
               ? std::string_view(url.text()).substr(component.begin, component.len)
               : std::string_view();
  };
  // Ports are compared by effective value, so an omitted port matches the scheme's default.
  if (text_of(base, base_parts.scheme) != text_of(result, result_parts.scheme) ||
      text_of(base, base_parts.host) != text_of(result, result_parts.host) ||
      base.EffectivePort() != result.EffectivePort()) {
    return result;
  }

  const std::string query(text_of(base, base_parts.query));
  UrlReplacements replacements;
  // The replacement range starts at 0 because it indexes the copied query string, not the base's
  // text.
  replacements.Set(UrlComponentKind::kQuery, query.data(),
                   UrlComponent(0, static_cast<int32_t>(query.size())));
  return result.ReplaceComponents(replacements);
}

}  // namespace url
