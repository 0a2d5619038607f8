// Canonicalisation of "mailto" URLs.

#include "url/url_canon.h"
#include "url/url_canon_internal.h"

namespace url {

namespace {

// Bytes a mailto path escapes: controls, space, non-ASCII, DEL, '"', '<', '>',
// '`', '{', '|' and '}'.
bool IsMailtoEscapedByte(unsigned char c) {
  // c < 0x21 covers the controls and space, and c > 0x7E covers DEL and every non-ASCII byte.
  return c < 0x21 || c > 0x7E || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '|' || c == '}';
}

}  // namespace

// Username, password, host, port and ref are cleared and the ref is never written, so the output
// holds only the scheme, path and query.
bool CanonicalizeMailtoSchemeUrl(const UrlSources& sources,
                                 const UrlParts& parts,
                                 CanonicalBuffer<char>* output,
                                 UrlParts* out_parts) {
  out_parts->username.reset();
  out_parts->password.reset();
  out_parts->host.reset();
  out_parts->port.reset();
  out_parts->ref.reset();
  // The scheme range spans the six letters and excludes the ':' written with them.
  out_parts->scheme = UrlComponent(OutputPosition(*output), 6);
  output->Append("mailto:", 7);

  const bool success =
      AppendOpaquePath(sources.path, parts.path, IsMailtoEscapedByte, output, &out_parts->path);
  CanonicalizeQueryPart(sources.query, parts.query, output, &out_parts->query);
  // The query's own result is not consulted; only an ill-formed escaped path sequence or an
  // overflowed buffer fails the call.
  return success && !output->Overflowed();
}

}  // namespace url
