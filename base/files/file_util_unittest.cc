/*
 * Exercises the file utilities of base against Windows-form paths, which winsys maps onto the host
 * file system. The areas covered are deletion, directory creation, replace, move and copy,
 * whole-file reads and writes, path forms, shared opening and execute denial. Each test runs in a
 * fresh unique folder made by the FileUtilTest fixture, whose helpers build paths below it and
 * write, read or mark files read-only. Several tests check winsys::GetLastError after a failing
 * call, so the checked call must be the last one that sets it. Tests that run programs copy a host
 * executable into the tree and start it with posix_spawn through its host path.
 */
#include "base/files/file_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_util_temp.h"
#include "base/files/scoped_temp_dir.h"
#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "testing/folder_syncs.h"
#include "testing/test_support.h"
#include "winsys/base/last_error.h"
#include "winsys/files/files.h"
#include "winsys/paths/paths.h"

namespace base {
namespace {

class FileUtilTest : public testing::Test {
 protected:
  // Every test gets its own folder, and a failed creation stops the test before any path is built
  // on an empty base.
  void SetUp() override { ASSERT_TRUE(temp_dir_.CreateUniqueTempDir()); }

  // The relative part may hold backslashes, so one call can name several levels, as with sub\f.
  FilePath PathOf(std::u16string_view relative) const {
    return temp_dir_.GetPath().Append(relative);
  }

  void Write(const FilePath& path, std::string_view data) {
    // An ASSERT here ends the test, so later checks never run against a file that was not written,
    // and the failure message prints the path.
    ASSERT_TRUE(WriteFile(path, data)) << path.AsUTF8Unsafe();
  }

  std::string Read(const FilePath& path) {
    std::string contents;
    // This uses EXPECT because the function returns a value; after a failure the test goes on with
    // whatever ReadFileToString left in contents.
    EXPECT_TRUE(ReadFileToString(path, &contents)) << path.AsUTF8Unsafe();
    return contents;
  }

  void MakeReadOnly(const FilePath& path) {
    // The attributes become READONLY alone, which the delete, copy and access checks below depend
    // on.
    ASSERT_TRUE(winsys::SetFileAttributesW(path.value(), winsys::FILE_ATTRIBUTE_READONLY));
  }

  ScopedTempDir temp_dir_;
};

TEST_F(FileUtilTest, DeleteFileSucceedsForWhatIsNotThere) {
  // An empty path, a missing file and a path under a missing folder all count as success for both
  // delete functions.
  const FilePath kPaths[] = {FilePath(), PathOf(u"missing"), PathOf(u"missing\\deeper")};
  for (const FilePath& path : kPaths) {
    EXPECT_TRUE(DeleteFile(path)) << path.AsUTF8Unsafe();
    EXPECT_TRUE(DeletePathRecursively(path)) << path.AsUTF8Unsafe();
  }
  // A 260-character name pushes the whole path past the length limit. That is a real failure with
  // ERROR_BAD_PATHNAME, not success for something absent.
  const FilePath too_long = PathOf(std::u16string(260, u'a'));
  EXPECT_FALSE(DeleteFile(too_long));
  EXPECT_EQ(winsys::ERROR_BAD_PATHNAME, winsys::GetLastError());
}

// DeleteFile removes a read-only file and an empty folder but refuses a folder with contents, so
// the tree is taken apart innermost first.
TEST_F(FileUtilTest, DeleteFileOfFilesAndFolders) {
  const FilePath read_only = PathOf(u"ro");
  Write(read_only, "x");
  MakeReadOnly(read_only);
  EXPECT_TRUE(DeleteFile(read_only));
  EXPECT_FALSE(PathExists(read_only));

  const FilePath folder = PathOf(u"folder");
  ASSERT_TRUE(CreateDirectory(folder.Append(u"sub")));
  Write(folder.Append(u"sub\\f"), "x");
  EXPECT_FALSE(DeleteFile(folder));
  EXPECT_EQ(winsys::ERROR_DIR_NOT_EMPTY, winsys::GetLastError());
  EXPECT_TRUE(DeleteFile(folder.Append(u"sub\\f")));
  EXPECT_TRUE(DeleteFile(folder.Append(u"sub")));
  EXPECT_TRUE(DeleteFile(folder));
  EXPECT_FALSE(PathExists(folder));
}

TEST_F(FileUtilTest, DeleteWithPatterns) {
  const FilePath dir = PathOf(u"dir");
  ASSERT_TRUE(CreateDirectory(dir.Append(u"keep.tmp")));
  ASSERT_TRUE(CreateDirectory(dir.Append(u"full.tmp")));
  Write(dir.Append(u"a.tmp"), "x");
  Write(dir.Append(u"b.txt"), "x");
  Write(dir.Append(u"keep.tmp\\inner.tmp"), "x");
  Write(dir.Append(u"full.tmp\\inner.tmp"), "x");
  Write(dir.Append(u"full.tmp\\other.txt"), "x");
  MakeReadOnly(dir.Append(u"a.tmp"));

  // A wildcard in the last component deletes only the matching files of dir, not recursively. The
  // read-only a.tmp goes too, while the folder keep.tmp and its contents stay.
  EXPECT_TRUE(DeleteFile(dir.Append(u"*.tmp")));
  EXPECT_FALSE(PathExists(dir.Append(u"a.tmp")));
  EXPECT_TRUE(PathExists(dir.Append(u"b.txt")));
  EXPECT_TRUE(PathExists(dir.Append(u"keep.tmp\\inner.tmp")));

  // Recursive: matching folders lose their matching entries and go when
  // nothing else remains in them.
  EXPECT_FALSE(DeletePathRecursively(dir.Append(u"*.tmp")));
  // The call reports failure with ERROR_DIR_NOT_EMPTY because full.tmp still holds other.txt. Even
  // so, keep.tmp and full.tmp\inner.tmp are gone afterwards.
  EXPECT_EQ(winsys::ERROR_DIR_NOT_EMPTY, winsys::GetLastError());
  EXPECT_FALSE(PathExists(dir.Append(u"keep.tmp")));
  EXPECT_FALSE(PathExists(dir.Append(u"full.tmp\\inner.tmp")));
  EXPECT_TRUE(PathExists(dir.Append(u"full.tmp\\other.txt")));
  EXPECT_TRUE(PathExists(dir.Append(u"b.txt")));
}

// The tree holds a read-only file and a host symlink to a folder outside it. Deleting the tree
// must remove the link itself and leave the linked folder's file intact.
TEST_F(FileUtilTest, DeletePathRecursivelyRemovesTreesButNotWhatLinksPointTo) {
  const FilePath outside = PathOf(u"outside");
  ASSERT_TRUE(CreateDirectory(outside));
  Write(outside.Append(u"precious"), "keep me");
  const FilePath tree = PathOf(u"tree");
  ASSERT_TRUE(CreateDirectory(tree.Append(u"a\\b")));
  Write(tree.Append(u"a\\b\\f"), "x");
  Write(tree.Append(u"a\\ro"), "x");
  MakeReadOnly(tree.Append(u"a\\ro"));
  // The links are made with host symlink, which needs the host form of both paths.
  const std::string host_outside = *winsys::ToLinuxPath(outside.value());
  const std::string host_link = *winsys::ToLinuxPath(tree.Append(u"a\\link").value());
  ASSERT_EQ(0, symlink(host_outside.c_str(), host_link.c_str()));

  EXPECT_TRUE(DeletePathRecursively(tree));
  EXPECT_FALSE(PathExists(tree));
  EXPECT_EQ("keep me", Read(outside.Append(u"precious")));

  // A link given directly goes by itself, too.
  const std::string host_direct = *winsys::ToLinuxPath(PathOf(u"direct").value());
  ASSERT_EQ(0, symlink(host_outside.c_str(), host_direct.c_str()));
  EXPECT_TRUE(DeletePathRecursively(PathOf(u"direct")));
  EXPECT_FALSE(PathExists(PathOf(u"direct")));
  EXPECT_EQ("keep me", Read(outside.Append(u"precious")));
}

TEST_F(FileUtilTest, CreateDirectoryChains) {
  const FilePath p = PathOf(u"p");
  ASSERT_TRUE(CreateDirectory(p));
  File::Error error = File::FILE_OK;
  // Missing parents are created along the way, q and then r, and an existing folder counts as
  // success.
  EXPECT_TRUE(CreateDirectoryAndGetError(p.Append(u"q\\r"), &error));
  EXPECT_TRUE(DirectoryExists(p.Append(u"q\\r")));
  EXPECT_TRUE(CreateDirectory(p.Append(u"q\\r")));  // Existing: fine.

  Write(p.Append(u"file"), "x");
  // A regular file in the chain gives FILE_ERROR_NOT_A_DIRECTORY, whether it is a parent or the
  // target itself. For the target case the last error is ERROR_FILE_EXISTS.
  EXPECT_FALSE(CreateDirectoryAndGetError(p.Append(u"file\\r"), &error));
  EXPECT_EQ(File::FILE_ERROR_NOT_A_DIRECTORY, error);
  EXPECT_FALSE(CreateDirectoryAndGetError(p.Append(u"file"), &error));
  EXPECT_EQ(File::FILE_ERROR_NOT_A_DIRECTORY, error);
  EXPECT_EQ(winsys::ERROR_FILE_EXISTS, winsys::GetLastError());
}

TEST_F(FileUtilTest, ReplaceFile) {
  const FilePath from = PathOf(u"from"), to = PathOf(u"to");
  Write(from, "new");
  File::Error error = File::FILE_OK;
  // A missing target is created by the move, which like the replace waits
  // for storage: its folder is synced.
  int syncs = winsys::test::FolderSyncs();
  EXPECT_TRUE(ReplaceFile(from, to, &error));
  EXPECT_EQ(1, winsys::test::FolderSyncs() - syncs);
  EXPECT_EQ("new", Read(to));
  EXPECT_FALSE(PathExists(from));

  Write(from, "newer");
  // Replacing an existing target also syncs its folder exactly once.
  syncs = winsys::test::FolderSyncs();
  EXPECT_TRUE(ReplaceFile(from, to, &error));
  EXPECT_EQ(1, winsys::test::FolderSyncs() - syncs);
  EXPECT_EQ("newer", Read(to));
  EXPECT_FALSE(PathExists(from));

  // from was consumed by the previous replace, so this call reports FILE_ERROR_NOT_FOUND.
  EXPECT_FALSE(ReplaceFile(from, to, &error));
  EXPECT_EQ(File::FILE_ERROR_NOT_FOUND, error);

  // A target held open without delete sharing stays as it was.
  Write(from, "blocked");
  File holder(to, File::OPEN_IF_EXISTS | File::OPEN_READ);
  ASSERT_TRUE(holder.IsValid());
  EXPECT_FALSE(ReplaceFile(from, to, &error));
  EXPECT_EQ(File::FILE_ERROR_IN_USE, error);
  holder.Close();
  // After the holder closes, the target keeps its old contents and the source is still there.
  EXPECT_EQ("newer", Read(to));
  EXPECT_TRUE(PathExists(from));
}

TEST_F(FileUtilTest, MoveAndCopyFiles) {
  const FilePath a = PathOf(u"a"), b = PathOf(u"b"), c = PathOf(u"c");
  Write(a, "A");
  Write(b, "B");
  // A destination that passes through the missing folder x with .. fails even though it would
  // resolve to b, and a is left in place.
  EXPECT_FALSE(Move(a, PathOf(u"x\\..\\b")));
  EXPECT_TRUE(PathExists(a));
  EXPECT_TRUE(Move(a, b));  // Replaces.
  EXPECT_EQ("A", Read(b));
  EXPECT_FALSE(PathExists(a));

  MakeReadOnly(b);
  EXPECT_TRUE(CopyFile(b, c));
  EXPECT_EQ("A", Read(c));
  // The copy is writable even though its source is read-only.
  EXPECT_EQ(winsys::FILE_ATTRIBUTE_NORMAL, winsys::GetFileAttributesW(c.value()));
  Write(c, "C");
  // b.DirName() is the fixture folder, so this copies to a new file d beside the others.
  EXPECT_TRUE(CopyFile(c, b.DirName().Append(u"d")));
  EXPECT_FALSE(CopyFile(c, PathOf(u"x\\..\\d")));
  // A missing source fails and leaves the existing target c untouched.
  EXPECT_FALSE(CopyFile(PathOf(u"missing"), c));
  EXPECT_EQ("C", Read(c));

  const FilePath dir = PathOf(u"dir");
  ASSERT_TRUE(CreateDirectory(dir.Append(u"sub")));
  Write(dir.Append(u"sub\\f"), "F");
  // Move also carries whole folders together with their contents.
  EXPECT_TRUE(Move(dir, PathOf(u"moved")));
  EXPECT_EQ("F", Read(PathOf(u"moved\\sub\\f")));
}

TEST_F(FileUtilTest, CopyDirectoryPlacesTheCopy) {
  const FilePath a = PathOf(u"a");
  ASSERT_TRUE(CreateDirectory(a.Append(u"b")));
  Write(a.Append(u"top"), "T");
  Write(a.Append(u"b\\deep"), "D");

  // Copying a folder into its own subfolder or onto itself is refused.
  EXPECT_FALSE(CopyDirectory(a, a.Append(u"b"), true));
  EXPECT_FALSE(CopyDirectory(a, a, true));

  // An existing target receives the folder itself.
  const FilePath x = PathOf(u"x");
  ASSERT_TRUE(CreateDirectory(x));
  EXPECT_TRUE(CopyDirectory(a, x, true));
  EXPECT_EQ("T", Read(x.Append(u"a\\top")));
  EXPECT_EQ("D", Read(x.Append(u"a\\b\\deep")));

  // A missing target receives the contents.
  const FilePath y = PathOf(u"y");
  EXPECT_TRUE(CopyDirectory(a, y, true));
  EXPECT_EQ("T", Read(y.Append(u"top")));
  EXPECT_EQ("D", Read(y.Append(u"b\\deep")));

  // Not recursive: files of the top folder only.
  const FilePath z = PathOf(u"z");
  ASSERT_TRUE(CreateDirectory(z));
  EXPECT_TRUE(CopyDirectory(a, z, false));
  EXPECT_EQ("T", Read(z.Append(u"top")));
  EXPECT_FALSE(PathExists(z.Append(u"b")));

  // A missing source folder fails even when recursive.
  EXPECT_FALSE(CopyDirectory(PathOf(u"none"), PathOf(u"w"), true));

  // v does not exist, so it receives a's contents, and a is then removed.
  EXPECT_TRUE(CopyAndDeleteDirectory(a, PathOf(u"v")));
  EXPECT_FALSE(PathExists(a));
  EXPECT_EQ("D", Read(PathOf(u"v\\b\\deep")));
}

TEST_F(FileUtilTest, ReadFileToStringWithMaxSize) {
  const FilePath path = PathOf(u"text");
  Write(path, "0123456789");
  struct Case {
    size_t max;
    bool ok;
    const char* contents;
  };
  // A max equal to the size succeeds. A smaller max fails but still leaves the first max bytes, so
  // 9 gives 012345678 and 0 gives an empty string. The stale text is replaced in every case.
  const Case kCases[] = {{10, true, "0123456789"},
                         {9, false, "012345678"},
                         {0, false, ""},
                         {1000, true, "0123456789"}};
  for (const Case& c : kCases) {
    std::string contents = "stale";
    EXPECT_EQ(c.ok, ReadFileToStringWithMaxSize(path, &contents, c.max)) << c.max;
    EXPECT_EQ(c.contents, contents) << c.max;
  }
  std::string contents = "stale";
  // A failed read of a missing file clears the output and sets ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(ReadFileToString(PathOf(u"missing"), &contents));
  EXPECT_EQ("", contents);
  EXPECT_EQ(winsys::ERROR_FILE_NOT_FOUND, winsys::GetLastError());
  // A .. after the missing folder x fails here just as it does for Move.
  EXPECT_FALSE(ReadFileToString(PathOf(u"x\\..\\text"), &contents));
  // A null output is allowed, and the call still reports success for a readable file.
  EXPECT_TRUE(ReadFileToString(path, nullptr));

  // Larger than one chunk, so the loop grows the output.
  std::string big(200'000, 'z');
  // One differing byte deep inside the data shows any chunk that was dropped or repeated.
  big[150'000] = 'y';
  Write(path, big);
  EXPECT_TRUE(ReadFileToString(path, &contents));
  EXPECT_EQ(big, contents);
}

TEST_F(FileUtilTest, WholeFileReadAndWrite) {
  const FilePath path = PathOf(u"whole");
  EXPECT_EQ(5, WriteFile(path, "hello", 5));
  char buffer[3];
  // ReadFile reads at most the given size, here the first three of five bytes.
  EXPECT_EQ(3, ReadFile(path, buffer, 3));
  EXPECT_EQ("hel", std::string(buffer, 3));
  // A negative size or a missing file both give -1.
  EXPECT_EQ(-1, ReadFile(path, buffer, -1));
  EXPECT_EQ(-1, ReadFile(PathOf(u"missing"), buffer, 3));
  std::vector<char> large(100);
  // With a buffer larger than the file, the span form returns the count actually read. value_or(0)
  // makes an empty result fail the check.
  EXPECT_EQ(5u, ReadFile(path, std::span<char>(large)).value_or(0));

  // A negative size still truncates the file first.
  EXPECT_EQ(-1, WriteFile(path, "ignored", -1));
  int64_t size = -1;
  EXPECT_TRUE(GetFileSize(path, &size));
  EXPECT_EQ(0, size);
  // Writing under a missing folder gives -1 rather than creating that folder.
  EXPECT_EQ(-1, WriteFile(PathOf(u"none\\f"), "x", 1));
}

TEST_F(FileUtilTest, ContentsEqual) {
  const FilePath a = PathOf(u"a"), b = PathOf(u"b"), c = PathOf(u"c"), d = PathOf(u"d");
  std::string long_text(5000, 'q');
  Write(a, long_text);
  Write(b, long_text);
  Write(c, long_text + "!");
  long_text[4999] = 'r';
  Write(d, long_text);
  // Files that differ only in length, compared either way round, or only in the last of 5000 bytes
  // compare unequal, and so does a missing file.
  EXPECT_TRUE(ContentsEqual(a, b));
  EXPECT_FALSE(ContentsEqual(a, c));
  EXPECT_FALSE(ContentsEqual(c, a));
  EXPECT_FALSE(ContentsEqual(a, d));
  EXPECT_FALSE(ContentsEqual(a, PathOf(u"missing")));
}

TEST_F(FileUtilTest, InformationAndTests) {
  const FilePath file = PathOf(u"f");
  Write(file, "12345");
  File::Info info;
  ASSERT_TRUE(GetFileInfo(file, &info));
  EXPECT_EQ(5, info.size);
  EXPECT_FALSE(info.is_directory);
  EXPECT_FALSE(info.last_modified.is_null());
  // The same info object is reused, so is_directory is read from the second call.
  ASSERT_TRUE(GetFileInfo(temp_dir_.GetPath(), &info));
  EXPECT_TRUE(info.is_directory);
  File::Info untouched;
  // The preset size of 42 shows that a failed call leaves the output unchanged.
  untouched.size = 42;
  EXPECT_FALSE(GetFileInfo(PathOf(u"missing"), &untouched));
  EXPECT_EQ(42, untouched.size);

  EXPECT_TRUE(PathExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_TRUE(DirectoryExists(temp_dir_.GetPath()));
  EXPECT_FALSE(IsDirectoryEmpty(temp_dir_.GetPath()));
  // A missing folder counts as empty.
  EXPECT_TRUE(IsDirectoryEmpty(PathOf(u"missing")));
  ASSERT_TRUE(CreateDirectory(PathOf(u"empty")));
  EXPECT_TRUE(IsDirectoryEmpty(PathOf(u"empty")));

  // Both the file and the folder start with the requested write access. After MakeReadOnly the
  // file loses it, and a missing path never has it.
  EXPECT_TRUE(PathHasAccess(file, winsys::FILE_ADD_FILE, winsys::GENERIC_WRITE));
  EXPECT_TRUE(PathHasAccess(temp_dir_.GetPath(), winsys::FILE_ADD_FILE, winsys::GENERIC_WRITE));
  MakeReadOnly(file);
  EXPECT_FALSE(PathHasAccess(file, winsys::FILE_ADD_FILE, winsys::GENERIC_WRITE));
  EXPECT_FALSE(PathHasAccess(PathOf(u"missing"), winsys::FILE_ADD_FILE, winsys::GENERIC_WRITE));
}

TEST_F(FileUtilTest, PathForms) {
  // Components written as .. are folded away, and a path of over 300 characters gives an empty
  // result.
  EXPECT_EQ(FilePath(u"C:\\a\\c"), MakeAbsoluteFilePath(FilePath(u"C:\\a\\b\\..\\c")));
  EXPECT_TRUE(MakeAbsoluteFilePath(FilePath(u"C:\\" + std::u16string(300, u'a'))).empty());
  // An existing path comes back unchanged, and a missing one gives an empty path.
  EXPECT_EQ(temp_dir_.GetPath(), MakeLongFilePath(temp_dir_.GetPath()));
  EXPECT_TRUE(MakeLongFilePath(PathOf(u"missing")).empty());

  FilePath original;
  ASSERT_TRUE(GetCurrentDirectory(&original));
  // The current folder belongs to the whole process, so the original is saved first and restored
  // at the end.
  ASSERT_TRUE(SetCurrentDirectory(temp_dir_.GetPath()));
  FilePath current;
  ASSERT_TRUE(GetCurrentDirectory(&current));
  EXPECT_EQ(temp_dir_.GetPath(), current);
  Write(PathOf(u"rel"), "r");
  // A relative name resolves against the current folder set above.
  EXPECT_EQ(PathOf(u"rel"), MakeAbsoluteFilePath(FilePath(u"rel")));
  EXPECT_FALSE(SetCurrentDirectory(PathOf(u"missing")));
  ASSERT_TRUE(SetCurrentDirectory(original));
}

TEST_F(FileUtilTest, OpenFileSharesAndIsNotInherited) {
  const FilePath path = PathOf(u"stream");
  Write(path, "abc");
  // The ",ccs=" part of a mode is accepted.
  FILE* stream = OpenFile(path, "r,ccs=UTF-8");
  ASSERT_NE(nullptr, stream);
  // The stream's host descriptor carries FD_CLOEXEC, so spawned children do not inherit it.
  EXPECT_TRUE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC);
  // Others may still read and write while it is open.
  File writer(path, File::OPEN_IF_EXISTS | File::OPEN_WRITE);
  ASSERT_TRUE(writer.IsValid());
  // writer overwrites abc with xyz at offset 0, and the stream's later read sees the new bytes.
  EXPECT_EQ(3, writer.Write(0, "xyz", 3));
  // It does not share deletion.
  EXPECT_FALSE(DeleteFile(path));
  char buffer[4] = {};
  EXPECT_EQ(3u, fread(buffer, 1, 3, stream));
  EXPECT_EQ("xyz", std::string(buffer, 3));
  // Closing reports success, and opening a missing file gives null.
  EXPECT_TRUE(CloseFile(stream));
  EXPECT_EQ(nullptr, OpenFile(PathOf(u"missing"), "rb"));
}

TEST(FileUtilDeathTest, OversizedWholeFileWriteStops) {
  // The span only claims its size; the check comes before any access.
  static const uint8_t kByte = 0;
  // 0x80000000 bytes is 2^31, one more than the largest int.
  const std::span<const uint8_t> huge(&kByte, 0x80000000ULL);
  EXPECT_DEATH(WriteFile(FilePath(u"C:\\never"), huge), "");
}

// A path that cannot be converted gives an empty string, so the host calls that use it fail
// instead of reading an empty optional.
std::string HostPath(const FilePath& path) {
  return winsys::ToLinuxPath(path.value()).value_or("");
}

// Copies a real program to `path`, runnable.
void CopyProgram(const FilePath& path) {
  // The program exits with 0, so a run that is allowed to start gives 0 from RunProgram. The chmod
  // to 0755 makes the copy executable.
  std::filesystem::copy_file("/bin/true", HostPath(path),
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(0, chmod(HostPath(path).c_str(), 0755));
}

// Starts the program at `path`: the error of the start, 0 when it ran and
// exited with 0, -1 otherwise.
int RunProgram(const FilePath& path) {
  const std::string host = HostPath(path);
  char* argv[] = {const_cast<char*>(host.c_str()), nullptr};
  // The child gets an empty environment.
  char* envp[] = {nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number directly instead of setting errno, so a denied file gives
  // EACCES back to the caller.
  const int error = posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv, envp);
  if (error != 0)
    return error;
  int status = 0;
  waitpid(pid, &status, 0);
  // A nonzero exit and a death by signal both map to -1.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

TEST_F(FileUtilTest, DenyExecuteAccessOnlyBelowTemporaryFolders) {
  // This folder sits at the drive root, below no temporary folder.
  const FilePath outside(u"C:\\deny-execute-outside");
  ASSERT_TRUE(CreateDirectory(outside));
  // The fixture's folder lies below the secure folder for an administrator:
  // take one below the user's temporary folder too.
  FilePath user_temp_root;
  ASSERT_TRUE(GetTempDir(&user_temp_root));
  FilePath user_temp;
  ASSERT_TRUE(CreateTemporaryDirInDir(user_temp_root, u"deny", &user_temp));
  FilePath secure_temp;
  const bool has_secure_temp = GetSecureSystemTemp(&secure_temp);
  struct Case {
    const char* name;
    FilePath folder;
    const char* non_admin;
    bool changed;
  };
  // Each case names the folder, the value of WINSYS_NON_ADMIN, and whether DenyExecuteAccess
  // changes the file. Below the user's temporary folder it does; below the secure folder only as
  // root without the non-admin mark; elsewhere never.
  std::vector<Case> cases = {
      {"temporary folder", user_temp, nullptr, true},
      {"temporary folder, not an administrator", user_temp, "1", true},
      {"elsewhere", outside, nullptr, false},
  };
  if (has_secure_temp) {
    cases.push_back({"secure temporary folder", secure_temp, nullptr, geteuid() == 0});
    cases.push_back({"secure temporary folder, not an administrator", secure_temp, "1", false});
  }
  int counter = 0;
  for (const Case& c : cases) {
    winsys::test::ScopedEnvironmentVariable non_admin("WINSYS_NON_ADMIN", c.non_admin);
    // counter gives each case its own program name.
    const FilePath program = c.folder.Append(u"program" + AsciiToWide(std::to_string(counter++)));
    CopyProgram(program);
    EXPECT_EQ(c.changed, DenyExecuteAccess(program)) << c.name;
    // A changed file fails to start with EACCES, while an unchanged one runs and gives 0.
    EXPECT_EQ(c.changed ? EACCES : 0, RunProgram(program)) << c.name;
    EXPECT_TRUE(DeleteFile(program));
  }
  // A path that does not exist is not below anything.
  EXPECT_FALSE(DenyExecuteAccess(user_temp.Append(u"missing")));
  EXPECT_TRUE(DeletePathRecursively(user_temp));
}

TEST_F(FileUtilTest, OpenDenyExecuteKeepsTheFileFromRunning) {
  const FilePath program = PathOf(u"tool");
  CopyProgram(program);
  // The copy must start normally before any denial, so that the later EACCES comes from the
  // denying open.
  ASSERT_EQ(0, RunProgram(program));

  // Written through the handle while execution is denied, as a download is.
  File written(program,
               File::OPEN_IF_EXISTS | File::OPEN_READ | File::OPEN_WRITE | File::OPEN_DENY_EXECUTE);
  ASSERT_TRUE(written.IsValid());
  EXPECT_EQ(1, written.Write(0, "\x7f", 1));

  // The denial outlasts the writing handle and also blocks opening for execute, with matching File
  // and last errors.
  EXPECT_EQ(EACCES, RunProgram(program));
  File for_execute(program, File::OPEN_IF_EXISTS | File::OPEN_EXECUTE);
  EXPECT_FALSE(for_execute.IsValid());
  EXPECT_EQ(File::FILE_ERROR_ACCESS_DENIED, for_execute.GetError());
  EXPECT_EQ(winsys::ERROR_ACCESS_DENIED, winsys::GetLastError());

  // Reading still works, through the open handle and a new one.
  char byte = 0;
  EXPECT_EQ(1, written.Read(0, &byte, 1));
  File reader(program, File::OPEN_IF_EXISTS | File::OPEN_READ);
  ASSERT_TRUE(reader.IsValid());
  EXPECT_EQ(1, reader.Read(0, &byte, 1));
  EXPECT_EQ(0x7f, byte);
  std::string contents;
  EXPECT_TRUE(ReadFileToString(program, &contents));

  // Renaming does not give the right back.
  written.Close();
  reader.Close();
  const FilePath moved = PathOf(u"moved");
  ASSERT_TRUE(Move(program, moved));
  // Even after the rename, the moved file neither starts nor opens for execute.
  EXPECT_EQ(EACCES, RunProgram(moved));
  EXPECT_FALSE(File(moved, File::OPEN_IF_EXISTS | File::OPEN_EXECUTE).IsValid());
}

}  // namespace
}  // namespace base
