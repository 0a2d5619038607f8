/*
 * Tests SecurityDescriptor on the winsys layer, whose paths map onto a host directory tree, so
 * results can also be checked with POSIX calls. Each test gets its own folder from the fixture.
 * Descriptors are either built by hand in memory or read from files. They are then changed through
 * SetDaclEntries and the protection flags, written back by path, handle or object name, and read
 * again to compare as lists of entries. Failure cases check both the false or empty answer and the
 * last error it leaves.
 */
#include "base/win/security_descriptor.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/security_test_support.h"
#include "testing/utf16.h"
#include "winsys/base/local_memory.h"
#include "winsys/files/files.h"
#include "winsys/paths/paths.h"
#include "winsys/security/security_info.h"

namespace base::win {
namespace {

using Ace = winsys::test::Entry;
using winsys::test::InheritedEntries;

// Flattens an ACL into comparable entries; an absent ACL gives an empty list instead of being
// dereferenced.
std::vector<Ace> Entries(const std::optional<AccessControlList>& acl) {
  return acl ? winsys::test::EntriesOf(acl->get()) : std::vector<Ace>();
}

// Selects the DACL alone, for both reads and writes.
constexpr winsys::SECURITY_INFORMATION kDacl = winsys::DACL_SECURITY_INFORMATION;

class SecurityDescriptorTest : public testing::Test {
 protected:
  // The static counter gives each test in the process its own folder (the first is C:\sd-test-a,
  // the next C:\sd-test-b), so files left by an earlier test never meet a later one.
  void SetUp() override {
    static int counter = 0;
    dir_ = u"C:\\sd-test-" + std::u16string(1, static_cast<char16_t>(u'a' + counter++));
    std::filesystem::create_directories(Host(dir_));
  }
  // Maps a platform path onto the host filesystem for the standard library and POSIX calls; a path
  // that cannot be mapped yields an empty string.
  static std::string Host(std::u16string_view path) {
    return winsys::ToLinuxPath(path).value_or("");
  }
  // Writes one byte so the file exists, then returns its platform path; the name may name a
  // subfolder, as "parent\\child", once that folder exists.
  FilePath MakeFile(std::u16string_view name) const {
    const std::u16string path = dir_ + u"\\" + std::u16string(name);
    std::ofstream(Host(path)) << "x";
    return FilePath(path);
  }
  FilePath MakeFolder(std::u16string_view name) const {
    const std::u16string path = dir_ + u"\\" + std::u16string(name);
    std::filesystem::create_directories(Host(path));
    return FilePath(path);
  }
  std::u16string dir_;
};

// The last error is zeroed before each call so that a value left by earlier code cannot satisfy
// the check.
TEST_F(SecurityDescriptorTest, FromPointerRefusesWhatIsNotADescriptor) {
  winsys::SetLastError(0);
  EXPECT_FALSE(SecurityDescriptor::FromPointer(nullptr));
  EXPECT_EQ(1338u, winsys::GetLastError());
  uint8_t garbage[64] = {2, 0, 0x04, 0x80};
  winsys::SetLastError(0);
  EXPECT_FALSE(SecurityDescriptor::FromPointer(garbage));
  EXPECT_EQ(1338u, winsys::GetLastError());
}

// Builds an absolute descriptor with every part set, packs it self-relative and checks that
// FromPointer keeps each part apart: an empty DACL stays a real ACL with zero entries, while the
// null SACL comes back present but null.
TEST_F(SecurityDescriptorTest, FromPointerCopiesEveryPart) {
  uint8_t owner[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};  // S-1-5-18
  uint8_t group[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // S-1-1-0
  // InitializeAcl needs the buffer aligned for the ACL header; eight bytes leave room for that
  // header alone, so the ACL holds no entries.
  alignas(4) uint8_t empty_dacl[8];
  ASSERT_TRUE(winsys::InitializeAcl(reinterpret_cast<winsys::ACL*>(empty_dacl), sizeof(empty_dacl),
                                    winsys::ACL_REVISION));
  winsys::SECURITY_DESCRIPTOR absolute;
  ASSERT_TRUE(winsys::InitializeSecurityDescriptor(&absolute, winsys::SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(winsys::SetSecurityDescriptorOwner(&absolute, owner, 0));
  ASSERT_TRUE(winsys::SetSecurityDescriptorGroup(&absolute, group, 0));
  ASSERT_TRUE(winsys::SetSecurityDescriptorDacl(
      &absolute, 1, reinterpret_cast<winsys::ACL*>(empty_dacl), 0));
  ASSERT_TRUE(winsys::SetSecurityDescriptorSacl(&absolute, 1, nullptr, 0));  // A null SACL.
  // Mask and value are both SE_DACL_PROTECTED, so only the DACL's protection is set and the SACL
  // stays unprotected, as the last check expects.
  ASSERT_TRUE(winsys::SetSecurityDescriptorControl(&absolute, winsys::SE_DACL_PROTECTED,
                                                   winsys::SE_DACL_PROTECTED));
  std::vector<uint8_t> bytes(256);
  winsys::DWORD length = static_cast<winsys::DWORD>(bytes.size());
  // `length` goes in as the buffer's capacity.
  ASSERT_TRUE(winsys::MakeSelfRelativeSD(&absolute, bytes.data(), &length));

  std::optional<SecurityDescriptor> sd = SecurityDescriptor::FromPointer(bytes.data());
  ASSERT_TRUE(sd);
  EXPECT_EQ(Sid::FromSddlString(u"SY"), sd->owner());
  EXPECT_EQ(Sid::FromSddlString(u"WD"), sd->group());
  ASSERT_TRUE(sd->dacl());
  EXPECT_FALSE(sd->dacl()->is_null());
  EXPECT_EQ(0, sd->dacl()->get()->AceCount);
  EXPECT_TRUE(sd->dacl_protected());
  ASSERT_TRUE(sd->sacl());
  EXPECT_TRUE(sd->sacl()->is_null());
  EXPECT_FALSE(sd->sacl_protected());
}

// Reads only the DACL, adds one grant and writes only the DACL back; stat must then show the same
// uid, gid and mode. The reread DACL must hold the new entry first, followed by the original
// entries in their old order.
TEST_F(SecurityDescriptorTest, DaclOnlyReadAndWriteBackChangesOnlyTheDacl) {
  const FilePath file = MakeFile(u"file");
  // The mode is fixed so that the before-and-after comparison does not depend on the process's
  // umask.
  chmod(Host(file.value()).c_str(), 0640);
  struct stat before;
  ASSERT_EQ(0, stat(Host(file.value()).c_str(), &before));

  std::optional<SecurityDescriptor> sd = SecurityDescriptor::FromFile(file, kDacl);
  ASSERT_TRUE(sd);
  // Because only the DACL was selected, the owner, group and SACL stay absent rather than empty.
  EXPECT_FALSE(sd->owner());
  EXPECT_FALSE(sd->group());
  EXPECT_FALSE(sd->sacl());
  ASSERT_TRUE(sd->dacl());
  const std::vector<Ace> original = Entries(sd->dacl());

  ASSERT_TRUE(sd->SetDaclEntries({ExplicitAccessEntry(*Sid::FromSddlString(u"S-1-22-1-77"),
                                                      SecurityAccessMode::kGrant, 0x1, 0)}));
  ASSERT_TRUE(sd->WriteToFile(file, kDacl));

  struct stat after;
  ASSERT_EQ(0, stat(Host(file.value()).c_str(), &after));
  EXPECT_EQ(before.st_uid, after.st_uid);
  EXPECT_EQ(before.st_gid, after.st_gid);
  EXPECT_EQ(before.st_mode, after.st_mode);
  std::optional<SecurityDescriptor> reread = SecurityDescriptor::FromFile(file, kDacl);
  ASSERT_TRUE(reread);
  // Fields are type, flags, mask and SID; type 0 is an allow entry.
  std::vector<Ace> expected = {{0, 0, 0x1, u"S-1-22-1-77"}};
  expected.insert(expected.end(), original.begin(), original.end());
  EXPECT_EQ(expected, Entries(reread->dacl()));
  // A second read that selects owner and group shows the owner as S-1-22-1-<uid>, built from the
  // host owner id that stat reported.
  std::optional<SecurityDescriptor> full = SecurityDescriptor::FromFile(
      file, winsys::OWNER_SECURITY_INFORMATION | winsys::GROUP_SECURITY_INFORMATION);
  ASSERT_TRUE(full);
  const std::string uid = std::to_string(before.st_uid);
  EXPECT_EQ(Sid::FromSddlString(u"S-1-22-1-" + winsys::test::Widen(uid)), full->owner());

  winsys::SetLastError(0);
  EXPECT_FALSE(SecurityDescriptor::FromFile(FilePath(dir_ + u"\\missing"), kDacl));
  EXPECT_EQ(winsys::ERROR_FILE_NOT_FOUND, winsys::GetLastError());
}

// A new descriptor has no DACL; SetDaclEntries gives it an empty one before merging, so a single
// deny for Everyone (type 1, mask 0x20) ends up as its only entry.
TEST_F(SecurityDescriptorTest, DenyIntoADescriptorWithoutDaclGivesExactlyThatEntry) {
  SecurityDescriptor sd;
  EXPECT_FALSE(sd.dacl());
  ASSERT_TRUE(sd.SetDaclEntries(
      {ExplicitAccessEntry(*Sid::FromSddlString(u"WD"), SecurityAccessMode::kDeny, 0x20, 0)}));
  EXPECT_EQ((std::vector<Ace>{{1, 0, 0x20, u"S-1-1-0"}}), Entries(sd.dacl()));
}

// The parent folder gets an inheritable full-access grant for Everyone, written by name, and the
// child first shows it flagged INHERITED_ACE. The child's own DACL is then written once protected,
// which drops the inherited entry, and once unprotected, which keeps it beside the child's grant.
TEST_F(SecurityDescriptorTest, ProtectedDaclKeepsInheritedEntriesOut) {
  const FilePath folder = MakeFolder(u"parent");
  const FilePath child = MakeFile(u"parent\\child");
  SecurityDescriptor parent;
  ASSERT_TRUE(parent.SetDaclEntries(
      {ExplicitAccessEntry(*Sid::FromSddlString(u"WD"), SecurityAccessMode::kGrant, 0x1F01FF,
                           winsys::OBJECT_INHERIT_ACE | winsys::CONTAINER_INHERIT_ACE)}));
  ASSERT_TRUE(parent.WriteToFile(folder, kDacl));
  EXPECT_EQ((std::vector<Ace>{{0, winsys::INHERITED_ACE, 0x1F01FF, u"S-1-1-0"}}),
            InheritedEntries(Entries(SecurityDescriptor::FromFile(child, kDacl)->dacl())));

  struct Case {
    bool is_protected;
    std::vector<Ace> inherited;
  } cases[] = {
      {true, {}},
      {false, {{0, winsys::INHERITED_ACE, 0x1F01FF, u"S-1-1-0"}}},
  };
  for (const Case& c : cases) {
    SecurityDescriptor own;
    ASSERT_TRUE(own.SetDaclEntries({ExplicitAccessEntry(*Sid::FromSddlString(u"S-1-22-1-3"),
                                                        SecurityAccessMode::kGrant, 0x1, 0)}));
    own.set_dacl_protected(c.is_protected);
    ASSERT_TRUE(own.WriteToFile(child, kDacl));
    std::optional<SecurityDescriptor> read = SecurityDescriptor::FromFile(child, kDacl);
    ASSERT_TRUE(read);
    // Protection read back from the file must match what was set before writing.
    EXPECT_EQ(c.is_protected, read->dacl_protected());
    EXPECT_EQ(c.inherited, InheritedEntries(Entries(read->dacl()))) << c.is_protected;
  }
}

// A descriptor built from nothing replaces the file's whole DACL when written, so the reread file
// holds exactly the one grant, unlike the read-merge-write test above.
TEST_F(SecurityDescriptorTest, WriteToHandleAndObjectKinds) {
  const FilePath file = MakeFile(u"handle");
  SecurityDescriptor sd;
  ASSERT_TRUE(sd.SetDaclEntries(
      {ExplicitAccessEntry(*Sid::FromSddlString(u"WD"), SecurityAccessMode::kGrant, 0x1F01FF, 0)}));
  winsys::HANDLE handle = winsys::CreateFileW(file.value(), winsys::WRITE_DAC, 0, nullptr,
                                              winsys::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(winsys::INVALID_HANDLE_VALUE, handle);
  EXPECT_TRUE(sd.WriteToHandle(handle, SecurityObjectType::kFile, kDacl));
  // A file handle is no registry key.
  winsys::SetLastError(0);
  EXPECT_FALSE(sd.WriteToHandle(handle, SecurityObjectType::kRegistry, kDacl));
  EXPECT_EQ(winsys::ERROR_INVALID_HANDLE, winsys::GetLastError());
  // The handle is closed before the descriptor is read back by name.
  winsys::CloseHandle(handle);
  EXPECT_EQ((std::vector<Ace>{{0, 0, 0x1F01FF, u"S-1-1-0"}}),
            Entries(SecurityDescriptor::FromFile(file, kDacl)->dacl()));

  // Window station, desktop and kernel objects named by string fail with ERROR_NOT_SUPPORTED; 9, a
  // value outside the enum, fails with ERROR_INVALID_PARAMETER.
  struct Case {
    SecurityObjectType type;
    winsys::DWORD error;
  } cases[] = {
      {SecurityObjectType::kWindowStation, winsys::ERROR_NOT_SUPPORTED},
      {SecurityObjectType::kDesktop, winsys::ERROR_NOT_SUPPORTED},
      {SecurityObjectType::kKernel, winsys::ERROR_NOT_SUPPORTED},
      {static_cast<SecurityObjectType>(9), winsys::ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    winsys::SetLastError(0);
    EXPECT_FALSE(sd.WriteToObject(u"anything", c.type, kDacl));
    // Printing the type as an int labels which case failed.
    EXPECT_EQ(c.error, winsys::GetLastError()) << static_cast<int>(c.type);
  }
}

TEST_F(SecurityDescriptorTest, RegistryKeysKeepTheirDescriptor) {
  // Every new user hive has this key.
  const std::u16string key = u"CURRENT_USER\\Software";
  SecurityDescriptor sd;
  ASSERT_TRUE(sd.SetDaclEntries(
      {ExplicitAccessEntry(*Sid::FromSddlString(u"BA"), SecurityAccessMode::kGrant, 0xF003F, 0)}));
  sd.set_dacl_protected(true);
  // Writes a protected DACL granting BA (S-1-5-32-544) mask 0xF003F to an existing key; the owner
  // was never selected and so must read back absent.
  ASSERT_TRUE(sd.WriteToObject(key, SecurityObjectType::kRegistry, kDacl));

  winsys::PSECURITY_DESCRIPTOR bytes = nullptr;
  ASSERT_EQ(winsys::ERROR_SUCCESS,
            winsys::GetNamedSecurityInfoW(key, winsys::SE_REGISTRY_KEY, kDacl, nullptr, nullptr,
                                          nullptr, nullptr, &bytes));
  std::optional<SecurityDescriptor> read = SecurityDescriptor::FromPointer(bytes);
  // Freeing the platform's buffer straight away is fine because the SecurityDescriptor keeps its
  // own copy of the parts.
  winsys::LocalFree(bytes);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->dacl_protected());
  EXPECT_FALSE(read->owner());
  EXPECT_EQ((std::vector<Ace>{{0, 0, 0xF003F, u"S-1-5-32-544"}}), Entries(read->dacl()));

  // A subkey that does not exist fails with ERROR_FILE_NOT_FOUND, and nothing is written.
  winsys::SetLastError(0);
  EXPECT_FALSE(
      sd.WriteToObject(u"CURRENT_USER\\Software\\Missing", SecurityObjectType::kRegistry, kDacl));
  EXPECT_EQ(winsys::ERROR_FILE_NOT_FOUND, winsys::GetLastError());
}

}  // namespace
}  // namespace base::win
