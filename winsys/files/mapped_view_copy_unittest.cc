#include "winsys/files/mapped_view_copy.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "testing/utf16.h"
#include "winsys/files/files.h"

namespace winsys {
namespace {

constexpr size_t kPages = 4;

// A writable view of a real file whose pages after the first have lost their
// storage: the file was cut back to one page under the view.
class MappedViewCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Death-test children share the root: each process has a file of its own.
    const std::string name = std::string("C:\\mapped-view-copy-") +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(getpid());
    file_ = CreateFileW(test::Widen(name), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file_);
    HANDLE mapping = CreateFileMappingW(file_, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(kPages * page_), nullptr);
    ASSERT_NE(nullptr, mapping);
    view_ = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    CloseHandle(mapping);
    ASSERT_NE(nullptr, view_);
    ASSERT_TRUE(SetFilePointerEx(file_, static_cast<int64_t>(page_), nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file_));
  }

  void TearDown() override {
    if (view_)
      UnmapViewOfFile(view_);
    if (file_ != INVALID_HANDLE_VALUE)
      CloseHandle(file_);
  }

  // The file's bytes as another reader sees them.
  std::string FileBytes() {
    std::string bytes(kPages * page_, '\0');
    OVERLAPPED at{};
    DWORD read = 0;
    if (!ReadFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &read, &at))
      return "";
    bytes.resize(read);
    return bytes;
  }

  size_t page_ = 0;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  char* view_ = nullptr;
};

TEST_F(MappedViewCopyTest, LostPagesFailTheCopyAndBackedOnesTakeIt) {
  const std::string data(2 * page_, 'k');
  std::string outside(2 * page_, '\0');
  struct Case {
    const char* name;
    char* destination;
    const char* source;
    size_t size;
    bool copies;
  };
  const Case kCases[] = {
      {"into the backed page", view_, data.data(), page_, true},
      {"into a lost page", view_ + page_, data.data(), page_, false},
      {"from the backed page into a lost one", view_ + page_ / 2, data.data(), page_, false},
      {"into the last lost page", view_ + (kPages - 1) * page_, data.data(), 16, false},
      {"out of a lost page", outside.data(), view_ + 2 * page_, page_, false},
      {"nothing, into a lost page", view_ + page_, data.data(), 0, true},
  };
  // A second round shows that a caught fault leaves the thread able to catch
  // the next one (the jump back unblocks SIGBUS).
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      SetLastError(ERROR_SUCCESS);
      EXPECT_EQ(c.copies, CopyToMappedView(c.destination, c.source, c.size));
      EXPECT_EQ(c.copies ? ERROR_SUCCESS : ERROR_SWAPERROR, GetLastError());
    }
  }
  EXPECT_EQ(std::string(page_, 'k'), FileBytes());
}

TEST_F(MappedViewCopyTest, BusErrorOutsideACopyStillEndsTheProcess) {
  EXPECT_DEATH(
      {
        // The handler is in place, but no copy is running.
        if (!CopyToMappedView(view_, "x", 1))
          _exit(0);
        static_cast<volatile char*>(view_)[page_] = 'x';
        _exit(0);
      },
      "");
}

TEST_F(MappedViewCopyTest, OtherBusErrorsGoToTheHandlerThatWasThere) {
  constexpr int kChained = 42;
  EXPECT_EXIT(
      {
        struct sigaction earlier {};
        earlier.sa_sigaction = [](int, siginfo_t*, void*) { _exit(kChained); };
        earlier.sa_flags = SA_SIGINFO;
        sigemptyset(&earlier.sa_mask);
        sigaction(SIGBUS, &earlier, nullptr);
        // Caught by the copy, not handed on.
        if (CopyToMappedView(view_ + page_, "x", 1))
          _exit(1);
        static_cast<volatile char*>(view_)[page_] = 'x';
        _exit(2);
      },
      testing::ExitedWithCode(kChained), "");
}

TEST_F(MappedViewCopyTest, AFaultEndsTheProcessEvenWhereBusErrorsWereIgnored) {
  EXPECT_EXIT(
      {
        // Handed back to "ignore", the access would fault again for ever.
        alarm(10);
        signal(SIGBUS, SIG_IGN);
        if (CopyToMappedView(view_ + page_, "x", 1))
          _exit(1);
        static_cast<volatile char*>(view_)[page_] = 'x';
        _exit(2);
      },
      testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace winsys
