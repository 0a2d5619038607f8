/*
 * Implements WaitableEvent on a winsys event. The owned handle in handle_ is resolved once into
 * event_, through which Reset, Signal and every wait go. Wait is TimedWait with the maximum delta.
 * TimedWait only tests below 1 microsecond; otherwise it waits with a millisecond count from
 * TimeoutMilliseconds and resumes after early returns until the end time. Signal and a successful
 * wait write trace events joined by a flow keyed on the object's address, and waits open a
 * blocking-call scope; DeclareOnlyUsedWhileIdle turns both off.
 */
#include "base/synchronization/waitable_event.h"

#include <optional>
#include <utility>

#include "base/check.h"
#include "base/debug/dump_without_crashing.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/trace_event/trace_event.h"
#include "winsys/sync/sync.h"

namespace base {
namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFF;

// A wait gave a result that no wait should give: kept for the dump, and the
// caller goes on waiting.
void ReportInvalidWaitableEventResult(winsys::DWORD result) {
  // The volatile copies keep the result and the last error in this frame, where the dump can show
  // them.
  volatile winsys::DWORD kept_result = result;
  volatile winsys::DWORD kept_error = winsys::GetLastError();
  (void)kept_result;
  (void)kept_error;
  debug::DumpWithoutCrashing(
      Location("ReportInvalidWaitableEventResult", "base\\synchronization\\waitable_event_win", 31),
      TimeDelta::Days(1));
}

}  // namespace

WaitableEvent::WaitableEvent(ResetPolicy reset_policy, InitialState initial_state)
    : handle_(winsys::CreateEventW(nullptr,
                                   reset_policy == ResetPolicy::kManual,
                                   initial_state == InitialState::kSignaled,
                                   nullptr)) {
  // Creation failure leaves an invalid handle, and CHECK then stops the process.
  CHECK(handle_.is_valid());
  event_ = winsys::EventReference(handle_.get());
}

WaitableEvent::WaitableEvent(win::ScopedHandle event_handle) : handle_(std::move(event_handle)) {
  CHECK(handle_.is_valid());
  event_ = winsys::EventReference(handle_.get());
}

WaitableEvent::~WaitableEvent() = default;

void WaitableEvent::Reset() {
  event_.Reset();
}

void WaitableEvent::Signal() {
  if (!only_used_while_idle_) {
    TRACE_EVENT_INSTANT("wakeup.flow,toplevel.flow", "WaitableEvent::Signal",
                        trace_event::Flow::FromPointer(this));
  }
  event_.Set();
}

bool WaitableEvent::IsSignaled() {
  // A zero timeout only tests; on an automatic event a signaled result also consumes the signal.
  const winsys::DWORD result = event_.Wait(0);
  if (result == winsys::WAIT_OBJECT_0)
    return true;
  if (result != winsys::WAIT_TIMEOUT)
    ReportInvalidWaitableEventResult(result);
  return false;
}

void WaitableEvent::Wait() {
  TimedWait(TimeDelta::Max());
}

uint32_t WaitableEvent::TimeoutMilliseconds(TimeDelta remaining) {
  // Rounding up keeps one wait from ending before the remaining time: 1001 us asks for 2 ms, and 1
  // us asks for 1.
  const int64_t milliseconds = remaining.InMillisecondsRoundedUp();
  if (milliseconds < 0)
    return 0;
  if (milliseconds >= (int64_t{1} << 32))
    return kInfinite;
  return static_cast<uint32_t>(milliseconds);
}

bool WaitableEvent::TimedWait(TimeDelta wait_delta) {
  // This also covers zero, negative and minimum deltas, so they neither open a blocking scope nor
  // write trace events.
  if (wait_delta < TimeDelta::Microseconds(1))
    return IsSignaled();

  std::optional<ScopedBlockingCallWithBaseSyncPrimitives> scoped_blocking_call;
  if (!only_used_while_idle_) {
    scoped_blocking_call.emplace(Location("TimedWait", "base\\synchronization\\waitable_event", 36),
                                 BlockingType::kMayBlock);
  }

  const bool wait_forever = wait_delta.is_max();
  // The end is fixed once, so resumed waits shrink toward it instead of restarting the full delta.
  const TimeTicks end = wait_forever ? TimeTicks::Max() : TimeTicks::Now() + wait_delta;
  TimeDelta remaining = wait_delta;
  bool signaled = false;
  for (;;) {
    const winsys::DWORD timeout = wait_forever ? kInfinite : TimeoutMilliseconds(remaining);
    const winsys::DWORD result = event_.Wait(timeout);
    if (result == winsys::WAIT_OBJECT_0) {
      signaled = true;
      break;
    }
    if (result != winsys::WAIT_TIMEOUT && wait_forever)
      ReportInvalidWaitableEventResult(result);
    const TimeTicks now = TimeTicks::Now();
    // A wait that ends early is resumed for the rest.
    if (now >= end)
      break;
    // If a 20 ms wait returns after 15 ms, remaining becomes 5 ms and the next round asks for 5.
    remaining = end - now;
  }

  // Only a wait that saw the signal terminates the flow that Signal began; a timeout writes
  // nothing.
  if (signaled && !only_used_while_idle_) {
    TRACE_EVENT_INSTANT("wakeup.flow,toplevel.flow", "WaitableEvent::Wait Complete",
                        trace_event::TerminatingFlow::FromPointer(this));
  }
  return signaled;
}

void WaitableEvent::DeclareOnlyUsedWhileIdle() {
  only_used_while_idle_ = true;
}

}  // namespace base
