// Recognising IPv4 and IPv6 addresses in canonical host text and writing their
// one canonical text form.
//
// IPv4 hosts may be written with one to four parts, each decimal, octal
// (leading '0') or hexadecimal ("0x"); they always come out as four decimal
// bytes. IPv6 literals in brackets come out in lower-case hex with the longest
// run of zero groups compressed to "::".

#ifndef URL_URL_CANON_IP_H_
#define URL_URL_CANON_IP_H_

#include <stdint.h>

#include "url/url_canon.h"
#include "url/url_parse.h"

namespace url {

// What IP detection made of a host.
enum class HostFamily : int32_t {
  // An ordinary name: not an IP address.
  kNeutral = 0,
  // Looked like an IP address but is not a valid one.
  kBroken = 1,
  kIpv4 = 2,
  kIpv6 = 3,
};

struct HostCanonResult {
  HostFamily family = HostFamily::kNeutral;
  // Parts in the IPv4 text (1 to 4), when the family is kIpv4.
  int32_t ipv4_component_count = 0;
  // Range of the written address text in the output.
  UrlComponent out_host;
  // The address in network byte order: 4 bytes for IPv4, 16 for IPv6.
  uint8_t address[16] = {};
};

// Examines the host text in `host` (already lower-cased and unescaped). For an
// IPv4 or bracketed IPv6 address, writes its canonical text to `output` and
// sets the family, address and range. A text that looks like an address but is
// not a valid one, or that holds ':', '[' or ']' without being one, gives
// kBroken; anything else kNeutral. Nothing is written unless the family is
// kIpv4 or kIpv6.
void CanonicalizeIpAddress(const char* text,
                           const UrlComponent& host,
                           CanonicalBuffer<char>* output,
                           HostCanonResult* result);

// Reads an IPv4 address of 1 to 4 dot-separated parts (one trailing '.'
// allowed). kIpv4 fills `address` and `*component_count`; kNeutral means an
// ordinary host name (the last part is not a number); kBroken an address that
// is malformed or out of range.
HostFamily ParseIpv4Address(const char* text,
                            const UrlComponent& range,
                            uint8_t address[4],
                            int32_t* component_count);

// Reads the IPv6 literal in `range`, brackets included: up to 8 groups of up
// to 4 hex digits, one "::" and an optional trailing dotted IPv4 part. True
// and the 16 bytes of `address` when it is well formed.
bool ParseIpv6Address(const char* text, const UrlComponent& range, uint8_t address[16]);

// Writes `address` as lower-case hex groups without leading zeros, the first
// longest run of two or more zero groups written as "::".
void AppendIpv6Text(const uint8_t address[16], CanonicalBuffer<char>* output);

}  // namespace url

#endif  // URL_URL_CANON_IP_H_
