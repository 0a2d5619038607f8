/*
 * Table-driven checks of the splitting functions. Each case lists the input, separators, options
 * and expected pieces, so edge cases such as empty input, trailing separators, whitespace-only
 * pieces and empty separators sit side by side. The key/value test seeds its output with a stale
 * pair to show that the output is cleared.
 */
#include "base/strings/string_split.h"

#include <string>
#include <string_view>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Short aliases keep each table row on one line.
constexpr auto KEEP = WhitespaceHandling::KEEP_WHITESPACE;
constexpr auto TRIM = WhitespaceHandling::TRIM_WHITESPACE;
constexpr auto ALL = SplitResult::SPLIT_WANT_ALL;
constexpr auto NONEMPTY = SplitResult::SPLIT_WANT_NONEMPTY;

TEST(StringSplitTest, SplitAtCharacters) {
  // Expected pieces are views so one table can serve both SplitStringPieces and SplitStrings; the
  // owned results are compared after converting the views at the end of the loop.
  struct Case {
    std::string_view input;
    std::string_view separators;
    WhitespaceHandling whitespace;
    SplitResult result;
    std::vector<std::string_view> expected;
  };
  // The first rows show that empty input gives nothing under any option, while a lone "," gives
  // two empty pieces under SPLIT_WANT_ALL.
  const Case kCases[] = {
      {"", ",", KEEP, ALL, {}},
      {"", ",", TRIM, NONEMPTY, {}},
      {",", ",", KEEP, ALL, {"", ""}},
      {",", ",", KEEP, NONEMPTY, {}},
      {"a,b,", ",", KEEP, ALL, {"a", "b", ""}},
      {"a,b,", ",", KEEP, NONEMPTY, {"a", "b"}},
      {" a , b ", ",", TRIM, ALL, {"a", "b"}},
      {" a , b ", ",", KEEP, ALL, {" a ", " b "}},
      {"a, ,b", ",", TRIM, ALL, {"a", "", "b"}},
      {"a, ,b", ",", TRIM, NONEMPTY, {"a", "b"}},
      {"a, ,b", ",", KEEP, NONEMPTY, {"a", " ", "b"}},
      {"a;b,c", ",;", KEEP, ALL, {"a", "b", "c"}},
      {"abc", ",", KEEP, ALL, {"abc"}},
      {"abc", "", KEEP, ALL, {"abc"}},
      {"\ta\v", "|", TRIM, ALL, {"a"}},
      // Non-ASCII whitespace is not trimmed from byte text.
      {"\xC2\xA0x", ",", TRIM, ALL, {"\xC2\xA0x"}},
  };
  // Each case runs through the viewing and the owning splitter, which share one template and must
  // agree.
  for (const Case& c : kCases) {
    const std::vector<std::string_view> pieces =
        SplitStringPieces(c.input, c.separators, c.whitespace, c.result);
    EXPECT_EQ(c.expected, pieces) << "'" << c.input << "' at '" << c.separators << "'";
    const std::vector<std::string> owned =
        SplitStrings(c.input, c.separators, c.whitespace, c.result);
    EXPECT_EQ(std::vector<std::string>(c.expected.begin(), c.expected.end()), owned) << c.input;
  }
}

// Checks that pieces are views into the input, not copies, and that trimming moves a view's start
// forward.
TEST(StringSplitTest, PiecesViewTheInput) {
  // A named std::string keeps the viewed bytes alive while the pieces are inspected.
  const std::string text = "alpha, beta";
  const std::vector<std::string_view> pieces = SplitStringPieces(text, ",", TRIM, ALL);
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ(text.data(), pieces[0].data());
  // In "alpha, beta" the comma is at 5 and the space at 6, so the trimmed second piece must start
  // at 7.
  EXPECT_EQ(text.data() + 7, pieces[1].data());
}

// Wide text trims the whitespace units used here (U+3000, U+00A0, U+2003, newline), and a
// non-ASCII unit can serve as a separator.
TEST(StringSplitTest, SplitWideString) {
  EXPECT_THAT(SplitWideString(u"", u",", KEEP, ALL), IsEmpty());
  EXPECT_THAT(SplitWideString(u"\u3000a\u00A0,\u2003b\n", u",", TRIM, ALL),
              ElementsAre(u"a", u"b"));
  EXPECT_THAT(SplitWideString(u"a\u00E9b\u00E9", u"\u00E9", KEEP, ALL),
              ElementsAre(u"a", u"b", u""));
  // The middle piece is only U+3000. It trims to empty and is dropped under NONEMPTY.
  EXPECT_THAT(SplitWideString(u"a\u00E9\u3000\u00E9b", u"\u00E9", TRIM, NONEMPTY),
              ElementsAre(u"a", u"b"));
}

// Substring splitting: an empty separator returns the input untouched even with TRIM and NONEMPTY,
// empty input gives one empty piece, and "::::" gives three empty pieces.
TEST(StringSplitTest, SplitUsingSubstr) {
  struct Case {
    std::string_view input;
    std::string_view separator;
    WhitespaceHandling whitespace;
    SplitResult result;
    std::vector<std::string_view> expected;
  };
  const Case kCases[] = {
      {"", "", KEEP, ALL, {""}},
      {"", "", TRIM, NONEMPTY, {""}},
      {" a b ", "", TRIM, NONEMPTY, {" a b "}},
      {"", "::", KEEP, ALL, {""}},
      {"", "::", KEEP, NONEMPTY, {}},
      {"a::b::c", "::", KEEP, ALL, {"a", "b", "c"}},
      {"a::b::", "::", KEEP, ALL, {"a", "b", ""}},
      {"a:::b", "::", KEEP, ALL, {"a", ":b"}},
      {"::::", "::", KEEP, ALL, {"", "", ""}},
      {"::::", "::", KEEP, NONEMPTY, {}},
      {" a :: b ", "::", TRIM, ALL, {"a", "b"}},
      {"a:b", "::", KEEP, ALL, {"a:b"}},
      {"ab\r\n\r\ncd", "\r\n", KEEP, ALL, {"ab", "", "cd"}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected,
              SplitStringPiecesUsingSubstr(c.input, c.separator, c.whitespace, c.result))
        << "'" << c.input << "' at '" << c.separator << "'";
  }
}

// A piece without a delimiter makes the result false but still takes an empty pair, and later
// pieces are still parsed ("x,y=2").
TEST(StringSplitTest, KeyValuePairs) {
  struct Case {
    std::string_view input;
    bool ok;
    StringPairs expected;
  };
  const Case kCases[] = {
      {"", true, {}},
      {" , ,", true, {}},
      {"a=1", true, {{"a", "1"}}},
      {"a=1, b==2,c,d=", false, {{"a", "1"}, {"b", "2"}, {"", ""}, {"d", ""}}},
      {"=v", true, {{"", "v"}}},
      {"k=v=w", true, {{"k", "v=w"}}},
      {"k = v", true, {{"k ", " v"}}},
      {"x,y=2", false, {{"", ""}, {"y", "2"}}},
  };
  for (const Case& c : kCases) {
    // The stale entry must be gone afterwards, which shows the output is cleared before parsing.
    StringPairs pairs = {{"stale", "entry"}};
    EXPECT_EQ(c.ok, SplitStringIntoKeyValuePairs(c.input, '=', ',', &pairs)) << c.input;
    EXPECT_EQ(c.expected, pairs) << c.input;
  }

  StringPairs pairs;
  // Other delimiters work the same way, and the run "::" after "b" is skipped as a single gap.
  EXPECT_TRUE(SplitStringIntoKeyValuePairs("a:1;b::2", ':', ';', &pairs));
  EXPECT_EQ((StringPairs{{"a", "1"}, {"b", "2"}}), pairs);
}

}  // namespace
}  // namespace base
