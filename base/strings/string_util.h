// Small text operations on byte strings (UTF-8 or ASCII) and wide strings
// (UTF-16): ASCII case conversion and comparison, whitespace trimming and
// collapsing, joining and concatenation, replacing or removing characters,
// bounded C-string copies, a writable buffer for text the system fills, and a
// process-wide empty string.
//
// Case folding is ASCII only: no locale and no Unicode case mapping. Views
// returned here point into the input and live only as long as it does.
// Splitting lives in string_split.h.
//
// Contract breaks stop the process: a view whose pointer is null while its
// length is not 0, overlapping source and destination of a copy, or a length
// above the largest string size.

#ifndef BASE_STRINGS_STRING_UTIL_H_
#define BASE_STRINGS_STRING_UTIL_H_

#include <stddef.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/check.h"

namespace base {

// The six whitespace bytes of byte-string trimming, splitting and number
// parsing, in this order: tab, vertical tab, form feed, space, LF, CR. NUL
// terminated, so std::string_view(kWhitespaceAscii) holds exactly the six.
inline constexpr char kWhitespaceAscii[] = "\t\v\f \n\r";

// The 25 UTF-16 whitespace units of wide-string trimming, splitting and
// CollapseWhitespace, followed by a terminating 0 (not a member), so that
// std::u16string_view(kWhitespaceWide) holds exactly the 25.
inline constexpr char16_t kWhitespaceWide[] = {
    0x0009, 0x000B, 0x000C, 0x0020, 0x000A, 0x000D, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0};

// How two texts are compared by StartsWith and EndsWith.
enum class CompareCase {
  SENSITIVE = 0,          // units compared as they are
  INSENSITIVE_ASCII = 1,  // 'A' to 'Z' lowered on both sides; nothing else folded
};

namespace internal {

// Stops the process for a view whose pointer is null while its length is not
// 0: such a view names memory that does not exist.
template <typename View>
inline void CheckViewContract(const View& view) {
  CHECK(view.data() != nullptr || view.empty());
}

}  // namespace internal

// A copy of `text` with 'A' to 'Z' lowered; every other unit, including
// non-ASCII bytes and units, is copied unchanged.
std::string ToLowerAscii(std::string_view text);
std::u16string ToLowerAscii(std::u16string_view text);

// A copy of `text` with 'a' to 'z' raised; every other byte is unchanged.
std::string ToUpperAscii(std::string_view text);

// True when `text` begins with `prefix`. An empty prefix always matches; a
// prefix longer than the text never does.
bool StartsWith(std::string_view text,
                std::string_view prefix,
                CompareCase compare_case = CompareCase::SENSITIVE);
bool StartsWith(std::u16string_view text,
                std::u16string_view prefix,
                CompareCase compare_case = CompareCase::SENSITIVE);

// True when `text` ends with `suffix`. An empty suffix always matches; a
// suffix longer than the text never does.
bool EndsWith(std::string_view text,
              std::string_view suffix,
              CompareCase compare_case = CompareCase::SENSITIVE);
bool EndsWith(std::u16string_view text,
              std::u16string_view suffix,
              CompareCase compare_case = CompareCase::SENSITIVE);

// `text` without kWhitespaceAscii bytes at either end; empty when the text is
// made only of them. Other bytes (0x85, 0xA0) are not whitespace here.
std::string_view TrimAsciiWhitespace(std::string_view text);

// `text` without kWhitespaceWide units at either end; empty when the text is
// made only of them.
std::u16string_view TrimWhitespace(std::u16string_view text);

// `text` with leading and trailing whitespace removed and every inner run of
// kWhitespaceWide units replaced by one space. When
// `trim_sequences_with_line_breaks` is set, an inner run that holds a CR or LF
// is removed entirely instead: "  a \t b \r\n c  " gives "a bc".
std::u16string CollapseWhitespace(std::u16string_view text, bool trim_sequences_with_line_breaks);

// The parts in order with `separator` between each two; empty for no parts.
std::string JoinStrings(const std::vector<std::string>& parts, std::string_view separator);
std::string JoinStrings(const std::vector<std::string_view>& parts, std::string_view separator);
std::u16string JoinStrings(const std::vector<std::u16string>& parts, std::u16string_view separator);

// The pieces one after another, allocated once at the final size.
std::string ConcatStrings(std::initializer_list<std::string_view> pieces);
std::string ConcatStrings(std::span<const std::string_view> pieces);
std::u16string ConcatStrings(std::initializer_list<std::u16string_view> pieces);
std::u16string ConcatStrings(std::span<const std::u16string_view> pieces);

// Appends the pieces to `*dest`, growing it once to its final length. A piece
// may point into `*dest` itself.
void AppendStrings(std::string* dest, std::initializer_list<std::string_view> pieces);
void AppendStrings(std::string* dest, std::span<const std::string_view> pieces);
void AppendStrings(std::u16string* dest, std::initializer_list<std::u16string_view> pieces);
void AppendStrings(std::u16string* dest, std::span<const std::u16string_view> pieces);

// Sets `*output` to `input` with every occurrence of any byte of
// `replace_chars` replaced by `replace_with`. Returns true when something was
// replaced; otherwise `*output` is a plain copy of `input`. `input` may view
// `*output` itself (in-place replacement).
bool ReplaceCharacters(std::string_view input,
                       std::string_view replace_chars,
                       std::string_view replace_with,
                       std::string* output);

// Sets `*output` to `input` without any unit of `remove_chars`. Returns true
// when something was removed; otherwise `*output` is a plain copy of `input`.
// `input` may view `*output` itself.
bool RemoveCharacters(std::string_view input, std::string_view remove_chars, std::string* output);
bool RemoveCharacters(std::u16string_view input,
                      std::u16string_view remove_chars,
                      std::u16string* output);

// Copies the NUL-terminated `src` into `dst`, writing at most `dst_size` bytes
// and always terminating when `dst_size` is above 0 (nothing is written for 0).
// Returns the full length of `src`: a result not below `dst_size` means the
// copy was cut. Overlapping source and destination stop the process.
size_t strlcpy(char* dst, const char* src, size_t dst_size);

// strlcpy on 16-bit units; sizes and the result count units.
size_t wcslcpy(char16_t* dst, const char16_t* src, size_t dst_size);

// Makes `*str` hold `length_with_terminator - 1` units (the terminator's place
// is the string's own) and returns its first unit, so that a system call can
// write the text directly; the caller shrinks the string to what was written.
// A length of 0 or above the largest string size stops the process.
char16_t* ResizeForWrite(std::u16string* str, size_t length_with_terminator);

// One empty byte string shared by the whole process, for functions that
// return a reference and have nothing to refer to. Never destroyed.
const std::string& EmptyString();

}  // namespace base

#endif  // BASE_STRINGS_STRING_UTIL_H_
