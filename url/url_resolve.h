// Making a new canonical URL from an existing canonical one: replacing some of
// its parts, or resolving a (possibly relative) reference against it.
//
// Both take the base as its canonical text and `UrlParts`, and write a new
// canonical text and parts through the per-scheme canonicalisers of
// url/url_canon.h. Most callers use them through `Url::ReplaceComponents` and
// `Url::Resolve` (url/url.h). Stateless; callable from any thread on
// caller-owned buffers.

#ifndef URL_URL_RESOLVE_H_
#define URL_URL_RESOLVE_H_

#include <stdint.h>

#include "url/url_canon.h"
#include "url/url_parse.h"

namespace url {

// What to change in a URL. A part whose source is null keeps the base's
// part; a part with a source takes the text at its range in that source, and
// an absent range removes the part.
struct UrlReplacements {
  // Takes part `kind` from `range` in `source` (which must outlive the
  // replacement). An absent range removes the part.
  void Set(UrlComponentKind kind, const char* source, const UrlComponent& range);
  // Removes part `kind`.
  void Remove(UrlComponentKind kind);

  // The source of part `kind`, or null when the base's part is kept.
  const char* source(UrlComponentKind kind) const { return sources[static_cast<int32_t>(kind)]; }

  const char* sources[kUrlComponentKindCount] = {};
  // Ranges in the sources; never has inner parts.
  UrlParts parts;
};

// Sets every source to `base_text`, then, for each part the replacements
// name, takes the replacement's source and range into `sources` and `parts`
// (`parts` holds the base parts on entry). A host that ends up absent becomes
// present and empty at the same offset.
void ApplyReplacementSources(const char* base_text,
                             const UrlReplacements& replacements,
                             UrlSources* sources,
                             UrlParts* parts);

// Writes the canonical URL made of the base (`base_text`, `base_length`,
// `base_parts`, canonical) with `replacements` applied, and fills
// `out_parts`. A new scheme re-parses the URL by the new scheme's rules. A
// new path of a URL with an opaque or mailto path has its '?' (and, outside
// mailto, '#') escaped so that it does not read back as a query or ref. The
// output is written also when the result is invalid; returns validity.
bool ReplaceUrlParts(const char* base_text,
                     int32_t base_length,
                     const UrlParts& base_parts,
                     const UrlReplacements& replacements,
                     CanonicalBuffer<char>* output,
                     UrlParts* out_parts);

// Resolves `reference` (absolute or relative; tabs and line breaks ignored)
// against the canonical base and writes the canonical result into `output`,
// which is expected empty (ranges of the base are carried over as they are).
// A reference that cannot be resolved against the base (a relative one
// against a base without a hierarchical path, other than a bare "#ref")
// writes nothing and gives false. An authority reference ("//h") against a
// "filesystem" base is written but gives false: the nested URL would be
// lost. Returns validity.
bool ResolveUrlReference(const char* base_text,
                         int32_t base_length,
                         const UrlParts& base_parts,
                         const char* reference,
                         int32_t reference_length,
                         CanonicalBuffer<char>* output,
                         UrlParts* out_parts);

// Decides how `reference` relates to the base. Returns false when it cannot
// be used with this base. Otherwise `*is_relative` tells whether it must be
// resolved against the base, and `*relative` is then the range of
// `reference` to resolve (after a same-scheme prefix such as "http:" that a
// hierarchical base makes meaningless, and without trimmable bytes at both
// ends). An empty or blank reference is relative to a hierarchical base.
bool ClassifyReference(const char* base_text,
                       const UrlParts& base_parts,
                       const char* reference,
                       int32_t reference_length,
                       bool base_is_hierarchical,
                       bool* is_relative,
                       UrlComponent* relative);

// Resolves the relative range `relative` of `reference` against the base:
// an empty reference drops the base's ref; "//authority..." replaces all but
// the scheme; an absolute Windows path makes a "file" URL; otherwise the
// path, query and ref are merged with the base's. With `base_is_file`, a
// drive letter at the start of the base path is kept. A base without a path
// is written unchanged and gives false. `output` is expected empty. Returns
// validity.
bool ResolveAgainstBase(const char* base_text,
                        const UrlParts& base_parts,
                        bool base_is_file,
                        const char* reference,
                        const UrlComponent& relative,
                        CanonicalBuffer<char>* output,
                        UrlParts* out_parts);

}  // namespace url

#endif  // URL_URL_RESOLVE_H_
