/*
 * Checks how JSONParser fails: for each bad input, the error code, line and column it reports, and
 * also the nesting limit, the message text, reuse of one parser and the extension-usage counter.
 * Most tests are tables of ErrorCase run through ExpectErrors. Columns are 1-based byte positions
 * on the current line, so "   " fails at column 4, one past its last byte. The counter is shared
 * by the whole process, so the extension tests compare readings taken before and after each parse
 * rather than absolute counts.
 */
#include "base/json/json_parser.h"

#include <string>
#include <string_view>

#include "base/json/json_reader.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Code = JsonReadErrorCode;

// One input that must fail: the option bits for the parser, then the code, line and column it must
// report.
struct ErrorCase {
  std::string_view input;
  int options;
  Code code;
  int line;
  int column;
};

// Each case gets a fresh parser, so no case depends on error state left by an earlier one. The
// quoted input is attached to every expectation, so a failure points to its row.
void ExpectErrors(const ErrorCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ErrorCase& c = cases[i];
    const std::string shown = "input \"" + std::string(c.input) + "\"";
    JSONParser parser(c.options);
    EXPECT_FALSE(parser.ReadDocument(c.input).has_value()) << shown;
    EXPECT_EQ(c.code, parser.error_code()) << shown;
    EXPECT_EQ(c.line, parser.error_line()) << shown;
    EXPECT_EQ(c.column, parser.error_column()) << shown;
  }
}

// A number followed by an unexpected byte reports kSyntaxError at that byte ("1 2" at column 3),
// while a literal or string followed by more data reports kUnexpectedDataAfterRoot. A misspelt
// literal fails at its first byte ("tru" at column 1). When input ends inside a container, the
// error falls one past the last byte ("[" at column 2).
TEST(JSONParserTest, StructureErrorsAndTheirPositions) {
  const ErrorCase kCases[] = {
      {"", 0, Code::kUnexpectedToken, 1, 1},
      {"   ", 0, Code::kUnexpectedToken, 1, 4},
      {"1 2", 0, Code::kSyntaxError, 1, 3},
      {"1x", 0, Code::kSyntaxError, 1, 2},
      {"true x", 0, Code::kUnexpectedDataAfterRoot, 1, 6},
      {"truex", 0, Code::kUnexpectedDataAfterRoot, 1, 5},
      {"\"a\" \"b\"", 0, Code::kUnexpectedDataAfterRoot, 1, 5},
      {"[truex]", 0, Code::kSyntaxError, 1, 6},
      {"tru", 0, Code::kSyntaxError, 1, 1},
      {"[nul]", 0, Code::kSyntaxError, 1, 2},
      {"x", 0, Code::kUnexpectedToken, 1, 1},
      {"]", 0, Code::kUnexpectedToken, 1, 1},
      {"[1,]", 0, Code::kTrailingComma, 1, 4},
      {"{\"a\":1,}", 0, Code::kTrailingComma, 1, 8},
      {"[,]", kAllowTrailingCommas, Code::kUnexpectedToken, 1, 2},
      {"[1,,]", kAllowTrailingCommas, Code::kUnexpectedToken, 1, 4},
      {"{,}", kAllowTrailingCommas, Code::kUnquotedDictionaryKey, 1, 2},
      {"{a:1}", 0, Code::kUnquotedDictionaryKey, 1, 2},
      {"{1:1}", 0, Code::kUnquotedDictionaryKey, 1, 2},
      {"{\"a\" 1}", 0, Code::kSyntaxError, 1, 6},
      {"{\"a\":1 \"b\":2}", 0, Code::kSyntaxError, 1, 8},
      {"{\"a\":}", 0, Code::kUnexpectedToken, 1, 6},
      {"{\"a\":1", 0, Code::kSyntaxError, 1, 7},
      {"[1 2]", 0, Code::kSyntaxError, 1, 4},
      {"[true false]", 0, Code::kSyntaxError, 1, 7},
      {"[1,2", 0, Code::kSyntaxError, 1, 5},
      {"[", 0, Code::kUnexpectedToken, 1, 2},
      {"{", 0, Code::kUnquotedDictionaryKey, 1, 2},
  };
  ExpectErrors(kCases, std::size(kCases));
}

TEST(JSONParserTest, StringErrorsAndTheirPositions) {
  const ErrorCase kCases[] = {
      {"\"abc", 0, Code::kSyntaxError, 1, 4},
      {"\"", 0, Code::kSyntaxError, 1, 1},
      {"[\"\\q\"]", 0, Code::kInvalidEscape, 1, 4},
      // A backslash at the very end: nothing is consumed.
      {"\"\\", 0, Code::kInvalidEscape, 1, 1},
      {"\"\\v\"", 0, Code::kInvalidEscape, 1, 3},
      {"\"\\x41\"", 0, Code::kInvalidEscape, 1, 3},
      {"\"\\x4G\"", kAllowHexEscapes, Code::kInvalidEscape, 1, 3},
      {"\"\\x4", kAllowHexEscapes, Code::kInvalidEscape, 1, 3},
      {"\"\\u12\"", 0, Code::kInvalidEscape, 1, 3},
      {"\"\\u12", 0, Code::kInvalidEscape, 1, 3},
      {"\"\\uD83D\"", 0, Code::kInvalidEscape, 1, 7},
      {"\"\\uDE00\"", 0, Code::kInvalidEscape, 1, 7},
      {"\"\\uD83D\\u0041\"", 0, Code::kInvalidEscape, 1, 13},
      // A second escape that cannot be read fails even when replacing.
      {"\"\\uD83D\\u00\"", kReplaceInvalidCharacters, Code::kInvalidEscape, 1, 7},
      {"\"a\x01\"", 0, Code::kUnsupportedEncoding, 1, 3},
      {"\"a\tb\"", 0, Code::kUnsupportedEncoding, 1, 3},
      {"\"\xFF\"", 0, Code::kUnsupportedEncoding, 1, 2},
      // Position on the last byte of the ill-formed sequence.
      {"\"\xE2\x82x\"", 0, Code::kUnsupportedEncoding, 1, 3},
      {"\"\xED\xA0\x80\"", 0, Code::kUnsupportedEncoding, 1, 2},
      {"\"\xC0\xAF\"", 0, Code::kUnsupportedEncoding, 1, 2},
  };
  ExpectErrors(kCases, std::size(kCases));
}

// Number errors stand one past the last byte consumed: "1." fails at column 3 and "1e400" at
// column 6. Texts that cannot start a number, such as ".5" and "+1", are kUnexpectedToken at
// column 1.
TEST(JSONParserTest, NumberErrorsAndTheirPositions) {
  const ErrorCase kCases[] = {
      {"01", 0, Code::kSyntaxError, 1, 3},
      {"-", 0, Code::kSyntaxError, 1, 2},
      {"-a", 0, Code::kSyntaxError, 1, 2},
      {"1.", 0, Code::kSyntaxError, 1, 3},
      {"1.e5", 0, Code::kSyntaxError, 1, 3},
      {"1e", 0, Code::kSyntaxError, 1, 3},
      {"1e+", 0, Code::kSyntaxError, 1, 4},
      {".5", 0, Code::kUnexpectedToken, 1, 1},
      {"+1", 0, Code::kUnexpectedToken, 1, 1},
      {"1e400", 0, Code::kNumberCannotBeRepresented, 1, 6},
      {"-1e400", 0, Code::kNumberCannotBeRepresented, 1, 7},
      // The error stands at the end of the number, not after the blank.
      {"[1e400 \n ]", 0, Code::kNumberCannotBeRepresented, 1, 7},
  };
  ExpectErrors(kCases, std::size(kCases));
}

TEST(JSONParserTest, LinesAndColumnsFollowLineBreaks) {
  const ErrorCase kCases[] = {
      {"[\n1,\r\n2,\r3 x]", 0, Code::kSyntaxError, 4, 3},
      // A number's look-ahead over a line break counts it once.
      {"[1\n,x]", 0, Code::kUnexpectedToken, 2, 2},
      {"[1\r\n\r\n,x]", 0, Code::kUnexpectedToken, 3, 2},
      {"\n\n\n   x", 0, Code::kUnexpectedToken, 4, 4},
      // A kept CR LF inside a string is one line break.
      {"[\"a\r\nb\", x]", kAllowControlCharacters, Code::kUnexpectedToken, 2, 5},
      {"[\"a\nb\", x]", kAllowControlCharacters, Code::kUnexpectedToken, 2, 5},
      // Line breaks inside a block comment are not counted.
      {"/*\n*/ x", kAllowComments, Code::kUnexpectedToken, 1, 7},
      {"// c\n x", kAllowComments, Code::kUnexpectedToken, 2, 2},
      {"// c\r\n x", kAllowComments, Code::kUnexpectedToken, 2, 2},
      // The byte-order mark counts in the column.
      {"\xEF\xBB\xBFx", 0, Code::kUnexpectedToken, 1, 4},
      {"\xEF\xBB\xBF", 0, Code::kUnexpectedToken, 1, 4},
  };
  ExpectErrors(kCases, std::size(kCases));
}

// When comments are off, a comment is refused at its '/' as an unexpected token, or as data after
// the root once a root value is complete.
TEST(JSONParserTest, CommentsWithoutTheOption) {
  const ErrorCase kCases[] = {
      {"/**/1", 0, Code::kUnexpectedToken, 1, 1},
      {"// x\n1", 0, Code::kUnexpectedToken, 1, 1},
      // The comment is refused at its '/', then the number's look-ahead
      // reports the syntax error there too: the last report wins.
      {"1 //", 0, Code::kSyntaxError, 1, 3},
      {"[1] /* */", 0, Code::kUnexpectedDataAfterRoot, 1, 5},
      // A '/' not followed by '/' or '*' is not a comment at all.
      {"[1,/x]", kAllowComments, Code::kUnexpectedToken, 1, 4},
      {"1 /", kAllowComments, Code::kSyntaxError, 1, 3},
  };
  ExpectErrors(kCases, std::size(kCases));
}

// With the default limit, 199 nested lists parse. The 200th '[' is refused at its own column, 200.
TEST(JSONParserTest, NestingLimit) {
  const std::string kDeepest(199, '[');
  JSONParser parser(0);
  EXPECT_TRUE(parser.ReadDocument(kDeepest + std::string(199, ']')).has_value());

  const std::string kTooDeep(200, '[');
  EXPECT_FALSE(parser.ReadDocument(kTooDeep + std::string(200, ']')).has_value());
  EXPECT_EQ(Code::kTooMuchNesting, parser.error_code());
  EXPECT_EQ(1, parser.error_line());
  EXPECT_EQ(200, parser.error_column());
  EXPECT_EQ("Line: 1, column: 200, Too much nesting.", parser.GetErrorMessage());

  // Dictionaries count as lists do; the failing '{' is the 200th container.
  std::string mixed;
  // Each group "[{\"a\":" is 6 bytes, so 100 groups make 600 bytes and 200 containers. The last
  // '{' is byte 596, which is the size minus 4.
  for (int i = 0; i < 100; ++i)
    mixed += "[{\"a\":";
  EXPECT_FALSE(parser.ReadDocument(mixed).has_value());
  EXPECT_EQ(Code::kTooMuchNesting, parser.error_code());
  EXPECT_EQ(static_cast<int>(mixed.size()) - 4, parser.error_column());

  // Far more nesting than the stack could hold fails the same way.
  EXPECT_FALSE(parser.ReadDocument(std::string(1000000, '[')).has_value());
  EXPECT_EQ(Code::kTooMuchNesting, parser.error_code());

  // A smaller limit: closed containers give their depth back.
  JSONParser shallow(0, 3);
  EXPECT_TRUE(shallow.ReadDocument("[[1],[2],{\"a\":1}]").has_value());
  EXPECT_FALSE(shallow.ReadDocument("[[[]]]").has_value());
  EXPECT_EQ(3, shallow.error_column());
}

TEST(JSONParserDeathTest, DepthAboveTheLimitStops) {
  // Any limit above kJsonMaxReadDepth is refused when the parser is constructed, not when it
  // parses.
  EXPECT_DEATH(JSONParser(0, kJsonMaxReadDepth + 1), "");
}

// One case per error code, showing the fixed text after the "Line: , column: " prefix.
TEST(JSONParserTest, ErrorMessages) {
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  const Case kCases[] = {
      {"", "Line: 1, column: 1, Unexpected token."},
      {"1 2", "Line: 1, column: 3, Syntax error."},
      {"\"\\q\"", "Line: 1, column: 3, Invalid escape sequence."},
      {"[1,]", "Line: 1, column: 4, Trailing comma not allowed."},
      {"[]]", "Line: 1, column: 3, Unexpected data after root element."},
      {"\"\xFF\"", "Line: 1, column: 2, Unsupported encoding. JSON must be UTF-8."},
      {"{a:1}", "Line: 1, column: 2, Dictionary keys must be quoted."},
      {"1e400", "Line: 1, column: 6, Number cannot be represented."},
  };
  for (const Case& c : kCases) {
    JSONParser parser(0);
    EXPECT_FALSE(parser.ReadDocument(c.input).has_value()) << c.input;
    EXPECT_EQ(c.message, parser.GetErrorMessage()) << c.input;
  }
}

// A successful parse after a failed one resets the code, line and column to zero and empties the
// message.
TEST(JSONParserTest, ReuseStartsAfresh) {
  JSONParser parser(0);
  EXPECT_FALSE(parser.ReadDocument("[\n\n x").has_value());
  EXPECT_EQ(3, parser.error_line());
  std::optional<Value> value = parser.ReadDocument("{\"b\":1,\"a\":{\"c\":2}}");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(Code::kNoError, parser.error_code());
  EXPECT_EQ(0, parser.error_line());
  EXPECT_EQ(0, parser.error_column());
  EXPECT_EQ("", parser.GetErrorMessage());
  EXPECT_EQ(2, value->AsDictionary().size());
}

// The prefix appears when either the line or the column is nonzero. Only when both are 0 is the
// description returned alone, even when it is empty.
TEST(FormatJsonErrorMessageTest, LineAndColumnOnlyWhenSet) {
  EXPECT_EQ("Line: 3, column: 7, Syntax error.", FormatJsonErrorMessage(3, 7, "Syntax error."));
  EXPECT_EQ("Line: 0, column: 2, x", FormatJsonErrorMessage(0, 2, "x"));
  EXPECT_EQ("Line: 2, column: 0, x", FormatJsonErrorMessage(2, 0, "x"));
  EXPECT_EQ("Syntax error.", FormatJsonErrorMessage(0, 0, "Syntax error."));
  EXPECT_EQ("", FormatJsonErrorMessage(0, 0, ""));
}

// Each use of an extension is counted whether or not its option is on. Without the option, the
// parse stops at the first use, so "\"a\tb\nc\"" records 1 instead of 2. A '/' that starts no
// comment, and control characters written as escapes, count nothing.
TEST(JsonExtensionUsageTest, EachUseCountsOnceAllowedOrNot) {
  struct Case {
    std::string_view input;
    int options;
    int64_t expected[kJsonExtensionUsageCount];
  };
  const Case kCases[] = {
      {"/* a */ 1", kAllowComments, {1, 0, 0, 0, 0}},
      {"/* a */ 1", 0, {1, 0, 0, 0, 0}},
      {"// a\n1", kAllowComments, {0, 1, 0, 0, 0}},
      {"// a\n1", 0, {0, 1, 0, 0, 0}},
      // The blank after a number is looked at once.
      {"[1 /* a */ // b\n]", kAllowComments, {1, 1, 0, 0, 0}},
      {"1 /* a */", kAllowComments, {1, 0, 0, 0, 0}},
      {"/x", kAllowComments, {0, 0, 0, 0, 0}},
      {"\"\\x41\"", kAllowHexEscapes, {0, 0, 1, 0, 0}},
      {"\"\\x41\"", 0, {0, 0, 1, 0, 0}},
      {"\"\\v\"", kAllowVerticalTabEscape, {0, 0, 0, 1, 0}},
      {"\"\\v\"", 0, {0, 0, 0, 1, 0}},
      {"\"a\tb\nc\"", kAllowControlCharacters, {0, 0, 0, 0, 2}},
      {"\"a\tb\nc\"", 0, {0, 0, 0, 0, 1}},
      // Escaped control characters are plain JSON.
      {"\"\\t\\u0001\"", 0, {0, 0, 0, 0, 0}},
      {"{\"k\": [1, 2.5, true, null, \"s\"]}", 0, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    // Snapshot of every sample before the parse, so only this parse's uses are measured.
    int64_t before[kJsonExtensionUsageCount];
    for (int sample = 0; sample < kJsonExtensionUsageCount; ++sample)
      before[sample] = GetJsonExtensionUsage(sample);
    JSONParser parser(c.options);
    // The result is ignored on purpose: uses count whether the parse succeeds or fails.
    parser.ReadDocument(c.input);
    for (int sample = 0; sample < kJsonExtensionUsageCount; ++sample) {
      EXPECT_EQ(c.expected[sample], GetJsonExtensionUsage(sample) - before[sample])
          << c.input << " sample " << sample;
    }
  }
}

// Reading a sample outside the range gives 0, but recording one stops the process.
TEST(JsonExtensionUsageTest, SamplesOutsideTheRange) {
  EXPECT_EQ(0, GetJsonExtensionUsage(-1));
  EXPECT_EQ(0, GetJsonExtensionUsage(kJsonExtensionUsageCount));
  EXPECT_DEATH(RecordJsonExtensionUsage(kJsonExtensionUsageCount), "");
}

}  // namespace
}  // namespace base
