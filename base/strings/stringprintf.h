// Building text from patterns: printf-style formatting into byte strings, and
// "$1" to "$9" placeholder substitution in wide message patterns.
//
// Formatting uses the C library's printf engine, so its conversions are
// exactly those of vsnprintf: 64-bit integers take the "ll" size prefix,
// pointers "%p", and "%ls" takes the platform's wchar_t text, not UTF-16;
// pass UTF-16 text through WideToUtf8 and "%s". Formatting never disturbs the
// thread's errno or Windows last error, so it is safe while an error is being
// reported.

#ifndef BASE_STRINGS_STRINGPRINTF_H_
#define BASE_STRINGS_STRINGPRINTF_H_

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Longest text the formatters produce: a buffer of the text and its terminator
// stays within 32 MiB.
inline constexpr size_t kMaxFormattedLength = 32 * 1024 * 1024 - 1;

// Returns the formatted text; an empty string when the format is invalid for
// its arguments or the text would be longer than kMaxFormattedLength.
[[nodiscard]] std::string FormatString(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Appends the formatted text to `dst`; on a formatting error or a text longer
// than kMaxFormattedLength `dst` is left as it was.
void AppendFormat(std::string* dst, const char* format, ...) __attribute__((format(printf, 2, 3)));

// AppendFormat with an argument list; `ap` is not consumed (the caller may
// va_end it as usual).
void StringAppendV(std::string* dst, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));

// Replaces "$1" to "$9" in `pattern` with texts[0] to texts[8]. A placeholder
// without a text gives nothing; "$$" gives "$" (a run of n '$' gives n - 1);
// '$' before any other unit and a final '$' vanish, together with that unit.
// "$12" is the first text followed by "2".
[[nodiscard]] std::u16string ReplaceStringPlaceholders(std::u16string_view pattern,
                                                       const std::vector<std::u16string>& texts);

}  // namespace base

#endif  // BASE_STRINGS_STRINGPRINTF_H_
