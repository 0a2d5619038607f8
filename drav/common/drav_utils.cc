/*
 * Holds the shared empty values and the byte-wise string helpers. Each empty value is allocated on
 * first use and never freed, so references to it stay valid through static destruction.
 */
#include "drav/common/drav_utils.h"

#include <ctype.h>

namespace drav {

const std::string& EmptyString() {
  static const std::string* const empty = new std::string();
  return *empty;
}

const std::vector<std::string>& EmptySequence() {
  static const std::vector<std::string>* const empty = new std::vector<std::string>();
  return *empty;
}

const std::map<std::string, std::string>& EmptyMap() {
  static const std::map<std::string, std::string>* const empty =
      new std::map<std::string, std::string>();
  return *empty;
}

const std::list<std::string>& EmptyList() {
  static const std::list<std::string>* const empty = new std::list<std::string>();
  return *empty;
}

std::vector<std::string> SplitString(const std::string& text,
                                     const std::string& separator,
                                     bool keep_trailing_empty) {
  std::vector<std::string> pieces;
  size_t begin = 0;
  // An empty separator would be found at the same position forever. The loop is therefore skipped,
  // and the whole text is one piece.
  if (!separator.empty()) {
    for (size_t found = text.find(separator); found != std::string::npos;
         found = text.find(separator, begin)) {
      pieces.push_back(text.substr(begin, found - begin));
      begin = found + separator.size();
    }
  }
  // "a_" leaves begin equal to the size, so the empty tail is kept only on request. An empty text
  // with "_" likewise gives no pieces unless keep_trailing_empty is true.
  if (begin < text.size() || keep_trailing_empty)
    pieces.push_back(text.substr(begin));
  return pieces;
}

std::string TrimWhitespace(const std::string& text) {
  // The explicit length 7 keeps the leading NUL in the set instead of letting it end the literal.
  static const std::string kWhitespace("\0\t\n\v\f\r ", 7);
  const size_t first = text.find_first_not_of(kWhitespace);
  if (first == std::string::npos)
    return std::string();
  const size_t last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

void ToLowerInPlace(std::string& text) {
  for (char& c : text)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

bool EndsWithIgnoreCase(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size())
    return false;
  const size_t offset = text.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (tolower(static_cast<unsigned char>(text[offset + i])) !=
        tolower(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
  }
  return true;
}

uint64_t HashString131(const std::string& text) {
  uint64_t hash = 0;
  for (char c : text)
    hash = hash * 131 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
  return hash;
}

}  // namespace drav
