// The JSON parser behind JsonReader: one parse of one text, with the error
// code, line and column of the first failure, and the counter of extension
// use that every parse feeds.
//
// Most code wants JsonReader (json_reader.h); the parser is for callers that
// need the error code itself.

#ifndef BASE_JSON_JSON_PARSER_H_
#define BASE_JSON_JSON_PARSER_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_reader.h"
#include "base/values/values.h"

namespace base {

// Why a parse failed; each code has a fixed message (see GetErrorMessage).
enum class JsonReadErrorCode : int32_t {
  kNoError = 0,
  kSyntaxError = 1,                // "Syntax error."
  kInvalidEscape = 2,              // "Invalid escape sequence."
  kUnexpectedToken = 3,            // "Unexpected token."
  kTrailingComma = 4,              // "Trailing comma not allowed."
  kTooMuchNesting = 5,             // "Too much nesting."
  kUnexpectedDataAfterRoot = 6,    // "Unexpected data after root element."
  kUnsupportedEncoding = 7,        // "Unsupported encoding. JSON must be UTF-8."
  kUnquotedDictionaryKey = 8,      // "Dictionary keys must be quoted."
  kNumberCannotBeRepresented = 9,  // "Number cannot be represented."
};

// What the next non-blank byte announces.
enum class JsonToken : int32_t {
  kObjectBegin = 0,     // '{'
  kObjectEnd = 1,       // '}'
  kArrayBegin = 2,      // '['
  kArrayEnd = 3,        // ']'
  kString = 4,          // '"'
  kNumber = 5,          // '-' or a digit
  kTrue = 6,            // 't'
  kFalse = 7,           // 'f'
  kNull = 8,            // 'n'
  kListSeparator = 9,   // ','
  kPairSeparator = 10,  // ':'
  kEndOfInput = 11,     // no byte left
  kInvalidToken = 12,   // any other byte
};

// "Line: <line>, column: <column>, <description>" when the line or the
// column is not 0, else the description alone.
std::string FormatJsonErrorMessage(int32_t line, int32_t column, std::string_view description);

// Samples of the extension-usage count: one per use of an extension by any
// parse, whether the extension was allowed or not.
enum JsonExtensionUsage : int {
  kJsonBlockComment = 0,       // "/*"
  kJsonLineComment = 1,        // "//"
  kJsonHexEscape = 2,          // \x
  kJsonVerticalTabEscape = 3,  // \v
  kJsonControlCharacter = 4,   // a byte below 0x20 inside a string
  kJsonExtensionUsageCount = 5,
};

// Counts one use of an extension (a JsonExtensionUsage sample; others stop
// the process) in the exact linear histogram
// "Security.JSONParser.CorvaneExtensionUsage". Safe from any thread.
void RecordJsonExtensionUsage(int sample);

// How many times `sample` was recorded in this process, read from that
// histogram (0 for a sample outside 0..4).
int64_t GetJsonExtensionUsage(int sample);

class JSONParser {
 public:
  // A max depth above kJsonMaxReadDepth stops the process.
  JSONParser(int options, size_t max_depth = kJsonMaxReadDepth);
  JSONParser(const JSONParser&) = delete;
  JSONParser& operator=(const JSONParser&) = delete;
  ~JSONParser();

  // Parses the whole of `input`; empty on failure, after which the error
  // code, line and column describe the failure. A parser may be reused; each
  // call starts afresh.
  std::optional<Value> ReadDocument(std::string_view input);

  JsonReadErrorCode error_code() const { return error_code_; }
  int32_t error_line() const { return error_line_; }
  int32_t error_column() const { return error_column_; }

  // The error as FormatJsonErrorMessage text; empty when there was none.
  std::string GetErrorMessage() const;

 private:
  // A string being read: a view of the input until an escape or a replaced
  // character forces a copy.
  class StringBuilder;
  // One dictionary member waiting for the closing '}'.
  struct Member;

  JsonToken GetNextToken();
  void SkipWhitespaceAndComments();
  bool SkipComment();
  void CountLineBreak(size_t index);

  std::optional<Value> ParseToken(JsonToken token);
  std::optional<Value> ReadLiteral();
  std::optional<Value> ReadDictionary();
  std::optional<Value> ReadList();
  std::optional<Value> ReadStringValue();
  bool ReadString(StringBuilder* builder);
  bool DecodeUtf16Escape(StringBuilder* builder);
  std::optional<Value> ReadNumber();
  bool ReadDigits(bool allow_leading_zeros);

  bool EnterContainer();
  void ReportError(JsonReadErrorCode code, int adjustment);

  const int options_;
  const size_t max_depth_;
  std::string_view input_;
  size_t position_ = 0;
  size_t depth_ = 0;
  int32_t line_ = 1;
  int64_t last_line_break_ = -1;
  JsonReadErrorCode error_code_ = JsonReadErrorCode::kNoError;
  int32_t error_line_ = 0;
  int32_t error_column_ = 0;

  // Members of every open dictionary, innermost last; kept between
  // dictionaries so that reading them allocates once.
  std::vector<Member> members_;
  std::vector<uint32_t> member_order_;
};

}  // namespace base

#endif  // BASE_JSON_JSON_PARSER_H_
