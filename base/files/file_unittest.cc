/*
 * Tests for base::File and its Windows error mapping, run against real files. The FileTest fixture
 * makes a fresh unique temporary folder before each test, and PathOf places every test file inside
 * it. The tests cover how a File reports validity and errors after each kind of construction, and
 * how Windows codes map to File::Error values and their names. They also cover which opens are
 * refused and the last error left behind, plus the created flag, positioned and current-position
 * I/O, append mode, sharing and delete-on-close, handle moves, timestamps, and a flag mix that
 * must stop the process.
 */
#include "base/files/file.h"

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "winsys/base/last_error.h"

namespace base {
namespace {

class FileTest : public testing::Test {
 protected:
  // ASSERT in SetUp aborts the test before its body runs if no temporary folder can be made, so
  // PathOf never builds paths under an empty base.
  void SetUp() override { ASSERT_TRUE(temp_dir_.CreateUniqueTempDir()); }

  FilePath PathOf(std::u16string_view name) const { return temp_dir_.GetPath().Append(name); }

  ScopedTempDir temp_dir_;
};

// The constructors differ in the error they record. A default File reports FILE_ERROR_FAILED.
// Wrapping INVALID_HANDLE_VALUE gives an invalid File that still reports FILE_OK. Duplicating an
// invalid File carries FILE_ERROR_FAILED over.
TEST(FileErrorTest, ConstructionStates) {
  File default_file;
  EXPECT_FALSE(default_file.IsValid());
  EXPECT_EQ(File::FILE_ERROR_FAILED, default_file.GetError());

  File from_invalid(winsys::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(from_invalid.IsValid());
  EXPECT_EQ(File::FILE_OK, from_invalid.GetError());

  File with_error(File::FILE_ERROR_NO_SPACE);
  EXPECT_FALSE(with_error.IsValid());
  EXPECT_EQ(File::FILE_ERROR_NO_SPACE, with_error.GetError());

  File duplicate = default_file.Duplicate();
  EXPECT_FALSE(duplicate.IsValid());
  EXPECT_EQ(File::FILE_ERROR_FAILED, duplicate.GetError());
}

TEST(FileErrorTest, WindowsErrorsMapToFileErrors) {
  struct Case {
    uint32_t windows;
    File::Error error;
    const char* name;
  };
  // Several Windows codes fold into the same File::Error, and 0 falls to FILE_ERROR_FAILED. The
  // name column must match the enumerator spelling exactly.
  const Case kCases[] = {
      {2, File::FILE_ERROR_NOT_FOUND, "FILE_ERROR_NOT_FOUND"},
      {3, File::FILE_ERROR_NOT_FOUND, "FILE_ERROR_NOT_FOUND"},
      {4, File::FILE_ERROR_TOO_MANY_OPENED, "FILE_ERROR_TOO_MANY_OPENED"},
      {5, File::FILE_ERROR_ACCESS_DENIED, "FILE_ERROR_ACCESS_DENIED"},
      {6, File::FILE_ERROR_FAILED, "FILE_ERROR_FAILED"},
      {14, File::FILE_ERROR_NO_MEMORY, "FILE_ERROR_NO_MEMORY"},
      {32, File::FILE_ERROR_IN_USE, "FILE_ERROR_IN_USE"},
      {33, File::FILE_ERROR_ACCESS_DENIED, "FILE_ERROR_ACCESS_DENIED"},
      {39, File::FILE_ERROR_NO_SPACE, "FILE_ERROR_NO_SPACE"},
      {80, File::FILE_ERROR_EXISTS, "FILE_ERROR_EXISTS"},
      {183, File::FILE_ERROR_EXISTS, "FILE_ERROR_EXISTS"},
      {1117, File::FILE_ERROR_IO, "FILE_ERROR_IO"},
      {1176, File::FILE_ERROR_IN_USE, "FILE_ERROR_IN_USE"},
      {1224, File::FILE_ERROR_INVALID_OPERATION, "FILE_ERROR_INVALID_OPERATION"},
      {1393, File::FILE_ERROR_IO, "FILE_ERROR_IO"},
      {0, File::FILE_ERROR_FAILED, "FILE_ERROR_FAILED"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.error, OsErrorToFileError(c.windows)) << c.windows;
    EXPECT_EQ(c.name, FileErrorToString(OsErrorToFileError(c.windows))) << c.windows;
  }
  EXPECT_EQ("FILE_OK", FileErrorToString(File::FILE_OK));
  // A value outside the enum maps to an empty name rather than stopping.
  EXPECT_EQ("", FileErrorToString(static_cast<File::Error>(-17)));
}

TEST_F(FileTest, RefusedOpens) {
  struct Case {
    FilePath path;
    uint32_t flags;
    File::Error error;
    uint32_t last_error;
  };
  // The cases differ in when the open fails. Reading and writing with no open or create flag is
  // refused as FILE_ERROR_FAILED. OPEN_IF_EXISTS on a missing file gives FILE_ERROR_NOT_FOUND.
  const Case kCases[] = {
      // Refused before the file system is asked: the folder "x" does not exist.
      {FilePath(u"C:\\x\\..\\y"), File::OPEN_OR_CREATE | File::OPEN_WRITE,
       File::FILE_ERROR_ACCESS_DENIED, 5},
      {PathOf(u"f"), File::OPEN_READ | File::OPEN_WRITE, File::FILE_ERROR_FAILED, 87},
      {PathOf(u"missing"), File::OPEN_IF_EXISTS | File::OPEN_READ, File::FILE_ERROR_NOT_FOUND, 2},
  };
  for (const Case& c : kCases) {
    // The last error is cleared first, so a value left by earlier code cannot satisfy the
    // last_error check.
    winsys::SetLastError(0);
    File file(c.path, c.flags);
    EXPECT_FALSE(file.IsValid()) << c.path.AsUTF8Unsafe();
    EXPECT_EQ(c.error, file.GetError()) << c.path.AsUTF8Unsafe();
    EXPECT_EQ(c.last_error, winsys::GetLastError()) << c.path.AsUTF8Unsafe();
    // A refused open must not leave a file behind, not even with OPEN_OR_CREATE.
    EXPECT_FALSE(PathExists(c.path)) << c.path.AsUTF8Unsafe();
  }
}

TEST_F(FileTest, CreatedReflectsWhetherTheOpenMadeTheFile) {
  const FilePath path = PathOf(u"made");
  {
    // Each File sits in its own block, so its handle is closed before the next open of the same
    // path.
    File file(path, File::OPEN_OR_CREATE | File::OPEN_WRITE);
    ASSERT_TRUE(file.IsValid());
    EXPECT_TRUE(file.created());
  }
  {
    File file(path, File::OPEN_OR_CREATE | File::OPEN_WRITE);
    ASSERT_TRUE(file.IsValid());
    EXPECT_FALSE(file.created());
  }
  // OPEN_CREATE_NEW fails once the file exists, which shows it does not fall back to opening it.
  File exclusive(path, File::OPEN_CREATE_NEW | File::OPEN_WRITE);
  EXPECT_EQ(File::FILE_ERROR_EXISTS, exclusive.GetError());
}

TEST_F(FileTest, ReadsWritesAndPositions) {
  File file(PathOf(u"data"), File::OPEN_CREATE_NEW | File::OPEN_READ | File::OPEN_WRITE);
  ASSERT_TRUE(file.IsValid());
  // After 10 bytes at the current position, writing 3 bytes at offset 20 extends the file to 23.
  EXPECT_EQ(10, file.WriteAtCurrentPos("0123456789", 10));
  EXPECT_EQ(3, file.Write(20, "abc", 3));  // Leaves a hole of zero bytes.
  EXPECT_EQ(23, file.GetLength());

  char buffer[8] = {};
  // A read near the end returns only what exists: 3 of the 8 requested bytes. A read past the end
  // returns 0, and a negative offset or size returns -1.
  EXPECT_EQ(3, file.Read(20, buffer, 8));
  EXPECT_EQ("abc", std::string(buffer, 3));
  EXPECT_EQ(0, file.Read(100, buffer, 8));
  EXPECT_EQ(-1, file.Read(-1, buffer, 8));
  EXPECT_EQ(-1, file.Read(0, buffer, -1));
  EXPECT_EQ(-1, file.Write(-1, buffer, 1));

  // Seek returns the new position. Reading 4 bytes from 2 gives "2345" and leaves the position at
  // 6.
  EXPECT_EQ(2, file.Seek(File::FROM_BEGIN, 2));
  EXPECT_EQ(4, file.ReadAtCurrentPos(buffer, 4));
  EXPECT_EQ("2345", std::string(buffer, 4));
  // SetLength keeps the current position (6).
  EXPECT_TRUE(file.SetLength(8));
  EXPECT_EQ(8, file.GetLength());
  // After truncating to 8 bytes from position 6, only "67" remains, and the next read returns 0 at
  // the end.
  EXPECT_EQ(2, file.ReadAtCurrentPos(buffer, 8));
  EXPECT_EQ("67", std::string(buffer, 2));
  EXPECT_EQ(0, file.ReadAtCurrentPos(buffer, 8));
  // Seeking to before the start fails with -1.
  EXPECT_EQ(-1, file.Seek(File::FROM_CURRENT, -100));
  EXPECT_TRUE(file.Flush());
}

TEST_F(FileTest, AppendWritesAtTheEnd) {
  const FilePath path = PathOf(u"log");
  ASSERT_TRUE(WriteFile(path, std::string_view("start;")));
  File file(path, File::OPEN_IF_EXISTS | File::OPEN_WRITE | File::OPEN_APPEND);
  ASSERT_TRUE(file.IsValid());
  // With OPEN_APPEND the write still lands after "start;" even though Seek moved to 0.
  EXPECT_EQ(0, file.Seek(File::FROM_BEGIN, 0));
  EXPECT_EQ(4, file.WriteAtCurrentPos("more", 4));
  // The File is closed before ReadFileToString opens the path again.
  file.Close();
  std::string contents;
  ASSERT_TRUE(ReadFileToString(path, &contents));
  EXPECT_EQ("start;more", contents);
}

TEST_F(FileTest, SharingFlagsAndDeleteOnClose) {
  const FilePath path = PathOf(u"locked");
  // OPEN_DENY_SHARED_READ makes a second open for reading fail with FILE_ERROR_IN_USE.
  // OPEN_CAN_DELETE_ON_CLOSE is what allows DeleteOnClose below.
  File owner(path, File::OPEN_CREATE_NEW | File::OPEN_WRITE | File::OPEN_DENY_SHARED_READ |
                       File::OPEN_CAN_DELETE_ON_CLOSE);
  ASSERT_TRUE(owner.IsValid());
  File reader(path, File::OPEN_IF_EXISTS | File::OPEN_READ);
  EXPECT_EQ(File::FILE_ERROR_IN_USE, reader.GetError());

  // Without delete access the disposition cannot be set.
  File plain(PathOf(u"plain"), File::OPEN_CREATE_NEW | File::OPEN_WRITE);
  EXPECT_FALSE(plain.DeleteOnClose(true));

  // The delete disposition can be set, cleared and set again. Only its final state when the last
  // handle closes decides whether the file goes.
  EXPECT_TRUE(owner.DeleteOnClose(true));
  EXPECT_TRUE(owner.DeleteOnClose(false));
  EXPECT_TRUE(owner.DeleteOnClose(true));
  // A duplicate keeps the file open: it goes only with the last handle.
  File duplicate = owner.Duplicate();
  ASSERT_TRUE(duplicate.IsValid());
  owner.Close();
  EXPECT_TRUE(PathExists(path));
  duplicate.Close();
  EXPECT_FALSE(PathExists(path));
}

TEST_F(FileTest, MoveTransfersTheHandle) {
  File first(PathOf(u"moved"), File::OPEN_CREATE_NEW | File::OPEN_WRITE);
  ASSERT_TRUE(first.IsValid());
  File second(std::move(first));
  // Moving leaves the source invalid and carries over both the handle and the created flag.
  EXPECT_FALSE(first.IsValid());  // NOLINT(bugprone-use-after-move): moved-from state is defined.
  EXPECT_TRUE(second.IsValid());
  EXPECT_TRUE(second.created());
  File third;
  third = std::move(second);
  EXPECT_TRUE(third.IsValid());
  EXPECT_EQ(File::FILE_OK, third.GetError());
  // TakePlatformFile gives up ownership and leaves the File invalid. The raw handle is then owned
  // by adopted, which can still write through it.
  winsys::HANDLE raw = third.TakePlatformFile();
  EXPECT_FALSE(third.IsValid());
  File adopted(raw);
  EXPECT_EQ(5, adopted.WriteAtCurrentPos("again", 5));
}

TEST_F(FileTest, SetTimes) {
  const FilePath path = PathOf(u"times");
  File file(path, File::OPEN_CREATE_NEW | File::OPEN_WRITE);
  ASSERT_TRUE(file.IsValid());
  // The two times differ, so a swap of the access and modification fields would fail the checks
  // below.
  const Time accessed = Time::FromFileTime(133'000'000'000'000'000ULL);
  const Time modified = Time::FromFileTime(132'000'000'000'000'000ULL);
  ASSERT_TRUE(file.SetTimes(accessed, modified));
  File::Info info;
  ASSERT_TRUE(GetFileInfo(path, &info));
  EXPECT_EQ(modified, info.last_modified);
  EXPECT_EQ(accessed, info.last_accessed);

  File reader(path, File::OPEN_IF_EXISTS | File::OPEN_READ);
  // A handle opened only for reading cannot change the timestamps.
  EXPECT_FALSE(reader.SetTimes(accessed, accessed));
}

TEST(FileDeathTest, ExecuteTogetherWithDenyExecuteStops) {
  // Asking for execute access while denying it must end the process. The empty pattern accepts any
  // death message.
  EXPECT_DEATH(File(FilePath(u"C:\\never"),
                    File::OPEN_OR_CREATE | File::OPEN_EXECUTE | File::OPEN_DENY_EXECUTE),
               "");
}

}  // namespace
}  // namespace base
