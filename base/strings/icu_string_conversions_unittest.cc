#include "base/strings/icu_string_conversions.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(CodepageToUtf16, ConvertsAndHandlesBadSequencesByMode) {
  struct Case {
    std::string_view input;
    const char* codepage;
    OnConversionError mode;
    bool ok;
    std::u16string_view output;
  };
  using namespace std::literals;
  using enum OnConversionError;
  const Case kCases[] = {
      {""sv, "windows-1252", FAIL, true, u""sv},
      {"caf\xE9\x80"sv, "windows-1252", FAIL, true, u"caf\u00E9\u20AC"sv},
      {"a\0b"sv, "windows-1252", FAIL, true, u"a\0b"sv},
      {"\x93\xFA\x96\x7B"sv, "Shift_JIS", FAIL, true, u"\u65E5\u672C"sv},
      {"\x82"sv, "ibm-437", FAIL, true, u"\u00E9"sv},
      {"\xC3\xA9"sv, "UTF-8", FAIL, true, u"\u00E9"sv},
      // 0xD2 is unassigned in the Greek code page.
      {"a\xD2z"sv, "windows-1253", SUBSTITUTE, true, u"a\uFFFDz"sv},
      {"a\xD2z"sv, "windows-1253", SKIP, true, u"az"sv},
      {"a\xD2z"sv, "windows-1253", FAIL, false, u""sv},
      // Illegal in the code page.
      {"a\x80z"sv, "US-ASCII", SUBSTITUTE, true, u"a\uFFFDz"sv},
      {"a\x80z"sv, "US-ASCII", SKIP, true, u"az"sv},
      {"a\x80z"sv, "US-ASCII", FAIL, false, u""sv},
      // A lead byte cut off at the end.
      {"\x93\xFA\x93"sv, "Shift_JIS", SUBSTITUTE, true, u"\u65E5\uFFFD"sv},
      {"\x93\xFA\x93"sv, "Shift_JIS", SKIP, true, u"\u65E5"sv},
      {"\x93\xFA\x93"sv, "Shift_JIS", FAIL, false, u""sv},
      {"abc"sv, "no-such-codepage", SUBSTITUTE, false, u""sv},
      {""sv, "no-such-codepage", SUBSTITUTE, false, u""sv},
  };
  for (const Case& c : kCases) {
    std::u16string out = u"stale";
    EXPECT_EQ(c.ok, CodepageToUtf16(c.input, c.codepage, c.mode, &out))
        << c.codepage << " mode " << static_cast<int>(c.mode);
    EXPECT_EQ(c.output, out) << c.codepage << " mode " << static_cast<int>(c.mode);
  }
}

// ICU counts in 32 bits; a longer input must fail rather than be cut to its
// low 32 bits of length. Nothing of the text is read, so a short buffer serves.
TEST(CodepageToUtf16, RefusesInputLongerThanIcuCanCount) {
  const char text[] = "abcde";
  const std::string_view huge(text, (uint64_t{1} << 32) + 5);
  std::u16string out = u"stale";
  EXPECT_FALSE(CodepageToUtf16(huge, "windows-1252", OnConversionError::SUBSTITUTE, &out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace base
