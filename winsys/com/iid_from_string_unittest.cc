/*
 * Checks that IIDFromString accepts only the exact braced form in either letter case, leaves the
 * output untouched on rejection, fills the fields in order, and handles null text and null output
 * as its header states.
 */
#include "winsys/com/iid_from_string.h"

#include <string>

#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace winsys {
namespace {

TEST(IIDFromStringTest, BracedFormOnly) {
  // A non-zero sentinel shows whether a rejected parse wrote anything.
  const IID kSentinel = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  struct Case {
    std::u16string text;
    bool valid;
  };
  // Each rejected case breaks one rule: no braces, a trailing brace, a missing digit, a wrong
  // separator, a dash moved one place, other brackets, a space in place of a digit, or empty text.
  const Case kCases[] = {
      {u"{37340B0F-1FBF-444B-8630-97D015A260E6}", true},
      {u"{37340b0f-1fbf-444b-8630-97d015a260e6}", true},
      {u"37340B0F-1FBF-444B-8630-97D015A260E6", false},
      {u"{37340B0F-1FBF-444B-8630-97D015A260E6}}", false},
      {u"{37340B0F-1FBF-444B-8630-97D015A260E}", false},
      {u"{37340B0F-1FBF-444B-8630+97D015A260E6}", false},
      {u"{37340B0F-1FBF-444B-86309-7D015A260E6}", false},
      {u"(37340B0F-1FBF-444B-8630-97D015A260E6)", false},
      {u"{ 7340B0F-1FBF-444B-8630-97D015A260E6}", false},
      {u"", false},
  };
  for (const Case& c : kCases) {
    IID iid = kSentinel;
    EXPECT_EQ(c.valid ? S_OK : E_INVALIDARG, IIDFromString(c.text.c_str(), &iid))
        << test::Narrow(c.text);
    if (!c.valid) {
      EXPECT_EQ(kSentinel, iid) << test::Narrow(c.text);
    }
  }

  IID iid = kSentinel;
  ASSERT_EQ(S_OK, IIDFromString(u"{37340B0F-1FBF-444B-8630-97D015A260E6}", &iid));
  // Data4 takes the last two groups byte by byte: 86 30, then 97 D0 15 A2 60 E6.
  const IID kExpected = {
      0x37340B0F, 0x1FBF, 0x444B, {0x86, 0x30, 0x97, 0xD0, 0x15, 0xA2, 0x60, 0xE6}};
  EXPECT_EQ(kExpected, iid);

  // Null text yields the all-zero id.
  EXPECT_EQ(S_OK, IIDFromString(nullptr, &iid));
  EXPECT_EQ(IID{}, iid);
  EXPECT_EQ(E_INVALIDARG, IIDFromString(u"{37340B0F-1FBF-444B-8630-97D015A260E6}", nullptr));
}

}  // namespace
}  // namespace winsys
