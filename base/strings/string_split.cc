/*
 * Splits text into pieces at any unit from a set of separators, or at each occurrence of a whole
 * separator text, and parses delimited key/value lists on top of the first kind. The three
 * unit-splitting entry points share SplitAtCharactersT for byte or 16-bit text and for owned or
 * viewing results. That template and the substring splitter both pass each raw piece to AddPiece,
 * which trims and filters it according to the options. SplitStringIntoKeyValuePairs calls
 * SplitStringPieces first, then cuts each piece at its first key/value delimiter.
 */
#include "base/strings/string_split.h"

#include "base/strings/string_util.h"

namespace base {

namespace {

using internal::CheckViewContract;

// Byte text loses only ASCII whitespace. Overloading on the view type lets the AddPiece template
// choose the right trim for each unit width.
std::string_view TrimPiece(std::string_view piece) {
  return TrimAsciiWhitespace(piece);
}

std::u16string_view TrimPiece(std::u16string_view piece) {
  return TrimWhitespace(piece);
}

template <typename Char, typename Out>
void AddPiece(std::basic_string_view<Char> piece,
              WhitespaceHandling whitespace,
              SplitResult result_type,
              std::vector<Out>* result) {
  // Trimming happens before the empty test, so with TRIM_WHITESPACE and SPLIT_WANT_NONEMPTY a
  // piece made only of whitespace is dropped: "a, ,b" gives "a", "b". For Out = std::string,
  // emplace_back builds an owned string; for view types, the piece still points into the input.
  if (whitespace == WhitespaceHandling::TRIM_WHITESPACE)
    piece = TrimPiece(piece);
  if (result_type == SplitResult::SPLIT_WANT_ALL || !piece.empty())
    result->emplace_back(piece);
}

template <typename Char, typename Out>
std::vector<Out> SplitAtCharactersT(std::basic_string_view<Char> input,
                                    std::basic_string_view<Char> separators,
                                    WhitespaceHandling whitespace,
                                    SplitResult result_type) {
  CheckViewContract(input);
  CheckViewContract(separators);
  std::vector<Out> result;
  // Empty input yields no pieces at all. SplitStringPiecesUsingSubstr differs here: it yields one
  // empty piece before filtering.
  if (input.empty())
    return result;
  size_t start = 0;
  while (true) {
    // An empty separator set never matches, so the whole input becomes one piece. Because end is
    // always below input.size(), start never passes the end and substr(start) is at worst empty.
    const size_t end = input.find_first_of(separators, start);
    if (end == std::basic_string_view<Char>::npos) {
      AddPiece(input.substr(start), whitespace, result_type, &result);
      return result;
    }
    AddPiece(input.substr(start, end - start), whitespace, result_type, &result);
    // Each separator is one unit long. Tracing "a,b,": end 1 gives "a" and start 2; end 3 gives
    // "b" and start 4; no further match, so substr(4) adds the final "".
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> SplitStrings(std::string_view input,
                                      std::string_view separators,
                                      WhitespaceHandling whitespace,
                                      SplitResult result_type) {
  return SplitAtCharactersT<char, std::string>(input, separators, whitespace, result_type);
}

std::vector<std::string_view> SplitStringPieces(std::string_view input,
                                                std::string_view separators,
                                                WhitespaceHandling whitespace,
                                                SplitResult result_type) {
  return SplitAtCharactersT<char, std::string_view>(input, separators, whitespace, result_type);
}

std::vector<std::u16string_view> SplitWideString(std::u16string_view input,
                                                 std::u16string_view separators,
                                                 WhitespaceHandling whitespace,
                                                 SplitResult result_type) {
  return SplitAtCharactersT<char16_t, std::u16string_view>(input, separators, whitespace,
                                                           result_type);
}

std::vector<std::string_view> SplitStringPiecesUsingSubstr(std::string_view input,
                                                           std::string_view separator,
                                                           WhitespaceHandling whitespace,
                                                           SplitResult result_type) {
  CheckViewContract(input);
  CheckViewContract(separator);
  std::vector<std::string_view> result;
  // An empty needle would match at start every time and start would never advance. This return
  // keeps the loop finite, and it also skips trimming and filtering.
  if (separator.empty()) {
    result.push_back(input);
    return result;
  }
  size_t start = 0;
  while (true) {
    const size_t end = input.find(separator, start);
    if (end == std::string_view::npos) {
      AddPiece(input.substr(start), whitespace, result_type, &result);
      return result;
    }
    AddPiece(input.substr(start, end - start), whitespace, result_type, &result);
    // Skipping the whole separator keeps matches non-overlapping and left to right: "a:::b" at
    // "::" matches at 1, resumes at 3 and gives "a", ":b".
    start = end + separator.size();
  }
}

bool SplitStringIntoKeyValuePairs(std::string_view input,
                                  char key_value_delimiter,
                                  char pair_delimiter,
                                  StringPairs* out) {
  out->clear();
  const std::vector<std::string_view> pieces =
      SplitStringPieces(input, std::string_view(&pair_delimiter, 1),
                        WhitespaceHandling::TRIM_WHITESPACE, SplitResult::SPLIT_WANT_NONEMPTY);
  bool success = true;
  for (const std::string_view piece : pieces) {
    // The pair goes in first, so a malformed piece still holds its place.
    auto& [key, value] = out->emplace_back();
    // Only the first delimiter ends the key, and the piece is trimmed only at its ends. So "k = v"
    // keeps the key "k " and the value " v".
    const size_t key_end = piece.find(key_value_delimiter);
    if (key_end == std::string_view::npos) {
      success = false;
      continue;
    }
    key.assign(piece.substr(0, key_end));
    // Skips the whole run of delimiters after the key, so "b==2" gives "2". The key is already
    // assigned, so "d=" keeps key "d" with an empty value.
    const size_t value_begin = piece.find_first_not_of(key_value_delimiter, key_end);
    if (value_begin == std::string_view::npos) {
      success = false;
      continue;
    }
    value.assign(piece.substr(value_begin));
  }
  return success;
}

}  // namespace base
