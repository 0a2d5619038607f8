// Conversion between UTF-16 and the byte encodings of the system's numbered
// code pages (65001 is UTF-8, 1252 Western European, 437 the OEM code page of
// the US, 932 Japanese, ...).
//
// Failure shows only as an empty result. Code page 65001 is converted by our
// own UTF-8 code (ill-formed input becomes U+FFFD); other numbers go through
// ICU's converter of the same Windows code page, where a character the code
// page cannot hold becomes '?' and a byte sequence it does not define becomes
// the converter's substitute. The pseudo code pages 0 to 3 (the active ANSI,
// OEM, Mac and thread code pages) and the UTF-16 numbers 1200 and 1201 are not
// byte encodings here and give an empty result.

#ifndef BASE_STRINGS_SYS_STRING_CONVERSIONS_H_
#define BASE_STRINGS_SYS_STRING_CONVERSIONS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The code page number of UTF-8.
inline constexpr uint32_t kCodePageUtf8 = 65001;

// Converts `wide` to the byte encoding of `code_page`. Empty input, an unknown
// code page or a failed conversion give an empty string.
[[nodiscard]] std::string SystemWideToMultiByte(std::u16string_view wide, uint32_t code_page);

// Converts bytes in the encoding of `code_page` to UTF-16. Empty input, an
// unknown code page or a failed conversion give an empty string.
[[nodiscard]] std::u16string SystemMultiByteToWide(std::string_view bytes, uint32_t code_page);

// SystemWideToMultiByte with code page 65001; lone surrogates become U+FFFD.
[[nodiscard]] std::string SystemWideToUtf8(std::u16string_view wide);

// SystemMultiByteToWide with code page 65001; ill-formed UTF-8 becomes U+FFFD.
[[nodiscard]] std::u16string SystemUtf8ToWide(std::string_view utf8);

}  // namespace base

#endif  // BASE_STRINGS_SYS_STRING_CONVERSIONS_H_
