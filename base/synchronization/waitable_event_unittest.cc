/*
 * Tests WaitableEvent. It checks the rounding of TimeoutMilliseconds, manual and automatic reset,
 * timed waits lasting at least their delta, signals across threads, and destruction right after a
 * wait. It also covers adopting existing handles, the blocking-call scopes waits open, and the
 * trace flow between Signal and a completed wait.
 */
#include "base/synchronization/waitable_event.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/threading/recording_blocking_observer.h"
#include "base/trace_event/trace_recorder.h"
#include "gtest/gtest.h"
#include "winsys/sync/sync.h"

namespace base {
namespace {

using ResetPolicy = WaitableEvent::ResetPolicy;
using InitialState = WaitableEvent::InitialState;

TEST(WaitableEventTest, TimeoutIsRoundedUpToTheNextMillisecond) {
  struct Case {
    TimeDelta remaining;
    uint32_t milliseconds;
  };
  // Every count rounds up to a whole millisecond, and counts of 2^32 ms or more map to the
  // unlimited value 0xFFFFFFFF.
  const Case kCases[] = {
      {TimeDelta::Microseconds(1), 1},
      {TimeDelta::Microseconds(999), 1},
      {TimeDelta::Microseconds(1000), 1},
      {TimeDelta::Microseconds(1001), 2},
      {TimeDelta::Microseconds(1500), 2},
      {TimeDelta::Seconds(2), 2000},
      {TimeDelta::Milliseconds(0xFFFFFFFE), 0xFFFFFFFE},
      {TimeDelta::Milliseconds(int64_t{1} << 32), 0xFFFFFFFF},
      {TimeDelta::Days(100000), 0xFFFFFFFF},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.milliseconds, WaitableEvent::TimeoutMilliseconds(c.remaining))
        << c.remaining.InMicroseconds() << " us";
  }
}

TEST(WaitableEventTest, ResetPolicies) {
  WaitableEvent manual(ResetPolicy::kManual, InitialState::kNotSignaled);
  EXPECT_FALSE(manual.IsSignaled());
  manual.Signal();
  // A manual event stays signaled through Wait, repeated tests and a timed wait, until Reset
  // clears it.
  manual.Wait();
  EXPECT_TRUE(manual.IsSignaled());
  EXPECT_TRUE(manual.IsSignaled());
  EXPECT_TRUE(manual.TimedWait(TimeDelta::Milliseconds(1)));
  manual.Reset();
  EXPECT_FALSE(manual.IsSignaled());

  WaitableEvent automatic(ResetPolicy::kAutomatic, InitialState::kNotSignaled);
  automatic.Signal();
  automatic.Wait();
  // The automatic event's Wait consumed the signal, so the test that follows sees it not signaled.
  EXPECT_FALSE(automatic.IsSignaled());
  automatic.Signal();
  EXPECT_TRUE(automatic.IsSignaled());  // And resets it.
  EXPECT_FALSE(automatic.IsSignaled());
  // A zero wait only tests, and takes the signal.
  automatic.Signal();
  EXPECT_TRUE(automatic.TimedWait(TimeDelta()));
  EXPECT_FALSE(automatic.IsSignaled());

  WaitableEvent initially(ResetPolicy::kAutomatic, InitialState::kSignaled);
  // An event created signaled answers a zero wait at once.
  EXPECT_TRUE(initially.TimedWait(TimeDelta()));
}

TEST(WaitableEventTest, TimedWaitLastsAtLeastTheDelta) {
  WaitableEvent event;
  const TimeDelta kDeltas[] = {TimeDelta::Microseconds(1500), TimeDelta::Milliseconds(20)};
  for (TimeDelta delta : kDeltas) {
    const TimeTicks start = TimeTicks::Now();
    EXPECT_FALSE(event.TimedWait(delta)) << delta.InMicroseconds();
    // Because rounding is up and the loop resumes, 1500 us must take at least 1500 us, not 1 ms.
    EXPECT_GE(TimeTicks::Now() - start, delta) << delta.InMicroseconds();
  }
  // The minimum delta only tests, and the event was never signaled.
  EXPECT_FALSE(event.TimedWait(TimeDelta::Min()));
}

TEST(WaitableEventTest, SignalFromAnotherThreadEndsTheWait) {
  WaitableEvent event(ResetPolicy::kAutomatic, InitialState::kNotSignaled);
  WaitableEvent reply(ResetPolicy::kAutomatic, InitialState::kNotSignaled);
  constexpr int kRounds = 200;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      event.Wait();
      reply.Signal();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    event.Signal();
    // Each round needs both the signal to reach the other thread and the reply to come back, over
    // 200 rounds.
    EXPECT_TRUE(reply.TimedWait(TimeDelta::Max())) << i;
  }
  other.join();
}

// A waiter may destroy the event as soon as its wait returns, while the
// signaling thread may still be inside Signal: nothing of the event may be
// touched after the signal became visible (ASan and ThreadSanitizer catch
// it when something is).
TEST(WaitableEventTest, WaiterMayDestroyTheEventWhileSignalReturns) {
  constexpr int kRounds = 2000;
  for (const ResetPolicy policy : {ResetPolicy::kManual, ResetPolicy::kAutomatic}) {
    for (int i = 0; i < kRounds; ++i) {
      auto event = std::make_unique<WaitableEvent>(policy, InitialState::kNotSignaled);
      // The signaler holds only a raw pointer, which the main thread frees as soon as its Wait
      // returns.
      std::thread signaler([raw = event.get()] { raw->Signal(); });
      event->Wait();
      event.reset();
      signaler.join();
    }
  }
}

TEST(WaitableEventTest, AutomaticEventReleasesOneWaiterPerSignal) {
  WaitableEvent event(ResetPolicy::kAutomatic, InitialState::kNotSignaled);
  constexpr int kWaiters = 4;
  std::atomic<int> released{0};
  // Each released waiter signals this automatic event, so the main thread counts releases one at a
  // time.
  WaitableEvent any_released(ResetPolicy::kAutomatic, InitialState::kNotSignaled);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      event.Wait();
      ++released;
      any_released.Signal();
    });
  }
  for (int i = 1; i <= kWaiters; ++i) {
    event.Signal();
    any_released.Wait();
    // One more release at a time; a second one would show within the wait.
    EXPECT_FALSE(any_released.TimedWait(TimeDelta::Milliseconds(20))) << i;
    EXPECT_EQ(i, released) << i;
  }
  for (std::thread& waiter : waiters)
    waiter.join();
}

TEST(WaitableEventTest, AdoptsAnExistingEvent) {
  // The raw event is automatic and created signaled, so the first test sees the signal and
  // consumes it.
  winsys::HANDLE raw = winsys::CreateEventW(nullptr, 0, 1, nullptr);
  ASSERT_NE(nullptr, raw);
  WaitableEvent event{win::ScopedHandle(raw)};
  EXPECT_EQ(raw, event.handle());
  EXPECT_TRUE(event.IsSignaled());
  EXPECT_FALSE(event.IsSignaled());
}

TEST(WaitableEventDeathTest, AdoptingNoEventStops) {
  // Both a default handle and INVALID_HANDLE_VALUE fail the validity CHECK in the adopting
  // constructor.
  EXPECT_DEATH(WaitableEvent{win::ScopedHandle()}, "");
  EXPECT_DEATH(WaitableEvent{win::ScopedHandle(winsys::INVALID_HANDLE_VALUE)}, "");
}

TEST(WaitableEventTest, WaitsAreBlockingCallsUnlessOnlyTests) {
  test::RecordingBlockingObserver observer;
  test::ScopedBlockingObserver scoped_observer(&observer);
  WaitableEvent event(ResetPolicy::kManual, InitialState::kSignaled);
  event.Wait();
  EXPECT_TRUE(event.TimedWait(TimeDelta::Milliseconds(1)));
  // Wait and a 1 ms timed wait each open and close one may-block scope, even though the event is
  // already signaled.
  EXPECT_EQ("start(may),end,start(may),end,", observer.log);

  observer.log.clear();
  // A zero delta only tests, so neither this call nor IsSignaled opens a scope.
  EXPECT_TRUE(event.TimedWait(TimeDelta()));
  EXPECT_TRUE(event.IsSignaled());
  EXPECT_EQ("", observer.log);

  event.DeclareOnlyUsedWhileIdle();
  // After DeclareOnlyUsedWhileIdle, even a full Wait opens no scope.
  event.Wait();
  EXPECT_EQ("", observer.log);
}

TEST(WaitableEventTraceTest, SignalAndWaitAreConnectedByAFlow) {
  trace_event::ScopedTraceRecording recording("wakeup.flow,toplevel.flow");
  WaitableEvent event;
  event.Signal();
  event.Wait();
  // A wait that times out completes nothing.
  event.Reset();
  // Reset makes the 10 us wait time out, so it writes no completion event.
  EXPECT_FALSE(event.TimedWait(TimeDelta::Microseconds(10)));

  const std::vector<trace_event::TraceEventRecord> events = recording.GetEvents();
  // The two events are the signal and the one successful wait; the timed-out wait adds none.
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ("WaitableEvent::Signal", events[0].name);
  EXPECT_EQ(trace_event::TracePhase::kInstant, events[0].phase);
  ASSERT_EQ(1u, events[0].flow_ids.size());
  EXPECT_EQ("WaitableEvent::Wait Complete", events[1].name);
  ASSERT_EQ(1u, events[1].terminating_flow_ids.size());
  EXPECT_EQ(events[0].flow_ids[0], events[1].terminating_flow_ids[0]);
  // The flow id comes from the event's address, so the same id ties Signal to its matching wait.
  EXPECT_EQ(trace_event::PointerTraceId(&event), events[0].flow_ids[0]);
}

TEST(WaitableEventTraceTest, IdleEventsWriteNothing) {
  trace_event::ScopedTraceRecording recording("wakeup.flow,toplevel.flow,base");
  WaitableEvent event;
  event.DeclareOnlyUsedWhileIdle();
  event.Signal();
  event.Wait();
  event.Reset();
  EXPECT_FALSE(event.TimedWait(TimeDelta::Microseconds(10)));
  // The idle event writes nothing, even with the base category also enabled.
  EXPECT_TRUE(recording.GetEvents().empty());
}

}  // namespace
}  // namespace base
