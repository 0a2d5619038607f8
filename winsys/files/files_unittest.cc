/*
 * Tests the Windows-style file calls declared in winsys/files/files.h against real files on the
 * host. Each FilesTest gets a fresh folder on drive C:. Files are prepared and inspected through
 * host paths, and the tests check what the calls return and which last error they leave. The cases
 * cover share modes, creation dispositions, attributes, execute bits, byte-range locks, deletion
 * marks, moves and replaces, folders, mappings and C streams. Several tests fork a child process,
 * either to check that state is seen by a second process or to bound a possible hang; the child
 * reports back only through its exit status.
 */
#include "winsys/files/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "testing/folder_syncs.h"
#include "testing/temp_folder.h"
#include "winsys/paths/paths.h"

namespace winsys {
namespace {

// Maps a drive path to its host path through ToLinuxPath; a path that does not map gives an empty
// string.
std::string Host(std::u16string_view path) {
  return ToLinuxPath(path).value_or("");
}

// Reads the host file's bytes unchanged in binary mode. If the file cannot be opened the result is
// empty, so an expectation of "" cannot tell a missing file from an empty one.
std::string ReadHost(std::u16string_view path) {
  std::ifstream in(Host(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the host file's contents through a temporary stream that is closed at the end of the
// statement, so the bytes are on disk before the next winsys call looks at the file.
void WriteHost(std::u16string_view path, const std::string& data) {
  std::ofstream(Host(path), std::ios::binary) << data;
}

// A fresh folder below drive C: of the private system root.
class FilesTest : public testing::Test {
 protected:
  // The static counter gives each test its own folder name, for example C:\files-test-a for the
  // first test and C:\files-test-b for the second. The folder is then made on the host side.
  void SetUp() override {
    static int counter = 0;
    dir_ = u"C:\\files-test-" + std::u16string(1, static_cast<char16_t>(u'a' + counter++));
    std::filesystem::create_directories(Host(dir_));
  }

  // The name may itself hold backslashes to reach deeper; PathOf(u"nofolder\\file") names a file
  // inside a folder that does not exist.
  std::u16string PathOf(std::u16string_view name) const {
    return dir_ + u"\\" + std::u16string(name);
  }

  // Fixes the security attributes and the template handle to null, so each test states only
  // access, sharing, disposition and flags.
  HANDLE Open(std::u16string_view path,
              DWORD access,
              DWORD share,
              DWORD disposition,
              DWORD flags = 0) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  }

  // Drive path of the test's folder, not its host path; pass it through Host before touching it
  // with std::filesystem.
  std::u16string dir_;
};

TEST_F(FilesTest, ShareModesGovernLaterOpens) {
  const std::u16string path = PathOf(u"shared");
  WriteHost(path, "x");
  // One pair of opens on the same file: the second one is attempted while the first is still held.
  struct Case {
    const char* name;
    DWORD first_access, first_share, second_access, second_share;
    bool second_opens;
  };
  // In "attribute-only access ignores sharing", the first open shares nothing and the second still
  // opens, because it asks only for FILE_READ_ATTRIBUTES. In "append is write", FILE_APPEND_DATA
  // counts as writing against a first open that shares only reading.
  const Case kCases[] = {
      {"readers sharing read", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {"writer after reader denying write", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"reader denying write after writer", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
       GENERIC_READ, FILE_SHARE_READ, false},
      {"exclusive first", GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"attribute-only access ignores sharing", GENERIC_READ, 0, FILE_READ_ATTRIBUTES,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {"delete needs delete sharing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, DELETE,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
      {"delete shared", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {"append is write", GENERIC_READ, FILE_SHARE_READ, FILE_APPEND_DATA,
       FILE_SHARE_READ | FILE_SHARE_WRITE, false},
  };
  // Every case starts with no handle open, because both handles of the previous case are closed
  // before the loop continues.
  for (const Case& c : kCases) {
    HANDLE first = Open(path, c.first_access, c.first_share, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, first) << c.name;
    HANDLE second = Open(path, c.second_access, c.second_share, OPEN_EXISTING);
    EXPECT_EQ(c.second_opens, second != INVALID_HANDLE_VALUE) << c.name;
    // A refusal must come from sharing in particular, so the last error is checked as well as the
    // handle.
    if (second != INVALID_HANDLE_VALUE)
      CloseHandle(second);
    else
      EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError()) << c.name;
    // Closing the first handle and retrying shows that the refusal came from that handle and not
    // from the file itself.
    CloseHandle(first);
    // Closing releases the share: the second open now succeeds.
    second = Open(path, c.second_access, c.second_share, OPEN_EXISTING);
    EXPECT_NE(INVALID_HANDLE_VALUE, second) << c.name;
    CloseHandle(second);
  }
}

TEST_F(FilesTest, ShareModesHoldAcrossProcesses) {
  const std::u16string path = PathOf(u"cross");
  WriteHost(path, "x");
  HANDLE exclusive = Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, exclusive);

  // The child makes its own winsys calls, so the share state left by the parent's exclusive handle
  // must be visible to a second process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // Both the open and the delete must be refused, and refused for sharing rather than for some
    // other error.
    const bool refused = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    const bool delete_refused = !DeleteFileW(path) && GetLastError() == ERROR_SHARING_VIOLATION;
    // _exit skips gtest's teardown and atexit handlers in the child; the result travels only in
    // the exit status that the parent reads below.
    _exit(refused && delete_refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  // The parent keeps the exclusive handle until the child has been reaped, so the child always
  // meets it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseHandle(exclusive);
}

TEST_F(FilesTest, DispositionsAndTheirErrors) {
  const std::u16string existing = PathOf(u"existing");
  const std::u16string missing = PathOf(u"missing");
  const std::u16string in_missing_folder = PathOf(u"nofolder\\file");
  WriteHost(existing, "old");
  struct Case {
    const std::u16string* path;
    DWORD disposition;
    bool opens;
    DWORD last_error;
    const char* contents_after;  // Null: the file does not exist afterwards.
  };
  // CREATE_ALWAYS on an existing file succeeds yet reports ERROR_ALREADY_EXISTS and leaves it
  // empty. OPEN_ALWAYS on a missing file creates it and reports ERROR_SUCCESS. A disposition of 0
  // is rejected as a parameter error.
  const Case kCases[] = {
      {&existing, OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
      {&existing, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
      {&existing, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
      {&existing, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {&missing, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {&missing, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {&in_missing_folder, OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, nullptr},
      {&in_missing_folder, CREATE_NEW, false, ERROR_PATH_NOT_FOUND, nullptr},
      {&missing, 0, false, ERROR_INVALID_PARAMETER, nullptr},
      {&missing, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
  };
  for (const Case& c : kCases) {
    // The label pairs the host path with the numeric disposition, for example ".../missing 4", to
    // tell failing cases apart.
    const std::string label = std::string(Host(*c.path)) + " " + std::to_string(c.disposition);
    // Each case restores "old" in the existing file and removes missing, undoing whatever the
    // previous case created or truncated.
    WriteHost(existing, "old");
    std::filesystem::remove(Host(missing));
    // A stale error value is planted first, so a successful call must actively leave ERROR_SUCCESS
    // or ERROR_ALREADY_EXISTS as the table asks.
    SetLastError(12345);
    HANDLE h = Open(*c.path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(c.opens, h != INVALID_HANDLE_VALUE) << label;
    EXPECT_EQ(c.last_error, GetLastError()) << label;
    if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
    if (c.contents_after)
      EXPECT_EQ(c.contents_after, ReadHost(*c.path)) << label;
    else
      EXPECT_FALSE(std::filesystem::exists(Host(*c.path))) << label;
  }
}

// A CREATE_ALWAYS open refused for sharing must leave the file's bytes untouched, so the
// truncation may only happen after the share check passes.
TEST_F(FilesTest, TruncationWaitsForTheShareCheck) {
  const std::u16string path = PathOf(u"guarded");
  WriteHost(path, "precious");
  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  // The reader shares only reading, so this writer is refused.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS));
  EXPECT_EQ("precious", ReadHost(path));
  CloseHandle(reader);
}

TEST_F(FilesTest, ReadOnlyAttributeIsHonoured) {
  const std::u16string path = PathOf(u"ro");
  WriteHost(path, "x");
  // The attribute read back must be exactly FILE_ATTRIBUTE_READONLY, with no other bits added.
  ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(FILE_ATTRIBUTE_READONLY, GetFileAttributesW(path));
  // Read-only refuses writing with access denied, not a sharing error.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(path, GENERIC_WRITE, 0, OPEN_EXISTING));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_FALSE(DeleteFileW(path));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  // Reading is still allowed on a read-only file.
  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(INVALID_HANDLE_VALUE, reader);
  CloseHandle(reader);
  // Clearing the attribute is what lets the delete below succeed.
  ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, GetFileAttributesW(path));
  EXPECT_TRUE(DeleteFileW(path));
}

TEST_F(FilesTest, FilesWrittenForRunningGetExecuteBits) {
  // A fixed umask of 022 makes the expected modes predictable. For example, a new file made for
  // running gets 0777 minus 022, which is 0755; the old mask is put back after the table.
  const mode_t saved_umask = umask(022);
  const std::u16string existing = PathOf(u"existing");
  const std::u16string fresh = PathOf(u"fresh");
  constexpr DWORD kRun = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE;
  constexpr DWORD kNoRun = GENERIC_READ | GENERIC_WRITE;
  struct Case {
    const char* name;
    const std::u16string* path;
    DWORD access;
    DWORD disposition;
    DWORD flags;
    mode_t mode_after;
  };
  // A new file made for running gets execute bits, and FILE_ATTRIBUTE_READONLY also drops the
  // write bits (0555). An existing 0640 file that is rewritten for running becomes 0750, an
  // execute bit beside each read bit, while merely opening it or rewriting it without
  // GENERIC_EXECUTE leaves 0640.
  const Case kCases[] = {
      {"made for running", &fresh, kRun, CREATE_NEW, 0, 0755},
      {"made always for running", &fresh, kRun, CREATE_ALWAYS, 0, 0755},
      {"made when missing", &fresh, kRun, OPEN_ALWAYS, 0, 0755},
      {"made read-only", &fresh, kRun, CREATE_NEW, FILE_ATTRIBUTE_READONLY, 0555},
      {"made without execute", &fresh, kNoRun, CREATE_NEW, 0, 0644},
      {"replaced", &existing, kRun, CREATE_ALWAYS, 0, 0750},
      {"emptied", &existing, kRun, TRUNCATE_EXISTING, 0, 0750},
      {"opened as it is", &existing, kRun, OPEN_EXISTING, 0, 0640},
      {"opened, not made", &existing, kRun, OPEN_ALWAYS, 0, 0640},
      {"replaced without execute", &existing, kNoRun, CREATE_ALWAYS, 0, 0640},
  };
  // Each case removes fresh and resets existing to "old" with mode 0640, because WriteHost keeps
  // the mode of a file that is already there.
  for (const Case& c : kCases) {
    std::filesystem::remove(Host(fresh));
    WriteHost(existing, "old");
    ASSERT_EQ(0, chmod(Host(existing).c_str(), 0640));
    HANDLE h = Open(*c.path, c.access, 0, c.disposition, c.flags);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << c.name;
    CloseHandle(h);
    struct stat info;
    ASSERT_EQ(0, stat(Host(*c.path).c_str(), &info)) << c.name;
    // Masking with 07777 drops the file-type bits of st_mode, leaving the permission, setuid,
    // setgid and sticky bits.
    EXPECT_EQ(c.mode_after, info.st_mode & 07777) << c.name;
  }
  umask(saved_umask);

  // What was written for running runs.
  const std::u16string script = PathOf(u"script");
  // The script is written through winsys and then run by the host's exec, so its mode and bytes
  // must both be right.
  HANDLE h = Open(script, kRun, 0, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  const std::string text = "#!/bin/sh\nexit 7\n";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  CloseHandle(h);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string program = Host(script);
    // execl replaces the child on success; the script's own exit 7 then becomes the status.
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; 126 keeps that case apart from the script's 7.
    _exit(126);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(7, WEXITSTATUS(status));
}

// Two opens of one file for reading and writing, sharing both.
class FileLocksTest : public FilesTest {
 protected:
  // Both handles open the same ten-byte file with read and write sharing, so each test can lock
  // through one handle and test conflicts through the other.
  void SetUp() override {
    FilesTest::SetUp();
    path_ = PathOf(u"locked");
    WriteHost(path_, "0123456789");
    a_ = OpenShared(GENERIC_READ | GENERIC_WRITE);
    b_ = OpenShared(GENERIC_READ | GENERIC_WRITE);
    // A fatal failure here skips the test body, but TearDown still runs on whatever handles were
    // opened.
    ASSERT_NE(INVALID_HANDLE_VALUE, a_);
    ASSERT_NE(INVALID_HANDLE_VALUE, b_);
  }
  // Closing the handles also ends any locks the test left behind.
  void TearDown() override {
    CloseHandle(a_);
    CloseHandle(b_);
  }

  HANDLE OpenShared(DWORD access) {
    return Open(path_, access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  }

  // Splits the 64-bit offset and length into low and high DWORD halves. For example, offset 2^32+5
  // becomes Offset 5 and OffsetHigh 1.
  static BOOL Lock(HANDLE h, DWORD flags, uint64_t offset, uint64_t length) {
    OVERLAPPED at;
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return LockFileEx(h, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                      &at);
  }
  // Uses the same split as Lock; the range must match a held lock exactly for the release to
  // succeed.
  static BOOL Unlock(HANDLE h, uint64_t offset, uint64_t length) {
    OVERLAPPED at;
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return UnlockFileEx(h, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
  }

  std::u16string path_;
  HANDLE a_ = INVALID_HANDLE_VALUE;
  HANDLE b_ = INVALID_HANDLE_VALUE;
};

// As a length this splits into two all-ones halves, so a lock from offset 0 covers far past the
// file's end.
constexpr uint64_t kWholeFile = UINT64_MAX;
// Without LOCKFILE_EXCLUSIVE_LOCK the lock is shared. LOCKFILE_FAIL_IMMEDIATELY turns a conflict
// into an error instead of a wait.
constexpr DWORD kShared = LOCKFILE_FAIL_IMMEDIATELY;
constexpr DWORD kExclusive = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;

TEST_F(FileLocksTest, LocksOfOneOpenConflictWithAnother) {
  struct Case {
    const char* name;
    DWORD first;
    uint64_t first_offset, first_length;
    DWORD second;
    uint64_t second_offset, second_length;
    bool second_locks;
  };
  // "exclusive, apart" locks [0,10) and [10,20), which touch without overlapping. "exclusive, then
  // shared" overlaps at byte 9 only. "above 4 GiB" overlaps only at 2^32+6, so it fails only if
  // the high half of the offset is honoured.
  const Case kCases[] = {
      {"shared and shared", kShared, 0, 10, kShared, 0, 10, true},
      {"shared, then exclusive", kShared, 0, 10, kExclusive, 5, 1, false},
      {"exclusive, then shared", kExclusive, 0, 10, kShared, 9, 5, false},
      {"exclusive, apart", kExclusive, 0, 10, kExclusive, 10, 10, true},
      {"whole file, then beyond its end", kExclusive, 0, kWholeFile, kShared, 1ull << 40, 1,
       false},
      {"above 4 GiB", kExclusive, (1ull << 32) + 5, 2, kExclusive, (1ull << 32) + 6, 1, false},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(Lock(a_, c.first, c.first_offset, c.first_length)) << c.name;
    // A successful lock must leave the last error at 0, and a refused one must set
    // ERROR_LOCK_VIOLATION.
    SetLastError(0);
    EXPECT_EQ(c.second_locks, Lock(b_, c.second, c.second_offset, c.second_length) != 0)
        << c.name;
    EXPECT_EQ(c.second_locks ? 0u : ERROR_LOCK_VIOLATION, GetLastError()) << c.name;
    if (c.second_locks) {
      EXPECT_TRUE(Unlock(b_, c.second_offset, c.second_length)) << c.name;
    }
    // Releasing a_'s lock returns the file to no locks before the next case.
    EXPECT_TRUE(Unlock(a_, c.first_offset, c.first_length)) << c.name;
  }
}

TEST_F(FileLocksTest, RefusedLocksAndUnlocks) {
  OVERLAPPED start;
  // The third argument is the reserved parameter; a nonzero value is refused.
  EXPECT_FALSE(LockFileEx(a_, kShared, 1, 10, 0, &start));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // A zero-length range is refused as a parameter error.
  EXPECT_FALSE(Lock(a_, kShared, 0, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_FALSE(LockFileEx(a_, kShared, 0, 10, 0, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // A lock on a handle that is not valid fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(Lock(INVALID_HANDLE_VALUE, kShared, 0, 10));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

  // Only exactly what is held can be released.
  EXPECT_FALSE(Unlock(a_, 0, 10));
  EXPECT_EQ(ERROR_NOT_LOCKED, GetLastError());
  ASSERT_TRUE(Lock(a_, kExclusive, 0, 10));
  // Releasing only part of a held range is refused.
  EXPECT_FALSE(Unlock(a_, 0, 5));
  EXPECT_EQ(ERROR_NOT_LOCKED, GetLastError());
  // b_ cannot release a lock held through a_, even though both open the same file.
  EXPECT_FALSE(Unlock(b_, 0, 10));
  EXPECT_EQ(ERROR_NOT_LOCKED, GetLastError());
  // One handle's locks may not overlap.
  EXPECT_FALSE(Lock(a_, kShared, 9, 1));
  EXPECT_EQ(ERROR_LOCK_VIOLATION, GetLastError());
  EXPECT_TRUE(Unlock(a_, 0, 10));
  // After the release, releasing the same range again finds nothing held.
  EXPECT_FALSE(Unlock(a_, 0, 10));
  EXPECT_EQ(ERROR_NOT_LOCKED, GetLastError());

  // A handle for reading only takes shared locks.
  HANDLE reader = OpenShared(GENERIC_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  // An exclusive lock needs write access, so a read-only handle is refused with access denied.
  EXPECT_FALSE(Lock(reader, kExclusive, 0, 10));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_TRUE(Lock(reader, kShared, 0, 10));
  // The reader's shared lock on [0,10) still blocks b_'s exclusive lock on byte 0; closing the
  // reader below ends that lock.
  EXPECT_FALSE(Lock(b_, kExclusive, 0, 1));
  CloseHandle(reader);
}

TEST_F(FileLocksTest, AWaitingLockGetsTheRangeWhenItIsReleased) {
  ASSERT_TRUE(Lock(a_, kExclusive, 0, kWholeFile));
  std::atomic<bool> locked{false};
  // Without LOCKFILE_FAIL_IMMEDIATELY the call blocks, so locked turns true only after a_ releases
  // the whole file.
  std::thread waiter([&] { locked = Lock(b_, LOCKFILE_EXCLUSIVE_LOCK, 3, 4) != 0; });
  // The pause gives the waiter time to reach the blocking call before the test checks that it has
  // not returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(locked);
  ASSERT_TRUE(Unlock(a_, 0, kWholeFile));
  waiter.join();
  EXPECT_TRUE(locked);
  // Closing the handle ends its locks.
  CloseHandle(b_);
  // The handle is reopened so that TearDown closes a valid handle.
  b_ = OpenShared(GENERIC_READ | GENERIC_WRITE);
  EXPECT_TRUE(Lock(a_, kExclusive, 0, kWholeFile));
}

TEST_F(FileLocksTest, AHeldLockHoldsUpNoOpenAndLeavesShareModesAlone) {
  ASSERT_TRUE(Lock(a_, kExclusive, 0, kWholeFile));
  // Opens run on another thread, so that one held up fails the test
  // instead of hanging it; releasing the lock lets it finish.
  std::atomic<bool> done{false};
  // These results are written by the thread and read only after join, which orders the reads after
  // the writes.
  bool shared_opens = false;
  DWORD exclusive_error = 0;
  DWORD delete_error = 0;
  std::thread opener([&] {
    // A byte-range lock does not stop opens: a shared reader gets in while the whole file is
    // locked.
    HANDLE shared = OpenShared(GENERIC_READ);
    shared_opens = shared != INVALID_HANDLE_VALUE;
    CloseHandle(shared);
    // This refusal comes from sharing: a_ and b_ are open, and this open shares nothing.
    if (Open(path_, GENERIC_READ, 0, OPEN_EXISTING) == INVALID_HANDLE_VALUE)
      exclusive_error = GetLastError();
    // Neither a_ nor b_ shares deletion, so the delete is refused for sharing.
    if (!DeleteFileW(path_))
      delete_error = GetLastError();
    done = true;
  });
  // Polls for up to 500 × 10 ms, which is 5 s.
  for (int i = 0; i < 500 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done) << "an open waited for the lock";
  // The release comes before join, so an opener stuck behind the lock can finish and join cannot
  // hang.
  Unlock(a_, 0, kWholeFile);
  opener.join();
  EXPECT_TRUE(shared_opens);
  EXPECT_EQ(ERROR_SHARING_VIOLATION, exclusive_error);
  EXPECT_EQ(ERROR_SHARING_VIOLATION, delete_error);
}

TEST_F(FileLocksTest, LocksHoldAcrossProcesses) {
  // The parent holds a shared lock over the whole file, including offset 100.
  ASSERT_TRUE(Lock(a_, kShared, 0, kWholeFile));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE h = OpenShared(GENERIC_READ | GENERIC_WRITE);
    // In the child, an exclusive lock on byte 100 clashes with the parent's shared lock, while a
    // shared lock on the same byte fits beside it.
    const bool refused = !Lock(h, kExclusive, 100, 1) && GetLastError() == ERROR_LOCK_VIOLATION;
    const bool shares = Lock(h, kShared, 100, 1) != 0;
    _exit(refused && shares ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FilesTest, AttributesOfFoldersLinksAndMissingPaths) {
  std::filesystem::create_directory(Host(PathOf(u"sub")));
  // The host symlink is made without winsys, and must be reported as a folder that is also a
  // reparse point.
  std::filesystem::create_directory_symlink(Host(PathOf(u"sub")), Host(PathOf(u"link")));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(PathOf(u"sub")));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
            GetFileAttributesW(PathOf(u"link")));
  // A missing last part gives ERROR_FILE_NOT_FOUND; a missing folder earlier in the path gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(PathOf(u"none")));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(PathOf(u"none\\deeper")));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  // Removing the link leaves the folder it names.
  EXPECT_TRUE(RemoveDirectoryW(PathOf(u"link")));
  EXPECT_TRUE(std::filesystem::is_directory(Host(PathOf(u"sub"))));
}

TEST_F(FilesTest, ReadWriteAndPositions) {
  const std::u16string path = PathOf(u"rw");
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD count = 0;
  // The write moves the file position to 11.
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &count, nullptr));
  EXPECT_EQ(11u, count);
  // Offset 6 of "hello world" starts "world", bytes 6 to 10.
  OVERLAPPED at6;
  at6.Offset = 6;
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(h, buffer, 5, &count, &at6));
  EXPECT_EQ("world", std::string(buffer, count));
  // A positioned read leaves the position at the end of the write.
  int64_t position = -1;
  // Moving by 0 from FILE_CURRENT just reports the position; it is still 11 after the positioned
  // read.
  ASSERT_TRUE(SetFilePointerEx(h, 0, &position, FILE_CURRENT));
  EXPECT_EQ(11, position);
  // A read from the current position at the end of the file succeeds with a count of 0, while the
  // positioned read beyond the end below fails with ERROR_HANDLE_EOF.
  ASSERT_TRUE(ReadFile(h, buffer, 5, &count, nullptr));
  EXPECT_EQ(0u, count);
  OVERLAPPED beyond;
  beyond.Offset = 100;
  EXPECT_FALSE(ReadFile(h, buffer, 5, &count, &beyond));
  EXPECT_EQ(ERROR_HANDLE_EOF, GetLastError());
  // Seeking to -1 from the start is refused with ERROR_NEGATIVE_SEEK.
  EXPECT_FALSE(SetFilePointerEx(h, -1, nullptr, FILE_BEGIN));
  EXPECT_EQ(ERROR_NEGATIVE_SEEK, GetLastError());
  // Setting the end of file at position 5 cuts "hello world" to "hello".
  ASSERT_TRUE(SetFilePointerEx(h, 5, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  int64_t size = 0;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(5, size);
  CloseHandle(h);

  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // A handle opened only for reading refuses writes with access denied.
  EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(reader);
  EXPECT_EQ("hello", ReadHost(path));
}

TEST_F(FilesTest, DeleteOnClose) {
  const std::u16string flagged = PathOf(u"flagged");
  // The file exists while the flagged handle is open and is gone once it closes.
  HANDLE h = Open(flagged, GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_TRUE(std::filesystem::exists(Host(flagged)));
  CloseHandle(h);
  EXPECT_FALSE(std::filesystem::exists(Host(flagged)));

  const std::u16string disposed = PathOf(u"disposed");
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = true;
  h = Open(disposed, GENERIC_WRITE, 0, CREATE_NEW);
  // Marking a file for deletion needs DELETE access, which this handle lacks.
  EXPECT_FALSE(SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof(info)));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(h);
  // Reopened with DELETE access, the mark is accepted and the close removes the file.
  h = Open(disposed, GENERIC_WRITE | DELETE, 0, OPEN_EXISTING);
  EXPECT_TRUE(SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof(info)));
  CloseHandle(h);
  EXPECT_FALSE(std::filesystem::exists(Host(disposed)));

  // A file renamed away before the close is not deleted by the old name.
  const std::u16string moved = PathOf(u"moved");
  // FILE_SHARE_DELETE is what lets MoveFileExW rename the file while this handle holds it open.
  h = Open(disposed, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, CREATE_NEW,
           FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_TRUE(MoveFileExW(disposed, moved, 0));
  // A new file takes the old name before the close; the deletion follows the handle's file, so the
  // new file must survive.
  WriteHost(disposed, "new file of the old name");
  CloseHandle(h);
  EXPECT_EQ("new file of the old name", ReadHost(disposed));
}

TEST_F(FilesTest, FileMarkedForDeletionCannotBeOpenedAgain) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const std::u16string path = PathOf(u"pending");
  WriteHost(path, "data");
  // The handle shares everything, so the refusals below can only come from the deletion mark.
  HANDLE marker = Open(path, GENERIC_WRITE | DELETE, kShareAll, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, marker);
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = true;
  ASSERT_TRUE(SetFileInformationByHandle(marker, FileDispositionInfo, &info, sizeof(info)));
  // The name stays until the close, but no open of any kind gets through.
  EXPECT_TRUE(std::filesystem::exists(Host(path)));
  // Every disposition is refused with access denied while the mark is set, even those that would
  // create or truncate.
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(path, GENERIC_READ, kShareAll, disposition))
        << disposition;
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError()) << disposition;
  }
  // A separate delete is refused as well, and the data stays readable from the host side.
  EXPECT_FALSE(DeleteFileW(path));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_EQ("data", ReadHost(path));

  // Taking the mark back lets others in again and keeps the file.
  info.DeleteFile = false;
  // Clearing the mark through the same handle lets opens through again.
  ASSERT_TRUE(SetFileInformationByHandle(marker, FileDispositionInfo, &info, sizeof(info)));
  HANDLE reader = Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  EXPECT_NE(INVALID_HANDLE_VALUE, reader);
  CloseHandle(reader);
  info.DeleteFile = true;
  // The mark is set again, so closing the handle deletes the file.
  ASSERT_TRUE(SetFileInformationByHandle(marker, FileDispositionInfo, &info, sizeof(info)));
  CloseHandle(marker);
  EXPECT_FALSE(std::filesystem::exists(Host(path)));
  // Once it is gone the name is free for a new file.
  HANDLE fresh = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_NE(INVALID_HANDLE_VALUE, fresh);
  CloseHandle(fresh);
}

TEST_F(FilesTest, MoveAndReplace) {
  const std::u16string a = PathOf(u"a"), b = PathOf(u"b"), c = PathOf(u"c");
  WriteHost(a, "A");
  WriteHost(b, "B");
  // MoveFileW does not overwrite an existing target and fails with ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(MoveFileW(a, b));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  // Replacing c, which does not exist, fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(ReplaceFileW(c, a, u"", 0, nullptr, nullptr));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());

  // A target held open without delete sharing cannot be replaced.
  HANDLE holder = Open(b, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // With b held without delete sharing, the replace reports ERROR_UNABLE_TO_REMOVE_REPLACED, and
  // the move reports a plain sharing violation; b keeps "B" either way.
  EXPECT_FALSE(ReplaceFileW(b, a, u"", 0, nullptr, nullptr));
  EXPECT_EQ(ERROR_UNABLE_TO_REMOVE_REPLACED, GetLastError());
  EXPECT_FALSE(MoveFileExW(a, b, MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  CloseHandle(holder);
  EXPECT_EQ("B", ReadHost(b));

  // After the replace, b holds a's bytes and a no longer exists.
  ASSERT_TRUE(ReplaceFileW(b, a, u"", REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr));
  EXPECT_EQ("A", ReadHost(b));
  EXPECT_FALSE(std::filesystem::exists(Host(a)));
  ASSERT_TRUE(MoveFileExW(b, c, MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ("A", ReadHost(c));
}

// Only a write-through move waits for storage, syncing the folders it
// changed; a replace always does.
TEST_F(FilesTest, OnlyWriteThroughMovesSyncTheirFolders) {
  std::filesystem::create_directory(Host(PathOf(u"sub")));
  // away lies in a different folder from from, so moving there changes two folders.
  const std::u16string from = PathOf(u"from"), to = PathOf(u"to"), away = PathOf(u"sub\\to");
  struct Case {
    const char* name;
    bool target_exists;
    std::function<BOOL()> call;
    int folder_syncs;
  };
  // The expected counts are 0 for plain moves, 1 for a write-through move within one folder or
  // over a file, 2 for a write-through move across folders, and 1 for a replace.
  const Case kCases[] = {
      {"plain move", false, [&] { return MoveFileExW(from, to, 0); }, 0},
      {"plain move over a file", true,
       [&] { return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING); }, 0},
      {"plain move to another folder", false, [&] { return MoveFileW(from, away); }, 0},
      {"write-through move", false, [&] { return MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH); },
       1},
      {"write-through move over a file", true,
       [&] { return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); },
       1},
      {"write-through move to another folder", false,
       [&] { return MoveFileExW(from, away, MOVEFILE_WRITE_THROUGH); }, 2},
      {"replace", true,
       [&] {
         return ReplaceFileW(to, from, u"", REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
       },
       1},
  };
  // Both targets are cleared and the source rewritten, so each case starts with only from, plus to
  // where target_exists asks for it.
  for (const Case& c : kCases) {
    std::filesystem::remove(Host(to));
    std::filesystem::remove(Host(away));
    WriteHost(from, "new");
    if (c.target_exists)
      WriteHost(to, "old");
    // Only the change in test::FolderSyncs across the call is compared, so syncs made by earlier
    // cases do not count.
    const int before = test::FolderSyncs();
    EXPECT_TRUE(c.call()) << c.name;
    EXPECT_EQ(c.folder_syncs, test::FolderSyncs() - before) << c.name;
    // Every case must take the source name away.
    EXPECT_FALSE(std::filesystem::exists(Host(from))) << c.name;
  }
}

TEST_F(FilesTest, CopyFileKeepsBytesAndRefusesWhereAsked) {
  const std::u16string from = PathOf(u"from"), to = PathOf(u"to");
  // The bytes follow i*7 cut to a char, so values repeat and include zero. For example, i = 37
  // gives 259, stored as 3.
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7);
  WriteHost(from, data);
  // The third argument asks the copy to fail if the target already exists.
  ASSERT_TRUE(CopyFileW(from, to, true));
  EXPECT_EQ(data, ReadHost(to));
  // The second copy finds to already there and fails with ERROR_FILE_EXISTS.
  EXPECT_FALSE(CopyFileW(from, to, true));
  EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
  // A missing source gives ERROR_FILE_NOT_FOUND even when overwriting is allowed.
  EXPECT_FALSE(CopyFileW(PathOf(u"none"), to, false));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST_F(FilesTest, FoldersCreateAndRemove) {
  const std::u16string folder = PathOf(u"folder");
  // A folder cannot be created inside a missing folder; the error is ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(CreateDirectoryW(PathOf(u"none\\child"), nullptr));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  ASSERT_TRUE(CreateDirectoryW(folder, nullptr));
  EXPECT_FALSE(CreateDirectoryW(folder, nullptr));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  WriteHost(folder + u"\\f", "x");
  // A folder that still holds a file is not removed; the error is ERROR_DIR_NOT_EMPTY.
  EXPECT_FALSE(RemoveDirectoryW(folder));
  EXPECT_EQ(ERROR_DIR_NOT_EMPTY, GetLastError());
  // Each call refuses the wrong kind of entry: DeleteFileW on a folder gives access denied, and
  // RemoveDirectoryW on a file gives ERROR_DIRECTORY.
  EXPECT_FALSE(DeleteFileW(folder));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_FALSE(RemoveDirectoryW(folder + u"\\f"));
  EXPECT_EQ(ERROR_DIRECTORY, GetLastError());
  EXPECT_TRUE(DeleteFileW(folder + u"\\f"));
  EXPECT_TRUE(RemoveDirectoryW(folder));
  // Folders open only with backup semantics.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(dir_, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  HANDLE h = Open(dir_, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
}

TEST_F(FilesTest, FolderOpensTakePartInShareModes) {
  const std::u16string folder = PathOf(u"held");
  const std::u16string moved = PathOf(u"moved");
  ASSERT_TRUE(CreateDirectoryW(folder, nullptr));
  // keeper has read access and shares only reading, so it refuses others deletion, renaming and
  // writing.
  HANDLE keeper =
      Open(folder, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(INVALID_HANDLE_VALUE, keeper);
  // It denies deletion and writing to others.
  EXPECT_FALSE(RemoveDirectoryW(folder));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  EXPECT_FALSE(MoveFileExW(folder, moved, 0));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  // The writer shares everything, but keeper does not share writing, so the open is refused.
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            Open(folder, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  // A reader that shares reading fits beside it; one that denies reading does not.
  HANDLE reader = Open(folder, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(INVALID_HANDLE_VALUE, reader);
  CloseHandle(reader);
  // Sharing nothing clashes with keeper's read access.
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            Open(folder, GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  CloseHandle(keeper);

  // An open that shares deletion does not hold the folder in place.
  keeper = Open(folder, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(INVALID_HANDLE_VALUE, keeper);
  EXPECT_TRUE(MoveFileExW(folder, moved, 0));
  EXPECT_TRUE(RemoveDirectoryW(moved));
  CloseHandle(keeper);
}

TEST_F(FilesTest, MappingsSeeAndChangeTheFile) {
  const std::u16string path = PathOf(u"map");
  // The file spans three allocation granules, with 'B' as the first byte of the second one.
  std::string data(3 * kAllocationGranularity, 'a');
  data[kAllocationGranularity] = 'B';
  WriteHost(path, data);
  HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(nullptr, mapping);
  // An offset of 100 is not a multiple of the allocation granularity, so the view is refused with
  // ERROR_MAPPED_ALIGNMENT.
  EXPECT_EQ(nullptr, MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 100, 10));
  EXPECT_EQ(ERROR_MAPPED_ALIGNMENT, GetLastError());
  // A size of 0 maps from the offset to the end of the mapping, so view[0] is the 'B'.
  auto* view =
      static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, kAllocationGranularity, 0));
  ASSERT_NE(nullptr, view);
  CloseHandle(mapping);  // The view outlives the mapping handle.
  EXPECT_EQ('B', view[0]);
  // This writes byte kAllocationGranularity + 1 of the file through the view.
  view[1] = 'C';
  EXPECT_TRUE(UnmapViewOfFile(view));
  // A view that has already been unmapped cannot be unmapped again.
  EXPECT_FALSE(UnmapViewOfFile(view));
  CloseHandle(file);
  // The byte written through the view must be in the file after the view and the handle are gone.
  EXPECT_EQ('C', ReadHost(path)[kAllocationGranularity + 1]);

  // A read-only handle cannot back a writable mapping; an empty file no mapping.
  file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // A handle opened only for reading cannot back a PAGE_READWRITE mapping; the error is access
  // denied.
  EXPECT_EQ(nullptr, CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(file);
  file = Open(PathOf(u"empty"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  // With sizes 0 and 0 the mapping takes the file's size, and an empty file gives
  // ERROR_FILE_INVALID.
  EXPECT_EQ(nullptr, CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  EXPECT_EQ(ERROR_FILE_INVALID, GetLastError());
  CloseHandle(file);
}

TEST_F(FilesTest, StreamsTakePartInShareModes) {
  const std::u16string path = PathOf(u"stream");
  // The stream opens for writing with _SH_DENYNO, and "N" keeps the descriptor from being
  // inherited by child processes.
  FILE* stream = _wfsopen(path, u"wN", _SH_DENYNO);
  ASSERT_NE(nullptr, stream);
  // fwrite reports 3 items of 1 byte each.
  ASSERT_EQ(3u, fwrite("abc", 1, 3, stream));
  // Shared for reading and writing, not for deletion.
  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_NE(INVALID_HANDLE_VALUE, reader);
  CloseHandle(reader);
  // The stream does not share deletion, so deleting while it is open fails with a sharing
  // violation.
  EXPECT_FALSE(DeleteFileW(path));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  // Not inherited by child processes.
  EXPECT_TRUE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC);
  fclose(stream);
  // fclose flushes the buffered bytes, so the host sees "abc" only from here on.
  EXPECT_EQ("abc", ReadHost(path));
  EXPECT_TRUE(DeleteFileW(path));
}

// Runs `race` in a child process: fails when it reports failure (its reasons
// go to stderr) or has not ended after `limit`, so that a deadlock fails the
// test instead of hanging it.
testing::AssertionResult EndsWithin(std::chrono::seconds limit, const std::function<bool()>& race) {
  // The child gets a copy of the parent's memory, so race can use the test's locals; its results
  // come back only through the exit status.
  const pid_t child = fork();
  if (child < 0)
    return testing::AssertionFailure() << "fork: " << strerror(errno);
  if (child == 0)
    _exit(race() ? 0 : 1);
  // steady_clock cannot jump back or forward, which keeps the deadline reliable.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs; the loop polls every 10 ms.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The child is killed and then reaped, so no zombie is left behind.
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return testing::AssertionFailure()
             << "still running after " << limit.count() << " s: the calls wait for each other";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child that was killed by a signal, or that exited with a nonzero status, counts as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return testing::AssertionFailure() << "the race ended badly, status " << status;
  return testing::AssertionSuccess();
}

// Runs `first` and `second` on two threads released at the same moment.
void RunTogether(const std::function<void()>& first, const std::function<void()>& second) {
  // Each thread adds one and then spins until both have arrived, so the two calls start as close
  // together as the threads allow.
  std::atomic<int> ready{0};
  auto start = [&ready](const std::function<void()>& call) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    call();
  };
  // std::cref passes second by reference, so the thread does not copy the function.
  std::thread other(start, std::cref(second));
  start(first);
  other.join();
}

// Calls that put a file in place of another run at once from two threads,
// over and over, on the same two names; none may wait for a lock that it or
// its partner will never give up, and the files must end as one of the
// calls left them.
TEST_F(FilesTest, ConcurrentMovesOfOneFileNeverWaitForEachOther) {
  const std::u16string a = PathOf(u"a"), b = PathOf(u"b");
  // The returned call ignores MoveFileExW's result; each round is judged only by the files it
  // leaves.
  const auto move = [](std::u16string_view from, std::u16string_view to) {
    return [from, to] { MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING); };
  };
  // The replace helper likewise drops its result.
  const auto replace = [](std::u16string_view replaced, std::u16string_view replacement) {
    return [replaced, replacement] {
      ReplaceFileW(replaced, replacement, u"", REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> first, second;
    // Whether `a` moved onto `b` (else at least one of the two must stay).
    bool a_ends_at_b;
  };
  // With both calls moving a onto b, a must end up at b. With opposite moves, or a move against a
  // replace, the table only asks that one of the names survive.
  const Case kCases[] = {
      // The loser locks the file that the winner then renames onto the target.
      {"one file moved onto one target twice", move(a, b), move(a, b), true},
      {"moves in opposite directions", move(a, b), move(b, a), false},
      // Each locks the target and the replacement in its own order.
      {"a move against a replace of the same pair", move(a, b), replace(b, a), true},
  };
  for (const Case& c : kCases) {
    // Each round writes new marks, for example "a5" and "b5" in round 5, so a file left from an
    // earlier round cannot pass as sound.
    const auto rounds = [&] {
      for (int round = 0; round < 300; ++round) {
        const std::string mark = std::to_string(round);
        WriteHost(a, "a" + mark);
        WriteHost(b, "b" + mark);
        RunTogether(c.first, c.second);
        const std::string at_a = ReadHost(a), at_b = ReadHost(b);
        const bool a_exists = std::filesystem::exists(Host(a));
        const bool b_exists = std::filesystem::exists(Host(b));
        // For a_ends_at_b, a must be gone and b must hold a's current bytes. Otherwise at least
        // one name must exist and hold one of this round's two contents.
        const bool sound = c.a_ends_at_b
                               ? !a_exists && at_b == "a" + mark
                               : (a_exists && (at_a == "a" + mark || at_a == "b" + mark)) ||
                                     (b_exists && (at_b == "a" + mark || at_b == "b" + mark));
        if (!sound) {
          // The details go to stderr because the rounds run in a child, whose only other output is
          // its exit status.
          fprintf(stderr, "%s, round %d: a %s \"%s\", b %s \"%s\"\n", c.name, round,
                  a_exists ? "holds" : "missing", at_a.c_str(), b_exists ? "holds" : "missing",
                  at_b.c_str());
          return false;
        }
      }
      return true;
    };
    // The rounds run in a child with a 60 s limit, so two calls that wait on each other fail the
    // case instead of hanging the run.
    EXPECT_TRUE(EndsWithin(std::chrono::seconds(60), rounds)) << c.name;
  }
}

// A move across devices copies the file: the copy's own opens must not wait
// for the share locks the move holds on the same files.
TEST_F(FilesTest, MovesAcrossDevicesCopyWithoutWaitingForThemselves) {
  struct stat shm, root;
  // The test needs /dev/shm to be writable and on a different device from the test folder;
  // otherwise it is skipped.
  if (stat("/dev/shm", &shm) != 0 || access("/dev/shm", W_OK) != 0 ||
      stat(Host(dir_).c_str(), &root) != 0 || shm.st_dev == root.st_dev) {
    GTEST_SKIP() << "no writable folder on another device";
  }
  test::TempFolder elsewhere("/dev/shm");
  ASSERT_TRUE(elsewhere.made());
  const std::u16string other = PathOf(u"other");
  // The host symlink makes other\to a path on the other device.
  std::filesystem::create_directory_symlink(elsewhere.path(), Host(other));
  const std::u16string from = PathOf(u"from"), to = other + u"\\to";
  // A plain MoveFileW across devices is expected to succeed. The second move replaces the copied
  // target, and it asks for copying explicitly.
  const auto moves = [&] {
    WriteHost(from, "first");
    const bool moved = MoveFileW(from, to);
    WriteHost(from, "second");
    const bool replaced = MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING);
    return moved && replaced;
  };
  // The moves run in a child, so a move that waits on its own share locks fails here instead of
  // hanging.
  ASSERT_TRUE(EndsWithin(std::chrono::seconds(60), moves));
  EXPECT_EQ("second", ReadHost(to));
  EXPECT_FALSE(std::filesystem::exists(Host(from)));
  // Without leave to copy, the move fails and changes nothing.
  WriteHost(from, "third");
  // Without MOVEFILE_COPY_ALLOWED, the move across devices fails with ERROR_NOT_SAME_DEVICE, and
  // both files keep their bytes.
  EXPECT_FALSE(MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ERROR_NOT_SAME_DEVICE, GetLastError());
  EXPECT_EQ("second", ReadHost(to));
  EXPECT_EQ("third", ReadHost(from));
}

}  // namespace
}  // namespace winsys
