/*
 * Tests the registry helpers inside a system root that belongs to each test. Key names and masks
 * are compared with literal texts, and the read, write and delete helpers are checked by looking
 * at the registry directly. The helpers use the 32-bit view, while the fixture's writers default
 * to the native view. So machine keys are checked through Native32 under WOW6432Node, and writes
 * with KEY_WOW64_64KEY put values where the helpers must not see them. Services are made by
 * writing their Services subkeys directly, and one test captures the verbose log lines to pin
 * their format.
 */
#include "updater/util/registry_util.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "base/win/registry.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "winsys/security/security_descriptor.h"
#include "winsys/services/services.h"

namespace updater {
namespace {

using base::win::RegKey;
using winsys::test::Narrow;
using winsys::test::ScopedEnvironmentVariable;

// Registry calls return LONG, so the success code is compared in that type.
constexpr winsys::LONG kSuccess = winsys::ERROR_SUCCESS;

// The native-view path of a machine key that the 32-bit view keeps below
// WOW6432Node.
std::u16string Native32(std::u16string_view software_path) {
  // Drops the first nine units, "Software\", so "Software\VorelMini\Update\" becomes
  // "SOFTWARE\WOW6432Node\VorelMini\Update\". The path must start with that nine-unit prefix.
  return u"SOFTWARE\\WOW6432Node\\" + std::u16string(software_path.substr(9));
}

// Registry enumeration gives no fixed order, so expected and actual names are compared after
// sorting.
std::vector<std::u16string> Sorted(std::vector<std::u16string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Each test works in a system root of its own.
class RegistryUtilTest : public testing::Test {
 protected:
  // A view of 0 writes the process's default view. Later checks read 32-bit machine keys through
  // Native32 with no flag, and they see a KEY_WOW64_64KEY write with no flag, so that default is
  // the native 64-bit view here.
  static void WriteString(winsys::HKEY root,
                          const std::u16string& path,
                          const char16_t* name,
                          const char16_t* value,
                          winsys::REGSAM view = 0) {
    RegKey key;
    ASSERT_EQ(kSuccess, key.Create(root, path.c_str(), winsys::KEY_WRITE | view)) << Narrow(path);
    ASSERT_EQ(kSuccess, key.WriteValue(name, value)) << Narrow(path);
  }

  static void WriteDword(winsys::HKEY root,
                         const std::u16string& path,
                         const char16_t* name,
                         winsys::DWORD value,
                         winsys::REGSAM view) {
    RegKey key;
    ASSERT_EQ(kSuccess, key.Create(root, path.c_str(), winsys::KEY_WRITE | view)) << Narrow(path);
    // Stores the four bytes of value as REG_DWORD, the type ReadValueDW accepts and a text read
    // rejects.
    ASSERT_EQ(kSuccess, key.WriteValue(name, &value, sizeof(value), winsys::REG_DWORD));
  }

  static bool KeyExists(winsys::HKEY root, const std::u16string& path) {
    RegKey key;
    return key.Open(root, path.c_str(), winsys::KEY_READ) == kSuccess;
  }

  static bool HasValue(winsys::HKEY root, const std::u16string& path, const char16_t* name) {
    RegKey key;
    return key.Open(root, path.c_str(), winsys::KEY_READ) == kSuccess && key.HasValue(name);
  }

  // Installs a service the way the platform stores it.
  static void InstallService(const std::u16string& name, const char16_t* display_name) {
    const std::u16string path = std::u16string(kRegKeyServices) + u"\\" + name;
    // Every service gets an ImagePath. A null display_name leaves DisplayName out, giving a
    // service whose display name cannot be read.
    WriteString(winsys::HKEY_LOCAL_MACHINE, path, u"ImagePath", u"C:\\x\\updater.exe");
    if (display_name)
      WriteString(winsys::HKEY_LOCAL_MACHINE, path, u"DisplayName", display_name);
  }

  static std::u16string ServiceKey(const std::u16string& name) {
    return std::u16string(kRegKeyServices) + u"\\" + name;
  }

  winsys::test::ScopedTestSystemRoot root_;
};

TEST_F(RegistryUtilTest, KeyNames) {
  struct Case {
    std::u16string actual;
    const char16_t* expected;
  };
  const Case kCases[] = {
      {GetAppClientsKey("{X}"), u"Software\\VorelMini\\Update\\Clients\\{X}"},
      {GetAppClientsKey(u"{X}"), u"Software\\VorelMini\\Update\\Clients\\{X}"},
      {GetAppClientStateKey("app"), u"Software\\VorelMini\\Update\\ClientState\\app"},
      {GetAppClientStateKey(u"app"), u"Software\\VorelMini\\Update\\ClientState\\app"},
      {GetAppCohortKey("{X}"), u"Software\\VorelMini\\Update\\ClientState\\{X}\\cohort"},
      {GetAppCommandKey("{X}", "cmd"), u"Software\\VorelMini\\Update\\Clients\\{X}\\Commands\\cmd"},
      {GetAppClientsKey(""), u"Software\\VorelMini\\Update\\Clients\\"},
      {GetServiceDisplayName(true), u"VorelMini InternalService 2.0.0.7"},
      {GetServiceDisplayName(false), u"VorelMini Service 2.0.0.7"},
      {GetServiceName(true), u"VorelMiniInternalService2.0.0.7"},
      {GetServiceName(false), u"VorelMiniService2.0.0.7"},
  };
  // The empty-id case shows that the bare base key keeps its trailing backslash.
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, c.actual);
}

TEST_F(RegistryUtilTest, ViewsAndRoots) {
  // KEY_WOW64_32KEY is 0x200, so each result is the plain mask with that bit set. KEY_READ 0x20019
  // becomes 0x20219, KEY_WRITE 0x20006 becomes 0x20206, and the flag alone stays 0x200.
  EXPECT_EQ(0x20219u, Wow6432(winsys::KEY_READ));
  EXPECT_EQ(0x20206u, Wow6432(winsys::KEY_WRITE));
  EXPECT_EQ(0x201u, Wow6432(winsys::KEY_QUERY_VALUE));
  EXPECT_EQ(0x200u, Wow6432(winsys::KEY_WOW64_32KEY));

  EXPECT_EQ(winsys::HKEY_LOCAL_MACHINE, UpdaterScopeToHKeyRoot(UpdaterScope::kSystem));
  EXPECT_EQ(winsys::HKEY_CURRENT_USER, UpdaterScopeToHKeyRoot(UpdaterScope::kUser));
  // A scope value that is not treated as system maps to the user's root.
  EXPECT_EQ(winsys::HKEY_CURRENT_USER, UpdaterScopeToHKeyRoot(static_cast<UpdaterScope>(0)));
}

TEST_F(RegistryUtilTest, ZeroAccessMaskStops) {
  // The empty pattern accepts any death message, so only the stop itself is checked.
  EXPECT_DEATH(Wow6432(0), "");
}

TEST_F(RegistryUtilTest, SetRegistryKeyWritesTheThirtyTwoBitView) {
  const std::u16string path = GetAppClientsKey("{X}");
  EXPECT_TRUE(SetRegistryKey(winsys::HKEY_LOCAL_MACHINE, path, u"pv", u"1.0"));

  // Machine keys of the 32-bit view lie below WOW6432Node.
  EXPECT_FALSE(KeyExists(winsys::HKEY_LOCAL_MACHINE, path));
  RegKey key;
  ASSERT_EQ(kSuccess,
            key.Open(winsys::HKEY_LOCAL_MACHINE, Native32(path).c_str(), winsys::KEY_READ));
  std::u16string value;
  ASSERT_EQ(kSuccess, key.ReadValue(u"pv", &value));
  EXPECT_EQ(u"1.0", value);
  winsys::DWORD type = 0;
  winsys::DWORD size = 0;
  // A null buffer asks only for size and type. Three characters plus the NUL make four UTF-16
  // units of two bytes each, which gives the 8 bytes checked below.
  ASSERT_EQ(kSuccess, key.ReadValue(u"pv", nullptr, &size, &type));
  EXPECT_EQ(winsys::REG_SZ, type);
  EXPECT_EQ(8u, size);  // "1.0" and its NUL.

  // An existing value is overwritten; the user's keys are shared by the views.
  EXPECT_TRUE(SetRegistryKey(winsys::HKEY_CURRENT_USER, path, u"pv", u"1.0"));
  EXPECT_TRUE(SetRegistryKey(winsys::HKEY_CURRENT_USER, path, u"pv", u"2.0"));
  // This is read back at the unredirected path with no view flag.
  ASSERT_EQ(kSuccess, key.Open(winsys::HKEY_CURRENT_USER, path.c_str(), winsys::KEY_READ));
  ASSERT_EQ(kSuccess, key.ReadValue(u"pv", &value));
  EXPECT_EQ(u"2.0", value);

  // Keys cannot be made directly below HKEY_USERS.
  EXPECT_FALSE(SetRegistryKey(winsys::HKEY_USERS, u"NotAUser", u"pv", u"1.0"));
}

TEST_F(RegistryUtilTest, LogLines) {
  const std::u16string name = GetServiceName(false);
  InstallService(name, GetServiceDisplayName(false).c_str());

  // Severity -1 lets VLOG(1) lines through, and it is reset to INFO afterwards so later tests log
  // as usual.
  base::SetMinimumLogSeverity(-1);
  base::test::ScopedLogCapture capture;
  EXPECT_FALSE(SetRegistryKey(winsys::HKEY_USERS, u"NotAUser", u"pv", u"1.0"));
  ForEachServiceWithPrefix(u"VorelMini", u"VorelMini Service", [](const std::u16string&) {});
  EXPECT_TRUE(DeleteService(name));
  base::SetMinimumLogSeverity(base::LOGGING_INFO);

  // HKEY_USERS prints as 0x80000003, and 5 is the access-denied code from Create. The match flag
  // streams as 1, and DeleteService logs 1 for a removed service. DeleteRegValue logs nothing, and
  // only one service in this root starts with "VorelMini", so exactly three lines come out.
  const std::vector<std::string> kExpected = {
      "Failed to open (0x80000003) NotAUser: 5\n",
      "ForEachServiceWithPrefix: VorelMiniService2.0.0.7 matches: VorelMini: VorelMini Service "
      "2.0.0.7: 1: VorelMini Service\n",
      "DeleteService: VorelMiniService2.0.0.7: 1\n",
  };
  std::vector<std::string> messages;
  for (const base::test::CapturedLine& line : capture.lines)
    messages.push_back(line.message());
  EXPECT_EQ(kExpected, messages);
}

TEST_F(RegistryUtilTest, ReadApFromClientState) {
  const std::u16string path = GetAppClientStateKey("{X}");
  // No key exists yet, which gives the empty text.
  EXPECT_EQ("", ReadApFromClientState(UpdaterScope::kSystem, "{X}"));

  ASSERT_TRUE(SetRegistryKey(winsys::HKEY_LOCAL_MACHINE, path, kRegValueAP, u"beta-\u00e9"));
  // U+00E9 is stored as one UTF-16 unit and returned as its two UTF-8 bytes, C3 A9.
  EXPECT_EQ("beta-\xc3\xa9", ReadApFromClientState(UpdaterScope::kSystem, "{X}"));
  // The user's scope has its own app state.
  EXPECT_EQ("", ReadApFromClientState(UpdaterScope::kUser, "{X}"));
  ASSERT_TRUE(SetRegistryKey(winsys::HKEY_CURRENT_USER, path, kRegValueAP, u"stable"));
  EXPECT_EQ("stable", ReadApFromClientState(UpdaterScope::kUser, "{X}"));

  // A value in the 64-bit view only is not the updater's.
  WriteString(winsys::HKEY_LOCAL_MACHINE, GetAppClientStateKey(u"{Y}"), kRegValueAP, u"x",
              winsys::KEY_WOW64_64KEY);
  // A value written with KEY_WOW64_64KEY sits where the 32-bit read does not look.
  EXPECT_EQ("", ReadApFromClientState(UpdaterScope::kSystem, "{Y}"));

  // An "ap" that is no text reads as none.
  WriteDword(winsys::HKEY_LOCAL_MACHINE, GetAppClientStateKey(u"{Z}"), kRegValueAP, 1,
             winsys::KEY_WOW64_32KEY);
  // A DWORD "ap" fails the text read, so it comes back empty.
  EXPECT_EQ("", ReadApFromClientState(UpdaterScope::kSystem, "{Z}"));
}

TEST_F(RegistryUtilTest, EulaAccepted) {
  // The path is spelled out literally, so the test also pins the text of CLIENT_STATE_MEDIUM_KEY.
  const std::u16string medium = u"Software\\VorelMini\\Update\\ClientStateMedium\\";
  EXPECT_FALSE(EulaAccepted({}));
  // Neither app key exists yet, so every id is skipped.
  EXPECT_FALSE(EulaAccepted({"{A}", "{B}"}));

  WriteDword(winsys::HKEY_LOCAL_MACHINE, medium + u"{A}", kRegValueEulaAccepted, 0,
             winsys::KEY_WOW64_32KEY);
  // Written elsewhere: the user's hive and the 64-bit view do not count.
  WriteDword(winsys::HKEY_CURRENT_USER, medium + u"{B}", kRegValueEulaAccepted, 1, 0);
  WriteDword(winsys::HKEY_LOCAL_MACHINE, medium + u"{C}", kRegValueEulaAccepted, 1,
             winsys::KEY_WOW64_64KEY);
  WriteDword(winsys::HKEY_LOCAL_MACHINE, medium + u"{D}", kRegValueEulaAccepted, 2,
             winsys::KEY_WOW64_32KEY);
  // {A} is 0, {B} is in the user's hive, {C} is in the 64-bit view and {D} is 2, so none of them
  // counts.
  EXPECT_FALSE(EulaAccepted({"{A}", "{B}", "{C}", "{D}"}));

  WriteDword(winsys::HKEY_LOCAL_MACHINE, medium + u"{E}", kRegValueEulaAccepted, 1,
             winsys::KEY_WOW64_32KEY);
  // {E} alone is enough; the 0 of {A} before it does not end the search.
  EXPECT_TRUE(EulaAccepted({"{A}", "{E}"}));
  EXPECT_TRUE(EulaAccepted({"{E}"}));
}

TEST_F(RegistryUtilTest, DeleteRegValue) {
  const std::u16string path = GetAppClientsKey("{X}");
  // Nothing to delete.
  EXPECT_TRUE(DeleteRegValue(winsys::HKEY_LOCAL_MACHINE, path, u"pv"));
  ASSERT_TRUE(SetRegistryKey(winsys::HKEY_LOCAL_MACHINE, path, u"other", u"1"));
  // The key now exists without "pv"; deleting the missing value still reports true.
  EXPECT_TRUE(DeleteRegValue(winsys::HKEY_LOCAL_MACHINE, path, u"pv"));

  ASSERT_TRUE(SetRegistryKey(winsys::HKEY_LOCAL_MACHINE, path, u"pv", u"1.0"));
  EXPECT_TRUE(DeleteRegValue(winsys::HKEY_LOCAL_MACHINE, path, u"pv"));
  // Both values are checked at the WOW6432Node path: only "pv" went, and "other" stayed.
  EXPECT_FALSE(HasValue(winsys::HKEY_LOCAL_MACHINE, Native32(path), u"pv"));
  EXPECT_TRUE(HasValue(winsys::HKEY_LOCAL_MACHINE, Native32(path), u"other"));

  // The 64-bit view's value of the same path is not touched.
  WriteString(winsys::HKEY_LOCAL_MACHINE, path, u"pv", u"64", winsys::KEY_WOW64_64KEY);
  // The 32-bit "pv" is already gone, so this returns true without deleting anything. The 64-bit
  // "pv", seen with no view flag, remains.
  EXPECT_TRUE(DeleteRegValue(winsys::HKEY_LOCAL_MACHINE, path, u"pv"));
  EXPECT_TRUE(HasValue(winsys::HKEY_LOCAL_MACHINE, path, u"pv"));
}

TEST_F(RegistryUtilTest, DeleteRegValueOfAnUnreadableKeyFails) {
  const std::u16string path = GetAppClientsKey("{X}");
  ASSERT_TRUE(SetRegistryKey(winsys::HKEY_LOCAL_MACHINE, path, u"pv", u"1.0"));
  {
    // An empty DACL: nobody may read or write the key any more.
    RegKey key;
    // WRITE_DAC on the native path lets the test replace the key's access list.
    ASSERT_EQ(kSuccess, key.Open(winsys::HKEY_LOCAL_MACHINE, Native32(path).c_str(),
                                 winsys::KEY_READ | winsys::WRITE_DAC));
    const std::string descriptor(
        "\x01\x00\x04\x80\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x14\x00\x00\x00"
        "\x02\x00\x08\x00\x00\x00\x00\x00",
        28);
    // Only the DACL part of the key's security is replaced.
    ASSERT_EQ(kSuccess, winsys::RegSetKeySecurity(key.Handle(), winsys::DACL_SECURITY_INFORMATION,
                                                  descriptor.data()));
  }
  // The value may still be there: no success is reported.
  EXPECT_FALSE(DeleteRegValue(winsys::HKEY_LOCAL_MACHINE, path, u"pv"));
}

TEST_F(RegistryUtilTest, RunValuesWithPrefix) {
  // The names are written with no view flag; the user's start-up key is the same in both views.
  // VorelMiniA and VorelMini match, vorelminiB differs in case, xVorelMini has the prefix inside
  // it, and Other lacks it.
  for (const char16_t* name : {u"VorelMiniA", u"Other", u"vorelminiB", u"VorelMini", u"xVorelMini"})
    WriteString(winsys::HKEY_CURRENT_USER, REGSTR_PATH_RUN, name, u"C:\\x.exe");

  std::vector<std::u16string> names;
  ForEachRegistryRunValueWithPrefix(u"VorelMini",
                                    [&](const std::u16string& name) { names.push_back(name); });
  EXPECT_EQ(Sorted({u"VorelMini", u"VorelMiniA"}), Sorted(names));

  names.clear();
  // An empty prefix matches every name, so all five come back.
  ForEachRegistryRunValueWithPrefix(u"",
                                    [&](const std::u16string& name) { names.push_back(name); });
  EXPECT_EQ(5u, names.size());
}

TEST_F(RegistryUtilTest, ServicesWithPrefix) {
  InstallService(GetServiceName(false), GetServiceDisplayName(false).c_str());
  InstallService(GetServiceName(true), GetServiceDisplayName(true).c_str());
  // This service has no DisplayName: it is found by name alone and skipped once a display prefix
  // is given.
  InstallService(u"VorelMiniServiceOld", nullptr);
  // Each of the next three fails exactly one check: a foreign display name, a name differing only
  // in case, or a right display name under a wrong service name.
  InstallService(u"VorelMiniServiceX", u"Someone Else's Service");
  InstallService(u"vorelminiservice", u"VorelMini Service 1.0");
  InstallService(u"OtherService", u"VorelMini Service 0.1");

  struct Case {
    const char16_t* name_prefix;
    const char16_t* display_prefix;
    std::vector<std::u16string> expected;
  };
  // In the second case, VorelMiniServiceOld has no display name and VorelMiniServiceX's display
  // name differs, so only the current service matches. In the third, the trailing space in
  // "VorelMini " still admits both current services.
  const Case kCases[] = {
      // No display prefix: names alone decide, display names are not read.
      {u"VorelMini",
       u"",
       {u"VorelMiniInternalService2.0.0.7", u"VorelMiniService2.0.0.7", u"VorelMiniServiceOld",
        u"VorelMiniServiceX"}},
      // A service without a readable display name is skipped.
      {u"VorelMiniService", u"VorelMini Service", {u"VorelMiniService2.0.0.7"}},
      {u"VorelMini",
       u"VorelMini ",
       {u"VorelMiniInternalService2.0.0.7", u"VorelMiniService2.0.0.7"}},
      {u"Nothing", u"", {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::u16string> names;
    ForEachServiceWithPrefix(c.name_prefix, c.display_prefix,
                             [&](const std::u16string& name) { names.push_back(name); });
    EXPECT_EQ(Sorted(c.expected), Sorted(names))
        << Narrow(c.name_prefix) << " / " << Narrow(c.display_prefix);
  }
}

TEST_F(RegistryUtilTest, DeleteServiceRemovesServiceAndUpdaterValue) {
  const std::u16string name = GetServiceName(false);
  InstallService(name, GetServiceDisplayName(false).c_str());
  // The subkey checks that deleting the service removes its whole key, children included.
  WriteString(winsys::HKEY_LOCAL_MACHINE, ServiceKey(name) + u"\\Parameters", u"p", u"1");
  ASSERT_TRUE(SetRegistryKey(winsys::HKEY_LOCAL_MACHINE, UPDATER_KEY, name, u"1"));
  // The extra value checks that only the service's own value leaves the updater key.
  ASSERT_TRUE(SetRegistryKey(winsys::HKEY_LOCAL_MACHINE, UPDATER_KEY, u"other", u"1"));

  EXPECT_TRUE(DeleteService(name));
  EXPECT_FALSE(KeyExists(winsys::HKEY_LOCAL_MACHINE, ServiceKey(name)));
  EXPECT_FALSE(HasValue(winsys::HKEY_LOCAL_MACHINE, Native32(UPDATER_KEY), name.c_str()));
  EXPECT_TRUE(HasValue(winsys::HKEY_LOCAL_MACHINE, Native32(UPDATER_KEY), u"other"));

  // Not installed: only the updater key's value goes.
  ASSERT_TRUE(SetRegistryKey(winsys::HKEY_LOCAL_MACHINE, UPDATER_KEY, name, u"1"));
  // A service that is not installed counts as deleted, so the true result rests on the value's
  // removal.
  EXPECT_TRUE(DeleteService(name));
  EXPECT_FALSE(HasValue(winsys::HKEY_LOCAL_MACHINE, Native32(UPDATER_KEY), name.c_str()));
}

TEST_F(RegistryUtilTest, DeleteServiceOfAServiceMarkedAlready) {
  const std::u16string name = GetServiceName(true);
  InstallService(name, GetServiceDisplayName(true).c_str());
  // These raw handles keep the service open, so the later delete finds it already marked for
  // deletion.
  winsys::SC_HANDLE manager = winsys::OpenSCManagerW(nullptr, nullptr, winsys::SC_MANAGER_CONNECT);
  ASSERT_TRUE(manager);
  winsys::SC_HANDLE service = winsys::OpenServiceW(manager, name.c_str(), winsys::DELETE);
  ASSERT_TRUE(service);
  ASSERT_TRUE(winsys::DeleteService(service));

  ASSERT_TRUE(SetRegistryKey(winsys::HKEY_LOCAL_MACHINE, UPDATER_KEY, name, u"1"));
  EXPECT_TRUE(DeleteService(name));
  EXPECT_FALSE(HasValue(winsys::HKEY_LOCAL_MACHINE, Native32(UPDATER_KEY), name.c_str()));
  // Still held open here, so still there until that handle goes.
  EXPECT_TRUE(KeyExists(winsys::HKEY_LOCAL_MACHINE, ServiceKey(name)));
  EXPECT_TRUE(winsys::CloseServiceHandle(service));
  EXPECT_TRUE(winsys::CloseServiceHandle(manager));
  // Once the last handle is closed, the service key disappears.
  EXPECT_FALSE(KeyExists(winsys::HKEY_LOCAL_MACHINE, ServiceKey(name)));
}

TEST_F(RegistryUtilTest, DeleteServiceNeedsAnAdministrator) {
  const std::u16string name = GetServiceName(false);
  InstallService(name, GetServiceDisplayName(false).c_str());
  ASSERT_TRUE(SetRegistryKey(winsys::HKEY_LOCAL_MACHINE, UPDATER_KEY, name, u"1"));

  ScopedEnvironmentVariable non_admin("WINSYS_NON_ADMIN", "1");
  // Both the service key and the updater value are expected to survive, so this failure leaves
  // nothing half removed.
  EXPECT_FALSE(DeleteService(name));
  EXPECT_TRUE(KeyExists(winsys::HKEY_LOCAL_MACHINE, ServiceKey(name)));
  EXPECT_TRUE(HasValue(winsys::HKEY_LOCAL_MACHINE, Native32(UPDATER_KEY), name.c_str()));
}

}  // namespace
}  // namespace updater
