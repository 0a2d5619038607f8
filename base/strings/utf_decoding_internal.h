// The UTF-8 and UTF-16 decoding steps shared by the single code point readers
// and the whole-string converters, inline so the converters' loops stay tight.
// Not for use outside base/strings.

#ifndef BASE_STRINGS_UTF_DECODING_INTERNAL_H_
#define BASE_STRINGS_UTF_DECODING_INTERNAL_H_

#include <cstddef>
#include <cstdint>

namespace base::internal {

inline constexpr int32_t kIllFormed = -1;
inline constexpr char16_t kReplacementCharacter = 0xFFFD;

constexpr bool IsTrailByte(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// Acceptable second bytes after the three-byte leads E0 to EF, indexed by the
// low four bits of the lead, one bit per value of (second byte >> 5): A0..BF
// after E0 (no overlong forms), 80..9F after ED (no surrogates), 80..BF else.
inline constexpr uint8_t kThreeByteSecond[16] = {0x20, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
                                                 0x30, 0x30, 0x30, 0x30, 0x30, 0x10, 0x30, 0x30};

// Acceptable (lead, second byte) pairs of the four-byte leads F0 to F4, indexed
// by (second byte >> 4), one bit per lead (bit = lead - 0xF0): 90..BF after F0
// (no overlong forms), 80..8F after F4 (nothing above U+10FFFF).
inline constexpr uint8_t kFourByteSecond[16] = {0,    0,    0,    0,    0, 0, 0, 0,
                                                0x1E, 0x0F, 0x0F, 0x0F, 0, 0, 0, 0};

// Decodes the sequence at s[*index] (*index < len) under the maximal-subpart
// rule. Leaves *index on the last byte consumed and returns the code point or
// kIllFormed.
inline int32_t DecodeUtf8(const uint8_t* s, size_t len, size_t* index) {
  size_t i = *index;
  const uint8_t lead = s[i];
  if (lead < 0x80)
    return lead;
  if (i + 1 == len)
    return kIllFormed;

  int32_t code_point = kIllFormed;
  if (lead >= 0xC2 && lead <= 0xDF) {
    const uint8_t t1 = s[i + 1] ^ 0x80;
    if (t1 <= 0x3F) {
      code_point = ((lead & 0x1F) << 6) | t1;
      ++i;
    }
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    const uint8_t b1 = s[i + 1];
    if ((kThreeByteSecond[lead & 0x0F] >> (b1 >> 5)) & 1) {
      ++i;
      if (i + 1 < len && IsTrailByte(s[i + 1])) {
        ++i;
        code_point = ((lead & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (s[i] & 0x3F);
      }
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    const uint8_t b1 = s[i + 1];
    if ((kFourByteSecond[b1 >> 4] >> (lead & 0x07)) & 1) {
      ++i;
      if (i + 1 < len && IsTrailByte(s[i + 1])) {
        ++i;
        if (i + 1 < len && IsTrailByte(s[i + 1])) {
          ++i;
          code_point = ((lead & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((s[i - 1] & 0x3F) << 6) |
                       (s[i] & 0x3F);
        }
      }
    }
  }
  *index = i;
  return code_point;
}

constexpr bool IsSurrogate(char16_t unit) {
  return (unit & 0xF800) == 0xD800;
}
constexpr bool IsLeadSurrogate(char16_t unit) {
  return (unit & 0xFC00) == 0xD800;
}
constexpr bool IsTrailSurrogate(char16_t unit) {
  return (unit & 0xFC00) == 0xDC00;
}

constexpr int32_t CombineSurrogates(char16_t lead, char16_t trail) {
  return (static_cast<int32_t>(lead) << 10) + trail - 0x35FDC00;
}

// Writes the UTF-8 form of a code point (not validated) at `out`; returns the
// number of bytes written.
inline size_t EncodeUtf8(int32_t code_point, char* out) {
  const uint32_t cp = static_cast<uint32_t>(code_point);
  if (cp <= 0x7F) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp <= 0x7FF) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp <= 0xFFFF) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace base::internal

#endif  // BASE_STRINGS_UTF_DECODING_INTERNAL_H_
