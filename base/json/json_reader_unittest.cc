/*
 * Tests JsonReader through its public calls. The tests cover option values, number typing and
 * precision, literals, containers, string decoding and its failures, comments, the byte-order
 * mark, depth limits and ReadWithError. Many tables compare compact JsonWriter output, so
 * dictionaries show up in sorted key order. Random number texts are checked bit for bit against
 * TextToDouble from number_conversions.h.
 */
#include "base/json/json_reader.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "base/json/json_writer.h"
#include "base/strings/number_conversions.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// The compact JSON text of a read value, or "(failed)".
std::string ReadAsJson(std::string_view input, int options = 0) {
  std::optional<Value> value = JsonReader::Read(input, options);
  if (!value)
    return "(failed)";
  std::string text;
  // The writer is given the reader's own depth limit, so any value the reader accepts can also be
  // written.
  EXPECT_TRUE(JsonWriter::Write(*value, &text, kJsonMaxReadDepth)) << input;
  return text;
}

// Pins the option values callers rely on. 44 is 0x04 | 0x08 | 0x20.
TEST(JsonReaderTest, OptionBits) {
  EXPECT_EQ(0x01, kAllowTrailingCommas);
  EXPECT_EQ(0x02, kReplaceInvalidCharacters);
  EXPECT_EQ(0x04, kAllowComments);
  EXPECT_EQ(0x08, kAllowControlCharacters);
  EXPECT_EQ(0x10, kAllowVerticalTabEscape);
  EXPECT_EQ(0x20, kAllowHexEscapes);
  EXPECT_EQ(44, kJsonCallerOptions);
  EXPECT_EQ(200u, kJsonMaxReadDepth);
}

// Integers within the 32-bit signed range stay kInteger. One step beyond, such as 2147483648,
// becomes kDouble. Any fraction or exponent makes a double, even "1.0" and "0.000". "1e-400"
// underflows to 0.0 rather than failing, unlike "1e400".
TEST(JsonReaderTest, Numbers) {
  struct Case {
    std::string_view input;
    ValueKind kind;
    double value;
  };
  const Case kCases[] = {
      {"0", ValueKind::kInteger, 0},
      {"-12", ValueKind::kInteger, -12},
      {"123456789", ValueKind::kInteger, 123456789},
      {"-999999999", ValueKind::kInteger, -999999999},
      {"2147483647", ValueKind::kInteger, 2147483647.0},
      {"-2147483648", ValueKind::kInteger, -2147483648.0},
      {"2147483648", ValueKind::kDouble, 2147483648.0},
      {"-2147483649", ValueKind::kDouble, -2147483649.0},
      {"1.0", ValueKind::kDouble, 1.0},
      {"1E2", ValueKind::kDouble, 100.0},
      {"1e+2", ValueKind::kDouble, 100.0},
      {"25e-1", ValueKind::kDouble, 2.5},
      {"0.000", ValueKind::kDouble, 0.0},
      {"1.00000000000000000001", ValueKind::kDouble, 1.0},
      {"1e-400", ValueKind::kDouble, 0.0},
      {"1.7976931348623157e308", ValueKind::kDouble, 1.7976931348623157e308},
  };
  for (const Case& c : kCases) {
    std::optional<Value> value = JsonReader::Read(c.input, 0);
    ASSERT_TRUE(value.has_value()) << c.input;
    EXPECT_EQ(c.kind, value->kind()) << c.input;
    EXPECT_EQ(c.value, value->GetDouble()) << c.input;
  }
}

// Every number text reads as the decimal parser of number_conversions.h
// reads it, to the last bit, near the limits of the double range too.
TEST(JsonReaderTest, DoublesMatchTheDecimalParser) {
  // Fixed texts first; 20000 random texts are appended below.
  std::vector<std::string> texts = {
      "2.2250738585072011e-308",
      "2.2250738585072014e-308",
      "4.9406564584124654e-324",
      "2.4703282292062327e-324",
      "2.4703282292062328e-324",
      "1e-330",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.7976931348623159e308",
      "9007199254740993",
      "9007199254740993.0",
      "0.1",
      "-0e-999",
      "123456789012345678901234567890e-30",
  };
  // A fixed seed, so every run tests the same texts.
  std::mt19937_64 random(20240611);
  // Generates `count` random digits. The first digit is 1 to 9 unless a leading zero is allowed,
  // so longer integer parts never take the leading zero that the reader refuses.
  auto digits = [&random](size_t count, bool leading_zero_allowed) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      const bool nonzero = i == 0 && !leading_zero_allowed;
      text += static_cast<char>('0' + (nonzero ? 1 + random() % 9 : random() % 10));
    }
    return text;
  };
  // Each text has an optional '-', 1 to 20 integer digits, an optional fraction of 1 to 20 digits,
  // and an optional exponent with e or E, an optional sign and a value from 0 to 339.
  for (int i = 0; i < 20000; ++i) {
    std::string text = random() % 2 ? "-" : "";
    const size_t integer_digits = 1 + random() % 20;
    text += integer_digits == 1 ? digits(1, true) : digits(integer_digits, false);
    if (random() % 2)
      text += "." + digits(1 + random() % 20, true);
    if (random() % 2) {
      text += random() % 2 ? "e" : "E";
      text += random() % 3 == 0 ? "" : (random() % 2 ? "+" : "-");
      text += std::to_string(random() % 340);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double expected = 0;
    // TextToDouble decides whether the reader must succeed: both must fail on texts such as
    // exponents that overflow.
    const bool representable = TextToDouble(text, &expected);
    std::optional<Value> value = JsonReader::Read(text, 0);
    ASSERT_EQ(representable, value.has_value()) << text;
    if (!value)
      continue;
    // Integers are compared by value. Doubles are compared by bit pattern, so a sign or last-bit
    // difference fails.
    if (value->kind() == ValueKind::kInteger)
      EXPECT_EQ(expected, value->GetDouble()) << text;
    else
      EXPECT_EQ(std::bit_cast<uint64_t>(expected), std::bit_cast<uint64_t>(value->GetDouble()))
          << text;
  }
}

// Negative zero keeps its sign by becoming a double, both at the root and inside a list. Plain "0"
// stays an integer.
TEST(JsonReaderTest, NegativeZeroIsADouble) {
  for (std::string_view input : {"-0", "-0.0", "-0e5", "[-0]"}) {
    std::optional<Value> value = JsonReader::Read(input, 0);
    ASSERT_TRUE(value.has_value()) << input;
    const Value& number = value->kind() == ValueKind::kList ? value->AsList()[0] : *value;
    ASSERT_EQ(ValueKind::kDouble, number.kind()) << input;
    EXPECT_TRUE(std::signbit(number.GetDouble())) << input;
  }
  std::optional<Value> zero = JsonReader::Read("0", 0);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(ValueKind::kInteger, zero->kind());
}

TEST(JsonReaderTest, MalformedNumbersFail) {
  for (std::string_view input : {"01", "-01", "1.", ".5", "+1", "1e", "1e+", "1e400", "-1e400",
                                 "0x10", "1.5.5", "--1", "- 1", "Infinity", "NaN", "1 2"}) {
    EXPECT_FALSE(JsonReader::Read(input, 0).has_value()) << input;
  }
}

// Literals are case-sensitive and must be whole words: "truex" and "[truefalse]" fail.
TEST(JsonReaderTest, Literals) {
  EXPECT_EQ("true", ReadAsJson("true"));
  EXPECT_EQ("false", ReadAsJson(" false "));
  EXPECT_EQ("null", ReadAsJson("\r\n\tnull"));
  EXPECT_EQ("[true,false,null]", ReadAsJson("[true,false,null]"));
  for (std::string_view input : {"True", "nul", "fals", "truex", "nulll", "[truefalse]"})
    EXPECT_EQ("(failed)", ReadAsJson(input)) << input;
}

// Output is key-sorted. With duplicate keys, the last value wins and it takes the place of earlier
// ones. Keys are compared after escapes are decoded and ordered as unsigned bytes.
TEST(JsonReaderTest, Containers) {
  struct Case {
    std::string_view input;
    int options;
    std::string_view expected;
  };
  const Case kCases[] = {
      {"[]", 0, "[]"},
      {"{}", 0, "{}"},
      {" [ 1 , [ ] , { } ] ", 0, "[1,[],{}]"},
      {"{\"b\":1,\"a\":[2,{\"d\":null,\"c\":true}]}", 0,
       "{\"a\":[2,{\"c\":true,\"d\":null}],\"b\":1}"},
      // The last of equal keys wins, wherever they stand.
      {"{\"a\":1,\"a\":2}", 0, "{\"a\":2}"},
      {"{\"b\":1,\"a\":2,\"b\":3,\"a\":4,\"c\":5}", 0, "{\"a\":4,\"b\":3,\"c\":5}"},
      {"{\"a\":{\"x\":1},\"a\":{\"y\":2}}", 0, "{\"a\":{\"y\":2}}"},
      // Escaped and plain keys meet in one order.
      {"{\"\\u0062\":1,\"a\":2,\"\\u0061\":3}", 0, "{\"a\":3,\"b\":1}"},
      // Keys sort as unsigned bytes: a non-ASCII key comes after "z".
      {"{\"\xC3\xA9\":1,\"z\":2,\"\":3}", 0, "{\"\":3,\"z\":2,\"\xC3\xA9\":1}"},
      {"[1,]", kAllowTrailingCommas, "[1]"},
      {"{\"a\":1,}", kAllowTrailingCommas, "{\"a\":1}"},
      {"[[1,],]", kAllowTrailingCommas, "[[1]]"},
      {"[1,]", 0, "(failed)"},
      {"[,]", kAllowTrailingCommas, "(failed)"},
      {"{\"a\" : 1 , \"b\" : 2 }", 0, "{\"a\":1,\"b\":2}"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, ReadAsJson(c.input, c.options)) << c.input;
}

// Checks the entry count directly, so a duplicate cannot hide as an extra entry.
TEST(JsonReaderTest, DuplicateKeyKeepsOneEntry) {
  std::optional<Value> value = JsonReader::Read("{\"a\":1,\"b\":0,\"a\":2}", 0);
  ASSERT_TRUE(value.has_value());
  const ValueDictionary& dictionary = value->AsDictionary();
  EXPECT_EQ(2u, dictionary.size());
  EXPECT_EQ(2, dictionary.FindInteger("a"));
}

TEST(JsonReaderTest, StringContents) {
  struct Case {
    std::string_view input;
    int options;
    std::string_view expected;
  };
  using namespace std::string_view_literals;
  // The sv literals keep embedded NULs in the expected text. Split literals such as "\"a\xFF"
  // "b\"" stop C++ from reading 'b' as one more hex digit of the escape. A \x escape becomes UTF-8
  // for its code point, so "\\xE9" gives two bytes. One truncated sequence gives one replacement
  // character, while the three-byte case gives three.
  const Case kCases[] = {
      {"\"\"", 0, ""},
      {"\"plain ascii text\"", 0, "plain ascii text"},
      {"\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\"", 0, "\" \\ / \b \f \n \r \t"},
      {"\"\\u0041\\u00e9\\u20AC\"", 0, "A\xC3\xA9\xE2\x82\xAC"},
      {"\"\\uD83D\\uDE00\"", 0, "\xF0\x9F\x98\x80"},
      {"\"\\u0000\"", 0, "\0"sv},
      {"\"a\\u0000b\"", 0, "a\0b"sv},
      {"\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\"", 0, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\"\xEF\xBF\xBF\"", 0, "\xEF\xBF\xBF"},
      // The callers' options.
      {"\"a\tb\"", kJsonCallerOptions, "a\tb"},
      {"\"a\0b\""sv, kJsonCallerOptions, "a\0b"sv},
      {"\"\\x41\\x4a\\x7E\"", kJsonCallerOptions, "AJ~"},
      {"\"\\xE9\\x00\"", kJsonCallerOptions, "\xC3\xA9\0"sv},
      {"\"\\v\"", kAllowVerticalTabEscape, "\v"},
      // Replacement of invalid text.
      {"\"a\xFF"
       "b\"",
       kReplaceInvalidCharacters,
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xE2\x82\"", kReplaceInvalidCharacters, "\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", kReplaceInvalidCharacters, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\\uD83D\"", kReplaceInvalidCharacters, "\xEF\xBF\xBD"},
      {"\"\\uDE00x\"", kReplaceInvalidCharacters, "\xEF\xBF\xBDx"},
      // A lead followed by an escape that is not a trail: both escapes are
      // taken as one unpaired surrogate.
      {"\"\\uD83D\\u0041\"", kReplaceInvalidCharacters, "\xEF\xBF\xBD"},
      {"\"\\uD83D\\uD83D\\uDE00\"", kReplaceInvalidCharacters, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : kCases) {
    std::optional<Value> value = JsonReader::Read(c.input, c.options);
    ASSERT_TRUE(value.has_value()) << c.input;
    ASSERT_EQ(ValueKind::kString, value->kind()) << c.input;
    EXPECT_EQ(c.expected, value->AsString()) << c.input;
  }
}

TEST(JsonReaderTest, InvalidStringsFail) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view input;
    int options;
  };
  const Case kCases[] = {
      {"\"a\tb\"", 0},
      {"\"\\v\"", kJsonCallerOptions},
      {"\"\\x4\"", kJsonCallerOptions},
      {"\"\\xG0\"", kJsonCallerOptions},
      {"\"\\uD83D\"", kJsonCallerOptions},
      {"\"\\uDE00\"", 0},
      {"\"\\u00G0\"", kReplaceInvalidCharacters},
      {"\"\xFF\"", kJsonCallerOptions},
      {"\"\xF4\x90\x80\x80\"", 0},
      {"\"\\a\"", kJsonCallerOptions},
      {"\"\\U0041\"", 0},
      {"\"abc", kJsonCallerOptions},
      {"'a'", kJsonCallerOptions},
  };
  for (const Case& c : kCases)
    EXPECT_FALSE(JsonReader::Read(c.input, c.options).has_value()) << c.input;
}

// Every kind of special byte at every offset of a longer string, so that
// word-at-a-time scanning cannot step over one.
TEST(JsonReaderTest, SpecialBytesAtEveryOffset) {
  struct Special {
    std::string_view raw;
    int options;
    std::string_view expected;
  };
  // Each special has its raw text inside the string, the option it needs and its decoded text.
  const Special kSpecials[] = {
      {"\\n", 0, "\n"},
      {"\\\"", 0, "\""},
      {"\t", kAllowControlCharacters, "\t"},
      {"\xC3\xA9", 0, "\xC3\xA9"},
      {"\xFF", kReplaceInvalidCharacters, "\xEF\xBF\xBD"},
  };
  for (const Special& special : kSpecials) {
    // The special moves over offsets 0 to 23 behind 'a's, followed by 20 'b's, so it falls at
    // every position within a word.
    for (size_t offset = 0; offset < 24; ++offset) {
      const std::string head(offset, 'a');
      const std::string tail(20, 'b');
      const std::string input = "\"" + head + std::string(special.raw) + tail + "\"";
      std::optional<Value> value = JsonReader::Read(input, special.options);
      ASSERT_TRUE(value.has_value()) << input;
      EXPECT_EQ(head + std::string(special.expected) + tail, value->AsString()) << input;

      // Without its option the special byte fails the read.
      if (special.options != 0) {
        EXPECT_FALSE(JsonReader::Read(input, 0).has_value()) << input;
      }
    }
  }
  // The closing quote may stand at any offset too.
  for (size_t length = 0; length < 24; ++length) {
    const std::string text(length, 'x');
    std::optional<Value> value = JsonReader::Read("[\"" + text + "\",1]", 0);
    ASSERT_TRUE(value.has_value()) << length;
    EXPECT_EQ(text, value->AsList()[0].AsString());
  }
}

TEST(JsonReaderTest, Comments) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case kCases[] = {
      {"/* a */ [1, /* b */ 2 // c\n, 3] // d", "[1,2,3]"},
      {"{\"a\" /* x */ : /* y */ 1}", "{\"a\":1}"},
      {"// only a comment\n\"x\"", "\"x\""},
      // A block comment left open after a value ends the text.
      {"[1] /* open", "[1]"},
      {"1 // no line break", "1"},
      // The '*' of "/*" does not close the comment.
      {"/*/ 1 */ 2", "2"},
      {"/**/3", "3"},
      {"[1,/x]", "(failed)"},
      {"/* never closed", "(failed)"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, ReadAsJson(c.input, kAllowComments)) << c.input;
  EXPECT_EQ("(failed)", ReadAsJson("[1] // c", 0));
}

// The callers' options do not include trailing commas, \v or replacement of bad UTF-8. Unknown
// bits such as 0x40 and 0x1000 change nothing.
TEST(JsonReaderTest, CallerOptionsRefuseWhatTheyDoNotAllow) {
  EXPECT_EQ("(failed)", ReadAsJson("[1,]", kJsonCallerOptions));
  EXPECT_EQ("(failed)", ReadAsJson("\"\\v\"", kJsonCallerOptions));
  EXPECT_EQ("(failed)", ReadAsJson("\"\xC3\"", kJsonCallerOptions));
  // Unknown bits are ignored.
  EXPECT_EQ("[1]", ReadAsJson("[1]", 0x40 | 0x1000));
}

// Only one full mark at the very start is skipped. A mark with nothing after it fails for want of
// a value.
TEST(JsonReaderTest, ByteOrderMark) {
  EXPECT_EQ("{\"a\":1}", ReadAsJson("\xEF\xBB\xBF{\"a\":1}"));
  EXPECT_EQ("(failed)", ReadAsJson("\xEF\xBB\xBF"));
  EXPECT_EQ("(failed)", ReadAsJson("\xEF\xBB"));
  // Only one mark, and only at the start.
  EXPECT_EQ("(failed)", ReadAsJson("\xEF\xBB\xBF\xEF\xBB\xBF{}"));
  EXPECT_EQ("(failed)", ReadAsJson(" \xEF\xBB\xBF{}"));
}

// A limit of n admits n - 1 nested containers: 3 admits "[[1]]" and 2 does not. A limit of 0 still
// admits a scalar but refuses any container.
TEST(JsonReaderTest, Depth) {
  const std::string deepest = std::string(199, '[') + std::string(199, ']');
  EXPECT_TRUE(JsonReader::Read(deepest, 0).has_value());
  EXPECT_FALSE(JsonReader::Read("[" + deepest + "]", 0).has_value());
  EXPECT_TRUE(JsonReader::Read("[[1]]", 0, 3).has_value());
  EXPECT_FALSE(JsonReader::Read("[[1]]", 0, 2).has_value());
  EXPECT_TRUE(JsonReader::Read("1", 0, 0).has_value());
  EXPECT_FALSE(JsonReader::Read("[]", 0, 0).has_value());
}

TEST(JsonReaderDeathTest, DepthAboveTheLimitStops) {
  // 201 is one above kJsonMaxReadDepth.
  EXPECT_DEATH(JsonReader::Read("1", 0, 201), "");
}

TEST(JsonReaderTest, ReadWithError) {
  JsonReadResult good = JsonReader::ReadWithError("{\"a\": [1, 2]}", 0);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(2u, good->AsDictionary().FindList("a")->size());

  JsonReadResult empty = JsonReader::ReadWithError("", 0);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ("Line: 1, column: 1, Unexpected token.", empty.error().message);
  EXPECT_EQ(1, empty.error().line);
  EXPECT_EQ(1, empty.error().column);

  JsonReadResult bad =
      JsonReader::ReadWithError("{\n  \"a\": 1,\n  \"b\": [1 2]\n}", kJsonCallerOptions);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ("Line: 3, column: 11, Syntax error.", bad.error().message);
  EXPECT_EQ(3, bad.error().line);
  EXPECT_EQ(11, bad.error().column);

  // The depth limit is always 200.
  JsonReadResult deep = JsonReader::ReadWithError(std::string(200, '['), 0);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ("Line: 1, column: 200, Too much nesting.", deep.error().message);
}

// Each accessor CHECKs the side the result holds and stops the process on the wrong one.
TEST(JsonReadResultDeathTest, WrongSideStops) {
  JsonReadResult good = JsonReader::ReadWithError("1", 0);
  EXPECT_DEATH(good.error(), "");
  JsonReadResult bad = JsonReader::ReadWithError("x", 0);
  EXPECT_DEATH(bad.value(), "");
}

}  // namespace
}  // namespace base
