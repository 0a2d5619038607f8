// Splitting byte and wide text into pieces at separator characters or at a
// separator text, and reading "key=value,key=value" lists.
//
// An empty text gives no pieces; otherwise n separators give n+1 pieces before
// filtering, so a separator at the end gives a final empty piece. Pieces may be
// trimmed (kWhitespaceAscii for byte text, kWhitespaceWide for wide text) and
// empty pieces dropped. View results point into the input and live only as long
// as it does.

#ifndef BASE_STRINGS_STRING_SPLIT_H_
#define BASE_STRINGS_STRING_SPLIT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

enum class WhitespaceHandling {
  KEEP_WHITESPACE = 0,
  TRIM_WHITESPACE = 1,  // each piece trimmed at both ends
};

enum class SplitResult {
  SPLIT_WANT_ALL = 0,       // empty pieces stay in the result
  SPLIT_WANT_NONEMPTY = 1,  // pieces empty after trimming are dropped
};

// Splits `input` wherever a unit equals any unit of `separators`.
// "a,b," at "," gives "a", "b", "" (or "a", "b" with SPLIT_WANT_NONEMPTY).
std::vector<std::string> SplitStrings(std::string_view input,
                                      std::string_view separators,
                                      WhitespaceHandling whitespace,
                                      SplitResult result_type);
std::vector<std::string_view> SplitStringPieces(std::string_view input,
                                                std::string_view separators,
                                                WhitespaceHandling whitespace,
                                                SplitResult result_type);
std::vector<std::u16string_view> SplitWideString(std::u16string_view input,
                                                 std::u16string_view separators,
                                                 WhitespaceHandling whitespace,
                                                 SplitResult result_type);

// Splits `input` at each occurrence of the whole text `separator`, searching
// on after each match. An empty separator gives the whole input as the single
// piece, whatever the options; otherwise an empty input gives one empty piece
// before filtering.
std::vector<std::string_view> SplitStringPiecesUsingSubstr(std::string_view input,
                                                           std::string_view separator,
                                                           WhitespaceHandling whitespace,
                                                           SplitResult result_type);

using StringPairs = std::vector<std::pair<std::string, std::string>>;

// Clears `*out`, then splits `input` at `pair_delimiter` (trimmed, empty pieces
// dropped) and appends one pair per piece: the key is the text before the
// first `key_value_delimiter`, the value what follows the run of delimiters
// there. A piece without a delimiter, or with nothing after it, leaves its pair
// (or its value) empty and makes the result false; the other pieces are still
// read. The key may be empty. "a=1, b==2,c,d=" gives (a,1) (b,2) ("","")
// (d,"") and false.
bool SplitStringIntoKeyValuePairs(std::string_view input,
                                  char key_value_delimiter,
                                  char pair_delimiter,
                                  StringPairs* out);

}  // namespace base

#endif  // BASE_STRINGS_STRING_SPLIT_H_
