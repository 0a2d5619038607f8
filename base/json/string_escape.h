// JSON string escaping of UTF-8 text, shared by the JSON writer for keys and
// string values.
//
// Quotes, backslashes and control characters are escaped as JSON requires;
// '<', U+2028 and U+2029 are escaped too, so that the text can sit inside a
// script block. Everything else, '/' and U+007F included, is copied as UTF-8.
// Ill-formed UTF-8 is never copied: each ill-formed sequence becomes U+FFFD.

#ifndef BASE_JSON_STRING_ESCAPE_H_
#define BASE_JSON_STRING_ESCAPE_H_

#include <string>
#include <string_view>

namespace base {

// Appends the JSON form of `text` to `*out`, between double quotes when
// `put_in_quotes` is set. Returns false when some of `text` was not valid
// UTF-8 (it was written as U+FFFD); the text is appended in full either way.
bool EscapeJsonString(std::string_view text, bool put_in_quotes, std::string* out);

}  // namespace base

#endif  // BASE_JSON_STRING_ESCAPE_H_
