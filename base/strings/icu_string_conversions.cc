/*
 * Converts bytes in a code page named at run time into UTF-16, opening a new ICU converter on each
 * call. The converter's to-Unicode error callback is chosen from the OnConversionError mode. The
 * substitute mode uses the local callback, which writes U+FFFD. A deleter closes the converter
 * when the owning pointer lets go of it.
 */
#include "base/strings/icu_string_conversions.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace base {

namespace {

// Writes U+FFFD for each bad sequence; leaves the converter's own reset, close
// and clone notifications alone.
void ToUnicodeCallbackSubstitute(const void* /*context*/,
                                 UConverterToUnicodeArgs* to_args,
                                 const char* /*code_units*/,
                                 int32_t /*length*/,
                                 UConverterCallbackReason reason,
                                 UErrorCode* err) {
  static const UChar kReplacementChar = 0xFFFD;
  if (reason > UCNV_IRREGULAR)
    return;
  *err = U_ZERO_ERROR;
  // Clearing `err` first lets the conversion go on past the bad sequence, with one replacement
  // unit written in its place.
  ucnv_cbToUWriteUChars(to_args, &kReplacementChar, 1, 0, err);
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

bool CodepageToUtf16(std::string_view encoded,
                     const char* codepage_name,
                     OnConversionError on_error,
                     std::u16string* utf16) {
  // Cleared first, so that every false return leaves `utf16` empty.
  utf16->clear();

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(codepage_name, &status));
  if (U_FAILURE(status))
    return false;

  switch (on_error) {
    case OnConversionError::FAIL:
      ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
      break;
    case OnConversionError::SKIP:
      ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr,
                          &status);
      break;
    case OnConversionError::SUBSTITUTE:
      ucnv_setToUCallBack(converter.get(), ToUnicodeCallbackSubstitute, nullptr, nullptr, nullptr,
                          &status);
      break;
  }
  if (U_FAILURE(status))
    return false;

  // ICU counts in int32_t: a longer input would be cut short or read as
  // NUL-terminated, so it is refused instead.
  if (encoded.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return false;
  const int32_t source_length = static_cast<int32_t>(encoded.size());
  // One unit more than the byte count; an empty input still gets a buffer of 1.
  const int32_t capacity = source_length + 1;
  std::u16string buffer(static_cast<size_t>(capacity), u'\0');
  // An empty view may carry a null data pointer, so ICU is given "" with length 0 instead.
  const char* source = encoded.empty() ? "" : encoded.data();
  const int32_t converted = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(buffer.data()),
                                          capacity, source, source_length, &status);
  // Closes the converter as soon as ICU is done, before the buffer is trimmed and moved.
  converter.reset();
  if (U_FAILURE(status))
    return false;
  // `converted` is the number of units ICU wrote, so the unused tail of the buffer is dropped.
  buffer.resize(static_cast<size_t>(converted));
  *utf16 = std::move(buffer);
  return true;
}

}  // namespace base
