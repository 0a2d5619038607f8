/*
 * Tests the printf-style formatters and the placeholder substitution of stringprintf.h. Padding a
 * conversion to chosen widths drives StringAppendV down its two paths: text that fits the
 * 1024-byte stack buffer, and longer text formatted again into an exact heap buffer. A custom
 * conversion registered through the C library's printf extension counts how many passes are made.
 * Further tests check the kMaxFormattedLength cut-off, that a failed conversion leaves output
 * untouched, and that errno and the Windows last error survive each path.
 */
#include "base/strings/stringprintf.h"

#include <printf.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <string>

#include "gtest/gtest.h"
#include "winsys/base/last_error.h"

namespace base {
namespace {

TEST(FormatString, FormatsWithTheCLibraryEngine) {
  EXPECT_EQ("", FormatString("%s", ""));
  EXPECT_EQ("42 -7 ff", FormatString("%d %ld %x", 42, -7L, 255u));
  EXPECT_EQ("-9223372036854775808 18446744073709551615",
            FormatString("%lld %llu", LLONG_MIN, ULLONG_MAX));
  EXPECT_EQ("[  3.14] [ab   ]", FormatString("[%6.2f] [%-5s]", 3.14159, "ab"));
  EXPECT_EQ("%", FormatString("%%"));
  // %ls takes wchar_t text, hence L"x".
  EXPECT_EQ("x", FormatString("%ls", L"x"));
}

TEST(FormatString, TextOfEveryLengthAroundTheStackBufferIsWhole) {
  // With its two angle brackets the text is width + 2 long, so widths from 1022 up no longer fit
  // the 1024-byte stack buffer and take the heap path.
  for (int length : {0, 1, 1022, 1023, 1024, 1025, 4096, 100000}) {
    const std::string text = FormatString("<%*d>", length, 7);
    // Width 0 still prints the digit, so width 0 gives "<7>", three bytes.
    const size_t want = static_cast<size_t>(std::max(length, 1)) + 2;
    ASSERT_EQ(want, text.size()) << length;
    EXPECT_EQ('<', text.front()) << length;
    EXPECT_EQ("7>", text.substr(text.size() - 2)) << length;

    std::string appended = "prefix";
    AppendFormat(&appended, "<%*d>", length, 7);
    EXPECT_EQ("prefix" + text, appended) << length;
  }
}

// Counts formatting passes through a conversion of our own ("%Y", printing
// nothing), registered with the C library once.
int g_passes = 0;

// Prints nothing and reports 0 characters, so the text length is unchanged while each formatting
// pass is counted.
int PrintCountingConversion(FILE*, const struct printf_info*, const void* const*) {
  ++g_passes;
  return 0;
}

// Reports that the conversion consumes no arguments.
int CountingConversionArgs(const struct printf_info*, size_t, int*, int*) {
  return 0;
}

TEST(FormatString, ShortTextIsFormattedOnceLongTextTwice) {
  // The function-local static makes registration happen once, however often the test runs.
  static const bool registered =
      register_printf_specifier('Y', PrintCountingConversion, CountingConversionArgs) == 0;
  ASSERT_TRUE(registered);
  // Not a literal, so the compiler does not check the conversion it does not know.
  const char* format = registered ? "%*s%Y" : "";
  struct Case {
    int length;
    int passes;
  };
  // Here the text is exactly the width, so 1023 fits the stack buffer in one pass, while 1024
  // needs the second, heap pass.
  const Case kCases[] = {{0, 1}, {1023, 1}, {1024, 2}, {50000, 2}};
  for (const Case& c : kCases) {
    g_passes = 0;
    EXPECT_EQ(static_cast<size_t>(c.length), FormatString(format, c.length, "").size()) << c.length;
    EXPECT_EQ(c.passes, g_passes) << c.length;
  }
}

TEST(FormatString, TextAtOrAboveThirtyTwoMebibytesIsDropped) {
  // 33554431 is kMaxFormattedLength itself, 32 × 1024 × 1024 − 1, and is kept; one byte more is
  // dropped whole.
  std::string text = FormatString("%*s", 33554431, "x");
  ASSERT_EQ(33554431u, text.size());
  EXPECT_EQ('x', text.back());
  text = "kept";
  AppendFormat(&text, "%*s", 33554432, "x");
  EXPECT_EQ("kept", text);
  // The limit applies to the whole text, so one extra byte before the padding puts it over.
  EXPECT_EQ("", FormatString("%s%*s", "a", 33554431, "x"));
}

TEST(FormatString, FormattingErrorLeavesTextAsItWas) {
  // A wide character no byte encoding has makes the engine fail.
  const wchar_t kBad[] = {static_cast<wchar_t>(0x7FFFFFFF), 0};
  std::string text = "kept";
  // The first conversion succeeds, but the failure of the second drops the whole append, "lost"
  // included.
  AppendFormat(&text, "%s%ls", "lost", kBad);
  EXPECT_EQ("kept", text);
  EXPECT_EQ("", FormatString("%ls", kBad));
}

TEST(FormatString, KeepsErrnoAndLastError) {
  const wchar_t kBad[] = {static_cast<wchar_t>(0x7FFFFFFF), 0};
  struct Case {
    const char* name;
    void (*format)(const wchar_t*);
  };
  // One row per outcome of StringAppendV: stack buffer, heap buffer, over the limit, and a
  // conversion failure, which may itself set errno.
  const Case kCases[] = {
      {"short", [](const wchar_t*) { (void)FormatString("%d", 1); }},
      {"long", [](const wchar_t*) { (void)FormatString("%*d", 5000, 1); }},
      {"too long", [](const wchar_t*) { (void)FormatString("%*d", 33554432, 1); }},
      {"error", [](const wchar_t* bad) { (void)FormatString("%ls", bad); }},
  };
  for (const Case& c : kCases) {
    // Nonzero values are set beforehand so that clearing them without restoring them would show.
    errno = ENOENT;
    winsys::SetLastError(winsys::ERROR_ACCESS_DENIED);
    c.format(kBad);
    EXPECT_EQ(ENOENT, errno) << c.name;
    EXPECT_EQ(winsys::ERROR_ACCESS_DENIED, winsys::GetLastError()) << c.name;
  }
}

TEST(ReplaceStringPlaceholders, SubstitutesDigitsAndCollapsesDollars) {
  struct Case {
    std::u16string_view pattern;
    std::vector<std::u16string> texts;
    std::u16string_view result;
  };
  const std::vector<std::u16string> kAB = {u"a", u"b"};
  const std::vector<std::u16string> kNine = {u"1", u"2", u"3", u"4",   u"5",
                                             u"6", u"7", u"8", u"nine"};
  const Case kCases[] = {
      {u"$1 and $2", kAB, u"a and b"},
      {u"$1 and $2", {u"a"}, u"a and "},
      {u"$2$1$2", kAB, u"bab"},
      {u"$12", kAB, u"a2"},
      {u"$9!", kNine, u"nine!"},
      {u"$$", kAB, u"$"},
      {u"$$$", kAB, u"$$"},
      {u"$$$$", kAB, u"$$$"},
      {u"$$1", kAB, u"$1"},
      {u"x$0y", kAB, u"xy"},
      {u"x$ay", kAB, u"xy"},
      {u"x$", kAB, u"x"},
      {u"", kAB, u""},
      {u"\u65E5 $1", {u"\u672C"}, u"\u65E5 \u672C"},
  };
  // Traces: in "$$1" the dollar run yields one '$' and the digit is then copied as plain text,
  // giving "$1"; in "x$0y", $0 is no placeholder and vanishes with its digit.
  for (const Case& c : kCases) {
    const std::u16string result = ReplaceStringPlaceholders(c.pattern, c.texts);
    EXPECT_TRUE(result == c.result) << std::string(c.pattern.begin(), c.pattern.end());
  }
}

}  // namespace
}  // namespace base
