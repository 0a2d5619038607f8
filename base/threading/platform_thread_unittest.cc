/*
 * Tests PlatformThread by running small lambdas through FunctionDelegate on threads that Create
 * starts and Join waits for, so each check runs inside a known thread. Priority tests compare the
 * platform priority, background mode and throttling seen inside those threads with each
 * ThreadType, and use a fresh thread per change so one case cannot leak into the next. Other tests
 * check Sleep against the monotonic clock and signals, handle counts around Create,
 * CreateNonJoinable and Join, the two scoped priority classes with their trace slices, and
 * ThreadIdNameManager's per-thread names, including what it reports on unknown removals.
 */
#include "base/threading/platform_thread.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "base/logging/test_log_capture.h"
#include "base/threading/recording_blocking_observer.h"
#include "base/threading/thread_id_name_manager.h"
#include "base/threading/thread_local_storage.h"
#include "base/trace_event/trace_recorder.h"
#include "gtest/gtest.h"
#include "winsys/sync/thread.h"

namespace base {
namespace {

// Uses the same clock as Sleep, so a measured gap compares directly with the requested duration;
// for example, 2 s and 5,000 ns gives 2,000,005 us.
int64_t MonotonicMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

// Does nothing, but installing it makes SIGUSR1 interrupt a blocking call instead of ending the
// process.
void IgnoreSignal(int) {}

// A delegate that runs a function.
class FunctionDelegate : public PlatformThread::Delegate {
 public:
  // Owns the body; the delegate must outlive the thread's work.
  explicit FunctionDelegate(std::function<void()> body) : body_(std::move(body)) {}
  void ThreadMain() override { body_(); }

 private:
  std::function<void()> body_;
};

// Runs `body` on a thread started by PlatformThread::Create and joins it.
void RunOnPlatformThread(std::function<void()> body, ThreadType type = ThreadType::kDefault) {
  // The delegate lives on this frame until Join returns, which is after ThreadMain has finished.
  FunctionDelegate delegate(std::move(body));
  PlatformThreadHandle handle;
  // In a void helper, ASSERT returns only from the helper, so a failed Create skips Join while the
  // calling test goes on.
  ASSERT_TRUE(PlatformThread::Create(0, &delegate, &handle, type));
  ASSERT_FALSE(handle.is_null());
  PlatformThread::Join(handle);
}

// What a thread's platform priority looks like.
struct PrioritySnapshot {
  int priority;
  bool background;
  // True when any power-throttling bit is set.
  bool throttled;
};

// Reads the calling thread, so it must run inside the thread being checked.
PrioritySnapshot TakeSnapshot() {
  const winsys::HANDLE self = winsys::GetCurrentThread();
  winsys::THREAD_POWER_THROTTLING_STATE state = {};
  winsys::GetThreadInformation(self, winsys::ThreadPowerThrottling, &state, sizeof(state));
  return {winsys::GetThreadPriority(self), winsys::IsThreadInBackgroundModeForTesting(self),
          state.StateMask != 0};
}

TEST(PlatformThreadTest, SleepLastsAtLeastTheDuration) {
  // A duration under a millisecond, exactly one millisecond, and 12345 us = 12 ms + 345 us, which
  // exercises the nanosecond part of the deadline.
  const TimeDelta kDurations[] = {TimeDelta::Microseconds(1), TimeDelta::Milliseconds(1),
                                  TimeDelta::Microseconds(12345)};
  for (TimeDelta duration : kDurations) {
    const int64_t start = MonotonicMicroseconds();
    PlatformThread::Sleep(duration);
    EXPECT_GE(MonotonicMicroseconds() - start, duration.InMicroseconds())
        << duration.InMicroseconds() << " us";
  }
}

TEST(PlatformThreadTest, SleepResumesAfterSignals) {
  // A handler without SA_RESTART makes the sleep see EINTR.
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = &IgnoreSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));

  // 150 ms leaves room for many signals at the 5 ms interval below while the thread sleeps.
  constexpr int64_t kSleepMicroseconds = 150000;
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  int64_t slept = 0;
  std::thread sleeper([&] {
    started = true;
    const int64_t start = MonotonicMicroseconds();
    PlatformThread::Sleep(TimeDelta::Microseconds(kSleepMicroseconds));
    slept = MonotonicMicroseconds() - start;
    done = true;
  });
  // Signals start only once the sleeper runs and keep coming until it reports done, so they can
  // land during the sleep.
  while (!started)
    PlatformThread::YieldCurrentThread();
  while (!done) {
    pthread_kill(sleeper.native_handle(), SIGUSR1);
    PlatformThread::Sleep(TimeDelta::Milliseconds(5));
  }
  sleeper.join();
  // Restores the earlier SIGUSR1 action for later tests.
  sigaction(SIGUSR1, &previous, nullptr);
  // The elapsed time must still reach the full duration despite the interruptions.
  EXPECT_GE(slept, kSleepMicroseconds);
}

TEST(PlatformThreadTest, CreateRunsTheDelegateOnANewThreadAndJoinWaitsForIt) {
  // Baseline count: afterwards both the handle from Create and the thread's duplicated registry
  // handle must be closed again.
  const int open_handles = winsys::GetOpenHandleCountForTesting();
  std::atomic<bool> go{false};
  std::atomic<bool> finished{false};
  PlatformThreadId id = 0;
  FunctionDelegate delegate([&] {
    id = PlatformThread::CurrentId();
    // Holds the thread inside ThreadMain until Create has returned, so Join is waiting on a thread
    // that is still running.
    while (!go)
      PlatformThread::YieldCurrentThread();
    finished = true;
  });
  PlatformThreadHandle handle;
  ASSERT_TRUE(PlatformThread::Create(0, &delegate, &handle));
  go = true;
  PlatformThread::Join(handle);
  EXPECT_TRUE(finished);
  // An id of 0 would mean the body never ran.
  EXPECT_NE(0u, id);
  EXPECT_NE(PlatformThread::CurrentId(), id);
  // The joined handle and the thread's own registry handle are closed.
  EXPECT_EQ(open_handles, winsys::GetOpenHandleCountForTesting());
}

TEST(PlatformThreadTest, NonJoinableThreadRunsAlone) {
  const int open_handles = winsys::GetOpenHandleCountForTesting();
  // A manual-reset event that starts unsignaled; the thread signals it.
  winsys::HANDLE done = winsys::CreateEventW(nullptr, 1, 0, nullptr);
  FunctionDelegate delegate([&] { winsys::SetEvent(done); });
  ASSERT_TRUE(PlatformThread::CreateNonJoinable(0, &delegate));
  EXPECT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(done, winsys::INFINITE));
  winsys::CloseHandle(done);
  // The creator's handle was closed at once; the thread's own one goes when
  // it ends.
  while (winsys::GetOpenHandleCountForTesting() != open_handles)
    PlatformThread::YieldCurrentThread();
}

TEST(PlatformThreadTest, StackSizeIsTheWholeStack) {
  size_t size = 0;
  FunctionDelegate delegate([&] {
    pthread_attr_t attr;
    // Reads the running thread's own stack, whose size must equal the requested reservation
    // exactly.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  });
  PlatformThreadHandle handle;
  ASSERT_TRUE(PlatformThread::Create(size_t{1} << 20, &delegate, &handle));
  PlatformThread::Join(handle);
  EXPECT_EQ(size_t{1} << 20, size);
}

TEST(PlatformThreadDeathTest, OutOfMemoryEndsTheProcess) {
  // EXPECT_EXIT runs Create in a child process, so ending the process does not end the test
  // binary.
  FunctionDelegate delegate([] {});
  PlatformThreadHandle handle;
  // More stack than the address space holds.
  EXPECT_EXIT(PlatformThread::Create(size_t{1} << 50, &delegate, &handle),
              testing::ExitedWithCode(0x08), "");
}

TEST(PlatformThreadTest, JoinIsABlockingCall) {
  // Records each blocking-call start and end as text.
  test::RecordingBlockingObserver observer;
  {
    test::ScopedBlockingObserver scoped_observer(&observer);
    // Even an empty body makes Join enter exactly one blocking scope.
    RunOnPlatformThread([] {});
  }
  EXPECT_EQ("start(may),end,", observer.log);
}

TEST(PlatformThreadTest, ThreadTypesMapToPlatformPriorities) {
  struct Case {
    ThreadType type;
    PrioritySnapshot expected;
    ThreadType read_back;
  };
  // read_back merges kEfficient into kDefault and kAboveNormal into kHigh, because each pair
  // shares a platform priority.
  const Case kCases[] = {
      {ThreadType::kBackground,
       {winsys::THREAD_PRIORITY_LOWEST, true, true},
       ThreadType::kBackground},
      {ThreadType::kUtility,
       {winsys::THREAD_PRIORITY_BELOW_NORMAL, false, true},
       ThreadType::kUtility},
      {ThreadType::kEfficient, {winsys::THREAD_PRIORITY_NORMAL, false, true}, ThreadType::kDefault},
      {ThreadType::kDefault, {winsys::THREAD_PRIORITY_NORMAL, false, false}, ThreadType::kDefault},
      {ThreadType::kAboveNormal,
       {winsys::THREAD_PRIORITY_ABOVE_NORMAL, false, false},
       ThreadType::kHigh},
      {ThreadType::kHigh, {winsys::THREAD_PRIORITY_ABOVE_NORMAL, false, false}, ThreadType::kHigh},
      {ThreadType::kTimeCritical,
       {winsys::THREAD_PRIORITY_TIME_CRITICAL, false, false},
       ThreadType::kTimeCritical},
  };
  // All 49 ordered pairs, including each type to itself, so every move into and out of background
  // mode and throttling is covered.
  for (const Case& from : kCases) {
    for (const Case& to : kCases) {
      const std::string label = std::to_string(static_cast<int>(from.type)) + " -> " +
                                std::to_string(static_cast<int>(to.type));
      // Every change on a fresh thread: raising priority may not be allowed
      // back at the system level, which the records do not depend on.
      RunOnPlatformThread([&] {
        PlatformThread::SetCurrentThreadType(from.type);
        // Passes kIo to show the pump type does not change the outcome.
        PlatformThread::SetCurrentThreadType(to.type, MessagePumpType::kIo);
        const PrioritySnapshot snapshot = TakeSnapshot();
        EXPECT_EQ(to.expected.priority, snapshot.priority) << label;
        EXPECT_EQ(to.expected.background, snapshot.background) << label;
        EXPECT_EQ(to.expected.throttled, snapshot.throttled) << label;
        EXPECT_EQ(to.type, PlatformThread::GetRecordedThreadType()) << label;
        EXPECT_EQ(to.read_back, PlatformThread::GetCurrentThreadType()) << label;
      });
    }
  }
}

TEST(PlatformThreadTest, ThreadTypeAppliesBeforeThreadMain) {
  struct Case {
    ThreadType type;
    PrioritySnapshot expected;
  };
  const Case kCases[] = {
      // The default type does not touch the priority at start.
      {ThreadType::kDefault, {winsys::THREAD_PRIORITY_NORMAL, false, false}},
      {ThreadType::kBackground, {winsys::THREAD_PRIORITY_LOWEST, true, true}},
      {ThreadType::kUtility, {winsys::THREAD_PRIORITY_BELOW_NORMAL, false, true}},
  };
  for (const Case& c : kCases) {
    PrioritySnapshot snapshot = {};
    // Seeded with a type no case uses, so a body that never ran fails the check.
    ThreadType recorded = ThreadType::kTimeCritical;
    RunOnPlatformThread(
        [&] {
          snapshot = TakeSnapshot();
          recorded = PlatformThread::GetRecordedThreadType();
        },
        c.type);
    const int type = static_cast<int>(c.type);
    EXPECT_EQ(c.expected.priority, snapshot.priority) << type;
    EXPECT_EQ(c.expected.background, snapshot.background) << type;
    EXPECT_EQ(c.expected.throttled, snapshot.throttled) << type;
    EXPECT_EQ(c.type, recorded) << type;
  }
}

// The thread's priority as its per-thread cleanup sees it, after ThreadMain.
std::atomic<int> g_priority_at_exit{-100};
// Runs as the TLS slot's destructor at thread exit, after ThreadFunc has returned.
void RecordPriorityAtExit(void*) {
  g_priority_at_exit = winsys::GetThreadPriority(winsys::GetCurrentThread());
}

TEST(PlatformThreadTest, ThreadEndsAtNormalPriority) {
  // Static, so the exit callback is registered once for all cases.
  static TlsSlot slot(&RecordPriorityAtExit);
  struct Case {
    ThreadType lowered_to;
    ThreadType raised_to;
  };
  // Only kTimeCritical keeps its priority, because ThreadFunc resets only negative priorities such
  // as below-normal and lowest.
  const Case kCases[] = {
      {ThreadType::kUtility, ThreadType::kUtility},
      {ThreadType::kBackground, ThreadType::kBackground},
      // Raised threads keep their priority to the end.
      {ThreadType::kTimeCritical, ThreadType::kTimeCritical},
  };
  for (const Case& c : kCases) {
    // Reset for each case so a value from an earlier thread cannot pass a later one.
    g_priority_at_exit = -100;
    RunOnPlatformThread([&] {
      PlatformThread::SetCurrentThreadType(c.lowered_to);
      // A non-null value makes the slot call RecordPriorityAtExit when the thread ends.
      slot.Set(&slot);
    });
    const int expected = c.raised_to == ThreadType::kTimeCritical
                             ? winsys::THREAD_PRIORITY_TIME_CRITICAL
                             : winsys::THREAD_PRIORITY_NORMAL;
    EXPECT_EQ(expected, g_priority_at_exit) << static_cast<int>(c.lowered_to);
  }
}

TEST(PlatformThreadDeathTest, TypeAboveTimeCriticalStops) {
  // One past each end of the enum's range.
  EXPECT_DEATH(PlatformThread::SetCurrentThreadType(static_cast<ThreadType>(7)), "");
  EXPECT_DEATH(PlatformThread::SetCurrentThreadType(static_cast<ThreadType>(-1)), "");
}

TEST(PlatformThreadTest, CurrentThreadTypeReadsThePlatformPriority) {
  struct Case {
    int priority;
    ThreadType type;
  };
  // Idle and lowest both lie below below-normal and read back as kBackground.
  const Case kCases[] = {
      {winsys::THREAD_PRIORITY_IDLE, ThreadType::kBackground},
      {winsys::THREAD_PRIORITY_LOWEST, ThreadType::kBackground},
      {winsys::THREAD_PRIORITY_BELOW_NORMAL, ThreadType::kUtility},
      {winsys::THREAD_PRIORITY_NORMAL, ThreadType::kDefault},
      {winsys::THREAD_PRIORITY_ABOVE_NORMAL, ThreadType::kHigh},
      {winsys::THREAD_PRIORITY_HIGHEST, ThreadType::kHigh},
      {winsys::THREAD_PRIORITY_TIME_CRITICAL, ThreadType::kTimeCritical},
  };
  // One fresh thread for all cases: only the raw priority changes, so the recorded type stays
  // kDefault throughout.
  RunOnPlatformThread([&] {
    for (const Case& c : kCases) {
      ASSERT_TRUE(winsys::SetThreadPriority(winsys::GetCurrentThread(), c.priority));
      EXPECT_EQ(c.type, PlatformThread::GetCurrentThreadType()) << c.priority;
      // Reading back records nothing.
      EXPECT_EQ(ThreadType::kDefault, PlatformThread::GetRecordedThreadType()) << c.priority;
    }
  });
}

TEST(ScopedBoostPriorityTest, RaisesOnlyWhenBelowTheTarget) {
  struct Case {
    ThreadType start;
    ThreadType target;
    ThreadType during;
  };
  // A boost happens only when start is below target, as for kDefault to kHigh or kBackground to
  // kDefault. kTimeCritical with target kHigh, or kHigh with kHigh, is left alone.
  const Case kCases[] = {
      {ThreadType::kDefault, ThreadType::kHigh, ThreadType::kHigh},
      {ThreadType::kBackground, ThreadType::kDefault, ThreadType::kDefault},
      {ThreadType::kTimeCritical, ThreadType::kHigh, ThreadType::kTimeCritical},
      {ThreadType::kHigh, ThreadType::kHigh, ThreadType::kHigh},
  };
  for (const Case& c : kCases) {
    const std::string label = std::to_string(static_cast<int>(c.start)) + " boosted to " +
                              std::to_string(static_cast<int>(c.target));
    RunOnPlatformThread([&] {
      PlatformThread::SetCurrentThreadType(c.start);
      const PrioritySnapshot before = TakeSnapshot();
      {
        ScopedBoostPriority boost(c.target);
        EXPECT_EQ(c.during, PlatformThread::GetRecordedThreadType()) << label;
      }
      // Restoring goes through SetCurrentThreadType, so priority and background mode must match
      // the snapshot taken before the scope.
      EXPECT_EQ(c.start, PlatformThread::GetRecordedThreadType()) << label;
      const PrioritySnapshot after = TakeSnapshot();
      EXPECT_EQ(before.priority, after.priority) << label;
      EXPECT_EQ(before.background, after.background) << label;
    });
  }
}

TEST(ScopedMayLoadLibraryAtBackgroundPriorityTest, RaisesABackgroundThreadOnce) {
  // Captures "base"-category slices so the nesting of outer and inner slices can be checked after
  // the thread ends.
  trace_event::ScopedTraceRecording recording("base");
  RunOnPlatformThread(
      [] {
        std::atomic<bool> loaded{false};
        {
          // First use on a background thread with the flag clear: raised to kDefault and out of
          // background mode.
          ScopedMayLoadLibraryAtBackgroundPriority scope(FROM_HERE, &loaded);
          EXPECT_EQ(ThreadType::kDefault, PlatformThread::GetRecordedThreadType());
          EXPECT_FALSE(TakeSnapshot().background);
          EXPECT_FALSE(loaded);
        }
        // The type returns to background when the scope ends, and the flag is now set.
        EXPECT_EQ(ThreadType::kBackground, PlatformThread::GetRecordedThreadType());
        EXPECT_TRUE(TakeSnapshot().background);
        EXPECT_TRUE(loaded);
        {
          // With the flag set the type stays kBackground, and only an outer slice is recorded.
          ScopedMayLoadLibraryAtBackgroundPriority scope(FROM_HERE, &loaded);
          EXPECT_EQ(ThreadType::kBackground, PlatformThread::GetRecordedThreadType());
        }
        // Without a flag every use raises.
        {
          ScopedMayLoadLibraryAtBackgroundPriority scope(FROM_HERE, nullptr);
          EXPECT_EQ(ThreadType::kDefault, PlatformThread::GetRecordedThreadType());
        }
        EXPECT_EQ(ThreadType::kBackground, PlatformThread::GetRecordedThreadType());
      },
      ThreadType::kBackground);

  // Slices of the thread: the raising uses nest the inner slice.
  std::string sequence;
  for (const trace_event::TraceEventRecord& event : recording.GetEvents()) {
    // rfind at position 0 is a starts-with test, which matches both slice names.
    if (event.name.rfind("ScopedMayLoadLibraryAtBackgroundPriority", 0) != 0)
      continue;
    sequence += event.phase == trace_event::TracePhase::kSliceBegin ? "B:" : "E:";
    sequence += event.name == "ScopedMayLoadLibraryAtBackgroundPriority" ? "outer " : "inner ";
  }
  // Three scopes give three outer pairs; the first and third raised the thread and so hold an
  // inner pair, while the second did not.
  EXPECT_EQ("B:outer B:inner E:inner E:outer B:outer E:outer B:outer B:inner E:inner E:outer ",
            sequence);
}

TEST(ScopedMayLoadLibraryAtBackgroundPriorityTest, LeavesOtherTypesAlone) {
  RunOnPlatformThread(
      [] {
        std::atomic<bool> loaded{false};
        {
          // kUtility is not raised, yet the flag is still set when the scope ends.
          ScopedMayLoadLibraryAtBackgroundPriority scope(FROM_HERE, &loaded);
          EXPECT_EQ(ThreadType::kUtility, PlatformThread::GetRecordedThreadType());
        }
        EXPECT_TRUE(loaded);
      },
      ThreadType::kUtility);
}

TEST(ThreadNameTest, NamesAreRecordedPerThreadAndCutForTheSystem) {
  ThreadIdNameManager* manager = ThreadIdNameManager::GetInstance();
  // 26 characters, longer than the system thread name can hold.
  const std::string long_name = "ThreadPoolForegroundWorker";
  std::string seen_name;
  std::string registered_name;
  // Sized for the system name plus its terminator.
  char kernel_name[16] = {};
  RunOnPlatformThread([&] {
    EXPECT_STREQ("", PlatformThread::GetName());
    EXPECT_STREQ("", manager->GetNameForIdForTesting(PlatformThread::CurrentId()));
    PlatformThread::SetName(long_name.c_str());
    seen_name = PlatformThread::GetName();
    registered_name = manager->GetNameForIdForTesting(PlatformThread::CurrentId());
    pthread_getname_np(pthread_self(), kernel_name, sizeof(kernel_name));
  });
  EXPECT_EQ(long_name, seen_name);
  EXPECT_EQ(long_name, registered_name);
  // The first 15 characters of the name.
  EXPECT_STREQ("ThreadPoolForeg", kernel_name);
}

TEST(ThreadNameTest, RegistryFollowsTheThreadsLife) {
  ThreadIdNameManager* manager = ThreadIdNameManager::GetInstance();
  PlatformThreadId id = 0;
  RunOnPlatformThread([&] {
    id = PlatformThread::CurrentId();
    PlatformThread::SetName("RegistryWorker");
  });
  // Forgotten once the thread ended; the main-thread name is untouched.
  EXPECT_FALSE(manager->IsIdRegisteredForTesting(id));
  EXPECT_NE(id, manager->GetMainThreadIdForTesting());
}

TEST(ThreadNameTest, UnregisteredThreadSetsTheMainThreadName) {
  ThreadIdNameManager* manager = ThreadIdNameManager::GetInstance();
  PlatformThreadId id = 0;
  // A std::thread never runs ThreadFunc and so has no registry entry; its SetName updates the
  // main-thread name record with this thread's id.
  std::thread thread([&] {
    id = PlatformThread::CurrentId();
    PlatformThread::SetName("NotStartedHere");
  });
  thread.join();
  EXPECT_STREQ("NotStartedHere", manager->GetMainThreadNameForTesting());
  EXPECT_EQ(id, manager->GetMainThreadIdForTesting());
}

TEST(ThreadNameTest, NamesAreInternedOncePerText) {
  ThreadIdNameManager* manager = ThreadIdNameManager::GetInstance();
  // A text no earlier run of the test interned.
  static int run = 0;
  const std::string name = "InternedTwice" + std::to_string(++run);
  const size_t before = manager->InternedNameCountForTesting();
  const char* first = nullptr;
  const char* second = nullptr;
  RunOnPlatformThread([&] {
    PlatformThread::SetName(name.c_str());
    first = PlatformThread::GetName();
  });
  RunOnPlatformThread([&] {
    PlatformThread::SetName(name.c_str());
    second = PlatformThread::GetName();
  });
  // Only the first SetName adds an interned entry; the second reuses it.
  EXPECT_EQ(before + 1, manager->InternedNameCountForTesting());
  // The same text, still valid after both threads ended.
  EXPECT_EQ(first, second);
  EXPECT_EQ(name, first);
}

TEST(ThreadNameTest, RegisteredHandleCarriesTheName) {
  ThreadIdNameManager* manager = ThreadIdNameManager::GetInstance();
  const winsys::HANDLE handle = reinterpret_cast<winsys::HANDLE>(uintptr_t{0x5550});
  std::thread thread([&] {
    const PlatformThreadId id = PlatformThread::CurrentId();
    // Registers this thread by handle and id, so SetName finds its entry, which starts with the
    // empty name.
    manager->RegisterThread(handle, id);
    EXPECT_STREQ("", manager->GetNameForIdForTesting(id));
    manager->SetName("ByHandle");
    EXPECT_STREQ("ByHandle", manager->GetNameForIdForTesting(id));
    manager->RemoveName(handle, id);
    // After removal the id has no name at all, unlike the empty name of a thread that is
    // registered.
    EXPECT_EQ(nullptr, manager->GetNameForIdForTesting(id));
    EXPECT_FALSE(manager->IsIdRegisteredForTesting(id));
  });
  thread.join();
}

TEST(ThreadNameTest, RemovingUnknownThreadsReportsWithoutStopping) {
  ThreadIdNameManager* manager = ThreadIdNameManager::GetInstance();
  const winsys::HANDLE first = reinterpret_cast<winsys::HANDLE>(uintptr_t{0x6660});
  const winsys::HANDLE second = reinterpret_cast<winsys::HANDLE>(uintptr_t{0x6670});
  const PlatformThreadId id = 0x7FFFFFF0;

  // Captures the log, so the failed checks can be read as text while the test goes on.
  test::ScopedLogCapture capture;
  // Neither the handle nor the id was registered, so both lookups report, in that order.
  manager->RemoveName(first, id);
  ASSERT_EQ(2u, capture.lines.size());
  EXPECT_NE(std::string::npos,
            capture.lines[0].message().find(
                "Check failed: handle_to_name_iter != thread_handle_to_interned_name_.end()"));
  EXPECT_NE(std::string::npos,
            capture.lines[1].message().find(
                "Check failed: id_to_handle_iter != thread_id_to_handle_.end()"));

  // An id since registered with another handle keeps that entry.
  capture.lines.clear();
  manager->RegisterThread(first, id);
  // Registering the id again under second points the id at second, so removing first drops only
  // first's entry and reports nothing.
  manager->RegisterThread(second, id);
  manager->RemoveName(first, id);
  EXPECT_TRUE(capture.lines.empty());
  EXPECT_TRUE(manager->IsIdRegisteredForTesting(id));
  manager->RemoveName(second, id);
  EXPECT_FALSE(manager->IsIdRegisteredForTesting(id));
  EXPECT_TRUE(capture.lines.empty());
}

}  // namespace
}  // namespace base
