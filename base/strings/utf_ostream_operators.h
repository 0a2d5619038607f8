// Stream output of UTF-16 text to byte streams, as UTF-8.
//
// The standard library deletes `std::ostream << const char16_t*` and has no
// output for std::u16string on a byte stream; these overloads let log lines
// and other byte streams take wide text directly (`LOG(INFO) << path;`). Ill-
// formed UTF-16 is written with U+FFFD in place of each lone surrogate.
//
// The overloads live in namespace base: code in base finds them by ordinary
// lookup; code in other namespaces adds `using base::operator<<;` where it
// streams wide text (argument-dependent lookup only looks in std for these
// argument types).

#ifndef BASE_STRINGS_UTF_OSTREAM_OPERATORS_H_
#define BASE_STRINGS_UTF_OSTREAM_OPERATORS_H_

#include <iosfwd>
#include <string>
#include <string_view>

namespace base {

// Writes the UTF-8 form of NUL-terminated wide text; a null pointer writes
// nothing.
std::ostream& operator<<(std::ostream& out, const char16_t* wide);

// Writes the UTF-8 form of `wide`, embedded NULs included.
std::ostream& operator<<(std::ostream& out, const std::u16string& wide);
std::ostream& operator<<(std::ostream& out, std::u16string_view wide);

}  // namespace base

#endif  // BASE_STRINGS_UTF_OSTREAM_OPERATORS_H_
