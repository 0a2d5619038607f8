/*
 * Exercises the four descriptor calls on files made in a fresh folder per test and on registry
 * keys. Each test checks what is read back, which opens CreateFileW and the registry then allow,
 * and the host's Linux owner, group and mode bits. Files are created and inspected through their
 * host paths (Host maps each winsys path with ToLinuxPath), while every security call goes through
 * the winsys path. OwnedAcl builds ACLs with SetEntriesInAclW, ReadDacl turns a path's DACL into
 * comparable entries plus its protection bit, and ScopedOtherUser swaps the thread's token so
 * decisions can be checked for a second user who owns nothing.
 */
#include "winsys/security/security_info.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/security_test_support.h"
#include "testing/test_support.h"
#include "winsys/base/local_memory.h"
#include "winsys/files/files.h"
#include "winsys/paths/paths.h"
#include "winsys/registry/registry.h"
#include "winsys/security/file_security.h"
#include "winsys/security/token.h"

namespace winsys {
namespace {

using test::EntriesOf;
using test::Entry;
using test::InheritedEntries;
using test::Sid;
using test::SidText;
using test::Widen;

// An owned ACL made from entries, with SetEntriesInAclW on top of `base`.
class OwnedAcl {
 public:
  // Builds one EXPLICIT_ACCESS entry for `sid` and lets SetEntriesInAclW merge it with `base` into
  // a new ACL held in acl_. `base` may be null for a list of just this entry. A failure is only an
  // EXPECT, so the test goes on with whatever acl_ then holds.
  OwnedAcl(const ACL* base,
           ACCESS_MODE mode,
           DWORD mask,
           DWORD inheritance,
           std::u16string_view sid) {
    std::vector<uint8_t> sid_bytes = Sid(sid);
    EXPLICIT_ACCESS_W access = {};
    access.grfAccessPermissions = mask;
    access.grfAccessMode = mode;
    access.grfInheritance = inheritance;
    // The trustee points at sid_bytes rather than owning a copy, so the vector must stay alive
    // until SetEntriesInAclW below has run.
    BuildTrusteeWithSidW(&access.Trustee, sid_bytes.data());
    EXPECT_EQ(ERROR_SUCCESS, SetEntriesInAclW(1, &access, base, &acl_));
  }
  // The list came from SetEntriesInAclW and is released with LocalFree; copying is deleted so that
  // exactly one object frees it.
  ~OwnedAcl() { LocalFree(acl_); }
  OwnedAcl(const OwnedAcl&) = delete;
  OwnedAcl& operator=(const OwnedAcl&) = delete;
  PACL get() const { return acl_; }

 private:
  PACL acl_ = nullptr;
};

// The DACL of a path as entries (and its protection), read by name.
struct Dacl {
  std::vector<Entry> entries;
  bool is_protected = false;
};

// Asks only for the DACL by name. On failure it records a nonfatal error and returns an empty,
// unprotected result, so the caller's own comparison fails as well instead of reading freed or
// null memory.
Dacl ReadDacl(std::u16string_view path) {
  Dacl result;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &dacl, nullptr, &descriptor);
  EXPECT_EQ(ERROR_SUCCESS, error) << std::string(path.begin(), path.end());
  if (error)
    return result;
  // EntriesOf copies the entries out now because `dacl` points into `descriptor`, which is freed
  // below.
  result.entries = EntriesOf(dacl);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  // Protection lives in the descriptor's control bits, not in the ACL, which is why the descriptor
  // is queried before it is freed.
  result.is_protected = control & SE_DACL_PROTECTED;
  LocalFree(descriptor);
  return result;
}

// The text that the alias "WD", used with OwnedAcl throughout, reads back as.
const std::u16string kEveryone = u"S-1-1-0";

// The thread acts as user and group 4321, not an administrator, for one
// scope.
class ScopedOtherUser {
 public:
  // Impersonation lasts until the destructor, so every check inside the scope is decided by this
  // token rather than the process's own.
  ScopedOtherUser() : token_(CreateTokenForIdentity(MakeTokenIdentity(4321, 4321, false))) {
    EXPECT_TRUE(ImpersonateLoggedOnUser(token_));
  }
  ScopedOtherUser(const ScopedOtherUser&) = delete;
  ScopedOtherUser& operator=(const ScopedOtherUser&) = delete;
  // Reverts before closing the token so the thread never keeps acting on a closed handle.
  ~ScopedOtherUser() {
    EXPECT_TRUE(RevertToSelf());
    CloseHandle(token_);
  }

 private:
  HANDLE token_;
};

class SecurityInfoTest : public testing::Test {
 protected:
  // The static counter gives each test in one run its own folder (security-test-0, -1, ...), so
  // files and DACLs left by one test never meet another.
  void SetUp() override {
    static int counter = 0;
    dir_ = u"C:\\security-test-" + Widen(std::to_string(counter++));
    std::filesystem::create_directories(Host(dir_));
  }

  // An unmappable path becomes the empty string, so a host call on it fails instead of touching
  // some other file.
  static std::string Host(std::u16string_view path) { return ToLinuxPath(path).value_or(""); }

  std::u16string PathOf(std::u16string_view name) const {
    return dir_ + u"\\" + std::u16string(name);
  }

  // The body is a small shell script and chmod sets the mode explicitly, so tests that look at
  // execute bits or call access(X_OK) start from known bits (0755 unless given).
  std::u16string MakeFile(std::u16string_view name, mode_t mode = 0755) const {
    const std::u16string path = PathOf(name);
    std::ofstream(Host(path)) << "#!/bin/sh\nexit 0\n";
    chmod(Host(path).c_str(), mode);
    return path;
  }

  std::u16string MakeFolder(std::u16string_view name) const {
    const std::u16string path = PathOf(name);
    std::filesystem::create_directories(Host(path));
    return path;
  }

  // Whether winsys opens `path` with `access`; the last error when not.
  static DWORD OpenError(std::u16string_view path, DWORD access, DWORD flags = 0) {
    // OPEN_EXISTING never creates, and read/write sharing keeps share modes from deciding the
    // result while another handle is open, so the error reflects the access check.
    HANDLE file = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return GetLastError();
    CloseHandle(file);
    return ERROR_SUCCESS;
  }

  std::u16string dir_;
};

// Mode 0754 traced: owner 7 (rwx) gives read, write, delete and execute; group 5 (r-x) gives read
// and execute; others 4 (r--) give read only. The administrators entry with full access comes
// first. Owner and group SIDs are the S-1-22-1-<uid> and S-1-22-2-<gid> forms built from stat.
TEST_F(SecurityInfoTest, UnwrittenFilesHaveTheDaclOfTheirBits) {
  const std::u16string path = MakeFile(u"plain", 0754);
  struct stat info;
  ASSERT_EQ(0, stat(Host(path).c_str(), &info));
  const std::u16string owner = u"S-1-22-1-" + Widen(std::to_string(info.st_uid));
  const std::u16string group = u"S-1-22-2-" + Widen(std::to_string(info.st_gid));
  const Dacl dacl = ReadDacl(path);
  const std::vector<Entry> expected = {
      {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, u"S-1-5-32-544"},
      {ACCESS_ALLOWED_ACE_TYPE, 0,
       FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | FILE_GENERIC_EXECUTE, owner},
      {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, group},
      {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ, kEveryone},
  };
  EXPECT_EQ(expected, dacl.entries);
  EXPECT_FALSE(dacl.is_protected);

  // Every part, each where asked for.
  PSID owner_sid = nullptr, group_sid = nullptr;
  // sacl_acl starts non-null, so the check below shows that an output whose part was not selected
  // is set to null rather than left as it was.
  PACL dacl_acl = nullptr, sacl_acl = reinterpret_cast<PACL>(0x1);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            GetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                  &owner_sid, &group_sid, &dacl_acl, &sacl_acl, &descriptor));
  EXPECT_EQ(owner, SidText(owner_sid));
  EXPECT_EQ(group, SidText(group_sid));
  EXPECT_EQ(nullptr, dacl_acl);
  EXPECT_EQ(nullptr, sacl_acl);
  EXPECT_TRUE(IsValidSecurityDescriptor(descriptor));
  LocalFree(descriptor);
}

// Only the descriptor is asked for. The checks show that it carries just the selected part: no
// owner, no group, no SACL, and a present, non-null DACL.
TEST_F(SecurityInfoTest, DaclOnlyReadHasNoOtherParts) {
  const std::u16string path = MakeFile(u"dacl-only");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, nullptr, nullptr, &descriptor));
  // Preset to a non-null value so that reading null back proves the getter wrote it.
  PSID sid = reinterpret_cast<PSID>(0x1);
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &sid, nullptr));
  EXPECT_EQ(nullptr, sid);
  ASSERT_TRUE(GetSecurityDescriptorGroup(descriptor, &sid, nullptr));
  EXPECT_EQ(nullptr, sid);
  BOOL present = true;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorSacl(descriptor, &present, &acl, nullptr));
  EXPECT_FALSE(present);
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, nullptr));
  EXPECT_TRUE(present);
  EXPECT_NE(nullptr, acl);
  LocalFree(descriptor);
}

TEST_F(SecurityInfoTest, MissingObjectsAndBadArguments) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Set before the calls so the last check proves that none of them, failing or not, changed the
  // thread's last error.
  SetLastError(1234);
  struct Case {
    std::u16string path;
    SE_OBJECT_TYPE type;
    DWORD error;
  } cases[] = {
      {PathOf(u"missing"), SE_FILE_OBJECT, ERROR_FILE_NOT_FOUND},
      {PathOf(u"missing\\below"), SE_FILE_OBJECT, ERROR_PATH_NOT_FOUND},
      {PathOf(u""), SE_KERNEL_OBJECT, ERROR_NOT_SUPPORTED},
      {PathOf(u""), static_cast<SE_OBJECT_TYPE>(42), ERROR_INVALID_PARAMETER},
  };
  // Every case goes through both the read and the write, and a failed read must leave `descriptor`
  // null.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error, GetNamedSecurityInfoW(c.path, c.type, DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, nullptr, nullptr, &descriptor))
        << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(nullptr, descriptor);
    OwnedAcl acl(nullptr, DENY_ACCESS, FILE_EXECUTE, 0, u"WD");
    EXPECT_EQ(c.error, SetNamedSecurityInfoW(c.path, c.type, DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, acl.get(), nullptr));
  }
  // Every part pointer is null here and the call still fails: the descriptor output is the one
  // that is required.
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            GetNamedSecurityInfoW(dir_, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, nullptr, nullptr));
  // Eight bytes that the write must reject as an ACL with ERROR_INVALID_ACL.
  uint8_t broken[8] = {9, 0, 8, 0, 0, 0, 0, 0};
  EXPECT_EQ(ERROR_INVALID_ACL,
            SetNamedSecurityInfoW(dir_, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  reinterpret_cast<PACL>(broken), nullptr));
  // File owners take the S-1-22-1-<uid> form (see OwnerAndGroupAreTheLinuxIds), so the system SID
  // from the alias "SY" is refused as an owner.
  const std::vector<uint8_t> system = Sid(u"SY");
  EXPECT_EQ(ERROR_INVALID_OWNER,
            SetNamedSecurityInfoW(dir_, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  const_cast<uint8_t*>(system.data()), nullptr, nullptr, nullptr));
  // These calls report through their result only.
  EXPECT_EQ(1234u, GetLastError());
}

TEST_F(SecurityInfoTest, WrittenDaclIsEnforcedOnOpenAndFollowsRenames) {
  const std::u16string path = MakeFile(u"guarded");
  struct stat before;
  ASSERT_EQ(0, stat(Host(path).c_str(), &before));
  const Dacl original = ReadDacl(path);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL current = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, &current, nullptr, &descriptor));
  // The deny entry is merged with the current list and must be built before LocalFree below,
  // because `current` points into `descriptor`.
  OwnedAcl denied(current, DENY_ACCESS, FILE_WRITE_DATA | FILE_APPEND_DATA, 0, u"WD");
  LocalFree(descriptor);
  ASSERT_EQ(ERROR_SUCCESS, SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, denied.get(), nullptr));

  // Only the DACL changed: one deny entry in front of the old list.
  std::vector<Entry> expected = {
      {ACCESS_DENIED_ACE_TYPE, 0, FILE_WRITE_DATA | FILE_APPEND_DATA, kEveryone}};
  // SetEntriesInAclW put the new deny entry ahead of every old entry, which is why the expected
  // list starts with it.
  expected.insert(expected.end(), original.entries.begin(), original.entries.end());
  EXPECT_EQ(expected, ReadDacl(path).entries);
  struct stat after;
  ASSERT_EQ(0, stat(Host(path).c_str(), &after));
  EXPECT_EQ(before.st_uid, after.st_uid);
  EXPECT_EQ(before.st_gid, after.st_gid);
  // Denying write data alone leaves the mode bits alone, unlike the execute denial in the next
  // test.
  EXPECT_EQ(before.st_mode, after.st_mode);  // Execution is not denied.

  struct Case {
    DWORD access;
    DWORD error;
  } cases[] = {
      {GENERIC_READ, ERROR_SUCCESS},        {GENERIC_EXECUTE, ERROR_SUCCESS},
      {GENERIC_WRITE, ERROR_ACCESS_DENIED}, {FILE_APPEND_DATA, ERROR_ACCESS_DENIED},
      {GENERIC_ALL, ERROR_ACCESS_DENIED},   {FILE_WRITE_ATTRIBUTES, ERROR_SUCCESS},
  };
  // The checks run on the new name, so they also show the DACL travels with the file across
  // MoveFileExW.
  const std::u16string renamed = PathOf(u"renamed");
  // Write data and append are denied to everyone, so any request that includes them fails, while
  // read, execute and write attributes are not covered by the deny entry.
  ASSERT_TRUE(MoveFileExW(path, renamed, 0));
  for (const Case& c : cases)
    EXPECT_EQ(c.error, OpenError(renamed, c.access)) << std::hex << c.access;
}

TEST_F(SecurityInfoTest, DenyingExecuteClearsTheExecuteBits) {
  const std::u16string path = MakeFile(u"tool", 0755);
  // Kept for the last check, which must fail on rights rather than on the list written.
  OwnedAcl acl(nullptr, GRANT_ACCESS, FILE_ALL_ACCESS, 0, u"WD");
  // Through a handle opened for WRITE_DAC only and no sharing, as a caller
  // that adds one entry would do, while the file is open for writing: an
  // open without data access takes no part in share modes.
  HANDLE writer =
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  // Opened with no sharing while `writer` is still open; this succeeds because a WRITE_DAC-only
  // open asks for no data access.
  HANDLE file = CreateFileW(path, WRITE_DAC, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  CloseHandle(writer);
  // The same rule the other way round: the unshared handle does not block a later read open.
  EXPECT_EQ(ERROR_SUCCESS, OpenError(path, GENERIC_READ));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL current = nullptr;
  // A handle with WRITE_DAC but no READ_CONTROL cannot read the DACL, so the current list is read
  // by name instead.
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, &current, nullptr, &descriptor));
  ASSERT_EQ(ERROR_SUCCESS, GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, &current, nullptr, &descriptor));
  // Built before LocalFree because `current` points into `descriptor`.
  OwnedAcl denied(current, DENY_ACCESS, FILE_EXECUTE, 0, u"WD");
  LocalFree(descriptor);
  ASSERT_EQ(ERROR_SUCCESS, SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, denied.get(), nullptr));
  CloseHandle(file);

  struct stat info;
  ASSERT_EQ(0, stat(Host(path).c_str(), &info));
  // Denying FILE_EXECUTE to everyone removes every execute bit: 0755 & ~0111 = 0644, and the
  // host's access(X_OK) now fails too.
  EXPECT_EQ(0644u, info.st_mode & 07777);
  EXPECT_EQ(ERROR_ACCESS_DENIED, OpenError(path, GENERIC_EXECUTE));
  EXPECT_EQ(ERROR_ACCESS_DENIED, OpenError(path, FILE_EXECUTE));
  EXPECT_EQ(ERROR_SUCCESS, OpenError(path, GENERIC_READ));
  EXPECT_NE(0, access(Host(path).c_str(), X_OK));

  // A handle without WRITE_DAC cannot change it.
  file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                     nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_EQ(ERROR_ACCESS_DENIED, SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, acl.get(), nullptr));
  CloseHandle(file);
}

TEST_F(SecurityInfoTest, TheThreadsTokenDecides) {
  const std::u16string path = MakeFile(u"personal");
  // Full access for everyone, with a read-data denial for uid 4321 merged in front of it.
  OwnedAcl granted(nullptr, GRANT_ACCESS, FILE_ALL_ACCESS, 0, u"WD");
  OwnedAcl denied(granted.get(), DENY_ACCESS, FILE_READ_DATA, 0, u"S-1-22-1-4321");
  ASSERT_EQ(ERROR_SUCCESS, SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, denied.get(), nullptr));
  // The entry names another user: this process keeps its execute bits.
  EXPECT_EQ(0, access(Host(path).c_str(), X_OK));
  EXPECT_EQ(ERROR_SUCCESS, OpenError(path, GENERIC_READ));

  {
    const ScopedOtherUser other;
    // As user 4321 the deny entry applies to reading, while writing still falls through to the
    // grant for everyone.
    EXPECT_EQ(ERROR_ACCESS_DENIED, OpenError(path, GENERIC_READ));
    EXPECT_EQ(ERROR_SUCCESS, OpenError(path, GENERIC_WRITE));
  }
  // Back on the process's own token after the scope closes, reading works again.
  EXPECT_EQ(ERROR_SUCCESS, OpenError(path, GENERIC_READ));
}

TEST_F(SecurityInfoTest, OwnerKeepsTheRightToChangeTheDacl) {
  const std::u16string path = MakeFile(u"locked");
  OwnedAcl deny_all(nullptr, DENY_ACCESS, FILE_ALL_ACCESS, 0, u"WD");
  ASSERT_EQ(ERROR_SUCCESS, SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, deny_all.get(), nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, OpenError(path, GENERIC_READ));
  // WRITE_DAC by itself would be allowed to the owner, but the GENERIC_READ part is denied and
  // fails the whole open.
  EXPECT_EQ(ERROR_ACCESS_DENIED, OpenError(path, GENERIC_READ | WRITE_DAC));
  // The owner gets READ_CONTROL and WRITE_DAC even under a deny-all list, so it can always open
  // the file to repair the DACL.
  EXPECT_EQ(ERROR_SUCCESS, OpenError(path, READ_CONTROL | WRITE_DAC));  // We own it.

  // A null DACL allows everything again.
  ASSERT_EQ(ERROR_SUCCESS, SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, OpenError(path, GENERIC_READ | GENERIC_WRITE));

  // Somebody else does not own it.
  ASSERT_EQ(ERROR_SUCCESS, SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, deny_all.get(), nullptr));
  {
    const ScopedOtherUser other;
    // A null DACL would allow everything, but writing it needs WRITE_DAC, which only the owner
    // gets here.
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, nullptr, nullptr));
  }
}

TEST_F(SecurityInfoTest, DamagedStoredDescriptorGrantsNothingUntilRewritten) {
  const std::u16string path = MakeFile(u"damaged");
  const char junk[] = "\x01\x00\x04\x80junk";
  // The bytes are stored straight into the attribute that keeps the file's descriptor, giving a
  // stored descriptor that does not parse.
  ASSERT_EQ(0,
            setxattr(Host(path).c_str(), internal::kFileSecurityAttribute, junk, sizeof(junk), 0));
  // A descriptor that cannot be read allows no access at all, and reading it reports
  // ERROR_INVALID_SECURITY_DESCR.
  EXPECT_EQ(ERROR_ACCESS_DENIED, OpenError(path, GENERIC_READ));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(ERROR_INVALID_SECURITY_DESCR,
            GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, nullptr, &descriptor));
  // Nobody but the owner may repair it.
  {
    const ScopedOtherUser other;
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, nullptr, nullptr));
  }
  // The owner's write of a null DACL replaces the damaged descriptor and reopens the file to
  // everyone.
  ASSERT_EQ(ERROR_SUCCESS, SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, OpenError(path, GENERIC_READ));
}

TEST_F(SecurityInfoTest, OwnerAndGroupAreTheLinuxIds) {
  // Giving a file to another uid or gid requires root on the host, so the test is skipped
  // otherwise.
  if (geteuid() != 0)
    GTEST_SKIP() << "changing owners needs root";
  const std::u16string path = MakeFile(u"given");
  const std::vector<uint8_t> owner = Sid(u"S-1-22-1-1234");
  const std::vector<uint8_t> group = Sid(u"S-1-22-2-5678");
  ASSERT_EQ(ERROR_SUCCESS,
            SetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                                  const_cast<uint8_t*>(owner.data()),
                                  const_cast<uint8_t*>(group.data()), nullptr, nullptr));
  struct stat info;
  ASSERT_EQ(0, stat(Host(path).c_str(), &info));
  // The numbers after S-1-22-1- and S-1-22-2- become the host uid and gid unchanged.
  EXPECT_EQ(1234u, info.st_uid);
  EXPECT_EQ(5678u, info.st_gid);
}

TEST_F(SecurityInfoTest, InheritableEntriesFlowDownUnlessProtected) {
  const std::u16string top = MakeFolder(u"top");
  const std::u16string file = MakeFile(u"top\\file");
  const std::u16string sub = MakeFolder(u"top\\sub");
  const std::u16string deep = MakeFile(u"top\\sub\\deep");
  const std::u16string shielded = MakeFolder(u"top\\shielded");
  const std::u16string shielded_file = MakeFile(u"top\\shielded\\file");

  // The shielded folder's DACL is protected.
  OwnedAcl own(nullptr, GRANT_ACCESS, FILE_ALL_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT, u"WD");
  ASSERT_EQ(ERROR_SUCCESS,
            SetNamedSecurityInfoW(shielded, SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, own.get(), nullptr));
  EXPECT_TRUE(ReadDacl(shielded).is_protected);

  // Not carried down through a handle.
  OwnedAcl deny(nullptr, DENY_ACCESS, FILE_EXECUTE, SUB_CONTAINERS_AND_OBJECTS_INHERIT, u"WD");
  // An inheritable execute denial followed by a full grant that is not inherited; only the denial
  // can reach the children.
  OwnedAcl with_allow(deny.get(), GRANT_ACCESS, FILE_ALL_ACCESS, 0, u"WD");
  HANDLE folder =
      CreateFileW(top, WRITE_DAC, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, folder);
  // Written through a handle, the new list stays on `top`: the two checks below find no inherited
  // entries on the children.
  ASSERT_EQ(ERROR_SUCCESS, SetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, with_allow.get(), nullptr));
  CloseHandle(folder);
  EXPECT_TRUE(InheritedEntries(ReadDacl(file).entries).empty());
  EXPECT_TRUE(InheritedEntries(ReadDacl(deep).entries).empty());

  // Carried down by name.
  ASSERT_EQ(ERROR_SUCCESS, SetNamedSecurityInfoW(top, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, with_allow.get(), nullptr));
  // A file cannot pass entries on, so its copy keeps only INHERITED_ACE, while a subfolder's copy
  // keeps the inherit flags so it reaches deeper levels.
  const Entry file_entry = {ACCESS_DENIED_ACE_TYPE, INHERITED_ACE, FILE_EXECUTE, kEveryone};
  const Entry folder_entry = {ACCESS_DENIED_ACE_TYPE,
                              INHERITED_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                              FILE_EXECUTE, kEveryone};
  struct Case {
    std::u16string path;
    std::vector<Entry> inherited;
  } cases[] = {
      {top, {}},
      {file, {file_entry}},
      {sub, {folder_entry}},
      {deep, {file_entry}},
      {shielded, {}},
      {shielded_file, {{ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, FILE_ALL_ACCESS, kEveryone}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.inherited, InheritedEntries(ReadDacl(c.path).entries))
        << std::string(c.path.begin(), c.path.end());
  // Inherited denial of execution takes the execute bits too.
  EXPECT_NE(0, access(Host(deep).c_str(), X_OK));
  EXPECT_EQ(0, access(Host(shielded_file).c_str(), X_OK));

  // A later write without the inheritable entry takes it back everywhere.
  OwnedAcl plain(nullptr, GRANT_ACCESS, FILE_ALL_ACCESS, 0, u"WD");
  ASSERT_EQ(ERROR_SUCCESS, SetNamedSecurityInfoW(top, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, plain.get(), nullptr));
  // The rewrite of `top` without the inheritable entry removes the inherited copies from every
  // descendant and gives execution back.
  for (const std::u16string& path : {file, sub, deep})
    EXPECT_TRUE(InheritedEntries(ReadDacl(path).entries).empty())
        << std::string(path.begin(), path.end());
  EXPECT_EQ(ERROR_SUCCESS, OpenError(deep, GENERIC_EXECUTE));
  // The inheritable denial is put back so that the creation checks below have something to
  // inherit.
  ASSERT_EQ(ERROR_SUCCESS, SetNamedSecurityInfoW(top, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, with_allow.get(), nullptr));

  // New files and folders take the inheritable entries when made.
  HANDLE created =
      CreateFileW(PathOf(u"top\\sub\\new"), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, created);
  CloseHandle(created);
  EXPECT_EQ(std::vector<Entry>{file_entry},
            InheritedEntries(ReadDacl(PathOf(u"top\\sub\\new")).entries));
  ASSERT_TRUE(CreateDirectoryW(PathOf(u"top\\sub\\newdir"), nullptr));
  EXPECT_EQ(std::vector<Entry>{folder_entry},
            InheritedEntries(ReadDacl(PathOf(u"top\\sub\\newdir")).entries));

  // Writing a child's DACL again keeps what it inherits, and drops
  // inherited entries that the caller passes in.
  OwnedAcl child_own(nullptr, GRANT_ACCESS, FILE_GENERIC_READ, 0, u"S-1-22-1-99");
  // Only explicit entries are passed; the inherited denial from `sub`'s parent chain stays, listed
  // after the explicit entry.
  ASSERT_EQ(ERROR_SUCCESS, SetNamedSecurityInfoW(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, child_own.get(), nullptr));
  EXPECT_EQ((std::vector<Entry>{{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ, u"S-1-22-1-99"},
                                file_entry}),
            ReadDacl(file).entries);
  // Protected now: what it inherited goes.
  ASSERT_EQ(ERROR_SUCCESS,
            SetNamedSecurityInfoW(file, SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, child_own.get(), nullptr));
  EXPECT_EQ((std::vector<Entry>{{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ, u"S-1-22-1-99"}}),
            ReadDacl(file).entries);
}

TEST_F(SecurityInfoTest, AReplacementTakesTheReplacedFilesDacl) {
  OwnedAcl deny_write(nullptr, DENY_ACCESS, FILE_WRITE_DATA, 0, u"WD");
  // Grant all to everyone merged after a write-data denial, so any GENERIC_WRITE open fails.
  OwnedAcl allow_all(deny_write.get(), GRANT_ACCESS, FILE_ALL_ACCESS, 0, u"WD");
  struct Case {
    const char* name;
    bool replaced_guarded;
    bool replacement_guarded;
  } cases[] = {
      {"guarded file replaced", true, false},
      {"guarded replacement", false, true},
  };
  int counter = 0;
  for (const Case& c : cases) {
    // The counter gives each case its own pair of files within this test's folder.
    const std::u16string replaced = MakeFile(u"replaced" + Widen(std::to_string(counter)));
    const std::u16string replacement = MakeFile(u"replacement" + Widen(std::to_string(counter++)));
    for (const auto& [path, guarded] :
         {std::pair{replaced, c.replaced_guarded}, std::pair{replacement, c.replacement_guarded}}) {
      if (guarded) {
        ASSERT_EQ(ERROR_SUCCESS,
                  SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, allow_all.get(), nullptr));
      }
    }
    // After the replace the `replaced` name holds the replacement's data but keeps its own DACL:
    // write is denied exactly when the replaced file was guarded, whatever the replacement
    // carried.
    ASSERT_TRUE(ReplaceFileW(replaced, replacement, u"", 0, nullptr, nullptr)) << c.name;
    EXPECT_EQ(c.replaced_guarded ? ERROR_ACCESS_DENIED : ERROR_SUCCESS,
              OpenError(replaced, GENERIC_WRITE))
        << c.name;
  }
}

TEST_F(SecurityInfoTest, RegistryKeyHandles) {
  // The current user's root key, as a handle; the registry keeps its
  // descriptor.
  HANDLE key = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x80000001));
  OwnedAcl acl(nullptr, GRANT_ACCESS, 0xF003F, CONTAINER_INHERIT_ACE, u"BA");
  // The list is stored by the registry, so it reads back through the same handle as written, with
  // "BA" shown as its SID text and the inherit flag kept.
  ASSERT_EQ(ERROR_SUCCESS, SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, acl.get(), nullptr));
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, &dacl, nullptr, &descriptor));
  EXPECT_EQ((std::vector<Entry>{
                {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, 0xF003F, u"S-1-5-32-544"}}),
            EntriesOf(dacl));
  LocalFree(descriptor);

  // By name as well.
  ASSERT_EQ(ERROR_SUCCESS,
            GetNamedSecurityInfoW(u"current_user", SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor));
  EXPECT_EQ(1u, EntriesOf(dacl).size());
  LocalFree(descriptor);
  // A name whose root is not known is a parameter error rather than a missing object.
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            GetNamedSecurityInfoW(u"NOWHERE\\Software", SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor));

  // A file handle is not a key.
  HANDLE file =
      CreateFileW(MakeFile(u"not-a-key"), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // The handle is valid for a file, but the registry type does not accept it.
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetSecurityInfo(file, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION,
                                                  nullptr, nullptr, &dacl, nullptr, &descriptor));
  CloseHandle(file);
}

TEST_F(SecurityInfoTest, KeyDaclIsEnforcedWhenTheKeyIsOpened) {
  HKEY made = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Guarded", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &made, nullptr));
  RegCloseKey(made);
  // Full access for everyone with a set-value denial merged in front of it.
  OwnedAcl readers(nullptr, GRANT_ACCESS, KEY_ALL_ACCESS, 0, u"WD");
  OwnedAcl acl(readers.get(), DENY_ACCESS, KEY_SET_VALUE, 0, u"WD");
  ASSERT_EQ(ERROR_SUCCESS,
            SetNamedSecurityInfoW(u"CURRENT_USER\\Software\\Guarded", SE_REGISTRY_KEY,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, acl.get(), nullptr));
  struct Case {
    REGSAM access;
    bool create;
    LONG error;
  } cases[] = {
      {KEY_READ, false, ERROR_SUCCESS},
      {KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY, false, ERROR_SUCCESS},
      {KEY_SET_VALUE, false, ERROR_ACCESS_DENIED},
      {KEY_ALL_ACCESS, false, ERROR_ACCESS_DENIED},
      {KEY_WRITE, true, ERROR_ACCESS_DENIED},  // Creating an existing key opens it.
  };
  for (const Case& c : cases) {
    HKEY key = nullptr;
    const LONG error =
        c.create ? RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Guarded", 0, nullptr, 0, c.access,
                                   nullptr, &key, nullptr)
                 : RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Guarded", 0, c.access, &key);
    EXPECT_EQ(c.error, error) << std::hex << c.access;
    if (error == ERROR_SUCCESS)
      RegCloseKey(key);
  }
  // The entries are the key's own: a new subkey is its maker's.
  HKEY child = nullptr;
  // The deny entry has no inherit flags, so the new child does not get it and setting values on
  // the child is allowed.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Guarded\\Child", 0,
                                           nullptr, 0, KEY_SET_VALUE, nullptr, &child, nullptr));
  RegCloseKey(child);
}

}  // namespace
}  // namespace winsys
