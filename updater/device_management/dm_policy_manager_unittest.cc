/*
 * Tests DMPolicyManager over settings written in protobuf text format and encoded by test helpers,
 * the parsing behaviour of the generated message classes, and the full path from a cached answer
 * on disk plus a DM token in the registry to the policy service's dump. The manager tests are
 * table-driven: each case builds a fresh manager from its text and checks one or two getters
 * against expected optionals. DMPolicyServiceTest holds a ScopedTestSystemRoot for each test's
 * lifetime while it writes the cache file and the registry token.
 */
#include "updater/device_management/dm_policy_manager.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "base/win/registry.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "updater/device_management/dm_test_support.h"
#include "updater/device_management/proto/policy_fetch_response.pb.h"
#include "updater/policy/service.h"
#include "winsys/registry/registry.h"

namespace updater {
namespace {

using Apps = std::vector<std::string>;

// A manager over settings written in text format (encoded by protoc).
base::scoped_refptr<PolicyManagerInterface> Manager(const std::string& text, bool active = true) {
  KirvoSettingsClientProto settings;
  // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
  // void; a bad text is reported and the manager is built over whatever was parsed.
  EXPECT_TRUE(settings.ParseFromString(test::EncodeSettings(text))) << text;
  return base::MakeRefCounted<DMPolicyManager>(settings, active);
}

// One message sets every global field, so each getter is checked against it.
TEST(DMPolicyManagerTest, GlobalSettings) {
  auto manager = Manager(
      "auto_update_check_period_minutes: 90 download_preference: \"Cacheable\" "
      "updates_suppressed { start_hour: 4294967301 start_minute: 0 duration_minute: 30 } "
      "proxy_mode: \"x\" proxy_server: \"s\" proxy_pac_url: \"p\"");
  EXPECT_EQ("Device Management", manager->GetSourceName());
  EXPECT_TRUE(manager->HasActivePolicies());
  EXPECT_EQ(std::nullopt, manager->CloudPolicyOverridesPlatformPolicy());
  EXPECT_EQ(base::TimeDelta::Minutes(90), manager->GetLastCheckPeriod());
  // The low 32 bits of 2^32 + 5.
  EXPECT_EQ((UpdatesSuppressedTimes{5, 0, 30}), manager->GetUpdatesSuppressedTimes());
  EXPECT_EQ("Cacheable", manager->GetDownloadPreference());
  EXPECT_EQ("x", manager->GetProxyMode());
  EXPECT_EQ("s", manager->GetProxyServer());
  EXPECT_EQ("p", manager->GetProxyPacUrl());
  EXPECT_EQ(std::nullopt, manager->GetPackageCacheSizeLimitMBytes());
  EXPECT_EQ(std::nullopt, manager->GetPackageCacheExpirationTimeDays());
  // Empty settings with the flag false show that HasActivePolicies reflects only the constructor
  // flag, not the message content.
  EXPECT_FALSE(Manager("", false)->HasActivePolicies());
}

// Each case goes through GetLastCheckPeriod: -3 minutes gives -180,000,000 microseconds, and 2^62
// minutes times 60,000,000 overflows int64, so it saturates to the limit with the sign of the
// minutes.
TEST(DMPolicyManagerTest, PeriodsSaturate) {
  struct Case {
    const char* text;
    std::optional<int64_t> microseconds;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"auto_update_check_period_minutes: 0", 0},
      {"auto_update_check_period_minutes: -3", -180'000'000},
      {"auto_update_check_period_minutes: 4611686018427387904",
       std::numeric_limits<int64_t>::max()},
      {"auto_update_check_period_minutes: -4611686018427387904",
       std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    std::optional<base::TimeDelta> period = Manager(c.text)->GetLastCheckPeriod();
    ASSERT_EQ(c.microseconds.has_value(), period.has_value()) << c.text;
    if (period) {
      EXPECT_EQ(*c.microseconds, period->InMicroseconds()) << c.text;
    }
  }
  // The window lacks start_minute, so no suppressed times are reported.
  EXPECT_EQ(std::nullopt, Manager("updates_suppressed { start_hour: 1 duration_minute: 3 }")
                              ->GetUpdatesSuppressedTimes());
}

// Entries use "{ABC}" while every query uses "{abc}", so each match also checks case folding. The
// second case has an entry without install, so install_default decides; the update column stays
// nullopt when only install fields are set, and the reverse.
TEST(DMPolicyManagerTest, PerAppPolicies) {
  struct Case {
    const char* text;
    std::optional<int> install;
    std::optional<int> update;
  };
  const Case cases[] = {
      {"application_settings { app_id: \"{ABC}\" install: INSTALL_ENABLED_MACHINE_ONLY }", 4,
       std::nullopt},
      {"install_default: INSTALL_DEFAULT_ENABLED_MACHINE_ONLY application_settings { app_id: "
       "\"{ABC}\" }",
       4, std::nullopt},
      {"install_default: INSTALL_DEFAULT_ENABLED", 1, std::nullopt},
      {"application_settings { app_id: \"{ABC}\" install: INSTALL_FORCED }", 5, std::nullopt},
      {"application_settings { app_id: \"{ABC}\" install: INSTALL_DISABLED }", 0, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"application_settings { app_id: \"{ABC}\" update: MANUAL_UPDATES_ONLY }", std::nullopt, 2},
      {"application_settings { app_id: \"{ABC}\" update: UPDATES_ENABLED }", std::nullopt, 1},
      {"update_default: AUTOMATIC_UPDATES_ONLY", std::nullopt, 3},
      {"update_default: UPDATES_DISABLED", std::nullopt, 0},
      // The first entry whose id matches decides.
      {"application_settings { app_id: \"{ABC}\" update: UPDATES_DISABLED } "
       "application_settings { app_id: \"{abc}\" update: MANUAL_UPDATES_ONLY }",
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto manager = Manager(c.text);
    EXPECT_EQ(c.install, manager->GetEffectivePolicyForAppInstalls("{abc}")) << c.text;
    EXPECT_EQ(c.update, manager->GetEffectivePolicyForAppUpdates("{abc}")) << c.text;
  }

  // The second entry's id has a byte above 0x7F; the last query differs from it only in such a
  // byte.
  auto manager = Manager(
      "application_settings { app_id: \"{ABC}\" target_version_prefix: \"1.\" "
      "rollback_to_target_version: ROLLBACK_DISABLED target_channel: \"beta\" } "
      "application_settings { app_id: \"{\xC3\x89}\" rollback_to_target_version: ROLLBACK_ENABLED "
      "}");
  EXPECT_EQ("1.", manager->GetTargetVersionPrefix("{abc}"));
  EXPECT_EQ("beta", manager->GetTargetChannel("{Abc}"));
  // ROLLBACK_DISABLED is not the value 1, so rollback reads as not allowed rather than unset.
  EXPECT_EQ(false, manager->IsRollbackToTargetVersionAllowed("{abc}"));
  EXPECT_EQ(std::nullopt, manager->GetTargetChannel("{other}"));
  // Non-ASCII letters match byte for byte only.
  EXPECT_EQ(true, manager->IsRollbackToTargetVersionAllowed("{\xC3\x89}"));
  EXPECT_EQ(std::nullopt, manager->IsRollbackToTargetVersionAllowed("{\xC3\xA9}"));
}

// The second case shows ids differing only in case both kept in entry order; the third shows unset
// and empty ids left out of force installs, while the explicitly empty id is still counted as
// having a policy.
TEST(DMPolicyManagerTest, ForceInstallAndAppsWithPolicy) {
  struct Case {
    const char* text;
    std::optional<Apps> force_install;
    Apps with_policy;
  };
  const Case cases[] = {
      {"", std::nullopt, {}},
      {"application_settings { app_id: \"{ABC}\" install: INSTALL_FORCED } "
       "application_settings { app_id: \"{abc}\" install: INSTALL_FORCED }",
       Apps{"{ABC}", "{abc}"},
       {"{ABC}", "{abc}"}},
      {"application_settings { install: INSTALL_FORCED } "
       "application_settings { app_id: \"\" install: INSTALL_FORCED }",
       std::nullopt,
       {""}},
      {"application_settings { app_id: \"{a}\" install: INSTALL_ENABLED }", std::nullopt, {"{a}"}},
  };
  for (const Case& c : cases) {
    auto manager = Manager(c.text);
    EXPECT_EQ(c.force_install, manager->GetForceInstallApps()) << c.text;
    EXPECT_EQ(c.with_policy, manager->GetAppsWithPolicy()) << c.text;
  }
}

// The closed enums and the unknown-field store of the messages.
TEST(DMMessagesTest, OutOfSetValuesAndUnknownFieldsAreKept) {
  // install_default 5 (not in its set), field 3 (not declared), an app's
  // install 2 and update_default 4: none of them lands in a field.
  const std::string bytes = std::string("\x88\x01\x05", 3) + std::string("\x18\x07", 2) +
                            std::string("\x9a\x01\x02\x18\x02", 5) + std::string("\x90\x01\x04", 3);
  // Parsing succeeds although no listed value lands in a declared field.
  KirvoSettingsClientProto settings;
  ASSERT_TRUE(settings.ParseFromString(bytes));
  EXPECT_FALSE(settings.has_install_default());
  EXPECT_FALSE(settings.has_update_default());
  ASSERT_EQ(1, settings.application_settings_size());
  EXPECT_FALSE(settings.application_settings(0).has_install());
  // Known fields first, then the unknown ones in the order they came.
  EXPECT_EQ(std::string("\x9a\x01\x02\x18\x02", 5) + std::string("\x88\x01\x05", 3) +
                std::string("\x18\x07", 2) + std::string("\x90\x01\x04", 3),
            settings.SerializeAsString());
  // A copy keeps them too.
  EXPECT_EQ(settings.SerializeAsString(), KirvoSettingsClientProto(settings).SerializeAsString());
}

TEST(DMMessagesTest, WireBehaviour) {
  KirvoSettingsClientProto settings;
  // An empty input is a valid empty message.
  EXPECT_TRUE(settings.ParseFromString(""));
  EXPECT_FALSE(settings.has_proxy_mode());
  // Entries keep their wire order around other fields.
  ASSERT_TRUE(settings.ParseFromString(
      test::EncodeSettings("application_settings { app_id: \"b\" } proxy_mode: \"m\" "
                           "application_settings { app_id: \"a\" }")));
  // Repeated entries keep their relative order even with a scalar field between them.
  ASSERT_EQ(2, settings.application_settings_size());
  EXPECT_EQ("b", settings.application_settings(0).app_id());
  EXPECT_EQ("a", settings.application_settings(1).app_id());

  // A ten-byte negative varint reads as the negative 32-bit value.
  ::enterprise_management::PolicyFetchResponse response;
  ASSERT_TRUE(
      response.ParseFromString(std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)));
  EXPECT_EQ(-1, response.number_1());

  // Malformed inputs fail.
  for (const std::string& bad :
       {std::string("\x0a\x05"
                    "ab",
                    4),
        std::string("\x08", 1), std::string("\x00\x01", 2), std::string("\x0c", 1),
        std::string("\x0e\x00", 2), std::string("\x0f\x00", 2)}) {
    EXPECT_FALSE(response.ParseFromString(bad));
  }
}

// The fixture member is the only state; it lives for the whole test.
class DMPolicyServiceTest : public ::testing::Test {
 protected:
  winsys::test::ScopedTestSystemRoot root_;
};

// A cached answer encoded by protoc, with a DM token in the registry,
// becomes the "Device Management" source of the policy service.
TEST_F(DMPolicyServiceTest, CachedAnswerShowsInTheDump) {
  // A missing fixture file leaves the stream failed and the text empty, which the assertion below
  // catches before anything is written.
  std::ifstream fixture(KV_SOURCE_DIR
                        "/updater/device_management/testdata/kirvo_settings.textproto");
  const std::string text((std::istreambuf_iterator<char>(fixture)),
                         std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  // The encoded settings are wrapped in a policy answer and stored under the default cache root,
  // where default storage looks.
  test::WriteCachedPolicy(test::DefaultCacheRoot(),
                          test::EncodeKirvoResponse(test::EncodeSettings(text)));
  // KEY_WOW64_32KEY opens the 32-bit registry view; "token" is non-empty and not the invalid
  // marker, so the DM token counts as valid.
  base::win::RegKey key(winsys::HKEY_LOCAL_MACHINE, u"Software\\VorelMini\\Enrollment\\",
                        winsys::KEY_WRITE | winsys::KEY_WOW64_32KEY);
  ASSERT_EQ(0, key.WriteValue(u"dmtoken", u"token"));

  // The service is built only after the cache file and token exist, so the device-management
  // source can find both.
  auto service = base::MakeRefCounted<PolicyService>(CreateBuiltInConstants());
  // Install 5 and Update 3 survive the value mapping unchanged, and every listed value is tagged
  // with the "Device Management" source name.
  EXPECT_EQ(
      "{\n"
      "  LastCheckPeriod = 90 (Device Management)\n"
      "  UpdatesSuppressed = {StartHour: 22, StartMinute: 30, Duration: 120} (Device Management)\n"
      "  DownloadPreference = cacheable (Device Management)\n"
      "  ProxyMode = pac_script (Device Management)\n"
      "  ProxyPacURL = https://pac.example/proxy.pac (Device Management)\n"
      "  \"{ABC}\": {\n"
      "    Install = 5 (Device Management)\n"
      "    Update = 3 (Device Management)\n"
      "    TargetChannel = beta (Device Management)\n"
      "    TargetVersionPrefix = 13. (Device Management)\n"
      "    RollbackToTargetVersionAllowed = 1 (Device Management)\n"
      "  }\n"
      "}\n",
      service->GetAllPoliciesAsString());
  EXPECT_EQ(std::vector<std::string>{"{ABC}"}, service->GetForceInstallApps().policy());

  // An invalidated token leaves the service without the source.
  ASSERT_EQ(0, key.WriteValue(u"dmtoken", u"INVALID_DM_TOKEN"));
  EXPECT_EQ(
      "{\n  LastCheckPeriod = 60 (Default)\n}\n",
      base::MakeRefCounted<PolicyService>(CreateBuiltInConstants())->GetAllPoliciesAsString());
}

}  // namespace
}  // namespace updater
