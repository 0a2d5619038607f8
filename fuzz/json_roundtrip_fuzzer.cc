// Reads arbitrary bytes as JSON (the first byte chooses the option bits) and,
// when they are read, writes the value compact and pretty and reads each text
// back strictly: both must give the same value, and writing is stable.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>

#include "base/check.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/values/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const int options = data[0] & 0x3F;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<base::Value> value = base::JsonReader::Read(text, options);
  if (!value)
    return 0;

  std::string compact;
  CHECK(base::JsonWriter::Write(*value, &compact, base::kJsonMaxReadDepth));
  std::optional<base::Value> from_compact = base::JsonReader::Read(compact, 0);
  CHECK(from_compact.has_value());
  CHECK(*from_compact == *value);

  std::string compact_again;
  CHECK(base::JsonWriter::Write(*from_compact, &compact_again, base::kJsonMaxReadDepth));
  CHECK(compact_again == compact);

  std::string pretty;
  CHECK(base::JsonWriter::WriteWithOptions(*value, base::kPrettyPrint, &pretty,
                                           base::kJsonMaxReadDepth));
  std::optional<base::Value> from_pretty = base::JsonReader::Read(pretty, 0);
  CHECK(from_pretty.has_value());
  CHECK(*from_pretty == *value);
  return 0;
}
