/*
 * Tests the clipboard and global memory through the public calls, against a test system root of
 * their own. A separate child program stands in for another process: it opens the clipboard, can
 * set text, and either releases it or holds it until killed. With it the tests check that data
 * crosses processes through the format files and that a clipboard held elsewhere cannot be opened.
 * They also check that a failed write leaves the earlier data and that the size limit is applied.
 * The remaining tests run in one process and cover thread ownership, the calls that need the
 * clipboard open, replacing and emptying data, and the lock counts and handle checks of global
 * memory blocks.
 */
#include "winsys/shell/clipboard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "testing/test_child_process.h"
#include "testing/test_support.h"
#include "winsys/base/system_root.h"

namespace winsys {
namespace {

// The path of the child program, built in as KV_CLIPBOARD_TEST_CHILD.
const std::string kChild = KV_CLIPBOARD_TEST_CHILD;

class ClipboardTest : public ::testing::Test {
 protected:
  // This must match the folder the clipboard code uses, since the tests read and write its format
  // files directly.
  static std::string Folder() { return UserRoot() + "/clipboard"; }

  // Starts the child program: it opens the clipboard, puts `text` there
  // (none for a null `text`), and keeps it open for `hold_ms` (-1: until
  // killed). Returns once the child has it open.
  std::unique_ptr<test::TestChildProcess> StartHolder(long hold_ms, const char* text) {
    // The counter gives each child its own ready file, so a file left by an earlier child cannot
    // be mistaken for this one's.
    const std::string ready = root_.path() + "/ready-" + std::to_string(++children_);
    std::string command = kChild + " " + ready + " " + std::to_string(hold_ms);
    if (text)
      command += std::string(" \"") + text + "\"";
    auto child = std::make_unique<test::TestChildProcess>(command);
    // The child makes the ready file only after it has opened the clipboard and set the data, so
    // this waits up to about 10 s, polling each millisecond.
    for (int i = 0; i < 10000 && access(ready.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(0, access(ready.c_str(), F_OK)) << "the child never had the clipboard";
    return child;
  }

  // The clipboard's CF_UNICODETEXT bytes, read with the clipboard open.
  static std::string TextBytes() {
    std::string bytes;
    // This opens and closes the clipboard itself, so it works only while no other thread or
    // process holds it.
    if (!OpenClipboard(nullptr)) {
      ADD_FAILURE() << "cannot open the clipboard: " << GetLastError();
      return bytes;
    }
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      const SIZE_T size = GlobalSize(data);
      const char* locked = static_cast<const char*>(GlobalLock(data));
      EXPECT_NE(nullptr, locked);
      if (locked)
        bytes.assign(locked, size);
      GlobalUnlock(data);
    }
    EXPECT_TRUE(CloseClipboard());
    return bytes;
  }

  test::ScopedTestSystemRoot root_;
  int children_ = 0;
};

TEST_F(ClipboardTest, TextPutByAnotherProcessIsReadBack) {
  // With a hold of 0, the child sets the data and then closes the clipboard right away, so exit
  // code 0 means the data was written before it exited.
  ASSERT_EQ(0u, StartHolder(0, "fp@@@x")->ExitCode());
  // Six characters of UTF-16LE at 2 bytes each, plus a 2-byte NUL, make 14 bytes.
  EXPECT_EQ(std::string("f\0p\0@\0@\0@\0x\0\0\0", 14), TextBytes());
  // The same bytes in the format's file, for scripts that read or write it.
  std::ifstream file(Folder() + "/format-13", std::ios::binary);
  EXPECT_EQ(std::string("f\0p\0@\0@\0@\0x\0\0\0", 14),
            std::string(std::istreambuf_iterator<char>(file), {}));
}

TEST_F(ClipboardTest, AnotherProcessHoldingItKeepsItClosedUntilItEnds) {
  // With a hold of -1, the child keeps the lock until it is killed.
  std::unique_ptr<test::TestChildProcess> holder = StartHolder(-1, "held");
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  // A holder that dies does not keep the clipboard.
  holder->Kill();
  // The killed process's lock descriptor closes with it, which releases the flock, while the text
  // it wrote stays in the format file.
  ASSERT_TRUE(OpenClipboard(nullptr)) << GetLastError();
  EXPECT_NE(nullptr, GetClipboardData(CF_UNICODETEXT));
  EXPECT_TRUE(CloseClipboard());
}

TEST_F(ClipboardTest, OneThreadAtATime) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  // A second open by the same thread succeeds, and the one CloseClipboard below closes it.
  EXPECT_TRUE(OpenClipboard(nullptr)) << "the holding thread may open it again";
  DWORD open_error = 0;
  DWORD close_error = 0;
  BOOL opened = 1;
  BOOL closed = 1;
  std::thread([&] {
    opened = OpenClipboard(nullptr);
    open_error = GetLastError();
    // A thread that did not open the clipboard cannot close it either, even though the clipboard
    // is open.
    closed = CloseClipboard();
    close_error = GetLastError();
  }).join();
  EXPECT_FALSE(opened);
  EXPECT_EQ(ERROR_ACCESS_DENIED, open_error);
  EXPECT_FALSE(closed);
  EXPECT_EQ(ERROR_CLIPBOARD_NOT_OPEN, close_error);
  EXPECT_TRUE(CloseClipboard());
  // Once the main thread has closed it, any thread may open it.
  std::thread([&] {
    opened = OpenClipboard(nullptr);
    closed = CloseClipboard();
  }).join();
  EXPECT_TRUE(opened);
  EXPECT_TRUE(closed);
}

TEST_F(ClipboardTest, CallsNeedTheClipboardOpen) {
  // GHND asks for a movable, zero-filled block, which none of the calls below should take over.
  HGLOBAL memory = GlobalAlloc(GHND, 4);
  ASSERT_NE(nullptr, memory);
  SetLastError(0);
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(ERROR_CLIPBOARD_NOT_OPEN, GetLastError());
  SetLastError(0);
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(ERROR_CLIPBOARD_NOT_OPEN, GetLastError());
  SetLastError(0);
  EXPECT_EQ(nullptr, SetClipboardData(CF_UNICODETEXT, memory));
  EXPECT_EQ(ERROR_CLIPBOARD_NOT_OPEN, GetLastError());
  SetLastError(0);
  EXPECT_EQ(nullptr, GetClipboardData(CF_UNICODETEXT));
  EXPECT_EQ(ERROR_CLIPBOARD_NOT_OPEN, GetLastError());
  // The caller still owns the block it could not hand over.
  EXPECT_EQ(nullptr, GlobalFree(memory));
}

TEST_F(ClipboardTest, SetEmptyAndReplace) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(nullptr, GetClipboardData(CF_UNICODETEXT));
  // The fresh root has no format-13 file, so getting no data is reported as ERROR_SUCCESS.
  EXPECT_EQ(ERROR_SUCCESS, GetLastError()) << "nothing there is not a failure";
  for (const char16_t* text : {u"one", u"second"}) {
    // "one" needs (3 + 1) * 2 = 8 bytes, and "second" needs (6 + 1) * 2 = 14.
    const SIZE_T bytes = (std::char_traits<char16_t>::length(text) + 1) * 2;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    ASSERT_NE(nullptr, memory);
    std::memcpy(GlobalLock(memory), text, bytes);
    GlobalUnlock(memory);
    // Setting "second" frees the block that held "one", since the clipboard owned it and a
    // different block replaces it.
    EXPECT_EQ(memory, SetClipboardData(CF_UNICODETEXT, memory));
    // The clipboard gives back the block it now owns.
    EXPECT_EQ(memory, GetClipboardData(CF_UNICODETEXT));
  }
  ASSERT_TRUE(CloseClipboard());
  // Closing freed the owned blocks, so TextBytes reads the bytes back from the file.
  EXPECT_EQ(std::string("s\0e\0c\0o\0n\0d\0\0\0", 14), TextBytes());

  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  // Emptying removed both the owned block and the format-13 file, so there is nothing to read
  // back.
  EXPECT_EQ(nullptr, GetClipboardData(CF_UNICODETEXT));
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ("", TextBytes());
}

TEST_F(ClipboardTest, AFailedWriteKeepsTheDataBefore) {
  ASSERT_EQ(0u, StartHolder(0, "before")->ExitCode());
  // The writer's disk is full: its data is refused, what was there stays.
  test::TestChildProcess writer(kChild + " " + root_.path() + "/unused 0 after full-disk");
  EXPECT_EQ(4u, writer.ExitCode());
  // The failed write removed only its own temporary file, so the earlier format-13 file is still
  // whole.
  EXPECT_EQ(std::string("b\0e\0f\0o\0r\0e\0\0\0", 14), TextBytes());
}

TEST_F(ClipboardTest, OversizedDataIsRefused) {
  // The clipboard is opened before the file is made, and it has no block for format 13 yet, so
  // GetClipboardData reads the file.
  ASSERT_TRUE(OpenClipboard(nullptr));
  { std::ofstream file(Folder() + "/format-13", std::ios::binary); }
  // truncate makes the file kMaxClipboardDataSize + 1 bytes long without writing them, and that
  // one byte over the limit is refused.
  ASSERT_EQ(0, truncate((Folder() + "/format-13").c_str(), kMaxClipboardDataSize + 1));
  EXPECT_EQ(nullptr, GetClipboardData(CF_UNICODETEXT));
  EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, GetLastError());
  // At exactly the limit the file is accepted and read whole, as 64 * 1024 * 1024 = 67108864 zero
  // bytes.
  ASSERT_EQ(0, truncate((Folder() + "/format-13").c_str(), kMaxClipboardDataSize));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  EXPECT_NE(nullptr, data);
  EXPECT_EQ(kMaxClipboardDataSize, GlobalSize(data));
  // Closing frees the large block that GetClipboardData made.
  EXPECT_TRUE(CloseClipboard());
}

TEST(GlobalMemory, LocksAndHandles) {
  HGLOBAL moveable = GlobalAlloc(GHND, 10);
  ASSERT_NE(nullptr, moveable);
  EXPECT_EQ(10u, GlobalSize(moveable));
  auto* first = static_cast<unsigned char*>(GlobalLock(moveable));
  ASSERT_NE(nullptr, first);
  // A movable handle is a counter-made value, so it differs from the address that GlobalLock
  // returns.
  EXPECT_NE(static_cast<void*>(first), moveable) << "a movable handle is not an address";
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(0, first[i]);
  // A second lock returns the same address and raises the count to 2, so the next unlock still
  // returns nonzero.
  EXPECT_EQ(first, GlobalLock(moveable));
  EXPECT_TRUE(GlobalUnlock(moveable)) << "still locked once";
  // The error is set to 1 first, so the check below shows that the last unlock really sets
  // ERROR_SUCCESS.
  SetLastError(1);
  EXPECT_FALSE(GlobalUnlock(moveable));
  EXPECT_EQ(ERROR_SUCCESS, GetLastError()) << "the last lock";
  EXPECT_FALSE(GlobalUnlock(moveable));
  EXPECT_EQ(ERROR_NOT_LOCKED, GetLastError());
  EXPECT_EQ(nullptr, GlobalFree(moveable));

  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 3);
  ASSERT_NE(nullptr, fixed);
  // GlobalLock on a fixed block returns its handle, since the handle is the address.
  EXPECT_EQ(fixed, GlobalLock(fixed)) << "a fixed block's handle is its address";
  EXPECT_EQ(nullptr, GlobalFree(fixed));

  // Freed, never handed out, or asked for with a bad flag.
  for (HGLOBAL bad : {moveable, fixed, reinterpret_cast<HGLOBAL>(0x1234)}) {
    SetLastError(0);
    EXPECT_EQ(0u, GlobalSize(bad));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(nullptr, GlobalLock(bad));
    EXPECT_FALSE(GlobalUnlock(bad));
    // GlobalFree returns the handle it could not free, not null.
    EXPECT_EQ(bad, GlobalFree(bad));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  }
  EXPECT_EQ(nullptr, GlobalFree(nullptr));
  // 0x4000 is neither GMEM_MOVEABLE nor GMEM_ZEROINIT, so the allocation is refused before any
  // memory is taken.
  EXPECT_EQ(nullptr, GlobalAlloc(0x4000, 1));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

}  // namespace
}  // namespace winsys
