/*
 * Thin entry points over JSONParser: each call builds a parser for one document and discards it
 * afterwards. JsonReadResult holds either the value or the error in a variant, and its accessors
 * CHECK which alternative is held before returning it.
 */
#include "base/json/json_reader.h"

#include <utility>

#include "base/check.h"
#include "base/json/json_parser.h"

namespace base {

Value& JsonReadResult::value() & {
  CHECK(has_value());
  return std::get<Value>(data_);
}

const Value& JsonReadResult::value() const& {
  CHECK(has_value());
  return std::get<Value>(data_);
}

// Moves the value out of an rvalue result. The result still holds the moved-from Value afterwards.
Value&& JsonReadResult::value() && {
  CHECK(has_value());
  return std::move(std::get<Value>(data_));
}

const JsonReadError& JsonReadResult::error() const {
  CHECK(!has_value());
  return std::get<JsonReadError>(data_);
}

JsonReadError& JsonReadResult::error() {
  CHECK(!has_value());
  return std::get<JsonReadError>(data_);
}

std::optional<Value> JsonReader::Read(std::string_view json, int options, size_t max_depth) {
  JSONParser parser(options, max_depth);
  return parser.ReadDocument(json);
}

// The depth is fixed at kJsonMaxReadDepth. GetErrorMessage is called only on failure, so the
// message always carries the error text.
JsonReadResult JsonReader::ReadWithError(std::string_view json, int options) {
  JSONParser parser(options, kJsonMaxReadDepth);
  std::optional<Value> value = parser.ReadDocument(json);
  if (!value) {
    return JsonReadResult(
        JsonReadError{parser.GetErrorMessage(), parser.error_line(), parser.error_column()});
  }
  return JsonReadResult(std::move(*value));
}

}  // namespace base
