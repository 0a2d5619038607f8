// JSON text from a value tree: compact, or pretty-printed with CR LF line
// breaks and three-space indents.
//
// Dictionary members are written in key order. Binary values have no JSON
// form: they fail the write unless kSkipBinaryValues leaves them out. Nesting
// deeper than the caller's limit fails the write too; a failed write leaves
// partial text that callers discard. The reader is in json_reader.h.

#ifndef BASE_JSON_JSON_WRITER_H_
#define BASE_JSON_JSON_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/values/values.h"

namespace base {

// Option bits of JsonWriter::WriteWithOptions.
enum JsonWriterOptions : uint32_t {
  // Binary values inside dictionaries and lists are left out (with their
  // key); a Binary root writes nothing. Neither fails.
  kSkipBinaryValues = 1u << 0,
  // A Double without fraction inside the signed 64-bit range is written as
  // an integer ("1", and "0" for -0.0).
  kWriteIntegralDoublesAsIntegers = 1u << 1,
  // Line breaks, indentation and blanks: dictionaries put each member on a
  // line of its own, lists stay on one line ("[ 1, 2 ]"), and the text ends
  // with CR LF.
  kPrettyPrint = 1u << 2,
};

// The deepest nesting any caller may ask for.
inline constexpr size_t kJsonWriterMaxDepthLimit = 200;

class JsonWriter {
 public:
  // WriteWithOptions with no option bits.
  static bool Write(ValueView node, std::string* json, size_t max_depth);

  // Replaces `*json` with the JSON text of `node`. True when everything was
  // written; false when a container nests `max_depth` deep or deeper (it is
  // left out, not even its bracket is written) or a Binary value was met
  // without kSkipBinaryValues (its key and ':' stay in the text). Strings with
  // ill-formed UTF-8 are written with U+FFFD and do not fail. A `max_depth`
  // above 200 stops the process.
  static bool WriteWithOptions(ValueView node,
                               uint32_t options,
                               std::string* json,
                               size_t max_depth);

  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

 private:
  JsonWriter(uint32_t options, std::string* json, size_t max_depth);

  bool BuildJsonString(ValueView node, size_t indent_level);
  bool WriteDictionary(const ValueDictionary& dictionary, size_t indent_level);
  bool WriteList(const ValueList& list, size_t indent_level);
  void WriteDouble(double value);
  void IndentLine(size_t indent_level);

  bool skip_binary_values_;
  bool integral_doubles_as_integers_;
  bool pretty_print_;
  std::string* json_string_;
  size_t max_depth_;
  size_t current_depth_ = 0;
};

// Appends the JSON text of `value` (written with JsonWriter::Write, depth
// limit 200) to `*out`, whether or not the write succeeded; a None value
// appends "{}". The form structured trace arguments take.
void AppendValueAsJson(const Value& value, std::string* out);

}  // namespace base

#endif  // BASE_JSON_JSON_WRITER_H_
