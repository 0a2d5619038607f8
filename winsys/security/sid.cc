/*
 * Converts between SID text and the binary SID layout: a revision byte, a sub-authority count
 * byte, a six-byte big-endian authority, then each sub-authority as four little-endian bytes.
 * ParseSidText resolves an exact two-letter alias to its text, then parses the dash-separated
 * numbers with ParseNumber; both ConvertStringSidToSidW and internal::SidBytes rely on it. Output
 * buffers come from LocalAlloc and are the caller's to release with LocalFree. IsValidSid checks
 * only the two header bytes, and the length, comparison and formatting code trusts the count byte
 * once that check passes.
 */
#include "winsys/security/sid.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winsys/base/local_memory.h"

namespace winsys {
namespace {

// Revision byte, count byte and the six authority bytes; the sub-authorities follow at this
// offset.
constexpr size_t kHeaderSize = 8;

struct Alias {
  std::u16string_view name;
  std::u16string_view sid;
};

// The well-known SIDs that need no domain.
constexpr Alias kAliases[] = {
    {u"AC", u"S-1-15-2-1"},   {u"AN", u"S-1-5-7"},      {u"AO", u"S-1-5-32-548"},
    {u"AU", u"S-1-5-11"},     {u"BA", u"S-1-5-32-544"}, {u"BG", u"S-1-5-32-546"},
    {u"BO", u"S-1-5-32-551"}, {u"BU", u"S-1-5-32-545"}, {u"CG", u"S-1-3-1"},
    {u"CO", u"S-1-3-0"},      {u"ED", u"S-1-5-9"},      {u"HI", u"S-1-16-12288"},
    {u"IU", u"S-1-5-4"},      {u"LS", u"S-1-5-19"},     {u"LW", u"S-1-16-4096"},
    {u"ME", u"S-1-16-8192"},  {u"NO", u"S-1-5-32-556"}, {u"NS", u"S-1-5-20"},
    {u"NU", u"S-1-5-2"},      {u"OW", u"S-1-3-4"},      {u"PS", u"S-1-5-10"},
    {u"PU", u"S-1-5-32-547"}, {u"RC", u"S-1-5-12"},     {u"RD", u"S-1-5-32-555"},
    {u"SI", u"S-1-16-16384"}, {u"SO", u"S-1-5-32-549"}, {u"SU", u"S-1-5-6"},
    {u"SY", u"S-1-5-18"},     {u"WD", u"S-1-1-0"},
};

// One number of a SID text: decimal, or hexadecimal after "0x"; nothing
// else (no sign, no spaces, no empty field) and no more than `max`.
std::optional<uint64_t> ParseNumber(std::u16string_view text, uint64_t max) {
  int base = 10;
  // "0x" alone has size 2 and stays decimal, then fails on the 'x'.
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty())
    return std::nullopt;
  uint64_t value = 0;
  for (char16_t c : text) {
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return std::nullopt;
    // Checks before multiplying so the value never passes `max`. With max 0xFF: value 25 and digit
    // 5 gives (255-5)/10 = 25, accepted as 255; digit 6 gives 24 < 25, so 256 is rejected.
    if (value > (max - digit) / base)
      return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::optional<std::vector<uint8_t>> ParseSidText(std::u16string_view text) {
  for (const Alias& alias : kAliases) {
    if (text == alias.name)
      return ParseSidText(alias.sid);
  }
  // The prefix may be "S-" or "s-"; anything else, including an empty string, is not a SID.
  if (text.size() < 2 || (text[0] != u'S' && text[0] != u's') || text[1] != u'-')
    return std::nullopt;
  text.remove_prefix(2);
  std::vector<uint64_t> fields;
  while (true) {
    const size_t dash = text.find(u'-');
    // A missing field between dashes, as in "S-1--5", is empty and rejected by ParseNumber.
    const std::u16string_view field = text.substr(0, dash);
    // Revision, then the 48-bit authority, then 32-bit sub-authorities.
    const uint64_t max = fields.empty()       ? 0xFF
                         : fields.size() == 1 ? 0xFFFFFFFFFFFFull
                                              : 0xFFFFFFFFull;
    std::optional<uint64_t> value = ParseNumber(field, max);
    if (!value)
      return std::nullopt;
    fields.push_back(*value);
    if (dash == std::u16string_view::npos)
      break;
    text.remove_prefix(dash + 1);
  }
  // At least revision and authority are required, so "S-1-5" yields a SID with no sub-authorities.
  if (fields.size() < 2 || fields[0] != SID_REVISION ||
      fields.size() - 2 > SID_MAX_SUB_AUTHORITIES) {
    return std::nullopt;
  }
  const size_t count = fields.size() - 2;
  // "S-1-5-32-544" traced: fields {1, 5, 32, 544}, count 2, 16 bytes; byte 7 holds 5, and 544 is
  // stored as 20 02 00 00.
  std::vector<uint8_t> sid(kHeaderSize + 4 * count);
  sid[0] = SID_REVISION;
  sid[1] = static_cast<uint8_t>(count);
  for (int i = 0; i < 6; ++i)
    sid[2 + i] = static_cast<uint8_t>(fields[1] >> (8 * (5 - i)));
  for (size_t i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b)
      sid[kHeaderSize + 4 * i + b] = static_cast<uint8_t>(fields[2 + i] >> (8 * b));
  }
  return sid;
}

void AppendNumber(std::u16string& out, uint64_t value, bool hex) {
  char buffer[24];
  // Twelve hex digits cover the 48-bit authority, and 24 bytes also hold any 20-digit decimal.
  const int length =
      hex ? snprintf(buffer, sizeof(buffer), "0x%012llX", static_cast<unsigned long long>(value))
          : snprintf(buffer, sizeof(buffer), "%llu", static_cast<unsigned long long>(value));
  out.append(buffer, buffer + length);
}

}  // namespace

BOOL ConvertStringSidToSidW(std::u16string_view text, PSID* sid) {
  if (!sid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::optional<std::vector<uint8_t>> bytes = ParseSidText(text);
  if (!bytes) {
    SetLastError(ERROR_INVALID_SID);
    return false;
  }
  void* buffer = LocalAlloc(bytes->size());
  if (!buffer)
    return false;
  std::memcpy(buffer, bytes->data(), bytes->size());
  *sid = buffer;
  return true;
}

BOOL ConvertSidToStringSidW(const void* sid, char16_t** text) {
  if (!text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(sid);
  uint64_t authority = 0;
  for (int i = 0; i < 6; ++i)
    authority = (authority << 8) | bytes[2 + i];
  std::u16string out = u"S-";
  AppendNumber(out, bytes[0], false);
  out += u'-';
  // Authorities above 32 bits print in hex, which ParseNumber reads back, so the text parses to
  // the same bytes.
  AppendNumber(out, authority, authority > 0xFFFFFFFFull);
  for (uint8_t i = 0; i < bytes[1]; ++i) {
    uint32_t sub;
    std::memcpy(&sub, bytes + kHeaderSize + 4 * i, 4);  // Little-endian host.
    out += u'-';
    AppendNumber(out, sub, false);
  }
  // Sized for the terminating null as well, which is copied with the text.
  void* buffer = LocalAlloc((out.size() + 1) * sizeof(char16_t));
  if (!buffer)
    return false;
  std::memcpy(buffer, out.c_str(), (out.size() + 1) * sizeof(char16_t));
  *text = static_cast<char16_t*>(buffer);
  return true;
}

BOOL IsValidSid(const void* sid) {
  if (!sid)
    return false;
  const auto* bytes = static_cast<const uint8_t*>(sid);
  // Only the header bytes are checked; the caller must still supply all the sub-authority bytes
  // the count promises.
  return bytes[0] == SID_REVISION && bytes[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetLengthSid(const void* sid) {
  // No validity check: the length comes straight from the count byte.
  return static_cast<DWORD>(kHeaderSize + 4 * static_cast<const uint8_t*>(sid)[1]);
}

BOOL EqualSid(const void* a, const void* b) {
  if (!IsValidSid(a) || !IsValidSid(b)) {
    SetLastError(ERROR_INVALID_SID);
    return false;
  }
  // Clears the last error so a false result below means unequal rather than invalid.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetLengthSid(a);
  // The whole byte range is compared, so revision, count, authority and every sub-authority must
  // match.
  return length == GetLengthSid(b) && std::memcmp(a, b, length) == 0;
}

namespace internal {

// Returns an empty vector, with ERROR_INVALID_SID as last error, when the text does not parse.
std::vector<uint8_t> SidBytes(std::u16string_view text) {
  std::optional<std::vector<uint8_t>> bytes = ParseSidText(text);
  if (!bytes) {
    SetLastError(ERROR_INVALID_SID);
    return {};
  }
  return std::move(*bytes);
}

}  // namespace internal

}  // namespace winsys
