#include "updater/policy/win/group_policy_manager.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/win/win_util.h"
#include "gtest/gtest.h"
#include "testing/process_command_line.h"
#include "testing/run_command.h"
#include "testing/test_child_process.h"
#include "testing/test_support.h"
#include "winsys/os/os_facts.h"
#include "winsys/registry/registry.h"
#include "winsys/sync/sync.h"
#include "winsys/userenv/userenv.h"

namespace updater {
namespace {

constexpr char kKey[] = "HKLM\\Software\\Policies\\VorelMini\\Update";

// Sets a group-policy value through the registry tool, another process.
void SetPolicy(const char* name, const char* type, const char* data) {
  ASSERT_TRUE(winsys::test::RunsCleanly({KV_WINSYS_REG, "set", kKey, name, type, data}));
}

class GroupPolicyManagerTest : public ::testing::Test {
 protected:
  GroupPolicyManagerTest() { UseFacts(winsys::OsFacts()); }
  ~GroupPolicyManagerTest() override {
    UseFacts(winsys::OsFacts());
    base::CommandLine::ResetForCurrentProcessForTesting();
  }

  static void UseFacts(const winsys::OsFacts& facts) {
    winsys::SetOsFactsForTesting(facts);
    base::win::ResetWinUtilForTesting();
  }

  winsys::test::ScopedTestSystemRoot root_;
};

TEST_F(GroupPolicyManagerTest, ReadsTheValuesAnotherProcessWrote) {
  SetPolicy("AutoUpdateCheckPeriodMinutes", "REG_DWORD", "120");
  SetPolicy("DownloadPreference", "REG_SZ", "cacheable");
  SetPolicy("ProxyServer", "REG_EXPAND_SZ", "proxy:80");
  SetPolicy("ProxyMode", "REG_MULTI_SZ", "direct");
  SetPolicy("PackageCacheSizeLimit", "REG_QWORD", "5");
  SetPolicy("PackageCacheLifeLimit", "REG_BINARY", "07000000");
  SetPolicy("UpdatesSuppressedStartHour", "REG_DWORD", "0xFFFFFFFF");
  SetPolicy("UpdatesSuppressedStartMin", "REG_DWORD", "0");
  SetPolicy("UpdatesSuppressedDurationMin", "REG_DWORD", "60");
  SetPolicy("TargetChannel{ABC}", "REG_SZ", "b\xC3\xA9ta");
  winsys::test::SetProcessCommandLine(u"updater.exe");
  SetPolicy("install{abc}", "REG_DWORD", "6");

  auto manager = base::MakeRefCounted<GroupPolicyManager>(false, true);
  EXPECT_EQ("Group Policy", manager->GetSourceName());
  EXPECT_EQ(base::TimeDelta::Minutes(120), manager->GetLastCheckPeriod());
  EXPECT_EQ("cacheable", manager->GetDownloadPreference());
  // Types other than REG_DWORD and REG_SZ are skipped.
  EXPECT_EQ(std::nullopt, manager->GetProxyServer());
  EXPECT_EQ(std::nullopt, manager->GetProxyMode());
  EXPECT_EQ(std::nullopt, manager->GetPackageCacheSizeLimitMBytes());
  EXPECT_EQ(std::nullopt, manager->GetPackageCacheExpirationTimeDays());
  EXPECT_EQ((UpdatesSuppressedTimes{-1, 0, 60}), manager->GetUpdatesSuppressedTimes());
  // Names are lowered as they are read, so any case finds them.
  EXPECT_EQ("b\xC3\xA9ta", manager->GetTargetChannel("{abc}"));
  EXPECT_EQ(std::vector<std::string>{"{abc}"}, manager->GetForceInstallApps());
  EXPECT_TRUE(manager->HasActivePolicies());
}

TEST_F(GroupPolicyManagerTest, ANumberShorterThanFourBytesIsSkipped) {
  winsys::HKEY key = nullptr;
  ASSERT_EQ(0, winsys::RegCreateKeyExW(winsys::HKEY_LOCAL_MACHINE, kRegKeyGroupPolicy, 0, nullptr,
                                       0, winsys::KEY_WRITE, nullptr, &key, nullptr));
  const uint8_t two_bytes[] = {0x2A, 0};
  ASSERT_EQ(0, winsys::RegSetValueExW(key, u"packagecachesizelimit", 0, winsys::REG_DWORD,
                                      two_bytes, sizeof(two_bytes)));
  winsys::RegCloseKey(key);
  auto manager = base::MakeRefCounted<GroupPolicyManager>(false, true);
  EXPECT_EQ(std::nullopt, manager->GetPackageCacheSizeLimitMBytes());
}

TEST_F(GroupPolicyManagerTest, ValuesDecideOnlyOnAManagedDevice) {
  struct Case {
    const char* name;
    bool values;
    bool domain_member;
    std::optional<bool> override_managed;
    bool active;
  };
  const Case cases[] = {
      {"unmanaged", true, false, std::nullopt, false},
      {"domain member", true, true, std::nullopt, true},
      {"override true", true, false, true, true},
      {"override false", true, true, false, false},
      {"no values", false, true, true, false},
  };
  for (const Case& c : cases) {
    winsys::test::ScopedTestSystemRoot root;
    if (c.values)
      SetPolicy("autoupdatecheckperiodminutes", "REG_DWORD", "30");
    winsys::OsFacts facts;
    facts.domain_member = c.domain_member;
    UseFacts(facts);
    auto manager = base::MakeRefCounted<GroupPolicyManager>(false, c.override_managed);
    EXPECT_EQ(c.active, manager->HasActivePolicies()) << c.name;
    // Inactive values are still answered: they can be conflicts.
    EXPECT_EQ(c.values, manager->GetLastCheckPeriod().has_value()) << c.name;
  }
}

TEST_F(GroupPolicyManagerTest, AMissingKeyGivesNothing) {
  auto manager = base::MakeRefCounted<GroupPolicyManager>(false, true);
  EXPECT_FALSE(manager->HasActivePolicies());
  EXPECT_EQ(std::nullopt, manager->GetLastCheckPeriod());
  EXPECT_EQ(std::vector<std::string>{}, manager->GetAppsWithPolicy());
}

// On an enrolled machine the read waits while another process holds the
// machine's policy critical section.
TEST_F(GroupPolicyManagerTest, ReadingWaitsForTheCriticalSection) {
  winsys::OsFacts facts;
  facts.domain_member = true;
  UseFacts(facts);
  SetPolicy("proxymode", "REG_SZ", "direct");
  base::ThreadPoolInstance::Create("policy");
  base::ThreadPoolInstance::Get()->Start(base::ThreadPoolInstance::SetupProgramInitParams(2));

  const std::u16string ready = u"Global\\gp-ready-" + winsys::test::Widen(std::to_string(getpid()));
  winsys::HANDLE ready_event = winsys::CreateEventW(nullptr, 1, 0, ready.c_str());
  ASSERT_NE(nullptr, ready_event);
  {
    winsys::test::TestChildProcess holder(std::string(KV_NAMED_OBJECT_TEST_CHILD) + " hold-mutex " +
                                          winsys::test::Narrow(winsys::kMachinePolicySectionName) +
                                          " " + winsys::test::Narrow(ready));
    ASSERT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(ready_event, 30000));
    std::future<std::optional<std::string>> read = std::async(std::launch::async, [] {
      return base::MakeRefCounted<GroupPolicyManager>(true, std::nullopt)->GetProxyMode();
    });
    EXPECT_EQ(std::future_status::timeout, read.wait_for(std::chrono::milliseconds(300)));
    holder.Kill();
    ASSERT_EQ(std::future_status::ready, read.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ("direct", read.get());
  }
  winsys::CloseHandle(ready_event);

  // Without the flag nothing waits for the section.
  winsys::HANDLE section = winsys::EnterCriticalPolicySection(1);
  ASSERT_NE(nullptr, section);
  EXPECT_EQ("direct",
            base::MakeRefCounted<GroupPolicyManager>(false, std::nullopt)->GetProxyMode());
  EXPECT_TRUE(winsys::LeaveCriticalPolicySection(section));
  base::ThreadPoolInstance::ShutDownJoinAndClear();
}

}  // namespace
}  // namespace updater
