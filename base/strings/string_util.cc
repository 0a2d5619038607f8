/*
 * Case mapping, prefix and suffix tests, trimming, whitespace collapsing, joining, concatenation,
 * appending, unit replacement and bounded C-string copies for byte and 16-bit text. Many public
 * functions are thin wrappers over templates on the unit type. Functions that build strings first
 * total the output length with AddLength, which stops the process on overflow or past max_size,
 * then reserve or resize once and copy. Functions that write into a caller's string guard against
 * inputs viewing that string. AppendT builds beside the old content when it must grow, and
 * ReplaceCharactersT stops the process when the set or the replacement overlaps the output buffer.
 */
#include "base/strings/string_util.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace base {

namespace {

using internal::CheckViewContract;

// Only 'A' to 'Z' change. Every other unit, including non-ASCII units, passes through unchanged,
// so the same template serves char and char16_t.
template <typename Char>
constexpr Char LowerAsciiUnit(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c + ('a' - 'A')) : c;
}

template <typename Char>
constexpr Char UpperAsciiUnit(Char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<Char>(c - ('a' - 'A')) : c;
}

// True when [a, a + a_len) and [b, b + b_len) share a unit. Compared as
// integers since the pointers may belong to unrelated objects.
template <typename Char>
bool RangesOverlap(const Char* a, size_t a_len, const Char* b, size_t b_len) {
  // An empty range shares no unit, even when its pointer lies inside the other range.
  if (a_len == 0 || b_len == 0)
    return false;
  const uintptr_t a_begin = reinterpret_cast<uintptr_t>(a);
  const uintptr_t b_begin = reinterpret_cast<uintptr_t>(b);
  // Half-open test in bytes. With 2-byte units, a at 100 with length 2 covers bytes 100 to 103 and
  // b at 102 with length 1 covers 102 to 103; since 100 < 104 and 102 < 104, they overlap.
  return a_begin < b_begin + b_len * sizeof(Char) && b_begin < a_begin + a_len * sizeof(Char);
}

// Adds `b` to `*sum`, stopping the process when the total exceeds `max`.
inline void AddLength(size_t* sum, size_t b, size_t max) {
  // The builtin reports wraparound instead of letting the sum wrap silently. Both checks terminate
  // rather than return, so callers never see a partial total.
  CHECK(!__builtin_add_overflow(*sum, b, sum));
  CHECK(*sum <= max);
}

template <typename Char>
std::basic_string<Char> ToLowerAsciiT(std::basic_string_view<Char> text) {
  CheckViewContract(text);
  // The result has exactly the input's length, since each unit maps to one unit.
  std::basic_string<Char> result(text.size(), Char());
  std::transform(text.begin(), text.end(), result.begin(), LowerAsciiUnit<Char>);
  return result;
}

template <typename Char>
bool EqualUnits(std::basic_string_view<Char> a,
                std::basic_string_view<Char> b,
                CompareCase compare_case) {
  if (compare_case == CompareCase::SENSITIVE)
    return a == b;
  // The four-iterator std::equal returns false for different lengths, though both callers pass
  // views of equal length.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](Char x, Char y) { return LowerAsciiUnit(x) == LowerAsciiUnit(y); });
}

template <typename Char>
bool StartsWithT(std::basic_string_view<Char> text,
                 std::basic_string_view<Char> prefix,
                 CompareCase compare_case) {
  CheckViewContract(text);
  CheckViewContract(prefix);
  // A longer prefix cannot match, and this check also keeps substr in range. An empty prefix
  // always matches.
  if (prefix.size() > text.size())
    return false;
  return EqualUnits(text.substr(0, prefix.size()), prefix, compare_case);
}

template <typename Char>
bool EndsWithT(std::basic_string_view<Char> text,
               std::basic_string_view<Char> suffix,
               CompareCase compare_case) {
  CheckViewContract(text);
  CheckViewContract(suffix);
  if (suffix.size() > text.size())
    return false;
  // The size check above keeps this subtraction from wrapping.
  return EqualUnits(text.substr(text.size() - suffix.size()), suffix, compare_case);
}

template <typename Char>
std::basic_string_view<Char> TrimT(std::basic_string_view<Char> text,
                                   std::basic_string_view<Char> set) {
  CheckViewContract(text);
  // When every unit is in the set, the result is an empty view at the text's start, so it still
  // points into the text. For "  ab ", first is 2 and last is 3, giving substr(2, 2) = "ab".
  const size_t first = text.find_first_not_of(set);
  if (first == std::basic_string_view<Char>::npos)
    return text.substr(0, 0);
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last + 1 - first);
}

bool IsWideWhitespace(char16_t c) {
  // Linear search of kWhitespaceWide for each unit tested.
  return std::u16string_view(kWhitespaceWide).find(c) != std::u16string_view::npos;
}

template <typename Str, typename Char>
std::basic_string<Char> JoinT(const std::vector<Str>& parts,
                              std::basic_string_view<Char> separator) {
  CheckViewContract(separator);
  std::basic_string<Char> result;
  if (parts.empty())
    return result;
  // All lengths are totalled before any write so the result is reserved once. For "a", "bb", "c"
  // with ", ", the total is 4 units of parts plus 2 separators of 2, which makes 8.
  const size_t max = result.max_size();
  size_t total = 0;
  for (const Str& part : parts) {
    CheckViewContract(std::basic_string_view<Char>(part));
    AddLength(&total, part.size(), max);
  }
  // n parts take n - 1 separators, so the loop starts at 1.
  for (size_t i = 1; i < parts.size(); ++i)
    AddLength(&total, separator.size(), max);
  result.reserve(total);
  result.append(parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) {
    result.append(separator);
    result.append(parts[i]);
  }
  return result;
}

template <typename Char>
std::basic_string<Char> ConcatT(std::span<const std::basic_string_view<Char>> pieces) {
  std::basic_string<Char> result;
  size_t total = 0;
  for (const auto& piece : pieces) {
    CheckViewContract(piece);
    AddLength(&total, piece.size(), result.max_size());
  }
  // Sizing once and copying raw units avoids regrowth. An empty span gives an empty string.
  result.resize(total);
  Char* out = result.data();
  for (const auto& piece : pieces) {
    std::char_traits<Char>::copy(out, piece.data(), piece.size());
    out += piece.size();
  }
  return result;
}

template <typename Char>
void AppendT(std::basic_string<Char>* dest, std::span<const std::basic_string_view<Char>> pieces) {
  const size_t old_size = dest->size();
  // The total counts the existing content, so the max_size check covers the final size.
  size_t total = old_size;
  for (const auto& piece : pieces) {
    CheckViewContract(piece);
    AddLength(&total, piece.size(), dest->max_size());
  }
  if (total > dest->capacity()) {
    // A piece may view the old content: build beside it, then swap, so the
    // views stay valid while they are read.
    std::basic_string<Char> grown;
    grown.reserve(total);
    grown.append(*dest);
    for (const auto& piece : pieces)
      grown.append(piece);
    dest->swap(grown);
    return;
  }
  // Fits: no reallocation, and the writes land after any viewed content.
  dest->resize(total);
  Char* out = dest->data() + old_size;
  for (const auto& piece : pieces) {
    std::char_traits<Char>::copy(out, piece.data(), piece.size());
    out += piece.size();
  }
}

template <typename Char>
bool ReplaceCharactersT(std::basic_string_view<Char> input,
                        std::basic_string_view<Char> find_any,
                        std::basic_string_view<Char> replace_with,
                        std::basic_string<Char>* output) {
  using View = std::basic_string_view<Char>;
  CheckViewContract(input);
  CheckViewContract(find_any);
  CheckViewContract(replace_with);
  // The set and the replacement are read while the output is rewritten.
  CHECK(!RangesOverlap(find_any.data(), find_any.size(), output->data(), output->capacity()));
  CHECK(
      !RangesOverlap(replace_with.data(), replace_with.size(), output->data(), output->capacity()));

  // The copy is skipped when input is exactly the output's current content, so an in-place call
  // works on the string directly.
  const bool output_is_input = input.data() == output->data() && input.size() == output->size();
  if (!output_is_input)
    output->assign(input.data(), input.size());
  // With an empty set the output is just a copy of input. The return value is true only when at
  // least one unit matched.
  if (find_any.empty())
    return false;
  // Units before the first match never change, so every branch below starts at first.
  const size_t first = output->find_first_of(find_any);
  if (first == std::basic_string<Char>::npos)
    return false;

  auto is_target = [find_any](Char c) { return find_any.find(c) != View::npos; };
  Char* const buffer = output->data();
  const size_t old_size = output->size();

  // A one-unit replacement keeps the length, so units are overwritten in place.
  if (replace_with.size() == 1) {
    for (size_t i = first; i < old_size; ++i) {
      if (is_target(buffer[i]))
        buffer[i] = replace_with[0];
    }
    return true;
  }

  size_t count = 0;
  for (size_t i = first; i < old_size; ++i)
    count += is_target(buffer[i]) ? 1 : 0;
  size_t added = 0;
  CHECK(!__builtin_mul_overflow(count, replace_with.size(), &added));
  // The new size is old_size - count + count * replacement length. For "a,b,c" with "," to "::",
  // that is 5 - 2 + 4 = 7.
  size_t new_size = old_size - count;
  AddLength(&new_size, added, output->max_size());

  // Removal compacts forward. write never passes read, so no unread unit is overwritten.
  if (replace_with.empty()) {
    size_t write = first;
    for (size_t read = first; read < old_size; ++read) {
      if (!is_target(buffer[read]))
        buffer[write++] = buffer[read];
    }
    output->resize(write);
    return true;
  }

  // Growing past capacity would reallocate and invalidate buffer, so the result is built in a new
  // string read from the old buffer and then swapped in.
  if (new_size > output->capacity()) {
    std::basic_string<Char> rebuilt;
    rebuilt.reserve(new_size);
    rebuilt.append(buffer, first);
    for (size_t i = first; i < old_size; ++i) {
      if (is_target(buffer[i]))
        rebuilt.append(replace_with);
      else
        rebuilt.push_back(buffer[i]);
    }
    output->swap(rebuilt);
    return true;
  }

  // Grows within the current room: shift from the end so that nothing unread
  // is overwritten.
  output->resize(new_size);
  Char* const grown = output->data();
  size_t write = new_size;
  // Tracing "a,b" with "," to "::": new size 4 and write 4; 'b' goes to 3; ',' sets write to 2 and
  // copies "::" into 2 and 3; the loop stops at first = 1, leaving "a::b".
  for (size_t read = old_size; read > first;) {
    const Char c = grown[--read];
    if (is_target(c)) {
      write -= replace_with.size();
      std::char_traits<Char>::copy(grown + write, replace_with.data(), replace_with.size());
    } else {
      grown[--write] = c;
    }
  }
  return true;
}

template <typename Char>
size_t LcpyT(Char* dst, const Char* src, size_t dst_size) {
  CHECK(src != nullptr);
  CHECK(dst != nullptr || dst_size == 0);
  const size_t src_length = std::char_traits<Char>::length(src);
  // At most dst_size - 1 units are copied, plus the terminator. The source length is returned so
  // that a result >= dst_size signals truncation. For src "hello" with dst_size 4, "hel" plus a
  // terminator is written and 5 is returned. A dst_size of 0 writes nothing.
  const size_t written = std::min(dst_size, src_length + 1);
  if (written > 0) {
    CHECK(!RangesOverlap(dst, written, src, written));
    std::char_traits<Char>::copy(dst, src, written - 1);
    dst[written - 1] = Char();
  }
  return src_length;
}

}  // namespace

std::string ToLowerAscii(std::string_view text) {
  return ToLowerAsciiT(text);
}

std::u16string ToLowerAscii(std::u16string_view text) {
  return ToLowerAsciiT(text);
}

// Byte-only counterpart of ToLowerAscii, using the same one-unit-per-unit mapping.
std::string ToUpperAscii(std::string_view text) {
  CheckViewContract(text);
  std::string result(text.size(), '\0');
  std::transform(text.begin(), text.end(), result.begin(), UpperAsciiUnit<char>);
  return result;
}

bool StartsWith(std::string_view text, std::string_view prefix, CompareCase compare_case) {
  return StartsWithT(text, prefix, compare_case);
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix, CompareCase compare_case) {
  return StartsWithT(text, prefix, compare_case);
}

bool EndsWith(std::string_view text, std::string_view suffix, CompareCase compare_case) {
  return EndsWithT(text, suffix, compare_case);
}

bool EndsWith(std::u16string_view text, std::u16string_view suffix, CompareCase compare_case) {
  return EndsWithT(text, suffix, compare_case);
}

std::string_view TrimAsciiWhitespace(std::string_view text) {
  return TrimT(text, std::string_view(kWhitespaceAscii));
}

std::u16string_view TrimWhitespace(std::u16string_view text) {
  return TrimT(text, std::u16string_view(kWhitespaceWide));
}

std::u16string CollapseWhitespace(std::u16string_view text, bool trim_sequences_with_line_breaks) {
  CheckViewContract(text);
  std::u16string result;
  result.reserve(text.size());
  // Starting inside an already trimmed run drops leading whitespace.
  bool in_whitespace = true;
  bool already_trimmed = true;
  for (const char16_t c : text) {
    if (IsWideWhitespace(c)) {
      if (!in_whitespace) {
        result.push_back(u' ');
        in_whitespace = true;
      }
      // With the option set, a run containing '\r' or '\n' vanishes entirely: "a \n b" becomes
      // "ab" instead of "a b". already_trimmed stops a second line break in the same run from
      // popping a text unit.
      if (trim_sequences_with_line_breaks && !already_trimmed && (c == u'\r' || c == u'\n')) {
        result.pop_back();
        already_trimmed = true;
      }
    } else {
      result.push_back(c);
      in_whitespace = false;
      already_trimmed = false;
    }
  }
  // A trailing run pops its single space, unless that space was already removed or the input held
  // no non-whitespace unit.
  if (in_whitespace && !already_trimmed)
    result.pop_back();
  return result;
}

std::string JoinStrings(const std::vector<std::string>& parts, std::string_view separator) {
  return JoinT(parts, separator);
}

std::string JoinStrings(const std::vector<std::string_view>& parts, std::string_view separator) {
  return JoinT(parts, separator);
}

std::u16string JoinStrings(const std::vector<std::u16string>& parts,
                           std::u16string_view separator) {
  return JoinT(parts, separator);
}

std::string ConcatStrings(std::initializer_list<std::string_view> pieces) {
  // The span covers the initializer list's backing array, which lives until the call returns.
  return ConcatT<char>(std::span(pieces.begin(), pieces.size()));
}

std::string ConcatStrings(std::span<const std::string_view> pieces) {
  return ConcatT<char>(pieces);
}

std::u16string ConcatStrings(std::initializer_list<std::u16string_view> pieces) {
  return ConcatT<char16_t>(std::span(pieces.begin(), pieces.size()));
}

std::u16string ConcatStrings(std::span<const std::u16string_view> pieces) {
  return ConcatT<char16_t>(pieces);
}

void AppendStrings(std::string* dest, std::initializer_list<std::string_view> pieces) {
  AppendT<char>(dest, std::span(pieces.begin(), pieces.size()));
}

void AppendStrings(std::string* dest, std::span<const std::string_view> pieces) {
  AppendT<char>(dest, pieces);
}

void AppendStrings(std::u16string* dest, std::initializer_list<std::u16string_view> pieces) {
  AppendT<char16_t>(dest, std::span(pieces.begin(), pieces.size()));
}

void AppendStrings(std::u16string* dest, std::span<const std::u16string_view> pieces) {
  AppendT<char16_t>(dest, pieces);
}

bool ReplaceCharacters(std::string_view input,
                       std::string_view replace_chars,
                       std::string_view replace_with,
                       std::string* output) {
  return ReplaceCharactersT(input, replace_chars, replace_with, output);
}

bool RemoveCharacters(std::string_view input, std::string_view remove_chars, std::string* output) {
  // An empty replacement takes the compacting branch of ReplaceCharactersT.
  return ReplaceCharactersT(input, remove_chars, std::string_view(), output);
}

bool RemoveCharacters(std::u16string_view input,
                      std::u16string_view remove_chars,
                      std::u16string* output) {
  return ReplaceCharactersT(input, remove_chars, std::u16string_view(), output);
}

size_t strlcpy(char* dst, const char* src, size_t dst_size) {
  return LcpyT(dst, src, dst_size);
}

size_t wcslcpy(char16_t* dst, const char16_t* src, size_t dst_size) {
  return LcpyT(dst, src, dst_size);
}

char16_t* ResizeForWrite(std::u16string* str, size_t length_with_terminator) {
  // The caller's length counts a terminator, so the string holds length - 1 units. The terminator
  // goes in the slot that std::u16string keeps past its size.
  CHECK(length_with_terminator >= 1);
  const size_t length = length_with_terminator - 1;
  CHECK(length <= str->max_size());
  str->reserve(length);
  str->resize(length);
  return str->data();
}

const std::string& EmptyString() {
  // The function-local static is built once, thread-safely, and is never deleted, so no destructor
  // runs at exit and the returned reference stays valid for the life of the process.
  static const std::string* const empty = new std::string();
  return *empty;
}

}  // namespace base
