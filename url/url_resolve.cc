#include "url/url_resolve.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "url/url_canon_internal.h"
#include "url/url_scheme_registry.h"

namespace url {

namespace {

constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char ToLowerAsciiByte(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

const char*& SourceOf(UrlSources* sources, UrlComponentKind kind) {
  switch (kind) {
    case UrlComponentKind::kScheme:
      return sources->scheme;
    case UrlComponentKind::kUsername:
      return sources->username;
    case UrlComponentKind::kPassword:
      return sources->password;
    case UrlComponentKind::kHost:
      return sources->host;
    case UrlComponentKind::kPort:
      return sources->port;
    case UrlComponentKind::kPath:
      return sources->path;
    case UrlComponentKind::kQuery:
      return sources->query;
    case UrlComponentKind::kRef:
      return sources->ref;
  }
  IMMEDIATE_CRASH();
}

// Gives the output room for `size` more units, so that ordinary results are
// written without regrowth. Never shrinks what was written.
void ReserveMore(CanonicalBuffer<char>* output, int64_t size) {
  if (size <= 0)
    return;
  const size_t wanted = output->Length() + static_cast<size_t>(size);
  if (output->Capacity() < wanted)
    output->Resize(wanted);
}

int32_t OutputLength(const CanonicalBuffer<char>* output) {
  return static_cast<int32_t>(output->Length());
}

// Canonicalises the text in `written` afresh into `output`, so that the parts
// reported are those a parser finds in that text. The verdict stays the one
// the text was written with.
bool ReadAgain(const CanonicalBuffer<char>& written,
               bool valid,
               CanonicalBuffer<char>* output,
               UrlParts* out_parts) {
  CanonicalizeUrl(written.Data(), static_cast<int32_t>(written.Length()), output, out_parts);
  return valid && !written.Overflowed();
}

// Whether the scheme in `reference` equals the canonical (lower-case) base
// scheme after lower-casing the reference.
bool SameScheme(const char* reference,
                const UrlComponent& scheme,
                const char* base_text,
                const UrlComponent& base_scheme) {
  if (!base_scheme.is_present() || scheme.len != base_scheme.len)
    return false;
  for (int32_t i = 0; i < scheme.len; ++i) {
    if (ToLowerAsciiByte(reference[scheme.begin + i]) != base_text[base_scheme.begin + i]) {
      return false;
    }
  }
  return true;
}

// Runs the canonicaliser that the base scheme selects.
bool CanonicalizeByBaseScheme(const char* base_text,
                              const UrlComponent& base_scheme,
                              const UrlSources& sources,
                              const UrlParts& parts,
                              CanonicalBuffer<char>* output,
                              UrlParts* out_parts) {
  SchemeKind kind;
  if (SchemeRangeEquals(base_text, base_scheme, "file"))
    return CanonicalizeFileSchemeUrl(sources, parts, output, out_parts);
  if (SchemeRangeEquals(base_text, base_scheme, "filesystem"))
    return CanonicalizeFilesystemSchemeUrl(sources, parts, output, out_parts);
  if (GetStandardSchemeKind(base_text, base_scheme, &kind)) {
    return CanonicalizeHierarchicalUrl(sources, parts, kind, output, out_parts);
  }
  if (SchemeRangeEquals(base_text, base_scheme, "mailto"))
    return CanonicalizeMailtoSchemeUrl(sources, parts, output, out_parts);
  return CanonicalizeOpaqueUrl(sources, parts, output, out_parts);
}

// A reference such as "c:/x" or "\\server\share" (or "//server/share"
// against a file base): the range alone, canonicalised as a "file" URL.
bool ResolveAbsoluteFilePath(const char* reference,
                             const UrlComponent& relative,
                             CanonicalBuffer<char>* output,
                             UrlParts* out_parts) {
  const char* text = reference + relative.begin;
  UrlParts file_parts;
  ParseFileSchemeUrl(text, relative.len, &file_parts);
  *out_parts = UrlParts();
  return CanonicalizeFileSchemeUrl(UrlSources(text), file_parts, output, out_parts);
}

// A reference of two or more slashes: keeps only the base scheme.
bool ResolveAuthorityReference(const char* base_text,
                               const UrlParts& base_parts,
                               const char* reference,
                               const UrlComponent& relative,
                               CanonicalBuffer<char>* output,
                               UrlParts* out_parts) {
  // A scheme outside the standard list is canonicalised by the standard rules.
  SchemeKind kind = SchemeKind::kWithUserInfoHostAndPort;
  GetStandardSchemeKind(base_text, base_parts.scheme, &kind);

  UrlParts reference_parts;
  ParseAfterHierarchicalScheme(reference, relative.end(), relative.begin, &reference_parts);
  UrlReplacements replacements;
  for (int32_t i = static_cast<int32_t>(UrlComponentKind::kUsername); i < kUrlComponentKindCount;
       ++i) {
    const auto part = static_cast<UrlComponentKind>(i);
    replacements.Set(part, reference, reference_parts.GetComponent(part));
  }
  ReserveMore(output, static_cast<int64_t>(reference_parts.SpecLength()) +
                          base_parts.OffsetBefore(UrlComponentKind::kUsername, false) + 8);

  UrlParts parts(base_parts);
  parts.inner_parts.reset();
  UrlSources sources;
  ApplyReplacementSources(base_text, replacements, &sources, &parts);
  *out_parts = UrlParts();
  const bool valid = CanonicalizeHierarchicalUrl(sources, parts, kind, output, out_parts);
  // A "filesystem" URL needs the URL nested in it, which an authority cannot
  // give: "filesystem://h/x" would not read back as valid.
  return valid && !SchemeRangeEquals(base_text, base_parts.scheme, "filesystem");
}

// A reference with a path of no or one leading slash, or only a query or
// ref: merged with the base's path. `out_parts` holds the base parts.
bool ResolvePathReference(const char* base_text,
                          const UrlParts& base_parts,
                          bool base_is_file,
                          const char* reference,
                          const UrlComponent& relative,
                          CanonicalBuffer<char>* output,
                          UrlParts* out_parts) {
  UrlComponent path, query, ref;
  SplitPathQueryRef(reference, relative, &path, &query, &ref);
  ReserveMore(output, static_cast<int64_t>(base_parts.path.begin) +
                          std::max({path.end(), query.end(), ref.end()}) + 8);

  // Scheme and authority are the base's.
  output->Append(base_text, base_parts.path.begin);

  if (!path.is_nonempty()) {
    // Only a query and/or ref: the base path stays, and so does the base
    // query unless a new one is given.
    out_parts->path = UrlComponent(OutputLength(output), base_parts.path.len);
    output->Append(base_text + base_parts.path.begin, base_parts.path.len);
    if (query.is_present()) {
      CanonicalizeQueryPart(reference, query, output, &out_parts->query);
    } else if (base_parts.query.is_present()) {
      output->PushBack('?');
      out_parts->query = UrlComponent(OutputLength(output), base_parts.query.len);
      output->Append(base_text + base_parts.query.begin, base_parts.query.len);
    } else {
      out_parts->query.reset();
    }
    CanonicalizeRefPart(reference, ref, output, &out_parts->ref);
    return true;
  }

  const int32_t path_start = OutputLength(output);
  int32_t base_path_begin = base_parts.path.begin;
  const int32_t base_path_end = base_parts.path.end();
  // A file path keeps its drive: "file:///C:/d/f" with "/g" stays on C:.
  bool kept_drive = false;
  if (base_is_file && !StartsWithDriveLetter(reference, path.begin, path.end()) &&
      IsUrlSlash(base_text[base_path_begin]) &&
      StartsWithDriveLetter(base_text, base_path_begin + 1, base_path_end)) {
    output->PushBack('/');
    output->PushBack(base_text[base_path_begin + 1]);
    output->PushBack(base_text[base_path_begin + 2]);
    base_path_begin += 3;
    kept_drive = true;
  }

  bool success;
  if (IsUrlSlash(reference[path.begin])) {
    UrlComponent written;
    success = CanonicalizePathPart(reference, path, output, &written);
  } else {
    // The base path up to its last slash, then the relative segments; dot
    // segments never climb above what was written before the copy.
    const size_t segments_begin = output->Length();
    int32_t last_slash = -1;
    for (int32_t i = base_path_begin; i < base_path_end; ++i) {
      if (IsUrlSlash(base_text[i]))
        last_slash = i;
    }
    if (last_slash >= 0)
      output->Append(base_text + base_path_begin, last_slash + 1 - base_path_begin);
    else if (kept_drive)
      output->PushBack('/');  // "file:///C:" with "x" is "/C:/x", not "/C:x"
    success = CanonicalizePathSegments(reference, path, segments_begin, false, output);
  }
  out_parts->path = UrlComponent::FromRange(path_start, OutputLength(output));
  CanonicalizeQueryPart(reference, query, output, &out_parts->query);
  CanonicalizeRefPart(reference, ref, output, &out_parts->ref);
  return success;
}

}  // namespace

void UrlReplacements::Set(UrlComponentKind kind, const char* source, const UrlComponent& range) {
  sources[static_cast<int32_t>(kind)] = source;
  parts.GetComponent(kind) = range;
}

void UrlReplacements::Remove(UrlComponentKind kind) {
  // Any non-null source with an absent range removes the part.
  Set(kind, "", UrlComponent());
}

void ApplyReplacementSources(const char* base_text,
                             const UrlReplacements& replacements,
                             UrlSources* sources,
                             UrlParts* parts) {
  *sources = UrlSources(base_text);
  for (int32_t i = 0; i < kUrlComponentKindCount; ++i) {
    const auto kind = static_cast<UrlComponentKind>(i);
    if (const char* source = replacements.source(kind)) {
      SourceOf(sources, kind) = source;
      parts->GetComponent(kind) = replacements.parts.GetComponent(kind);
    }
    if (kind == UrlComponentKind::kHost && parts->host.len == -1)
      parts->host.len = 0;
  }
}

bool ReplaceUrlParts(const char* base_text,
                     int32_t base_length,
                     const UrlParts& base_parts,
                     const UrlReplacements& replacements,
                     CanonicalBuffer<char>* output,
                     UrlParts* out_parts) {
  if (const char* scheme_source = replacements.source(UrlComponentKind::kScheme)) {
    // A new scheme may change every parsing rule: write the new scheme before
    // the rest of the base text, parse and canonicalise that afresh, then
    // apply the other replacements to it.
    InlineCanonicalBuffer<char, 128> with_new_scheme;
    UrlComponent new_scheme;
    CanonicalizeSchemePart(scheme_source, replacements.parts.scheme, &with_new_scheme, &new_scheme);
    const int32_t after_scheme = base_parts.scheme.is_present() ? base_parts.scheme.end() + 1 : 1;
    if (after_scheme < base_length)
      with_new_scheme.Append(base_text + after_scheme, base_length - after_scheme);

    InlineCanonicalBuffer<char, 128> reparsed;
    UrlParts reparsed_parts;
    CanonicalizeUrl(with_new_scheme.Data(), static_cast<int32_t>(with_new_scheme.Length()),
                    &reparsed, &reparsed_parts);

    UrlReplacements rest = replacements;
    rest.sources[static_cast<int32_t>(UrlComponentKind::kScheme)] = nullptr;
    rest.parts.scheme.reset();
    return ReplaceUrlParts(reparsed.Data(), static_cast<int32_t>(reparsed.Length()), reparsed_parts,
                           rest, output, out_parts);
  }

  // Opaque and mailto paths are copied nearly as they are, so a new path
  // holding '?' (or '#' outside mailto) would read back as a query or ref:
  // escape those bytes so that the text means what the parts say.
  std::string escaped_path;
  UrlReplacements adjusted;
  const UrlReplacements* effective = &replacements;
  const char* path_source = replacements.source(UrlComponentKind::kPath);
  const UrlComponent& path = replacements.parts.path;
  if (path_source && path.is_nonempty() &&
      !SchemeRangeEquals(base_text, base_parts.scheme, "file") &&
      !IsStandardScheme(base_text, base_parts.scheme)) {
    const bool mailto = SchemeRangeEquals(base_text, base_parts.scheme, "mailto");
    const std::string_view text(path_source + path.begin, path.len);
    if (text.find_first_of(mailto ? "?" : "?#") != std::string_view::npos) {
      for (char c : text) {
        if (c == '?')
          escaped_path += "%3F";
        else if (c == '#' && !mailto)
          escaped_path += "%23";
        else
          escaped_path += c;
      }
      adjusted = replacements;
      adjusted.Set(UrlComponentKind::kPath, escaped_path.data(),
                   UrlComponent(0, static_cast<int32_t>(escaped_path.size())));
      effective = &adjusted;
    }
  }

  ReserveMore(output, static_cast<int64_t>(base_length) + 8);
  UrlParts parts(base_parts);
  UrlSources sources;
  ApplyReplacementSources(base_text, *effective, &sources, &parts);
  const bool valid =
      CanonicalizeByBaseScheme(base_text, base_parts.scheme, sources, parts, output, out_parts);
  return valid && !output->Overflowed();
}

bool ClassifyReference(const char* base_text,
                       const UrlParts& base_parts,
                       const char* reference,
                       int32_t reference_length,
                       bool base_is_hierarchical,
                       bool* is_relative,
                       UrlComponent* relative) {
  *is_relative = false;
  int32_t begin = 0;
  while (begin < reference_length && IsTrimmableByte(reference[begin]))
    ++begin;
  if (begin == reference_length) {
    if (!base_is_hierarchical)
      return false;
    *is_relative = true;
    *relative = UrlComponent(reference_length, 0);
    return true;
  }
  int32_t end = reference_length;
  while (end > begin && IsTrimmableByte(reference[end - 1]))
    --end;

  // An absolute Windows path.
  if (StartsWithDriveLetter(reference, begin, end) ||
      StartsWithUncPrefix(reference, begin, end, true)) {
    return true;
  }

  UrlComponent scheme;
  bool valid_scheme = FindSchemeRange(reference, end, &scheme) && scheme.is_nonempty() &&
                      IsAsciiLetter(reference[scheme.begin]);
  for (int32_t i = scheme.begin + 1; valid_scheme && i < scheme.end(); ++i)
    valid_scheme = IsSchemeChar(static_cast<unsigned char>(reference[i]));
  if (!valid_scheme) {
    // No usable scheme: a path, query or ref. Only a ref can be put on a base
    // without a hierarchical path.
    if (reference[begin] != '#' && !base_is_hierarchical)
      return false;
    *is_relative = true;
    *relative = UrlComponent::FromRange(begin, end);
    return true;
  }

  if (!SameScheme(reference, scheme, base_text, base_parts.scheme))
    return true;
  // "http:x" against an http base means the relative "x"; an authority after
  // the scheme makes it absolute.
  if (!base_is_hierarchical || SchemeRangeEquals(reference, scheme, "filesystem"))
    return true;
  const int32_t after_scheme = scheme.end() + 1;
  if (CountConsecutiveSlashes(reference, after_scheme, end) >= 2)
    return true;
  *is_relative = true;
  *relative = UrlComponent::FromRange(after_scheme, end);
  return true;
}

bool ResolveAgainstBase(const char* base_text,
                        const UrlParts& base_parts,
                        bool base_is_file,
                        const char* reference,
                        const UrlComponent& relative,
                        CanonicalBuffer<char>* output,
                        UrlParts* out_parts) {
  *out_parts = base_parts;

  // Without a path there is nothing to resolve against.
  if (!base_parts.path.is_nonempty()) {
    output->Append(base_text, base_parts.SpecLength());
    return false;
  }

  if (relative.len <= 0) {
    // An empty reference is the base without its ref.
    output->Append(base_text, base_parts.OffsetBefore(UrlComponentKind::kRef, true));
    out_parts->ref.reset();
    return true;
  }

  const int32_t relative_end = relative.end();
  const int32_t slashes = CountConsecutiveSlashes(reference, relative.begin, relative_end);
  const bool unc_path = StartsWithUncPrefix(reference, relative.begin, relative_end, !base_is_file);
  const bool drive_path =
      StartsWithDriveLetter(reference, relative.begin + slashes, relative_end) &&
      (slashes == 0 || base_is_file);
  if (unc_path || drive_path)
    return ResolveAbsoluteFilePath(reference, relative, output, out_parts);

  if (slashes >= 2) {
    return ResolveAuthorityReference(base_text, base_parts, reference, relative, output, out_parts);
  }
  return ResolvePathReference(base_text, base_parts, base_is_file, reference, relative, output,
                              out_parts);
}

bool ResolveUrlReference(const char* base_text,
                         int32_t base_length,
                         const UrlParts& base_parts,
                         const char* reference,
                         int32_t reference_length,
                         CanonicalBuffer<char>* output,
                         UrlParts* out_parts) {
  InlineCanonicalBuffer<char, 1024> stripped_buffer;
  int32_t stripped_length = 0;
  const char* stripped =
      StripTabsAndNewlines(reference, reference_length, &stripped_buffer, &stripped_length);

  bool base_has_authority = false;
  bool base_hierarchical_by_slashes = false;
  if (base_text && base_parts.scheme.is_nonempty()) {
    const int32_t slashes =
        CountConsecutiveSlashes(base_text, base_parts.scheme.end() + 1, base_length);
    base_has_authority = slashes >= 2;
    base_hierarchical_by_slashes = slashes >= 1;
  }
  const bool base_is_standard =
      base_parts.scheme.is_nonempty() && IsStandardScheme(base_text, base_parts.scheme);

  bool is_relative = false;
  UrlComponent relative;
  if (!ClassifyReference(base_text, base_parts, stripped, stripped_length,
                         base_is_standard || base_hierarchical_by_slashes, &is_relative,
                         &relative)) {
    return false;
  }

  bool valid;
  if (is_relative && !base_is_standard) {
    // A base outside the standard list is resolved by the standard rules, and
    // the merged text is then read again by its own scheme's rules, so that
    // its parts are what a parser finds ("foo://h/" has an opaque path and no
    // host; a mailto URL has no ref; an opaque path may be absent).
    // An authority-based base ("foo://h/a") lends its host; without one the
    // reference is taken as absolute.
    UrlParts authority_parts;
    const UrlParts* parts = &base_parts;
    if (base_has_authority) {
      ParseHierarchicalUrl(base_text, base_length, &authority_parts);
      parts = &authority_parts;
      is_relative = authority_parts.host.is_nonempty();
    }
    if (is_relative) {
      InlineCanonicalBuffer<char, 1024> resolved;
      UrlParts resolved_parts;
      valid = ResolveAgainstBase(base_text, *parts, false, stripped, relative, &resolved,
                                 &resolved_parts);
      return ReadAgain(resolved, valid, output, out_parts) && !output->Overflowed();
    }
  }

  if (is_relative) {
    valid = ResolveAgainstBase(base_text, base_parts,
                               SchemeRangeEquals(base_text, base_parts.scheme, "file"), stripped,
                               relative, output, out_parts);
  } else {
    // Absolute: canonicalised on its own (the tab and newline pass is
    // already done and finds nothing more).
    valid = CanonicalizeUrl(stripped, stripped_length, output, out_parts);
  }
  return valid && !output->Overflowed();
}

}  // namespace url
