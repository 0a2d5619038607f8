// The message pumps of threads that also run window messages
// (MessagePumpForUI) or I/O completions (MessagePumpForIO).
//
// Both keep one RunState per active Run on the stack of Run, so Run may nest
// and Quit ends only the innermost one. ScheduleWork may be called from any
// thread: an atomic work-scheduled flag keeps at most one wake-up (a work
// message, a completion packet) outstanding at a time, and the pump clears
// the flag when it takes that wake-up. Everything else runs on the pump's
// thread.
//
// The UI pump receives its wake-ups through a message-only window. While a
// native loop it does not control (a modal dialog, a message box) dispatches
// the thread's messages, the work message and a window timer keep the
// delegate's work running; in its own loop the pump waits for messages with
// the delayed work's time-out instead.

#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_WIN_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_WIN_H_

#include <atomic>
#include <optional>

#include "base/containers/observer_list.h"
#include "base/message_loop/message_pump.h"
#include "base/time/time.h"
#include "base/win/message_window.h"
#include "base/win/scoped_handle.h"
#include "winsys/iocp/iocp.h"
#include "winsys/msg/msg.h"

namespace base {

// The Windows time-out in milliseconds for a wait until `run_time`, from
// `recent_now` (or a fresh clock reading when it is null): INFINITE for the
// maximum run time; else the distance rounded up to a whole millisecond, 0
// for a run time in the past, INFINITE from 2^32 ms on.
winsys::DWORD GetSleepTimeoutMs(TimeTicks run_time, TimeTicks recent_now);

class MessagePumpWin : public MessagePump {
 public:
  MessagePumpWin();
  ~MessagePumpWin() override;

  // Runs RunUntilQuit with a new run state, then restores the one that was
  // current before (the outer Run's, when nested).
  void Run(Delegate* delegate) override;
  // Ends the innermost Run; nothing when the pump is not running.
  void Quit() override;

 protected:
  struct RunState {
    explicit RunState(Delegate* delegate_in) : delegate(delegate_in) {}

    Delegate* const delegate;
    bool should_quit = false;
    // Another Run of this pump was active when this one started.
    bool is_nested = false;
  };

  // The loop of one Run; returns once the run state's should_quit is set.
  virtual void RunUntilQuit() = 0;

  // True while a wake-up is posted and not yet taken.
  std::atomic<bool> work_scheduled_{false};
  // The innermost active Run's state; null outside Run.
  RunState* run_state_ = nullptr;
};

class MessagePumpForUI : public MessagePumpWin {
 public:
  // Watches the messages the pump's own loop dispatches.
  class Observer {
   public:
    virtual void BeforeDispatch(const winsys::MSG& msg) = 0;
    virtual void AfterDispatch(const winsys::MSG& msg) = 0;

   protected:
    virtual ~Observer() = default;
  };

  // The work message: WM_USER + 1, posted to the pump's window.
  static constexpr winsys::UINT kMsgHaveWork = winsys::WM_USER + 1;

  // Creates the pump's message window on the calling thread; stops the
  // process when it cannot.
  MessagePumpForUI();
  // Detaches the observers and destroys the window.
  ~MessagePumpForUI() override;

  // Posts the work message unless one is already pending. A failed post
  // clears the flag again and writes the instant trace event
  // "Trovik.MessageLoopProblem.MESSAGE_POST_ERROR".
  void ScheduleWork() override;
  // Arms the native timer for the delayed work, but only inside a native
  // loop with no work message pending: the pump's own loop waits with a
  // time-out instead.
  void ScheduleDelayedWork(const NextWorkInfo& next_work_info) override;

  // Adds / removes an observer of the messages the pump's own loop
  // dispatches (not those a native loop dispatches). The observer must be
  // removed before it is destroyed.
  void AddObserver(Observer* observer);
  void RemoveObserver(Observer* observer);

  // The pump's message window, which receives the work message and owns the
  // pump's timer (whose id is the pump's address).
  winsys::HWND message_window_for_testing() const { return message_window_.hwnd(); }

 private:
  // The message window's callback: the work message and the pump's timer.
  // Reports every message unhandled.
  bool MessageCallback(winsys::UINT message,
                       winsys::WPARAM wparam,
                       winsys::LPARAM lparam,
                       winsys::LRESULT* result);
  void RunUntilQuit() override;
  void WaitForWork(NextWorkInfo next_work_info);

  // The work message arrived through the window procedure, i.e. some loop
  // dispatched it: runs one DoWork pass and schedules the next wake-up.
  void HandleWorkMessage();
  // The pump's timer fired; a stale WM_TIMER after KillNativeTimer is
  // ignored.
  void HandleTimerMessage();
  // DoWork, then a new work message for immediate work, else WillWait and
  // the native timer.
  void DoWorkAndScheduleNext();
  // Arms (or re-arms) the window timer for the delayed run time.
  void ScheduleNativeTimer(NextWorkInfo next_work_info);
  void KillNativeTimer();
  // Takes the message queued after the work message, so that the work
  // message does not starve the rest of the queue, and handles it.
  bool ProcessPumpReplacementMessage();
  // Handles one message the pump's own loop took; true when it handled one.
  bool ProcessMessageHelper(const winsys::MSG& msg);
  bool IsPumpTimer(const winsys::MSG& msg) const;
  winsys::UINT_PTR timer_id() const { return reinterpret_cast<winsys::UINT_PTR>(this); }

  win::MessageWindow message_window_;
  // The delayed run time the window timer is set for; none when no timer is
  // installed.
  std::optional<TimeTicks> installed_native_timer_;
  // Set when the work message was dispatched by a loop other than the
  // pump's own; cleared by the pump's loop.
  bool in_native_loop_ = false;
  ObserverList<Observer> observers_;
};

class MessagePumpForIO : public MessagePumpWin {
 public:
  // Receives the completions whose key is its address.
  class IOHandler {
   public:
    virtual ~IOHandler() = default;
    // `context` is the packet's OVERLAPPED pointer; `error` is 0 or the
    // Windows error of the I/O (and `bytes_transfered` is then 0).
    virtual void OnIOCompleted(winsys::OVERLAPPED* context,
                               winsys::DWORD bytes_transfered,
                               winsys::DWORD error) = 0;
  };

  // Creates the pump's completion port (one concurrent thread). When that
  // fails the port stays null and every later port call fails.
  MessagePumpForIO();
  ~MessagePumpForIO() override;

  // Posts the pump's own packet unless one is already pending. A failed post
  // clears the flag again and writes the instant trace event
  // "Trovik.MessageLoopProblem.COMPLETION_POST_ERROR".
  void ScheduleWork() override;
  // Nothing: the loop recomputes its wait after every pass.
  void ScheduleDelayedWork(const NextWorkInfo& next_work_info) override;

  // The completion port. A packet whose completion key is an IOHandler's
  // address goes to that handler with the packet's OVERLAPPED as context.
  winsys::HANDLE port() const { return port_.get(); }

 private:
  struct IOItem {
    IOHandler* handler = nullptr;
    winsys::OVERLAPPED* context = nullptr;
    winsys::DWORD bytes_transfered = 0;
    winsys::DWORD error = 0;
  };

  void RunUntilQuit() override;
  void WaitForWork(NextWorkInfo next_work_info);
  // Takes one packet, waiting up to `timeout` ms, and handles it; false when
  // none was taken.
  bool WaitForIOCompletion(winsys::DWORD timeout);
  bool GetIOItem(winsys::DWORD timeout, IOItem* item);
  // True for the pump's own wake-up packet, which it consumes.
  bool ProcessInternalIOItem(const IOItem& item);

  win::ScopedHandle port_;
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_WIN_H_
