// Splitting URL text into the ranges of its parts.
//
// The parsers here never change, copy or validate a byte: they only find where
// the scheme, user info, host, port, path, query and fragment lie inside a text
// (`UrlParts`), following the rules of the scheme family they are written for.
// Every input is accepted; an unusable text simply yields absent parts, and the
// canonicaliser (url/url_canon.h) decides later whether the URL is valid.
//
// Texts are 8-bit (UTF-8 or ASCII), passed as a pointer and an int32 length, and
// need not be terminated. Only the "filesystem" parser allocates (its nested
// parts). All functions are stateless and may run on any thread at once.
//
// A "slash" below is '/' or a backslash; a "trimmable" byte is 0x00..0x20.

#ifndef URL_URL_PARSE_H_
#define URL_URL_PARSE_H_

#include <stdint.h>

#include <memory>

namespace url {

// A range inside one text. A new or reset component is {0, -1}: absent.
struct UrlComponent {
  constexpr UrlComponent() = default;
  constexpr UrlComponent(int32_t begin, int32_t len) : begin(begin), len(len) {}

  // The range [begin, end); `begin` must not be above `end`.
  static constexpr UrlComponent FromRange(int32_t begin, int32_t end) {
    return UrlComponent(begin, end - begin);
  }

  // One past the last byte (begin + len).
  constexpr int32_t end() const { return begin + len; }
  // Present parts may be empty; absent ones have len -1.
  constexpr bool is_present() const { return len >= 0; }
  constexpr bool is_nonempty() const { return len > 0; }
  constexpr void reset() {
    begin = 0;
    len = -1;
  }

  constexpr bool operator==(const UrlComponent&) const = default;

  int32_t begin = 0;
  int32_t len = -1;
};

// The parts of a URL, in the order they appear in its text.
enum class UrlComponentKind : int32_t {
  kScheme = 0,
  kUsername = 1,
  kPassword = 2,
  kHost = 3,
  kPort = 4,
  kPath = 5,
  kQuery = 6,
  kRef = 7,
};

inline constexpr int32_t kUrlComponentKindCount = 8;

// The parse result of one URL text. Every range, also those of the inner
// parts, indexes the same text.
struct UrlParts {
  UrlParts();
  // Copies the whole chain of inner parts.
  UrlParts(const UrlParts& other);
  UrlParts(UrlParts&& other) noexcept;
  // Replaces the chain level by level (creating and freeing levels as needed).
  UrlParts& operator=(const UrlParts& other);
  UrlParts& operator=(UrlParts&& other) noexcept;
  ~UrlParts();

  // Length of the text the parts cover: the end of the ref when present,
  // else the offset where a ref would start.
  int32_t SpecLength() const;

  // The offset in the text where the part `kind` starts, or where it would
  // start if it were present. With `include_delimiter`, the offset of the
  // port's ':', the query's '?' or the ref's '#' is given for those kinds
  // (when they are present); the scheme, user info, host and path have no
  // delimiter of their own before them.
  int32_t OffsetBefore(UrlComponentKind kind, bool include_delimiter) const;

  // The component of `kind` (scheme ... ref).
  UrlComponent& GetComponent(UrlComponentKind kind);
  const UrlComponent& GetComponent(UrlComponentKind kind) const;

  UrlComponent scheme;  // without the ':'
  UrlComponent username;
  UrlComponent password;  // without the ':'
  UrlComponent host;      // brackets of an IPv6 literal included
  UrlComponent port;      // without the ':'
  UrlComponent path;
  UrlComponent query;  // without the '?'
  UrlComponent ref;    // without the '#'

  // For a "filesystem" URL: the parts of the URL nested inside it.
  std::unique_ptr<UrlParts> inner_parts;
};

// Finds the scheme: after leading trimmable bytes, everything up to the first
// ':' (possibly empty, as in ":x"). The characters are not validated. False
// when the text is all trimmable or holds no ':'.
bool FindSchemeRange(const char* text, int32_t length, UrlComponent* scheme);

// Parses a URL of a standard scheme (with user info, host and port). A text
// without a scheme is parsed as if its authority started at the first byte.
void ParseHierarchicalUrl(const char* text, int32_t length, UrlParts* parts);

// Fills username, password, host, port, path, query and ref from the text in
// [after_scheme, end): any run of slashes, the authority up to the next slash,
// '?' or '#', then the path, query and ref. The scheme is left untouched.
void ParseAfterHierarchicalScheme(const char* text,
                                  int32_t end,
                                  int32_t after_scheme,
                                  UrlParts* parts);

// Splits `range` at its first '#' (ref) and the first '?' before it (query).
// An empty path is absent; "?" alone gives a present, empty query. An absent
// range leaves all three absent.
void SplitPathQueryRef(const char* text,
                       const UrlComponent& range,
                       UrlComponent* path,
                       UrlComponent* query,
                       UrlComponent* ref);

// Parses a URL of a scheme without authority rules: scheme, then everything
// up to '?' or '#' as the path, then query and ref.
void ParseOpaqueUrl(const char* text, int32_t length, UrlParts* parts);

// Parses a "file" URL or a Windows path (drive letter or UNC): scheme, host,
// path, query and ref. The host ends at the next slash, '?' or '#', so
// "file://h?q" has the host "h", no path and the query "q".
void ParseFileSchemeUrl(const char* text, int32_t length, UrlParts* parts);

// Parses a "filesystem" URL: the outer scheme, the nested URL of a "file" or
// standard scheme (in `inner_parts`, its path cut to its first segment), and
// the outer path, query and ref. Nested "filesystem" URLs and other inner
// schemes give no inner parts.
void ParseFilesystemSchemeUrl(const char* text, int32_t length, UrlParts* parts);

// Parses a "mailto" URL: scheme, path (the addresses) and query. '#' has no
// meaning there and a mailto URL never has a ref.
void ParseMailtoSchemeUrl(const char* text, int32_t length, UrlParts* parts);

// Port numbers of `UrlPortNumber`.
inline constexpr int32_t kPortUnspecified = -1;
inline constexpr int32_t kPortInvalid = -2;

// The port in `port`: kPortUnspecified for an absent or empty range, 0..65535
// for up to five decimal digits after any leading zeros, kPortInvalid
// otherwise (signs, other bytes, values above 65535).
int32_t UrlPortNumber(const char* text, const UrlComponent& port);

// The last segment of `path`, cut at the first ';' after the last slash
// ('/a/b.txt;x' gives 'b.txt'). Absent for an absent or empty path.
UrlComponent ExtractPathFileName(const char* text, const UrlComponent& path);

// Whether the text in `range` equals `lower_literal` ignoring ASCII case.
// An absent or empty range equals only the empty literal.
bool SchemeRangeEquals(const char* text, const UrlComponent& range, const char* lower_literal);

// Whether an ASCII letter followed by ':' or '|' stands at `position`.
bool StartsWithDriveLetter(const char* text, int32_t position, int32_t end);

// Whether two slashes stand at `position`; with `strict`, two backslashes.
bool StartsWithUncPrefix(const char* text, int32_t position, int32_t end, bool strict);

// '/' or a backslash.
constexpr bool IsUrlSlash(char c) {
  return c == '/' || c == '\\';
}

// Bytes 0x00..0x20; never bytes of 0x80 and above.
constexpr bool IsTrimmableByte(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// Narrows [*begin, *end) by dropping trimmable bytes first from the start,
// then from the end.
void TrimUrl(const char* text, int32_t* begin, int32_t* end);

// Number of consecutive slashes starting at `begin`, stopping at `end`.
int32_t CountConsecutiveSlashes(const char* text, int32_t begin, int32_t end);

}  // namespace url

#endif  // URL_URL_PARSE_H_
