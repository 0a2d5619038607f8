#include "base/strings/sys_string_conversions.h"

#include <unicode/ucnv.h>

#include <cstdio>
#include <limits>
#include <memory>

#include "base/strings/utf_string_conversions.h"

namespace base {

namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ScopedConverter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's converter for a Windows code page number, or null. ICU names most of
// them "windows-N" (its alias table maps the OEM and other numbers too);
// the EBCDIC ones are known only as "ibm-N", and ISO-8859-1 under neither.
ScopedConverter OpenCodePage(uint32_t code_page) {
  // Pseudo code pages that stand for the active code pages, and UTF-16, which
  // the Windows converters do not take either.
  if (code_page <= 3 || code_page == 1200 || code_page == 1201)
    return nullptr;
  char name[32];
  for (const char* pattern : {"windows-%u", "ibm-%u"}) {
    std::snprintf(name, sizeof(name), pattern, code_page);
    UErrorCode status = U_ZERO_ERROR;
    ScopedConverter converter(ucnv_open(name, &status));
    if (U_SUCCESS(status))
      return converter;
  }
  if (code_page == 28591) {
    UErrorCode status = U_ZERO_ERROR;
    ScopedConverter converter(ucnv_open("ISO-8859-1", &status));
    if (U_SUCCESS(status))
      return converter;
  }
  return nullptr;
}

constexpr size_t kMaxIcuLength = static_cast<size_t>(std::numeric_limits<int32_t>::max());

}  // namespace

std::string SystemWideToMultiByte(std::u16string_view wide, uint32_t code_page) {
  if (wide.empty())
    return std::string();
  if (code_page == kCodePageUtf8)
    return WideToUtf8(wide);
  if (wide.size() > kMaxIcuLength)
    return std::string();
  ScopedConverter converter = OpenCodePage(code_page);
  if (!converter)
    return std::string();
  // Like the system converter: best-fit mappings where the code page has them,
  // '?' for the rest.
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFallback(converter.get(), true);
  ucnv_setSubstChars(converter.get(), "?", 1, &status);
  if (U_FAILURE(status))
    return std::string();

  const UChar* source = reinterpret_cast<const UChar*>(wide.data());
  const int32_t source_length = static_cast<int32_t>(wide.size());
  const int32_t size = ucnv_fromUChars(converter.get(), nullptr, 0, source, source_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR || size <= 0)
    return std::string();

  std::string result(static_cast<size_t>(size), '\0');
  status = U_ZERO_ERROR;
  ucnv_reset(converter.get());
  const int32_t written =
      ucnv_fromUChars(converter.get(), result.data(), size, source, source_length, &status);
  if (U_FAILURE(status) || written != size)
    return std::string();
  return result;
}

std::u16string SystemMultiByteToWide(std::string_view bytes, uint32_t code_page) {
  if (bytes.empty())
    return std::u16string();
  if (code_page == kCodePageUtf8)
    return Utf8ToWide(bytes);
  if (bytes.size() > kMaxIcuLength)
    return std::u16string();
  ScopedConverter converter = OpenCodePage(code_page);
  if (!converter)
    return std::u16string();

  UErrorCode status = U_ZERO_ERROR;
  const int32_t source_length = static_cast<int32_t>(bytes.size());
  const int32_t size =
      ucnv_toUChars(converter.get(), nullptr, 0, bytes.data(), source_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR || size <= 0)
    return std::u16string();

  std::u16string result(static_cast<size_t>(size), u'\0');
  status = U_ZERO_ERROR;
  ucnv_reset(converter.get());
  const int32_t written = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(result.data()),
                                        size, bytes.data(), source_length, &status);
  if (U_FAILURE(status) || written != size)
    return std::u16string();
  return result;
}

std::string SystemWideToUtf8(std::u16string_view wide) {
  return SystemWideToMultiByte(wide, kCodePageUtf8);
}

std::u16string SystemUtf8ToWide(std::string_view utf8) {
  return SystemMultiByteToWide(utf8, kCodePageUtf8);
}

}  // namespace base
