// Reading UTF-8 JSON text into a Value.
//
// Without option bits the reader accepts the JSON text grammar (any value may
// be the root), with a leading UTF-8 byte-order mark ignored, \u escapes of
// unpaired surrogates refused and nesting limited. Each JsonReadOptions bit
// widens the language; every reading site of this system passes
// kJsonCallerOptions and the depth limit kJsonMaxReadDepth. The reader never
// stops the process on its input: malformed text gives an empty result or a
// JsonReadError. The parser itself, with its error codes, is json_parser.h.

#ifndef BASE_JSON_JSON_READER_H_
#define BASE_JSON_JSON_READER_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/values/values.h"

namespace base {

// Option bits of the reader; bits not listed are ignored.
enum JsonReadOptions : int {
  // A ',' may stand directly before the closing '}' or ']'.
  kAllowTrailingCommas = 0x01,
  // Invalid UTF-8 and unpaired surrogate escapes become U+FFFD instead of
  // failing.
  kReplaceInvalidCharacters = 0x02,
  // "//" comments (to the end of the line) and "/*" ... "*/" comments count
  // as blank.
  kAllowComments = 0x04,
  // Bytes 0x00 to 0x1F may stand unescaped inside strings.
  kAllowControlCharacters = 0x08,
  // The escape \v (U+000B) is accepted.
  kAllowVerticalTabEscape = 0x10,
  // The escape \x followed by two hexadecimal digits is accepted.
  kAllowHexEscapes = 0x20,
};

// The options every reading site of this system passes (0x2C): comments,
// control characters inside strings and \x escapes.
inline constexpr int kJsonCallerOptions =
    kAllowComments | kAllowControlCharacters | kAllowHexEscapes;

// The nesting limit every reading site passes, and the largest accepted:
// 199 nested dictionaries and lists are read, the 200th is refused.
inline constexpr size_t kJsonMaxReadDepth = 200;

// The first error of a failed read.
struct JsonReadError {
  // "Line: <line>, column: <column>, <description>", or the description
  // alone when both are 0.
  std::string message;
  int32_t line = 0;
  int32_t column = 0;
};

// Either the value read or the error that stopped the read.
class JsonReadResult {
 public:
  explicit JsonReadResult(Value value) : data_(std::move(value)) {}
  explicit JsonReadResult(JsonReadError error) : data_(std::move(error)) {}

  JsonReadResult(JsonReadResult&&) = default;
  JsonReadResult& operator=(JsonReadResult&&) = default;

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // The value; stops the process when the read failed.
  Value& value() &;
  const Value& value() const&;
  Value&& value() &&;
  Value& operator*() & { return value(); }
  Value* operator->() { return &value(); }

  // The error; stops the process when the read succeeded.
  const JsonReadError& error() const;
  JsonReadError& error();

 private:
  std::variant<Value, JsonReadError> data_;
};

class JsonReader {
 public:
  JsonReader() = delete;

  // Reads `json` with the option bits; empty on any error. A max depth above
  // kJsonMaxReadDepth stops the process.
  static std::optional<Value> Read(std::string_view json,
                                   int options,
                                   size_t max_depth = kJsonMaxReadDepth);

  // Reads `json` with the option bits and the depth limit kJsonMaxReadDepth;
  // gives the value, or the error's message, line and column.
  static JsonReadResult ReadWithError(std::string_view json, int options);
};

}  // namespace base

#endif  // BASE_JSON_JSON_READER_H_
