#include "updater/policy/service.h"

#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "updater/policy/policy_test_support.h"
#include "updater/policy/win/group_policy_manager.h"
#include "winsys/registry/registry.h"

namespace updater {
namespace {

using Strings = std::vector<std::string>;

using test::Policies;

// Built-in constants with a policy dictionary and a managed-device answer.
class TestConstants : public DefaultBuiltInConstants {
 public:
  TestConstants(base::ValueDictionary policies, std::optional<bool> managed)
      : policies_(std::move(policies)), managed_(managed) {}
  base::ValueDictionary DictionaryPolicies() const override { return policies_.Clone(); }
  std::optional<bool> IsMachineManagedOverride() const override { return managed_; }

 private:
  ~TestConstants() override = default;
  const base::ValueDictionary policies_;
  const std::optional<bool> managed_;
};

// A device-management source over a dictionary.
class TestDmSource : public PolicyManager {
 public:
  explicit TestDmSource(base::ValueDictionary policies, bool active = true)
      : PolicyManager(std::move(policies)), active_(active) {}
  std::string GetSourceName() const override { return "Device Management"; }
  bool HasActivePolicies() const override { return active_; }

 protected:
  ~TestDmSource() override = default;

 private:
  const bool active_;
};

class PolicyServiceTest : public ::testing::Test {
 protected:
  // Writes group-policy values into the registry.
  static void SetGroupPolicies(
      std::initializer_list<std::pair<const char16_t*, int>> numbers,
      std::initializer_list<std::pair<const char16_t*, const char16_t*>> texts = {}) {
    winsys::HKEY key = nullptr;
    ASSERT_EQ(0, winsys::RegCreateKeyExW(winsys::HKEY_LOCAL_MACHINE, kRegKeyGroupPolicy, 0, nullptr,
                                         0, winsys::KEY_WRITE, nullptr, &key, nullptr));
    for (const auto& [name, number] : numbers) {
      ASSERT_EQ(0, winsys::RegSetValueExW(key, name, 0, winsys::REG_DWORD,
                                          reinterpret_cast<const uint8_t*>(&number), 4));
    }
    for (const auto& [name, text] : texts) {
      const std::u16string value(text);
      ASSERT_EQ(0, winsys::RegSetValueExW(key, name, 0, winsys::REG_SZ,
                                          reinterpret_cast<const uint8_t*>(value.c_str()),
                                          static_cast<winsys::DWORD>((value.size() + 1) * 2)));
    }
    winsys::RegCloseKey(key);
  }

  static base::scoped_refptr<PolicyService> Service(
      base::ValueDictionary dictionary = {},
      std::optional<bool> managed = false,
      base::scoped_refptr<PolicyManagerInterface> dm = nullptr) {
    return base::MakeRefCounted<PolicyService>(
        base::MakeRefCounted<TestConstants>(std::move(dictionary), managed), std::move(dm));
  }

  template <typename T>
  static void ExpectStatus(const PolicyStatus<T>& status,
                           std::optional<std::pair<std::string, T>> effective,
                           std::optional<std::pair<std::string, T>> conflict) {
    ASSERT_EQ(effective.has_value(), status.effective_policy().has_value());
    if (effective) {
      EXPECT_EQ(effective->first, status.effective_policy()->source);
      EXPECT_EQ(effective->second, status.effective_policy()->policy);
    }
    ASSERT_EQ(conflict.has_value(), status.conflict_policy().has_value());
    if (conflict) {
      EXPECT_EQ(conflict->first, status.conflict_policy()->source);
      EXPECT_EQ(conflict->second, status.conflict_policy()->policy);
    }
  }

  winsys::test::ScopedTestSystemRoot root_;
};

using Entry = std::pair<std::string, base::TimeDelta>;

TEST_F(PolicyServiceTest, SourcesAreOrderedActiveFirst) {
  struct Case {
    const char* name;
    base::ValueDictionary dictionary;
    bool cloud_over_platform_in_group_policy;
    std::optional<bool> managed;
    bool dm;
    Strings unsorted;
    Strings sorted;
  };
  Case cases[] = {
      {"nothing cached, unmanaged",
       {},
       false,
       false,
       false,
       {"DictValuePolicy", "Group Policy", "Default"},
       {"Default", "DictValuePolicy", "Group Policy"}},
      {"managed, device management",
       {},
       false,
       true,
       true,
       {"DictValuePolicy", "Group Policy", "Device Management", "Default"},
       {"Group Policy", "Device Management", "Default", "DictValuePolicy"}},
      // An unmanaged device's group policy still decides the order.
      {"cloud over platform",
       {},
       true,
       false,
       true,
       {"DictValuePolicy", "Device Management", "Group Policy", "Default"},
       {"Device Management", "Default", "DictValuePolicy", "Group Policy"}},
      {"dictionary decides the switch",
       Policies({{"cloudpolicyoverridesplatformpolicy", 1}}),
       false,
       false,
       true,
       {"DictValuePolicy", "Device Management", "Group Policy", "Default"},
       {"DictValuePolicy", "Device Management", "Default", "Group Policy"}},
  };
  for (Case& c : cases) {
    winsys::test::ScopedTestSystemRoot root;
    SetGroupPolicies({}, {{u"downloadpreference", u"x"}});
    if (c.cloud_over_platform_in_group_policy)
      SetGroupPolicies({{u"cloudpolicyoverridesplatformpolicy", 1}});
    auto dm = c.dm ? base::MakeRefCounted<TestDmSource>(Policies({{"proxyserver", 1}})) : nullptr;
    auto constants = base::MakeRefCounted<TestConstants>(c.dictionary.Clone(), c.managed);
    Strings unsorted;
    for (const auto& manager : CreatePolicyManagerVector(false, constants, dm))
      unsorted.push_back(manager->GetSourceName());
    EXPECT_EQ(c.unsorted, unsorted) << c.name;
    EXPECT_EQ(c.sorted, Service(std::move(c.dictionary), c.managed, dm)->GetSourceNamesForTesting())
        << c.name;
  }
}

TEST_F(PolicyServiceTest, TheFirstActiveAnswerWinsAndTheFirstDifferenceConflicts) {
  struct Case {
    const char* name;
    std::optional<bool> managed;
    int group_policy_minutes;  // -1: none
    base::ValueDictionary dictionary;
    base::ValueDictionary dm;
    std::optional<Entry> effective;
    std::optional<Entry> conflict;
  };
  const auto minutes = [](int m) { return base::TimeDelta::Minutes(m); };
  Case cases[] = {
      {"defaults only", false, -1, {}, {}, Entry{"Default", minutes(60)}, std::nullopt},
      {"managed group policy",
       true,
       0,
       {},
       {},
       Entry{"Group Policy", minutes(0)},
       Entry{"Default", minutes(60)}},
      {"unmanaged group policy",
       false,
       30,
       {},
       {},
       Entry{"Default", minutes(60)},
       Entry{"Group Policy", minutes(30)}},
      {"three active", true, 10, Policies({{"autoupdatecheckperiodminutes", 10}}),
       Policies({{"autoupdatecheckperiodminutes", 20}}), Entry{"DictValuePolicy", minutes(10)},
       Entry{"Device Management", minutes(20)}},
  };
  for (Case& c : cases) {
    winsys::test::ScopedTestSystemRoot root;
    if (c.group_policy_minutes >= 0)
      SetGroupPolicies({{u"autoupdatecheckperiodminutes", c.group_policy_minutes}});
    auto dm = c.dm.empty() ? nullptr : base::MakeRefCounted<TestDmSource>(std::move(c.dm));
    auto service = Service(std::move(c.dictionary), c.managed, dm);
    SCOPED_TRACE(c.name);
    ExpectStatus(service->GetLastCheckPeriod(), c.effective, c.conflict);
  }
}

TEST_F(PolicyServiceTest, FiltersDropAnswersBeforeTheMerge) {
  SetGroupPolicies({}, {{u"downloadpreference", u"Cacheable"}, {u"proxymode", u"Direct"}});
  auto service = Service({}, true);
  ExpectStatus<std::string>(service->GetDownloadPreference(),
                            std::pair<std::string, std::string>{"Group Policy", "Cacheable"},
                            std::nullopt);
  ExpectStatus<std::string>(service->GetProxyMode(),
                            std::pair<std::string, std::string>{"Group Policy", "Direct"},
                            std::nullopt);

  winsys::test::ScopedTestSystemRoot root;
  SetGroupPolicies({}, {{u"downloadpreference", u"always"}, {u"proxymode", u"socks"}});
  auto dm = base::MakeRefCounted<TestDmSource>(
      Policies({}, {{"downloadpreference", "cacheable"}, {"proxymode", "pac_script"}}));
  service = Service({}, true, dm);
  ExpectStatus<std::string>(service->GetDownloadPreference(),
                            std::pair<std::string, std::string>{"Device Management", "cacheable"},
                            std::nullopt);
  ExpectStatus<std::string>(service->GetProxyMode(),
                            std::pair<std::string, std::string>{"Device Management", "pac_script"},
                            std::nullopt);
}

TEST_F(PolicyServiceTest, MinutesConflictOnlyWhenTheyDiffer) {
  // 60.5 minutes from device management against the default 60: the periods
  // differ, the minutes do not.
  class HalfMinuteSource : public TestDmSource {
   public:
    HalfMinuteSource() : TestDmSource(Policies({{"x", 1}})) {}
    std::optional<base::TimeDelta> GetLastCheckPeriod() const override {
      return base::TimeDelta::Seconds(3630);
    }

   private:
    ~HalfMinuteSource() override = default;
  };
  auto service = Service({}, false, base::MakeRefCounted<HalfMinuteSource>());
  ExpectStatus<int>(service->GetLastCheckPeriodMinutes(),
                    std::pair<std::string, int>{"Device Management", 60}, std::nullopt);
  ExpectStatus(service->GetLastCheckPeriod(),
               std::optional<Entry>{{"Device Management", base::TimeDelta::Seconds(3630)}},
               std::optional<Entry>{{"Default", base::TimeDelta::Minutes(60)}});
}

TEST_F(PolicyServiceTest, PerAppPoliciesAndAppsWithPolicy) {
  SetGroupPolicies({{u"install{a}", 0}});
  auto dm = base::MakeRefCounted<TestDmSource>(Policies(
      {{"update{b}", 2}, {"rollbacktotargetversion{a}", 1}}, {{"targetchannel{a}", "beta"}}));
  auto service = Service({}, true, dm);
  EXPECT_EQ((std::set<std::string>{"{a}", "{b}"}), service->GetAppsWithPolicy());
  EXPECT_EQ(0, service->GetPolicyForAppInstalls("{A}").policy());
  EXPECT_EQ(1, service->GetPolicyForAppInstalls("{b}").policy());
  EXPECT_EQ(2, service->GetPolicyForAppUpdates("{b}").policy());
  EXPECT_EQ("Device Management", service->GetPolicyForAppUpdates("{b}").source());
  EXPECT_TRUE(service->IsRollbackToTargetVersionAllowed("{a}").policy());
  EXPECT_FALSE(service->IsRollbackToTargetVersionAllowed("{b}").policy());
  EXPECT_EQ("beta", service->GetTargetChannel("{a}").policy());
  EXPECT_FALSE(service->GetTargetVersionPrefix("{a}"));
}

TEST_F(PolicyServiceTest, DumpIsByteForByte) {
  EXPECT_EQ("{\n  LastCheckPeriod = 60 (Default)\n}\n", Service()->GetAllPoliciesAsString());

  SetGroupPolicies({{u"installdefault", 0}});
  EXPECT_EQ(
      "{\n"
      "  LastCheckPeriod = 60 (Default)\n"
      "  \"\": {\n"
      "    Install = 0 (Group Policy)\n"
      "    Update = 1 (Default)\n"
      "    RollbackToTargetVersionAllowed = 0 (Default)\n"
      "  }\n"
      "  \"default\": {\n"
      "    Install = 0 (Group Policy)\n"
      "    Update = 1 (Default)\n"
      "    RollbackToTargetVersionAllowed = 0 (Default)\n"
      "  }\n"
      "}\n",
      Service({}, true)->GetAllPoliciesAsString());

  winsys::test::ScopedTestSystemRoot root;
  SetGroupPolicies({{u"cloudpolicyoverridesplatformpolicy", 0},
                    {u"autoupdatecheckperiodminutes", 90},
                    {u"updatessuppressedstarthour", -1},
                    {u"updatessuppressedstartmin", 30},
                    {u"updatessuppresseddurationmin", 60},
                    {u"packagecachesizelimit", 500},
                    {u"packagecachelifelimit", 30}},
                   {{u"downloadpreference", u"cacheable"},
                    {u"proxymode", u"fixed_servers"},
                    {u"proxypacurl", u"https://user:secret@pac.example/proxy.pac"},
                    {u"proxyserver", u"http=admin:pw@proxy:80;https=proxy:443"},
                    {u"targetchannel{c}", u"beta"},
                    {u"targetversionprefix{c}", u"1.2."}});
  EXPECT_EQ(
      "{\n"
      "  CloudPolicyOverridesPlatformPolicy = 0 (Group Policy)\n"
      "  LastCheckPeriod = 90 (Group Policy)\n"
      "  UpdatesSuppressed = {StartHour: -1, StartMinute: 30, Duration: 60} (Group Policy)\n"
      "  DownloadPreference = cacheable (Group Policy)\n"
      "  PackageCacheSizeLimit = 500 MB (Group Policy)\n"
      "  PackageCacheExpires = 30 days (Group Policy)\n"
      "  ProxyMode = fixed_servers (Group Policy)\n"
      "  ProxyPacURL = https://pac.example/proxy.pac (Group Policy)\n"
      "  ProxyServer = http=proxy:80;https=proxy:443 (Group Policy)\n"
      "  \"{c}\": {\n"
      "    Install = 1 (Default)\n"
      "    Update = 1 (Default)\n"
      "    TargetChannel = beta (Group Policy)\n"
      "    TargetVersionPrefix = 1.2. (Group Policy)\n"
      "    RollbackToTargetVersionAllowed = 0 (Default)\n"
      "  }\n"
      "}\n",
      Service({}, true)->GetAllPoliciesAsString());
}

TEST_F(PolicyServiceTest, DumpIsLoggedWhenVerbose) {
  const base::LogSeverity old_severity = base::GetMinimumLogSeverity();
  base::SetMinimumLogSeverity(-1);
  base::test::ScopedLogCapture capture;
  Service();
  base::SetMinimumLogSeverity(old_severity);
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ("Current effective policies:\n{\n  LastCheckPeriod = 60 (Default)\n}\n\n",
            capture.lines[0].message());
}

TEST_F(PolicyServiceTest, ProxyConfiguration) {
  struct Case {
    const char* name;
    const char16_t* mode;  // null: none
    const char16_t* pac_url;
    const char16_t* server;
    std::optional<PolicyProxyConfig> config;
    Strings messages;
  };
  const Case cases[] = {
      {"fixed",
       u"fixed_servers",
       nullptr,
       u"S",
       PolicyProxyConfig{false, std::nullopt, "S"},
       {"Using policy proxy fixed_servers"}},
      {"fixed without server",
       u"fixed_servers",
       u"P",
       nullptr,
       std::nullopt,
       {"Using policy proxy fixed_servers", "Fixed server mode proxy has no URL specified.",
        "Configuration set by policy was invalid."}},
      {"pac",
       u"pac_script",
       u"P",
       u"S",
       PolicyProxyConfig{false, "P", std::nullopt},
       {"Using policy proxy pac_script"}},
      {"pac without url",
       u"pac_script",
       nullptr,
       u"S",
       std::nullopt,
       {"Using policy proxy pac_script", "PAC proxy policy has no PAC URL specified.",
        "Configuration set by policy was invalid."}},
      {"auto detect",
       u"auto_detect",
       u"P",
       u"S",
       PolicyProxyConfig{true, std::nullopt, std::nullopt},
       {"Using policy proxy auto_detect"}},
      {"direct",
       u"direct",
       nullptr,
       nullptr,
       std::nullopt,
       {"Using policy proxy direct", "Configuration set by policy was invalid."}},
      {"other case",
       u"Auto_Detect",
       nullptr,
       nullptr,
       std::nullopt,
       {"Using policy proxy Auto_Detect", "Configuration set by policy was invalid."}},
      {"system", u"system", u"P", u"S", std::nullopt, {}},
      {"unknown mode", u"socks", u"P", u"S", std::nullopt, {}},
      {"no mode", nullptr, u"P", u"S", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    winsys::test::ScopedTestSystemRoot root;
    std::vector<std::pair<const char16_t*, const char16_t*>> texts;
    if (c.mode)
      SetGroupPolicies({}, {{u"proxymode", c.mode}});
    if (c.pac_url)
      SetGroupPolicies({}, {{u"proxypacurl", c.pac_url}});
    if (c.server)
      SetGroupPolicies({}, {{u"proxyserver", c.server}});
    auto service = Service({}, true);
    const base::LogSeverity old_severity = base::GetMinimumLogSeverity();
    base::SetMinimumLogSeverity(-2);
    base::test::ScopedLogCapture capture;
    const std::optional<PolicyProxyConfig> config = PolicyService::GetProxyConfiguration(service);
    base::SetMinimumLogSeverity(old_severity);
    EXPECT_EQ(c.config, config) << c.name;
    Strings messages;
    for (const auto& line : capture.lines)
      messages.push_back(line.message().substr(0, line.message().size() - 1));
    EXPECT_EQ(c.messages, messages) << c.name;
  }
}

// Runs the test in a fixed time zone.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ"))
      old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(PolicyServiceTest, SuppressionWindowInLocalTime) {
  ScopedTimeZone zone("UTC-02");  // Two hours east of UTC.
  const auto at_utc = [](int hour, int minute) {
    base::Time::Exploded exploded = {2026, 12, 0, 15, hour, minute, 0, 0};
    base::Time time;
    EXPECT_TRUE(base::Time::FromExploded(false, exploded, &time));
    return time;
  };
  struct Case {
    int start_hour;
    base::Time now;
    bool suppressed;
    const char* message;  // null: nothing logged
  };
  const Case cases[] = {
      {22, at_utc(21, 30), true,
       "AreUpdatesSuppressedNow: Updates are suppressed: now=2026-12-15 21:30:00.000000 UTC: "
       "UpdatesSuppressedTimes: start_hour_:22: start_minute_:0: duration_minute_:120\n"},
      {22, at_utc(10, 0), false,
       "AreUpdatesSuppressedNow: Updates are not suppressed: now=2026-12-15 10:00:00.000000 UTC: "
       "UpdatesSuppressedTimes: start_hour_:22: start_minute_:0: duration_minute_:120\n"},
      {-1, at_utc(21, 30), false, nullptr},
  };
  for (const Case& c : cases) {
    winsys::test::ScopedTestSystemRoot root;
    SetGroupPolicies({{u"updatessuppressedstarthour", c.start_hour},
                      {u"updatessuppressedstartmin", 0},
                      {u"updatessuppresseddurationmin", 120}});
    auto service = Service({}, true);
    base::test::ScopedLogCapture capture;
    EXPECT_EQ(c.suppressed, service->AreUpdatesSuppressedNow(c.now));
    if (c.message) {
      ASSERT_EQ(1u, capture.lines.size());
      EXPECT_EQ(c.message, capture.lines[0].message());
    } else {
      EXPECT_TRUE(capture.lines.empty());
    }
  }
}

}  // namespace
}  // namespace updater
