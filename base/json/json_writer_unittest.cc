/*
 * Checks JsonWriter's text against exact expected strings for compact and pretty layouts, scalars,
 * doubles, nesting limits and Binary values, and checks AppendValueAsJson. A few small builders
 * make the value trees, and WriteOrDie writes with depth limit 200, the highest allowed. Double
 * layout is checked twice: by hand-picked cases at the layout boundaries, and by comparing against
 * FormatDecimal over many random doubles. Failed writes are checked for the partial text they
 * leave, since callers such as AppendValueAsJson keep that text.
 */
#include "base/json/json_writer.h"

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/strings/number_conversions.h"

#include "gtest/gtest.h"

namespace base {
namespace {

// {"a": 1, "b": [1, 2], "c": {"d": true}}
Value SampleDictionary() {
  ValueDictionary root;
  root.SetInteger("a", 1);
  ValueList list;
  list.Append(Value(1));
  list.Append(Value(2));
  root.SetList("b", std::move(list));
  // The dotted path makes "c" a dictionary holding "d", as the expected text {"c":{"d":true}}
  // below shows.
  root.SetByDottedPath("c.d", Value(true));
  return Value(std::move(root));
}

// `levels` lists nested inside each other, the innermost empty.
Value NestedLists(int levels) {
  // Starts from one empty list and wraps it once per pass, so NestedLists(199) is 199 lists deep;
  // a `levels` of 1 or less gives the single empty list.
  Value value(ValueKind::kList);
  for (int i = 1; i < levels; ++i) {
    ValueList outer;
    outer.Append(std::move(value));
    value = Value(std::move(outer));
  }
  return value;
}

// Uses EXPECT rather than ASSERT, so a failed write is recorded and the caller still compares
// whatever partial text was left.
std::string WriteOrDie(const Value& value, uint32_t options) {
  std::string json;
  EXPECT_TRUE(JsonWriter::WriteWithOptions(value, options, &json, 200));
  return json;
}

TEST(JsonWriterTest, CompactAndPrettyForms) {
  const Value sample = SampleDictionary();
  std::string json;
  EXPECT_TRUE(JsonWriter::Write(sample, &json, 200));
  EXPECT_EQ(R"({"a":1,"b":[1,2],"c":{"d":true}})", json);

  // Members get a line each, indented three spaces per level, while the list "b" stays on one line
  // with a blank inside each bracket.
  EXPECT_EQ(
      "{\r\n"
      "   \"a\": 1,\r\n"
      "   \"b\": [ 1, 2 ],\r\n"
      "   \"c\": {\r\n"
      "      \"d\": true\r\n"
      "   }\r\n"
      "}\r\n",
      WriteOrDie(sample, kPrettyPrint));
}

TEST(JsonWriterTest, PrettyEmptyContainersAndListsThatDoNotIndent) {
  ValueDictionary nested_empty;
  nested_empty.SetDictionary("e", ValueDictionary());
  ValueList list_of_dictionary;
  list_of_dictionary.Append(SampleDictionary().TakeDictionary());
  ValueDictionary list_in_dictionary;
  list_in_dictionary.SetList("l", list_of_dictionary.Clone());

  struct Case {
    const char* name;
    Value value;
    const char* expected;
  };
  // An empty dictionary still gets the line break after '{' and the level-0 indent before '}',
  // giving "{\r\n}". An empty list gets the blank after '[' and the one before ']', giving "[  ]".
  // WriteList passes its own indent level to its elements, so the dictionary inside "l" (level 1)
  // indents its members to level 2, six spaces.
  const Case kCases[] = {
      {"empty dictionary", Value(ValueKind::kDictionary), "{\r\n}\r\n"},
      {"nested empty dictionary", Value(std::move(nested_empty)),
       "{\r\n   \"e\": {\r\n   }\r\n}\r\n"},
      {"empty list", Value(ValueKind::kList), "[  ]\r\n"},
      {"dictionary in list", Value(std::move(list_of_dictionary)),
       "[ {\r\n"
       "   \"a\": 1,\r\n"
       "   \"b\": [ 1, 2 ],\r\n"
       "   \"c\": {\r\n"
       "      \"d\": true\r\n"
       "   }\r\n"
       "} ]\r\n"},
      {"dictionary in list in dictionary", Value(std::move(list_in_dictionary)),
       "{\r\n"
       "   \"l\": [ {\r\n"
       "      \"a\": 1,\r\n"
       "      \"b\": [ 1, 2 ],\r\n"
       "      \"c\": {\r\n"
       "         \"d\": true\r\n"
       "      }\r\n"
       "   } ]\r\n"
       "}\r\n"},
      {"scalar", Value("x"), "\"x\"\r\n"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, WriteOrDie(c.value, kPrettyPrint)) << c.name;
}

TEST(JsonWriterTest, Scalars) {
  struct Case {
    Value value;
    const char* expected;
  };
  const Case kCases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(0), "0"},
      {Value(std::numeric_limits<int>::min()), "-2147483648"},
      {Value(std::numeric_limits<int>::max()), "2147483647"},
      {Value(""), "\"\""},
      {Value("a\"b</c>\xFF"), "\"a\\\"b\\u003C/c>\xEF\xBF\xBD\""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, WriteOrDie(c.value, 0)) << c.expected;

  // Keys are escaped like strings.
  ValueDictionary dictionary;
  dictionary.SetInteger("<\n", 1);
  // Keys go through EscapeJsonString just like string values.
  EXPECT_EQ("{\"\\u003C\\n\":1}", WriteOrDie(Value(std::move(dictionary)), 0));
}

TEST(JsonWriterTest, Doubles) {
  struct Case {
    double value;
    const char* plain;
    const char* integral;  // with kWriteIntegralDoublesAsIntegers
  };
  // The layout switches on the first digit's exponent e. For 123456789012.0, e is 11, so the text
  // stays plain and ".0" is added; for 1e12, e is 12, so it becomes "1e+12". For 1e-6, e is -6, so
  // the text is "0." plus five zeros plus "1"; 1e-7 goes to scientific. With the integral option,
  // -0.0 equals its floor and casts to 0, giving "0". 2^63 lies above kInt64HighestAsDouble and
  // stays scientific, while -2^63 equals the lowest bound and is written as an integer.
  const Case kCases[] = {
      {1.0, "1.0", "1"},
      {0.1, "0.1", "0.1"},
      {-1.5, "-1.5", "-1.5"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
      {100.0, "100.0", "100"},
      {1e11, "100000000000.0", "100000000000"},
      {123456789012.0, "123456789012.0", "123456789012"},
      {1e12, "1e+12", "1000000000000"},
      {1.5e12, "1.5e+12", "1500000000000"},
      {1e-6, "0.000001", "0.000001"},
      {1e-7, "1e-7", "1e-7"},
      {-1.5e-7, "-1.5e-7", "-1.5e-7"},
      {-0.0, "-0.0", "0"},
      {0.0, "0.0", "0"},
      {1e20, "1e+20", "1e+20"},
      {1e21, "1e+21", "1e+21"},
      {9223372036854774784.0, "9.223372036854775e+18", "9223372036854774784"},
      {9223372036854775808.0, "9.223372036854776e+18", "9.223372036854776e+18"},
      {-9223372036854775808.0, "-9.223372036854776e+18", "-9223372036854775808"},
      {-9223372036854777856.0, "-9.223372036854778e+18", "-9.223372036854778e+18"},
      {1e300, "1e+300", "1e+300"},
      {std::numeric_limits<double>::denorm_min(), "5e-324", "5e-324"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.plain, WriteOrDie(Value(c.value), 0)) << c.plain;
    EXPECT_EQ(c.integral, WriteOrDie(Value(c.value), kWriteIntegralDoublesAsIntegers)) << c.plain;
  }
}

// The writer lays out its own shortest digits; they must be FormatDecimal's
// text (plus ".0" where that has no '.' or exponent) for every double.
TEST(JsonWriterTest, DoublesMatchFormatDecimal) {
  // A fixed seed makes the sampled doubles the same on every run.
  std::mt19937_64 random(20261214);
  std::vector<double> values;
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns reach every exponent and subnormals; NaN and infinity are dropped
    // because the writer only lays out finite values.
    const double value = std::bit_cast<double>(static_cast<uint64_t>(random()));
    if (std::isfinite(value))
      values.push_back(value);
  }
  // Short decimals and integers of every size, where the layout rules switch.
  for (int i = 0; i < 20000; ++i) {
    // Scales run from 10^-20 to 10^19, crossing both layout switches at e = -6 and e = 11;
    // dividing by 8 gives exactly representable fractions.
    const double scale = std::pow(10.0, static_cast<int>(random() % 40) - 20);
    values.push_back(static_cast<double>(random() % 100000) * scale);
    values.push_back(-static_cast<double>(random() % 1000) / 8.0);
  }
  for (double value : values) {
    std::string expected = FormatDecimal(value);
    if (expected.find_first_of(".e") == std::string::npos)
      expected += ".0";
    // ASSERT stops at the first mismatch instead of reporting thousands of them.
    ASSERT_EQ(expected, WriteOrDie(Value(value), 0)) << expected;
  }
}

TEST(JsonWriterTest, NestingLimit) {
  std::string json;
  EXPECT_TRUE(JsonWriter::Write(NestedLists(199), &json, 200));
  // Each list raises current_depth_, and the write fails once the depth reaches max_depth, so 199
  // levels fit under 200.
  EXPECT_EQ(std::string(199, '[') + std::string(199, ']'), json);

  // The 200th list is left out whole; the lists around it are closed.
  EXPECT_FALSE(JsonWriter::Write(NestedLists(200), &json, 200));
  EXPECT_EQ(std::string(199, '[') + std::string(199, ']'), json);

  ValueDictionary outer;
  outer.SetList("a", ValueList());
  outer.SetInteger("b", 2);
  const Value dictionary(std::move(outer));
  // With limit 1 the outer dictionary itself reaches depth 1, so not even '{' is written.
  EXPECT_FALSE(JsonWriter::Write(dictionary, &json, 1));
  EXPECT_EQ("", json);
  EXPECT_FALSE(JsonWriter::Write(dictionary, &json, 2));
  // With limit 2 the dictionary fits but the list at depth 2 does not, so "a": is left with no
  // value while "b" is still written.
  EXPECT_EQ(R"({"a":,"b":2})", json);
  EXPECT_TRUE(JsonWriter::Write(dictionary, &json, 3));
  EXPECT_EQ(R"({"a":[],"b":2})", json);

  // Scalars have no depth.
  EXPECT_TRUE(JsonWriter::Write(Value(1), &json, 0));
  // Scalars never touch current_depth_, so a limit of 0 still succeeds.
  EXPECT_EQ("1", json);

  // A failed pretty write still ends its text with a line break.
  EXPECT_FALSE(JsonWriter::WriteWithOptions(dictionary, kPrettyPrint, &json, 2));
  // WriteWithOptions appends CR LF after a pretty write whatever its result.
  EXPECT_EQ("{\r\n   \"a\": ,\r\n   \"b\": 2\r\n}\r\n", json);

  // 201 exceeds kJsonWriterMaxDepthLimit, so the CHECK stops the process.
  EXPECT_DEATH(JsonWriter::Write(Value(1), &json, 201), "");
}

TEST(JsonWriterTest, BinaryValues) {
  ValueDictionary members;
  members.SetInteger("a", 1);
  members.Set("b", Value(ValueKind::kBinary));
  members.SetInteger("c", 2);
  ValueList elements;
  elements.Append(Value(ValueKind::kBinary));
  elements.Append(Value(1));
  elements.Append(Value(ValueKind::kBinary));
  elements.Append(Value(2));
  ValueDictionary only_binary;
  only_binary.Set("b", Value(ValueKind::kBinary));

  struct Case {
    const char* name;
    Value value;
    uint32_t options;
    bool result;
    const char* expected;
  };
  // Without kSkipBinaryValues the key and ':' are already written when the Binary value fails, and
  // list elements leave bare commas. With the option the value is skipped before any comma is
  // written, so `first` stays true and a dictionary holding only Binary values pretty-prints as an
  // empty one. A Binary root returns the option's value and writes nothing.
  const Case kCases[] = {
      {"dictionary", Value(members.Clone()), 0, false, R"({"a":1,"b":,"c":2})"},
      {"dictionary skipped", Value(members.Clone()), kSkipBinaryValues, true, R"({"a":1,"c":2})"},
      {"list", Value(elements.Clone()), 0, false, "[,1,,2]"},
      {"list skipped", Value(elements.Clone()), kSkipBinaryValues, true, "[1,2]"},
      {"list skipped pretty", Value(elements.Clone()), kSkipBinaryValues | kPrettyPrint, true,
       "[ 1, 2 ]\r\n"},
      {"only binary skipped pretty", Value(std::move(only_binary)),
       kSkipBinaryValues | kPrettyPrint, true, "{\r\n}\r\n"},
      {"root", Value(ValueKind::kBinary), 0, false, ""},
      {"root skipped", Value(ValueKind::kBinary), kSkipBinaryValues, true, ""},
  };
  for (const Case& c : kCases) {
    std::string json;
    EXPECT_EQ(c.result, JsonWriter::WriteWithOptions(c.value, c.options, &json, 200)) << c.name;
    EXPECT_EQ(c.expected, json) << c.name;
  }
}

TEST(JsonWriterTest, OutputIsReplacedAndReserved) {
  std::string json = "old text";
  EXPECT_TRUE(JsonWriter::Write(Value(1), &json, 200));
  EXPECT_EQ("1", json);
  // The string is cleared, then reserved to at least 1024 because its capacity was smaller.
  EXPECT_GE(json.capacity(), 1024u);
}

TEST(AppendValueAsJsonTest, AppendsWhateverWasWritten) {
  struct Case {
    const char* name;
    Value value;
    std::string expected;
  };
  // AppendValueAsJson ignores Write's result. A Binary root appends nothing, and 201 nested lists
  // append the 199 levels that fit under the limit of 200; only None is special-cased, to "{}".
  const Case kCases[] = {
      {"none", Value(), "{}"},
      {"integer", Value(5), "5"},
      {"dictionary", SampleDictionary(), R"({"a":1,"b":[1,2],"c":{"d":true}})"},
      {"binary", Value(ValueKind::kBinary), ""},
      {"too deep", NestedLists(201), std::string(199, '[') + std::string(199, ']')},
  };
  for (const Case& c : kCases) {
    std::string out = "arg=";
    AppendValueAsJson(c.value, &out);
    EXPECT_EQ("arg=" + c.expected, out) << c.name;
  }
}

}  // namespace
}  // namespace base
