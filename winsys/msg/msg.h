// Window classes, message-only windows and each thread's message queue: the
// part of the window system that message loops and message-only windows use.
//
// Every thread gets a message queue on its first call here. A window belongs
// to the thread that created it: only that thread destroys it, sets its
// timers and runs its window procedure. Any thread may post to a window (the
// message goes to the owner's queue and wakes the owner) or send to it (the
// sender waits until the owner has run the window procedure, and meanwhile
// runs what is sent to it, so that two threads sending to each other do not
// deadlock).
//
// A queue hands out messages in this order: sent messages (run inside
// PeekMessageW / GetMessageW, never returned), posted messages in posting
// order, WM_QUIT once the queue holds no posted message, then WM_TIMER for a
// due timer. Timer messages are made when they are retrieved, so a timer that
// came due several times while nobody looked gives one WM_TIMER. A queue
// holds at most kPostedMessageLimit posted messages.
//
// When a thread ends, the windows it owns disappear without messages, its
// queue is emptied, and the senders still waiting on it get 0.
//
// Not here: windows other than message-only ones (every window is one, with
// parent HWND_MESSAGE), keyboard and mouse input, painting, window extra
// bytes, system and global classes, and waits on handles in
// MsgWaitForMultipleObjectsEx. Class names compare without regard to ASCII
// case.

#ifndef WINSYS_MSG_MSG_H_
#define WINSYS_MSG_MSG_H_

#include <cstddef>
#include <cstdint>

#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"
#include "winsys/sync/sync.h"

namespace winsys {

using UINT = uint32_t;
using ATOM = uint16_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using HWND = void*;
using HINSTANCE = void*;
using HMENU = void*;

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD tick_count);

// The parent that makes a window message-only.
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;

// PeekMessageW options.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// Queue status bits (GetQueueStatus, MsgWaitForMultipleObjectsEx).
inline constexpr UINT QS_KEY = 0x0001;
inline constexpr UINT QS_MOUSEMOVE = 0x0002;
inline constexpr UINT QS_MOUSEBUTTON = 0x0004;
inline constexpr UINT QS_POSTMESSAGE = 0x0008;
inline constexpr UINT QS_TIMER = 0x0010;
inline constexpr UINT QS_PAINT = 0x0020;
inline constexpr UINT QS_SENDMESSAGE = 0x0040;
inline constexpr UINT QS_HOTKEY = 0x0080;
inline constexpr UINT QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr UINT QS_RAWINPUT = 0x0400;
inline constexpr UINT QS_TOUCH = 0x0800;
inline constexpr UINT QS_POINTER = 0x1000;
inline constexpr UINT QS_ALLINPUT = 0x1CFF;

// MsgWaitForMultipleObjectsEx options.
inline constexpr DWORD MWMO_WAITALL = 0x0001;
inline constexpr DWORD MWMO_ALERTABLE = 0x0002;
inline constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;

// Timer periods are kept between these bounds (milliseconds).
inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Window-system errors.
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_INVALID_TIMER_ID = 1402;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// The most posted messages one queue holds; PostMessageW fails beyond it.
inline constexpr size_t kPostedMessageLimit = 10000;

// A class registration. Only the fields below are read; extra class and
// window bytes are not supported.
struct WNDCLASSEXW {
  UINT cbSize = 0;
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  void* hIcon = nullptr;
  void* hCursor = nullptr;
  void* hbrBackground = nullptr;
  const char16_t* lpszMenuName = nullptr;
  const char16_t* lpszClassName = nullptr;
  void* hIconSm = nullptr;
};

// What WM_NCCREATE and WM_CREATE carry in their LPARAM: the arguments of
// CreateWindowExW.
struct CREATESTRUCTW {
  void* lpCreateParams = nullptr;
  HINSTANCE hInstance = nullptr;
  HMENU hMenu = nullptr;
  HWND hwndParent = nullptr;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  LONG style = 0;
  const char16_t* lpszName = nullptr;
  const char16_t* lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

struct POINT {
  LONG x = 0;
  LONG y = 0;
};

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // Milliseconds of the monotonic clock (wrapping) when the message was
  // posted or made.
  DWORD time = 0;
  // No pointer exists here: always 0, 0.
  POINT pt;
};

// A class name given by its atom.
inline const char16_t* MAKEINTATOM(ATOM atom) {
  return reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(atom));
}

inline constexpr uint16_t LOWORD(DWORD value) {
  return static_cast<uint16_t>(value & 0xFFFF);
}
inline constexpr uint16_t HIWORD(DWORD value) {
  return static_cast<uint16_t>(value >> 16);
}

// Registers a window class for `window_class->hInstance` and returns its atom
// (the same atom for the same name, from 0xC000 up). 0 on failure with
// ERROR_INVALID_PARAMETER (null record, wrong cbSize, no procedure, no or
// empty name, a name given as an atom), ERROR_NOT_SUPPORTED (extra bytes
// asked for) or ERROR_CLASS_ALREADY_EXISTS (same name and instance).
ATOM RegisterClassExW(const WNDCLASSEXW* window_class);

// Removes the class `class_name` (a name or MAKEINTATOM) of `instance`. 0 on
// failure with ERROR_CLASS_DOES_NOT_EXIST or ERROR_CLASS_HAS_WINDOWS (a window
// of the class still exists).
BOOL UnregisterClassW(const char16_t* class_name, HINSTANCE instance);

// Creates a message-only window (`parent` must be HWND_MESSAGE) of the class
// `class_name` (a name or MAKEINTATOM) registered for `instance`, owned by the
// calling thread. The window procedure gets WM_NCCREATE and then WM_CREATE,
// both with a CREATESTRUCTW of the arguments (`param` in lpCreateParams);
// WM_NCCREATE answered with 0 or WM_CREATE answered with -1 destroys the
// window again and the call gives null (the last error is what the window
// procedure left). Position, size, styles and menu are only passed on.
// Null on failure with ERROR_NOT_SUPPORTED (another parent) or
// ERROR_CANNOT_FIND_WND_CLASS.
HWND CreateWindowExW(DWORD ex_style,
                     const char16_t* class_name,
                     const char16_t* window_name,
                     DWORD style,
                     int x,
                     int y,
                     int width,
                     int height,
                     HWND parent,
                     HMENU menu,
                     HINSTANCE instance,
                     void* param);

// Destroys `window`: sends WM_DESTROY and WM_NCDESTROY, then the handle
// becomes invalid, its timers stop and the messages posted to it are
// dropped. Called again for a window being destroyed, it succeeds and does
// nothing more. 0 with ERROR_INVALID_WINDOW_HANDLE (no such window) or
// ERROR_ACCESS_DENIED (another thread's window).
BOOL DestroyWindow(HWND window);

// Nonzero while `window` exists (from the first message of its creation until
// its WM_NCDESTROY returns).
BOOL IsWindow(HWND window);

// The default processing: WM_NCCREATE gives 1 (creation goes on), WM_CLOSE
// destroys the window, every other message gives 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Queues a message for `window` in its owner's queue, from any thread; a null
// window posts a message without window to the calling thread's queue. 0 on
// failure with ERROR_INVALID_WINDOW_HANDLE, or ERROR_NOT_ENOUGH_QUOTA when
// the queue already holds kPostedMessageLimit posted messages.
BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Runs `window`'s procedure with the message and gives its answer. On the
// owner thread it is a plain call; from another thread the caller waits
// until the owner retrieves messages (PeekMessageW, GetMessageW, or its own
// SendMessageW wait), running messages sent to the caller meanwhile. 0 with
// ERROR_INVALID_WINDOW_HANDLE for no such window; 0 when the window or its
// thread is gone before the message ran.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Makes the calling thread's queue deliver WM_QUIT with `exit_code` as its
// WPARAM once no posted message is left.
void PostQuitMessage(int exit_code);

// Runs the messages sent to the calling thread, then looks for a message:
// for `window` only (null: any window of the thread and messages without
// window; (HWND)-1: messages without window only) and in [min, max] (0, 0:
// all; WM_QUIT matches any filter). With PM_REMOVE the message is taken out.
// Nonzero when `*msg` was filled. Clears the thread's "new input" bits.
// 0 with ERROR_INVALID_WINDOW_HANDLE for a filter window the thread does not
// own.
BOOL PeekMessageW(MSG* msg, HWND window, UINT min, UINT max, UINT remove);

// Like PeekMessageW with PM_REMOVE, waiting until a message matches. Gives
// 0 for WM_QUIT, -1 for a filter window the thread does not own, else
// nonzero.
BOOL GetMessageW(MSG* msg, HWND window, UINT min, UINT max);

// Nothing to translate: no keyboard input exists here, so there are no key
// messages to turn into characters. Always 0.
BOOL TranslateMessage(const MSG* msg);

// Runs the procedure of `msg->hwnd` with the message and gives its answer.
// A WM_TIMER whose LPARAM is the TIMERPROC of one of the thread's live timers
// runs that procedure instead. A message without window gives 0. 0 with
// ERROR_INVALID_WINDOW_HANDLE or ERROR_WINDOW_OF_OTHER_THREAD.
LRESULT DispatchMessageW(const MSG* msg);

// The calling thread's queue state for the QS_ bits of `flags`: high word,
// what the queue holds now (QS_SENDMESSAGE, QS_POSTMESSAGE and
// QS_ALLPOSTMESSAGE for posted messages or a pending WM_QUIT, QS_TIMER for a
// due timer); low word, what arrived since the last PeekMessageW,
// GetMessageW or GetQueueStatus (this call clears the bits it reports).
// 0 with ERROR_INVALID_FLAGS for bits that are not QS_ bits.
DWORD GetQueueStatus(UINT flags);

// Waits until the calling thread's queue has input of the kinds in
// `wake_mask`, or `milliseconds` pass (INFINITE: no limit; 0: only tests).
// Without MWMO_INPUTAVAILABLE only input that arrived since the thread last
// called PeekMessageW, GetMessageW or GetQueueStatus counts; with it, any
// input in the queue. Gives WAIT_OBJECT_0 + `count` for input, WAIT_TIMEOUT,
// or WAIT_FAILED with ERROR_NOT_SUPPORTED (`count` is not 0: waits on
// handles are not built) or ERROR_INVALID_PARAMETER (unknown flags). Sent
// messages are not run here.
DWORD MsgWaitForMultipleObjectsEx(DWORD count,
                                  const HANDLE* handles,
                                  DWORD milliseconds,
                                  DWORD wake_mask,
                                  DWORD flags);

// Starts, or restarts with the new period, the timer `id` of `window`
// (owned by the calling thread): WM_TIMER (WPARAM `id`, LPARAM `timer_proc`)
// becomes due every `elapse` milliseconds, kept within USER_TIMER_MINIMUM
// and USER_TIMER_MAXIMUM. With a null window the timer belongs to the thread:
// `id` restarts an existing thread timer, otherwise a new id is chosen.
// Gives the timer's id (1 for id 0 with a window); 0 on failure with
// ERROR_INVALID_WINDOW_HANDLE or ERROR_ACCESS_DENIED (another thread's
// window).
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timer_proc);

// Stops the timer `id` of `window` (null: a thread timer). 0 on failure with
// ERROR_INVALID_TIMER_ID (no such timer), ERROR_INVALID_WINDOW_HANDLE or
// ERROR_ACCESS_DENIED.
BOOL KillTimer(HWND window, UINT_PTR id);

// The period (after the bounds were applied) and the number of SetTimer
// calls since its creation of the calling thread's timer `id` of `window`
// (null: a thread timer). 0 when there is no such timer. For tests.
BOOL GetTimerStateForTesting(HWND window, UINT_PTR id, UINT* period_ms, DWORD* times_set);

// Declares the process aware of the display's scaling (system-wide factor).
// Always succeeds; the declaration holds for the life of the process.
BOOL SetProcessDPIAware();
// Whether the process has declared itself scaling-aware.
BOOL IsProcessDPIAware();

}  // namespace winsys

#endif  // WINSYS_MSG_MSG_H_
