/*
 * Converts whole strings between UTF-8 and UTF-16 and tests text for ASCII with a word-at-a-time
 * scan. Each pointer-form converter first runs IsAscii over the whole input and, on success,
 * copies unit by unit; otherwise it sizes the output to an upper bound, decodes with the shared
 * helpers, writes U+FFFD for each ill-formed part and trims to the length written. The view forms
 * wrap the pointer forms and drop their validity result.
 */
#include "base/strings/utf_string_conversions.h"

#include <cstdint>
#include <cstring>

#include "base/check.h"
#include "base/strings/utf_decoding_internal.h"
#include "base/strings/utf_string_conversion_utils.h"

namespace base {

namespace {

// Bits that are set in some unit of a word of non-ASCII text.
template <typename Char>
constexpr uint64_t kNonAsciiWordMask = sizeof(Char) == 1 ? 0x8080808080808080ull
                                                         : 0xFF80FF80FF80FF80ull;

// The non-ASCII bits of one unit: 0x80 for a byte, anything from 0x80 up for a 16-bit unit.
template <typename Char>
constexpr Char kNonAsciiUnitMask = static_cast<Char>(sizeof(Char) == 1 ? 0x80 : 0xFF80);

// memcpy gives an unaligned, alias-free load; byte order does not matter because every lane of the
// masks holds the same value.
uint64_t LoadWord(const void* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof(word));
  return word;
}

template <typename Char>
bool IsAsciiImpl(const Char* text, size_t length) {
  CHECK(text != nullptr || length == 0);
  const Char* p = text;
  const Char* const end = text + length;
  constexpr size_t kWord = sizeof(uint64_t);
  constexpr size_t kUnitsPerWord = kWord / sizeof(Char);
  constexpr size_t kUnitsPerBlock = 16 * kUnitsPerWord;

  // Units are tested one at a time until p sits on an 8-byte boundary, at most seven bytes' worth.
  while (p != end && reinterpret_cast<uintptr_t>(p) % kWord != 0) {
    if (*p & kNonAsciiUnitMask<Char>)
      return false;
    ++p;
  }
  // Aligned now: whole words are ORed together, one test per 128-byte block.
  while (static_cast<size_t>(end - p) >= kUnitsPerBlock) {
    uint64_t bits = 0;
    for (size_t w = 0; w < 16; ++w)
      bits |= LoadWord(p + w * kUnitsPerWord);
    if (bits & kNonAsciiWordMask<Char>)
      return false;
    p += kUnitsPerBlock;
  }
  // Fewer than 16 words remain, so they are ORed with no early exit and tested once at the end.
  uint64_t bits = 0;
  while (static_cast<size_t>(end - p) >= kUnitsPerWord) {
    bits |= LoadWord(p);
    p += kUnitsPerWord;
  }
  if (bits & kNonAsciiWordMask<Char>)
    return false;
  Char rest = 0;
  for (; p != end; ++p)
    rest |= *p;
  return (rest & kNonAsciiUnitMask<Char>) == 0;
}

}  // namespace

bool IsAscii(std::string_view text) {
  return IsAsciiImpl(text.data(), text.size());
}

bool IsAscii(std::u16string_view text) {
  return IsAsciiImpl(text.data(), text.size());
}

bool Utf8ToWide(const char* src, size_t src_len, std::u16string* output) {
  CHECK(src != nullptr || src_len == 0);
  CHECK(src_len <= output->max_size());
  if (IsAscii(std::string_view(src, src_len))) {
    output->assign(src, src + src_len);
    return true;
  }

  // One unit per byte is an upper bound: no sequence yields more units than
  // it has bytes.
  output->resize(src_len);
  const uint8_t* const in = reinterpret_cast<const uint8_t*>(src);
  char16_t* const out = output->data();
  size_t written = 0;
  bool valid = true;
  for (size_t i = 0; i < src_len; ++i) {
    if (in[i] < 0x80) {
      // Mixed text is mostly ASCII: runs are widened a word at a time.
      while (i + 8 <= src_len && !(LoadWord(in + i) & kNonAsciiWordMask<char>)) {
        for (size_t k = 0; k < 8; ++k)
          out[written + k] = in[i + k];
        written += 8;
        i += 8;
      }
      // The word loop can reach the end exactly: an é followed by eight ASCII bytes leaves i equal
      // to src_len.
      if (i == src_len)
        break;
      // The word held a non-ASCII byte further on, so only this byte is copied; a non-ASCII byte
      // here falls through to the decoder instead.
      if (in[i] < 0x80) {
        out[written++] = in[i];
        continue;
      }
    }
    // DecodeUtf8 leaves i on the last byte consumed, so the loop's ++i starts the next read at the
    // byte that broke an ill-formed sequence.
    const int32_t code_point = internal::DecodeUtf8(in, src_len, &i);
    if (!IsValidCodepoint(code_point)) {
      out[written++] = internal::kReplacementCharacter;
      valid = false;
    } else if (code_point <= 0xFFFF) {
      out[written++] = static_cast<char16_t>(code_point);
    } else {
      // A supplementary code point splits into a pair: U+1F600 gives (0x1F600 >> 10) + 0xD7C0 =
      // 0xD83D and 0xDC00 | 0x200 = 0xDE00.
      out[written++] = static_cast<char16_t>((code_point >> 10) + 0xD7C0);
      out[written++] = static_cast<char16_t>(0xDC00 | (code_point & 0x3FF));
    }
  }
  // Trimming to the written length also releases the unused part of the upper-bound allocation.
  output->resize(written);
  output->shrink_to_fit();
  return valid;
}

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string result;
  Utf8ToWide(utf8.data(), utf8.size(), &result);
  return result;
}

bool WideToUtf8(const char16_t* src, size_t src_len, std::string* output) {
  CHECK(src != nullptr || src_len == 0);
  if (IsAscii(std::u16string_view(src, src_len))) {
    output->resize(src_len);
    for (size_t i = 0; i < src_len; ++i)
      (*output)[i] = static_cast<char>(src[i]);
    return true;
  }

  // Three bytes per unit is an upper bound: a surrogate pair gives four bytes
  // for two units.
  CHECK(src_len <= output->max_size() / 3);
  output->resize(src_len * 3);
  char* const out = output->data();
  size_t written = 0;
  bool valid = true;
  for (size_t i = 0; i < src_len; ++i) {
    const char16_t unit = src[i];
    if (unit < 0x80) {
      out[written++] = static_cast<char>(unit);
      continue;
    }
    int32_t code_point = unit;
    if (internal::IsSurrogate(unit)) {
      if (internal::IsLeadSurrogate(unit) && i + 1 < src_len &&
          internal::IsTrailSurrogate(src[i + 1])) {
        // For D83D DE00: (0xD83D << 10) + 0xDE00 - 0x35FDC00 = 0x1F600; the trail unit is consumed
        // here.
        code_point = internal::CombineSurrogates(unit, src[i + 1]);
        ++i;
      } else {
        // An unpaired lead does not consume the next unit, so D800 D800 DC00 gives U+FFFD followed
        // by U+10000.
        code_point = internal::kReplacementCharacter;
        valid = false;
      }
    }
    written += internal::EncodeUtf8(code_point, out + written);
  }
  output->resize(written);
  output->shrink_to_fit();
  return valid;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string result;
  WideToUtf8(wide.data(), wide.size(), &result);
  return result;
}

std::u16string AsciiToWide(std::string_view ascii) {
  CHECK(ascii.data() != nullptr || ascii.empty());
  std::u16string result(ascii.size(), u'\0');
  // Bytes are widened as unsigned values: a stray byte 0xE9 becomes U+00E9.
  for (size_t i = 0; i < ascii.size(); ++i)
    result[i] = static_cast<uint8_t>(ascii[i]);
  return result;
}

std::string WideToAscii(std::u16string_view wide) {
  CHECK(wide.data() != nullptr || wide.empty());
  std::string result(wide.size(), '\0');
  for (size_t i = 0; i < wide.size(); ++i)
    result[i] = static_cast<char>(wide[i]);
  return result;
}

}  // namespace base
