#include "base/files/scoped_temp_dir.h"

#include "base/files/file_util.h"
#include "base/files/file_util_temp.h"
#include "gtest/gtest.h"
#include "winsys/files/files.h"

namespace base {
namespace {

// The destructor must remove a nested read-only file along with the folder.
TEST(ScopedTempDir, DeletesItsFolderWithReadOnlyContents) {
  FilePath path;
  {
    ScopedTempDir dir;
    EXPECT_FALSE(dir.IsValid());
    ASSERT_TRUE(dir.CreateUniqueTempDir());
    path = dir.GetPath();
    EXPECT_TRUE(DirectoryExists(path));
    // find returning 0 means the folder's name starts with the prefix.
    EXPECT_EQ(0u, path.BaseName().value().find(u"scoped_dir"));
    const FilePath file = path.Append(u"sub\\read_only.txt");
    ASSERT_TRUE(CreateDirectory(file.DirName()));
    ASSERT_TRUE(WriteFile(file, std::string_view("x")));
    ASSERT_TRUE(winsys::SetFileAttributesW(file.value(), winsys::FILE_ATTRIBUTE_READONLY));
  }
  EXPECT_FALSE(PathExists(path));
}

TEST(ScopedTempDir, SecondCreationKeepsTheFirstFolder) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const FilePath first = dir.GetPath();
  // All three acquiring methods refuse while a folder is owned, and the first folder stays owned
  // and on disk.
  EXPECT_FALSE(dir.CreateUniqueTempDir());
  EXPECT_FALSE(dir.CreateUniqueTempDirUnderPath(first));
  EXPECT_FALSE(dir.Set(first.Append(u"x")));
  EXPECT_EQ(first, dir.GetPath());
  EXPECT_TRUE(DirectoryExists(first));
}

TEST(ScopedTempDir, TakeLeavesTheFolder) {
  FilePath taken;
  {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDir());
    taken = dir.Take();
    EXPECT_FALSE(dir.IsValid());
    EXPECT_TRUE(dir.GetPath().empty());
    EXPECT_FALSE(dir.Delete());  // owns nothing
  }
  EXPECT_TRUE(DirectoryExists(taken));
  // Take gave up ownership, so the test removes the folder itself.
  EXPECT_TRUE(DeletePathRecursively(taken));
}

TEST(ScopedTempDir, UnderPathCreatesTheBaseChain) {
  ScopedTempDir outer;
  ASSERT_TRUE(outer.CreateUniqueTempDir());
  const FilePath base = outer.GetPath().Append(u"a\\b");
  {
    ScopedTempDir dir;
    ASSERT_TRUE(dir.CreateUniqueTempDirUnderPath(base));
    EXPECT_EQ(base, dir.GetPath().DirName());
    EXPECT_TRUE(DirectoryExists(dir.GetPath()));
  }
  // Only the unique folder is deleted. The base chain created on the way stays.
  EXPECT_TRUE(DirectoryExists(base));  // only the unique folder goes

  // A file in the way of the base fails.
  ASSERT_TRUE(WriteFile(outer.GetPath().Append(u"file"), std::string_view("x")));
  ScopedTempDir dir;
  // A file stands where a folder of the base chain should go, so creating the base fails and
  // nothing is owned.
  EXPECT_FALSE(dir.CreateUniqueTempDirUnderPath(outer.GetPath().Append(u"file\\sub")));
  EXPECT_FALSE(dir.IsValid());
}

TEST(ScopedTempDir, SetTakesExistingOrNewFolders) {
  ScopedTempDir outer;
  ASSERT_TRUE(outer.CreateUniqueTempDir());
  const FilePath existing = outer.GetPath().Append(u"existing");
  ASSERT_TRUE(CreateDirectory(existing));
  const FilePath file = outer.GetPath().Append(u"file");
  ASSERT_TRUE(WriteFile(file, std::string_view("x")));

  struct Case {
    FilePath path;
    bool ok;
  };
  const Case kCases[] = {
      {existing, true},
      {outer.GetPath().Append(u"new\\deeper"), true},
      {file, false},
  };
  for (const Case& c : kCases) {
    {
      ScopedTempDir dir;
      EXPECT_EQ(c.ok, dir.Set(c.path)) << c.path;
      EXPECT_EQ(c.ok, dir.IsValid()) << c.path;
    }
    // An owned folder is deleted when dir leaves scope, so the path exists only in the failing
    // case, where the file was never owned.
    EXPECT_EQ(!c.ok, PathExists(c.path)) << c.path;  // an owned folder is deleted
  }
}

TEST(ScopedTempDir, FailedDeleteKeepsOwnership) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // A file held open without delete sharing cannot go.
  File held(dir.GetPath().Append(u"held"), File::OPEN_CREATE_NEW | File::OPEN_WRITE);
  ASSERT_TRUE(held.IsValid());
  EXPECT_FALSE(dir.Delete());
  EXPECT_TRUE(dir.IsValid());
  held.Close();
  EXPECT_TRUE(dir.Delete());
  EXPECT_FALSE(dir.IsValid());
}

}  // namespace
}  // namespace base
