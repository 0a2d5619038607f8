/*
 * Parses IPv4 and bracketed IPv6 host text into network-order bytes, and writes each address back
 * in one canonical text form. CanonicalizeIpAddress drives the work: it tries ParseIpv4Address
 * first, and a kBroken result from it ends the attempt. Otherwise it tries ParseIpv6Address, which
 * reuses ParseIpv4Address for a trailing dotted part. Text is written through AppendDecimal or
 * AppendIpv6Text only on success, and the written range is recorded in HostCanonResult.
 */
#include "url/url_canon_ip.h"

#include <algorithm>
#include <cstring>

#include "url/url_canon_internal.h"

namespace url {

namespace {

// Reads one dot-separated part of an IPv4 text. `is_last` marks the last part
// of the text (the first one read): a non-number there means an ordinary host
// name rather than a broken address. Returns kIpv4 with the value on success.
HostFamily ParseIpv4Part(const char* text,
                         int32_t begin,
                         int32_t end,
                         bool is_last,
                         uint64_t* value) {
  // An empty last part makes the text a name, as in "1.2.3.4.." once one trailing dot is dropped;
  // an empty inner part, as in "1..2", makes it a broken address.
  if (begin == end)
    return is_last ? HostFamily::kNeutral : HostFamily::kBroken;

  UrlCharClass digit_class = kDecChar;
  uint32_t radix = 10;
  // A prefix needs at least two bytes: "0x" selects hex and '0' followed by anything else selects
  // octal, so a lone "0" stays decimal, and "0x" with nothing after it leaves no digits and reads
  // as 0.
  if (end - begin >= 2 && text[begin] == '0') {
    if (text[begin + 1] == 'x' || text[begin + 1] == 'X') {
      digit_class = kHexChar;
      radix = 16;
      begin += 2;
    } else {
      digit_class = kOctChar;
      radix = 8;
      begin += 1;
    }
  }
  // Leading zeros are dropped so they do not count against the 16-digit cap below; "0300" becomes
  // octal "300", which is 192.
  while (begin < end && text[begin] == '0')
    ++begin;

  bool has_foreign_byte = false;
  bool has_bad_digit = false;
  for (int32_t i = begin; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A byte outside the radix's digits is either a decimal digit the radix lacks, such as '8' or
    // '9' in octal, or a foreign byte.
    if (IsCharOfClass(c, digit_class))
      continue;
    if (IsCharOfClass(c, kDecChar))
      has_bad_digit = true;
    else
      has_foreign_byte = true;
  }
  // A foreign byte outranks a bad digit, so "08x" as the last part is a name while "09" is a
  // broken address.
  if (has_foreign_byte)
    return is_last ? HostFamily::kNeutral : HostFamily::kBroken;
  if (has_bad_digit)
    return HostFamily::kBroken;

  // Sixteen digits of any radix hold every value that can still fit in 32
  // bits once leading zeros are gone, and cannot overflow 64 bits.
  const int32_t digits = std::min<int32_t>(end - begin, 16);
  uint64_t result = 0;
  for (int32_t i = 0; i < digits; ++i)
    result = result * radix + static_cast<uint64_t>(HexDigitValue(text[begin + i]));
  // For example, 4294967296 exceeds 0xFFFFFFFF and gives kBroken, and a 20-digit decimal cut to
  // its first 16 digits already exceeds it.
  if (result > 0xFFFFFFFFu)
    return HostFamily::kBroken;
  *value = result;
  return HostFamily::kIpv4;
}

}  // namespace

HostFamily ParseIpv4Address(const char* text,
                            const UrlComponent& range,
                            uint8_t address[4],
                            int32_t* component_count) {
  // An empty range is a name, not an address.
  if (!range.is_nonempty())
    return HostFamily::kNeutral;
  const int32_t begin = range.begin;
  int32_t end = range.end();
  // Only one trailing dot is dropped; a lone "." then leaves nothing and is a name.
  if (text[end - 1] == '.')
    --end;
  if (end == begin)
    return HostFamily::kNeutral;

  // Parts are read from the last to the first.
  uint64_t values[4];
  int32_t count = 0;
  int32_t part_end = end;
  while (true) {
    // A fifth part, as in "1.2.3.4.5", makes the address broken before that part is even read.
    if (count == 4)
      return HostFamily::kBroken;
    int32_t part_begin = part_end;
    while (part_begin > begin && text[part_begin - 1] != '.')
      --part_begin;
    // values[0] holds the last part of the text, and count == 0 marks it as the part whose
    // non-number means a name.
    const HostFamily family = ParseIpv4Part(text, part_begin, part_end, count == 0, &values[count]);
    if (family != HostFamily::kIpv4)
      return family;
    ++count;
    if (part_begin == begin)
      break;
    // Steps back over the '.' that ended the previous part.
    part_end = part_begin - 1;
  }

  // Every part but the last is one byte; the last fills the remaining bytes.
  for (int32_t i = 0; i < count - 1; ++i) {
    const uint64_t value = values[count - 1 - i];
    if (value > 255)
      return HostFamily::kBroken;
    address[i] = static_cast<uint8_t>(value);
  }
  // The last part fills 5 - count bytes: one part fills 4 bytes and two parts leave 3, so in
  // "1.256" the value 256 becomes 0,1,0 and the result is 1.0.1.0.
  const int32_t last_bytes = 5 - count;
  const uint64_t last = values[0];
  // With four bytes the part already fits, because ParseIpv4Part caps it at 32 bits; with fewer
  // bytes it must fit them, so "1.2.65536" is broken.
  if (last_bytes < 4 && (last >> (8 * last_bytes)) != 0)
    return HostFamily::kBroken;
  for (int32_t i = 0; i < last_bytes; ++i)
    address[3 - i] = static_cast<uint8_t>(last >> (8 * i));
  *component_count = count;
  return HostFamily::kIpv4;
}

// The bytes of `address` are written only after every check passes, so a false result leaves it
// untouched.
bool ParseIpv6Address(const char* text, const UrlComponent& range, uint8_t address[16]) {
  // At least one byte must sit between the brackets, so "[]" fails.
  if (range.len < 3 || text[range.begin] != '[' || text[range.end() - 1] != ']')
    return false;
  const int32_t begin = range.begin + 1;
  const int32_t end = range.end() - 1;

  uint16_t groups[8];
  int32_t group_count = 0;
  // Number of groups before the "::", or -1 without one.
  int32_t contraction = -1;
  UrlComponent ipv4;

  int32_t i = begin;
  // A leading "::" is the only place a colon may start the text; a single leading ':' gives an
  // empty group and fails.
  if (end - i >= 2 && text[i] == ':' && text[i + 1] == ':') {
    contraction = 0;
    i += 2;
  }
  while (i < end) {
    const int32_t part_begin = i;
    while (i < end && IsCharOfClass(static_cast<unsigned char>(text[i]), kHexChar))
      ++i;
    if (i < end && text[i] != ':') {
      // A dotted IPv4 part runs to the closing bracket.
      if (!IsCharOfClass(static_cast<unsigned char>(text[i]), kIpv4Char))
        return false;
      ipv4 = UrlComponent::FromRange(part_begin, end);
      break;
    }
    const int32_t part_length = i - part_begin;
    if (part_length == 0 || part_length > 4 || group_count == 8)
      return false;
    uint16_t group = 0;
    for (int32_t j = part_begin; j < i; ++j)
      group = static_cast<uint16_t>((group << 4) | HexDigitValue(text[j]));
    groups[group_count++] = group;
    if (i == end)
      break;
    ++i;  // the ':'
    // A trailing single ':', as in "[1::2:]", leaves no group after it.
    if (i == end)
      return false;
    if (text[i] == ':') {
      if (contraction >= 0)
        return false;
      contraction = group_count;
      ++i;
    }
  }

  const int32_t given_bytes = group_count * 2 + (ipv4.is_present() ? 4 : 0);
  // A "::" must stand for at least one zero group: with 7 groups it supplies 2 bytes, and with 8
  // groups the total reaches 18 and fails.
  const int32_t zero_bytes = contraction >= 0 ? std::max(16 - given_bytes, 2) : 0;
  if (given_bytes + zero_bytes != 16)
    return false;

  uint8_t ipv4_bytes[4];
  if (ipv4.is_present()) {
    int32_t ipv4_count = 0;
    // ParseIpv4Address alone would accept a trailing dot and forms with fewer parts, but here only
    // four dotted parts without a trailing dot pass, so "[::1.2.3]" fails.
    if (text[ipv4.end() - 1] == '.' ||
        ParseIpv4Address(text, ipv4, ipv4_bytes, &ipv4_count) != HostFamily::kIpv4 ||
        ipv4_count != 4) {
      return false;
    }
  }

  int32_t out = 0;
  // Running g up to group_count lets a "::" at the end, where contraction equals group_count,
  // still place its zero bytes.
  for (int32_t g = 0; g <= group_count; ++g) {
    if (g == contraction) {
      std::memset(address + out, 0, static_cast<size_t>(zero_bytes));
      out += zero_bytes;
    }
    if (g == group_count)
      break;
    address[out++] = static_cast<uint8_t>(groups[g] >> 8);
    address[out++] = static_cast<uint8_t>(groups[g] & 0xFF);
  }
  if (ipv4.is_present())
    std::memcpy(address + out, ipv4_bytes, 4);
  return true;
}

void AppendIpv6Text(const uint8_t address[16], CanonicalBuffer<char>* output) {
  uint16_t groups[8];
  for (int32_t g = 0; g < 8; ++g)
    groups[g] = static_cast<uint16_t>((address[2 * g] << 8) | address[2 * g + 1]);

  // The first longest run of at least two zero groups is compressed.
  int32_t run_begin = -1;
  // Starting at 1 with a strict comparison ignores single zero groups and keeps the first of
  // equally long runs.
  int32_t run_length = 1;
  for (int32_t g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int32_t end = g;
    while (end < 8 && groups[end] == 0)
      ++end;
    if (end - g > run_length) {
      run_begin = g;
      run_length = end - g;
    }
    g = end;
  }

  static constexpr char kLowerHex[] = "0123456789abcdef";
  for (int32_t g = 0; g < 8; ++g) {
    if (g == run_begin) {
      // The separator written after the previous group supplies one ':'.
      output->Append("::", g == 0 ? 2 : 1);
      // A run that reaches group 7 ends the text with "::", as in "1::".
      g += run_length - 1;
      continue;
    }
    const uint16_t group = groups[g];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (group >> shift) & 0xF;
      // The shift == 0 test keeps one digit for a zero group, which is written as "0".
      if (nibble != 0 || started || shift == 0) {
        output->PushBack(kLowerHex[nibble]);
        started = true;
      }
    }
    if (g != 7)
      output->PushBack(':');
  }
}

void CanonicalizeIpAddress(const char* text,
                           const UrlComponent& host,
                           CanonicalBuffer<char>* output,
                           HostCanonResult* result) {
  // IPv4 is tried first; for text ending in ']', its last part holds that foreign byte, so it
  // reports kNeutral and the IPv6 attempt still runs.
  result->family = ParseIpv4Address(text, host, result->address, &result->ipv4_component_count);
  if (result->family == HostFamily::kIpv4) {
    result->out_host.begin = OutputPosition(*output);
    for (int32_t i = 0; i < 4; ++i) {
      if (i != 0)
        output->PushBack('.');
      AppendDecimal(result->address[i], output);
    }
    CloseOutputRange(*output, &result->out_host);
    return;
  }
  // A broken IPv4 text is not tried as IPv6 and writes nothing.
  if (result->family == HostFamily::kBroken)
    return;

  if (ParseIpv6Address(text, host, result->address)) {
    result->family = HostFamily::kIpv6;
    result->out_host.begin = OutputPosition(*output);
    output->PushBack('[');
    AppendIpv6Text(result->address, output);
    output->PushBack(']');
    CloseOutputRange(*output, &result->out_host);
    return;
  }

  // Address syntax that is not a valid address must not pass as a name.
  for (int32_t i = host.begin; i < host.end(); ++i) {
    if (text[i] == ':' || text[i] == '[' || text[i] == ']') {
      result->family = HostFamily::kBroken;
      return;
    }
  }
  result->family = HostFamily::kNeutral;
}

}  // namespace url
