// Canonicalisation of URLs of the standard schemes.

#include "url/url_canon.h"
#include "url/url_canon_internal.h"

namespace url {

// Writes the scheme, then any authority, then path, query and ref into output in that order, and
// records in out_parts where each part landed in output. Returns false when the scheme, user info,
// host, port or path step fails, when there is no nonempty host, or when output overflowed; the
// query and ref steps never affect the result.
bool CanonicalizeHierarchicalUrl(const UrlSources& sources,
                                 const UrlParts& parts,
                                 SchemeKind kind,
                                 CanonicalBuffer<char>* output,
                                 UrlParts* out_parts) {
  bool success = CanonicalizeSchemePart(sources.scheme, parts.scheme, output, &out_parts->scheme);

  const bool with_user_info = kind == SchemeKind::kWithUserInfoHostAndPort;
  const bool with_port = with_user_info || kind == SchemeKind::kWithHostAndPort;
  const bool has_authority =
      (with_user_info && (parts.username.is_present() || parts.password.is_present())) ||
      parts.host.is_nonempty() || (with_port && parts.port.is_present());

  if (has_authority) {
    if (parts.scheme.is_present())
      output->Append("//", 2);
    if (with_user_info) {
      success &= CanonicalizeUserInfoParts(sources.username, parts.username, sources.password,
                                           parts.password, output, &out_parts->username,
                                           &out_parts->password);
    } else {
      out_parts->username.reset();
      out_parts->password.reset();
    }
    success &= CanonicalizeHostPart(sources.host, parts.host, output, &out_parts->host);
    // User info or a port without a host is no authority to reach.
    success &= parts.host.is_nonempty();
    if (with_port) {
      const int32_t default_port =
          DefaultPortForScheme(output->Data() + out_parts->scheme.begin, out_parts->scheme.len);
      success &=
          CanonicalizePortPart(sources.port, parts.port, default_port, output, &out_parts->port);
    } else {
      out_parts->port.reset();
    }
  } else {
    out_parts->username.reset();
    out_parts->password.reset();
    out_parts->host.reset();
    out_parts->port.reset();
    success = false;
  }

  if (parts.path.is_present()) {
    success &= CanonicalizePathPart(sources.path, parts.path, output, &out_parts->path);
  } else if (has_authority || parts.query.is_present() || parts.ref.is_present()) {
    out_parts->path = UrlComponent(OutputPosition(*output), 1);
    output->PushBack('/');
  } else {
    out_parts->path.reset();
  }

  CanonicalizeQueryPart(sources.query, parts.query, output, &out_parts->query);
  CanonicalizeRefPart(sources.ref, parts.ref, output, &out_parts->ref);
  // Overflow is checked last, so a URL cut short by the buffer is invalid even when every part
  // succeeded.
  return success && !output->Overflowed();
}

}  // namespace url
