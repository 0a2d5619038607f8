// json_check: reads JSON files (or standard input) with the reader options
// given on the command line and prints, one line per input, either the
// writer's compact form of the value or the reader's error.
//
//   json_check [--options=N] [--max-depth=N] [FILE...]
//
// N is decimal or "0x" hexadecimal; the options default to 0 (strict) and the
// depth to 200. Without FILE, or for a FILE of "-", standard input is read.
// With several inputs each line begins with the input's name and ": ".
// Output lines:
//   <compact JSON>
//   error <code> line <line> column <column>: <message>
//   error cannot read file
// Exit status: 0 when every input was read, 1 when one was not, 2 for a bad
// command line.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_parser.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/values/values.h"

namespace {

constexpr char kUsage[] = "usage: json_check [--options=N] [--max-depth=N] [FILE...]\n";

// Parses a decimal or "0x" hexadecimal number without sign; false otherwise.
bool ParseNumber(std::string_view text, unsigned long* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
    return false;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long result = strtoul(copy.c_str(), &end, 0);
  if (errno != 0 || end != copy.c_str() + copy.size())
    return false;
  *value = result;
  return true;
}

bool ReadStream(FILE* file, std::string* contents) {
  char buffer[64 * 1024];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0)
    contents->append(buffer, count);
  return !ferror(file);
}

bool ReadInput(const std::string& name, std::string* contents) {
  if (name == "-")
    return ReadStream(stdin, contents);
  FILE* file = fopen(name.c_str(), "rb");
  if (!file)
    return false;
  const bool ok = ReadStream(file, contents);
  fclose(file);
  return ok;
}

// Checks one input and prints its line; true when it was read as JSON.
bool CheckInput(const std::string& name, bool show_name, int options, size_t max_depth) {
  std::string line = show_name ? name + ": " : std::string();
  std::string json;
  bool ok = false;
  if (!ReadInput(name, &json)) {
    line += "error cannot read file";
  } else {
    base::JSONParser parser(options, max_depth);
    std::optional<base::Value> value = parser.ReadDocument(json);
    if (value) {
      std::string text;
      // A value the reader gives always nests less deeply than the limit.
      if (base::JsonWriter::Write(*value, &text, base::kJsonMaxReadDepth)) {
        line += text;
        ok = true;
      } else {
        line += "error cannot write value";
      }
    } else {
      line += "error " + std::to_string(static_cast<int>(parser.error_code())) + " line " +
              std::to_string(parser.error_line()) + " column " +
              std::to_string(parser.error_column()) + ": " + parser.GetErrorMessage();
    }
  }
  line += '\n';
  fwrite(line.data(), 1, line.size(), stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long options = 0;
  unsigned long max_depth = base::kJsonMaxReadDepth;
  std::vector<std::string> inputs;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.starts_with("--options=")) {
      if (!ParseNumber(arg.substr(10), &options) || options > 0xFFFFFFFFul) {
        fputs(kUsage, stderr);
        return 2;
      }
    } else if (!options_done && arg.starts_with("--max-depth=")) {
      if (!ParseNumber(arg.substr(12), &max_depth) || max_depth > base::kJsonMaxReadDepth) {
        fprintf(stderr, "json_check: the depth limit is at most %zu\n", base::kJsonMaxReadDepth);
        return 2;
      }
    } else if (!options_done && arg.size() > 1 && arg[0] == '-' && arg != "-") {
      fputs(kUsage, stderr);
      return 2;
    } else {
      inputs.emplace_back(arg);
    }
  }
  if (inputs.empty())
    inputs.emplace_back("-");

  bool all_read = true;
  for (const std::string& input : inputs) {
    if (!CheckInput(input, inputs.size() > 1, static_cast<int>(options),
                    static_cast<size_t>(max_depth)))
      all_read = false;
  }
  return all_read ? 0 : 1;
}
