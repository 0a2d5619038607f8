/*
 * Checks how feature parameters read their values. Without a feature list, each parameter yields
 * its default. Integer and duration texts either parse or fall back to the default with exactly
 * one error log line. Repeated bad values ask for a single dump and set crash keys for the report.
 * Field trial names hash to four digest bytes. Each parsing case installs its own log capture, so
 * lines from one case never count against the next.
 */
#include "base/field_trial/field_trial_params.h"

#include <string>

#include <gtest/gtest.h>

#include "base/debug/dump_without_crashing.h"
#include "base/features.h"
#include "base/logging/test_log_capture.h"

namespace base {
namespace {

constexpr Feature kTestFeature{"TestFeature", FEATURE_ENABLED_BY_DEFAULT};
constexpr FeatureParam<int> kIntParam{&kTestFeature, "max_num", 7};
// 1'500'000 microseconds is 1.5 s, which is how the duration failure message prints this default.
constexpr FeatureParam<TimeDelta> kDelayParam{&kTestFeature, "delay",
                                              TimeDelta::Microseconds(1'500'000)};

TEST(FeatureParamTest, WithoutFeatureListEveryParameterReadsItsDefault) {
  test::ScopedLogCapture logs;
  EXPECT_EQ(7, kIntParam.Get());
  EXPECT_EQ(1'500'000, kDelayParam.Get().InMicroseconds());
  EXPECT_EQ(36000, features::kMaxPreciseDelay.Get().InMicroseconds());
  EXPECT_EQ(2, features::kMaxNumWorkersCreated.Get());
  // The raw lookup yields an empty string here, while the typed parameters above fall back to
  // their defaults, and none of them logs.
  EXPECT_EQ("", GetFieldTrialParamValueByFeature(kTestFeature, "max_num"));
  EXPECT_TRUE(logs.lines.empty());
}

TEST(FeatureParamTest, IntegerTexts) {
  struct Case {
    const char* text;
    int expected;
    bool reported;
  };
  // Empty text falls back silently, and any other unparsable text logs. 2147483648 is one past the
  // largest 32-bit int, so overflow counts as a parse failure, as do a leading space and a decimal
  // point, while a leading plus sign is accepted.
  const Case kCases[] = {
      {"12", 12, false}, {"-5", -5, false}, {"+3", 3, false},        {"", 7, false},
      {"12a", 7, true},  {" 1", 7, true},   {"2147483648", 7, true}, {"1.0", 7, true},
  };
  for (const Case& c : kCases) {
    test::ScopedLogCapture logs;
    EXPECT_EQ(c.expected, internal::IntParamFromText(kTestFeature, "max_num", c.text, 7)) << c.text;
    ASSERT_EQ(c.reported ? 1u : 0u, logs.lines.size()) << c.text;
    if (c.reported) {
      EXPECT_EQ(LOGGING_ERROR, logs.lines[0].severity);
      EXPECT_EQ("base\\metrics\\field_trial_params.cc", logs.lines[0].file);
      EXPECT_EQ(46, logs.lines[0].line);
      EXPECT_EQ(std::string("Failed to parse field trial param max_num with string value ") +
                    c.text +
                    " under feature TestFeature into an int. Falling back to default value of 7\n",
                logs.lines[0].message());
    }
  }
}

TEST(FeatureParamTest, DurationTexts) {
  const TimeDelta kDefault = TimeDelta::Microseconds(1'500'000);
  struct Case {
    const char* text;
    int64_t expected_us;
    bool reported;
  };
  // 1h30m is 5,400 s, that is 5,400,000,000 us. A bare number, a bare unit and a space before the
  // unit all fall back to the 1.5 s default with a report.
  const Case kCases[] = {
      {"1h30m", 5'400'000'000, false}, {"-250ms", -250'000, false}, {"", 1'500'000, false},
      {"5", 1'500'000, true},          {"s", 1'500'000, true},      {"1.5 s", 1'500'000, true},
  };
  for (const Case& c : kCases) {
    test::ScopedLogCapture logs;
    EXPECT_EQ(
        c.expected_us,
        internal::TimeDeltaParamFromText(kTestFeature, "delay", c.text, kDefault).InMicroseconds())
        << c.text;
    ASSERT_EQ(c.reported ? 1u : 0u, logs.lines.size()) << c.text;
    if (c.reported) {
      EXPECT_EQ(std::string("Failed to parse field trial param delay with string value ") + c.text +
                    " under feature TestFeature into a base::TimeDelta. Falling back to default "
                    "value of 1.5 s\n",
                logs.lines[0].message());
    }
  }
}

int g_dumps = 0;

TEST(FeatureParamTest, InvalidValueAsksForAtMostOneDumpADay) {
  // Throttling state is global, so it is reset first; a dump from an earlier test could otherwise
  // suppress the one counted here.
  debug::ResetDumpWithoutCrashingThrottlingForTesting();
  g_dumps = 0;
  debug::SetDumpWithoutCrashingFunctionForTesting([] { ++g_dumps; });
  test::ScopedLogCapture logs;
  internal::IntParamFromText(kTestFeature, "max_num", "x", 7);
  internal::IntParamFromText(kTestFeature, "max_num", "y", 7);
  // Two bad texts give two log lines but only one dump, and the empty text adds neither.
  internal::IntParamFromText(kTestFeature, "max_num", "", 7);
  // Removing the hook keeps later tests from bumping g_dumps.
  debug::SetDumpWithoutCrashingFunctionForTesting(nullptr);
  EXPECT_EQ(1, g_dumps);
  EXPECT_EQ(2u, logs.lines.size());
}

TEST(FeatureParamDeathTest, InvalidValueSetsCrashKeysForTheReport) {
  // The body runs in a child process. The pattern wants the four keys set in this order with their
  // values, a later clear of the feature name key, and the final marker proving the parse
  // returned.
  EXPECT_EXIT(
      {
        test::InstallPrintingCrashKeys();
        internal::IntParamFromText(kTestFeature, "max_num", "12a", 7);
        fprintf(stderr, "done\n");
        _exit(0);
      },
      testing::ExitedWithCode(0),
      "set FieldTrialParams-feature_name/32=TestFeature\\|\n"
      "set FieldTrialParams-param_name/32=max_num\\|\n"
      "set FieldTrialParams-value/32=12a\\|\n"
      "set FieldTrialParams-default/32=7\\|\n"
      "(.|\n)*clear FieldTrialParams-feature_name/32\n(.|\n)*done");
}

TEST(FieldTrialNameHashTest, FirstFourDigestBytesLittleEndian) {
  // Each expected value is the first four digest bytes read little-endian, so da 39 a3 ee becomes
  // 0xEEA339DA.
  EXPECT_EQ(0xEEA339DAu, HashFieldTrialName(""));     // da39a3ee...
  EXPECT_EQ(0x363E99A9u, HashFieldTrialName("abc"));  // a9993e36...
}

}  // namespace
}  // namespace base
