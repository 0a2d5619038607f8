/*
 * Tests the file primitives on real files in a temporary directory, planting content with POSIX
 * calls through each file's Linux path. A table of cases covers every write mode on missing and
 * existing files, plus a mode outside the enumeration. Other tests cover ReadExactly's optional
 * logging, seek arithmetic, and locking between two separate opens. The last two check that a held
 * lock does not stall a further open and that resetting a scoped handle to its own handle stops
 * the process.
 */
#include "mendrix/util/file/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/files/scoped_temp_dir.h"
#include "base/logging/test_log_capture.h"
#include "testing/utf16.h"
#include "winsys/base/last_error.h"
#include "winsys/files/files.h"
#include "winsys/paths/paths.h"

namespace mendrix {
namespace {

class FileIoTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_dir_.CreateUniqueTempDir()); }

  base::FilePath Path(const char* name) const {
    return base::FilePath(temp_dir_.GetPath().value() + u"/" + winsys::test::Widen(name));
  }
  static std::string Native(const base::FilePath& path) {
    return *winsys::ToLinuxPath(path.value());
  }
  static void WriteRaw(const base::FilePath& path, const std::string& bytes) {
    const int fd = open(Native(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
    close(fd);
  }

  base::ScopedTempDir temp_dir_;
};

TEST_F(FileIoTest, WriteModesOnMissingAndExistingFiles) {
  struct Case {
    FileWriteMode mode;
    bool exists;
    bool opens;
    winsys::DWORD error;  // when it does not open
    size_t size_after;    // when it opens
  };
  // size_after tells kept content from emptied content: the 3 bytes "abc" survive a reuse mode,
  // and a truncating or creating open leaves 0.
  const Case kCases[] = {
      {FileWriteMode::kReuseOrFail, false, false, winsys::ERROR_FILE_NOT_FOUND, 0},
      {FileWriteMode::kReuseOrFail, true, true, 0, 3},
      {FileWriteMode::kReuseOrCreate, false, true, 0, 0},
      {FileWriteMode::kReuseOrCreate, true, true, 0, 3},
      {FileWriteMode::kTruncateOrCreate, true, true, 0, 0},
      {FileWriteMode::kCreateOrFail, false, true, 0, 0},
      {FileWriteMode::kCreateOrFail, true, false, winsys::ERROR_FILE_EXISTS, 0},
      {static_cast<FileWriteMode>(7), true, false, winsys::ERROR_INVALID_PARAMETER, 0},
  };
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(index);
    // Each case gets its own file, f0 to f7, so one case's file cannot change whether the next one
    // exists.
    const base::FilePath path = Path(("f" + std::to_string(index++)).c_str());
    if (c.exists)
      WriteRaw(path, "abc");
    base::test::ScopedLogCapture logs;
    const FileHandle file = LoggingOpenFile(path, c.mode);
    ASSERT_EQ(c.opens, file != kInvalidFileHandle);
    if (c.opens) {
      // Seeking 0 from the end returns the file size.
      EXPECT_EQ(static_cast<int64_t>(c.size_after), SeekFile(file, 0, kSeekEnd));
      EXPECT_TRUE(LoggingCloseFile(file));
      EXPECT_TRUE(logs.lines.empty());
    } else {
      EXPECT_EQ(c.error, winsys::GetLastError());
      ASSERT_EQ(1u, logs.lines.size());
      EXPECT_EQ("third_party/mendrix/mendrix/util/file/file_io_win.cc", logs.lines[0].file);
      EXPECT_EQ(181, logs.lines[0].line);
      // rfind with position 0 returns 0 only when the message starts with the prefix; the error
      // text follows ": ".
      EXPECT_EQ(0u, logs.lines[0].message().rfind("CreateFile " + path.AsUTF8Unsafe() + ": ", 0))
          << logs.lines[0].message();
      // The quiet form fails the same way without a line.
      logs.lines.clear();
      EXPECT_EQ(kInvalidFileHandle, QuietOpenFile(path, c.mode));
      EXPECT_TRUE(logs.lines.empty());
    }
  }
}

TEST_F(FileIoTest, ReadExactlyReportsShortfallOnlyWhenAsked) {
  const base::FilePath path = Path("short");
  WriteRaw(path, "12345");
  const FileHandle file = LoggingOpenFileReadOnly(path);
  ASSERT_NE(kInvalidFileHandle, file);
  char buffer[8] = {};
  {
    base::test::ScopedLogCapture logs;
    // The same shortfall as below, but without can_log no line may appear.
    EXPECT_FALSE(ReadExactly(file, buffer, 8, /*can_log=*/false));
    EXPECT_TRUE(logs.lines.empty());
  }
  // Rewinds, because the failed read consumed all 5 bytes.
  ASSERT_EQ(0, SeekFile(file, 0, kSeekBegin));
  {
    base::test::ScopedLogCapture logs;
    EXPECT_FALSE(ReadExactly(file, buffer, 8, /*can_log=*/true));
    ASSERT_EQ(1u, logs.lines.size());
    EXPECT_EQ("ReadExactly: expected 8, observed 5\n", logs.lines[0].message());
    EXPECT_EQ(94, logs.lines[0].line);
  }
  ASSERT_EQ(0, SeekFile(file, 0, kSeekBegin));
  EXPECT_TRUE(ReadExactly(file, buffer, 5, true));
  EXPECT_EQ("12345", std::string(buffer, 5));
  CheckedCloseFile(file);
}

TEST_F(FileIoTest, SeekTruncateAndWrite) {
  const base::FilePath path = Path("rw");
  const FileHandle file = LoggingOpenFile(path, FileWriteMode::kReuseOrCreate);
  ASSERT_NE(kInvalidFileHandle, file);
  ASSERT_TRUE(LoggingWriteFile(file, "hello world", 11));
  // After 11 bytes are written: 6 from the start, then 6+2=8, then 11-1=10 from the end.
  EXPECT_EQ(6, SeekFile(file, 6, kSeekBegin));
  EXPECT_EQ(8, SeekFile(file, 2, kSeekCurrent));
  EXPECT_EQ(10, SeekFile(file, -1, kSeekEnd));
  // A target of -100 is before the start, so the seek fails and returns -1.
  EXPECT_EQ(-1, SeekFile(file, -100, kSeekBegin));
  ASSERT_TRUE(TruncateFile(file));
  // Truncation leaves the file 0 bytes long.
  EXPECT_EQ(0, SeekFile(file, 0, kSeekEnd));
  CheckedCloseFile(file);
  // A closed handle cannot be written.
  base::test::ScopedLogCapture logs;
  // The handle was closed above, so the write fails and the last error is ERROR_INVALID_HANDLE.
  EXPECT_FALSE(LoggingWriteFile(file, "x", 1));
  EXPECT_EQ(winsys::ERROR_INVALID_HANDLE, winsys::GetLastError());
}

TEST_F(FileIoTest, LocksExcludeSeparateOpens) {
  const base::FilePath path = Path("lock");
  const FileHandle a = LoggingOpenFile(path, FileWriteMode::kReuseOrCreate);
  const FileHandle b = LoggingOpenFile(path, FileWriteMode::kReuseOrFail);
  ASSERT_NE(kInvalidFileHandle, a);
  ASSERT_NE(kInvalidFileHandle, b);
  EXPECT_EQ(FileLockingResult::kSuccess,
            LockFile(a, FileLocking::kShared, FileLockingBlocking::kNonBlocking));
  // Shared locks taken through two separate opens coexist.
  EXPECT_EQ(FileLockingResult::kSuccess,
            LockFile(b, FileLocking::kShared, FileLockingBlocking::kNonBlocking));
  ASSERT_TRUE(UnlockFile(b));
  ASSERT_TRUE(UnlockFile(a));
  {
    // `held` owns `a`, so its destructor releases the exclusive lock taken next and closes `a`.
    ScopedLockedFileHandle held(a);
    ASSERT_EQ(FileLockingResult::kSuccess,
              LockFile(a, FileLocking::kExclusive, FileLockingBlocking::kBlocking));
    // An exclusive lock on `a` makes a non-blocking shared request on `b` fail at once with
    // kWouldBlock.
    EXPECT_EQ(FileLockingResult::kWouldBlock,
              LockFile(b, FileLocking::kShared, FileLockingBlocking::kNonBlocking));
    EXPECT_EQ(winsys::ERROR_LOCK_VIOLATION, winsys::GetLastError());
  }
  // Releasing the scoped handle unlocked and closed `a`.
  EXPECT_EQ(FileLockingResult::kSuccess,
            LockFile(b, FileLocking::kExclusive, FileLockingBlocking::kNonBlocking));
  CheckedCloseFile(b);
}

// The platform's file calls take part in share modes on every open; the
// settings lock must not hold those opens up, in this thread or another.
TEST_F(FileIoTest, AHeldLockHoldsUpNoOpenOfTheFile) {
  const base::FilePath path = Path("held");
  const FileHandle holder = LoggingOpenFile(path, FileWriteMode::kReuseOrCreate);
  ASSERT_NE(kInvalidFileHandle, holder);
  ASSERT_EQ(FileLockingResult::kSuccess,
            LockFile(holder, FileLocking::kExclusive, FileLockingBlocking::kBlocking));
  // The open runs on another thread, so that one held up fails the test
  // instead of hanging it; unlocking lets it finish.
  std::atomic<bool> done{false};
  bool opened = false;
  std::thread opener([&] {
    const winsys::HANDLE file = winsys::CreateFileW(
        path.value(), winsys::GENERIC_READ, winsys::FILE_SHARE_READ | winsys::FILE_SHARE_WRITE,
        nullptr, winsys::OPEN_EXISTING, 0, nullptr);
    opened = file != winsys::INVALID_HANDLE_VALUE;
    if (opened)
      winsys::CloseHandle(file);
    done = true;
  });
  // Polls for at most 500 × 10 ms, which is 5 seconds.
  for (int i = 0; i < 500 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done) << "the open waited for the settings lock";
  // Unlocking lets an open that is still held up finish, so join cannot hang.
  EXPECT_TRUE(UnlockFile(holder));
  opener.join();
  EXPECT_TRUE(opened);
  CheckedCloseFile(holder);
}

TEST_F(FileIoTest, ResettingToTheHeldHandleStops) {
  const FileHandle file = LoggingOpenFile(Path("same"), FileWriteMode::kReuseOrCreate);
  ASSERT_NE(kInvalidFileHandle, file);
  ScopedLockedFileHandle held(file);
  // The reset asks for the handle already held, so CHECK(file != file_) fails and the process
  // dies.
  EXPECT_DEATH(held.reset(file), "");
}

}  // namespace
}  // namespace mendrix
