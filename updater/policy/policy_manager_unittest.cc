/*
 * Tests PolicyManager's dictionary lookups, the built-in defaults source and
 * UpdatesSuppressedTimes. Each case builds a fresh manager from a dictionary made by the Policies
 * helper, whose first list holds Integer values and second list String values, then checks what
 * the getters return. Most tests loop over a table of cases and tag failures with the case name;
 * the force-install test also sets the process command line, which picks the system or the user
 * install value.
 */
#include "updater/policy/policy_manager.h"

#include <climits>
#include <string>
#include <vector>

#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "testing/process_command_line.h"
#include "updater/policy/policy_test_support.h"

namespace updater {
namespace {

using Apps = std::vector<std::string>;

using test::Policies;

// Returns the manager through the interface, so the tests call the same getters the policy service
// calls.
base::scoped_refptr<PolicyManagerInterface> Manager(base::ValueDictionary policies) {
  return base::MakeRefCounted<PolicyManager>(std::move(policies));
}

TEST(PolicyManagerTest, LookupsFindOnlyLowerCaseKeysOfTheRightKind) {
  struct Case {
    const char* name;
    base::ValueDictionary policies;
    std::optional<int64_t> period_us;
  };
  // Expected periods are in microseconds: 90 minutes is 90 × 60,000,000 = 5,400,000,000. The
  // mixed-case key and the String "90" give no period, while zero, negative and the 32-bit
  // extremes come back unclamped, the extremes fitting in 64 bits.
  Case cases[] = {
      {"mixed-case key", Policies({{"AutoUpdateCheckPeriodMinutes", 90}}), std::nullopt},
      {"lower-case key", Policies({{"autoupdatecheckperiodminutes", 90}}), 5'400'000'000},
      {"text value", Policies({}, {{"autoupdatecheckperiodminutes", "90"}}), std::nullopt},
      {"zero passes", Policies({{"autoupdatecheckperiodminutes", 0}}), 0},
      {"negative passes", Policies({{"autoupdatecheckperiodminutes", -5}}), -300'000'000},
      {"largest", Policies({{"autoupdatecheckperiodminutes", INT_MAX}}),
       int64_t{INT_MAX} * 60'000'000},
      {"smallest", Policies({{"autoupdatecheckperiodminutes", INT_MIN}}),
       int64_t{INT_MIN} * 60'000'000},
  };
  for (Case& c : cases) {
    auto manager = Manager(std::move(c.policies));
    std::optional<base::TimeDelta> period = manager->GetLastCheckPeriod();
    // The assertion ends the test on a presence mismatch, so the dereference below only runs when
    // both sides hold a value.
    ASSERT_EQ(c.period_us.has_value(), period.has_value()) << c.name;
    if (period) {
      EXPECT_EQ(*c.period_us, period->InMicroseconds()) << c.name;
    }
  }
}

TEST(PolicyManagerTest, EveryGetterReadsItsKey) {
  // The Integer 2 under the cloud-override key is expected to read as true and 0 under a rollback
  // key as false. The proxy mode "Whatever" comes back as stored: this source does no filtering,
  // unlike the service's known-mode filter.
  auto manager = Manager(Policies({{"cloudpolicyoverridesplatformpolicy", 2},
                                   {"packagecachesizelimit", 100},
                                   {"packagecachelifelimit", 7},
                                   {"rollbacktotargetversion{abc}", 1},
                                   {"rollbacktotargetversion{def}", 0},
                                   {"updatessuppressedstarthour", 22},
                                   {"updatessuppressedstartmin", 5},
                                   {"updatessuppresseddurationmin", 120}},
                                  {{"downloadpreference", "cacheable"},
                                   {"proxymode", "Whatever"},
                                   {"proxypacurl", "http://pac/"},
                                   {"proxyserver", "proxy:80"},
                                   {"targetversionprefix{abc}", "1.2."},
                                   {"targetchannel{abc}", "beta"}}));
  EXPECT_EQ("DictValuePolicy", manager->GetSourceName());
  EXPECT_TRUE(manager->HasActivePolicies());
  EXPECT_EQ(true, manager->CloudPolicyOverridesPlatformPolicy());
  EXPECT_EQ(100, manager->GetPackageCacheSizeLimitMBytes());
  EXPECT_EQ(7, manager->GetPackageCacheExpirationTimeDays());
  EXPECT_EQ((UpdatesSuppressedTimes{22, 5, 120}), manager->GetUpdatesSuppressedTimes());
  EXPECT_EQ("cacheable", manager->GetDownloadPreference());
  EXPECT_EQ("Whatever", manager->GetProxyMode());
  EXPECT_EQ("http://pac/", manager->GetProxyPacUrl());
  EXPECT_EQ("proxy:80", manager->GetProxyServer());
  // App ids in any case find their lower-case keys; there is no default key.
  EXPECT_EQ("1.2.", manager->GetTargetVersionPrefix("{ABC}"));
  EXPECT_EQ("beta", manager->GetTargetChannel("{Abc}"));
  // {def} has a rollback key but no channel key, so its channel stays unset.
  EXPECT_EQ(std::nullopt, manager->GetTargetChannel("{def}"));
  EXPECT_EQ(true, manager->IsRollbackToTargetVersionAllowed("{ABC}"));
  EXPECT_EQ(false, manager->IsRollbackToTargetVersionAllowed("{def}"));
  EXPECT_EQ(std::nullopt, manager->IsRollbackToTargetVersionAllowed("{x}"));
}

TEST(PolicyManagerTest, SuppressionNeedsAllThreeKeys) {
  // The start-minute key is missing, so the whole window is unset rather than partly filled.
  auto manager = Manager(
      Policies({{"updatessuppressedstarthour", 22}, {"updatessuppresseddurationmin", 120}}));
  EXPECT_EQ(std::nullopt, manager->GetUpdatesSuppressedTimes());
}

TEST(PolicyManagerTest, PerAppPolicyFallsBackToTheDefaultKey) {
  struct Case {
    base::ValueDictionary policies;
    std::optional<int> install;
    std::optional<int> update;
  };
  // A per-app key wins over the default key even when its value is 0; with no per-app key the
  // default key answers; a key for another app answers neither query.
  Case cases[] = {
      {Policies({{"install{abc}", 0}, {"installdefault", 1}, {"update{abc}", 2}}), 0, 2},
      {Policies({{"installdefault", 1}, {"updatedefault", 3}}), 1, 3},
      {Policies({{"install{other}", 4}}), std::nullopt, std::nullopt},
  };
  for (Case& c : cases) {
    auto manager = Manager(std::move(c.policies));
    EXPECT_EQ(c.install, manager->GetEffectivePolicyForAppInstalls("{ABC}"));
    EXPECT_EQ(c.update, manager->GetEffectivePolicyForAppUpdates("{ABC}"));
  }
}

TEST(PolicyManagerTest, ForceInstallFollowsTheScopesValue) {
  struct Case {
    const char* name;
    bool system;
    base::ValueDictionary policies;
    std::optional<Apps> apps;
  };
  // User scope force-installs on 6 and system scope on 5. A default key, a bare prefix with no app
  // id and a String value name no app, and no match gives none rather than an empty list.
  Case cases[] = {
      {"user, 6", false, Policies({{"install{abc}", 6}}), Apps{"{abc}"}},
      {"system, 6", true, Policies({{"install{abc}", 6}}), std::nullopt},
      {"system, 5", true, Policies({{"install{abc}", 5}}), Apps{"{abc}"}},
      {"default key", true, Policies({{"installdefault", 5}}), std::nullopt},
      {"bare prefix", false, Policies({{"install", 6}}), std::nullopt},
      {"text value", false, Policies({}, {{"install{abc}", "6"}}), std::nullopt},
      // The prefix test ignores case, though lookups never find such a key.
      {"mixed case", false, Policies({{"Install{abc}", 6}, {"install{b}", 6}}),
       Apps{"{abc}", "{b}"}},
  };
  for (Case& c : cases) {
    // The scope object lives for one iteration and is set up before the manager is built.
    winsys::test::ScopedProcessCommandLine scope(c.system ? u"updater.exe --system"
                                                          : u"updater.exe");
    auto manager = Manager(std::move(c.policies));
    EXPECT_EQ(c.apps, manager->GetForceInstallApps()) << c.name;
  }
}

TEST(PolicyManagerTest, MixedCaseKeysAreReportedWhenVerbose) {
  // Verbose logging is switched on only for the capture, and the old level is restored before the
  // assertions, so an assertion that returns early leaves it unchanged.
  const base::LogSeverity old_severity = base::GetMinimumLogSeverity();
  base::SetMinimumLogSeverity(-1);
  base::test::ScopedLogCapture capture;
  // Building the manager is what logs: the mixed-case key is reported and the lower-case key is
  // not.
  Manager(Policies({{"ProxyMode", 1}, {"proxyserver", 2}}));
  base::SetMinimumLogSeverity(old_severity);
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ("Policy [ProxyMode] is ignored because it's not all lower-case.\n",
            capture.lines[0].message());
}

TEST(PolicyManagerTest, AppsWithPolicyCountsEveryPrefix) {
  struct Case {
    base::ValueDictionary policies;
    Apps apps;
  };
  // A key adds what follows every per-app prefix it starts with: "installdefault" matches
  // "installdefault", leaving "", and "install", leaving "default". Global keys add nothing, and
  // an empty dictionary gives an empty list, not none.
  Case cases[] = {
      {Policies({{"install{a}", 1}, {"updatessuppressedstarthour", 1}},
                {{"targetchannel{b}", "x"}, {"proxymode", "direct"}}),
       Apps{"{a}", "{b}"}},
      {Policies({{"installdefault", 1}}), Apps{"", "default"}},
      {Policies({{"updatedefault", 1}}), Apps{"", "default"}},
      {Policies({{"rollbacktotargetversion{c}", 1}, {"targetversionprefix{d}", 1}}),
       Apps{"{c}", "{d}"}},
      {Policies({}), Apps{}},
  };
  for (Case& c : cases)
    EXPECT_EQ(c.apps, Manager(std::move(c.policies))->GetAppsWithPolicy());
  EXPECT_FALSE(Manager(Policies({}))->HasActivePolicies());
}

TEST(PolicyManagerTest, DefaultValues) {
  // The defaults source is active, so its answers can decide, yet it answers only the check
  // period, the install and update policies and rollback; even its app list is none.
  auto defaults = CreateDefaultValuesPolicyManager();
  EXPECT_EQ("Default", defaults->GetSourceName());
  EXPECT_TRUE(defaults->HasActivePolicies());
  EXPECT_EQ(base::TimeDelta::Minutes(60), defaults->GetLastCheckPeriod());
  EXPECT_EQ(1, defaults->GetEffectivePolicyForAppInstalls("{x}"));
  EXPECT_EQ(1, defaults->GetEffectivePolicyForAppUpdates("{x}"));
  EXPECT_EQ(false, defaults->IsRollbackToTargetVersionAllowed("{x}"));
  EXPECT_EQ(std::nullopt, defaults->CloudPolicyOverridesPlatformPolicy());
  EXPECT_EQ(std::nullopt, defaults->GetUpdatesSuppressedTimes());
  EXPECT_EQ(std::nullopt, defaults->GetDownloadPreference());
  EXPECT_EQ(std::nullopt, defaults->GetPackageCacheSizeLimitMBytes());
  EXPECT_EQ(std::nullopt, defaults->GetPackageCacheExpirationTimeDays());
  EXPECT_EQ(std::nullopt, defaults->GetTargetVersionPrefix("{x}"));
  EXPECT_EQ(std::nullopt, defaults->GetProxyMode());
  EXPECT_EQ(std::nullopt, defaults->GetProxyPacUrl());
  EXPECT_EQ(std::nullopt, defaults->GetProxyServer());
  EXPECT_EQ(std::nullopt, defaults->GetTargetChannel("{x}"));
  EXPECT_EQ(std::nullopt, defaults->GetForceInstallApps());
  EXPECT_EQ(std::nullopt, defaults->GetAppsWithPolicy());
}

TEST(UpdatesSuppressedTimesTest, Contains) {
  struct Case {
    UpdatesSuppressedTimes window;
    int hour;
    int minute;
    bool inside;
  };
  // Each case measures the time in minutes after the window's start, adding 1440 when negative,
  // and is inside when that is below the duration: 23:30 is 90 minutes after 22:00 and inside,
  // while a duration of -1 contains nothing.
  const Case cases[] = {
      {{22, 0, 120}, 23, 30, true},
      {{22, 0, 120}, 0, 30, false},   // -1290 + 1440 = 150
      {{22, 0, 120}, 21, 59, false},  // -1 + 1440 = 1439
      {{22, 0, 120}, 22, 0, true},
      {{1, 0, -1}, 1, 0, false},
      {{0, 0, 1440}, 23, 59, true},
      {{0, 0, 1440}, 0, 0, true},
      // Fields far out of range are computed exactly, without overflow.
      {{INT_MIN, 0, 10}, INT_MAX, 0, false},
      {{INT_MAX, INT_MAX, INT_MAX}, INT_MIN, INT_MIN, true},
      {{0, INT_MIN, 100}, 0, INT_MAX, false},
  };
  // For INT_MAX fields at INT_MIN:INT_MIN the difference is 61 × (INT_MIN − INT_MAX), still
  // negative after one day is added, so it is below the duration and counts as inside.
  for (const Case& c : cases) {
    EXPECT_EQ(c.inside, c.window.Contains(c.hour, c.minute))
        << c.window.start_hour_ << ":" << c.window.start_minute_ << "+" << c.window.duration_minute_
        << " at " << c.hour << ":" << c.minute;
  }
  // A start minute of -1, the unset marker, makes a window invalid, while all zeros is valid.
  EXPECT_TRUE((UpdatesSuppressedTimes{0, 0, 0}).IsValid());
  EXPECT_FALSE((UpdatesSuppressedTimes{0, -1, 0}).IsValid());
  EXPECT_EQ((UpdatesSuppressedTimes{1, 2, 3}), (UpdatesSuppressedTimes{1, 2, 3}));
  EXPECT_NE((UpdatesSuppressedTimes{1, 2, 3}), (UpdatesSuppressedTimes{1, 2, 4}));
}

}  // namespace
}  // namespace updater
