/*
 * Checks StringCchPrintfW in two ways: that it reads the format as the platform does, and what it
 * returns and writes at its bounds and on bad input. The first test runs each case's lambda into a
 * 64-character buffer and expects S_OK plus the expected text. The second fills a buffer with
 * "untouched" and calls with the case's size and format plus one int argument. It then checks both
 * the result and what the buffer holds. Both tests compare through Narrow so that failures print
 * readably.
 */
#include "winsys/strsafe/strsafe.h"

#include <cstdint>
#include <functional>
#include <string>

#include "gtest/gtest.h"

namespace winsys {
namespace {

// Each character at or above 0x80 becomes '?', so é on both sides compares as '?': only its
// position, not its value, is checked.
std::string Narrow(std::u16string_view text) {
  std::string narrow;
  for (char16_t c : text)
    narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

TEST(StringCchPrintfWTest, FormatsAsThePlatformReadsTheFormat) {
  struct Case {
    const char* name;
    std::function<HRESULT(char16_t*, size_t)> format;
    std::u16string_view expected;
  } cases[] = {
      {"guid",
       [](char16_t* d, size_t n) {
         // "%08lX" reads 32 bits under the platform rule, so 0x1A pads to 0000001A; each "%02X"
         // byte pads to two digits.
         return StringCchPrintfW(d, n, u"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                                 0x1Au, 0xBCu, 0xDu, 0xC0u, 0u, 0u, 0u, 0u, 0u, 0u, 0x46u);
       },
       u"{0000001A-00BC-000D-C000-000000000046}"},
      {"32-bit long",
       [](char16_t* d, size_t n) { return StringCchPrintfW(d, n, u"%lX", 0xDEADBEEFu); },
       u"DEADBEEF"},
      {"64-bit",
       [](char16_t* d, size_t n) {
         return StringCchPrintfW(d, n, u"%llu %I64d", UINT64_MAX, int64_t{-5});
       },
       u"18446744073709551615 -5"},
      {"pointer size",
       [](char16_t* d, size_t n) { return StringCchPrintfW(d, n, u"%zu", SIZE_MAX); },
       u"18446744073709551615"},
      {"short and char",
       [](char16_t* d, size_t n) { return StringCchPrintfW(d, n, u"%hd %hhu", 70000, 300); },
       u"4464 44"},
      {"signed",
       [](char16_t* d, size_t n) {
         return StringCchPrintfW(d, n, u"%d %i %+d % d", -5, INT32_MIN, 3, 4);
       },
       u"-5 -2147483648 +3  4"},
      {"width and flags",
       [](char16_t* d, size_t n) {
         // "%05d" of -42 puts the sign before the zeros, giving -0042; "%*d" takes width 4 and
         // then value 7, giving "   7".
         return StringCchPrintfW(d, n, u"[%5d][%-5d][%05d][%*d][%05d]", 42, 42, -42, 4, 7, 0);
       },
       u"[   42][42   ][-0042][   7][00000]"},
      {"precision",
       [](char16_t* d, size_t n) {
         // Precision 0 with value 0 prints no digits, and "%.*s" takes 1 and then cuts "xy" to
         // "x".
         return StringCchPrintfW(d, n, u"[%.3d][%.0d][%.2s][%.*s]", 7, 0, u"wide", 1, u"xy");
       },
       u"[007][][wi][x]"},
      {"hex and octal",
       [](char16_t* d, size_t n) {
         // "%#X" of 0 gets no 0X prefix, while "%#o" of 8 gains a leading zero: 010.
         return StringCchPrintfW(d, n, u"%x %#x %#X %o %#o", 255u, 255u, 0u, 8u, 8u);
       },
       u"ff 0xff 0 10 010"},
      {"text",
       [](char16_t* d, size_t n) {
         return StringCchPrintfW(d, n, u"%s|%hs|%c|%hc|%s|%%", u"w\u00e9", "n", u'\u00e9', 'c',
                                 static_cast<const char16_t*>(nullptr));
       },
       u"w\u00e9|n|\u00e9|c|(null)|%"},
  };
  for (const Case& c : cases) {
    char16_t buffer[64];
    EXPECT_EQ(S_OK, c.format(buffer, 64)) << c.name;
    EXPECT_EQ(Narrow(c.expected), Narrow(buffer)) << c.name;
  }
}

TEST(StringCchPrintfWTest, BoundsAndErrors) {
  struct Case {
    const char* name;
    size_t size;
    const char16_t* format;
    HRESULT result;
    std::u16string_view written;  // What the buffer holds; "untouched" when nothing is written.
  } cases[] = {
      {"fits exactly", 7, u"abcdef", S_OK, u"abcdef"},
      {"one short", 6, u"abcdef", STRSAFE_E_INSUFFICIENT_BUFFER, u"abcde"},
      {"only the NUL", 1, u"abcdef", STRSAFE_E_INSUFFICIENT_BUFFER, u""},
      {"empty format", 1, u"", S_OK, u""},
      {"huge width", 10, u"%2000000000d", STRSAFE_E_INSUFFICIENT_BUFFER, u"         "},
      {"no size", 0, u"abc", STRSAFE_E_INVALID_PARAMETER, u"untouched"},
      {"size beyond the limit", STRSAFE_MAX_CCH + 1, u"abc", STRSAFE_E_INVALID_PARAMETER,
       u"untouched"},
      {"unknown conversion", 16, u"ab%q", STRSAFE_E_INVALID_PARAMETER, u""},
      {"floating point", 16, u"%f", STRSAFE_E_INVALID_PARAMETER, u""},
      {"unfinished", 16, u"ab%", STRSAFE_E_INVALID_PARAMETER, u""},
      {"width beyond the limit", 16, u"%99999999999d", STRSAFE_E_INVALID_PARAMETER, u""},
      {"null format", 16, nullptr, STRSAFE_E_INVALID_PARAMETER, u""},
  };
  for (const Case& c : cases) {
    char16_t buffer[32];
    // Nine characters are copied and the NUL goes at index 9, so a call that writes nothing leaves
    // "untouched" readable.
    std::u16string(u"untouched").copy(buffer, 10);
    buffer[9] = 0;
    // The trailing 1 feeds the "%d" formats and is ignored by the rest; for "huge width" the
    // 2000000000 spaces are cut at 10 - 1 = 9.
    EXPECT_EQ(c.result, StringCchPrintfW(buffer, c.size, c.format, 1)) << c.name;
    EXPECT_EQ(Narrow(c.written), Narrow(buffer)) << c.name;
  }
  // A null dest with an accepted size of 4 must still be rejected.
  EXPECT_EQ(STRSAFE_E_INVALID_PARAMETER, StringCchPrintfW(nullptr, 4, u"x"));
}

}  // namespace
}  // namespace winsys
