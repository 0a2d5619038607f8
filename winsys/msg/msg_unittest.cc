/*
 * Exercises the winsys message layer through its public calls: class registration, window creation
 * and destruction, posted, sent and timer messages, queue status and waits. Each test runs in
 * MsgTest, which registers one class whose procedure, RecordingProc, logs every call and lets a
 * test answer chosen messages through g_answer before DefWindowProcW sees them. SeenMessages reads
 * that log back per window, so tests compare the exact message sequence a window received. The log
 * sits behind g_seen_lock because some tests run window procedures on worker threads.
 */
#include "winsys/msg/msg.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace winsys {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// One window-procedure call as RecordingProc received it; SeenMessages later filters these by
// hwnd.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// What the test window procedure saw, from every thread.
std::mutex g_seen_lock;
// Cleared in SetUp, so it holds only the calls made during the current test, in the order threads
// took the lock.
std::vector<Seen> g_seen;
// Answers a message instead of the default procedure when it returns true.
// Set only while a single thread runs window procedures.
std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> g_answer;

// Logs before answering, so messages that g_answer handles still appear in SeenMessages. When
// g_answer returns true, its result is returned and DefWindowProcW is skipped; otherwise the
// default procedure decides.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard<std::mutex> hold(g_seen_lock);
    g_seen.push_back({hwnd, message, wparam, lparam});
  }
  // Defaults to 0, so an answer that returns true without writing a result yields 0.
  LRESULT result = 0;
  if (g_answer && g_answer(hwnd, message, wparam, lparam, &result))
    return result;
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Copies under the lock, so it may be called while other threads can still be dispatching. A
// handle that was never logged yields an empty vector.
std::vector<UINT> SeenMessages(HWND hwnd) {
  std::lock_guard<std::mutex> hold(g_seen_lock);
  std::vector<UINT> messages;
  for (const Seen& seen : g_seen) {
    if (seen.hwnd == hwnd)
      messages.push_back(seen.message);
  }
  return messages;
}

// Registers the test class for a private instance value and removes it
// (with every window the test left) at the end.
class MsgTest : public testing::Test {
 protected:
  // RegisterClassRefusesBadRecordsAndDuplicates expects a spelling of these letters in other case
  // to collide with this registration.
  static constexpr char16_t kClassName[] = u"WinsysMsgTestClass";

  // Resets the shared log and answer first, because both are globals that outlast a test.
  // ASSERT_NE stops the test if registration fails, since the tests depend on this class.
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_seen_lock);
      g_seen.clear();
    }
    g_answer = nullptr;
    WNDCLASSEXW window_class;
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &RecordingProc;
    window_class.hInstance = instance();
    window_class.lpszClassName = kClassName;
    // Kept so tests can name the class by MAKEINTATOM(atom_) instead of by string.
    atom_ = RegisterClassExW(&window_class);
    ASSERT_NE(0, atom_);
  }

  // Clears g_answer first, so destruction messages go to the default procedure. It then destroys
  // recorded windows before unregistering, because UnregisterClassW fails with
  // ERROR_CLASS_HAS_WINDOWS while any remain. A window already destroyed by its test only makes
  // DestroyWindow return FALSE here.
  void TearDown() override {
    g_answer = nullptr;
    for (HWND window : windows_)
      DestroyWindow(window);
    EXPECT_TRUE(UnregisterClassW(kClassName, instance()));
    // Leave nothing queued for the next test.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // The fixture's own address serves as the instance handle, so each test's registration uses a
  // value no other test object shares.
  HINSTANCE instance() { return this; }

  // Creates a message-only window (parent HWND_MESSAGE) of the test class and records it for
  // TearDown. param reaches the procedure as lpCreateParams. Failure is a non-fatal expectation,
  // so a null handle can be returned and recorded.
  HWND NewWindow(void* param = nullptr) {
    HWND window = CreateWindowExW(0, kClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance(), param);
    EXPECT_NE(nullptr, window);
    windows_.push_back(window);
    return window;
  }

  ATOM atom_ = 0;
  // Windows a test destroys itself may stay listed; TearDown's DestroyWindow on them then returns
  // FALSE and is ignored.
  std::vector<HWND> windows_;
};

// Each case spoils one field of an otherwise valid record and expects registration to fail with a
// specific error code. The last case differs from kClassName only in letter case and collides with
// SetUp's registration.
TEST_F(MsgTest, RegisterClassRefusesBadRecordsAndDuplicates) {
  struct Case {
    const char* what;
    std::function<void(WNDCLASSEXW*)> change;
    DWORD error;
  };
  const Case kCases[] = {
      {"wrong size", [](WNDCLASSEXW* c) { c->cbSize = 48; }, ERROR_INVALID_PARAMETER},
      {"no procedure", [](WNDCLASSEXW* c) { c->lpfnWndProc = nullptr; }, ERROR_INVALID_PARAMETER},
      {"no name", [](WNDCLASSEXW* c) { c->lpszClassName = nullptr; }, ERROR_INVALID_PARAMETER},
      {"empty name", [](WNDCLASSEXW* c) { c->lpszClassName = u""; }, ERROR_INVALID_PARAMETER},
      {"atom name", [](WNDCLASSEXW* c) { c->lpszClassName = MAKEINTATOM(0xC001); },
       ERROR_INVALID_PARAMETER},
      {"window bytes", [](WNDCLASSEXW* c) { c->cbWndExtra = 8; }, ERROR_NOT_SUPPORTED},
      {"class bytes", [](WNDCLASSEXW* c) { c->cbClsExtra = 8; }, ERROR_NOT_SUPPORTED},
      {"same name, other case", [](WNDCLASSEXW* c) { c->lpszClassName = u"winsysmsgtestCLASS"; },
       ERROR_CLASS_ALREADY_EXISTS},
  };
  for (const Case& c : kCases) {
    WNDCLASSEXW window_class;
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &RecordingProc;
    window_class.hInstance = instance();
    window_class.lpszClassName = kClassName;
    c.change(&window_class);
    // Clearing the error first means a stale code left by an earlier call cannot satisfy the
    // expectation; the tests below follow the same pattern.
    SetLastError(0);
    EXPECT_EQ(0, RegisterClassExW(&window_class)) << c.what;
    EXPECT_EQ(c.error, GetLastError()) << c.what;
  }
  SetLastError(0);
  EXPECT_EQ(0, RegisterClassExW(nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // Pins the record size that the wrong-size case must differ from.
  EXPECT_EQ(80u, sizeof(WNDCLASSEXW));
}

// The same name in other case under a different instance returns SetUp's atom rather than a new
// class. Unregistering by atom for that instance succeeds once; the second attempt reports the
// class gone for that instance, while SetUp's registration remains for TearDown.
TEST_F(MsgTest, SameNameForAnotherInstanceSharesTheAtom) {
  int other_instance = 0;
  WNDCLASSEXW window_class;
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &RecordingProc;
  window_class.hInstance = &other_instance;
  window_class.lpszClassName = u"WINSYSMSGTESTCLASS";
  EXPECT_EQ(atom_, RegisterClassExW(&window_class));
  EXPECT_TRUE(UnregisterClassW(MAKEINTATOM(atom_), &other_instance));
  SetLastError(0);
  EXPECT_FALSE(UnregisterClassW(MAKEINTATOM(atom_), &other_instance));
  EXPECT_EQ(ERROR_CLASS_DOES_NOT_EXIST, GetLastError());
}

// A live window pins its class, so unregistering fails until the window is destroyed.
TEST_F(MsgTest, ClassWithWindowsCannotBeUnregistered) {
  HWND window = NewWindow();
  SetLastError(0);
  EXPECT_FALSE(UnregisterClassW(kClassName, instance()));
  EXPECT_EQ(ERROR_CLASS_HAS_WINDOWS, GetLastError());
  ASSERT_TRUE(DestroyWindow(window));
  // TearDown unregisters it now that the window is gone.
}

// Creation calls the procedure with WM_NCCREATE and then WM_CREATE. Both carry a CREATESTRUCTW
// that echoes every CreateWindowExW argument, including the param pointer as lpCreateParams.
TEST_F(MsgTest, CreationDeliversNcCreateThenCreateWithTheParameter) {
  int param = 0;
  std::vector<CREATESTRUCTW> creates;
  g_answer = [&](HWND, UINT message, WPARAM, LPARAM lparam, LRESULT*) {
    if (message == WM_NCCREATE || message == WM_CREATE)
      creates.push_back(*reinterpret_cast<CREATESTRUCTW*>(lparam));
    return false;
  };
  // Names the class by atom and passes distinct small values, so each field's echo in the
  // structure can be told apart.
  HWND window = CreateWindowExW(7, MAKEINTATOM(atom_), u"name", 9, 1, 2, 3, 4, HWND_MESSAGE,
                                nullptr, instance(), &param);
  ASSERT_NE(nullptr, window);
  windows_.push_back(window);
  EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_CREATE}), SeenMessages(window));
  ASSERT_EQ(2u, creates.size());
  for (const CREATESTRUCTW& create : creates) {
    EXPECT_EQ(&param, create.lpCreateParams);
    EXPECT_EQ(instance(), create.hInstance);
    EXPECT_EQ(HWND_MESSAGE, create.hwndParent);
    EXPECT_EQ(7u, create.dwExStyle);
    EXPECT_EQ(9, create.style);
    EXPECT_EQ(1, create.x);
    EXPECT_EQ(2, create.y);
    EXPECT_EQ(3, create.cx);
    EXPECT_EQ(4, create.cy);
  }
  EXPECT_TRUE(IsWindow(window));
}

// A null parent (not message-only) is reported as unsupported. A name registered only for another
// instance is reported as not found.
TEST_F(MsgTest, CreationFailures) {
  SetLastError(0);
  EXPECT_EQ(nullptr, CreateWindowExW(0, kClassName, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                     instance(), nullptr));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
  int other_instance = 0;
  SetLastError(0);
  EXPECT_EQ(nullptr, CreateWindowExW(0, kClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     &other_instance, nullptr));
  EXPECT_EQ(ERROR_CANNOT_FIND_WND_CLASS, GetLastError());

  // The procedure refuses at WM_NCCREATE, then at WM_CREATE.
  for (const UINT refuse_at : {WM_NCCREATE, WM_CREATE}) {
    HWND created = nullptr;
    g_answer = [&](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT* result) {
      // Captures the handle from inside the procedure, because a failed CreateWindowExW returns
      // none.
      created = hwnd;
      if (message != refuse_at)
        return false;
      *result = refuse_at == WM_NCCREATE ? 0 : -1;
      return true;
    };
    EXPECT_EQ(nullptr, CreateWindowExW(0, kClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       instance(), nullptr));
    EXPECT_FALSE(IsWindow(created));
    // A refusal at WM_NCCREATE is followed only by WM_NCDESTROY. A refusal at WM_CREATE gets
    // WM_DESTROY before WM_NCDESTROY, so teardown matches the stages already reached.
    const std::vector<UINT> expected =
        refuse_at == WM_NCCREATE
            ? std::vector<UINT>{WM_NCCREATE, WM_NCDESTROY}
            : std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY};
    EXPECT_EQ(expected, SeenMessages(created));
  }
}

// Destroying a window sends WM_DESTROY then WM_NCDESTROY and invalidates the handle for later
// calls. It also discards the window's queued posts and its timer, while another window's post
// survives.
TEST_F(MsgTest, DestroyWindowSendsDestroyAndDropsPostedMessages) {
  HWND window = NewWindow();
  HWND other = NewWindow();
  ASSERT_TRUE(PostMessageW(window, WM_USER, 1, 0));
  ASSERT_TRUE(PostMessageW(other, WM_USER, 2, 0));
  // A 10 ms timer that would be due after the 20 ms sleep below if it outlived the window.
  ASSERT_TRUE(SetTimer(window, 5, 10, nullptr));
  // A nested DestroyWindow during WM_DESTROY changes nothing.
  g_answer = [&](HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT*) {
    if (message == WM_DESTROY) {
      EXPECT_TRUE(DestroyWindow(hwnd));
    }
    return false;
  };
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}),
            SeenMessages(window));
  EXPECT_FALSE(IsWindow(window));
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());

  // Sleeping past the timer's period shows the timer died with the window: only the other window's
  // post remains in the queue.
  std::this_thread::sleep_for(milliseconds(20));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(other, msg.hwnd);
  EXPECT_EQ(2u, msg.wParam);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << msg.message;
}

// Calls from a thread that does not own the window fail with their own error codes and leave the
// window alive.
TEST_F(MsgTest, OnlyTheOwnerDestroysOrDispatchesToItsWindow) {
  HWND window = NewWindow();
  DWORD destroy_error = 0;
  DWORD dispatch_error = 0;
  DWORD timer_error = 0;
  // Starts nonzero, so the FALSE expectation shows the call actually returned false.
  BOOL destroyed = 1;
  std::thread([&] {
    destroyed = DestroyWindow(window);
    destroy_error = GetLastError();
    MSG msg;
    msg.hwnd = window;
    msg.message = WM_USER;
    DispatchMessageW(&msg);
    dispatch_error = GetLastError();
    // SetTimer's return value is ignored; only the error code it leaves is checked.
    SetTimer(window, 1, 10, nullptr);
    timer_error = GetLastError();
  }).join();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(ERROR_ACCESS_DENIED, destroy_error);
  EXPECT_EQ(ERROR_WINDOW_OF_OTHER_THREAD, dispatch_error);
  EXPECT_EQ(ERROR_ACCESS_DENIED, timer_error);
  EXPECT_TRUE(IsWindow(window));
}

// After the 50 ms timer has had 120 ms, more than two periods, messages come out in a fixed order:
// posts in posting order, then WM_QUIT, then a single WM_TIMER. This holds even though the quit
// was requested before the posts.
TEST_F(MsgTest, RetrievalOrderPostedThenQuitThenTimer) {
  HWND window = NewWindow();
  // A window timer's return value is the id that was passed in.
  ASSERT_EQ(9u, SetTimer(window, 9, 50, nullptr));
  std::this_thread::sleep_for(milliseconds(120));
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageW(window, WM_USER + 1, 10, 11));
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 2, 20, 21));

  struct Expected {
    HWND hwnd;
    UINT message;
    WPARAM wparam;
  };
  const Expected kOrder[] = {{window, WM_USER + 1, 10},
                             {nullptr, WM_USER + 2, 20},
                             {nullptr, WM_QUIT, 3},
                             {window, WM_TIMER, 9}};
  for (const Expected& expected : kOrder) {
    MSG peeked;
    // Each message is peeked without removal first, checking that PM_NOREMOVE reports the same
    // next message that PM_REMOVE then takes.
    ASSERT_TRUE(PeekMessageW(&peeked, nullptr, 0, 0, PM_NOREMOVE));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(peeked.message, msg.message);
    EXPECT_EQ(expected.hwnd, msg.hwnd);
    EXPECT_EQ(expected.message, msg.message);
    EXPECT_EQ(expected.wparam, msg.wParam);
  }
  // The timer's missed periods were coalesced into the one message.
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << msg.message;
  // A kill succeeds once; a second kill of the same id reports ERROR_INVALID_TIMER_ID.
  ASSERT_TRUE(KillTimer(window, 9));
  SetLastError(0);
  EXPECT_FALSE(KillTimer(window, 9));
  EXPECT_EQ(ERROR_INVALID_TIMER_ID, GetLastError());
}

// A window handle selects that window's posts, and -1 selects thread posts made with a null
// handle. A nonzero range keeps only codes in [min, max], while 0,0 sets no range limit.
TEST_F(MsgTest, PeekFiltersByWindowAndRange) {
  HWND first = NewWindow();
  HWND second = NewWindow();
  ASSERT_TRUE(PostMessageW(first, WM_USER + 5, 0, 0));
  ASSERT_TRUE(PostMessageW(second, WM_USER + 6, 0, 0));
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 7, 0, 0));
  const HWND thread_only = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

  struct Case {
    HWND filter;
    UINT min;
    UINT max;
    UINT expected;  // 0: none
  };
  // Every peek uses PM_NOREMOVE, so each case searches the same three messages. The first window's
  // post matches by window in the fourth case but lies outside the range, so that case finds
  // nothing.
  const Case kCases[] = {
      {second, 0, 0, WM_USER + 6},
      {thread_only, 0, 0, WM_USER + 7},
      {nullptr, WM_USER + 6, WM_USER + 7, WM_USER + 6},
      {first, WM_USER + 6, WM_USER + 7, 0},
      {nullptr, 0, 0, WM_USER + 5},
  };
  for (const Case& c : kCases) {
    MSG msg;
    const BOOL found = PeekMessageW(&msg, c.filter, c.min, c.max, PM_NOREMOVE);
    EXPECT_EQ(c.expected != 0, found != 0) << c.expected;
    if (found) {
      EXPECT_EQ(c.expected, msg.message);
    }
  }
  int not_a_window = 0;
  MSG msg;
  SetLastError(0);
  // A pointer that is not a window handle is refused with an error rather than used as a filter.
  EXPECT_FALSE(PeekMessageW(&msg, &not_a_window, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
}

// Posting fails with ERROR_NOT_ENOUGH_QUOTA once kPostedMessageLimit messages are queued. Removing
// the oldest one (wParam 0) makes room for one more post.
TEST_F(MsgTest, PostedMessagesAreBoundedPerQueue) {
  HWND window = NewWindow();
  // wParam carries the index, so the first message removed can be identified.
  for (size_t i = 0; i < kPostedMessageLimit; ++i)
    ASSERT_TRUE(PostMessageW(window, WM_USER, i, 0)) << i;
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ(ERROR_NOT_ENOUGH_QUOTA, GetLastError());
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(0u, msg.wParam);
  EXPECT_TRUE(PostMessageW(window, WM_USER, 0, 0));
}

// Per these checks, the high word lists input kinds held in the queue and the low word lists kinds
// added since the last call; each call clears the low word.
TEST_F(MsgTest, QueueStatusReportsHeldAndNewInput) {
  HWND window = NewWindow();
  // A post sets both the posted-message and all-posted-message bits.
  const DWORD posted = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  EXPECT_EQ(0u, GetQueueStatus(QS_ALLINPUT | QS_ALLPOSTMESSAGE));
  ASSERT_TRUE(PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ((posted << 16) | posted, GetQueueStatus(QS_ALLINPUT | QS_ALLPOSTMESSAGE));
  // The new-input half was reported and is clear now; the message is held.
  EXPECT_EQ(posted << 16, GetQueueStatus(QS_ALLINPUT | QS_ALLPOSTMESSAGE));
  // Only the bits asked for.
  EXPECT_EQ(0u, GetQueueStatus(QS_SENDMESSAGE));
  SetLastError(0);
  // A flag value that GetQueueStatus rejects makes it return 0 with ERROR_INVALID_FLAGS.
  EXPECT_EQ(0u, GetQueueStatus(0x10000));
  EXPECT_EQ(ERROR_INVALID_FLAGS, GetLastError());
}

// A wait with no handles returns WAIT_OBJECT_0 for queued input that matches the mask. Once a peek
// has seen the message, a plain wait ignores it, but MWMO_INPUTAVAILABLE still wakes for it.
TEST_F(MsgTest, InputAvailableFlagDecidesWhetherOldInputWakes) {
  HWND window = NewWindow();
  ASSERT_TRUE(PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  // The message was seen: only new input wakes a plain wait.
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0));
  EXPECT_EQ(WAIT_OBJECT_0,
            MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE));
  // Input of a kind outside the mask does not count.
  EXPECT_EQ(WAIT_TIMEOUT,
            MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_TIMER, MWMO_INPUTAVAILABLE));

  const Clock::time_point start = Clock::now();
  // A 30 ms timeout must actually block for at least that long.
  EXPECT_EQ(WAIT_TIMEOUT, MsgWaitForMultipleObjectsEx(0, nullptr, 30, QS_ALLINPUT, 0));
  EXPECT_GE(Clock::now() - start, milliseconds(30));

  SetLastError(0);
  HANDLE handle = nullptr;
  // Waiting on any handle is unsupported, and a flag value the call rejects gives
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(WAIT_FAILED, MsgWaitForMultipleObjectsEx(1, &handle, 0, QS_ALLINPUT, 0));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
  SetLastError(0);
  EXPECT_EQ(WAIT_FAILED, MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0x80));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

// Periods are clamped: 1 ms becomes 10, and 0xFFFFFFFF becomes USER_TIMER_MAXIMUM.
// GetTimerStateForTesting reports the stored period and how many times the id has been set.
TEST_F(MsgTest, TimerWakesAWaitAndIsKeptWithinBounds) {
  HWND window = NewWindow();
  const Clock::time_point start = Clock::now();
  // 1 ms is raised to the 10 ms minimum.
  ASSERT_TRUE(SetTimer(window, 1, 1, nullptr));
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjectsEx(0, nullptr, 5000, QS_TIMER, 0));
  EXPECT_GE(Clock::now() - start, milliseconds(10));
  // The tick appears in both words: it is new since the last call and it is held.
  EXPECT_EQ((QS_TIMER << 16) | QS_TIMER, GetQueueStatus(QS_TIMER));

  UINT period = 0;
  DWORD times_set = 0;
  ASSERT_TRUE(GetTimerStateForTesting(window, 1, &period, &times_set));
  EXPECT_EQ(10u, period);
  EXPECT_EQ(1u, times_set);

  // Setting the same id again restarts the one timer.
  ASSERT_TRUE(SetTimer(window, 1, 60'000, nullptr));
  MSG msg;
  // Restarting with a 60 s period also dropped the pending tick, so nothing is retrievable.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << msg.message;
  ASSERT_TRUE(GetTimerStateForTesting(window, 1, &period, &times_set));
  EXPECT_EQ(60'000u, period);
  EXPECT_EQ(2u, times_set);
  ASSERT_TRUE(KillTimer(window, 1));
  EXPECT_FALSE(KillTimer(window, 1));
  // Once the timer is killed, its state can no longer be queried.
  EXPECT_FALSE(GetTimerStateForTesting(window, 1, &period, &times_set));

  ASSERT_TRUE(SetTimer(window, 2, 0xFFFFFFFF, nullptr));
  ASSERT_TRUE(GetTimerStateForTesting(window, 2, &period, &times_set));
  EXPECT_EQ(USER_TIMER_MAXIMUM, period);
}

// A timer that became due before the post is still retrieved after it, because WM_TIMER comes out
// only when no posted message waits.
TEST_F(MsgTest, TimerMessagesWaitForPostedMessages) {
  HWND window = NewWindow();
  ASSERT_TRUE(SetTimer(window, 4, 10, nullptr));
  std::this_thread::sleep_for(milliseconds(15));
  ASSERT_TRUE(PostMessageW(window, WM_USER, 0, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(WM_USER, msg.message);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(WM_TIMER, msg.message);
  EXPECT_EQ(4u, msg.wParam);
}

// Counts CountingTimerProc calls; the test that uses it resets the count first.
std::atomic<int> g_timer_proc_calls{0};
void CountingTimerProc(HWND, UINT message, UINT_PTR, DWORD) {
  EXPECT_EQ(WM_TIMER, message);
  ++g_timer_proc_calls;
}
// Fails the test if it is ever called.
void ForgedTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  ADD_FAILURE() << "a forged WM_TIMER ran its procedure";
}

// Thread timers (null window, id 0) receive ids chosen by SetTimer, and two such timers get
// different ids. Dispatching their WM_TIMER calls the procedure given to SetTimer.
TEST_F(MsgTest, ThreadTimerRunsItsProcedureOnDispatch) {
  g_timer_proc_calls = 0;
  const UINT_PTR id = SetTimer(nullptr, 0, 10, &CountingTimerProc);
  ASSERT_NE(0u, id);
  // A second thread timer gets another id.
  const UINT_PTR other = SetTimer(nullptr, 0, 60'000, nullptr);
  EXPECT_NE(id, other);
  MSG msg;
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(nullptr, msg.hwnd);
  EXPECT_EQ(WM_TIMER, msg.message);
  EXPECT_EQ(id, msg.wParam);
  DispatchMessageW(&msg);
  EXPECT_EQ(1, g_timer_proc_calls);

  // A posted WM_TIMER naming a procedure that is no live timer's runs nothing.
  ASSERT_TRUE(PostMessageW(nullptr, WM_TIMER, id, reinterpret_cast<LPARAM>(&ForgedTimerProc)));
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  // The id names a live timer, but dispatching must still not call ForgedTimerProc.
  DispatchMessageW(&msg);
  // Both thread timers are killed here, since TearDown only cleans up windows.
  EXPECT_TRUE(KillTimer(nullptr, id));
  EXPECT_TRUE(KillTimer(nullptr, other));
}

// A post from another thread wakes an INFINITE wait. GetMessageW then returns posts in order, and
// it returns 0 on WM_QUIT with the exit code in wParam.
TEST_F(MsgTest, PostFromAnotherThreadWakesWaitAndGetMessage) {
  HWND window = NewWindow();
  std::thread poster([&] {
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(PostMessageW(window, WM_USER + 3, 33, 0));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(PostMessageW(window, WM_USER + 4, 44, 0));
  });
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0));
  MSG msg;
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_USER + 3, msg.message);
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_USER + 4, msg.message);
  // Only the second message is dispatched, so the log holds WM_USER + 4 but not WM_USER + 3;
  // DefWindowProcW answers it with 0.
  EXPECT_EQ(0, DispatchMessageW(&msg));
  // Joined before reading the log so the poster has finished.
  poster.join();
  EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_USER + 4}), SeenMessages(window));

  PostQuitMessage(7);
  ASSERT_EQ(0, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_QUIT, msg.message);
  EXPECT_EQ(7u, msg.wParam);
}

// A send on the owner thread calls the procedure directly. A send from another thread waits until
// the owner runs it inside PeekMessageW.
TEST_F(MsgTest, SentMessagesRunInPeekAndAnswerTheSender) {
  HWND window = NewWindow();
  g_answer = [](HWND, UINT message, WPARAM wparam, LPARAM, LRESULT* result) {
    if (message != WM_USER)
      return false;
    *result = static_cast<LRESULT>(wparam * 2);
    return true;
  };
  // On the owner thread a send is a call.
  EXPECT_EQ(10, SendMessageW(window, WM_USER, 5, 0));

  std::atomic<LRESULT> answer{0};
  std::thread sender([&] { answer = SendMessageW(window, WM_USER, 21, 0); });
  // The sent message shows in the queue status until a peek runs it.
  while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE))
    std::this_thread::sleep_for(milliseconds(1));
  MSG msg;
  // The peek returns FALSE because nothing is posted, but it runs the pending send, which releases
  // the sender with 21 * 2 = 42.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  sender.join();
  EXPECT_EQ(42, answer);
  // Running the send cleared it from the held status.
  EXPECT_EQ(0u, HIWORD(GetQueueStatus(QS_SENDMESSAGE)));
}

// The main thread sends to the worker's window, and the worker's procedure sends back to the main
// window. The main thread must run that nested send while blocked in its own send.
TEST_F(MsgTest, SendersRunWhatIsSentToThemWhileWaiting) {
  HWND main_window = NewWindow();
  std::atomic<HWND> worker_window{nullptr};
  std::atomic<bool> done{false};
  std::atomic<LRESULT> answer{0};
  // The worker's window procedure sends back to the main thread's window
  // while the main thread waits in its own send.
  g_answer = [&](HWND hwnd, UINT message, WPARAM wparam, LPARAM, LRESULT* result) {
    if (message != WM_USER)
      return false;
    *result = hwnd == main_window ? 100 : SendMessageW(main_window, WM_USER, 0, 0) + 1;
    return true;
  };
  std::thread worker([&] {
    worker_window = NewWindow();
    MSG msg;
    // Pumps until done: dispatch runs posts, peeking runs sends, and the 10 ms wait keeps the loop
    // from spinning.
    while (!done) {
      if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
      else
        MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
    }
    // Destroyed on its owner thread, because other threads are refused.
    DestroyWindow(worker_window);
  });
  while (!worker_window)
    std::this_thread::sleep_for(milliseconds(1));
  answer = SendMessageW(worker_window, WM_USER, 0, 0);
  done = true;
  worker.join();
  EXPECT_EQ(101, answer);
  windows_.pop_back();  // The worker destroyed its own window.
}

// A thread that exits while owning a window removes it without further messages, drops its queued
// post, and answers a waiting sender with 0.
TEST_F(MsgTest, ThreadEndRemovesItsWindowsAndAnswersSenders) {
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> posted{false};
  std::thread owner([&] {
    window = CreateWindowExW(0, kClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             instance(), nullptr);
    // Ends without retrieving anything once a message was posted and
    // another sent.
    while (!posted || !(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE))
      std::this_thread::sleep_for(milliseconds(1));
  });
  while (!window)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(PostMessageW(window, WM_USER, 0, 0));
  posted = true;

  // Starts at -1, so a 0 afterwards shows the send was answered when the owner ended.
  std::atomic<LRESULT> answer{-1};
  std::thread sender([&] { answer = SendMessageW(window, WM_USER, 0, 0); });
  owner.join();
  sender.join();
  EXPECT_EQ(0, answer);
  EXPECT_FALSE(IsWindow(window));
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
  EXPECT_EQ(ERROR_INVALID_WINDOW_HANDLE, GetLastError());
  // The window vanished without messages; the class has no window left, so
  // TearDown can unregister it.
  EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_CREATE}), SeenMessages(window));
}

// DefWindowProcW returns 1 for WM_NCCREATE so creation proceeds and 0 for WM_USER. A sent WM_CLOSE
// destroys the window.
TEST_F(MsgTest, DefWindowProcClosesAndAcceptsCreation) {
  HWND window = NewWindow();
  EXPECT_EQ(1, DefWindowProcW(window, WM_NCCREATE, 0, 0));
  EXPECT_EQ(0, DefWindowProcW(window, WM_USER, 0, 0));
  EXPECT_EQ(0, SendMessageW(window, WM_CLOSE, 0, 0));
  EXPECT_FALSE(IsWindow(window));
  // TranslateMessage with a null message returns 0.
  EXPECT_EQ(0, TranslateMessage(nullptr));
}

}  // namespace
}  // namespace winsys
