// Feeds arbitrary bytes to the JSON reader. The first byte chooses the option
// bits, the rest is the text. The reader must never crash, hang or read
// outside the text, and every outcome must be self-consistent.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/check.h"
#include "base/json/json_parser.h"
#include "base/json/json_reader.h"
#include "base/values/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const int options = data[0] & 0x3F;
  // A private copy, so that the sanitizer sees any read past the text.
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  base::JSONParser parser(options);
  std::optional<base::Value> value = parser.ReadDocument(text);
  if (value) {
    CHECK(parser.error_code() == base::JsonReadErrorCode::kNoError);
  } else {
    CHECK(parser.error_code() != base::JsonReadErrorCode::kNoError);
    CHECK(parser.error_line() >= 1);
    CHECK(parser.error_column() >= 1);
    CHECK(!parser.GetErrorMessage().empty());
  }

  // The reading front door gives the same answer.
  base::JsonReadResult result = base::JsonReader::ReadWithError(text, options);
  CHECK(result.has_value() == value.has_value());
  if (value)
    CHECK(*result == *value);
  return 0;
}
