/*
 * Tests the policy-cache storage and the registry token service against a test system root,
 * driving them through GetDefaultDMStorage and CreateRegistryTokenService. Each case writes
 * registry values and cache files, then checks the settings that come back, the tokens that are
 * read, or the verbose log lines the read produced. Most loops make their own ScopedTestSystemRoot
 * per case, because cases such as "no token" expect to see none of the previous case's values.
 * UseScope picks the user or system scope through the process command line, and the fixture's
 * destructor resets it.
 */
#include "updater/device_management/dm_storage.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "base/win/registry.h"
#include "base/win/security_descriptor.h"
#include "gtest/gtest.h"
#include "testing/process_command_line.h"
#include "testing/test_support.h"
#include "updater/device_management/dm_test_support.h"
#include "winsys/base/access_rights.h"
#include "winsys/paths/paths.h"
#include "winsys/registry/registry.h"

namespace updater {
namespace {

// These paths repeat the ones dm_storage_win.cc reads and writes, so the tests write exactly where
// the service looks; if either side changes, both must change.
constexpr char16_t kDmTokenKey[] = u"Software\\VorelMini\\Enrollment\\";
constexpr char16_t kLegacyDmTokenKey[] = u"Software\\VorelMini\\Vorel\\Enrollment\\";
constexpr char16_t kCloudManagementKey[] = u"Software\\Policies\\VorelMini\\CloudManagement\\";
constexpr char16_t kLegacyPolicyKey[] = u"Software\\Policies\\VorelMini\\Vorel\\";

// The ASSERTs here end only this helper, not the calling test, so a failed write shows up later as
// a wrong read.
void WriteString(const char16_t* key,
                 const char16_t* name,
                 std::u16string_view value,
                 winsys::REGSAM view) {
  base::win::RegKey reg_key(winsys::HKEY_LOCAL_MACHINE, key, winsys::KEY_WRITE | view);
  ASSERT_TRUE(reg_key.Valid());
  ASSERT_EQ(0, reg_key.WriteValue(name, std::u16string(value).c_str()));
}

// True only when the key opens with read access in the given registry view; a key that exists only
// in the other view counts as missing.
bool KeyExists(const char16_t* key, winsys::REGSAM view) {
  base::win::RegKey reg_key;
  return reg_key.Open(winsys::HKEY_LOCAL_MACHINE, key, winsys::KEY_READ | view) == 0;
}

class DMStorageTest : public ::testing::Test {
 protected:
  // Resets the command line that UseScope set, so the scope does not carry over into the next
  // test.
  ~DMStorageTest() override { base::CommandLine::ResetForCurrentProcessForTesting(); }

  // The scope comes from the process command line: "--system" selects a system install, and its
  // absence selects a user install.
  static void UseScope(bool system) {
    winsys::test::SetProcessCommandLine(system ? u"updater.exe --system" : u"updater.exe");
  }

  // Writes at the first token place in the 32-bit view, which is the place GetDmToken reads before
  // it tries the legacy one.
  static void SetDmToken(std::u16string_view token) {
    WriteString(kDmTokenKey, u"dmtoken", token, winsys::KEY_WOW64_32KEY);
  }

  // The settings the default storage reads, with the verbose lines it wrote.
  static std::unique_ptr<KirvoSettingsClientProto> ReadSettings(std::vector<std::string>* lines) {
    // A minimum severity of -1 lets VLOG(1) lines through. The old level is restored before
    // returning so later tests log as before.
    const base::LogSeverity old_severity = base::GetMinimumLogSeverity();
    base::SetMinimumLogSeverity(-1);
    base::test::ScopedLogCapture capture;
    auto storage = GetDefaultDMStorage();
    EXPECT_TRUE(storage);
    // A null storage gives null settings instead of a dereference, and the EXPECT above has
    // already recorded the failure.
    auto settings = storage ? storage->GetKirvoPolicySettings() : nullptr;
    base::SetMinimumLogSeverity(old_severity);
    for (const auto& line : capture.lines)
      lines->push_back(line.message().substr(0, line.message().size() - 1));
    return settings;
  }

  // A root for the whole test, used by tests that do not make their own per case.
  winsys::test::ScopedTestSystemRoot root_;
};

TEST_F(DMStorageTest, CachedSettingsNeedAValidTokenAndAWholeAnswer) {
  const std::string settings = test::EncodeSettings("proxy_mode: \"direct\"");
  const std::string kNoPolicies = "No Kirvo policies.";
  struct Case {
    const char* name;
    const char16_t* token;   // null: none
    std::string cache;       // "-": no file
    const char* proxy_mode;  // null: no settings
    std::vector<std::string> lines;
  };
  // The "token in other case" case shows that only the exact upper-case invalid marker is refused.
  // "empty settings" still yields settings, with an empty proxy mode. "no policy type" is
  // accepted. A single string of kMaxCachedPolicySize bytes plus its encoding makes the file
  // larger than the limit.
  const Case cases[] = {
      {"whole answer", u"token", test::EncodeKirvoResponse(settings), "direct", {}},
      {"no token", nullptr, test::EncodeKirvoResponse(settings), nullptr, {"No valid DM token."}},
      {"invalidated token",
       u"INVALID_DM_TOKEN",
       test::EncodeKirvoResponse(settings),
       nullptr,
       {"No valid DM token."}},
      {"token in other case",
       u"invalid_dm_token",
       test::EncodeKirvoResponse(settings),
       "direct",
       {}},
      {"no file", u"token", "-", nullptr, {kNoPolicies}},
      {"empty file", u"token", "", nullptr, {kNoPolicies}},
      {"not a message", u"token", "\xFF\xFF\xFF", nullptr, {kNoPolicies}},
      {"truncated",
       u"token",
       test::EncodeKirvoResponse(settings).substr(0, 9),
       nullptr,
       {kNoPolicies}},
      {"no payload",
       u"token",
       test::Encode("enterprise_management.PolicyFetchResponse", "number_1: 1"),
       nullptr,
       {kNoPolicies}},
      {"no settings in the payload",
       u"token",
       test::EncodeResponse("text_3: \"x\""),
       nullptr,
       {kNoPolicies}},
      {"empty settings", u"token", test::EncodeKirvoResponse(""), "", {}},
      {"settings that do not parse",
       u"token",
       test::EncodeKirvoResponse("\x0A"),
       nullptr,
       {kNoPolicies}},
      {"another policy type",
       u"token",
       test::EncodeResponse("policy_type: \"morvath/user\" policy_value: " +
                            test::TextLiteral(settings)),
       nullptr,
       {"The cached policies are of another type.", kNoPolicies}},
      {"no policy type",
       u"token",
       test::EncodeResponse("policy_value: " + test::TextLiteral(settings)),
       "direct",
       {}},
      {"larger than 1 MiB",
       u"token",
       test::EncodeKirvoResponse(test::EncodeSettings(
           "download_preference: \"" + std::string(kMaxCachedPolicySize, 'x') + "\"")),
       nullptr,
       {"The cached policies cannot be read or are larger than 1048576 bytes.", kNoPolicies}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root per case, so a token or cache file from an earlier case cannot leak into this
    // one.
    winsys::test::ScopedTestSystemRoot root;
    UseScope(false);
    if (c.token)
      SetDmToken(c.token);
    if (c.cache != "-")
      test::WriteCachedPolicy(test::DefaultCacheRoot(), c.cache);
    std::vector<std::string> lines;
    std::unique_ptr<KirvoSettingsClientProto> read = ReadSettings(&lines);
    // Settings must be present exactly when a proxy mode is expected; "empty settings" expects "",
    // which is non-null.
    EXPECT_EQ(c.proxy_mode != nullptr, read != nullptr);
    if (read && c.proxy_mode) {
      EXPECT_EQ(c.proxy_mode, read->proxy_mode());
    }
    EXPECT_EQ(c.lines, lines);
  }
}

// The first place is written in the 32-bit view and the legacy place in the 64-bit view. A
// 1024-character value at the first place cannot be read, so the read falls back to the legacy
// place. When the legacy place is empty too, the result is "".
TEST_F(DMStorageTest, TheLegacyTokenPlaceIsReadWhenTheFirstCannotBe) {
  struct Case {
    const char* name;
    std::u16string first;   // empty: none
    std::u16string legacy;  // empty: none
    std::string expected;
  };
  const Case cases[] = {
      {"first", u"one", u"two", "one"},
      {"legacy only", u"", u"two", "two"},
      {"first too long", std::u16string(1024, u'a'), u"two", "two"},
      {"neither readable", std::u16string(1024, u'a'), u"", ""},
  };
  for (const Case& c : cases) {
    winsys::test::ScopedTestSystemRoot root;
    if (!c.first.empty())
      WriteString(kDmTokenKey, u"dmtoken", c.first, winsys::KEY_WOW64_32KEY);
    if (!c.legacy.empty())
      WriteString(kLegacyDmTokenKey, u"dmtoken", c.legacy, winsys::KEY_WOW64_64KEY);
    EXPECT_EQ(c.expected, CreateRegistryTokenService()->GetDmToken()) << c.name;
  }
  // The legacy place is kept in the 64-bit view only.
  winsys::test::ScopedTestSystemRoot root;
  // Written in the 32-bit view, the legacy value sits where GetDmToken never looks for it, so the
  // result is empty.
  WriteString(kLegacyDmTokenKey, u"dmtoken", u"two", winsys::KEY_WOW64_32KEY);
  EXPECT_EQ("", CreateRegistryTokenService()->GetDmToken());
}

TEST_F(DMStorageTest, TokensAreStoredAndDeletedInBothPlaces) {
  std::unique_ptr<TokenService> tokens = CreateRegistryTokenService();
  EXPECT_TRUE(tokens->StoreDmToken("dm"));
  EXPECT_EQ("dm", tokens->GetDmToken());
  // StoreDmToken also creates the legacy key in the 64-bit view.
  EXPECT_TRUE(KeyExists(kLegacyDmTokenKey, winsys::KEY_WOW64_64KEY));
  EXPECT_TRUE(tokens->DeleteDmToken());
  EXPECT_EQ("", tokens->GetDmToken());

  EXPECT_TRUE(tokens->StoreEnrollmentToken("enrol"));
  EXPECT_EQ("enrol", tokens->GetEnrollmentToken());
  // A legacy enrollment token written after the store: DeleteEnrollmentToken must clear both
  // places, or GetEnrollmentToken would fall back to "old".
  WriteString(kLegacyPolicyKey, u"CloudManagementEnrollmentToken", u"old", winsys::KEY_WOW64_32KEY);
  EXPECT_TRUE(tokens->DeleteEnrollmentToken());
  EXPECT_EQ("", tokens->GetEnrollmentToken());

  EXPECT_FALSE(tokens->IsEnrollmentMandatory());
  base::win::RegKey key(winsys::HKEY_LOCAL_MACHINE, kCloudManagementKey,
                        winsys::KEY_WRITE | winsys::KEY_WOW64_32KEY);
  winsys::DWORD one = 1;
  // A 4-byte REG_DWORD of 1. Any nonzero value makes enrollment mandatory.
  ASSERT_EQ(0, key.WriteValue(u"EnrollmentMandatory", &one, 4, winsys::REG_DWORD));
  EXPECT_TRUE(tokens->IsEnrollmentMandatory());

  // The device ID is the machine GUID, read from the 64-bit view.
  WriteString(u"SOFTWARE\\Microsoft\\Cryptography\\", u"MachineGuid", u"guid",
              winsys::KEY_WOW64_64KEY);
  EXPECT_EQ("guid", tokens->GetDeviceID());
}

TEST_F(DMStorageTest, DeletingTheTokenCreatesNoLegacyKey) {
  // Only the first place holds a token here, so deleting it must not create the legacy key as a
  // side effect.
  SetDmToken(u"dm");
  EXPECT_TRUE(CreateRegistryTokenService()->DeleteDmToken());
  EXPECT_FALSE(KeyExists(kLegacyDmTokenKey, winsys::KEY_WOW64_64KEY));
}

// For a system install the cache must be the administrators' own.
TEST_F(DMStorageTest, ASystemInstallReadsOnlyACacheThatAdministratorsWrote) {
  // Giving a file to another owner needs root, so the test skips without it.
  if (geteuid() != 0)
    GTEST_SKIP() << "giving files away needs root";
  const std::string response =
      test::EncodeKirvoResponse(test::EncodeSettings("proxy_mode: \"direct\""));
  struct Case {
    const char* name;
    bool system;
    const char* owner;  // null: ours
    bool everyone_writes_folder;
    bool read;
  };
  const Case cases[] = {
      {"ours", true, nullptr, false, true},
      {"a user's file", true, "S-1-22-1-1000", false, false},
      {"a folder others may write", true, nullptr, true, false},
      {"a user install trusts its own folder", false, "S-1-22-1-1000", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winsys::test::ScopedTestSystemRoot root;
    UseScope(c.system);
    SetDmToken(u"token");
    // Must come before the cache is written: for a system install this call creates the
    // administrators-only folders that the file lands in.
    ASSERT_TRUE(GetDefaultDMStorage());  // Makes the cache folder.
    const base::FilePath file = test::CachedPolicyFile(test::DefaultCacheRoot());
    test::WriteCachedPolicy(test::DefaultCacheRoot(), response);
    if (c.owner) {
      base::win::SecurityDescriptor descriptor;
      // Makes the SID given in `owner` the file's owner, so the file looks as if another account
      // wrote it.
      descriptor.set_owner(*base::win::Sid::FromSddlString(winsys::test::Widen(c.owner)));
      ASSERT_TRUE(descriptor.WriteToFile(file, winsys::OWNER_SECURITY_INFORMATION));
    }
    if (c.everyone_writes_folder) {
      std::optional<base::win::SecurityDescriptor> descriptor =
          base::win::SecurityDescriptor::FromFile(file.DirName(),
                                                  winsys::DACL_SECURITY_INFORMATION);
      ASSERT_TRUE(descriptor);
      // Grants generic write on the cache folder to the SDDL alias "WD" (Everyone), so the folder
      // is no longer written only by administrators.
      ASSERT_TRUE(descriptor->SetDaclEntries({base::win::ExplicitAccessEntry(
          *base::win::Sid::FromSddlString(u"WD"), base::win::SecurityAccessMode::kGrant,
          winsys::FILE_GENERIC_WRITE, 0)}));
      ASSERT_TRUE(descriptor->WriteToFile(file.DirName(), winsys::DACL_SECURITY_INFORMATION));
    }
    std::vector<std::string> lines;
    // A user install reads the cache even with a foreign owner and an open folder; only system
    // installs make the check.
    EXPECT_EQ(c.read, ReadSettings(&lines) != nullptr);
    if (!c.read) {
      EXPECT_EQ((std::vector<std::string>{"The cached policies may have been written by a user "
                                          "who is not an administrator.",
                                          "No Kirvo policies."}),
                lines);
    }
  }
}

TEST_F(DMStorageTest, ASystemInstallMakesTheCacheFolderForAdministrators) {
  UseScope(true);
  // Creates the temp "VorelMini" folder and its "Policies" folder for the system scope.
  ASSERT_TRUE(GetDefaultDMStorage());
  const base::FilePath root = test::DefaultCacheRoot();
  ASSERT_TRUE(base::PathExists(root));
  // The cache root and its parent must both allow writing only by administrators.
  EXPECT_TRUE(IsWrittenOnlyByAdministrators(root, root.DirName()));
  std::optional<base::win::SecurityDescriptor> descriptor =
      base::win::SecurityDescriptor::FromFile(root, winsys::DACL_SECURITY_INFORMATION);
  ASSERT_TRUE(descriptor);
  // A protected DACL does not inherit entries from the temp folder above it.
  EXPECT_TRUE(descriptor->dacl_protected());
}

}  // namespace
}  // namespace updater
