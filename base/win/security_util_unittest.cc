/*
 * Tests AddACEToPath and DenyAccessToPath on host files and folders. Each test works in its own
 * folder. Results are checked by snapshotting a descriptor's raw bytes, by listing one SID's DACL
 * entries and by the host's own access check. The cases cover empty input, failures, grant and
 * deny on files and folders, and whether inherited entries reach a folder's existing children.
 */
#include "base/win/security_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/win/security_descriptor.h"
#include "gtest/gtest.h"
#include "winsys/base/local_memory.h"
#include "winsys/files/files.h"
#include "winsys/paths/paths.h"
#include "winsys/security/security_info.h"

namespace base::win {
namespace {

// Selects the DACL alone.
constexpr winsys::SECURITY_INFORMATION kDacl = winsys::DACL_SECURITY_INFORMATION;

// An unmappable path gives an empty string.
std::string Host(const FilePath& path) {
  return winsys::ToLinuxPath(path.value()).value_or("");
}

// The path's owner, group and DACL as one self-relative descriptor.
std::vector<uint8_t> DescriptorBytes(const FilePath& path) {
  // Owner, group and DACL are read together, so any change to them alters the snapshot.
  winsys::PSECURITY_DESCRIPTOR sd = nullptr;
  const winsys::DWORD error = winsys::GetNamedSecurityInfoW(
      path.value(), winsys::SE_FILE_OBJECT,
      winsys::OWNER_SECURITY_INFORMATION | winsys::GROUP_SECURITY_INFORMATION | kDacl, nullptr,
      nullptr, nullptr, nullptr, &sd);
  // EXPECT rather than ASSERT, since the helper returns a value; a failed read returns an empty
  // vector, which then fails the comparison that uses it.
  EXPECT_EQ(0u, error);
  if (error)
    return {};
  const auto* bytes = static_cast<const uint8_t*>(sd);
  // Copies exactly GetSecurityDescriptorLength bytes so the platform buffer can be freed and two
  // snapshots compared byte for byte.
  std::vector<uint8_t> result(bytes, bytes + winsys::GetSecurityDescriptorLength(sd));
  winsys::LocalFree(sd);
  return result;
}

// The entries of the path's DACL as (type, flags, mask) for the SID.
std::vector<std::tuple<int, int, uint32_t>> EntriesFor(const FilePath& path,
                                                       const char16_t* sid_text) {
  std::vector<std::tuple<int, int, uint32_t>> result;
  std::optional<SecurityDescriptor> sd = SecurityDescriptor::FromFile(path, kDacl);
  EXPECT_TRUE(sd);
  // An absent or null DACL yields no entries.
  if (!sd || !sd->dacl() || sd->dacl()->is_null())
    return result;
  const Sid sid = *Sid::FromSddlString(sid_text);
  const winsys::ACL* acl = sd->dacl()->get();
  for (winsys::DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    EXPECT_TRUE(winsys::GetAce(acl, i, &ace));
    // Allow and deny entries share this layout, so reading each entry as ACCESS_ALLOWED_ACE finds
    // the header, mask and SID in the same place for both.
    const auto* entry = static_cast<const winsys::ACCESS_ALLOWED_ACE*>(ace);
    if (Sid::FromPSID(&entry->SidStart) == sid)
      result.emplace_back(entry->Header.AceType, entry->Header.AceFlags, entry->Mask);
  }
  return result;
}

class SecurityUtilTest : public testing::Test {
 protected:
  void SetUp() override {
    // As in the descriptor tests, the counter gives each test its own folder.
    static int counter = 0;
    dir_ = u"C:\\util-test-" + std::u16string(1, static_cast<char16_t>(u'a' + counter++));
    std::filesystem::create_directories(Host(FilePath(dir_)));
  }
  FilePath PathOf(std::u16string_view name) const {
    return FilePath(dir_ + u"\\" + std::u16string(name));
  }
  FilePath MakeFile(std::u16string_view name) const {
    const FilePath path = PathOf(name);
    std::ofstream(Host(path)) << "x";
    // Mode 0755 grants execute to everyone. The Everyone allow entry that comes from these bits,
    // and the later access(X_OK) check, both depend on it.
    chmod(Host(path).c_str(), 0755);
    return path;
  }
  FilePath MakeFolder(std::u16string_view name) const {
    const FilePath path = PathOf(name);
    std::filesystem::create_directories(Host(path));
    return path;
  }
  std::u16string dir_;
};

// Neither the path's descriptor nor its existence matters when the SID list is empty.
TEST_F(SecurityUtilTest, EmptySidListTouchesNothing) {
  const FilePath file = MakeFile(u"untouched");
  const std::vector<uint8_t> before = DescriptorBytes(file);
  EXPECT_TRUE(AddACEToPath(file, {}, 0x20, 0, false, SecurityAccessMode::kDeny));
  EXPECT_TRUE(DenyAccessToPath(file, {}, 0x20, 0, true));
  EXPECT_EQ(before, DescriptorBytes(file));
  // Not even the path's existence is looked at.
  EXPECT_TRUE(DenyAccessToPath(PathOf(u"missing"), {}, 0x20, 0, false));
}

// A missing path fails with ERROR_FILE_NOT_FOUND through both the handle route and the by-name
// route. A rejected inheritance value fails with ERROR_INVALID_PARAMETER and leaves the
// descriptor's bytes exactly as they were.
TEST_F(SecurityUtilTest, FailuresAreFalseWithTheError) {
  const std::vector<Sid> everyone = {*Sid::FromSddlString(u"WD")};
  for (bool recursive : {false, true}) {
    winsys::SetLastError(0);
    EXPECT_FALSE(DenyAccessToPath(PathOf(u"missing"), everyone, 0x20, 0, recursive));
    EXPECT_EQ(winsys::ERROR_FILE_NOT_FOUND, winsys::GetLastError()) << recursive;
  }
  // Bad inheritance flags fail in the merge.
  const FilePath file = MakeFile(u"file");
  const std::vector<uint8_t> before = DescriptorBytes(file);
  winsys::SetLastError(0);
  EXPECT_FALSE(DenyAccessToPath(file, everyone, 0x20, 0x80, false));
  EXPECT_EQ(winsys::ERROR_INVALID_PARAMETER, winsys::GetLastError());
  EXPECT_EQ(before, DescriptorBytes(file));
}

TEST_F(SecurityUtilTest, EntriesGoToFilesAndFolders) {
  const std::vector<Sid> sids = *Sid::FromSddlStringVector({u"WD", u"S-1-22-1-42"});
  struct Case {
    const char* name;
    bool folder;
    bool recursive;
    SecurityAccessMode mode;
    int type;
  } cases[] = {
      {"file, deny", false, false, SecurityAccessMode::kDeny, winsys::ACCESS_DENIED_ACE_TYPE},
      {"file, grant, by name", false, true, SecurityAccessMode::kGrant,
       winsys::ACCESS_ALLOWED_ACE_TYPE},
      {"folder through a handle", true, false, SecurityAccessMode::kDeny,
       winsys::ACCESS_DENIED_ACE_TYPE},
      {"folder by name", true, true, SecurityAccessMode::kDeny, winsys::ACCESS_DENIED_ACE_TYPE},
  };
  for (const Case& c : cases) {
    const FilePath path =
        c.folder ? MakeFolder(std::u16string(c.name, c.name + 4) + u"-dir")
                 : MakeFile(std::u16string(c.name, c.name + 4) + (c.recursive ? u"-r" : u"-n"));
    // The new SID had no entry before, so it must hold exactly one, of the case's type, with no
    // flags.
    ASSERT_TRUE(AddACEToPath(path, sids, 0x10000, 0, c.recursive, c.mode)) << c.name;
    const std::vector<std::tuple<int, int, uint32_t>> expected = {{c.type, 0, 0x10000}};
    EXPECT_EQ(expected, EntriesFor(path, u"S-1-22-1-42")) << c.name;
    // Everyone already had an entry from the permission bits: a grant
    // merges into it, a denial comes first.
    const std::vector<std::tuple<int, int, uint32_t>> everyone = EntriesFor(path, u"WD");
    ASSERT_FALSE(everyone.empty()) << c.name;
    EXPECT_EQ(c.type, std::get<0>(everyone[0])) << c.name;
    EXPECT_TRUE(std::get<2>(everyone[0]) & 0x10000) << c.name;
    // Deny gives Everyone two entries (the new deny plus its allow from the bits); grant gives
    // one, the merged allow.
    EXPECT_EQ(c.type == winsys::ACCESS_DENIED_ACE_TYPE ? 2u : 1u, everyone.size()) << c.name;
  }
}

// The folder gets an inheritable deny of FILE_EXECUTE for Everyone. Only the by-name write passes
// it to the child that already exists, which then carries an inherited deny and fails the host
// execute check. The handle write changes the folder alone.
TEST_F(SecurityUtilTest, OnlyARecursiveWriteReachesExistingChildren) {
  const std::vector<Sid> everyone = {*Sid::FromSddlString(u"WD")};
  constexpr uint32_t kInherit = winsys::OBJECT_INHERIT_ACE | winsys::CONTAINER_INHERIT_ACE;
  for (bool recursive : {false, true}) {
    const FilePath folder = MakeFolder(recursive ? u"recursive" : u"flat");
    const FilePath child = MakeFile(std::u16string(recursive ? u"recursive" : u"flat") + u"\\a");
    ASSERT_TRUE(DenyAccessToPath(folder, everyone, winsys::FILE_EXECUTE, kInherit, recursive));
    EXPECT_EQ((std::tuple<int, int, uint32_t>{winsys::ACCESS_DENIED_ACE_TYPE, kInherit,
                                              winsys::FILE_EXECUTE}),
              EntriesFor(folder, u"WD").at(0))
        << recursive;
    std::vector<std::tuple<int, int, uint32_t>> child_expected;
    if (recursive)
      child_expected.emplace_back(winsys::ACCESS_DENIED_ACE_TYPE, winsys::INHERITED_ACE,
                                  winsys::FILE_EXECUTE);
    // The child keeps its allow entry for Everyone from its bits either way.
    std::vector<std::tuple<int, int, uint32_t>> child_entries = EntriesFor(child, u"WD");
    // Allow entries are dropped so that only deny entries take part in the comparison.
    std::erase_if(child_entries,
                  [](const auto& e) { return std::get<0>(e) == winsys::ACCESS_ALLOWED_ACE_TYPE; });
    EXPECT_EQ(child_expected, child_entries) << recursive;
    // access returns nonzero when execute permission is refused.
    EXPECT_EQ(recursive, access(Host(child).c_str(), X_OK) != 0) << recursive;
  }
}

}  // namespace
}  // namespace base::win
