// Canonicalisation of "file" URLs and Windows paths.

#include <cstring>

#include "url/url_canon.h"
#include "url/url_canon_internal.h"

namespace url {

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

int32_t FindDriveLetter(const char* text, int32_t begin, int32_t end) {
  if (begin > end)
    return -1;
  int32_t i = begin;
  while (i + 1 < end && !(IsAsciiLetter(text[i]) && (text[i + 1] == ':' || text[i + 1] == '|')))
    ++i;
  if (i + 1 >= end)
    return -1;
  // Only a drive letter at the start of the path counts; "/" and dot segments
  // may stand before it.
  InlineCanonicalBuffer<char, 1024> prefix;
  UrlComponent prefix_range;
  if (!CanonicalizePathPart(text, UrlComponent::FromRange(begin, i), &prefix, &prefix_range))
    return -1;
  if (prefix.Length() != 1 || prefix.Data()[0] != '/')
    return -1;
  return i;
}

bool CanonicalizeFilePath(const char* text,
                          const UrlComponent& path,
                          CanonicalBuffer<char>* output,
                          UrlComponent* out_path) {
  out_path->begin = OutputPosition(*output);
  const int32_t end = path.is_present() ? path.end() : path.begin;
  const int32_t drive = path.is_nonempty() ? FindDriveLetter(text, path.begin, end) : -1;
  int32_t rest_begin = path.begin;
  if (drive >= 0) {
    const char letter = text[drive];
    output->PushBack('/');
    output->PushBack(letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A')
                                                    : letter);
    output->PushBack(':');
    rest_begin = drive + 2;
  }
  bool success = true;
  if (rest_begin < end) {
    UrlComponent rest_range;
    success =
        CanonicalizePathPart(text, UrlComponent::FromRange(rest_begin, end), output, &rest_range);
  } else if (drive < 0) {
    output->PushBack('/');
  }
  CloseOutputRange(*output, out_path);
  return success;
}

bool CanonicalizeFileSchemeUrl(const UrlSources& sources,
                               const UrlParts& parts,
                               CanonicalBuffer<char>* output,
                               UrlParts* out_parts) {
  out_parts->username.reset();
  out_parts->password.reset();
  out_parts->port.reset();
  out_parts->scheme = UrlComponent(OutputPosition(*output), 4);
  output->Append("file://", 7);

  // "localhost" before a drive letter names this machine: the path says it
  // all. The host is compared as written (case folded, escapes decoded) so
  // that a canonical text canonicalises to itself.
  const size_t host_start = output->Length();
  bool success = CanonicalizeHostPart(sources.host, parts.host, output, &out_parts->host);
  if (out_parts->host.len == 9 &&
      std::memcmp(output->Data() + out_parts->host.begin, "localhost", 9) == 0 &&
      parts.path.is_nonempty() &&
      FindDriveLetter(sources.path, parts.path.begin, parts.path.end()) >= 0) {
    output->SetLength(host_start);
    out_parts->host.reset();
  }
  success &= CanonicalizeFilePath(sources.path, parts.path, output, &out_parts->path);
  CanonicalizeQueryPart(sources.query, parts.query, output, &out_parts->query);
  CanonicalizeRefPart(sources.ref, parts.ref, output, &out_parts->ref);
  return success && !output->Overflowed();
}

}  // namespace url
