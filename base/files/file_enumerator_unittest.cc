/*
 * Checks the walk against a small fixed tree, including a folder link, that is built in a fresh
 * temporary folder for each test. Paths turns relative names into root-based paths. Collect
 * gathers a walk into a set, failing on any path reported twice and on a walk that does not stay
 * over. The tests cover selection by pattern, kind and depth, the order of folders, ".." entries,
 * roots that cannot be listed, entry information and the release of the search handle.
 */
#include "base/files/file_enumerator.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "winsys/paths/paths.h"

namespace base {
namespace {

using PathSet = std::set<FilePath>;

// A tree in a private folder:
//   a.tmp  b.tmp  c.txt  keep.log  logs.log\ (x.txt, deep\ (y.bin))
//   other\ (z.log)  link.log -> other (folder link)
class FileEnumeratorTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    root_ = temp_dir_.GetPath();
    for (const char16_t* dir : {u"logs.log", u"logs.log\\deep", u"other"})
      ASSERT_TRUE(CreateDirectory(root_.Append(dir)));
    for (const char16_t* file : {u"a.tmp", u"b.tmp", u"c.txt", u"keep.log", u"logs.log\\x.txt",
                                 u"logs.log\\deep\\y.bin", u"other\\z.log"}) {
      ASSERT_TRUE(WriteFile(root_.Append(file), std::string_view("data")));
    }
    // symlink takes a host path, so the root is converted first; the cases below expect link.log
    // to be listed as a folder and never entered.
    const std::string linux_root = *winsys::ToLinuxPath(root_.value());
    ASSERT_EQ(0, symlink((linux_root + "/other").c_str(), (linux_root + "/link.log").c_str()));
  }

  // Names go through Append, so "logs.log\x.txt" yields the same text the walk builds one
  // component at a time.
  PathSet Paths(std::initializer_list<const char16_t*> relative) const {
    PathSet paths;
    for (const char16_t* path : relative)
      paths.insert(root_.Append(path));
    return paths;
  }

  static PathSet Collect(FileEnumerator& enumerator) {
    PathSet found;
    enumerator.ForEach([&](const FilePath& path) {
      EXPECT_TRUE(found.insert(path).second) << "reported twice: " << path;
    });
    EXPECT_TRUE(enumerator.Next().empty());  // and stays over
    return found;
  }

  ScopedTempDir temp_dir_;
  FilePath root_;
};

TEST_F(FileEnumeratorTest, SelectsByPatternKindAndDepth) {
  struct Case {
    const char* name;
    bool recursive;
    int types;
    const char16_t* pattern;
    PathSet expected;
  };
  // An empty pattern walks with "*". In the last case z.log is found only through other; if
  // link.log were entered, link.log\z.log would also appear and the sets would differ.
  const Case kCases[] = {
      {"files of the root", false, FileEnumerator::TYPE_FILES, u"*.tmp",
       Paths({u"a.tmp", u"b.tmp"})},
      {"folders of the root", false, FileEnumerator::TYPE_DIRECTORIES, u"",
       Paths({u"logs.log", u"other", u"link.log"})},
      {"names only is both kinds", false, FileEnumerator::TYPE_NAMES_ONLY, u"*.log",
       Paths({u"keep.log", u"logs.log", u"link.log"})},
      // Below a matching folder everything is reported; a folder that does
      // not match is not searched; the link is reported but not entered.
      {"recursive pattern", true, FileEnumerator::TYPE_FILES | FileEnumerator::TYPE_DIRECTORIES,
       u"*.log",
       Paths({u"keep.log", u"logs.log", u"link.log", u"logs.log\\x.txt", u"logs.log\\deep",
              u"logs.log\\deep\\y.bin"})},
      {"recursive files", true, FileEnumerator::TYPE_FILES, u"*",
       Paths({u"a.tmp", u"b.tmp", u"c.txt", u"keep.log", u"logs.log\\x.txt",
              u"logs.log\\deep\\y.bin", u"other\\z.log"})},
  };
  for (const Case& c : kCases) {
    FileEnumerator enumerator(root_, c.recursive, c.types, c.pattern);
    EXPECT_EQ(c.expected, Collect(enumerator)) << c.name;
  }
}

TEST_F(FileEnumeratorTest, FolderIsFinishedBeforeItsSubFoldersLastFoundFirst) {
  FileEnumerator enumerator(root_, true, FileEnumerator::TYPE_NAMES_ONLY);
  std::vector<FilePath> order;
  for (FilePath path = enumerator.Next(); !path.empty(); path = enumerator.Next())
    order.push_back(path);
  // 11 entries: the 7 of the root, x.txt and deep in logs.log, y.bin in deep, and z.log in other.
  ASSERT_EQ(11u, order.size());
  // The root's list ends before any sub-folder is opened, so its 7 entries come first.
  for (size_t i = 0; i < 7; ++i)
    EXPECT_EQ(root_, order[i].DirName()) << order[i];

  // The root folder found last is searched first, and wholly (depth first).
  const auto logs = std::find(order.begin(), order.begin() + 7, root_.Append(u"logs.log"));
  const auto other = std::find(order.begin(), order.begin() + 7, root_.Append(u"other"));
  ASSERT_TRUE(logs != order.begin() + 7 && other != order.begin() + 7);
  // Iterator order is list order: the later of the two root folders was pushed last and so is
  // popped first.
  const FilePath searched_first = logs > other ? *logs : *other;
  EXPECT_EQ(searched_first, order[7].DirName());
  // If other goes first, its single entry z.log is index 7 and logs.log's entries start at 8.
  // Otherwise logs.log's two entries and then deep's y.bin fill indices 7 to 9, and z.log comes
  // last at 10.
  if (searched_first == root_.Append(u"other"))
    EXPECT_EQ(root_.Append(u"logs.log"), order[8].DirName());
  else
    EXPECT_EQ(root_.Append(u"other\\z.log"), order[10]);
}

TEST_F(FileEnumeratorTest, DotDotOfTheRootOnlyWhenAskedAndNeverClimbed) {
  const int kFolders = FileEnumerator::TYPE_DIRECTORIES;
  // logs.log holds one folder, deep; "." is never reported and ".." only with
  // TYPE_INCLUDE_DOT_DOT.
  FileEnumerator plain(root_.Append(u"logs.log"), false, kFolders);
  EXPECT_EQ(Paths({u"logs.log\\deep"}), Collect(plain));

  FileEnumerator with_dot_dot(root_.Append(u"logs.log"), false,
                              kFolders | FileEnumerator::TYPE_INCLUDE_DOT_DOT);
  // Append does not normalise, so the ".." entry keeps the form logs.log\.. rather than naming the
  // root.
  EXPECT_EQ(Paths({u"logs.log\\deep", u"logs.log\\.."}), Collect(with_dot_dot));

  // A recursive walk reports ".." of every folder but never climbs through
  // it (that would walk up to the root of the file system and loop there).
  FileEnumerator recursive(root_.Append(u"logs.log"), true,
                           kFolders | FileEnumerator::TYPE_INCLUDE_DOT_DOT);
  EXPECT_EQ(Paths({u"logs.log\\deep", u"logs.log\\..", u"logs.log\\deep\\.."}), Collect(recursive));
}

TEST_F(FileEnumeratorTest, MissingOrUnlistableRootGivesNothing) {
  // One root does not exist and the other is a file, so the walk yields nothing and the error
  // stays FILE_OK.
  for (const FilePath& root : {root_.Append(u"missing"), root_.Append(u"c.txt")}) {
    FileEnumerator enumerator(root, true, FileEnumerator::TYPE_NAMES_ONLY);
    EXPECT_TRUE(enumerator.Next().empty()) << root;
    EXPECT_EQ(File::FILE_OK, enumerator.GetError());
  }
}

TEST_F(FileEnumeratorTest, InfoDescribesTheLastEntry) {
  // Written with SetTimes and read back through GetLastModifiedTime, which rebuilds the 64-bit
  // count from its two halves.
  const Time kModified = Time::FromFileTime(133'000'000'000'000'000ULL);
  File file(root_.Append(u"c.txt"), File::OPEN_IF_EXISTS | File::OPEN_WRITE_ATTRIBUTES);
  ASSERT_TRUE(file.SetTimes(kModified, kModified));
  file.Close();

  FileEnumerator files(root_, false, FileEnumerator::TYPE_NAMES_ONLY, u"c.txt");
  EXPECT_EQ(root_.Append(u"c.txt"), files.Next());
  EXPECT_FALSE(files.GetInfo().IsDirectory());
  EXPECT_EQ(kModified, files.GetInfo().GetLastModifiedTime());
  // Four bytes: the "data" that every file of the tree was written with.
  EXPECT_EQ(4u, files.GetInfo().find_data().nFileSizeLow);

  // Among the root's entries, "o*" matches only the folder other.
  FileEnumerator folders(root_, false, FileEnumerator::TYPE_NAMES_ONLY, u"o*");
  EXPECT_EQ(root_.Append(u"other"), folders.Next());
  EXPECT_TRUE(folders.GetInfo().IsDirectory());
}

TEST_F(FileEnumeratorTest, InfoWithoutAnEntryIsZeroAndReported) {
  test::ScopedLogCapture capture;
  // No root entry is named "none", so no entry is ever selected.
  FileEnumerator enumerator(root_, false, FileEnumerator::TYPE_FILES, u"none");
  EXPECT_EQ(0u, enumerator.GetInfo().find_data().dwFileAttributes);
  EXPECT_TRUE(enumerator.Next().empty());
  EXPECT_FALSE(enumerator.GetInfo().IsDirectory());
  EXPECT_EQ(Time(), enumerator.GetInfo().GetLastModifiedTime());
  // One logged line for each of the three GetInfo calls made without an entry.
  ASSERT_EQ(3u, capture.lines.size());
  EXPECT_NE(std::string::npos, capture.lines[0].message().find("Check failed: false."));
}

TEST_F(FileEnumeratorTest, EndingEarlyClosesTheSearch) {
  const int open_before = winsys::GetOpenHandleCountForTesting();
  {
    FileEnumerator enumerator(root_, true, FileEnumerator::TYPE_FILES);
    EXPECT_FALSE(enumerator.Next().empty());
    // Only one search, on the root, is open while the walk is inside it; sub-folders are merely
    // pending.
    EXPECT_EQ(open_before + 1, winsys::GetOpenHandleCountForTesting());
  }
  EXPECT_EQ(open_before, winsys::GetOpenHandleCountForTesting());
}

}  // namespace
}  // namespace base
