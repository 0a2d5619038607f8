/*
 * Checks ExpandEnvironmentStringsW against environment variables set for the length of each test.
 * It covers which references are replaced, the SystemRoot and windir fallback, and the count and
 * buffer rules. The Expand helper turns each call into a plain string, or "<failed>" when the call
 * fails or the text does not fit.
 */
#include "winsys/base/expand_environment.h"

#include <stdlib.h>

#include <string>

#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "winsys/paths/paths.h"

namespace winsys {
namespace {

using test::ScopedEnvironmentVariable;

std::u16string Expand(const char16_t* source) {
  char16_t buffer[512];
  const DWORD count = ExpandEnvironmentStringsW(source, buffer, 512);
  // A count of 0 means failure, and a count above 512 means the text did not fit and nothing was
  // written, so the buffer holds no text in either case.
  if (count == 0 || count > 512)
    return u"<failed>";
  // The returned count includes the NUL, so the last written unit must be that NUL; the text is
  // the count minus one.
  EXPECT_EQ(u'\0', buffer[count - 1]);
  return std::u16string(buffer, count - 1);
}

TEST(ExpandEnvironmentStringsTest, ReplacesKnownVariablesOnly) {
  ScopedEnvironmentVariable one("KV_EXPAND_ONE", "first");
  ScopedEnvironmentVariable mixed("Kv_Expand_Mixed", "mixed");
  ScopedEnvironmentVariable empty("KV_EXPAND_EMPTY", "");
  ScopedEnvironmentVariable wide("KV_EXPAND_WIDE", "h\xc3\xa9llo \xf0\x9f\x98\x80");
  // Passed nullptr, and the case below expects the reference to stay as written, so this variable
  // must not be found.
  ScopedEnvironmentVariable missing("KV_EXPAND_MISSING", nullptr);
  // Bytes that are not UTF-8: a stray continuation byte, an overlong
  // backslash and a cut sequence.
  ScopedEnvironmentVariable ill_formed("KV_EXPAND_BYTES", "a\x80z\xC1\x9Cz\xE2\x82");
  // What a name with a lone surrogate would turn into, were it replaced.
  ScopedEnvironmentVariable replaced("KV_EXPAND_LONE\xEF\xBF\xBD", "replaced");
  struct Case {
    const char16_t* source;
    const char16_t* expanded;
  };
  // Each case pairs a source with its exact expansion; all variables live until the end of the
  // test.
  const Case kCases[] = {
      {u"", u""},
      {u"plain", u"plain"},
      {u"%KV_EXPAND_ONE%", u"first"},
      {u"a%KV_EXPAND_ONE%b%KV_EXPAND_ONE%c", u"afirstbfirstc"},
      {u"%kv_expand_one%", u"first"},
      {u"%KV_EXPAND_MIXED%", u"mixed"},
      {u"[%KV_EXPAND_EMPTY%]", u"[]"},
      {u"%KV_EXPAND_WIDE%", u"héllo \U0001F600"},
      {u"%KV_EXPAND_MISSING%", u"%KV_EXPAND_MISSING%"},
      {u"%KV_EXPAND_MISSING%%KV_EXPAND_ONE%", u"%KV_EXPAND_MISSING%first"},
      {u"100%", u"100%"},
      {u"%%", u"%%"},
      {u"50% of %KV_EXPAND_ONE", u"50% of %KV_EXPAND_ONE"},
      {u"%KV_EXPAND=ONE%", u"%KV_EXPAND=ONE%"},
      {u"%KV_EXPAND_BYTES%", u"a\xFFFDz\xFFFD\xFFFDz\xFFFD\xFFFD"},
      {u"%KV_EXPAND_LONE\xD800%", u"%KV_EXPAND_LONE\xD800%"},
      {u"%KV_EXPAND_LONE\xFFFD%", u"replaced"},
  };
  for (const Case& c : kCases) {
    const std::u16string expanded = Expand(c.source);
    EXPECT_EQ(std::u16string(c.expanded), expanded)
        << std::string(c.source, c.source + std::char_traits<char16_t>::length(c.source));
  }
}

TEST(ExpandEnvironmentStringsTest, SystemRootIsTheWindowsFolder) {
  ScopedEnvironmentVariable system_root("SystemRoot", nullptr);
  ScopedEnvironmentVariable windir("windir", nullptr);
  char16_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::u16string folder(windows, length);
  // With both variables passed nullptr, the fallback must agree with the folder
  // GetWindowsDirectoryW reports. "%WINDIR%" shows the fallback name is matched ignoring case.
  EXPECT_EQ(folder + u"\\System32", Expand(u"%SystemRoot%\\System32"));
  EXPECT_EQ(folder, Expand(u"%WINDIR%"));

  // A value in the environment wins.
  ScopedEnvironmentVariable set("SystemRoot", "D:\\Win");
  // The environment is consulted before the fallback, so a set SystemRoot replaces it.
  EXPECT_EQ(u"D:\\Win\\x", Expand(u"%SystemRoot%\\x"));
}

TEST(ExpandEnvironmentStringsTest, CountsIncludeTheNulAndSmallBuffersStayUntouched) {
  ScopedEnvironmentVariable one("KV_EXPAND_ONE", "first");
  char16_t buffer[6] = u"xxxxx";
  // "first" is 5 units plus the NUL, so 6 units fit exactly in a buffer of 6.
  EXPECT_EQ(6u, ExpandEnvironmentStringsW(u"%KV_EXPAND_ONE%", buffer, 6));
  EXPECT_EQ(u"first", std::u16string(buffer));
  char16_t small[5] = u"yyyy";
  // One unit short: the same 6 is returned and the buffer keeps its "yyyy".
  EXPECT_EQ(6u, ExpandEnvironmentStringsW(u"%KV_EXPAND_ONE%", small, 5));
  EXPECT_EQ(u"yyyy", std::u16string(small));
  // A null destination with size 0 is allowed and only asks for the count.
  EXPECT_EQ(6u, ExpandEnvironmentStringsW(u"%KV_EXPAND_ONE%", nullptr, 0));
  EXPECT_EQ(1u, ExpandEnvironmentStringsW(u"", buffer, 6));

  SetLastError(0);
  EXPECT_EQ(0u, ExpandEnvironmentStringsW(nullptr, buffer, 6));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // A null destination with a nonzero size is refused the same way.
  EXPECT_EQ(0u, ExpandEnvironmentStringsW(u"x", nullptr, 6));
}

}  // namespace
}  // namespace winsys
