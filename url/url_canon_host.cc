// Host canonicalisation: byte mapping, escapes, IDNA and IP addresses.

#include <unicode/uidna.h>

#include <array>
#include <type_traits>

#include "base/feature_list.h"
#include "base/features.h"
#include "base/immediate_crash.h"
#include "url/url_canon.h"
#include "url/url_canon_internal.h"
#include "url/url_canon_ip.h"

namespace url {

namespace {

// What a host does with an ASCII byte: kHostInvalid and kHostEscaped bytes are
// written as escapes (the first making the host invalid); every other entry is
// the byte to write.
constexpr uint8_t kHostInvalid = 0;
// The markers 0 and 1 never clash with a byte to write, because bytes 0x00 and 0x01 are controls
// and are themselves mapped to kHostInvalid.
constexpr uint8_t kHostEscaped = 1;

// Starts from the identity map. It then marks controls, DEL and the listed delimiters invalid,
// marks space and '*' for escaping only, and folds uppercase letters to lowercase. Example: 'Q'
// maps to 'q', '<' to kHostInvalid, '*' to kHostEscaped.
constexpr std::array<uint8_t, 128> MakeHostCharMap() {
  std::array<uint8_t, 128> map{};
  for (int c = 0; c < 128; ++c)
    map[c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 0x20; ++c)
    map[c] = kHostInvalid;
  map[0x7F] = kHostInvalid;
  for (char c : {'#', '%', '/', '<', '>', '?', '@', '\\', '^', '|'})
    map[static_cast<unsigned char>(c)] = kHostInvalid;
  map[' '] = kHostEscaped;
  map['*'] = kHostEscaped;
  for (int c = 'A'; c <= 'Z'; ++c)
    map[c] = static_cast<uint8_t>(c - 'A' + 'a');
  return map;
}

constexpr std::array<uint8_t, 128> kHostCharMap = MakeHostCharMap();

// Hosts longer than this after escaping are not given to the IDNA converter.
constexpr size_t kMaxInternationalHostUnits = 1265;

// UTS #46 errors that hosts may carry: empty label, label too long, domain
// name too long, leading hyphen, trailing hyphen, hyphens in the third and
// fourth positions.
constexpr uint32_t kAcceptedIdnaErrors = 0x3F;

template <typename CHAR>
bool IsHexUnit(CHAR unit) {
  // The value <= 0xFF check keeps a wide unit from passing through truncation. For instance U+0141
  // would otherwise be cast to 0x41, a hex digit.
  const auto value = static_cast<std::make_unsigned_t<CHAR>>(unit);
  return value <= 0xFF && IsCharOfClass(static_cast<unsigned char>(value), kHexChar);
}

// Decodes the escape at host[i] ('%' and two hex units) into *byte.
template <typename CHAR>
bool DecodeEscapeAt(const CHAR* host, int32_t i, int32_t length, unsigned char* byte) {
  // Both hex units must lie inside the host. In "a%2" (length 3) the '%' is at 1 and 1 + 2 >= 3
  // refuses it, so the output is "a%252".
  if (i + 2 >= length || !IsHexUnit(host[i + 1]) || !IsHexUnit(host[i + 2]))
    return false;
  *byte = static_cast<unsigned char>(HexDigitValue(static_cast<unsigned char>(host[i + 1])) * 16 +
                                     HexDigitValue(static_cast<unsigned char>(host[i + 2])));
  return true;
}

template <typename CHAR>
bool CanonicalizeAsciiHostUnits(const CHAR* host,
                                int32_t length,
                                CanonicalBuffer<char>* output,
                                bool* has_non_ascii) {
  bool valid = true;
  *has_non_ascii = false;
  for (int32_t i = 0; i < length; ++i) {
    uint32_t unit = static_cast<std::make_unsigned_t<CHAR>>(host[i]);
    if (unit == '%') {
      unsigned char decoded;
      if (!DecodeEscapeAt(host, i, length, &decoded)) {
        output->Append("%25", 3);
        valid = false;
        continue;
      }
      // The decoded byte is judged like a written one. "%41" becomes 'A' and is lowered to 'a'.
      // "%2541" decodes to '%', which is invalid, is written back as "%25", and gives "%2541".
      unit = decoded;
      i += 2;
    }
    if (unit >= 0x80) {
      // Bytes at or above 0x80, raw or decoded, are written as their low eight bits and flagged.
      // Callers use the flag to reread or refuse what was written.
      output->PushBack(static_cast<char>(unit & 0xFF));
      *has_non_ascii = true;
      continue;
    }
    const uint8_t mapped = kHostCharMap[unit];
    if (mapped == kHostInvalid) {
      AppendPercentByte(static_cast<unsigned char>(unit), output);
      valid = false;
    } else if (mapped == kHostEscaped) {
      AppendPercentByte(static_cast<unsigned char>(unit), output);
    } else {
      output->PushBack(static_cast<char>(mapped));
    }
  }
  return valid;
}

// A converter that cannot be opened ends the process instead of returning null.
UIDNA* OpenIdnaConverter(uint32_t options) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* converter = uidna_openUTS46(options, &status);
  if (U_FAILURE(status) || !converter)
    IMMEDIATE_CRASH();
  return converter;
}

// The function-local static is opened on first use, once even with concurrent callers, and is
// never closed.
const UIDNA* NonTransitionalConverter() {
  static UIDNA* const converter = OpenIdnaConverter(
      UIDNA_CHECK_BIDI | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE);
  return converter;
}

const UIDNA* TransitionalConverter() {
  static UIDNA* const converter = OpenIdnaConverter(UIDNA_CHECK_BIDI);
  return converter;
}

}  // namespace

bool CanonicalizeAsciiHost(const char* host,
                           int32_t length,
                           CanonicalBuffer<char>* output,
                           bool* has_non_ascii) {
  return CanonicalizeAsciiHostUnits(host, length, output, has_non_ascii);
}

bool CanonicalizeAsciiHost(const char16_t* host,
                           int32_t length,
                           CanonicalBuffer<char>* output,
                           bool* has_non_ascii) {
  return CanonicalizeAsciiHostUnits(host, length, output, has_non_ascii);
}

bool HostToAsciiIdna(const char16_t* text, int32_t length, CanonicalBuffer<char16_t>* output) {
  // The feature flag chooses between the two UTS #46 modes. Each converter is shared by all later
  // calls.
  const UIDNA* converter = base::FeatureList::IsEnabled(base::features::kUseIDNA2008NonTransitional)
                               ? NonTransitionalConverter()
                               : TransitionalConverter();
  output->SetLength(0);
  // One retry after the converter tells the size it needs.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written =
        uidna_nameToASCII(converter, text, length, output->Data(),
                          static_cast<int32_t>(output->Capacity()), &info, &status);
    // Accepted errors are cleared first, so empty labels, long labels and misplaced hyphens still
    // convert. Any other error, such as a bidi failure, refuses the host.
    info.errors &= ~kAcceptedIdnaErrors;
    if (info.errors != 0)
      return false;
    if (U_SUCCESS(status)) {
      // An empty result is a failure. A soft hyphen alone converts to nothing and is refused,
      // while "." is accepted.
      if (written <= 0)
        return false;
      output->SetLength(static_cast<size_t>(written));
      return true;
    }
    // On U_BUFFER_OVERFLOW_ERROR, written holds the length the converter needs. The buffer is
    // resized to it for the second and last attempt.
    if (status != U_BUFFER_OVERFLOW_ERROR || written <= 0)
      return false;
    output->Resize(static_cast<size_t>(written));
  }
  return false;
}

bool CanonicalizeInternationalHost(const char16_t* host,
                                   int32_t length,
                                   CanonicalBuffer<char>* output) {
  // Escapes are decoded and ASCII is mapped first, so that the converter sees
  // the host as it will read; nothing is judged here.
  InlineCanonicalBuffer<char16_t, 1024> escaped;
  // The loop stops once the escaped copy passes the limit, so the work is bounded by the limit
  // rather than by the host's length.
  for (int32_t i = 0; i < length && escaped.Length() <= kMaxInternationalHostUnits; ++i) {
    const char16_t unit = host[i];
    if (unit == '%') {
      unsigned char decoded;
      if (DecodeEscapeAt(host, i, length, &decoded)) {
        escaped.PushBack(decoded);
        i += 2;
      } else {
        escaped.Append(u"%25", 3);
      }
    } else if (unit >= 0x80) {
      escaped.PushBack(unit);
    } else if (kHostCharMap[unit] > kHostEscaped) {
      escaped.PushBack(kHostCharMap[unit]);
    } else {
      AppendPercentByte(static_cast<unsigned char>(unit), &escaped);
    }
  }
  if (escaped.Length() > kMaxInternationalHostUnits) {
    AppendInvalidTextEscaped(host, 0, length, output);
    return false;
  }

  InlineCanonicalBuffer<char16_t, 1024> ascii;
  if (!HostToAsciiIdna(escaped.Data(), static_cast<int32_t>(escaped.Length()), &ascii)) {
    AppendInvalidTextEscaped(host, 0, length, output);
    return false;
  }

  const size_t start = output->Length();
  bool has_non_ascii = false;
  // Escapes are decoded and judged again here. "é<x" reaches the converter as "é%3Cx" and returns
  // as "xn--%3Cx-9oa". This pass decodes "%3C" to '<', writes it back escaped and reports invalid.
  const bool valid = CanonicalizeAsciiHost(ascii.Data(), static_cast<int32_t>(ascii.Length()),
                                           output, &has_non_ascii);
  // A unit at or above 0x80 left by the converter rewinds the output, and the converted text is
  // written as escaped invalid text.
  if (has_non_ascii) {
    output->SetLength(start);
    AppendInvalidTextEscaped(ascii.Data(), 0, static_cast<int32_t>(ascii.Length()), output);
    return false;
  }
  return valid;
}

// With escapes present, a first ASCII pass decodes them into the output. If that yields non-ASCII
// bytes, those bytes are read back as UTF-8 and converted. Example: "%C3%BC" decodes to C3 BC,
// which reads as "ü" and becomes "xn--tda".
bool CanonicalizeEncodedHost(const char* host,
                             int32_t length,
                             bool has_percent,
                             CanonicalBuffer<char>* output) {
  const size_t start = output->Length();
  bool escapes_valid = true;
  const char* source = host;
  int32_t source_length = length;
  if (has_percent) {
    bool has_non_ascii = false;
    escapes_valid = CanonicalizeAsciiHost(host, length, output, &has_non_ascii);
    if (!has_non_ascii)
      return escapes_valid;
    // The decoded bytes may spell UTF-8; read them back from the output.
    source = output->Data() + start;
    source_length = static_cast<int32_t>(output->Length() - start);
  }

  InlineCanonicalBuffer<char16_t, 1024> utf16;
  if (!Utf8ToUtf16Lossy(source, source_length, &utf16)) {
    // The source may live in the output, which is about to be rewound.
    InlineCanonicalBuffer<char, 1024> copy;
    copy.Append(source, static_cast<size_t>(source_length));
    output->SetLength(start);
    AppendInvalidTextEscaped(copy.Data(), 0, static_cast<int32_t>(copy.Length()), output);
    return false;
  }
  // The first pass's bytes are dropped before the international result is written over them.
  output->SetLength(start);
  const bool host_valid =
      CanonicalizeInternationalHost(utf16.Data(), static_cast<int32_t>(utf16.Length()), output);
  // Both must hold, so an escape error is not hidden by a successful conversion.
  return host_valid && escapes_valid;
}

bool CanonicalizeHostPart(const char* text,
                          const UrlComponent& host,
                          CanonicalBuffer<char>* output,
                          UrlComponent* out_host) {
  // An empty host with begin != 0 gets an empty range at the output position. An empty host at 0,
  // or an absent one, gets a reset range. Nothing is written in any of these cases.
  if (host.len <= 0) {
    if (host.len == 0 && host.begin != 0)
      *out_host = UrlComponent(OutputPosition(*output), 0);
    else
      out_host->reset();
    return true;
  }

  bool has_non_ascii = false;
  bool has_percent = false;
  for (int32_t i = host.begin; i < host.end(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    has_non_ascii |= c >= 0x80;
    has_percent |= c == '%';
  }

  const size_t start = output->Length();
  bool success;
  // Plain ASCII takes the single mapping pass. Escapes or non-ASCII need decoding and possibly
  // IDNA.
  if (!has_non_ascii && !has_percent) {
    bool ignored;
    success = CanonicalizeAsciiHost(text + host.begin, host.len, output, &ignored);
  } else {
    success = CanonicalizeEncodedHost(text + host.begin, host.len, has_percent, output);
  }

  bool valid = success;
  if (success) {
    // IP detection reads the host as written, after unescaping and mapping.
    InlineCanonicalBuffer<char, 64> address_text;
    HostCanonResult result;
    CanonicalizeIpAddress(
        output->Data(),
        UrlComponent::FromRange(static_cast<int32_t>(start), OutputPosition(*output)),
        &address_text, &result);
    if (result.family == HostFamily::kIpv4 || result.family == HostFamily::kIpv6) {
      output->SetLength(start);
      output->Append(address_text.Data(), address_text.Length());
    } else if (result.family == HostFamily::kBroken) {
      valid = false;
    }
  }
  *out_host = UrlComponent::FromRange(static_cast<int32_t>(start), OutputPosition(*output));
  return valid;
}

}  // namespace url
