// The canonicalisation entry point and the string-backed output buffer.

#include "url/url_canon.h"

#include <cstring>

#include "url/url_canon_internal.h"

namespace url {

namespace {

// Bytes removed from a URL text before parsing.
bool IsTabOrNewline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// Texts of 50 bytes or more are checked with three memchr scans; shorter ones with a single loop.
bool HasTabOrNewline(const char* text, int32_t length) {
  if (length >= 50) {
    const size_t size = static_cast<size_t>(length);
    return std::memchr(text, '\t', size) || std::memchr(text, '\n', size) ||
           std::memchr(text, '\r', size);
  }
  for (int32_t i = 0; i < length; ++i) {
    if (IsTabOrNewline(text[i]))
      return true;
  }
  return false;
}

// Runs the parser and canonicaliser that the prepared text's scheme selects.
bool CanonicalizePreparedUrl(const char* text,
                             int32_t length,
                             CanonicalBuffer<char>* output,
                             UrlParts* out_parts) {
  // Every part of the parsed text indexes the prepared text.
  const UrlSources sources(text);
  UrlParts parsed;
  // A text starting with two slashes or a drive letter skips the scheme search and goes to the
  // file parser.
  const bool windows_path = (length >= 2 && IsUrlSlash(text[0]) && IsUrlSlash(text[1])) ||
                            StartsWithDriveLetter(text, 0, length);
  UrlComponent scheme;
  // Without a scheme nothing is written and the URL is invalid.
  if (!windows_path && !FindSchemeRange(text, length, &scheme))
    return false;

  if (windows_path || SchemeRangeEquals(text, scheme, "file")) {
    ParseFileSchemeUrl(text, length, &parsed);
    return CanonicalizeFileSchemeUrl(sources, parsed, output, out_parts);
  }
  if (SchemeRangeEquals(text, scheme, "filesystem")) {
    ParseFilesystemSchemeUrl(text, length, &parsed);
    return CanonicalizeFilesystemSchemeUrl(sources, parsed, output, out_parts);
  }
  SchemeKind kind;
  if (GetStandardSchemeKind(text, scheme, &kind)) {
    ParseHierarchicalUrl(text, length, &parsed);
    return CanonicalizeHierarchicalUrl(sources, parsed, kind, output, out_parts);
  }
  if (SchemeRangeEquals(text, scheme, "mailto")) {
    ParseMailtoSchemeUrl(text, length, &parsed);
    return CanonicalizeMailtoSchemeUrl(sources, parsed, output, out_parts);
  }
  // Every scheme not matched above, standard or named, is parsed as an opaque URL.
  ParseOpaqueUrl(text, length, &parsed);
  return CanonicalizeOpaqueUrl(sources, parsed, output, out_parts);
}

}  // namespace

// The length starts at the string's size, so writes append after its existing content.
StringCanonicalBuffer::StringCanonicalBuffer(std::string* str) : str_(str) {
  data_ = str->empty() ? nullptr : str->data();
  capacity_ = str->size();
  length_ = str->size();
}

void StringCanonicalBuffer::Resize(size_t new_capacity) {
  str_->resize(new_capacity);
  // data_ is read again because resizing the string may move its storage.
  data_ = str_->data();
  capacity_ = new_capacity;
  length_ = std::min(length_, new_capacity);
}

void StringCanonicalBuffer::Complete() {
  str_->resize(length_);
  data_ = str_->data();
  capacity_ = length_;
}

const char* StripTabsAndNewlines(const char* text,
                                 int32_t length,
                                 CanonicalBuffer<char>* scratch,
                                 int32_t* out_length) {
  *out_length = length;
  if (!HasTabOrNewline(text, length))
    return text;
  // Line breaks are part of a data URL's payload.
  if (length > 5 && std::memcmp(text, "data:", 5) == 0)
    return text;
  // The scratch buffer may already hold units, so the stripped text begins after them.
  const size_t start = scratch->Length();
  for (int32_t i = 0; i < length; ++i) {
    if (!IsTabOrNewline(text[i]))
      scratch->PushBack(text[i]);
  }
  *out_length = static_cast<int32_t>(scratch->Length() - start);
  return scratch->Data() + start;
}

bool CanonicalizeUrl(const char* text,
                     int32_t length,
                     CanonicalBuffer<char>* output,
                     UrlParts* parts) {
  int32_t begin = 0;
  int32_t end = length;
  TrimUrl(text, &begin, &end);
  const int32_t trimmed_length = end - begin;
  // A smaller capacity is raised to the trimmed length plus 8; a 100-byte trimmed text gets 108.
  if (output->Capacity() < static_cast<size_t>(trimmed_length))
    output->Resize(static_cast<size_t>(trimmed_length) + 8);

  // Only texts with tabs or line breaks are copied here; one over 1024 bytes moves to the heap.
  InlineCanonicalBuffer<char, 1024> stripped;
  int32_t prepared_length = 0;
  const char* prepared =
      StripTabsAndNewlines(text + begin, trimmed_length, &stripped, &prepared_length);
  // A text cut short at the growth limit is not the URL that was given.
  if (stripped.Overflowed())
    return false;
  const bool valid = CanonicalizePreparedUrl(prepared, prepared_length, output, parts);
  // A write dropped at the output's growth limit makes the URL invalid even when the canonicaliser
  // accepted it.
  return valid && !output->Overflowed();
}

}  // namespace url
