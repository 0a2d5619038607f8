#include "base/message_loop/message_pump_win.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

using winsys::DWORD;
using winsys::MSG;

constexpr int64_t kTwoToThe32 = int64_t{1} << 32;
// SetTimer's upper bound.
constexpr DWORD kMaxTimerDelayMs = 0x7FFFFFFF;

bool HasSentMessages() {
  return (winsys::HIWORD(winsys::GetQueueStatus(winsys::QS_SENDMESSAGE)) &
          winsys::QS_SENDMESSAGE) != 0;
}

}  // namespace

DWORD GetSleepTimeoutMs(TimeTicks run_time, TimeTicks recent_now) {
  if (run_time.is_max())
    return winsys::INFINITE;
  const TimeTicks now = recent_now.is_null() ? TimeTicks::Now() : recent_now;
  const TimeDelta delay = run_time - now;
  if (delay.is_max())
    return winsys::INFINITE;
  const int64_t milliseconds = delay.InMillisecondsRoundedUp();
  if (milliseconds < 0)
    return 0;
  if (milliseconds >= kTwoToThe32)
    return winsys::INFINITE;
  return static_cast<DWORD>(milliseconds);
}

// ---- MessagePumpWin ----

MessagePumpWin::MessagePumpWin() = default;
MessagePumpWin::~MessagePumpWin() = default;

void MessagePumpWin::Run(Delegate* delegate) {
  RunState run_state(delegate);
  run_state.is_nested = run_state_ != nullptr;
  RunState* const previous_state = std::exchange(run_state_, &run_state);
  RunUntilQuit();
  run_state_ = previous_state;
}

void MessagePumpWin::Quit() {
  if (run_state_)
    run_state_->should_quit = true;
}

// ---- MessagePumpForUI ----

MessagePumpForUI::MessagePumpForUI() {
  CHECK(
      message_window_.Create(BindRepeatable(&MessagePumpForUI::MessageCallback, Unretained(this))));
}

MessagePumpForUI::~MessagePumpForUI() = default;

void MessagePumpForUI::ScheduleWork() {
  bool expected = false;
  if (!work_scheduled_.compare_exchange_strong(expected, true))
    return;
  if (winsys::PostMessageW(message_window_.hwnd(), kMsgHaveWork, 0, 0))
    return;
  // A full queue: let a later call try again.
  work_scheduled_.store(false);
  TRACE_EVENT_INSTANT("base", "Trovik.MessageLoopProblem.MESSAGE_POST_ERROR");
}

void MessagePumpForUI::ScheduleDelayedWork(const NextWorkInfo& next_work_info) {
  if (!in_native_loop_ || work_scheduled_.load())
    return;
  ScheduleNativeTimer(next_work_info);
}

void MessagePumpForUI::AddObserver(Observer* observer) {
  observers_.AddObserver(observer);
}

void MessagePumpForUI::RemoveObserver(Observer* observer) {
  observers_.RemoveObserver(observer);
}

bool MessagePumpForUI::MessageCallback(winsys::UINT message,
                                       winsys::WPARAM wparam,
                                       winsys::LPARAM,
                                       winsys::LRESULT*) {
  if (message == kMsgHaveWork)
    HandleWorkMessage();
  else if (message == winsys::WM_TIMER && wparam == timer_id())
    HandleTimerMessage();
  return false;
}

void MessagePumpForUI::RunUntilQuit() {
  for (;;) {
    Delegate* const delegate = run_state_->delegate;
    in_native_loop_ = false;

    bool more_work_is_plausible = false;
    MSG msg;
    bool has_message = false;
    delegate->BeginWorkItem();
    const int run_depth = delegate->CurrentRunDepth();
    {
      TRACE_EVENT("disabled-by-default-base",
                  "MessagePumpForUI::ProcessNextWindowsMessage GetQueueStatus");
      // Sent messages run inside PeekMessageW without being returned: the
      // queue may hold more right after.
      more_work_is_plausible = HasSentMessages();
    }
    {
      TRACE_EVENT("disabled-by-default-base",
                  "MessagePumpForUI::ProcessNextWindowsMessage PeekMessage",
                  "sent_messages_in_queue", more_work_is_plausible);
      has_message = winsys::PeekMessageW(&msg, nullptr, 0, 0, winsys::PM_REMOVE);
    }
    delegate->EndWorkItem(run_depth);
    if (has_message)
      more_work_is_plausible |= ProcessMessageHelper(msg);

    in_native_loop_ = false;
    if (run_state_->should_quit)
      return;

    const NextWorkInfo next_work_info = delegate->DoWork();
    in_native_loop_ = false;
    if (run_state_->should_quit)
      return;

    // The pump's own wait covers delayed work from here on.
    if (installed_native_timer_)
      KillNativeTimer();

    if (more_work_is_plausible || next_work_info.is_immediate())
      continue;

    const bool did_idle_work = delegate->DoIdleWork();
    if (run_state_->should_quit)
      return;
    if (did_idle_work)
      continue;

    WaitForWork(next_work_info);
  }
}

void MessagePumpForUI::WaitForWork(NextWorkInfo next_work_info) {
  DWORD timeout = GetSleepTimeoutMs(next_work_info.delayed_run_time, next_work_info.recent_now);
  if (timeout == 0)
    return;
  Delegate* const delegate = run_state_->delegate;
  // The first wait also wakes for input that is already queued.
  DWORD wait_flags = winsys::MWMO_INPUTAVAILABLE;
  bool tell_will_wait = true;
  for (;;) {
    if (tell_will_wait)
      delegate->WillWait();
    const DWORD result =
        winsys::MsgWaitForMultipleObjectsEx(0, nullptr, timeout, winsys::QS_ALLINPUT, wait_flags);
    if (result == winsys::WAIT_OBJECT_0) {
      delegate->BeginWorkItem();
      const int run_depth = delegate->CurrentRunDepth();
      {
        TRACE_EVENT("base", "MessagePumpForUI::WaitForWork GetQueueStatus");
        if (HasSentMessages()) {
          delegate->EndWorkItem(run_depth);
          return;
        }
      }
      {
        TRACE_EVENT("base", "MessagePumpForUI::WaitForWork PeekMessage");
        MSG msg;
        if (winsys::PeekMessageW(&msg, nullptr, 0, 0, winsys::PM_NOREMOVE)) {
          delegate->EndWorkItem(run_depth);
          return;
        }
      }
      // Woken for something the peek did not show (a sent message it ran):
      // from now on only new input ends the wait.
      wait_flags = 0;
      delegate->EndWorkItem(run_depth);
      tell_will_wait = true;
    } else {
      TRACE_EVENT_INSTANT("base", "MessagePumpForUI::WaitForWork Spurious Wakeup", "reason",
                          result);
      tell_will_wait = false;
    }
    timeout = GetSleepTimeoutMs(next_work_info.delayed_run_time, TimeTicks());
    if (timeout == 0)
      return;
  }
}

void MessagePumpForUI::HandleWorkMessage() {
  // Some loop dispatched the work message; the pump's own loop takes it
  // through ProcessMessageHelper instead, so this is a native loop.
  in_native_loop_ = true;
  if (!run_state_) {
    // Outside any Run (e.g. a message box shown before the pump runs).
    work_scheduled_.store(false);
    return;
  }
  ProcessPumpReplacementMessage();
  DoWorkAndScheduleNext();
}

void MessagePumpForUI::HandleTimerMessage() {
  // KillTimer leaves a WM_TIMER that was already taken; it is stale.
  if (!installed_native_timer_)
    return;
  KillNativeTimer();
  if (!run_state_)
    return;
  DoWorkAndScheduleNext();
}

void MessagePumpForUI::DoWorkAndScheduleNext() {
  Delegate* const delegate = run_state_->delegate;
  const NextWorkInfo next_work_info = delegate->DoWork();
  if (next_work_info.is_immediate()) {
    ScheduleWork();
  } else {
    delegate->WillWait();
    ScheduleNativeTimer(next_work_info);
  }
}

void MessagePumpForUI::ScheduleNativeTimer(NextWorkInfo next_work_info) {
  // A nested loop that goes idle again with the same pending delay does not
  // restart the timer.
  if (installed_native_timer_ && *installed_native_timer_ == next_work_info.delayed_run_time)
    return;
  if (next_work_info.delayed_run_time.is_max())
    return;
  DWORD delay_ms = GetSleepTimeoutMs(next_work_info.delayed_run_time, next_work_info.recent_now);
  if (delay_ms == 0) {
    ScheduleWork();
    return;
  }
  delay_ms = std::clamp(delay_ms, DWORD{winsys::USER_TIMER_MINIMUM}, kMaxTimerDelayMs);
  if (winsys::SetTimer(message_window_.hwnd(), timer_id(), delay_ms, nullptr)) {
    installed_native_timer_ = next_work_info.delayed_run_time;
  } else {
    TRACE_EVENT_INSTANT("base", "Trovik.MessageLoopProblem.SET_TIMER_ERROR");
  }
}

void MessagePumpForUI::KillNativeTimer() {
  winsys::KillTimer(message_window_.hwnd(), timer_id());
  installed_native_timer_.reset();
}

bool MessagePumpForUI::ProcessPumpReplacementMessage() {
  Delegate* const delegate = run_state_->delegate;
  MSG msg;
  bool have_message = false;
  delegate->BeginWorkItem();
  const int run_depth = delegate->CurrentRunDepth();
  {
    TRACE_EVENT("base", "MessagePumpForUI::ProcessPumpReplacementMessage PeekMessage");
    have_message = winsys::PeekMessageW(&msg, nullptr, 0, 0, winsys::PM_REMOVE);
  }
  delegate->EndWorkItem(run_depth);

  // The work message is consumed: another may be posted from now on.
  work_scheduled_.exchange(false);

  if (!have_message)
    return false;

  if (msg.message == winsys::WM_QUIT) {
    // For the nested native loop to see and leave by. No work message: it
    // would come out before WM_QUIT again and make this path loop.
    winsys::PostQuitMessage(static_cast<int>(msg.wParam));
    return true;
  }

  if (IsPumpTimer(msg)) {
    HandleTimerMessage();
    return true;
  }

  // Another pass at the tasks should this message enter a native loop.
  ScheduleWork();
  return ProcessMessageHelper(msg);
}

bool MessagePumpForUI::ProcessMessageHelper(const MSG& msg) {
  if (msg.message == kMsgHaveWork && msg.hwnd == message_window_.hwnd())
    return ProcessPumpReplacementMessage();

  if (msg.message == winsys::WM_QUIT) {
    TRACE_EVENT_INSTANT("base", "Trovik.MessageLoopProblem.RECEIVED_WM_QUIT_ERROR");
    return true;
  }

  Delegate* const delegate = run_state_->delegate;
  delegate->BeforeNativeWork();
  delegate->BeginWorkItem();
  const int run_depth = delegate->CurrentRunDepth();
  {
    TRACE_EVENT("base,toplevel", "MessagePumpForUI DispatchMessage", "message", msg.message, "hwnd",
                msg.hwnd, "wparam", msg.wParam, "lparam", msg.lParam);
    for (Observer& observer : observers_)
      observer.BeforeDispatch(msg);
    winsys::TranslateMessage(&msg);
    winsys::DispatchMessageW(&msg);
    for (Observer& observer : observers_)
      observer.AfterDispatch(msg);
  }
  delegate->EndWorkItem(run_depth);
  return true;
}

bool MessagePumpForUI::IsPumpTimer(const MSG& msg) const {
  return msg.message == winsys::WM_TIMER && msg.wParam == timer_id() &&
         msg.hwnd == message_window_.hwnd();
}

// ---- MessagePumpForIO ----

MessagePumpForIO::MessagePumpForIO() {
  // Set keeps the thread's last error, so a failed creation can be read.
  port_.Set(winsys::CreateIoCompletionPort(winsys::INVALID_HANDLE_VALUE, nullptr, 0, 1));
}

MessagePumpForIO::~MessagePumpForIO() = default;

void MessagePumpForIO::ScheduleWork() {
  bool expected = false;
  if (!work_scheduled_.compare_exchange_strong(expected, true))
    return;
  if (winsys::PostQueuedCompletionStatus(port_.get(), 0, reinterpret_cast<winsys::ULONG_PTR>(this),
                                         reinterpret_cast<winsys::OVERLAPPED*>(this))) {
    return;
  }
  work_scheduled_.store(false);
  TRACE_EVENT_INSTANT("base", "Trovik.MessageLoopProblem.COMPLETION_POST_ERROR");
}

void MessagePumpForIO::ScheduleDelayedWork(const NextWorkInfo&) {}

void MessagePumpForIO::RunUntilQuit() {
  for (;;) {
    Delegate* const delegate = run_state_->delegate;
    const NextWorkInfo next_work_info = delegate->DoWork();
    if (run_state_->should_quit)
      return;

    const bool more_work_is_plausible = WaitForIOCompletion(0);
    if (run_state_->should_quit)
      return;
    if (more_work_is_plausible || next_work_info.is_immediate())
      continue;

    const bool did_idle_work = delegate->DoIdleWork();
    if (run_state_->should_quit)
      return;
    if (did_idle_work)
      continue;

    delegate->WillWait();
    WaitForWork(next_work_info);
  }
}

void MessagePumpForIO::WaitForWork(NextWorkInfo next_work_info) {
  // A time-out of 0 still polls once.
  WaitForIOCompletion(
      GetSleepTimeoutMs(next_work_info.delayed_run_time, next_work_info.recent_now));
}

bool MessagePumpForIO::WaitForIOCompletion(DWORD timeout) {
  IOItem item;
  if (!GetIOItem(timeout, &item))
    return false;
  if (ProcessInternalIOItem(item))
    return true;

  Delegate* const delegate = run_state_->delegate;
  delegate->BeforeNativeWork();
  delegate->BeginWorkItem();
  const int run_depth = delegate->CurrentRunDepth();
  {
    TRACE_EVENT("base,toplevel", "IOHandler::OnIOCompleted", "handler",
                static_cast<const void*>(item.handler));
    // A packet whose key is no handler is a broken contract of its poster.
    CHECK(item.handler);
    item.handler->OnIOCompleted(item.context, item.bytes_transfered, item.error);
  }
  delegate->EndWorkItem(run_depth);
  return true;
}

bool MessagePumpForIO::GetIOItem(DWORD timeout, IOItem* item) {
  winsys::ULONG_PTR key = 0;
  winsys::OVERLAPPED* overlapped = nullptr;
  DWORD bytes = 0;
  *item = IOItem();
  if (!winsys::GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, timeout)) {
    // Failed without a packet: nothing was taken.
    if (!overlapped)
      return false;
    // The packet of a failed I/O.
    item->error = winsys::GetLastError();
    bytes = 0;
  }
  item->handler = reinterpret_cast<IOHandler*>(key);
  item->context = overlapped;
  item->bytes_transfered = bytes;
  return true;
}

bool MessagePumpForIO::ProcessInternalIOItem(const IOItem& item) {
  if (reinterpret_cast<void*>(this) == reinterpret_cast<void*>(item.context) &&
      reinterpret_cast<void*>(this) == reinterpret_cast<void*>(item.handler)) {
    // The pump's own wake-up: another may be posted from now on.
    work_scheduled_.store(false);
    return true;
  }
  return false;
}

}  // namespace base
