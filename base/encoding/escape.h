// Percent-escaping of text for URLs, and the matching unescaping.
//
// EscapeQueryParameter makes text safe as a query parameter name or value
// (space becomes "+"); EscapeUrlEncodedData escapes a little less (keeping
// "/", ":" and ",") and writes a space as "%20". Both escape every byte from
// 0x80, so UTF-8 text is escaped byte by byte. UnescapeUrlComponent turns
// escapes back into bytes, except for escapes that would yield control
// characters or invisible and look-alike characters that could disguise the
// text; those stay escaped.

#ifndef BASE_ENCODING_ESCAPE_H_
#define BASE_ENCODING_ESCAPE_H_

#include <string>
#include <string_view>

namespace base {

// Escapes every byte except A-Z, a-z, 0-9 and ! ' ( ) * - . _ ~ as "%XX"
// (upper-case digits); a space becomes "+".
std::string EscapeQueryParameter(std::string_view text);

// Escapes every byte except A-Z, a-z, 0-9 and ! ( ) * , - . / : _ ~ as "%XX"
// (upper-case digits); a space becomes "%20".
std::string EscapeUrlEncodedData(std::string_view text);

// Replaces each "%XX" escape (digits of either case) by its byte, and each
// run of escapes that spells one UTF-8 character by that character's bytes.
// Left escaped, exactly as written: characters below U+0020 and invisible,
// blank, format, direction-control and lock characters that could spoof a
// URL. An escape that starts no valid UTF-8 character gives its raw byte. A
// "%" not followed by two hexadecimal digits, and "+", are copied unchanged.
// Never fails; the result is never longer than `text`.
std::string UnescapeUrlComponent(std::string_view text);

}  // namespace base

#endif  // BASE_ENCODING_ESCAPE_H_
