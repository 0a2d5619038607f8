/*
 * Tests Location's text form, its prefix stripping at run time and while compiling, the
 * program-counter fallback, and what FROM_HERE records at a real call site.
 */
#include "base/functional/location.h"

#include <cstdio>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(LocationTest, EmptyLocationPrintsProgramCounter) {
  Location location;
  char expected[32];
  // The expected text is built with the same snprintf call, because how %p prints a null pointer
  // depends on the C library.
  std::snprintf(expected, sizeof(expected), "pc:%p", static_cast<const void*>(nullptr));
  EXPECT_EQ(expected, location.ToString());
  EXPECT_EQ(-1, location.line_number());
}

TEST(LocationTest, ToStringAndPrefixStripping) {
  struct Case {
    const char* function;
    const char* file;
    int line;
    const char* expected_file;
    const char* expected_text;
  };
  // The five-character name ..\.. differs from the prefix at index 5, where its terminator meets
  // the prefix's final backslash, so it is kept whole. The empty name differs at index 0.
  const Case kCases[] = {
      {"TriggerNotReached", "..\\..\\base\\check.cc", 375, "base\\check.cc",
       "TriggerNotReached@base\\check.cc:375"},
      {"F", "base/x.cc", -1, "base/x.cc", "F@base/x.cc:-1"},
      // Names shorter than the prefix, or only partly like it, stay whole.
      {"F", "..", 1, "..", "F@..:1"},
      {"F", "..\\..", 2, "..\\..", "F@..\\..:2"},
      {"F", "", 3, "", "F@:3"},
  };
  for (const Case& c : kCases) {
    Location location(c.function, c.file, c.line);
    EXPECT_STREQ(c.expected_file, location.file_name()) << c.file;
    EXPECT_EQ(c.expected_text, location.ToString()) << c.file;
    // FROM_HERE strips with the same rule while compiling.
    EXPECT_STREQ(c.expected_file, Location::StripBuildRelativePrefix(c.file)) << c.file;
  }
}

constexpr char kPrefixed[] = "..\\..\\base\\x.cc";

TEST(LocationTest, PrefixIsStrippedAtCompileTime) {
  static_assert(internal::FileNameWithoutPrefix(kPrefixed)[0] == 'b');
  static_assert(internal::FileNameWithoutPrefix("..\\x.cc")[0] == '.');
  // Current does not strip, so the name is passed in already stripped, just as FROM_HERE does it.
  const Location location = Location::Current("F", internal::FileNameWithoutPrefix(kPrefixed), 7);
  EXPECT_EQ("F@base\\x.cc:7", location.ToString());
  EXPECT_NE(nullptr, location.program_counter());
}

TEST(LocationTest, MissingNameFallsBackToProgramCounter) {
  Location location(nullptr, "file.cc", 10);
  ASSERT_NE(nullptr, location.program_counter());
  char expected[32];
  std::snprintf(expected, sizeof(expected), "pc:%p", location.program_counter());
  EXPECT_EQ(expected, location.ToString());
}

TEST(LocationTest, FromHereNamesThisSite) {
  // FROM_HERE sits on the next line, and __func__ inside a gtest TEST body is TestBody.
  const int line = __LINE__ + 1;
  Location location = FROM_HERE;
  EXPECT_STREQ("TestBody", location.function_name());
  EXPECT_EQ(line, location.line_number());
  // The build maps the checkout to a relative prefix.
  EXPECT_STREQ("base/functional/location_unittest.cc", location.file_name());
  EXPECT_NE(nullptr, location.program_counter());
  EXPECT_NE(nullptr, GetProgramCounter());
}

}  // namespace
}  // namespace base
