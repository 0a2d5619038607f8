/*
 * Tests MessageWindow against the message system. It checks which messages reach the callback and
 * how the callback's answer becomes the message result, and that a thread's windows are dispatched
 * only on that thread. It checks that destroying a window from outside, or deleting the
 * MessageWindow inside its own callback, leaves the handle and the per-thread map consistent, and
 * that a failed creation logs one ERROR line and answers false. Child processes check that a taken
 * class name stops the process and that the at-exit registry unregisters the class once no window
 * holds it. Recorder keeps what each callback saw under a mutex, because the test thread reads
 * while window threads write.
 */
#include "base/win/message_window.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/at_exit.h"
#include "base/functional/bind.h"
#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "testing/at_exit_environment.h"
#include "winsys/msg/msg.h"

namespace base::win {
namespace {

using winsys::LPARAM;
using winsys::LRESULT;
using winsys::UINT;
using winsys::WPARAM;

// The process's at-exit registry for the whole run: the class registration
// registers its teardown there.
testing::Environment* const g_at_exit_environment =
    testing::AddGlobalTestEnvironment(new test::AtExitEnvironment);

// Runs every message the calling thread has.
void RunPendingMessages() {
  winsys::MSG msg;
  // With PM_REMOVE, PeekMessageW returns false once the queue is empty, so the loop drains posted
  // messages without blocking.
  while (winsys::PeekMessageW(&msg, nullptr, 0, 0, winsys::PM_REMOVE)) {
    winsys::TranslateMessage(&msg);
    winsys::DispatchMessageW(&msg);
  }
}

// One delivered message, with the thread the callback ran on, to check that delivery stays on the
// creating thread.
struct Seen {
  UINT message;
  WPARAM wparam;
  std::thread::id thread;
};

// Records the messages a window's callback gets; answers WM_USER + 1 with
// the WPARAM plus one, and claims (with result 5) WM_USER + 2 unhandled.
class Recorder {
 public:
  MessageWindow::MessageCallback Callback() {
    // Unretained, so the Recorder must outlive every window bound to it; each test declares it
    // before its windows.
    return BindRepeatable(&Recorder::OnMessage, Unretained(this));
  }

  std::vector<Seen> seen() {
    // Returns a copy under the lock, so the caller can iterate while other threads still append.
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }

  std::vector<UINT> messages() {
    std::vector<UINT> messages;
    for (const Seen& seen : seen())
      messages.push_back(seen.message);
    return messages;
  }

 private:
  bool OnMessage(UINT message, WPARAM wparam, LPARAM, LRESULT* result) {
    // MessageCallback promises an out-result that starts at 0 for every message.
    EXPECT_EQ(0, *result);
    {
      std::lock_guard<std::mutex> hold(lock_);
      seen_.push_back({message, wparam, std::this_thread::get_id()});
    }
    if (message == winsys::WM_USER + 1) {
      *result = static_cast<LRESULT>(wparam + 1);
      return true;
    }
    // Writing 5 and answering false checks that the written value is dropped in favour of the
    // default processing's result.
    if (message == winsys::WM_USER + 2) {
      *result = 5;
      return false;
    }
    return false;
  }

  std::mutex lock_;
  std::vector<Seen> seen_;
};

TEST(MessageWindowTest, CallbackGetsTheWindowsMessagesFromCreateToDestroy) {
  Recorder recorder;
  const size_t windows_before = MessageWindow::ThreadWindowCountForTesting();
  winsys::HWND hwnd = nullptr;
  {
    MessageWindow window;
    EXPECT_EQ(nullptr, window.hwnd());
    ASSERT_TRUE(window.Create(recorder.Callback()));
    hwnd = window.hwnd();
    ASSERT_NE(nullptr, hwnd);
    EXPECT_TRUE(winsys::IsWindow(hwnd));
    // WM_CREATE added exactly one entry to this thread's window map.
    EXPECT_EQ(windows_before + 1, MessageWindow::ThreadWindowCountForTesting());

    // A handled message gives the callback's result; an unhandled one the
    // default processing's, whatever the callback wrote.
    EXPECT_EQ(8, winsys::SendMessageW(hwnd, winsys::WM_USER + 1, 7, 0));
    // The default processing answers 0 here, not the 5 the callback wrote.
    EXPECT_EQ(0, winsys::SendMessageW(hwnd, winsys::WM_USER + 2, 0, 0));
    // Posted rather than sent, so it reaches the callback only when RunPendingMessages dispatches
    // it, before the window leaves scope.
    ASSERT_TRUE(winsys::PostMessageW(hwnd, winsys::WM_USER + 3, 9, 0));
    RunPendingMessages();
  }
  // WM_NCCREATE came before the window was known, WM_NCDESTROY after it was
  // forgotten: both had the default processing only.
  EXPECT_EQ((std::vector<UINT>{winsys::WM_CREATE, winsys::WM_USER + 1, winsys::WM_USER + 2,
                               winsys::WM_USER + 3, winsys::WM_DESTROY}),
            recorder.messages());
  EXPECT_FALSE(winsys::IsWindow(hwnd));
  // The destructor destroyed the window, and its WM_DESTROY removed the map entry.
  EXPECT_EQ(windows_before, MessageWindow::ThreadWindowCountForTesting());
}

// Two threads each own one window. The test thread posts 50 interleaved messages to each and then
// lets the threads pump. Each recorder must show only its own thread, only its own message id, and
// WPARAMs 0 to 49 in order.
TEST(MessageWindowTest, EachThreadSeesOnlyItsOwnWindowsMessages) {
  constexpr int kThreads = 2;
  constexpr int kMessagesEach = 50;
  Recorder recorders[kThreads];
  std::atomic<winsys::HWND> hwnds[kThreads] = {};
  std::atomic<bool> posted{false};
  std::thread::id thread_ids[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      MessageWindow window;
      ASSERT_TRUE(window.Create(recorders[t].Callback()));
      hwnds[t] = window.hwnd();
      // Pumping starts only after every post, so each queue holds all 50 messages when drained.
      while (!posted)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      RunPendingMessages();
      // Only this thread's own window is in its map, even while the other thread has one.
      EXPECT_EQ(1u, MessageWindow::ThreadWindowCountForTesting());
    });
    // The thread may already run before its id is stored; the ids are read only after join.
    thread_ids[t] = threads.back().get_id();
  }
  for (int t = 0; t < kThreads; ++t) {
    while (!hwnds[t])
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Interleaved posts to both windows, from this thread.
  for (int i = 0; i < kMessagesEach; ++i) {
    for (int t = 0; t < kThreads; ++t)
      ASSERT_TRUE(winsys::PostMessageW(hwnds[t], winsys::WM_USER + 10 + t, i, 0));
  }
  posted = true;
  for (std::thread& thread : threads)
    thread.join();

  for (int t = 0; t < kThreads; ++t) {
    int user_messages = 0;
    for (const Seen& seen : recorders[t].seen()) {
      EXPECT_EQ(thread_ids[t], seen.thread) << "thread " << t;
      if (seen.message >= winsys::WM_USER) {
        EXPECT_EQ(winsys::WM_USER + 10 + t, seen.message) << "thread " << t;
        EXPECT_EQ(static_cast<WPARAM>(user_messages), seen.wparam);
        ++user_messages;
      }
    }
    EXPECT_EQ(kMessagesEach, user_messages) << "thread " << t;
    // Each window was destroyed when its MessageWindow left scope at the end of the thread's
    // lambda.
    EXPECT_FALSE(winsys::IsWindow(hwnds[t]));
  }
}

TEST(MessageWindowTest, WindowDestroyedFromOutsideClearsTheHandle) {
  Recorder recorder;
  MessageWindow window;
  ASSERT_TRUE(window.Create(recorder.Callback()));
  const winsys::HWND hwnd = window.hwnd();
  const size_t windows = MessageWindow::ThreadWindowCountForTesting();
  // The WM_DESTROY handling clears hwnd and the map entry while the MessageWindow still lives, so
  // its destructor later has no window to destroy.
  ASSERT_TRUE(winsys::DestroyWindow(hwnd));
  EXPECT_EQ(nullptr, window.hwnd());
  EXPECT_EQ(windows - 1, MessageWindow::ThreadWindowCountForTesting());
  // Index 1, because WM_CREATE is entry 0.
  EXPECT_EQ(winsys::WM_DESTROY, recorder.messages().at(1));
}

// The owner deletes the MessageWindow from inside its callback: once for a
// message of its own, once while the window is being destroyed from outside.
TEST(MessageWindowTest, CallbackMayDeleteItsWindow) {
  // When false, reset runs inside the WM_USER callback and the destructor destroys the window from
  // within WindowProc. When true, reset runs inside WM_DESTROY, and the destructor erases the map
  // entry itself. Either way, WindowProc must not use the deleted object afterwards.
  for (const bool during_destroy : {false, true}) {
    std::unique_ptr<MessageWindow> window = std::make_unique<MessageWindow>();
    int calls = 0;
    const UINT trigger = during_destroy ? winsys::WM_DESTROY : winsys::WM_USER;
    // The callback holds a pointer to the unique_ptr, so it can delete the MessageWindow it
    // belongs to.
    ASSERT_TRUE(window->Create(BindRepeatable(
        [](std::unique_ptr<MessageWindow>* owner, int* calls, UINT trigger, UINT message, WPARAM,
           LPARAM, LRESULT*) {
          ++*calls;
          if (message == trigger)
            owner->reset();
          return false;
        },
        &window, &calls, trigger)));
    const winsys::HWND hwnd = window->hwnd();
    const size_t windows = MessageWindow::ThreadWindowCountForTesting();
    if (during_destroy)
      ASSERT_TRUE(winsys::DestroyWindow(hwnd));
    else
      winsys::SendMessageW(hwnd, winsys::WM_USER, 0, 0);
    EXPECT_FALSE(window);
    EXPECT_FALSE(winsys::IsWindow(hwnd)) << during_destroy;
    EXPECT_EQ(windows - 1, MessageWindow::ThreadWindowCountForTesting()) << during_destroy;
  }
}

TEST(MessageWindowTest, FailedCreationIsLoggedAndAnsweredFalse) {
  test::ScopedLogCapture capture;
  MessageWindow window;
  // Refusing WM_CREATE makes the creation fail.
  EXPECT_FALSE(window.Create(BindRepeatable([](UINT message, WPARAM, LPARAM, LRESULT* result) {
    if (message != winsys::WM_CREATE)
      return false;
    *result = -1;
    return true;
  })));
  EXPECT_EQ(nullptr, window.hwnd());
  // Exactly one line: the creation failure, with no others from the window class.
  ASSERT_EQ(1u, capture.lines.size());
  const test::CapturedLine& line = capture.lines[0];
  EXPECT_EQ(LOGGING_ERROR, line.severity);
  EXPECT_EQ("base/win/message_window", line.file);
  // The value of kCreateFailedLine in message_window.cc.
  EXPECT_EQ(179, line.line);
  // The system-error message appends ': ' and the error after the text, so only the prefix is
  // fixed.
  EXPECT_TRUE(line.message().starts_with("Failed to create a message-only window: "))
      << line.message();
}

// Writes "line N: text" to stderr, where the death test's pattern matches both the reporting line
// and the text.
bool WriteToStderr(LogSeverity, const char*, int line, size_t, const std::string& str) {
  fprintf(stderr, "line %d: %s", line, str.c_str());
  return true;
}

// The class is registered for the module that holds the message window code,
// which is this test executable.
winsys::HINSTANCE ThisModule() {
  Dl_info info;
  EXPECT_NE(0, dladdr(reinterpret_cast<const void*>(&ThisModule), &info));
  return info.dli_fbase;
}

winsys::LRESULT PlainProc(winsys::HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return winsys::DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST(MessageWindowDeathTest, FailedClassRegistrationStopsTheProcess) {
  // Core dumps are turned off for the child's intended crash.
  rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // The pattern needs the ERROR line from kRegisterFailedLine before the stop. If the
  // pre-registration itself fails, exit(3) is an exit with no matching output, and the test fails.
  EXPECT_DEATH(
      {
        SetLogMessageHandler(&WriteToStderr);
        // The name is taken for this module before the first window.
        winsys::WNDCLASSEXW window_class;
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = &PlainProc;
        window_class.hInstance = ThisModule();
        window_class.lpszClassName = u"Trovik_MessageWindow";
        if (!winsys::RegisterClassExW(&window_class))
          exit(3);
        MessageWindow window;
        window.Create(BindRepeatable([](UINT, WPARAM, LPARAM, LRESULT*) { return false; }));
      },
      "line 123: .*Failed to register the window class for a message-only window: "
      ".*\\(0x582\\)");
}

TEST(MessageWindowDeathTest, AtExitUnregistersTheClass) {
  // Exit codes 2, 3 and 4 name the failing step: creation, an unregister that should have been
  // refused, and re-registration.
  EXPECT_EXIT(
      {
        {
          AtExitRegistry registry;
          MessageWindow window;
          if (!window.Create(BindRepeatable([](UINT, WPARAM, LPARAM, LRESULT*) { return false; })))
            exit(2);
          // While a window exists the class cannot go.
          if (winsys::UnregisterClassW(u"Trovik_MessageWindow", ThisModule()))
            exit(3);
        }
        // The window was destroyed before the registry ran the closure
        // (declared later, destroyed first): the name is free again.
        winsys::WNDCLASSEXW window_class;
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = &PlainProc;
        window_class.hInstance = ThisModule();
        window_class.lpszClassName = u"Trovik_MessageWindow";
        exit(winsys::RegisterClassExW(&window_class) ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace base::win
