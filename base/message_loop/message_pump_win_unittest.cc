#include "base/message_loop/message_pump_win.h"

#include <sys/resource.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/threading/platform_thread.h"
#include "base/trace_event/trace_recorder.h"
#include "gtest/gtest.h"
#include "testing/at_exit_environment.h"
#include "winsys/iocp/iocp.h"
#include "winsys/msg/msg.h"

namespace base {
namespace {

using NextWorkInfo = MessagePump::NextWorkInfo;
using trace_event::ScopedTraceRecording;
using trace_event::TraceEventRecord;
using trace_event::TracePhase;
using winsys::DWORD;
using winsys::HWND;
using winsys::MSG;
using winsys::OVERLAPPED;
using winsys::ULONG_PTR;

// The message window's class registers its teardown with the registry.
testing::Environment* const g_at_exit_environment =
    testing::AddGlobalTestEnvironment(new test::AtExitEnvironment);

NextWorkInfo Immediate() {
  return NextWorkInfo();
}

NextWorkInfo Never() {
  NextWorkInfo info;
  info.delayed_run_time = TimeTicks::Max();
  return info;
}

NextWorkInfo After(TimeDelta delay) {
  NextWorkInfo info;
  info.recent_now = TimeTicks::Now();
  info.delayed_run_time = info.recent_now + delay;
  return info;
}

// A thread controller that answers DoWork from a script, one step per call
// (steps may run nested loops, which call DoWork again), and records the
// order of the pump's calls. It checks that the pump brackets native work
// items properly and hands EndWorkItem the depth read after BeginWorkItem.
class TestDelegate : public MessagePump::Delegate {
 public:
  using Step = std::function<NextWorkInfo()>;

  explicit TestDelegate(MessagePump* pump) : pump_(pump) {}
  ~TestDelegate() override {
    EXPECT_TRUE(open_work_items_.empty());
    EXPECT_TRUE(steps_.empty()) << steps_.size() << " steps did not run";
  }

  void AddStep(Step step) { steps_.push_back(std::move(step)); }
  void AddAnswer(NextWorkInfo info) {
    AddStep([info] { return info; });
  }
  void AddQuit() {
    AddStep([this] {
      pump_->Quit();
      return Never();
    });
  }
  // Marks a point in the recorded order.
  void Note(std::string note) { events_.push_back(std::move(note)); }

  NextWorkInfo DoWork() override {
    events_.push_back("DoWork");
    if (steps_.empty()) {
      ADD_FAILURE() << "DoWork beyond the script";
      pump_->Quit();
      return Never();
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    return step();
  }
  bool DoIdleWork() override {
    events_.push_back("DoIdleWork");
    return false;
  }
  void WillWait() override { events_.push_back("WillWait"); }
  void BeforeNativeWork() override { ++before_native_work_count_; }
  int CurrentRunDepth() override { return open_work_items_.empty() ? 0 : open_work_items_.back(); }
  void BeginWorkItem() override { open_work_items_.push_back(++work_items_begun_); }
  void EndWorkItem(int run_level_depth) override {
    ASSERT_FALSE(open_work_items_.empty());
    EXPECT_EQ(open_work_items_.back(), run_level_depth);
    open_work_items_.pop_back();
  }

  const std::vector<std::string>& events() const { return events_; }
  int before_native_work_count() const { return before_native_work_count_; }

 private:
  MessagePump* const pump_;
  std::deque<Step> steps_;
  std::vector<std::string> events_;
  std::vector<int> open_work_items_;
  int work_items_begun_ = 0;
  int before_native_work_count_ = 0;
};

using Events = std::vector<std::string>;

// Takes the work messages queued for `window`; the caller puts back what
// the pump should still find.
int TakeWorkMessages(HWND window) {
  int count = 0;
  MSG msg;
  while (winsys::PeekMessageW(&msg, window, MessagePumpForUI::kMsgHaveWork,
                              MessagePumpForUI::kMsgHaveWork, winsys::PM_REMOVE)) {
    ++count;
  }
  return count;
}

// A modal loop of the kind a dialog runs, which the pump does not control:
// dispatches the thread's messages until `done` is set, or until WM_QUIT,
// whose code it then answers.
std::optional<int> RunNativeLoop(const bool& done) {
  MSG msg;
  while (!done) {
    if (winsys::GetMessageW(&msg, nullptr, 0, 0) == 0)
      return static_cast<int>(msg.wParam);
    winsys::TranslateMessage(&msg);
    winsys::DispatchMessageW(&msg);
  }
  return std::nullopt;
}

// Empties the calling thread's queue, so that a test leaves nothing behind.
void DrainQueue() {
  MSG msg;
  while (winsys::PeekMessageW(&msg, nullptr, 0, 0, winsys::PM_REMOVE)) {
  }
}

std::vector<TraceEventRecord> FindEvents(const std::vector<TraceEventRecord>& events,
                                         const std::string& name,
                                         TracePhase phase) {
  std::vector<TraceEventRecord> found;
  for (const TraceEventRecord& event : events) {
    if (event.name == name && event.phase == phase)
      found.push_back(event);
  }
  return found;
}

// ---- Shared behaviour of both pumps ----

struct PumpKind {
  const char* name;
  MessagePumpType type;
};
const PumpKind kPumpKinds[] = {{"UI", MessagePumpType::kUi}, {"IO", MessagePumpType::kIo}};

TEST(MessagePumpWinTest, GetSleepTimeoutMsRoundsUpAndClamps) {
  const TimeTicks now = TimeTicks() + TimeDelta::Seconds(1000);
  struct Case {
    const char* what;
    TimeTicks run_time;
    DWORD expected;
  };
  const Case kCases[] = {
      {"maximum", TimeTicks::Max(), winsys::INFINITE},
      {"1,500 us", now + TimeDelta::Microseconds(1500), 2},
      {"1 us", now + TimeDelta::Microseconds(1), 1},
      {"1 ms", now + TimeDelta::Milliseconds(1), 1},
      {"now", now, 0},
      {"past", now - TimeDelta::Milliseconds(5), 0},
      {"minimum", TimeTicks::Min(), 0},
      {"49 days", now + TimeDelta::Days(49), 4'233'600'000u},
      {"2^32 - 2 ms", now + TimeDelta::Milliseconds(4'294'967'294), 4'294'967'294u},
      {"2^32 - 2 ms and 1 us",
       now + TimeDelta::Milliseconds(4'294'967'294) + TimeDelta::Microseconds(1), winsys::INFINITE},
      {"2^32 ms", now + TimeDelta::Milliseconds(int64_t{1} << 32), winsys::INFINITE},
      {"50 days", now + TimeDelta::Days(50), winsys::INFINITE},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, GetSleepTimeoutMs(c.run_time, now)) << c.what;

  // Without a recent now the clock is read.
  const DWORD from_clock =
      GetSleepTimeoutMs(TimeTicks::Now() + TimeDelta::Seconds(10), TimeTicks());
  EXPECT_LE(from_clock, 10'000u);
  EXPECT_GT(from_clock, 9'000u);
}

TEST(MessagePumpWinTest, CreateMakesTheWindowsPumps) {
  EXPECT_NE(nullptr,
            dynamic_cast<MessagePumpForUI*>(MessagePump::Create(MessagePumpType::kUi).get()));
  EXPECT_NE(nullptr,
            dynamic_cast<MessagePumpForIO*>(MessagePump::Create(MessagePumpType::kIo).get()));
}

TEST(MessagePumpWinTest, ImmediateWorkSkipsIdleWorkAndWaiting) {
  for (const PumpKind& kind : kPumpKinds) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<MessagePump> pump = MessagePump::Create(kind.type);
    TestDelegate delegate(pump.get());
    delegate.AddAnswer(Immediate());
    delegate.AddAnswer(Immediate());
    delegate.AddQuit();
    pump->Run(&delegate);
    EXPECT_EQ((Events{"DoWork", "DoWork", "DoWork"}), delegate.events());
  }
}

TEST(MessagePumpWinTest, PastRunTimeDoesNotWait) {
  struct Case {
    const char* name;
    MessagePumpType type;
    Events expected;
  };
  // The UI pump returns before waiting; the IO pump polls its port once.
  const Case kCases[] = {
      {"UI", MessagePumpType::kUi, {"DoWork", "DoIdleWork", "DoWork"}},
      {"IO", MessagePumpType::kIo, {"DoWork", "DoIdleWork", "WillWait", "DoWork"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MessagePump> pump = MessagePump::Create(c.type);
    TestDelegate delegate(pump.get());
    delegate.AddAnswer(After(TimeDelta::Milliseconds(-10)));
    delegate.AddQuit();
    pump->Run(&delegate);
    EXPECT_EQ(c.expected, delegate.events());
  }
}

TEST(MessagePumpWinTest, DelayedRunTimeIsWaitedFor) {
  for (const PumpKind& kind : kPumpKinds) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<MessagePump> pump = MessagePump::Create(kind.type);
    TestDelegate delegate(pump.get());
    const TimeTicks start = TimeTicks::Now();
    TimeTicks woken;
    delegate.AddAnswer(After(TimeDelta::Milliseconds(30)));
    delegate.AddStep([&] {
      woken = TimeTicks::Now();
      pump->Quit();
      return Never();
    });
    pump->Run(&delegate);
    EXPECT_GE(woken - start, TimeDelta::Milliseconds(30));
    EXPECT_EQ((Events{"DoWork", "DoIdleWork", "WillWait", "DoWork"}), delegate.events());
  }
}

// A run time beyond the 32-bit millisecond range waits without limit, until
// another thread schedules work.
TEST(MessagePumpWinTest, FarRunTimeWaitsUntilWorkIsScheduled) {
  for (const PumpKind& kind : kPumpKinds) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<MessagePump> pump = MessagePump::Create(kind.type);
    TestDelegate delegate(pump.get());
    const TimeTicks start = TimeTicks::Now();
    TimeTicks woken;
    std::thread waker;
    delegate.AddStep([&] {
      waker = std::thread([&] {
        PlatformThread::Sleep(TimeDelta::Milliseconds(40));
        pump->ScheduleWork();
      });
      return After(TimeDelta::Days(50));
    });
    delegate.AddStep([&] {
      woken = TimeTicks::Now();
      pump->Quit();
      return Never();
    });
    pump->Run(&delegate);
    waker.join();
    EXPECT_GE(woken - start, TimeDelta::Milliseconds(40));
    EXPECT_EQ((Events{"DoWork", "DoIdleWork", "WillWait", "DoWork"}), delegate.events());
  }
}

TEST(MessagePumpWinTest, QuitInNestedRunLeavesTheOuterRunRunning) {
  for (const PumpKind& kind : kPumpKinds) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<MessagePump> pump = MessagePump::Create(kind.type);
    TestDelegate delegate(pump.get());
    delegate.AddStep([&] {
      pump->Run(&delegate);
      delegate.Note("nested Run returned");
      return Immediate();
    });
    delegate.AddStep([&] {
      pump->Quit();
      return Immediate();
    });
    delegate.AddAnswer(Immediate());
    delegate.AddQuit();
    pump->Run(&delegate);
    EXPECT_EQ((Events{"DoWork", "DoWork", "nested Run returned", "DoWork", "DoWork"}),
              delegate.events());
    // Quit outside Run changes nothing.
    pump->Quit();
  }
}

// ---- MessagePumpForUI ----

class RecordingObserver : public MessagePumpForUI::Observer {
 public:
  void BeforeDispatch(const MSG& msg) override {
    seen.push_back("before " + std::to_string(msg.message));
  }
  void AfterDispatch(const MSG& msg) override {
    seen.push_back("after " + std::to_string(msg.message));
  }
  std::vector<std::string> seen;
};

class MessagePumpForUITest : public testing::Test {
 protected:
  void TearDown() override { DrainQueue(); }

  HWND window() const { return pump_.message_window_for_testing(); }
  winsys::UINT_PTR timer_id() const { return reinterpret_cast<winsys::UINT_PTR>(&pump_); }
  // The pump's window timer: its period, or nothing when none is set.
  std::optional<winsys::UINT> TimerPeriod(DWORD* times_set = nullptr) {
    winsys::UINT period = 0;
    DWORD set = 0;
    if (!winsys::GetTimerStateForTesting(window(), timer_id(), &period, &set))
      return std::nullopt;
    if (times_set)
      *times_set = set;
    return period;
  }

  MessagePumpForUI pump_;
  TestDelegate delegate_{&pump_};
};

TEST_F(MessagePumpForUITest, ScheduleWorkBurstPostsOneWorkMessage) {
  delegate_.AddStep([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i)
          pump_.ScheduleWork();
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(1, TakeWorkMessages(window()));
    // Put it back for the pump to take.
    EXPECT_TRUE(winsys::PostMessageW(window(), MessagePumpForUI::kMsgHaveWork, 0, 0));
    return Never();
  });
  delegate_.AddStep([&] {
    // The pump took the work message: the next ScheduleWork posts again,
    // the one after does not.
    pump_.ScheduleWork();
    pump_.ScheduleWork();
    EXPECT_EQ(1, TakeWorkMessages(window()));
    pump_.Quit();
    return Never();
  });
  pump_.Run(&delegate_);
  EXPECT_EQ((Events{"DoWork", "DoIdleWork", "WillWait", "DoWork"}), delegate_.events());
}

TEST_F(MessagePumpForUITest, WorkMessageOutsideRunOnlyClearsTheFlag) {
  pump_.ScheduleWork();
  bool done = false;
  MSG msg;
  while (winsys::PeekMessageW(&msg, nullptr, 0, 0, winsys::PM_REMOVE))
    winsys::DispatchMessageW(&msg);
  EXPECT_FALSE(RunNativeLoop(done = true));
  pump_.ScheduleWork();
  pump_.ScheduleWork();
  EXPECT_EQ(1, TakeWorkMessages(window()));
  EXPECT_TRUE(delegate_.events().empty());
}

TEST_F(MessagePumpForUITest, FailedPostClearsTheFlagAndIsTraced) {
  // Fill the thread's queue to its bound.
  for (size_t i = 0; i < winsys::kPostedMessageLimit; ++i)
    ASSERT_TRUE(winsys::PostMessageW(nullptr, winsys::WM_USER + 50, 0, 0));
  ScopedTraceRecording recording("base");
  pump_.ScheduleWork();
  EXPECT_EQ(1u, FindEvents(recording.GetEvents(), "Trovik.MessageLoopProblem.MESSAGE_POST_ERROR",
                           TracePhase::kInstant)
                    .size());
  MSG msg;
  ASSERT_TRUE(winsys::PeekMessageW(&msg, nullptr, 0, 0, winsys::PM_REMOVE));
  // The flag was cleared, so the next call posts.
  pump_.ScheduleWork();
  EXPECT_EQ(1, TakeWorkMessages(window()));
}

TEST_F(MessagePumpForUITest, SentMessageWakesThePumpAndIsAnswered) {
  std::thread sender;
  std::atomic<winsys::LRESULT> answer{-1};
  delegate_.AddStep([&] {
    sender = std::thread([&] {
      PlatformThread::Sleep(TimeDelta::Milliseconds(20));
      answer = winsys::SendMessageW(window(), winsys::WM_USER + 7, 0, 0);
    });
    return Never();
  });
  // The sent message was run by the pump's peek: more work is plausible,
  // so the next pass skips idle work.
  delegate_.AddAnswer(Never());
  delegate_.AddStep([&] {
    sender.join();
    pump_.Quit();
    return Never();
  });
  pump_.Run(&delegate_);
  EXPECT_EQ(0, answer);
  EXPECT_EQ((Events{"DoWork", "DoIdleWork", "WillWait", "DoWork", "DoWork"}), delegate_.events());
}

TEST_F(MessagePumpForUITest, DispatchIsObservedAndTracedAndStaleTimerIgnored) {
  RecordingObserver observer;
  pump_.AddObserver(&observer);
  ScopedTraceRecording recording("base,toplevel");
  delegate_.AddStep([&] {
    // A WM_TIMER of the pump while no native timer is installed is stale:
    // dispatching it must not run DoWork.
    EXPECT_TRUE(winsys::PostMessageW(window(), winsys::WM_TIMER, timer_id(), 0));
    return Immediate();
  });
  delegate_.AddQuit();
  pump_.Run(&delegate_);
  pump_.RemoveObserver(&observer);

  EXPECT_EQ((Events{"DoWork", "DoWork"}), delegate_.events());
  EXPECT_EQ((std::vector<std::string>{"before 275", "after 275"}), observer.seen);
  EXPECT_EQ(1, delegate_.before_native_work_count());
  const std::vector<TraceEventRecord> events = recording.GetEvents();
  const auto slices =
      FindEvents(events, "MessagePumpForUI DispatchMessage", TracePhase::kSliceBegin);
  ASSERT_EQ(1u, slices.size());
  EXPECT_STREQ("base,toplevel", slices[0].category);
  const trace_event::TraceArgValue* message = slices[0].FindArg("message");
  ASSERT_NE(nullptr, message);
  EXPECT_EQ(trace_event::TraceArgValue(uint64_t{winsys::WM_TIMER}), *message);
}

TEST_F(MessagePumpForUITest, OwnLoopTracesAndDropsWMQuit) {
  ScopedTraceRecording recording("base,disabled-by-default-base");
  delegate_.AddStep([] {
    winsys::PostQuitMessage(1);
    return Immediate();
  });
  delegate_.AddQuit();
  pump_.Run(&delegate_);
  EXPECT_EQ((Events{"DoWork", "DoWork"}), delegate_.events());
  const std::vector<TraceEventRecord> events = recording.GetEvents();
  EXPECT_EQ(1u, FindEvents(events, "Trovik.MessageLoopProblem.RECEIVED_WM_QUIT_ERROR",
                           TracePhase::kInstant)
                    .size());
  for (const char* slice : {"MessagePumpForUI::ProcessNextWindowsMessage GetQueueStatus",
                            "MessagePumpForUI::ProcessNextWindowsMessage PeekMessage"}) {
    const auto found = FindEvents(events, slice, TracePhase::kSliceBegin);
    ASSERT_FALSE(found.empty()) << slice;
    EXPECT_STREQ("disabled-by-default-base", found[0].category) << slice;
  }
  MSG msg;
  EXPECT_FALSE(winsys::PeekMessageW(&msg, nullptr, 0, 0, winsys::PM_NOREMOVE));
}

TEST_F(MessagePumpForUITest, WaitForWorkTraces) {
  ScopedTraceRecording recording("base");
  std::thread waker;
  // A time-out, then a wake-up by a work message.
  delegate_.AddAnswer(After(TimeDelta::Milliseconds(15)));
  delegate_.AddStep([&] {
    waker = std::thread([&] {
      PlatformThread::Sleep(TimeDelta::Milliseconds(20));
      pump_.ScheduleWork();
    });
    return Never();
  });
  delegate_.AddStep([&] {
    waker.join();
    pump_.Quit();
    return Never();
  });
  pump_.Run(&delegate_);
  const std::vector<TraceEventRecord> events = recording.GetEvents();
  const auto spurious =
      FindEvents(events, "MessagePumpForUI::WaitForWork Spurious Wakeup", TracePhase::kInstant);
  ASSERT_EQ(1u, spurious.size());
  const trace_event::TraceArgValue* reason = spurious[0].FindArg("reason");
  ASSERT_NE(nullptr, reason);
  EXPECT_EQ(trace_event::TraceArgValue(uint64_t{winsys::WAIT_TIMEOUT}), *reason);
  for (const char* slice :
       {"MessagePumpForUI::WaitForWork GetQueueStatus", "MessagePumpForUI::WaitForWork PeekMessage",
        "MessagePumpForUI::ProcessPumpReplacementMessage PeekMessage"}) {
    EXPECT_EQ(1u, FindEvents(events, slice, TracePhase::kSliceBegin).size()) << slice;
  }
  EXPECT_EQ(
      (Events{"DoWork", "DoIdleWork", "WillWait", "DoWork", "DoIdleWork", "WillWait", "DoWork"}),
      delegate_.events());
}

// Inside a native loop the work message runs DoWork; a 3 ms delay arms a
// 10 ms window timer, whose WM_TIMER runs DoWork again no sooner.
TEST_F(MessagePumpForUITest, NativeLoopRunsWorkThroughWorkMessageAndTimer) {
  bool done = false;
  TimeTicks armed;
  TimeTicks fired;
  delegate_.AddStep([&] {
    pump_.ScheduleWork();
    EXPECT_FALSE(RunNativeLoop(done));
    return Immediate();
  });
  delegate_.AddStep([&] {
    armed = TimeTicks::Now();
    return After(TimeDelta::Milliseconds(3));
  });
  delegate_.AddStep([&] {
    fired = TimeTicks::Now();
    // The timer handler killed the timer before DoWork.
    EXPECT_FALSE(TimerPeriod());
    done = true;
    return Never();
  });
  delegate_.AddQuit();
  pump_.Run(&delegate_);
  EXPECT_GE(fired - armed, TimeDelta::Milliseconds(10));
  EXPECT_EQ((Events{"DoWork", "DoWork", "WillWait", "DoWork", "WillWait", "DoWork"}),
            delegate_.events());
}

TEST_F(MessagePumpForUITest, NativeTimerArmingAndRemovalAfterDoWork) {
  bool done = false;
  delegate_.AddStep([&] {
    pump_.ScheduleWork();
    EXPECT_FALSE(RunNativeLoop(done));
    // Left armed by the native loop...
    EXPECT_TRUE(TimerPeriod());
    return Immediate();
  });
  delegate_.AddStep([&] {
    // Called from the work message inside the native loop: a thread
    // controller's ScheduleDelayedWork arms the timer here.
    const NextWorkInfo three_ms = After(TimeDelta::Milliseconds(3));
    DWORD times_set = 0;
    pump_.ScheduleDelayedWork(three_ms);
    EXPECT_EQ(10u, TimerPeriod(&times_set));
    EXPECT_EQ(1u, times_set);
    // The same run time again is not armed again.
    pump_.ScheduleDelayedWork(three_ms);
    EXPECT_EQ(10u, TimerPeriod(&times_set));
    EXPECT_EQ(1u, times_set);
    // A new run time re-arms it.
    pump_.ScheduleDelayedWork(After(TimeDelta::Milliseconds(5000)));
    EXPECT_EQ(5000u, TimerPeriod(&times_set));
    EXPECT_EQ(2u, times_set);
    // No delayed work arms nothing.
    pump_.ScheduleDelayedWork(Never());
    EXPECT_EQ(2u, times_set);
    EXPECT_EQ(0, TakeWorkMessages(window()));
    // Work already due posts a work message instead of arming...
    pump_.ScheduleDelayedWork(After(TimeDelta()));
    EXPECT_EQ(1, TakeWorkMessages(window()));
    TimerPeriod(&times_set);
    EXPECT_EQ(2u, times_set);
    // ...and while it is pending, nothing is armed.
    pump_.ScheduleDelayedWork(After(TimeDelta::Milliseconds(7000)));
    EXPECT_EQ(5000u, TimerPeriod(&times_set));
    EXPECT_TRUE(winsys::PostMessageW(window(), MessagePumpForUI::kMsgHaveWork, 0, 0));
    done = true;
    return Never();
  });
  delegate_.AddStep([&] {
    // ...and removed once the pump's own loop ran DoWork.
    EXPECT_FALSE(TimerPeriod());
    pump_.Quit();
    return Never();
  });
  pump_.Run(&delegate_);
  EXPECT_EQ((Events{"DoWork", "DoWork", "WillWait", "DoWork"}), delegate_.events());
}

TEST_F(MessagePumpForUITest, WMQuitInPlaceOfTheWorkMessageIsRepostedWithoutWork) {
  bool done = false;
  delegate_.AddStep([&] {
    pump_.ScheduleWork();
    winsys::PostQuitMessage(5);
    // The native loop takes the work message first (posted messages come
    // before WM_QUIT); the pump takes WM_QUIT in its place and posts it
    // again, which ends the native loop.
    EXPECT_EQ(5, RunNativeLoop(done));
    EXPECT_EQ(0, TakeWorkMessages(window()));
    return Immediate();
  });
  delegate_.AddAnswer(Never());
  delegate_.AddQuit();
  pump_.Run(&delegate_);
  EXPECT_EQ((Events{"DoWork", "DoWork", "WillWait", "DoWork"}), delegate_.events());
}

// The message after the work message is handled in its place, with a new
// work message posted first so that the thread's tasks keep running.
TEST_F(MessagePumpForUITest, ReplacementMessageIsDispatchedAfterPostingWork) {
  RecordingObserver observer;
  pump_.AddObserver(&observer);
  bool done = false;
  delegate_.AddStep([&] {
    pump_.ScheduleWork();
    EXPECT_TRUE(winsys::PostMessageW(window(), winsys::WM_USER + 9, 0, 0));
    EXPECT_FALSE(RunNativeLoop(done));
    return Immediate();
  });
  delegate_.AddStep([&] {
    // The replacement message was dispatched before this DoWork, and a new
    // work message is pending.
    EXPECT_EQ(1, TakeWorkMessages(window()));
    EXPECT_TRUE(winsys::PostMessageW(window(), MessagePumpForUI::kMsgHaveWork, 0, 0));
    done = true;
    return Never();
  });
  delegate_.AddQuit();
  pump_.Run(&delegate_);
  pump_.RemoveObserver(&observer);
  EXPECT_EQ((std::vector<std::string>{"before 1033", "after 1033"}), observer.seen);
  EXPECT_EQ((Events{"DoWork", "DoWork", "WillWait", "DoWork"}), delegate_.events());
}

// ---- MessagePumpForIO ----

class RecordingHandler : public MessagePumpForIO::IOHandler {
 public:
  struct Completion {
    OVERLAPPED* context;
    DWORD bytes;
    DWORD error;
    bool operator==(const Completion&) const = default;
  };

  void OnIOCompleted(OVERLAPPED* context, DWORD bytes_transfered, DWORD error) override {
    completions.push_back({context, bytes_transfered, error});
  }

  ULONG_PTR key() {
    return reinterpret_cast<ULONG_PTR>(static_cast<MessagePumpForIO::IOHandler*>(this));
  }

  std::vector<Completion> completions;
};

OVERLAPPED* FakeOverlapped(uintptr_t value) {
  return reinterpret_cast<OVERLAPPED*>(value);
}

class MessagePumpForIOTest : public testing::Test {
 protected:
  // Takes the pump's own wake-up packets from the port.
  int TakeWakeUpPackets() {
    int count = 0;
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    while (winsys::GetQueuedCompletionStatus(pump_.port(), &bytes, &key, &overlapped, 0)) {
      EXPECT_EQ(reinterpret_cast<ULONG_PTR>(&pump_), key);
      ++count;
    }
    return count;
  }

  MessagePumpForIO pump_;
  TestDelegate delegate_{&pump_};
};

TEST_F(MessagePumpForIOTest, ScheduleWorkBurstPostsOnePacket) {
  delegate_.AddStep([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i)
          pump_.ScheduleWork();
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(1, TakeWakeUpPackets());
    EXPECT_TRUE(winsys::PostQueuedCompletionStatus(pump_.port(), 0,
                                                   reinterpret_cast<ULONG_PTR>(&pump_),
                                                   reinterpret_cast<OVERLAPPED*>(&pump_)));
    return Never();
  });
  delegate_.AddStep([&] {
    pump_.ScheduleWork();
    pump_.ScheduleWork();
    EXPECT_EQ(1, TakeWakeUpPackets());
    pump_.Quit();
    return Never();
  });
  pump_.Run(&delegate_);
  // The wake-up packet was taken by the poll right after DoWork.
  EXPECT_EQ((Events{"DoWork", "DoWork"}), delegate_.events());
}

TEST_F(MessagePumpForIOTest, PacketsGoToTheirHandler) {
  RecordingHandler handler;
  ScopedTraceRecording recording("base,toplevel");
  delegate_.AddStep([&] {
    EXPECT_TRUE(
        winsys::PostQueuedCompletionStatus(pump_.port(), 42, handler.key(), FakeOverlapped(0x100)));
    EXPECT_TRUE(winsys::PostCompletionPacket(pump_.port(), 7, handler.key(), FakeOverlapped(0x200),
                                             winsys::ERROR_HANDLE_EOF));
    return Never();
  });
  delegate_.AddAnswer(Never());
  delegate_.AddQuit();
  pump_.Run(&delegate_);
  // A failed I/O reports its error and no bytes.
  EXPECT_EQ(
      (std::vector<RecordingHandler::Completion>{
          {FakeOverlapped(0x100), 42, 0}, {FakeOverlapped(0x200), 0, winsys::ERROR_HANDLE_EOF}}),
      handler.completions);
  EXPECT_EQ((Events{"DoWork", "DoWork", "DoWork"}), delegate_.events());
  EXPECT_EQ(2, delegate_.before_native_work_count());
  const auto slices =
      FindEvents(recording.GetEvents(), "IOHandler::OnIOCompleted", TracePhase::kSliceBegin);
  ASSERT_EQ(2u, slices.size());
  EXPECT_STREQ("base,toplevel", slices[0].category);
}

TEST_F(MessagePumpForIOTest, PacketFromAnotherThreadEndsTheWait) {
  RecordingHandler handler;
  std::thread poster;
  delegate_.AddStep([&] {
    poster = std::thread([&] {
      PlatformThread::Sleep(TimeDelta::Milliseconds(20));
      EXPECT_TRUE(winsys::PostQueuedCompletionStatus(pump_.port(), 3, handler.key(),
                                                     FakeOverlapped(0x300)));
    });
    return Never();
  });
  delegate_.AddStep([&] {
    poster.join();
    pump_.Quit();
    return Never();
  });
  pump_.Run(&delegate_);
  EXPECT_EQ((std::vector<RecordingHandler::Completion>{{FakeOverlapped(0x300), 3, 0}}),
            handler.completions);
  EXPECT_EQ((Events{"DoWork", "DoIdleWork", "WillWait", "DoWork"}), delegate_.events());
}

TEST(MessagePumpForIOCreateTest, FailedPortLeavesTheErrorAndPostsFail) {
  // The sanitizers' type checks read memory through a pipe the first time
  // they meet a type: let them meet the pump while descriptors are free.
  { MessagePumpForIO warm_up; }
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
  winsys::SetLastError(0);
  std::optional<MessagePumpForIO> pump;
  pump.emplace();
  const DWORD error = winsys::GetLastError();
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));

  EXPECT_EQ(nullptr, pump->port());
  EXPECT_EQ(winsys::ErrorFromErrno(EMFILE), error);
  ScopedTraceRecording recording("base");
  // Each failed post clears the flag, so each call tries again.
  pump->ScheduleWork();
  pump->ScheduleWork();
  EXPECT_EQ(2u, FindEvents(recording.GetEvents(), "Trovik.MessageLoopProblem.COMPLETION_POST_ERROR",
                           TracePhase::kInstant)
                    .size());
}

}  // namespace
}  // namespace base
