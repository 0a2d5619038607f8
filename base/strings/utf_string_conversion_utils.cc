/*
 * Reads and writes single code points over the helpers in utf_decoding_internal.h: the UTF-8
 * reader hands the index straight to DecodeUtf8, the UTF-16 reader pairs surrogates itself, and
 * the writer encodes into a stack buffer before appending.
 */
#include "base/strings/utf_string_conversion_utils.h"

#include "base/check.h"
#include "base/strings/utf_decoding_internal.h"

namespace base {

bool ReadUnicodeCharacter(const char* src,
                          size_t src_len,
                          size_t* char_index,
                          int32_t* code_point) {
  CHECK(src != nullptr);
  CHECK(*char_index < src_len);
  *code_point = internal::DecodeUtf8(reinterpret_cast<const uint8_t*>(src), src_len, char_index);
  // DecodeUtf8 returns -1 on failure and never a surrogate or a value above U+10FFFF, so this is
  // false exactly for ill-formed input.
  return IsValidCodepoint(*code_point);
}

bool ReadUnicodeCharacter(const char16_t* src,
                          size_t src_len,
                          size_t* char_index,
                          int32_t* code_point) {
  CHECK(src != nullptr);
  CHECK(*char_index < src_len);
  const size_t i = *char_index;
  const char16_t unit = src[i];
  if (!internal::IsSurrogate(unit)) {
    *code_point = unit;
    return true;
  }
  if (internal::IsLeadSurrogate(unit) && i + 1 < src_len &&
      internal::IsTrailSurrogate(src[i + 1])) {
    *code_point = internal::CombineSurrogates(unit, src[i + 1]);
    *char_index = i + 1;
    return true;
  }
  return false;
}

size_t WriteUnicodeCharacter(int32_t code_point, std::string* output) {
  // Four bytes are the longest form EncodeUtf8 writes.
  char bytes[4];
  const size_t count = internal::EncodeUtf8(code_point, bytes);
  output->append(bytes, count);
  return count;
}

}  // namespace base
