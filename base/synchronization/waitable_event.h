// WaitableEvent: an event that threads wait for and another thread signals.
//
// A manual-reset event stays signaled until Reset; an automatic-reset event
// releases one waiter per signal and is reset by the wait that sees it. Waits
// open a blocking-call scope and, like signals, write trace events, unless
// the event was declared as only used while idle (a thread's own wake-up
// event). Timed waits count in whole milliseconds rounded up, and resume
// until the full time has passed.

#ifndef BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_
#define BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_

#include <stdint.h>

#include "base/time/time.h"
#include "base/win/scoped_handle.h"
#include "winsys/handles/handles.h"
#include "winsys/sync/sync.h"

namespace base {

class WaitableEvent {
 public:
  enum class ResetPolicy : int32_t { kManual = 0, kAutomatic = 1 };
  enum class InitialState : int32_t { kSignaled = 0, kNotSignaled = 1 };

  // A new event. Failing to create it stops the process.
  explicit WaitableEvent(ResetPolicy reset_policy = ResetPolicy::kManual,
                         InitialState initial_state = InitialState::kNotSignaled);

  // Adopts the handle of an existing event; an invalid handle stops the
  // process.
  explicit WaitableEvent(win::ScopedHandle event_handle);

  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;
  ~WaitableEvent();

  // Puts the event in the not-signaled state.
  void Reset();

  // Signals the event: a manual one releases every waiter, an automatic one
  // the next.
  void Signal();

  // Whether the event is signaled, without waiting. For an automatic event a
  // true answer also resets it.
  bool IsSignaled();

  // Waits without limit until signaled.
  void Wait();

  // Waits until signaled (true) or `wait_delta` has passed (false). A delta
  // below 1 microsecond only tests, as IsSignaled.
  bool TimedWait(TimeDelta wait_delta);

  // Waits and signals no longer open blocking scopes or write trace events.
  void DeclareOnlyUsedWhileIdle();

  winsys::HANDLE handle() const { return handle_.get(); }

  // The milliseconds one wait for `remaining` asks for: rounded up to the
  // next whole millisecond, 0xFFFFFFFF (without limit) when that does not
  // fit in 32 bits. A wait with the maximum delta never asks with a count.
  static uint32_t TimeoutMilliseconds(TimeDelta remaining);

 private:
  win::ScopedHandle handle_;
  // The event behind `handle_`, looked up once: signals and waits skip the
  // handle table.
  winsys::EventReference event_;
  bool only_used_while_idle_ = false;
};

}  // namespace base

#endif  // BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_
