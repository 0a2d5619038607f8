/*
 * Checks that OxlenString shows a std::string's bytes through oxlen::StringRef without copying
 * them, and that ToStdString copies them back, embedded NUL included. It also checks that assign
 * repoints the view, and that a negative length, a null text with a nonzero length, or a null
 * StringRef pointer stops the process.
 */
#include "drav/network/oxlen_string.h"

#include <string>

#include "gtest/gtest.h"

namespace drav::net {
namespace {

TEST(OxlenString, ViewsTheStringsBytesWithoutCopying) {
  // Five bytes with a NUL at index 2: a copy that stopped at the NUL would give "ab" and fail the
  // equality checks.
  const std::string text("ab\0cd", 5);
  OxlenString view(text);
  const oxlen::StringRef& ref = view;
  // Compares pointers, not contents, so it holds only if the view points into text's own buffer.
  EXPECT_EQ(text.data(), ref.c_str());
  EXPECT_EQ(5, ref.length());
  EXPECT_EQ(text, OxlenString::ToStdString(ref));
  EXPECT_EQ(text, OxlenString::ToStdString(&ref));

  const OxlenString empty_default;
  EXPECT_EQ(nullptr, static_cast<const oxlen::StringRef&>(empty_default).c_str());
  EXPECT_EQ(0, static_cast<const oxlen::StringRef&>(empty_default).length());
  EXPECT_EQ("", OxlenString::ToStdString(empty_default));

  const std::string nothing;
  EXPECT_EQ("", OxlenString::ToStdString(OxlenString(nothing)));
}

TEST(OxlenString, AssignRepointsTheView) {
  const char kText[] = "abcdef";
  OxlenString view;
  oxlen::StringRef& ref = view;
  struct Case {
    const char* text;
    int length;
    std::string expected;
  };
  // All cases go through one view, so a pointer or length left over from the previous case would
  // fail the checks.
  const Case kCases[] = {
      {kText, 3, "abc"},
      {kText + 2, 4, "cdef"},
      {nullptr, 0, ""},
      {kText, 0, ""},  // A length of 0 never reads the pointer.
  };
  for (const Case& c : kCases) {
    ref.assign(c.text, c.length);
    EXPECT_EQ(c.text, ref.c_str());
    EXPECT_EQ(c.expected, OxlenString::ToStdString(ref)) << c.expected;
  }
}

TEST(OxlenStringDeathTest, BrokenViewsStopTheProcess) {
  const char kText[] = "abc";
  OxlenString negative;
  static_cast<oxlen::StringRef&>(negative).assign(kText, -1);
  EXPECT_DEATH(OxlenString::ToStdString(negative), "");
  OxlenString null_text;
  static_cast<oxlen::StringRef&>(null_text).assign(nullptr, 2);
  EXPECT_DEATH(OxlenString::ToStdString(null_text), "");
  EXPECT_DEATH(OxlenString::ToStdString(static_cast<const oxlen::StringRef*>(nullptr)), "");
}

}  // namespace
}  // namespace drav::net
