/*
 * Tests the temporary-file helpers on the real file system, each test inside a fresh
 * ScopedTempDir. IsTempFileName and IsTempDirName check generated names against the documented
 * forms. The administrator tests force the override through SetIsUserAnAdminForTesting, which
 * TearDown resets. They create or delete SystemTemp below the Windows folder to steer
 * GetSecureSystemTemp between its two candidates. The last test points both PathService keys at
 * missing folders and restores them at its end.
 */
#include "base/files/file_util_temp.h"

#include <unistd.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/path_service.h"
#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "winsys/paths/paths.h"

namespace base {
namespace {

// "<lower-case version-4 uuid>.tmp".
bool IsTempFileName(const FilePath& path) {
  const std::string name = path.BaseName().AsUTF8Unsafe();
  const std::string kForm = "xxxxxxxx-xxxx-4xxx-vxxx-xxxxxxxxxxxx.tmp";
  if (name.size() != kForm.size())
    return false;
  // kForm is compared character by character: 'x' accepts a lower-case hex digit, 'v' accepts one
  // of 8, 9, a or b, and every other character must match exactly, so upper case or a wrong length
  // fails.
  for (size_t i = 0; i < name.size(); ++i) {
    const bool hex = (name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f');
    const bool ok = kForm[i] == 'x'   ? hex
                    : kForm[i] == 'v' ? std::string("89ab").find(name[i]) != std::string::npos
                                      : name[i] == kForm[i];
    if (!ok)
      return false;
  }
  return true;
}

// "<prefix><pid>_<number from 0 to 2147483647>".
bool IsTempDirName(const FilePath& path, const std::string& prefix) {
  const std::string name = path.BaseName().AsUTF8Unsafe();
  // The head pins the prefix and this process's id; for prefix "px" and pid 1234, the name must
  // begin with "px1234_".
  const std::string head = prefix + std::to_string(getpid()) + "_";
  if (name.compare(0, head.size(), head) != 0)
    return false;
  const std::string number = name.substr(head.size());
  // Allowing at most ten digits keeps stoll in range, and the bound check then rejects values such
  // as 9999999999 that lie above INT_MAX.
  if (number.empty() || number.size() > 10 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  return std::stoll(number) <= 2147483647;
}

class TempFilesTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  // Resetting to nullopt keeps a forced administrator value from leaking into the next test.
  void TearDown() override { internal::SetIsUserAnAdminForTesting(std::nullopt); }

  ScopedTempDir dir_;
};

TEST_F(TempFilesTest, GetTempDirHasNoTrailingSeparator) {
  FilePath temp;
  ASSERT_TRUE(GetTempDir(&temp));
  char16_t buffer[winsys::MAX_PATH];
  const winsys::DWORD length = winsys::GetTempPathW(winsys::MAX_PATH, buffer);
  ASSERT_GT(length, 1u);
  // GetTempPathW returns the path with a trailing backslash, and GetTempDir must drop exactly that
  // one character.
  ASSERT_EQ(u'\\', buffer[length - 1]);
  EXPECT_EQ(std::u16string(buffer, length - 1), temp.value());
  EXPECT_TRUE(DirectoryExists(temp));
}

TEST_F(TempFilesTest, UserHomeDirIsTheProfile) {
  char16_t profile[winsys::MAX_PATH];
  ASSERT_EQ(winsys::S_OK, winsys::SHGetFolderPathW(nullptr, winsys::CSIDL_PROFILE, nullptr,
                                                   winsys::SHGFP_TYPE_CURRENT, profile));
  EXPECT_EQ(FilePath(profile), GetUserHomeDir());
}

TEST_F(TempFilesTest, TemporaryFileIsNewExclusiveAndDeletable) {
  FilePath path;
  File file = CreateAndOpenTemporaryFileInDir(dir_.GetPath(), &path);
  ASSERT_TRUE(file.IsValid());
  EXPECT_TRUE(file.created());
  EXPECT_EQ(dir_.GetPath(), path.DirName());
  EXPECT_TRUE(IsTempFileName(path)) << path;

  // No one else may read or write it while it is open.
  File other(path, File::OPEN_IF_EXISTS | File::OPEN_READ);
  EXPECT_FALSE(other.IsValid());
  EXPECT_EQ(File::FILE_ERROR_IN_USE, other.GetError());

  // It was opened with the right to mark it delete-on-close.
  EXPECT_TRUE(file.DeleteOnClose(true));
  file.Close();
  // Closing a handle marked delete-on-close removes the file.
  EXPECT_FALSE(PathExists(path));

  // The closing form leaves an empty file; names do not repeat.
  FilePath first, second;
  ASSERT_TRUE(CreateTemporaryFileInDir(dir_.GetPath(), &first));
  ASSERT_TRUE(CreateTemporaryFileInDir(dir_.GetPath(), &second));
  EXPECT_NE(first, second);
  int64_t size = -1;
  // CreateTemporaryFileInDir closes the file without writing to it, so its size is zero.
  EXPECT_TRUE(GetFileSize(first, &size));
  EXPECT_EQ(0, size);
}

TEST_F(TempFilesTest, TemporaryFileInMissingFolderFails) {
  const FilePath kUnchanged(u"C:\\unchanged");
  FilePath path = kUnchanged;
  // All 100 attempts fail in a missing folder; the last File and its error are returned, and path
  // keeps its earlier value.
  File file = CreateAndOpenTemporaryFileInDir(dir_.GetPath().Append(u"missing"), &path);
  EXPECT_FALSE(file.IsValid());
  EXPECT_EQ(File::FILE_ERROR_NOT_FOUND, file.GetError());
  EXPECT_EQ(kUnchanged, path);
  EXPECT_FALSE(CreateTemporaryFileInDir(dir_.GetPath().Append(u"missing"), &path));
  EXPECT_EQ(kUnchanged, path);
}

TEST_F(TempFilesTest, TemporaryDirNames) {
  // The empty prefix checks that names then begin directly with the process id.
  for (const char* prefix : {"", "scoped_dir"}) {
    FilePath made;
    ASSERT_TRUE(
        CreateTemporaryDirInDir(dir_.GetPath(), FilePath::FromASCII(prefix).value(), &made));
    EXPECT_TRUE(DirectoryExists(made));
    EXPECT_EQ(dir_.GetPath(), made.DirName());
    EXPECT_TRUE(IsTempDirName(made, prefix)) << made;
  }

  // The base folder is not created.
  const FilePath missing = dir_.GetPath().Append(u"missing");
  FilePath made = missing;
  EXPECT_FALSE(CreateTemporaryDirInDir(missing, u"x", &made));
  // On failure, made keeps the value it held before the call.
  EXPECT_EQ(missing, made);
  EXPECT_FALSE(PathExists(missing));
}

TEST_F(TempFilesTest, NewTempDirectoryByUserKind) {
  FilePath windows, program_files, user_temp;
  ASSERT_TRUE(PathService::Get(DIR_WINDOWS, &windows));
  ASSERT_TRUE(PathService::Get(DIR_PROGRAM_FILES, &program_files));
  ASSERT_TRUE(GetTempDir(&user_temp));
  // SystemTemp below the Windows folder is the first secure candidate; each case creates or
  // deletes it to choose between it and the program-files folder.
  const FilePath system_temp = windows.Append(u"SystemTemp");

  struct Case {
    const char* name;
    bool admin;
    bool system_temp_exists;
    const char16_t* prefix;
    FilePath expected_parent;
    std::string expected_prefix;
  };
  // Only administrators get the default prefix in place of an empty one; user cases keep the empty
  // prefix, so their names begin with the pid.
  const Case kCases[] = {
      {"admin, SystemTemp", true, true, u"", system_temp, "CorvaneTemp"},
      {"admin, own prefix", true, true, u"px", system_temp, "px"},
      {"admin, no SystemTemp", true, false, u"", program_files, "CorvaneTemp"},
      {"user", false, true, u"", user_temp, ""},
      {"user, own prefix", false, true, u"px", user_temp, "px"},
  };
  for (const Case& c : kCases) {
    internal::SetIsUserAnAdminForTesting(c.admin);
    if (c.system_temp_exists)
      ASSERT_TRUE(CreateDirectory(system_temp));
    else
      ASSERT_TRUE(DeletePathRecursively(system_temp));
    FilePath secure;
    // GetSecureSystemTemp does not read the admin flag, so it is checked in every case, whether or
    // not the user is an administrator.
    EXPECT_EQ(true, GetSecureSystemTemp(&secure)) << c.name;
    EXPECT_EQ(c.system_temp_exists ? system_temp : program_files, secure) << c.name;

    FilePath made;
    ASSERT_TRUE(CreateNewTempDirectory(c.prefix, &made)) << c.name;
    EXPECT_EQ(c.expected_parent, made.DirName()) << c.name;
    EXPECT_TRUE(IsTempDirName(made, c.expected_prefix)) << c.name << ": " << made;
    EXPECT_TRUE(DirectoryExists(made)) << c.name;
    // Removing each created folder keeps one case from seeing another case's output.
    EXPECT_TRUE(DeletePathRecursively(made));
  }
  // SystemTemp is removed at the end, even when the last case created it.
  EXPECT_TRUE(DeletePathRecursively(system_temp));
}

TEST_F(TempFilesTest, SecureSystemTempSkipsUnknownAndMissingFolders) {
  FilePath windows, program_files;
  ASSERT_TRUE(PathService::Get(DIR_WINDOWS, &windows));
  ASSERT_TRUE(PathService::Get(DIR_PROGRAM_FILES, &program_files));
  // Both keys point at folders that are never created, so each candidate fails PathExists and
  // secure keeps its earlier value.
  PathService::OverrideForTesting(DIR_WINDOWS, dir_.GetPath().Append(u"no_windows"));
  PathService::OverrideForTesting(DIR_PROGRAM_FILES, dir_.GetPath().Append(u"no_program_files"));
  FilePath secure(u"C:\\unchanged");
  EXPECT_FALSE(GetSecureSystemTemp(&secure));
  EXPECT_EQ(FilePath(u"C:\\unchanged"), secure);

  // Without a secure folder an administrator falls back to the user's
  // temporary folder, with the prefix as given.
  internal::SetIsUserAnAdminForTesting(true);
  FilePath made, user_temp;
  ASSERT_TRUE(GetTempDir(&user_temp));
  // The admin flag is forced true, but with no secure folder the chain falls through, and the
  // empty prefix is kept rather than replaced by the default.
  ASSERT_TRUE(CreateNewTempDirectory(u"", &made));
  EXPECT_EQ(user_temp, made.DirName());
  EXPECT_TRUE(IsTempDirName(made, "")) << made;
  EXPECT_TRUE(DeletePathRecursively(made));

  // Restoring the real folders lets later tests see the true PathService values.
  PathService::OverrideForTesting(DIR_WINDOWS, windows);
  PathService::OverrideForTesting(DIR_PROGRAM_FILES, program_files);
}

}  // namespace
}  // namespace base
