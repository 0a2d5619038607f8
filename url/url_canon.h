// Writing the canonical text of a URL.
//
// `CanonicalizeUrl` turns any URL text into its canonical form: lower-case
// scheme and host, international host names in their ASCII form, IP addresses
// in their one text form, default ports dropped, dot segments removed from
// paths, and every byte that may not stand in a part percent-escaped. It also
// fills the `UrlParts` of the canonical text and tells whether the URL is
// valid. An invalid URL is still written (escaped) so that its text stays
// readable.
//
// Output goes into a `CanonicalBuffer`: a growable array of units that the
// canonicalisers append to and rewind. The per-scheme and per-part
// canonicalisers below are the building blocks of part replacement and
// relative resolution; each reads its parts from `UrlSources` (the text each
// range indexes) and reports the ranges it wrote, which index the output.
//
// Everything here is stateless apart from two process-wide host converters
// built on first use, and may run on any thread on caller-owned buffers.

#ifndef URL_URL_CANON_H_
#define URL_URL_CANON_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/check.h"
#include "url/url_parse.h"
#include "url/url_scheme_registry.h"

namespace url {

// A growable output of units (bytes, or UTF-16 units for host conversion).
//
// Appending grows the storage by doubling (from 16 when empty). Growth stops
// at 2^30 units: a write that would need more is dropped whole and the buffer
// remembers it (`Overflowed`), so that a canonicaliser reports the URL invalid
// instead of a silently truncated text as valid.
template <typename T>
class CanonicalBuffer {
 public:
  CanonicalBuffer(const CanonicalBuffer&) = delete;
  CanonicalBuffer& operator=(const CanonicalBuffer&) = delete;
  virtual ~CanonicalBuffer() = default;

  // Gives the storage room for `new_capacity` units, keeping the first
  // min(length, new_capacity) units (the length shrinks with it).
  virtual void Resize(size_t new_capacity) = 0;

  // Appends one unit; dropped when the buffer cannot grow further.
  void PushBack(T unit) {
    if (length_ >= capacity_ && !Grow(1))
      return;
    data_[length_++] = unit;
  }

  // Appends `count` units; the whole run is dropped when the buffer cannot
  // grow enough. `units` may not point into this buffer (growth moves it).
  void Append(const T* units, size_t count) {
    if (count > capacity_ - length_ && !Grow(count))
      return;
    if (count != 0)
      std::memcpy(data_ + length_, units, count * sizeof(T));
    length_ += count;
  }

  size_t Length() const { return length_; }
  size_t Capacity() const { return capacity_; }

  // Sets the length to `length`, which may not exceed the capacity. Used to
  // rewind (discarding text written last) and to take units written straight
  // into Data().
  void SetLength(size_t length) {
    CHECK_LE(length, capacity_);
    length_ = length;
  }

  T* Data() { return data_; }
  const T* Data() const { return data_; }

  // True once a write was dropped at the growth limit; stays set.
  bool Overflowed() const { return overflowed_; }

  // No capacity is doubled from a value above this (so growth never takes it
  // past 2^30 units).
  static constexpr size_t kMaxGrowthBase = 0x3FFFFFFF;

 protected:
  CanonicalBuffer() = default;

  T* data_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;

 private:
  bool Grow(size_t additional) {
    size_t capacity = capacity_ == 0 ? 16 : capacity_;
    do {
      if (capacity > kMaxGrowthBase) {
        overflowed_ = true;
        return false;
      }
      capacity <<= 1;
    } while (capacity - length_ < additional);
    Resize(capacity);
    return true;
  }

  bool overflowed_ = false;
};

// A CanonicalBuffer that starts in an inline array of N units and moves to the
// heap only when it must grow.
template <typename T, size_t N>
class InlineCanonicalBuffer final : public CanonicalBuffer<T> {
 public:
  InlineCanonicalBuffer() {
    this->data_ = inline_;
    this->capacity_ = N;
  }
  ~InlineCanonicalBuffer() override {
    if (this->data_ != inline_)
      delete[] this->data_;
  }

  void Resize(size_t new_capacity) override {
    T* fresh = new T[new_capacity];
    const size_t keep = std::min(this->length_, new_capacity);
    if (keep != 0)
      std::memcpy(fresh, this->data_, keep * sizeof(T));
    if (this->data_ != inline_)
      delete[] this->data_;
    this->data_ = fresh;
    this->capacity_ = new_capacity;
    this->length_ = keep;
  }

 private:
  T inline_[N];
};

// A CanonicalBuffer over a caller's string. Writing appends after the string's
// existing content; the string's size follows the capacity until `Complete`
// cuts it to exactly what was written. Call `Complete` once after the last
// write and before reading the string.
class StringCanonicalBuffer final : public CanonicalBuffer<char> {
 public:
  explicit StringCanonicalBuffer(std::string* str);
  ~StringCanonicalBuffer() override = default;

  void Resize(size_t new_capacity) override;

  // Resizes the string to the written length.
  void Complete();

 private:
  std::string* str_;
};

// The text that each part's range indexes. When a parsed text is
// canonicalised all eight are that text; during replacement each part may come
// from a text of its own. The inner parts of a "filesystem" URL index the
// scheme's text.
struct UrlSources {
  UrlSources() = default;
  explicit UrlSources(const char* text)
      : scheme(text),
        username(text),
        password(text),
        host(text),
        port(text),
        path(text),
        query(text),
        ref(text) {}

  const char* scheme = nullptr;
  const char* username = nullptr;
  const char* password = nullptr;
  const char* host = nullptr;
  const char* port = nullptr;
  const char* path = nullptr;
  const char* query = nullptr;
  const char* ref = nullptr;
};

// ---------------------------------------------------------------------------
// Whole URLs.

// Canonicalises `text` (bytes 0x00..0x20 trimmed from both ends; tabs and line
// breaks dropped except in "data:" URLs), choosing the parser and canonicaliser
// by scheme: "file" and Windows paths (drive letter or two leading slashes),
// "filesystem", the standard schemes, "mailto", and every other scheme as an
// opaque URL. Appends to `output` and fills `parts` (expected freshly
// constructed) with ranges into the output. A text without a scheme writes
// nothing and is invalid. Returns whether the URL is valid.
bool CanonicalizeUrl(const char* text,
                     int32_t length,
                     CanonicalBuffer<char>* output,
                     UrlParts* parts);

// Returns the text with every tab, LF and CR removed (copied into `scratch`
// when any is present; otherwise `text` itself). A text longer than 5 bytes
// that begins with "data:" is returned unchanged. `*out_length` receives the
// length of the returned text.
const char* StripTabsAndNewlines(const char* text,
                                 int32_t length,
                                 CanonicalBuffer<char>* scratch,
                                 int32_t* out_length);

// Canonicalises a URL of a standard scheme of `kind`: scheme, "//" and the
// authority parts the kind allows, path (at least "/" once there is an
// authority, a query or a ref), query and ref. Invalid without a non-empty
// host or when any part fails.
bool CanonicalizeHierarchicalUrl(const UrlSources& sources,
                                 const UrlParts& parts,
                                 SchemeKind kind,
                                 CanonicalBuffer<char>* output,
                                 UrlParts* out_parts);

// Canonicalises a "file" URL: "file://", the host ("localhost" dropped before
// a drive letter), the path with its drive letter as "/C:", query and ref.
bool CanonicalizeFileSchemeUrl(const UrlSources& sources,
                               const UrlParts& parts,
                               CanonicalBuffer<char>* output,
                               UrlParts* out_parts);

// Canonicalises a "filesystem" URL from `parts` and its inner parts: the
// nested "file" or standard URL (user info dropped), then the outer path,
// query and ref. Invalid without inner parts, for another inner scheme, or
// when the nested path is only "/". Only a valid URL gets inner parts in
// `out_parts`.
bool CanonicalizeFilesystemSchemeUrl(const UrlSources& sources,
                                     const UrlParts& parts,
                                     CanonicalBuffer<char>* output,
                                     UrlParts* out_parts);

// Canonicalises a "mailto" URL: the path with unsafe bytes escaped, and the
// query; never a ref. Invalid when the path holds ill-formed UTF-8.
bool CanonicalizeMailtoSchemeUrl(const UrlSources& sources,
                                 const UrlParts& parts,
                                 CanonicalBuffer<char>* output,
                                 UrlParts* out_parts);

// Canonicalises a URL of any other scheme: the scheme, the path with only
// controls and non-ASCII escaped (spaces stay), query and ref. Valid when the
// scheme is.
bool CanonicalizeOpaqueUrl(const UrlSources& sources,
                           const UrlParts& parts,
                           CanonicalBuffer<char>* output,
                           UrlParts* out_parts);

// ---------------------------------------------------------------------------
// Parts. Each writes its delimiter and its part and sets the range it wrote
// (absent when it wrote nothing). A failed part is still written, escaped.

// Writes the scheme in lower case and ':'. False for an absent or empty
// scheme (":" alone is written), a first byte that is not a letter, or a byte
// outside letters, digits, '+', '-' and '.' (written escaped).
bool CanonicalizeSchemePart(const char* text,
                            const UrlComponent& scheme,
                            CanonicalBuffer<char>* output,
                            UrlComponent* out_scheme);

// Writes "username[:password]@" with the user-info escapes, or nothing when
// neither part is non-empty. An empty password is dropped. Always true.
bool CanonicalizeUserInfoParts(const char* username_text,
                               const UrlComponent& username,
                               const char* password_text,
                               const UrlComponent& password,
                               CanonicalBuffer<char>* output,
                               UrlComponent* out_username,
                               UrlComponent* out_password);

// Writes the host: lower case, IDNA to ASCII for international names, IPv4
// and IPv6 addresses in their canonical text. An empty host writes nothing and
// is valid. An invalid host is written escaped and gives false.
bool CanonicalizeHostPart(const char* text,
                          const UrlComponent& host,
                          CanonicalBuffer<char>* output,
                          UrlComponent* out_host);

// Writes ':' and the port's decimal value, or nothing when the port is absent,
// empty or equal to `default_port` (-1 for none). An invalid port is written
// escaped and gives false.
bool CanonicalizePortPart(const char* text,
                          const UrlComponent& port,
                          int32_t default_port,
                          CanonicalBuffer<char>* output,
                          UrlComponent* out_port);

// Writes the path with a leading '/', dot segments resolved and unsafe bytes
// escaped; an absent or empty path becomes "/". Always true.
bool CanonicalizePathPart(const char* text,
                          const UrlComponent& path,
                          CanonicalBuffer<char>* output,
                          UrlComponent* out_path);

// Writes the bytes of `range` as path segments: "." and ".." segments (also as
// "%2e") are resolved against the output written since `path_begin` (never
// climbing above it), backslashes become '/' unless `keep_backslash`, valid
// escapes are kept and other unsafe bytes are escaped. Always true.
bool CanonicalizePathSegments(const char* text,
                              const UrlComponent& range,
                              size_t path_begin,
                              bool keep_backslash,
                              CanonicalBuffer<char>* output);

// Writes '?' and the escaped query; nothing for an absent query.
void CanonicalizeQueryPart(const char* text,
                           const UrlComponent& query,
                           CanonicalBuffer<char>* output,
                           UrlComponent* out_query);

// Writes '#' and the ref with controls, space, '"', '<', '>', '`' and
// non-ASCII escaped; nothing for an absent ref.
void CanonicalizeRefPart(const char* text,
                         const UrlComponent& ref,
                         CanonicalBuffer<char>* output,
                         UrlComponent* out_ref);

// The position of a drive letter (a letter and ':' or '|') in [begin, end)
// that has only a single slash or dot segments before it, or -1.
int32_t FindDriveLetter(const char* text, int32_t begin, int32_t end);

// Writes a file path: a drive letter as "/C:" (upper case) followed by the
// rest as a path, or the whole path as a path ("/" when empty). Always true.
bool CanonicalizeFilePath(const char* text,
                          const UrlComponent& path,
                          CanonicalBuffer<char>* output,
                          UrlComponent* out_path);

}  // namespace url

#endif  // URL_URL_CANON_H_
