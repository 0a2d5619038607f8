/*
 * Checks both directions of the code page conversions against a table of pairs, then the UTF-8
 * forms' replacement of ill-formed input, the '?' written for characters a code page cannot hold,
 * and the empty result for refused code pages and for empty input.
 */
#include "base/strings/sys_string_conversions.h"

#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(SystemConversions, ConvertsThroughNumberedCodePages) {
  struct Case {
    uint32_t code_page;
    std::u16string_view wide;
    std::string_view bytes;
  };
  using namespace std::literals;
  // Every pair must convert exactly both ways, so each uses only characters its code page holds;
  // the "a\0b" rows check that an embedded NUL travels as data.
  const Case kCases[] = {
      {65001, u"caf\u00E9 \U0001F600"sv, "caf\xC3\xA9 \xF0\x9F\x98\x80"sv},
      {65001, u"a\0b"sv, "a\0b"sv},
      {1252, u"caf\u00E9 \u20AC"sv, "caf\xE9 \x80"sv},
      {1252, u"a\0b"sv, "a\0b"sv},
      {437, u"\u00E9\u2591"sv, "\x82\xB0"sv},
      {932, u"\u65E5\u672C"sv, "\x93\xFA\x96\x7B"sv},
      {1251, u"\u0416"sv, "\xC6"sv},
      {28591, u"\u00FF"sv, "\xFF"sv},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.bytes, SystemWideToMultiByte(c.wide, c.code_page)) << c.code_page;
    EXPECT_EQ(c.wide, SystemMultiByteToWide(c.bytes, c.code_page)) << c.code_page;
  }
}

TEST(SystemConversions, Utf8FormsReplaceIllFormedInput) {
  EXPECT_EQ(u"a\uFFFD(b", SystemUtf8ToWide("a\xC3(b"));
  // ED accepts only 80 to 9F as its second byte, so each of these three bytes is its own
  // ill-formed subpart.
  EXPECT_EQ(u"\uFFFD\uFFFD\uFFFD", SystemUtf8ToWide("\xED\xA0\x80"));
  EXPECT_EQ("x\xEF\xBF\xBD", SystemWideToUtf8(u"x\xD800"));
  EXPECT_EQ("\xE6\x97\xA5", SystemWideToUtf8(u"\u65E5"));
  EXPECT_EQ(u"\u65E5", SystemUtf8ToWide("\xE6\x97\xA5"));
}

TEST(SystemConversions, UnmappableCharacterBecomesQuestionMark) {
  EXPECT_EQ("a?b", SystemWideToMultiByte(u"a\u4E00b", 1252));
  EXPECT_EQ("a?b", SystemWideToMultiByte(u"a\u4E00b", 437));
}

TEST(SystemConversions, UnknownCodePageOrEmptyInputGivesEmpty) {
  for (uint32_t code_page : {0u, 1u, 3u, 42u, 1200u, 1201u, 99999u}) {
    EXPECT_EQ("", SystemWideToMultiByte(u"abc", code_page)) << code_page;
    EXPECT_EQ(u"", SystemMultiByteToWide("abc", code_page)) << code_page;
  }
  for (uint32_t code_page : {65001u, 1252u}) {
    EXPECT_EQ("", SystemWideToMultiByte(u"", code_page)) << code_page;
    EXPECT_EQ(u"", SystemMultiByteToWide("", code_page)) << code_page;
  }
}

}  // namespace
}  // namespace base
