#include "base/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "base/check.h"
#include "base/json/string_escape.h"
#include "base/strings/number_conversions.h"

namespace base {

namespace {

constexpr char kPrettyLineBreak[] = "\r\n";
constexpr size_t kIndentWidth = 3;

// The range in which an integral double converts to int64_t exactly; the
// upper end is the largest double below 2^63.
constexpr double kInt64LowestAsDouble = -9223372036854775808.0;
constexpr double kInt64HighestAsDouble = 9223372036854774784.0;

template <typename Integer>
void AppendInteger(Integer value, std::string* out) {
  char buffer[24];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out->append(buffer, result.ptr);
}

// Appends the shortest text that reads back as `value` (finite), in the
// writer's layout: plain decimal when the first digit's exponent e lies in
// -6..11, else d.ddde±x; a text without '.' or exponent gets ".0". This is
// FormatDecimal's text plus that rule, built from std::to_chars' shortest
// digits, which are the same digits and several times faster to produce.
void AppendDoubleText(double value, std::string* out) {
  // "-d.ddddddddddddddddde-308" at most.
  char scientific[32];
  const std::to_chars_result result = std::to_chars(scientific, scientific + sizeof(scientific),
                                                    value, std::chars_format::scientific);
  CHECK(result.ec == std::errc());
  const char* p = scientific;
  char text[48];
  char* t = text;
  if (*p == '-')
    *t++ = *p++;
  // Digits without the point, then the exponent.
  char digits[20];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.')
      digits[count++] = *p;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p++ == '-';
  int exponent = 0;
  for (; p < result.ptr; ++p)
    exponent = exponent * 10 + (*p - '0');
  if (negative_exponent)
    exponent = -exponent;

  if (exponent < -6 || exponent > 11) {
    *t++ = digits[0];
    if (count > 1) {
      *t++ = '.';
      t = std::copy(digits + 1, digits + count, t);
    }
    *t++ = 'e';
    *t++ = exponent < 0 ? '-' : '+';
    t = std::to_chars(t, text + sizeof(text), exponent < 0 ? -exponent : exponent).ptr;
  } else if (exponent < 0) {
    *t++ = '0';
    *t++ = '.';
    t = std::fill_n(t, -exponent - 1, '0');
    t = std::copy(digits, digits + count, t);
  } else if (count <= exponent + 1) {
    t = std::copy(digits, digits + count, t);
    t = std::fill_n(t, exponent + 1 - count, '0');
    *t++ = '.';
    *t++ = '0';
  } else {
    t = std::copy(digits, digits + exponent + 1, t);
    *t++ = '.';
    t = std::copy(digits + exponent + 1, digits + count, t);
  }
  out->append(text, t);
}

}  // namespace

// static
bool JsonWriter::Write(ValueView node, std::string* json, size_t max_depth) {
  return WriteWithOptions(node, 0, json, max_depth);
}

// static
bool JsonWriter::WriteWithOptions(ValueView node,
                                  uint32_t options,
                                  std::string* json,
                                  size_t max_depth) {
  CHECK(max_depth <= kJsonWriterMaxDepthLimit);
  json->clear();
  if (json->capacity() < 1024)
    json->reserve(1024);

  JsonWriter writer(options, json, max_depth);
  const bool result = writer.BuildJsonString(node, 0);
  if (writer.pretty_print_)
    json->append(kPrettyLineBreak);
  return result;
}

JsonWriter::JsonWriter(uint32_t options, std::string* json, size_t max_depth)
    : skip_binary_values_(options & kSkipBinaryValues),
      integral_doubles_as_integers_(options & kWriteIntegralDoublesAsIntegers),
      pretty_print_(options & kPrettyPrint),
      json_string_(json),
      max_depth_(max_depth) {}

bool JsonWriter::BuildJsonString(ValueView node, size_t indent_level) {
  switch (node.kind()) {
    case ValueKind::kNone:
      json_string_->append("null", 4);
      return true;
    case ValueKind::kBoolean:
      if (node.AsBoolean())
        json_string_->append("true", 4);
      else
        json_string_->append("false", 5);
      return true;
    case ValueKind::kInteger:
      AppendInteger(node.AsInteger(), json_string_);
      return true;
    case ValueKind::kDouble:
      WriteDouble(node.AsDouble());
      return true;
    case ValueKind::kString:
      // Ill-formed UTF-8 is written as U+FFFD and does not fail the write.
      EscapeJsonString(node.AsString(), /*put_in_quotes=*/true, json_string_);
      return true;
    case ValueKind::kBinary:
      // No JSON form: written as nothing, and only acceptable when asked for.
      return skip_binary_values_;
    case ValueKind::kDictionary:
      return WriteDictionary(node.AsDictionary(), indent_level);
    case ValueKind::kList:
      return WriteList(node.AsList(), indent_level);
  }
  IMMEDIATE_CRASH();
}

bool JsonWriter::WriteDictionary(const ValueDictionary& dictionary, size_t indent_level) {
  if (++current_depth_ >= max_depth_) {
    --current_depth_;
    return false;
  }

  json_string_->push_back('{');
  if (pretty_print_)
    json_string_->append(kPrettyLineBreak);

  bool result = true;
  bool first = true;
  for (const auto& [key, value] : dictionary) {
    if (skip_binary_values_ && value.kind() == ValueKind::kBinary)
      continue;
    if (!first) {
      json_string_->push_back(',');
      if (pretty_print_)
        json_string_->append(kPrettyLineBreak);
    }
    first = false;
    if (pretty_print_)
      IndentLine(indent_level + 1);
    EscapeJsonString(key, /*put_in_quotes=*/true, json_string_);
    json_string_->push_back(':');
    if (pretty_print_)
      json_string_->push_back(' ');
    // A failed member keeps its key in the text; the others are still written.
    if (!BuildJsonString(value, indent_level + 1))
      result = false;
  }

  if (pretty_print_) {
    if (!first)
      json_string_->append(kPrettyLineBreak);
    IndentLine(indent_level);
  }
  json_string_->push_back('}');
  --current_depth_;
  return result;
}

bool JsonWriter::WriteList(const ValueList& list, size_t indent_level) {
  if (++current_depth_ >= max_depth_) {
    --current_depth_;
    return false;
  }

  json_string_->push_back('[');
  if (pretty_print_)
    json_string_->push_back(' ');

  bool result = true;
  bool first = true;
  for (const Value& element : list) {
    if (skip_binary_values_ && element.kind() == ValueKind::kBinary)
      continue;
    if (!first) {
      json_string_->push_back(',');
      if (pretty_print_)
        json_string_->push_back(' ');
    }
    first = false;
    // Lists stay on one line, so their elements keep the list's indent.
    if (!BuildJsonString(element, indent_level))
      result = false;
  }

  if (pretty_print_)
    json_string_->push_back(' ');
  json_string_->push_back(']');
  --current_depth_;
  return result;
}

void JsonWriter::WriteDouble(double value) {
  if (integral_doubles_as_integers_ && value == std::floor(value) &&
      value >= kInt64LowestAsDouble && value <= kInt64HighestAsDouble) {
    AppendInteger(static_cast<int64_t>(value), json_string_);
    return;
  }
  AppendDoubleText(value, json_string_);
}

void JsonWriter::IndentLine(size_t indent_level) {
  json_string_->append(indent_level * kIndentWidth, ' ');
}

void AppendValueAsJson(const Value& value, std::string* out) {
  if (value.kind() == ValueKind::kNone) {
    out->append("{}", 2);
    return;
  }
  std::string json;
  JsonWriter::Write(value, &json, kJsonWriterMaxDepthLimit);
  out->append(json);
}

}  // namespace base
