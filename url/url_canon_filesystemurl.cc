// Canonicalisation of "filesystem" URLs, which nest another URL.

#include <memory>

#include "url/url_canon.h"
#include "url/url_canon_internal.h"

namespace url {

namespace {

void ResetPathQueryRef(UrlParts* parts) {
  parts->path.reset();
  parts->query.reset();
  parts->ref.reset();
  parts->inner_parts.reset();
}

}  // namespace

bool CanonicalizeFilesystemSchemeUrl(const UrlSources& sources,
                                     const UrlParts& parts,
                                     CanonicalBuffer<char>* output,
                                     UrlParts* out_parts) {
  out_parts->username.reset();
  out_parts->password.reset();
  out_parts->host.reset();
  out_parts->port.reset();
  out_parts->scheme = UrlComponent(OutputPosition(*output), 10);
  output->Append("filesystem:", 11);

  const UrlParts* inner = parts.inner_parts.get();
  if (!inner || !inner->scheme.is_present()) {
    ResetPathQueryRef(out_parts);
    return false;
  }
  const char* inner_text = sources.scheme;
  auto out_inner = std::make_unique<UrlParts>();
  bool success;
  if (SchemeRangeEquals(inner_text, inner->scheme, "file")) {
    // The nested file URL is a storage origin: it never has a host.
    out_inner->scheme = UrlComponent(OutputPosition(*output), 4);
    output->Append("file://", 7);
    success = CanonicalizePathPart(inner_text, inner->path, output, &out_inner->path);
  } else {
    SchemeKind kind;
    if (!GetStandardSchemeKind(inner_text, inner->scheme, &kind)) {
      ResetPathQueryRef(out_parts);
      return false;
    }
    // Credentials have no place in a storage origin.
    if (kind == SchemeKind::kWithUserInfoHostAndPort)
      kind = SchemeKind::kWithHostAndPort;
    success =
        CanonicalizeHierarchicalUrl(UrlSources(inner_text), *inner, kind, output, out_inner.get());
  }

  success &= CanonicalizePathPart(sources.path, parts.path, output, &out_parts->path);
  CanonicalizeQueryPart(sources.query, parts.query, output, &out_parts->query);
  CanonicalizeRefPart(sources.ref, parts.ref, output, &out_parts->ref);

  // The nested path names the storage type ("/temporary"); "/" alone names none.
  success = success && out_inner->path.len > 1 && !output->Overflowed();
  if (success)
    out_parts->inner_parts = std::move(out_inner);
  else
    out_parts->inner_parts.reset();
  return success;
}

}  // namespace url
