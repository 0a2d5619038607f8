// The library's shared empty values and string utilities.
//
// Getters of the cache and the upgrade client return a reference to one of
// the shared empty values when the record they would read from is absent.
// Each is made on first use and never changes; callers must not modify it.
//
// The string utilities work on bytes (no encoding is assumed) and keep no
// state; any thread may call them.

#ifndef DRAV_COMMON_DRAV_UTILS_H_
#define DRAV_COMMON_DRAV_UTILS_H_

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace drav {

// Shared empty values.
const std::string& EmptyString();
const std::vector<std::string>& EmptySequence();
const std::map<std::string, std::string>& EmptyMap();
const std::list<std::string>& EmptyList();

// The pieces of `text` between occurrences of `separator` (not empty: with
// an empty separator the whole text is one piece). Empty pieces inside the
// text are kept; an empty last piece (the text ends with the separator, or
// is empty) only when `keep_trailing_empty` is true. "a__b_" at "_" gives
// "a", "", "b".
std::vector<std::string> SplitString(const std::string& text,
                                     const std::string& separator,
                                     bool keep_trailing_empty);

// `text` without leading and trailing NUL, tab, LF, VT, FF, CR and blanks.
std::string TrimWhitespace(const std::string& text);

// Replaces each byte of `text` by the C library's tolower of it.
void ToLowerInPlace(std::string& text);

// Whether `text` ends with `suffix`, comparing bytes after the C library's
// tolower; false when the suffix is longer than the text.
bool EndsWithIgnoreCase(const std::string& text, const std::string& suffix);

// hash = hash * 131 + byte over the bytes of `text`, each taken as a signed
// 8-bit value, from 0 and modulo 2^64.
uint64_t HashString131(const std::string& text);

}  // namespace drav

#endif  // DRAV_COMMON_DRAV_UTILS_H_
