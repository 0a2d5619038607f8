// Conversion of text in a named code page to UTF-16 through ICU's converters.
//
// For text whose encoding is named at run time (the zip reader's entry names).
// Conversion from UTF-8 should use utf_string_conversions.h instead.

#ifndef BASE_STRINGS_ICU_STRING_CONVERSIONS_H_
#define BASE_STRINGS_ICU_STRING_CONVERSIONS_H_

#include <string>
#include <string_view>

namespace base {

// What CodepageToUtf16 does with a byte sequence that is unassigned, illegal
// or irregular in the code page.
enum class OnConversionError {
  FAIL = 0,        // The whole conversion fails.
  SKIP = 1,        // The sequence is dropped.
  SUBSTITUTE = 2,  // The sequence becomes U+FFFD.
};

// Converts `encoded` from the code page that ICU knows as `codepage_name`
// (NUL-terminated ASCII, e.g. "windows-1252", "Shift_JIS", "ibm-437") into
// `utf16`, whose content is replaced. Returns false with `utf16` empty when ICU
// has no converter of that name, when FAIL meets a bad sequence, when the input
// is longer than 2^31 - 2 bytes, or when the conversion fails otherwise. An
// empty input gives an empty output and true for any known code page.
bool CodepageToUtf16(std::string_view encoded,
                     const char* codepage_name,
                     OnConversionError on_error,
                     std::u16string* utf16);

}  // namespace base

#endif  // BASE_STRINGS_ICU_STRING_CONVERSIONS_H_
