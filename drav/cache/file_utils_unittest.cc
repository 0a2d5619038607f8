/*
 * Exercises the cache's file layer against the test's host root: each test lays out files,
 * folders, links or held handles through FileUtilsTest's helpers, calls CacheFile or a free path
 * function with "\"-separated cache paths, then checks result codes, last_error(), position() and
 * the bytes the host finds afterwards. Table-driven tests give every case its own folder or file
 * name under C:\t, so one case's leftovers never meet another's. Log lines are checked through
 * LogCapture, and full-disk writes run in child processes.
 */
#include "drav/cache/file_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "drav/cache/cache_test_support.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "testing/utf16.h"
#include "winsys/files/files.h"

namespace drav::cache {
namespace {

using test::LogCapture;

// Files of the test's private root, made and checked on the host, around
// the file layer under test.
class FileUtilsTest : public test::CacheTest {
 protected:
  // Makes the parent folders first, so a case can name a file deep in a tree that does not exist
  // yet; the trunc flag makes a second write to the same path replace the bytes rather than extend
  // them.
  static void HostWrite(const std::string& path, const std::string& bytes) {
    const std::string host = HostPath(path);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << host;
  }

  // The file's bytes, or nothing when it is not a readable file.
  static std::optional<std::string> HostRead(const std::string& path) {
    // Goes through HostPath, like every helper here, so tests name files only by their cache-style
    // paths.
    const std::string host = HostPath(path);
    if (!std::filesystem::is_regular_file(host))
      return std::nullopt;
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // symlink_status rather than status, so a dangling link still counts as existing and a link is
  // judged by itself, not by its target; the error_code overload keeps a missing path from
  // throwing.
  static bool HostExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(HostPath(path), error));
  }

  static bool HostIsFolder(const std::string& path) {
    return std::filesystem::is_directory(HostPath(path));
  }

  static void HostMakeFolder(const std::string& path) {
    std::filesystem::create_directories(HostPath(path));
  }

  // A path of more than 511 characters, in parts the host accepts.
  static std::string LongPath() {
    // Starts at 9 characters and adds 27 per part: 9 + 18×27 = 495 still passes the loop test, so
    // a 19th part is added, giving 522 characters.
    std::string path = "C:\\t\\long";
    while (path.size() <= kMaxCreatePathLength)
      path += "\\abcdefghijklmnopqrstuvwxyz";
    return path;
  }
};

TEST_F(FileUtilsTest, OpenGivesTheResultCodes) {
  // What the case's folder holds before the open.
  enum Setup { kNothing, kFile, kFolder, kDanglingLink, kReadOnlyFile, kParentIsFile };
  struct Case {
    const char* name;
    Setup setup;
    uint32_t mode;
    int32_t result;
    int error;  // last_error() after the open.
    bool file_after;
  };
  // Modes are sums of the header's bits: 0x09 is read|binary, 0x08 binary alone, 0x13
  // read|create|write, 0x1A create|binary|write, 0x17 read|create|truncate|write; only modes with
  // 0x02 may make a missing file.
  const Case kCases[] = {
      {"missing-read", kNothing, 0x09, kFilePathNotExist, 0, false},
      {"missing-binary", kNothing, 0x08, kFilePathNotExist, 0, false},
      {"missing-save", kNothing, 0x13, kFileOk, 0, true},
      {"missing-zip", kNothing, 0x1A, kFileOk, 0, true},
      {"file-read", kFile, 0x09, kFileOk, 0, true},
      {"file-replace", kFile, 0x17, kFileOk, 0, true},
      {"dangling-link", kDanglingLink, 0x09, kFileNotFound, ENOENT, false},
      {"folder", kFolder, 0x09, kFileNotOpen, EACCES, false},
      {"read-only-write", kReadOnlyFile, 0x13, kFileNotOpen, EACCES, true},
      {"read-only-read", kReadOnlyFile, 0x09, kFileOk, 0, true},
      {"parent-is-file", kParentIsFile, 0x13, kFileNotFound, ENOENT, false},
  };
  for (const Case& c : kCases) {
    // Each case gets a folder named after it, so setups never collide.
    const std::string folder = std::string("C:\\t\\") + c.name;
    std::string path = folder + "\\f";
    switch (c.setup) {
      case kNothing:
        break;
      case kFile:
        HostWrite(path, "bytes");
        break;
      case kFolder:
        HostMakeFolder(path);
        break;
      case kDanglingLink:
        HostMakeFolder(folder);
        // The link names "gone", which never exists beside it, so the open finds no file:
        // kFileNotFound with ENOENT rather than kFilePathNotExist.
        ASSERT_EQ(0, symlink("gone", HostPath(path).c_str()));
        break;
      case kReadOnlyFile:
        HostWrite(path, "bytes");
        // Mode 0444 lets the read case open, while the write case fails with EACCES and leaves the
        // file in place.
        ASSERT_EQ(0, chmod(HostPath(path).c_str(), 0444));
        break;
      case kParentIsFile:
        // The would-be parent "f" is a file, so the folders for "child" cannot be made.
        HostWrite(path, "a file");
        path += "\\child";
        break;
    }
    CacheFile file(path);
    EXPECT_EQ(c.result, file.Open(c.mode)) << c.name;
    EXPECT_EQ(c.result == kFileOk, file.IsValid()) << c.name;
    EXPECT_EQ(c.error, file.last_error()) << c.name;
    // mode() reports the requested bits even after a failed open.
    EXPECT_EQ(c.mode, file.mode()) << c.name;
    // A missing file gets its parent folders either way.
    EXPECT_TRUE(HostIsFolder(folder)) << c.name;
    EXPECT_EQ(c.file_after, HostRead(path).has_value()) << c.name;
    // & binds tighter than &&, so this reads "kFile and the truncate bit"; only "file-replace"
    // (0x17) qualifies and must leave an empty file.
    if (c.setup == kFile && c.mode & kFileModeTruncate) {
      EXPECT_EQ("", HostRead(path).value_or("?")) << c.name;
    }
  }
}

TEST_F(FileUtilsTest, OpenFailsWhenTheParentsCannotBeMade) {
  // The long path exceeds kMaxCreatePathLength, so folder creation refuses before touching the
  // disk.
  CacheFile file(LongPath() + "\\f");
  EXPECT_EQ(kFileNotOpen, file.Open(0x13));
  EXPECT_FALSE(file.IsValid());
  // Not even the first folder of the long path is made.
  EXPECT_FALSE(HostExists("C:\\t\\long"));
  char byte;
  // After a failed open, writes and reads both give kFileNotOpen.
  EXPECT_EQ(kFileNotOpen, file.Write("x", 1));
  EXPECT_EQ(kFileNotOpen, file.Read(&byte, 1, kAtPosition));
}

TEST_F(FileUtilsTest, ReadsAtThePositionOrAtAnOffset) {
  const std::string path = "C:\\t\\digits";
  HostWrite(path, "0123456789");
  CacheFile file(path);
  ASSERT_EQ(kFileOk, file.Open(0x09));

  struct Step {
    size_t size;
    int64_t offset;
    int64_t result;
    const char* bytes;
    int64_t position_after;
  };
  // Traced: 4 bytes at the position give "0123" (position 4); 4 at offset 8 find only "89" and
  // leave the position; a size of 0 gives no bytes, hence kFileEndOfFile; 10 from position 7 give
  // only "789"; offset 100 lies past the end; offset -2 cannot be sought.
  const Step kSteps[] = {
      {4, kAtPosition, 4, "0123", 4},
      {4, 8, 2, "89", 4},  // An offset leaves the position alone.
      {0, 3, kFileEndOfFile, "", 4},
      {3, kAtPosition, 3, "456", 7},
      {10, kAtPosition, 3, "789", 10},
      {10, kAtPosition, kFileEndOfFile, "", 10},
      {1, 100, kFileEndOfFile, "", 10},
      {1, 0, 1, "0", 10},
      {1, -2, kFileSeekFailed, "", 10},
  };
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& s = kSteps[i];
    // One extra zero byte keeps the buffer a terminated string for EXPECT_STREQ, even after a full
    // read.
    std::vector<char> buffer(s.size + 1, '\0');
    EXPECT_EQ(s.result, file.Read(buffer.data(), s.size, s.offset)) << "step " << i;
    EXPECT_STREQ(s.bytes, buffer.data()) << "step " << i;
    EXPECT_EQ(s.position_after, file.position()) << "step " << i;
  }

  file.Close();
  // Close puts the position back to 0, and a read on the closed file leaves it there.
  EXPECT_EQ(0, file.position());
  char byte;
  EXPECT_EQ(kFileNotOpen, file.Read(&byte, 1, kAtPosition));
  EXPECT_EQ(0, file.position());
}

TEST_F(FileUtilsTest, AFailedReadOrWriteGivesItsCodeAndError) {
  const std::string path = "C:\\t\\data";
  HostWrite(path, "abcdef");

  CacheFile writer(path);
  // 0x12 is create|write: write-only, no truncation, so "xy" overwrites the "ab" of "abcdef".
  ASSERT_EQ(kFileOk, writer.Open(0x12));
  char buffer[4];
  ASSERT_EQ(2, writer.Write("xy", 2));
  EXPECT_EQ(2, writer.position());
  // A write-only file cannot be read; the position goes back to 0.
  EXPECT_EQ(kFileReadFailed, writer.Read(buffer, sizeof(buffer), kAtPosition));
  EXPECT_NE(0, writer.last_error());
  EXPECT_EQ(0, writer.position());

  CacheFile reader(path);
  ASSERT_EQ(kFileOk, reader.Open(0x09));
  // Opened with 0x09 (read|binary), so the write fails and the bytes stay as the writer left them.
  EXPECT_EQ(kFileWriteFailed, reader.Write("z", 1));
  EXPECT_EQ(EACCES, reader.last_error());
  EXPECT_EQ("xycdef", HostRead(path).value_or(""));

  CacheFile closed(path);
  // Never opened, so no write is attempted.
  EXPECT_EQ(kFileNotOpen, closed.Write("z", 1));
}

TEST_F(FileUtilsTest, WritesMoveThePositionAndAppendWritesAtTheEnd) {
  const std::string path = "C:\\t\\written";
  {
    CacheFile file(path);
    ASSERT_EQ(kFileOk, file.Open(0x13));
    EXPECT_EQ(3, file.Write("abc", 3));
    // An empty write counts 0 and leaves the position at 3.
    EXPECT_EQ(0, file.Write("", 0));
    EXPECT_EQ(2, file.Write("de", 2));
    EXPECT_EQ(5, file.position());
  }
  EXPECT_EQ("abcde", HostRead(path).value_or(""));

  {
    CacheFile file(path);
    // 0x12 again: "X" replaces the first of the five bytes and the length stays 5.
    ASSERT_EQ(kFileOk, file.Open(0x12));  // No truncation: writes over the start.
    EXPECT_EQ(1, file.Write("X", 1));
  }
  EXPECT_EQ("Xbcde", HostRead(path).value_or(""));

  {
    CacheFile file(path);
    // 0x32 is create|write|append: both writes land after the existing 5 bytes.
    ASSERT_EQ(kFileOk, file.Open(0x32));
    EXPECT_EQ(2, file.Write("fg", 2));
    EXPECT_EQ(1, file.Write("h", 1));
  }
  EXPECT_EQ("Xbcdefgh", HostRead(path).value_or(""));

  {
    CacheFile file(path);
    // 0x17 includes truncate, so the old 8 bytes go before "ok" is written.
    ASSERT_EQ(kFileOk, file.Open(0x17));  // Replaced in place.
    EXPECT_EQ(2, file.Write("ok", 2));
  }
  EXPECT_EQ("ok", HostRead(path).value_or(""));
}

// Offsets and sizes past 4 GiB are not cut to 32 bits.
TEST_F(FileUtilsTest, OffsetsAndSizesPast4GiB) {
  const std::string path = "C:\\t\\sparse";
  HostWrite(path, "");
  // kSize is 5 GiB + 3 = 5,368,709,123 and kMark 4 GiB + 10 = 4,294,967,306, both above
  // 4,294,967,295, the largest 32-bit unsigned value, so an offset cut to 32 bits would read
  // elsewhere.
  constexpr int64_t kSize = (5ll << 30) + 3;
  constexpr int64_t kMark = (4ll << 30) + 10;
  {
    const int fd = open(HostPath(path).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // ftruncate grows the empty file to kSize without writing data; only "MARK" is written, at
    // kMark.
    ASSERT_EQ(0, ftruncate(fd, kSize));
    ASSERT_EQ(4, pwrite(fd, "MARK", 4, kMark));
    close(fd);
  }
  CacheFile file(path);
  ASSERT_EQ(kFileOk, file.Open(0x09));
  char buffer[5] = {};
  EXPECT_EQ(4, file.Read(buffer, 4, kMark));
  EXPECT_STREQ("MARK", buffer);
  // Only 3 bytes remain at kSize - 3, so the count is 3, not 4.
  EXPECT_EQ(3, file.Read(buffer, 4, kSize - 3));
  file.Close();

  int64_t size = 0;
  ASSERT_TRUE(GetFileSize(path, &size));
  EXPECT_EQ(kSize, size);
}

TEST_F(FileUtilsTest, AWriteOnAFullDiskFails) {
  const std::string path = "C:\\t\\full";
  // EXPECT_EXIT runs the block in a child process, so the full-disk scope ends with it; the child
  // exits with 0 only when the open succeeded, the write gave kFileWriteFailed and last_error() is
  // ENOSPC.
  EXPECT_EXIT(
      {
        winsys::test::ScopedFullDisk full;
        CacheFile file(path);
        const bool opened = file.Open(0x13) == kFileOk;
        const bool failed = file.Write("abc", 3) == kFileWriteFailed;
        _exit(opened && failed && file.last_error() == ENOSPC ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // SaveFile must report the same code when its write hits the full disk.
  EXPECT_EXIT(
      {
        winsys::test::ScopedFullDisk full;
        _exit(SaveFile(path, "abc", 3) == kFileWriteFailed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(FileUtilsTest, SaveFileLeavesExactlyTheNewBytes) {
  struct Case {
    const char* name;
    const char* old_bytes;  // Null: no file before.
    std::string data;
  };
  // "shorter" checks that no tail of the longer old text survives; the binary data is built with
  // an explicit length of 5, so the leading NUL byte stays in it instead of ending it.
  const Case kCases[] = {
      {"C:\\t\\save\\new\\deep\\file", nullptr, "fresh"},
      {"C:\\t\\save\\shorter", "a much longer old text", "short"},
      {"C:\\t\\save\\empty", "old", ""},
      {"C:\\t\\save\\binary", "x", std::string("\0\x01\xff\r\n", 5)},
  };
  for (const Case& c : kCases) {
    if (c.old_bytes)
      HostWrite(c.name, c.old_bytes);
    EXPECT_EQ(static_cast<int64_t>(c.data.size()), SaveFile(c.name, c.data.data(), c.data.size()))
        << c.name;
    EXPECT_EQ(c.data, HostRead(c.name).value_or("?")) << c.name;
  }
}

// The old file must go before the new bytes are written: writing over a
// file that stayed would leave its tail (or, for no bytes, report success).
TEST_F(FileUtilsTest, SaveFileFailsWhenTheOldFileCannotBeDeleted) {
  const std::string held = "C:\\t\\held";
  const std::string read_only = "C:\\t\\read-only";
  HostWrite(held, "old bytes that must stay");
  HostWrite(read_only, "read-only bytes");
  // The read-only file is expected to block SaveFile too, leaving its bytes.
  ASSERT_EQ(0, chmod(HostPath(read_only).c_str(), 0444));

  // Another opener shares reading and writing, not deletion.
  winsys::HANDLE other = winsys::CreateFileW(
      winsys::test::Widen(held), winsys::GENERIC_READ,
      winsys::FILE_SHARE_READ | winsys::FILE_SHARE_WRITE, nullptr, winsys::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(winsys::INVALID_HANDLE_VALUE, other);
  // Whether or not there are bytes to write, the held file cannot be deleted, so both saves fail
  // and the old bytes stay whole.
  EXPECT_EQ(kFileWriteFailed, SaveFile(held, "new", 3));
  EXPECT_EQ(kFileWriteFailed, SaveFile(held, "", 0));
  EXPECT_EQ("old bytes that must stay", HostRead(held).value_or(""));
  winsys::CloseHandle(other);

  EXPECT_EQ(kFileWriteFailed, SaveFile(read_only, "new", 3));
  EXPECT_EQ("read-only bytes", HostRead(read_only).value_or(""));

  // With the other handle closed, the same save succeeds.
  EXPECT_EQ(3, SaveFile(held, "new", 3));
  EXPECT_EQ("new", HostRead(held).value_or(""));
}

TEST_F(FileUtilsTest, ReadFileContentsReadsFromTheStart) {
  HostWrite("C:\\t\\r\\ten", "0123456789");
  HostWrite("C:\\t\\r\\empty", "");
  struct Case {
    const char* path;
    size_t size;
    int64_t result;
    const char* bytes;
  };
  const Case kCases[] = {
      {"C:\\t\\r\\ten", 4, 4, "0123"},
      {"C:\\t\\r\\ten", 64, 10, "0123456789"},
      {"C:\\t\\r\\empty", 8, kFileEndOfFile, ""},
      {"C:\\t\\r\\missing", 8, kFileNotOpen, ""},
      {"C:\\t\\r", 8, kFileNotOpen, ""},  // A folder.
  };
  for (const Case& c : kCases) {
    // One extra zero byte, as in the position-read test, so the buffer prints as a string.
    std::vector<char> buffer(c.size + 1, '\0');
    EXPECT_EQ(c.result, ReadFileContents(c.path, buffer.data(), c.size)) << c.path;
    EXPECT_STREQ(c.bytes, buffer.data()) << c.path;
  }
}

TEST_F(FileUtilsTest, CreateDirectoriesRecursive) {
  HostWrite("C:\\t\\d\\a-file", "x");
  struct Case {
    std::string path;
    bool parent_only;
    bool result;
    const char* folder;   // Made (or already there) afterwards; null: none.
    const char* missing;  // Not made; null: nothing to check.
  };
  // The first case is repeated third to show that an existing tree still gives true; the last two
  // are longer than 511 characters and must leave even "C:\t\long" unmade.
  const Case kCases[] = {
      {"C:\\t\\d\\a\\b\\c", false, true, "C:\\t\\d\\a\\b\\c", nullptr},
      {"C:\\t\\d\\p\\q\\file.txt", true, true, "C:\\t\\d\\p\\q", "C:\\t\\d\\p\\q\\file.txt"},
      {"C:\\t\\d\\a\\b\\c", false, true, "C:\\t\\d\\a\\b\\c", nullptr},  // Already there.
      {"no-separator", true, true, nullptr, nullptr},
      {"C:\\t\\d\\a-file", false, true, nullptr, nullptr},  // A file of that name counts.
      {"C:\\t\\d\\a-file\\sub", false, false, nullptr, "C:\\t\\d\\a-file\\sub"},
      {LongPath(), false, false, nullptr, "C:\\t\\long"},
      {LongPath() + "\\f", true, false, nullptr, "C:\\t\\long"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.result, CreateDirectoriesRecursive(c.path, c.parent_only)) << c.path;
    if (c.folder) {
      EXPECT_TRUE(HostIsFolder(c.folder)) << c.path;
    }
    if (c.missing) {
      EXPECT_FALSE(HostExists(c.missing)) << c.path;
    }
  }

  // 511 characters are still made.
  std::string path = LongPath();
  // LongPath's 522 characters cut to 511 end 16 characters into its last part, at a letter, and
  // the assertion checks that the path does not end in a separator.
  path.resize(kMaxCreatePathLength);
  ASSERT_NE('\\', path.back());
  EXPECT_TRUE(CreateDirectoriesRecursive(path, false));
  EXPECT_TRUE(HostIsFolder(path));
}

TEST_F(FileUtilsTest, PathExistsForFilesAndFolders) {
  HostWrite("C:\\t\\e\\file", "x");
  EXPECT_TRUE(PathExists("C:\\t\\e\\file"));
  EXPECT_TRUE(PathExists("C:\\t\\e"));
  // Forward slashes are accepted as well as backslashes.
  EXPECT_TRUE(PathExists("C:/t/e/file"));
  EXPECT_FALSE(PathExists("C:\\t\\e\\other"));
  // A name below a file does not exist.
  EXPECT_FALSE(PathExists("C:\\t\\e\\file\\below"));
}

TEST_F(FileUtilsTest, RemoveFileReportsWhatWentWrong) {
  HostWrite("C:\\t\\rm\\file", "x");
  HostMakeFolder("C:\\t\\rm\\folder");
  LogCapture log;

  EXPECT_TRUE(DeleteFileAtPath("C:\\t\\rm\\file"));
  EXPECT_FALSE(HostExists("C:\\t\\rm\\file"));

  // The file is already gone, so RemoveFile fails and logs "dir not exist" for it.
  EXPECT_FALSE(RemoveFile("C:\\t\\rm\\file"));
  EXPECT_FALSE(RemoveFile("C:\\t\\rm\\folder"));
  EXPECT_TRUE(HostIsFolder("C:\\t\\rm\\folder"));

  const std::string text = log.Text();
  // The expected text includes the empty line that follows this log line.
  EXPECT_NE(std::string::npos, text.find(" file RemoveFile dir not exist. dir=C:\\t\\rm\\file\n\n"))
      << text;
  // ERROR_ACCESS_DENIED: a folder is not a file.
  EXPECT_NE(std::string::npos, text.find(" file RemoveFile error=5, file=C:\\t\\rm\\folder\n"))
      << text;
}

TEST_F(FileUtilsTest, RenameFileMakesTheTargetsFoldersAndNeverReplaces) {
  HostWrite("C:\\t\\mv\\from", "moved");
  HostWrite("C:\\t\\mv\\taken", "stays");
  EXPECT_TRUE(RenameFile("C:\\t\\mv\\from", "C:\\t\\mv\\new\\dir\\to"));
  EXPECT_EQ("moved", HostRead("C:\\t\\mv\\new\\dir\\to").value_or(""));
  EXPECT_FALSE(HostExists("C:\\t\\mv\\from"));

  // The target exists, so nothing moves and both files keep their bytes.
  EXPECT_FALSE(RenameFile("C:\\t\\mv\\new\\dir\\to", "C:\\t\\mv\\taken"));
  EXPECT_EQ("moved", HostRead("C:\\t\\mv\\new\\dir\\to").value_or(""));
  EXPECT_EQ("stays", HostRead("C:\\t\\mv\\taken").value_or(""));

  // A missing source fails without creating the target.
  EXPECT_FALSE(RenameFile("C:\\t\\mv\\missing", "C:\\t\\mv\\other"));
  EXPECT_FALSE(HostExists("C:\\t\\mv\\other"));
}

TEST_F(FileUtilsTest, ReplaceFileWithPutsTheNewFileInPlaceInOneStep) {
  // The durable form differs only in waiting for storage.
  struct Case {
    const char* name;
    // A function pointer, so both forms run the same checks.
    bool (*replace)(const std::string&, const std::string&);
    std::string dir;
  };
  const Case kCases[] = {
      {"ReplaceFileWith", ReplaceFileWith, "C:\\t\\rp\\"},
      {"ReplaceFileDurably", ReplaceFileDurably, "C:\\t\\rpd\\"},
  };
  for (const Case& c : kCases) {
    const std::string& dir = c.dir;
    // Each form works in its own folder (rp or rpd), so its files never meet the other's.
    HostWrite(dir + "new", "new bytes");
    HostWrite(dir + "target", "old");
    EXPECT_TRUE(c.replace(dir + "new", dir + "target")) << c.name;
    EXPECT_EQ("new bytes", HostRead(dir + "target").value_or("")) << c.name;
    EXPECT_FALSE(HostExists(dir + "new")) << c.name;

    // No target yet: a plain move.
    HostWrite(dir + "second", "2");
    EXPECT_TRUE(c.replace(dir + "second", dir + "fresh")) << c.name;
    EXPECT_EQ("2", HostRead(dir + "fresh").value_or("")) << c.name;

    // A missing source or a folder as the target change nothing.
    EXPECT_FALSE(c.replace(dir + "missing", dir + "target")) << c.name;
    EXPECT_EQ("new bytes", HostRead(dir + "target").value_or("")) << c.name;
    HostWrite(dir + "folder\\inner", "x");
    HostWrite(dir + "third", "3");
    // A folder holding a file cannot be replaced; the source and the folder's content stay.
    EXPECT_FALSE(c.replace(dir + "third", dir + "folder")) << c.name;
    EXPECT_EQ("3", HostRead(dir + "third").value_or("")) << c.name;
    EXPECT_EQ("x", HostRead(dir + "folder\\inner").value_or("")) << c.name;
  }
}

TEST_F(FileUtilsTest, FlushNeedsAnOpenFile) {
  CacheFile file("C:\\t\\flush\\file");
  // Flush before any Open.
  EXPECT_EQ(kFileNotOpen, file.Flush());
  ASSERT_EQ(kFileOk, file.Open(kFileModeCreate | kFileModeWrite));
  ASSERT_EQ(3, file.Write("abc", 3));
  EXPECT_EQ(kFileOk, file.Flush());
  file.Close();
  EXPECT_EQ("abc", HostRead("C:\\t\\flush\\file").value_or(""));
}

TEST_F(FileUtilsTest, GetFileSize) {
  HostWrite("C:\\t\\size\\seven", "1234567");
  HostWrite("C:\\t\\size\\empty", "");
  LogCapture log;
  struct Case {
    const char* path;
    bool result;
    int64_t size;
  };
  const Case kCases[] = {
      {"C:\\t\\size\\seven", true, 7},
      {"C:\\t\\size\\empty", true, 0},
      {"C:\\t\\size\\missing", false, -1},
      {"C:\\t\\size", false, -1},  // A folder does not open as a file.
  };
  for (const Case& c : kCases) {
    // Preset to -1, so a failing call is seen to leave the size untouched.
    int64_t size = -1;
    EXPECT_EQ(c.result, GetFileSize(c.path, &size)) << c.path;
    EXPECT_EQ(c.size, size) << c.path;
  }
  // The missing file and the folder fail without any log line.
  EXPECT_EQ("", log.Text());

  // A writer that does not share with readers keeps the size closed.
  CacheFile writer("C:\\t\\size\\seven");
  ASSERT_EQ(kFileOk, writer.Open(0x12));
  int64_t size = -1;
  EXPECT_FALSE(GetFileSize("C:\\t\\size\\seven", &size));
}

TEST_F(FileUtilsTest, RemoveDirRemovesTheWholeTree) {
  HostWrite("C:\\t\\tree\\a.txt", "a");
  HostWrite("C:\\t\\tree\\sub\\b.txt", "b");
  HostWrite("C:\\t\\tree\\sub\\deeper\\c.txt", "c");
  HostMakeFolder("C:\\t\\tree\\empty");
  HostWrite("C:\\t\\outside\\keep.txt", "keep");
  // A link inside the tree points to a folder outside it, to see that removal does not follow it.
  ASSERT_EQ(0, symlink(HostPath("C:\\t\\outside").c_str(), HostPath("C:\\t\\tree\\link").c_str()));

  EXPECT_TRUE(RemoveDir("C:\\t\\tree"));
  EXPECT_FALSE(HostExists("C:\\t\\tree"));
  // The link went as a link.
  EXPECT_EQ("keep", HostRead("C:\\t\\outside\\keep.txt").value_or(""));

  LogCapture log;
  // The tree is gone, so a second removal fails and logs.
  EXPECT_FALSE(RemoveDir("C:\\t\\tree"));
  EXPECT_NE(std::string::npos,
            log.Text().find(" file RemoveDir in. dir not exist. dir=C:\\t\\tree\n"))
      << log.Text();

  // An empty folder goes at once.
  HostMakeFolder("C:\\t\\bare");
  EXPECT_TRUE(RemoveDir("C:\\t\\bare"));
  EXPECT_FALSE(HostExists("C:\\t\\bare"));
}

TEST_F(FileUtilsTest, RemoveDirStopsAtAFileThatCannotGo) {
  HostWrite("C:\\t\\busy\\held.txt", "held");
  // This opener shares reading only, not deletion, so RemoveDir cannot delete the held file.
  winsys::HANDLE other = winsys::CreateFileW(
      winsys::test::Widen("C:\\t\\busy\\held.txt"), winsys::GENERIC_READ, winsys::FILE_SHARE_READ,
      nullptr, winsys::OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(winsys::INVALID_HANDLE_VALUE, other);
  EXPECT_FALSE(RemoveDir("C:\\t\\busy"));
  EXPECT_EQ("held", HostRead("C:\\t\\busy\\held.txt").value_or(""));
  winsys::CloseHandle(other);
  // With the handle closed, the remaining tree goes.
  EXPECT_TRUE(RemoveDir("C:\\t\\busy"));
  EXPECT_FALSE(HostExists("C:\\t\\busy"));
}

TEST(TrimTrailingSlashesTest, CutsOnlyTrailingSeparators) {
  struct Case {
    const char* path;
    const char* trimmed;
  };
  // "\\\\/" (two backslashes and a slash) is nothing but separators, so it comes back unchanged;
  // "a/\\b\\\\" loses only its two trailing backslashes; "\\a" has no trailing separator.
  const Case kCases[] = {
      {"a\\b\\/", "a\\b"}, {"a\\b", "a\\b"},       {"C:\\dir\\", "C:\\dir"},
      {"/x//", "/x"},      {"\\\\/", "\\\\/"},     {"", ""},
      {"\\a", "\\a"},      {"a/\\b\\\\", "a/\\b"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.trimmed, TrimTrailingSlashes(c.path)) << c.path;
}

}  // namespace
}  // namespace drav::cache
