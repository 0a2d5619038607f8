// Canonicalisation of URLs of schemes without authority rules ("data:",
// "javascript:", "about:" and every unknown scheme).

#include "url/url_canon.h"
#include "url/url_canon_internal.h"

namespace url {

namespace {

// Controls and non-ASCII (DEL included); a space stays.
bool IsOpaqueEscapedByte(unsigned char c) {
  return c < 0x20 || c > 0x7E;
}

}  // namespace

bool CanonicalizeOpaqueUrl(const UrlSources& sources,
                           const UrlParts& parts,
                           CanonicalBuffer<char>* output,
                           UrlParts* out_parts) {
  const bool success =
      CanonicalizeSchemePart(sources.scheme, parts.scheme, output, &out_parts->scheme);
  out_parts->username.reset();
  out_parts->password.reset();
  out_parts->host.reset();
  out_parts->port.reset();

  // The path is the scheme's own business: only bytes that cannot stand in a
  // URL text are escaped, and ill-formed UTF-8 is no reason to refuse it.
  AppendOpaquePath(sources.path, parts.path, IsOpaqueEscapedByte, output, &out_parts->path);

  CanonicalizeQueryPart(sources.query, parts.query, output, &out_parts->query);
  CanonicalizeRefPart(sources.ref, parts.ref, output, &out_parts->ref);
  return success && !output->Overflowed();
}

}  // namespace url
