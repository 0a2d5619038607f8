// MessageWindow: an invisible, message-only window whose messages go to a
// callback on the thread that created it.
//
// All message windows share one window class, "Trovik_MessageWindow",
// registered on the first Create in the process and unregistered by the
// at-exit registry. Each thread keeps its own map from window handle to
// MessageWindow, so a window's callback runs only on its creating thread and
// no lock is needed. Messages that arrive before WM_CREATE (WM_NCCREATE) get
// the default processing.
//
// A MessageWindow belongs to one thread: create, use and destroy it there.

#ifndef BASE_WIN_MESSAGE_WINDOW_H_
#define BASE_WIN_MESSAGE_WINDOW_H_

#include <stddef.h>

#include "base/functional/callback.h"
#include "winsys/msg/msg.h"

namespace base::win {

class MessageWindow {
 public:
  // Runs for every message of the window: (message, WPARAM, LPARAM, out
  // result, initially 0). Answers true when it handled the message; false
  // gives the default processing's result instead.
  using MessageCallback = RepeatableCallback<bool(winsys::UINT message,
                                                  winsys::WPARAM wparam,
                                                  winsys::LPARAM lparam,
                                                  winsys::LRESULT* result)>;

  // No window yet.
  MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  // Destroys the window (the callback sees WM_DESTROY) when there is one.
  ~MessageWindow();

  // Keeps `message_callback` and creates the window, registering the shared
  // class first when this is the process's first window (a failed
  // registration stops the process). False, with an ERROR log line, when the
  // window cannot be created.
  bool Create(MessageCallback message_callback);

  // The window, or null before Create and after WM_DESTROY.
  winsys::HWND hwnd() const { return window_; }

  // How many windows the calling thread's window map holds. For tests.
  static size_t ThreadWindowCountForTesting();

 private:
  // The procedure of every window of the class.
  static winsys::LRESULT WindowProc(winsys::HWND hwnd,
                                    winsys::UINT message,
                                    winsys::WPARAM wparam,
                                    winsys::LPARAM lparam);

  MessageCallback message_callback_;
  winsys::HWND window_ = nullptr;
};

}  // namespace base::win

#endif  // BASE_WIN_MESSAGE_WINDOW_H_
