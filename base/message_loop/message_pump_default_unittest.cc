/*
 * Tests MessagePumpDefault by running it with a ScriptedDelegate, whose DoWork and DoIdleWork
 * lambdas get the 1-based call number and return scripted answers. Quit is called from inside
 * those lambdas, so Run leaves right after that call returns. Each test then checks call counts or
 * elapsed time to show the order Run follows: DoWork, then idle work, then the wait.
 */
#include "base/message_loop/message_pump_default.h"

#include <functional>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// Answers scripted DoWork results and counts the calls.
class ScriptedDelegate : public MessagePump::Delegate {
 public:
  std::function<MessagePump::NextWorkInfo(int)> do_work;
  std::function<bool(int)> do_idle_work = [](int) { return false; };
  int do_work_calls = 0;
  int do_idle_work_calls = 0;

  MessagePump::NextWorkInfo DoWork() override { return do_work(++do_work_calls); }
  bool DoIdleWork() override { return do_idle_work(++do_idle_work_calls); }
  // Run of the default pump never calls WillWait, so any call here fails the test.
  void WillWait() override { ADD_FAILURE() << "the default pump never calls WillWait"; }
  void BeforeNativeWork() override {}
  int CurrentRunDepth() override { return 0; }
  void BeginWorkItem() override {}
  void EndWorkItem(int) override {}
};

// A default NextWorkInfo has a null run time, so is_immediate is true and Run calls DoWork again
// without idle work or waiting.
MessagePump::NextWorkInfo Immediate() {
  return MessagePump::NextWorkInfo();
}

MessagePump::NextWorkInfo NoWork() {
  MessagePump::NextWorkInfo info;
  // A maximum run time makes WaitForWork wait with no time-out until work_scheduled_ is set.
  info.delayed_run_time = TimeTicks::Max();
  return info;
}

TEST(MessagePumpDefaultTest, ImmediateAnswerSkipsIdleWorkAndWaiting) {
  MessagePumpDefault pump;
  ScriptedDelegate delegate;
  delegate.do_work = [&](int call) {
    if (call == 3)
      pump.Quit();
    return Immediate();
  };
  pump.Run(&delegate);
  EXPECT_EQ(3, delegate.do_work_calls);
  EXPECT_EQ(0, delegate.do_idle_work_calls);
}

TEST(MessagePumpDefaultTest, WaitsUntilScheduleWorkFromAnotherThread) {
  MessagePumpDefault pump;
  ScriptedDelegate delegate;
  std::thread waker;
  delegate.do_work = [&](int call) {
    if (call == 1) {
      // The thread may call ScheduleWork before the pump starts waiting; the flag is set under the
      // lock, so that wait then returns at once.
      waker = std::thread([&] { pump.ScheduleWork(); });
      return NoWork();  // sleeps without limit until woken
    }
    pump.Quit();
    return NoWork();
  };
  pump.Run(&delegate);
  waker.join();
  EXPECT_EQ(2, delegate.do_work_calls);
  // Call 1 answers NoWork, so DoIdleWork runs once and returns false before the wait; call 2 quits
  // before idle work.
  EXPECT_EQ(1, delegate.do_idle_work_calls);
}

TEST(MessagePumpDefaultTest, DelayedRunTimeBoundsTheWait) {
  MessagePumpDefault pump;
  ScriptedDelegate delegate;
  const TimeTicks start = TimeTicks::Now();
  delegate.do_work = [&](int call) {
    if (call == 2) {
      pump.Quit();
      return NoWork();
    }
    MessagePump::NextWorkInfo info;
    info.recent_now = TimeTicks::Now();
    // WaitForWork rounds the 20 ms up to whole milliseconds and waits again after early returns,
    // so at least 20 ms pass.
    info.delayed_run_time = info.recent_now + TimeDelta::Milliseconds(20);
    return info;
  };
  pump.Run(&delegate);
  EXPECT_GE(TimeTicks::Now() - start, TimeDelta::Milliseconds(20));
}

TEST(MessagePumpDefaultTest, WakeUpIsConsumedByTheWaitItEnds) {
  MessagePumpDefault pump;
  ScriptedDelegate delegate;
  // Two requests before the pump runs make one wake-up, not two.
  pump.ScheduleWork();
  // Both calls set the same flag, so only one pending wake-up exists.
  pump.ScheduleWork();
  TimeTicks second_wait_start;
  TimeTicks first_wait_start;
  TimeDelta first_wait;
  TimeDelta second_wait;
  delegate.do_work = [&](int call) {
    MessagePump::NextWorkInfo info;
    info.recent_now = TimeTicks::Now();
    if (call == 1) {
      // Ended at once by the pending wake-up, not by this far deadline.
      first_wait_start = info.recent_now;
      // The pending flag is checked before any clock reading, so this wait returns at once.
      info.delayed_run_time = info.recent_now + TimeDelta::Seconds(30);
      return info;
    }
    if (call == 2) {
      first_wait = info.recent_now - first_wait_start;
      second_wait_start = info.recent_now;
      // The first wait consumed the flag, so this wait lasts the full 30 ms.
      info.delayed_run_time = info.recent_now + TimeDelta::Milliseconds(30);
      return info;
    }
    second_wait = info.recent_now - second_wait_start;
    pump.Quit();
    return NoWork();
  };
  pump.Run(&delegate);
  EXPECT_EQ(3, delegate.do_work_calls);
  EXPECT_LT(first_wait, TimeDelta::Seconds(10));
  EXPECT_GE(second_wait, TimeDelta::Milliseconds(30));
}

TEST(MessagePumpDefaultTest, IdleWorkThatDidSomethingStartsTheNextPass) {
  MessagePumpDefault pump;
  ScriptedDelegate delegate;
  delegate.do_work = [&](int call) {
    if (call == 3)
      pump.Quit();
    return NoWork();
  };
  // Idle calls 1 and 2 report work, so each starts a new pass; DoWork call 3 quits before a third
  // idle call.
  delegate.do_idle_work = [](int call) { return call < 3; };
  pump.Run(&delegate);
  EXPECT_EQ(3, delegate.do_work_calls);
  EXPECT_EQ(2, delegate.do_idle_work_calls);
}

TEST(MessagePumpDefaultTest, NestedRunRestoresTheOuterLoop) {
  MessagePumpDefault pump;
  ScriptedDelegate delegate;
  int inner_calls = 0;
  delegate.do_work = [&](int call) {
    if (call == 1) {
      ScriptedDelegate inner;
      inner.do_work = [&](int) {
        ++inner_calls;
        pump.Quit();
        return Immediate();
      };
      // The inner Run saves keep_running_ (true) and restores it on return, undoing the inner
      // Quit, so the outer loop goes on.
      pump.Run(&inner);
      return Immediate();  // the outer loop goes on
    }
    if (call == 3)
      pump.Quit();
    return Immediate();
  };
  pump.Run(&delegate);
  EXPECT_EQ(1, inner_calls);
  EXPECT_EQ(3, delegate.do_work_calls);
}

}  // namespace
}  // namespace base
