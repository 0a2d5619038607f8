/*
 * Finds where the scheme, user info, host, port, path, query and ref lie inside a URL text,
 * without copying or changing a byte. Each scheme-family parser follows the same order: it resets
 * the components, trims trimmable bytes from both ends, and takes the scheme up to the first ':'.
 * It then hands the rest to shared helpers that split the authority and then the path, query and
 * ref. Every offset indexes the caller's original text, even after trimming. That also holds for
 * the nested parts of a filesystem URL, which are parsed from an offset pointer and shifted back.
 * UrlParts keeps its eight ranges in text order, and OffsetBefore relies on that order to place
 * absent parts.
 */
#include "url/url_parse.h"

#include "base/check.h"
#include "url/url_scheme_registry.h"

namespace url {

namespace {

constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Only 'A'..'Z' change. Bytes 0x80 and above pass through unchanged, so UTF-8 bytes never fold
// into an ASCII letter.
constexpr char ToLowerAsciiByte(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Slashes, '?' and '#' end an authority or a file host. ':' and '@' do not, because they split its
// inside.
constexpr bool IsAuthorityTerminator(char c) {
  return IsUrlSlash(c) || c == '?' || c == '#';
}

// Offset of the first slash in [begin, end), or `end`.
int32_t FindNextSlash(const char* text, int32_t begin, int32_t end) {
  int32_t i = begin;
  while (i < end && !IsUrlSlash(text[i]))
    ++i;
  return i;
}

// Offset of the first slash, '?' or '#' in [begin, end), or `end`.
int32_t FindAuthorityEnd(const char* text, int32_t begin, int32_t end) {
  int32_t i = begin;
  while (i < end && !IsAuthorityTerminator(text[i]))
    ++i;
  return i;
}

// Range [begin, end), absent when empty.
UrlComponent NonEmptyRange(int32_t begin, int32_t end) {
  return begin < end ? UrlComponent::FromRange(begin, end) : UrlComponent();
}

// Sets all eight components to absent by walking the kind index. inner_parts is not touched, so a
// parser that can leave a chain from an earlier parse must free it itself.
void ResetComponents(UrlParts* parts) {
  for (int32_t i = 0; i < kUrlComponentKindCount; ++i)
    parts->GetComponent(static_cast<UrlComponentKind>(i)).reset();
}

void ParseUserInfo(const char* text,
                   int32_t begin,
                   int32_t end,
                   UrlComponent* username,
                   UrlComponent* password) {
  // The first ':' splits the user info, so "a:b:c" gives username "a" and password "b:c". Without
  // a colon the password is absent, while "u:" gives a present, empty password.
  int32_t colon = begin;
  while (colon < end && text[colon] != ':')
    ++colon;
  if (colon < end) {
    *username = UrlComponent::FromRange(begin, colon);
    *password = UrlComponent::FromRange(colon + 1, end);
  } else {
    *username = UrlComponent::FromRange(begin, end);
    password->reset();
  }
}

void ParseServerInfo(const char* text,
                     int32_t begin,
                     int32_t end,
                     UrlComponent* host,
                     UrlComponent* port) {
  if (begin == end) {
    host->reset();
    port->reset();
    return;
  }
  // A colon inside an IPv6 literal does not start the port.
  int32_t ipv6_terminator = text[begin] == '[' ? end : -1;
  // A colon of -1 means none was seen. It can never exceed the terminator, so no port is split
  // off.
  int32_t colon = -1;
  // The last ']' and the last ':' win. "h:1:2" gives host "h:1" and port "2", and "a]b:8" splits
  // at the colon after the bracket. With a leading '[' and no ']', the terminator stays at `end`,
  // so "[::1" is all host.
  for (int32_t i = begin; i < end; ++i) {
    if (text[i] == ']')
      ipv6_terminator = i;
    else if (text[i] == ':')
      colon = i;
  }
  if (colon > ipv6_terminator) {
    *host = NonEmptyRange(begin, colon);
    *port = UrlComponent::FromRange(colon + 1, end);
  } else {
    *host = UrlComponent::FromRange(begin, end);
    port->reset();
  }
}

void ParseAuthority(const char* text, int32_t begin, int32_t end, UrlParts* parts) {
  if (begin == end) {
    parts->username.reset();
    parts->password.reset();
    parts->host.reset();
    parts->port.reset();
    return;
  }
  // The last '@' ends the user info, so '@' may appear inside it.
  int32_t at = end - 1;
  // Scanning back from the end finds the last '@', so "a@b@c" gives username "a@b" and host "c".
  // An '@' at `begin` gives a present, empty username.
  while (at >= begin && text[at] != '@')
    --at;
  if (at >= begin) {
    ParseUserInfo(text, begin, at, &parts->username, &parts->password);
    ParseServerInfo(text, at + 1, end, &parts->host, &parts->port);
  } else {
    parts->username.reset();
    parts->password.reset();
    ParseServerInfo(text, begin, end, &parts->host, &parts->port);
  }
}

// Adds `offset` only to present components, so absent ones keep the {0, -1} form that equality
// checks compare against. It turns offsets measured from an inner text pointer into offsets of the
// whole text. The parts' own inner_parts are not visited.
void ShiftPresentComponents(int32_t offset, UrlParts* parts) {
  for (int32_t i = 0; i < kUrlComponentKindCount; ++i) {
    UrlComponent& component = parts->GetComponent(static_cast<UrlComponentKind>(i));
    if (component.is_present())
      component.begin += offset;
  }
}

}  // namespace

UrlParts::UrlParts() = default;

UrlParts::UrlParts(const UrlParts& other)
    : scheme(other.scheme),
      username(other.username),
      password(other.password),
      host(other.host),
      port(other.port),
      path(other.path),
      query(other.query),
      ref(other.ref) {
  if (other.inner_parts)
    inner_parts = std::make_unique<UrlParts>(*other.inner_parts);
}

UrlParts::UrlParts(UrlParts&& other) noexcept = default;

UrlParts& UrlParts::operator=(const UrlParts& other) {
  if (this == &other)
    return *this;
  for (int32_t i = 0; i < kUrlComponentKindCount; ++i) {
    const auto kind = static_cast<UrlComponentKind>(i);
    GetComponent(kind) = other.GetComponent(kind);
  }
  // Reuses an existing inner level by assigning into it, which recurses down the chain. A new
  // level is allocated only when the target has none, and the target's level is freed when the
  // source has none.
  if (!other.inner_parts) {
    inner_parts.reset();
  } else if (inner_parts) {
    *inner_parts = *other.inner_parts;
  } else {
    inner_parts = std::make_unique<UrlParts>(*other.inner_parts);
  }
  return *this;
}

UrlParts& UrlParts::operator=(UrlParts&& other) noexcept = default;

UrlParts::~UrlParts() = default;

// A value outside the eight enumerators, which a static_cast can produce, matches no case and
// crashes at once after the switch.
UrlComponent& UrlParts::GetComponent(UrlComponentKind kind) {
  switch (kind) {
    case UrlComponentKind::kScheme:
      return scheme;
    case UrlComponentKind::kUsername:
      return username;
    case UrlComponentKind::kPassword:
      return password;
    case UrlComponentKind::kHost:
      return host;
    case UrlComponentKind::kPort:
      return port;
    case UrlComponentKind::kPath:
      return path;
    case UrlComponentKind::kQuery:
      return query;
    case UrlComponentKind::kRef:
      return ref;
  }
  IMMEDIATE_CRASH();
}

// The cast only shares the switch above; nothing is written through it.
const UrlComponent& UrlParts::GetComponent(UrlComponentKind kind) const {
  return const_cast<UrlParts*>(this)->GetComponent(kind);
}

int32_t UrlParts::SpecLength() const {
  if (ref.is_present())
    return ref.end();
  return OffsetBefore(UrlComponentKind::kRef, false);
}

// Walks the parts in text order, keeping `current` just past the last present part and its
// separator. The first present part at or after `kind` gives the answer. An absent kind therefore
// resolves to the start of the next present part, or its delimiter, or to `current` when nothing
// follows. This relies on the enum values following text order.
int32_t UrlParts::OffsetBefore(UrlComponentKind kind, bool include_delimiter) const {
  if (kind == UrlComponentKind::kScheme)
    return scheme.begin;

  // Past the scheme's ':' and each user-info part's ':' or '@'.
  int32_t current = scheme.is_present() ? scheme.end() + 1 : 0;
  if (username.is_present()) {
    if (kind <= UrlComponentKind::kUsername)
      return username.begin;
    current = username.end() + 1;
  }
  if (password.is_present()) {
    if (kind <= UrlComponentKind::kPassword)
      return password.begin;
    current = password.end() + 1;
  }
  if (host.is_present()) {
    if (kind <= UrlComponentKind::kHost)
      return host.begin;
    // No +1 after the host: what follows is the port's ':' or the first byte of the path, query or
    // ref.
    current = host.end();
  }
  if (port.is_present()) {
    if (kind < UrlComponentKind::kPort || (kind == UrlComponentKind::kPort && include_delimiter)) {
      return port.begin - 1;
    }
    if (kind == UrlComponentKind::kPort)
      return port.begin;
    current = port.end();
  }
  if (path.is_present()) {
    if (kind <= UrlComponentKind::kPath)
      return path.begin;
    current = path.end();
  }
  if (query.is_present()) {
    if (kind < UrlComponentKind::kQuery ||
        (kind == UrlComponentKind::kQuery && include_delimiter)) {
      return query.begin - 1;
    }
    if (kind == UrlComponentKind::kQuery)
      return query.begin;
    current = query.end();
  }
  // '#' is the last delimiter, so every earlier absent kind, and the ref itself with the
  // delimiter, resolves to it.
  if (ref.is_present()) {
    if (kind == UrlComponentKind::kRef && !include_delimiter)
      return ref.begin;
    return ref.begin - 1;
  }
  return current;
}

void TrimUrl(const char* text, int32_t* begin, int32_t* end) {
  while (*begin < *end && IsTrimmableByte(text[*begin]))
    ++*begin;
  while (*end > *begin && IsTrimmableByte(text[*end - 1]))
    --*end;
}

int32_t CountConsecutiveSlashes(const char* text, int32_t begin, int32_t end) {
  int32_t count = 0;
  while (begin + count < end && IsUrlSlash(text[begin + count]))
    ++count;
  return count;
}

// Callers here pass the trimmed end as `length`, so bytes after it are never scanned. On false,
// `*scheme` is not written.
bool FindSchemeRange(const char* text, int32_t length, UrlComponent* scheme) {
  int32_t begin = 0;
  while (begin < length && IsTrimmableByte(text[begin]))
    ++begin;
  if (begin == length)
    return false;
  for (int32_t i = begin; i < length; ++i) {
    if (text[i] == ':') {
      *scheme = UrlComponent::FromRange(begin, i);
      return true;
    }
  }
  return false;
}

bool SchemeRangeEquals(const char* text, const UrlComponent& range, const char* lower_literal) {
  if (!range.is_nonempty())
    return lower_literal[0] == '\0';
  // The literal's terminator is checked before each compare, so a longer range stops at the
  // literal's end instead of reading past it.
  for (int32_t i = 0; i < range.len; ++i) {
    if (lower_literal[i] == '\0' || ToLowerAsciiByte(text[range.begin + i]) != lower_literal[i]) {
      return false;
    }
  }
  // The literal must end exactly at range.len, so a range "htt" fails against "http".
  return lower_literal[range.len] == '\0';
}

bool StartsWithDriveLetter(const char* text, int32_t position, int32_t end) {
  return end - position >= 2 && IsAsciiLetter(text[position]) &&
         (text[position + 1] == ':' || text[position + 1] == '|');
}

bool StartsWithUncPrefix(const char* text, int32_t position, int32_t end, bool strict) {
  if (end - position < 2)
    return false;
  if (strict)
    return text[position] == '\\' && text[position + 1] == '\\';
  return IsUrlSlash(text[position]) && IsUrlSlash(text[position + 1]);
}

void SplitPathQueryRef(const char* text,
                       const UrlComponent& range,
                       UrlComponent* path,
                       UrlComponent* query,
                       UrlComponent* ref) {
  if (!range.is_present()) {
    path->reset();
    query->reset();
    ref->reset();
    return;
  }
  const int32_t begin = range.begin;
  const int32_t end = range.end();
  int32_t query_separator = -1;
  int32_t ref_separator = -1;
  // Only the first '?' is kept, and the scan stops at the first '#'. So "#a?b" gives ref "a?b",
  // and "?a?b" gives query "a?b".
  for (int32_t i = begin; i < end; ++i) {
    if (text[i] == '?' && query_separator < 0) {
      query_separator = i;
    } else if (text[i] == '#') {
      ref_separator = i;
      break;
    }
  }

  // The ref is cut first so the query runs only up to '#'. For "/p?q#r" at offset 0: ref [5,6),
  // path_end 4, query [3,4), then path [0,2).
  int32_t path_end = end;
  if (ref_separator >= 0) {
    *ref = UrlComponent::FromRange(ref_separator + 1, end);
    path_end = ref_separator;
  } else {
    ref->reset();
  }
  if (query_separator >= 0) {
    *query = UrlComponent::FromRange(query_separator + 1, path_end);
    path_end = query_separator;
  } else {
    query->reset();
  }
  *path = NonEmptyRange(begin, path_end);
}

void ParseAfterHierarchicalScheme(const char* text,
                                  int32_t end,
                                  int32_t after_scheme,
                                  UrlParts* parts) {
  // Any number of slashes, of either kind, may precede the authority.
  const int32_t authority_begin = after_scheme + CountConsecutiveSlashes(text, after_scheme, end);
  const int32_t authority_end = FindAuthorityEnd(text, authority_begin, end);

  ParseAuthority(text, authority_begin, authority_end, parts);
  // The path range starts at the terminator itself, so a leading slash stays in the path. An empty
  // remainder leaves path, query and ref absent.
  SplitPathQueryRef(text, UrlComponent::FromRange(authority_end, end), &parts->path, &parts->query,
                    &parts->ref);
}

void ParseHierarchicalUrl(const char* text, int32_t length, UrlParts* parts) {
  // Resetting first means a reparse into the same parts keeps nothing from the earlier text.
  ResetComponents(parts);
  int32_t begin = 0;
  int32_t end = length;
  TrimUrl(text, &begin, &end);

  int32_t after_scheme = begin;
  // Without a ':' the whole trimmed text is read as authority and the rest, as in "//h/p".
  if (FindSchemeRange(text, end, &parts->scheme))
    after_scheme = parts->scheme.end() + 1;
  else
    parts->scheme.reset();
  ParseAfterHierarchicalScheme(text, end, after_scheme, parts);
}

void ParseOpaqueUrl(const char* text, int32_t length, UrlParts* parts) {
  ResetComponents(parts);
  int32_t begin = 0;
  int32_t end = length;
  TrimUrl(text, &begin, &end);
  if (begin == end)
    return;

  int32_t rest = begin;
  if (FindSchemeRange(text, end, &parts->scheme))
    rest = parts->scheme.end() + 1;
  else
    parts->scheme.reset();
  if (rest == end)
    return;
  SplitPathQueryRef(text, UrlComponent::FromRange(rest, end), &parts->path, &parts->query,
                    &parts->ref);
}

void ParseMailtoSchemeUrl(const char* text, int32_t length, UrlParts* parts) {
  ResetComponents(parts);
  int32_t begin = 0;
  int32_t end = length;
  TrimUrl(text, &begin, &end);
  if (begin == end)
    return;

  int32_t rest = begin;
  if (FindSchemeRange(text, end, &parts->scheme)) {
    rest = parts->scheme.end() + 1;
    if (rest == end)
      return;
  } else {
    parts->scheme.reset();
  }

  // '#' is an ordinary byte here: the query runs to the end.
  int32_t question = rest;
  while (question < end && text[question] != '?')
    ++question;
  parts->path = NonEmptyRange(rest, question);
  if (question < end)
    parts->query = UrlComponent::FromRange(question + 1, end);
}

void ParseFileSchemeUrl(const char* text, int32_t length, UrlParts* parts) {
  ResetComponents(parts);
  int32_t begin = 0;
  int32_t end = length;
  TrimUrl(text, &begin, &end);

  // A bare Windows path (drive letter or UNC name) has no scheme.
  int32_t start = begin;
  // Leading slashes are counted from the trimmed start before any scheme search.
  const int32_t leading_slashes = CountConsecutiveSlashes(text, begin, end);
  // A drive letter after any run of slashes starts the text at the letter, so "/c|/x" drops its
  // slash. No scheme is then looked for, which keeps "c:" from reading as a scheme.
  if (StartsWithDriveLetter(text, begin + leading_slashes, end)) {
    start = begin + leading_slashes;
  } else if (!StartsWithUncPrefix(text, begin, end, false) && leading_slashes == 0 &&
             FindSchemeRange(text, end, &parts->scheme)) {
    start = parts->scheme.end() + 1;
  }
  if (start == end)
    return;

  const int32_t slashes = CountConsecutiveSlashes(text, start, end);
  const int32_t after_slashes = start + slashes;
  int32_t path_begin;
  if (StartsWithDriveLetter(text, after_slashes, end) || slashes == 3) {
    // Keep one slash before the path; the host stays absent.
    path_begin = slashes > 0 ? after_slashes - 1 : start;
  } else {
    if (after_slashes == end)
      return;
    // A query or ref ends the host as a slash does ("file://h?q", "file:#r");
    // the split below then finds no path.
    const int32_t host_end = FindAuthorityEnd(text, after_slashes, end);
    parts->host = NonEmptyRange(after_slashes, host_end);
    if (host_end == end)
      return;
    path_begin = host_end;
  }
  SplitPathQueryRef(text, UrlComponent::FromRange(path_begin, end), &parts->path, &parts->query,
                    &parts->ref);
}

void ParseFilesystemSchemeUrl(const char* text, int32_t length, UrlParts* parts) {
  ResetComponents(parts);
  // ResetComponents leaves inner_parts alone, so an earlier chain is freed here. Each early return
  // below then leaves no inner parts.
  parts->inner_parts.reset();
  int32_t begin = 0;
  int32_t end = length;
  TrimUrl(text, &begin, &end);
  if (begin == end)
    return;
  if (!FindSchemeRange(text, end, &parts->scheme)) {
    parts->scheme.reset();
    return;
  }

  const int32_t inner_begin = parts->scheme.end() + 1;
  if (inner_begin == end)
    return;
  // The inner URL is parsed from a pointer into the same text, so its offsets start at inner_begin
  // and are shifted back below.
  const char* inner_text = text + inner_begin;
  const int32_t inner_length = end - inner_begin;
  UrlComponent inner_scheme;
  if (!FindSchemeRange(inner_text, inner_length, &inner_scheme))
    return;
  // An inner scheme with nothing after its ':', as in "filesystem:http:", gives no inner parts.
  if (inner_scheme.end() + 1 == inner_length)
    return;

  auto inner = std::make_unique<UrlParts>();
  // Scheme names compare without regard to ASCII case. For a "filesystem" inner scheme, or one the
  // registry does not count as standard, the function returns with the outer path, query and ref
  // absent.
  if (SchemeRangeEquals(inner_text, inner_scheme, "file")) {
    ParseFileSchemeUrl(inner_text, inner_length, inner.get());
  } else if (SchemeRangeEquals(inner_text, inner_scheme, "filesystem")) {
    return;  // No nesting.
  } else if (IsStandardScheme(inner_text, inner_scheme)) {
    ParseHierarchicalUrl(inner_text, inner_length, inner.get());
  } else {
    return;
  }
  ShiftPresentComponents(inner_begin, inner.get());

  // The query and ref move out to the outer parts. The inner parser found them because its host
  // and path stop at '?' or '#'.
  parts->query = inner->query;
  parts->ref = inner->ref;
  inner->query.reset();
  inner->ref.reset();

  // The inner URL keeps only the first path segment (the storage type); the
  // rest is the outer path. The scan stays inside the inner path so that a
  // query after a single segment never lands in the path.
  if (inner->scheme.is_present() && inner->path.is_present() && !inner->inner_parts &&
      IsUrlSlash(text[inner->path.begin])) {
    const int32_t inner_path_end = FindNextSlash(text, inner->path.begin + 1, inner->path.end());
    parts->path = UrlComponent::FromRange(inner_path_end, inner->path.end());
    inner->path = UrlComponent::FromRange(inner->path.begin, inner_path_end);
  }
  parts->inner_parts = std::move(inner);
}

int32_t UrlPortNumber(const char* text, const UrlComponent& port) {
  if (!port.is_nonempty())
    return kPortUnspecified;
  int32_t i = port.begin;
  const int32_t end = port.end();
  // Leading zeros are skipped before the length check, so "000000000080" gives 80 and "00000"
  // gives 0.
  while (i < end && text[i] == '0')
    ++i;
  if (i == end)
    return 0;
  // More than five significant digits is invalid before parsing, which keeps `value` within int32.
  // Five digits can reach 99999, which the range check rejects.
  if (end - i > 5)
    return kPortInvalid;
  int32_t value = 0;
  for (; i < end; ++i) {
    // A sign, a blank or any other non-digit makes the port invalid here.
    if (text[i] < '0' || text[i] > '9')
      return kPortInvalid;
    value = value * 10 + (text[i] - '0');
  }
  return value > 65535 ? kPortInvalid : value;
}

UrlComponent ExtractPathFileName(const char* text, const UrlComponent& path) {
  if (!path.is_nonempty())
    return UrlComponent();
  int32_t file_end = path.end();
  // Scans backwards; each ';' moves file_end left, so the one nearest the last slash wins.
  // "/a/b.txt;x;y" gives "b.txt". The scan returns at the last slash, so a ';' in an earlier
  // segment ("/a;x/b") is never reached.
  for (int32_t i = path.end() - 1; i >= path.begin; --i) {
    if (text[i] == ';')
      file_end = i;
    else if (IsUrlSlash(text[i]))
      return UrlComponent::FromRange(i + 1, file_end);
  }
  // With no slash the whole path is the segment, so "a;b" gives "a".
  return UrlComponent::FromRange(path.begin, file_end);
}

}  // namespace url
