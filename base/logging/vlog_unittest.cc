/*
 * Checks the glob matcher, the vmodule parser and VlogInfo with table-driven cases, then drives
 * the whole path through InitLogging with a process command line set per test. The fixture resets
 * logging around each test and the command line after it, because InitVerboseLevels keeps the
 * first table it installs. ScopedLogCapture records what VLOG statements emit, so the filtering
 * can be checked.
 */
#include "base/logging/vlog.h"

#include <string>

#include "base/command_line.h"
#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "winsys/base/command_line_text.h"

namespace base {
namespace {

TEST(MatchVlogPattern, GlobRules) {
  struct Case {
    const char* text;
    const char* pattern;
    bool matches;
  };
  const Case kCases[] = {
      {"", "", true},
      {"a", "", false},
      {"", "*", true},
      {"anything/at\\all", "*", true},
      {"", "**", true},
      {"abc", "a*c", true},
      {"abbc", "a*c", true},
      {"ac", "a*c", true},
      {"abcd", "a*c", false},
      {"abcc", "a*c", true},
      {"a\\", "??", true},
      {"a", "??", false},
      {"ab", "abc", false},
      {"abc", "ab", false},
      {"abc", "abc", true},
      {"Abc", "abc", false},
      {"a/b", "a\\b", true},
      {"a\\b", "a/b", true},
      {"a/b", "a?b", true},
      {"a?b", "a?b", true},
      {"ab", "a\\b", false},
      {"x/dir/y.cc", "*/dir/*", true},
      {"dir/y.cc", "*/dir/*", false},
      {"..\\..\\components\\net\\fetch.cc", "*/components/net/*", true},
      {"abab", "*ab", true},
      {"aab", "*a?", true},
      {"abcbd", "a*b*d", true},
      {"abcbde", "a*b*d", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.matches, MatchVlogPattern(c.text, c.pattern))
        << "text \"" << c.text << "\" pattern \"" << c.pattern << "\"";
  }
}

TEST(ParseVmoduleLevels, EveryPairBecomesAPattern) {
  const std::vector<VmodulePattern> patterns =
      ParseVmoduleLevels("foo=3,dir/bar=1,lone,x=4x,=2,win\\y=-1");
  struct Expected {
    const char* pattern;
    int level;
    int target;
  };
  // "lone" has no '=', so it becomes an empty pattern at level 0; "4x" keeps the 4 the parser
  // stored; "=2" is an empty pattern with a level; a backslash makes a file pattern just as a
  // slash does.
  const Expected kExpected[] = {
      {"foo", 3, VmodulePattern::MATCH_MODULE}, {"dir/bar", 1, VmodulePattern::MATCH_FILE},
      {"", 0, VmodulePattern::MATCH_MODULE},    {"x", 4, VmodulePattern::MATCH_MODULE},
      {"", 2, VmodulePattern::MATCH_MODULE},    {"win\\y", -1, VmodulePattern::MATCH_FILE},
  };
  ASSERT_EQ(std::size(kExpected), patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) {
    EXPECT_EQ(kExpected[i].pattern, patterns[i].pattern) << i;
    EXPECT_EQ(kExpected[i].level, patterns[i].verbose_level) << i;
    EXPECT_EQ(kExpected[i].target, patterns[i].match_target) << i;
  }
  EXPECT_TRUE(ParseVmoduleLevels("").empty());
}

TEST(VlogInfo, LevelOfAFile) {
  struct Case {
    const char* v;
    const char* vmodule;
    const char* file;
    int level;
  };
  // Only a lowercase "-inl" and the last extension are stripped, so "foo-inl=2", and "foo=2" on
  // "foo-INL.h", both fall back to the "v" level. A pattern with a slash is matched against the
  // whole path, so it misses a bare "fetch.cc". The empty pattern from "lone" matches the empty
  // module of "dir/.cc" and gives 0 even with v=5.
  const Case kCases[] = {
      {"", "", "any.cc", 0},
      {"2", "", "any.cc", 2},
      {"", "foo=3", "..\\..\\dir\\foo.cc", 3},
      {"", "foo=3", "bar.cc", 0},
      {"1", "foo=3", "bar.cc", 1},
      {"", "foo=2", "..\\..\\base\\foo-inl.h", 2},
      {"1", "foo-inl=2", "foo-inl.h", 1},
      {"1", "foo=2", "foo-INL.h", 1},
      {"", "a.b=1", "a.b.cc", 1},
      {"", "noext=4", "dir/noext", 4},
      {"", "*/components/net/*=1", "..\\..\\components\\net\\fetch.cc", 1},
      {"4", "*/components/net/*=1", "fetch.cc", 4},
      {"", "f*=1,foo=2", "foo.cc", 1},
      {"", "lone,foo=2", "foo.cc", 2},
      {"", "lone", "dir/.cc", 0},
      {"5", "lone", "dir/.cc", 0},
      {"5", "lone", "dir/x.cc", 5},
      {"x", "", "any.cc", 0},
      {"-1", "", "any.cc", -1},
  };
  for (const Case& c : kCases) {
    int32_t min_severity = 0;
    VlogInfo info(c.v, c.vmodule, &min_severity);
    EXPECT_EQ(c.level, info.GetVlogLevel(c.file))
        << "v " << c.v << " vmodule " << c.vmodule << " file " << c.file;
  }
}

TEST(VlogInfo, VSwitchSetsTheMinimumSeverity) {
  struct Case {
    const char* v;
    int32_t stored;
  };
  // Starting from 7 shows an unparsed switch (empty, trailing text, leading space) as unchanged;
  // -9 and the lowest int both stop at 3.
  const Case kCases[] = {
      {"2", -2},
      {"0", 0},
      {"", 7},
      {"2x", 7},
      {" 2", 7},
      {"-1", 1},
      // Never above FATAL, so that a FATAL line still stops the process.
      {"-9", 3},
      {"-2147483648", 3},
      {"2147483647", -2147483647},
  };
  for (const Case& c : kCases) {
    int32_t min_severity = 7;
    VlogInfo info(c.v, "", &min_severity);
    EXPECT_EQ(c.stored, min_severity) << c.v;
  }
}

// Runs InitLogging with the process command line set to `text`.
class VerboseLevelsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLoggingForTesting(); }
  void TearDown() override {
    ResetLoggingForTesting();
    CommandLine::ResetForCurrentProcessForTesting();
  }

  void InitWithCommandLine(const char* text) {
    winsys::SetCommandLineForTesting(Utf8ToWide(text));
    // Resetting after the text is set makes InitForCurrentProcess read the new text, so a second
    // call within one test sees a new command line.
    CommandLine::ResetForCurrentProcessForTesting();
    ASSERT_TRUE(CommandLine::InitForCurrentProcess());
    LoggingSettings settings;
    settings.destinations = kLogToStderr;
    ASSERT_TRUE(InitLogging(settings));
  }
};

TEST_F(VerboseLevelsTest, NoTableWithoutSwitchesOrCommandLine) {
  // With no command line InitVerboseLevels returns early, so no table exists.
  CommandLine::ResetForCurrentProcessForTesting();
  LoggingSettings settings;
  settings.destinations = kLogToStderr;
  ASSERT_TRUE(InitLogging(settings));
  EXPECT_EQ(0, GetVerboseLevelForFile(__FILE__, sizeof(__FILE__)));

  InitWithCommandLine("prog --other=1 arg");
  EXPECT_EQ(0, GetVerboseLevelForFile(__FILE__, sizeof(__FILE__)));
  test::ScopedLogCapture capture;
  int evaluated = 0;
  // A disabled VLOG does not evaluate its stream operands, so the counter stays 0.
  VLOG(1) << ++evaluated;
  EXPECT_EQ(0, evaluated);
  EXPECT_TRUE(capture.lines.empty());

  // Without a table the level follows the minimum severity, never below -1.
  const struct {
    LogSeverity minimum;
    int level;
  } kCases[] = {{-3, 3}, {0, 0}, {1, -1}, {3, -1}};
  for (const auto& c : kCases) {
    SetMinimumLogSeverity(c.minimum);
    EXPECT_EQ(c.level, GetVerboseLevelForFile("x.cc", sizeof("x.cc"))) << c.minimum;
  }
}

TEST_F(VerboseLevelsTest, VSwitchEnablesVerboseStatements) {
  InitWithCommandLine("prog --v=2");
  EXPECT_EQ(-2, GetMinimumLogSeverity());
  EXPECT_EQ(2, GetVerboseLevelForFile(__FILE__, sizeof(__FILE__)));

  test::ScopedLogCapture capture;
  VLOG(2) << "two";
  VLOG(3) << "three";
  // VLOG_IF emits nothing when its condition is false, even though level 1 is enabled.
  VLOG_IF(1, false) << "not built";
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ(-2, capture.lines[0].severity);
  EXPECT_NE(std::string::npos, capture.lines[0].str.find(":VERBOSE2:vlog_unittest.cc("));
  EXPECT_EQ("two\n", capture.lines[0].message());
}

TEST_F(VerboseLevelsTest, VmoduleMatchesThisFile) {
  // No "v" is given, so the minimum severity stays 0; this file's module "vlog_unittest" matches
  // the second pattern.
  InitWithCommandLine("prog --vmodule=other=5,vlog_unit*=3");
  EXPECT_EQ(0, GetMinimumLogSeverity());
  EXPECT_EQ(3, GetVerboseLevelForFile(__FILE__, sizeof(__FILE__)));
  EXPECT_EQ(0, GetVerboseLevelForFile("base/bar.cc", sizeof("base/bar.cc")));
  // Only the text before the NUL counts as the path.
  EXPECT_EQ(5, GetVerboseLevelForFile("dir/other.cc", sizeof("dir/other.cc")));

  test::ScopedLogCapture capture;
  VLOG(3) << "three";
  VLOG(4) << "four";
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ("three\n", capture.lines[0].message());
}

TEST_F(VerboseLevelsTest, FirstTableStaysButLaterVStillApplies) {
  InitWithCommandLine("prog --vmodule=foo=3");
  // This call builds a new VlogInfo that applies --v=1 before its install fails, so "bar.cc" falls
  // back to level 1 instead of 5.
  InitWithCommandLine("prog --v=1 --vmodule=bar=5");
  EXPECT_EQ(-1, GetMinimumLogSeverity());
  EXPECT_EQ(3, GetVerboseLevelForFile("foo.cc", sizeof("foo.cc")));
  EXPECT_EQ(1, GetVerboseLevelForFile("bar.cc", sizeof("bar.cc")));
}

}  // namespace
}  // namespace base
