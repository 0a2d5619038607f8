/*
 * Each overload converts its argument with WideToUtf8 and writes the resulting bytes, so a lone
 * surrogate appears as U+FFFD.
 */
#include "base/strings/utf_ostream_operators.h"

#include <ostream>

#include "base/strings/utf_string_conversions.h"

namespace base {

std::ostream& operator<<(std::ostream& out, const char16_t* wide) {
  // A null pointer becomes an empty view.
  return out << WideToUtf8(wide ? std::u16string_view(wide) : std::u16string_view());
}

std::ostream& operator<<(std::ostream& out, const std::u16string& wide) {
  return out << WideToUtf8(wide);
}

std::ostream& operator<<(std::ostream& out, std::u16string_view wide) {
  return out << WideToUtf8(wide);
}

}  // namespace base
