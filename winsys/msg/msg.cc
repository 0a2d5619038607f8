/*
 * Implements the message calls declared in msg.h on top of two kinds of shared state. The first is
 * one process-wide Registry of classes and windows behind a single mutex. The second is a
 * ThreadQueue per thread, created on first use and torn down by a thread_local holder when the
 * thread exits. Posting and sending from any thread look up the window under the registry lock,
 * then lock the owner's queue, append, and notify its condition variable. The owner thread drains
 * that queue in PeekMessageW and GetMessageW: sent messages first through ProcessSentMessages,
 * then FindMessageLocked. Timers live in the owner's queue; UpdateTimersLocked marks them fired,
 * and they become WM_TIMER only when retrieved. The changed_bits field records arrivals since the
 * last Peek, Get or GetQueueStatus call.
 */
#include "winsys/msg/msg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace winsys {
namespace {

using Clock = std::chrono::steady_clock;

// Filter value (HWND)-1: only messages posted without a window match it, as MatchesFilter checks.
HWND const kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// The QS_ bits GetQueueStatus accepts.
constexpr UINT kValidQueueStatusFlags = QS_ALLINPUT | QS_ALLPOSTMESSAGE;
// Posted messages and a pending WM_QUIT each report both of these bits together.
constexpr UINT kPostedBits = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
// MWMO_WAITALL and MWMO_ALERTABLE are accepted, but only MWMO_INPUTAVAILABLE changes what
// MsgWaitForMultipleObjectsEx does.
constexpr DWORD kKnownWaitFlags = MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE;
// Class atoms count up from here; after 0xFFFF the ATOM counter wraps to 0, which RegisterClassExW
// treats as exhausted.
constexpr ATOM kFirstClassAtom = 0xC000;

// Milliseconds of the steady clock since its epoch, truncated to 32 bits, so the value wraps about
// every 49.7 days.
DWORD TickCount() {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count());
}

// A class-name pointer whose value fits in 16 bits is an atom from MAKEINTATOM, not a string; for
// example, MAKEINTATOM(0xC001) has the value 0xC001.
bool IsAtomName(const char16_t* name) {
  return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

// Upper-cases only ASCII a-z and leaves every other code unit unchanged, so "Foo" and "FOO" both
// become "FOO". The name must be a non-null, NUL-terminated string.
std::u16string FoldCase(const char16_t* name) {
  std::u16string folded;
  for (const char16_t* p = name; *p; ++p)
    folded.push_back(*p >= u'a' && *p <= u'z' ? static_cast<char16_t>(*p - u'a' + u'A') : *p);
  return folded;
}

struct ThreadQueue;

// One registration per name and instance pair. window_count counts live windows of the class, and
// UnregisterClassW refuses while it is above 0.
struct WindowClass {
  std::u16string folded_name;
  ATOM atom = 0;
  HINSTANCE instance = nullptr;
  WNDPROC proc = nullptr;
  int window_count = 0;  // Registry lock.
};

// Held by shared_ptr so that a caller running the procedure keeps the record alive even after the
// window leaves the registry. proc is copied from the class at creation.
struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<ThreadQueue> owner;
  std::shared_ptr<WindowClass> window_class;
  WNDPROC proc = nullptr;
  bool destroying = false;  // Owner thread only.
};

// A message sent from another thread, answered under the sender's lock.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  // Its lock and condition variable guard result and done, and they wake the waiting sender.
  std::shared_ptr<ThreadQueue> sender;
  LRESULT result = 0;  // Sender's lock.
  bool done = false;   // Sender's lock.
};

// A window timer (hwnd set) or a thread timer (hwnd null), identified by the pair of hwnd and id
// within the owner's queue.
struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  std::chrono::milliseconds period{0};
  TIMERPROC proc = nullptr;
  Clock::time_point due;
  // Came due and its WM_TIMER was not taken yet.
  bool fired = false;
  // Counts SetTimer calls on this timer, including the first one; only GetTimerStateForTesting
  // reads it.
  DWORD times_set = 0;
};

// Shared between the owning thread and the threads that post or send to it; wake is notified on
// each post, each send and each answer to a message this thread sent.
struct ThreadQueue {
  std::mutex lock;
  std::condition_variable wake;
  // Under `lock`:
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  // A flag, not a queued message, so a second PostQuitMessage only replaces quit_code.
  bool quit_posted = false;
  int quit_code = 0;
  // QS_ bits of what arrived since the last PeekMessageW, GetMessageW or GetQueueStatus;
  // UpdateTimersLocked adds QS_TIMER here.
  DWORD changed_bits = 0;
  // Set to false at thread exit, after which posts and sends to this queue fail.
  bool alive = true;
  // Owner thread only; the changes they make to `changed_bits` take `lock`.
  std::vector<Timer> timers;
  // The next id tried for a thread timer; SetTimer skips 0 and ids already in use.
  UINT_PTR next_thread_timer_id = 1;
};

// The process's classes and windows. Lock order: this lock, then a queue's.
struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Maps each folded name to its atom. Entries stay after UnregisterClassW, so re-registering a
  // name gives back its old atom.
  std::map<std::u16string, ATOM> atoms;
  ATOM next_atom = kFirstClassAtom;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  // Incremented by 2 before each use, so the first window handle is 0x10002 and the next 0x10004;
  // every handle lies above the atom range.
  uintptr_t next_window_value = 0x10000;
};

Registry& GetRegistry() {
  // Never destroyed: threads may end while the process exits.
  static Registry* const registry = new Registry;
  return *registry;
}

// Completes a sent message with `result` and wakes its sender.
void AnswerSentMessage(const std::shared_ptr<SentMessage>& sent, LRESULT result) {
  // The sender waits on its own queue's lock, so result and done are written and notified under
  // that lock; this way the sender cannot test done and then miss the wake.
  std::lock_guard<std::mutex> hold(sent->sender->lock);
  sent->result = result;
  sent->done = true;
  sent->sender->wake.notify_all();
}

// Holds the calling thread's queue; at the thread's end its windows vanish
// and waiting senders are answered.
struct QueueHolder {
  // Takes the registry lock before the queue lock, the same order PostMessageW and SendMessageW
  // use. Windows are erased without WM_DESTROY or WM_NCDESTROY.
  ~QueueHolder() {
    if (!queue)
      return;
    Registry& registry = GetRegistry();
    {
      std::lock_guard<std::mutex> hold(registry.lock);
      for (auto it = registry.windows.begin(); it != registry.windows.end();) {
        if (it->second->owner == queue) {
          --it->second->window_class->window_count;
          it = registry.windows.erase(it);
        } else {
          ++it;
        }
      }
    }
    std::deque<std::shared_ptr<SentMessage>> unanswered;
    {
      std::lock_guard<std::mutex> hold(queue->lock);
      // Clearing alive under the lock makes any later post or send to this queue fail instead of
      // queueing into a dead thread.
      queue->alive = false;
      queue->posted.clear();
      unanswered.swap(queue->sent);
    }
    // Answered after the queue lock is released, because AnswerSentMessage takes each sender's
    // lock.
    for (const auto& sent : unanswered)
      AnswerSentMessage(sent, 0);
    // Timers are touched only by their owner thread, so they are cleared without the lock.
    queue->timers.clear();
  }
  std::shared_ptr<ThreadQueue> queue;
};

// thread_local, so the destructor above runs when each thread that used a queue exits.
thread_local QueueHolder t_queue;

// Creates the calling thread's queue on first use. The reference stays valid for the thread's
// lifetime.
ThreadQueue& CurrentQueue() {
  if (!t_queue.queue)
    t_queue.queue = std::make_shared<ThreadQueue>();
  return *t_queue.queue;
}

// Returns shared ownership for records that outlive the call: a Window's owner and a SentMessage's
// sender.
std::shared_ptr<ThreadQueue> CurrentQueueReference() {
  CurrentQueue();
  return t_queue.queue;
}

// The caller holds registry.lock; returns null for an unknown handle.
std::shared_ptr<Window> FindWindowLocked(Registry& registry, HWND hwnd) {
  auto it = registry.windows.find(hwnd);
  return it == registry.windows.end() ? nullptr : it->second;
}

// Takes the registry lock only for the lookup; the shared_ptr keeps the record alive afterwards.
std::shared_ptr<Window> FindWindow(HWND hwnd) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  return FindWindowLocked(registry, hwnd);
}

// The window `hwnd` when the calling thread owns it; otherwise null with the
// last error set.
std::shared_ptr<Window> FindOwnWindow(HWND hwnd) {
  std::shared_ptr<Window> window = FindWindow(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (window->owner.get() != &CurrentQueue()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return window;
}

// Compares by atom or by folded name, always within the same instance. A null name matches
// nothing; "button" and "BUTTON" find the same class.
std::shared_ptr<WindowClass> FindClassLocked(Registry& registry,
                                             const char16_t* class_name,
                                             HINSTANCE instance) {
  if (!class_name)
    return nullptr;
  const bool by_atom = IsAtomName(class_name);
  const ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(class_name));
  const std::u16string folded = by_atom ? std::u16string() : FoldCase(class_name);
  for (const auto& window_class : registry.classes) {
    if (window_class->instance != instance)
      continue;
    if (by_atom ? window_class->atom == atom : window_class->folded_name == folded)
      return window_class;
  }
  return nullptr;
}

// Marks the timers that came due and records their arrival. Owner thread,
// queue lock held.
void UpdateTimersLocked(ThreadQueue& queue, Clock::time_point now) {
  for (Timer& timer : queue.timers) {
    // A fired timer keeps its due time until its WM_TIMER is taken, so a timer that fell behind
    // several periods is marked only once.
    if (!timer.fired && now >= timer.due) {
      timer.fired = true;
      queue.changed_bits |= QS_TIMER;
    }
  }
}

// The earliest time a timer that has not fired comes due.
std::optional<Clock::time_point> NextTimerDue(const ThreadQueue& queue) {
  std::optional<Clock::time_point> next;
  for (const Timer& timer : queue.timers) {
    if (!timer.fired && (!next || timer.due < *next))
      next = timer.due;
  }
  return next;
}

// What the queue holds now, as QS_ bits. Queue lock held.
DWORD CurrentBitsLocked(const ThreadQueue& queue) {
  DWORD bits = 0;
  if (!queue.sent.empty())
    bits |= QS_SENDMESSAGE;
  if (!queue.posted.empty() || queue.quit_posted)
    bits |= kPostedBits;
  for (const Timer& timer : queue.timers) {
    if (timer.fired) {
      bits |= QS_TIMER;
      break;
    }
  }
  return bits;
}

// A null filter accepts any hwnd, including null. kThreadMessagesOnly accepts only null. Any other
// filter needs an exact match. A range of 0, 0 accepts every message; WM_USER, WM_USER accepts
// only WM_USER.
bool MatchesFilter(HWND hwnd, UINT message, HWND filter, UINT min, UINT max) {
  if (filter == kThreadMessagesOnly) {
    if (hwnd)
      return false;
  } else if (filter && hwnd != filter) {
    return false;
  }
  return (min == 0 && max == 0) || (message >= min && message <= max);
}

// Finds (and with `remove` takes) the next message in delivery order; the
// timers were updated at `now`. Owner thread, queue lock held.
bool FindMessageLocked(ThreadQueue& queue,
                       MSG* msg,
                       HWND filter,
                       UINT min,
                       UINT max,
                       bool remove,
                       Clock::time_point now) {
  // Scans posted messages in posting order; the first one that passes the filter wins.
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (MatchesFilter(it->hwnd, it->message, filter, min, max)) {
      *msg = *it;
      // Erasing invalidates it, which is safe only because the function returns right after.
      if (remove)
        queue.posted.erase(it);
      return true;
    }
  }
  // Reached only when no posted message matched. WM_QUIT ignores the window and range filter.
  if (queue.quit_posted) {
    *msg = MSG();
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(static_cast<intptr_t>(queue.quit_code));
    // Stamped at retrieval time, because no queued MSG exists for WM_QUIT or WM_TIMER.
    msg->time = TickCount();
    if (remove)
      queue.quit_posted = false;
    return true;
  }
  for (Timer& timer : queue.timers) {
    if (!timer.fired || !MatchesFilter(timer.hwnd, WM_TIMER, filter, min, max))
      continue;
    *msg = MSG();
    msg->hwnd = timer.hwnd;
    msg->message = WM_TIMER;
    msg->wParam = timer.id;
    // The procedure travels in LPARAM; DispatchMessageW checks it against a live timer before
    // calling it.
    msg->lParam = reinterpret_cast<LPARAM>(timer.proc);
    msg->time = TickCount();
    if (remove) {
      // Periods missed while nobody looked are coalesced into this message.
      timer.fired = false;
      // Example: period 100 ms, due at 1000, now 1250. behind is 250, 250/100 + 1 = 3, so the next
      // due is 1300. When now equals due, the next due is one period later.
      const auto behind = now - timer.due;
      timer.due += timer.period * (behind / timer.period + 1);
    }
    return true;
  }
  return false;
}

// Same-thread send path. A window that vanished gives 0, and the owner check is left to the
// caller.
LRESULT CallWindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Window> window = FindWindow(hwnd);
  if (!window)
    return 0;
  return window->proc(hwnd, message, wparam, lparam);
}

// Runs the messages other threads sent to the calling thread.
void ProcessSentMessages(ThreadQueue& queue) {
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      // Takes one message per lock hold and runs the procedure with no lock held, so the procedure
      // may post or send.
      std::lock_guard<std::mutex> hold(queue.lock);
      if (queue.sent.empty())
        return;
      sent = std::move(queue.sent.front());
      queue.sent.pop_front();
    }
    std::shared_ptr<Window> window = FindWindow(sent->hwnd);
    // If the window is gone or now belongs to another thread, the answer is 0, so the sender never
    // waits forever.
    const LRESULT result = window && window->owner.get() == &queue
                               ? window->proc(sent->hwnd, sent->message, sent->wparam, sent->lparam)
                               : 0;
    AnswerSentMessage(sent, result);
  }
}

// Checks a PeekMessageW / GetMessageW window filter.
bool IsValidFilter(HWND filter) {
  if (!filter || filter == kThreadMessagesOnly)
    return true;
  std::shared_ptr<Window> window = FindWindow(filter);
  // A window of another thread is reported as an invalid handle, not as access denied.
  if (!window || window->owner.get() != &CurrentQueue()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

// The returned pointer stays valid only until queue.timers next changes.
Timer* FindTimer(ThreadQueue& queue, HWND hwnd, UINT_PTR id) {
  for (Timer& timer : queue.timers) {
    if (timer.hwnd == hwnd && timer.id == id)
      return &timer;
  }
  return nullptr;
}

// Ends a window whose procedure has had its last message. Owner thread.
void RemoveWindow(const std::shared_ptr<Window>& window) {
  Registry& registry = GetRegistry();
  {
    std::lock_guard<std::mutex> hold(registry.lock);
    // Decrements the class count only if this call actually removed the entry, so a window already
    // erased is not counted twice.
    if (registry.windows.erase(window->hwnd))
      --window->window_class->window_count;
  }
  ThreadQueue& queue = *window->owner;
  // Takes the queue lock after releasing the registry lock, then drops the window's posted
  // messages and timers.
  std::lock_guard<std::mutex> hold(queue.lock);
  std::erase_if(queue.posted, [&](const MSG& msg) { return msg.hwnd == window->hwnd; });
  std::erase_if(queue.timers, [&](const Timer& timer) { return timer.hwnd == window->hwnd; });
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* window_class) {
  if (!window_class || window_class->cbSize != sizeof(WNDCLASSEXW) || !window_class->lpfnWndProc ||
      !window_class->lpszClassName || IsAtomName(window_class->lpszClassName) ||
      !window_class->lpszClassName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (window_class->cbClsExtra != 0 || window_class->cbWndExtra != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  // A name already registered for the same instance, compared case-folded, is refused.
  if (FindClassLocked(registry, window_class->lpszClassName, window_class->hInstance)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto entry = std::make_shared<WindowClass>();
  entry->folded_name = FoldCase(window_class->lpszClassName);
  // Atoms are shared by name across instances: "Foo" registered for two instances gets one atom.
  auto atom = registry.atoms.find(entry->folded_name);
  if (atom == registry.atoms.end()) {
    if (registry.next_atom == 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    atom = registry.atoms.emplace(entry->folded_name, registry.next_atom++).first;
  }
  entry->atom = atom->second;
  entry->instance = window_class->hInstance;
  entry->proc = window_class->lpfnWndProc;
  registry.classes.push_back(entry);
  return entry->atom;
}

BOOL UnregisterClassW(const char16_t* class_name, HINSTANCE instance) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  std::shared_ptr<WindowClass> window_class = FindClassLocked(registry, class_name, instance);
  if (!window_class) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return 0;
  }
  if (window_class->window_count > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return 0;
  }
  // Removes the record by pointer identity; the atom mapping stays.
  std::erase(registry.classes, window_class);
  return 1;
}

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
                     void* param) {
  if (parent != HWND_MESSAGE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto window = std::make_shared<Window>();
  window->owner = CurrentQueueReference();
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> hold(registry.lock);
    window->window_class = FindClassLocked(registry, class_name, instance);
    if (!window->window_class) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // The handle is chosen and inserted under the same lock hold that bumps the class's window
    // count.
    registry.next_window_value += 2;
    window->hwnd = reinterpret_cast<HWND>(registry.next_window_value);
    window->proc = window->window_class->proc;
    ++window->window_class->window_count;
    registry.windows.emplace(window->hwnd, window);
  }

  CREATESTRUCTW create;
  create.lpCreateParams = param;
  create.hInstance = instance;
  create.hMenu = menu;
  create.hwndParent = parent;
  create.cy = height;
  create.cx = width;
  create.y = y;
  create.x = x;
  create.style = static_cast<LONG>(style);
  create.lpszName = window_name;
  create.lpszClass = class_name;
  create.dwExStyle = ex_style;
  const HWND hwnd = window->hwnd;
  // The window is already registered, so IsWindow is true and DestroyWindow works from inside
  // WM_NCCREATE.
  if (!window->proc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    // Marked destroying so that a DestroyWindow call from WM_NCDESTROY returns 1 without
    // re-entering. This path sends no WM_DESTROY.
    window->destroying = true;
    window->proc(hwnd, WM_NCDESTROY, 0, 0);
    RemoveWindow(window);
    return nullptr;
  }
  if (window->proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    // A WM_CREATE failure goes through DestroyWindow, so the procedure gets both WM_DESTROY and
    // WM_NCDESTROY.
    DestroyWindow(hwnd);
    return nullptr;
  }
  // The procedure may have destroyed the window itself.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  std::shared_ptr<Window> window = FindOwnWindow(hwnd);
  if (!window)
    return 0;
  // Re-entrant calls from WM_DESTROY or WM_NCDESTROY land here and change nothing.
  if (window->destroying)
    return 1;
  window->destroying = true;
  window->proc(hwnd, WM_DESTROY, 0, 0);
  window->proc(hwnd, WM_NCDESTROY, 0, 0);
  // The window leaves the registry only after WM_NCDESTROY returns, so it stays valid while both
  // messages run.
  RemoveWindow(window);
  return 1;
}

BOOL IsWindow(HWND hwnd) {
  return FindWindow(hwnd) ? 1 : 0;
}

// Returns 1 only for WM_NCCREATE, which lets CreateWindowExW go on; wparam and lparam are not
// read.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
      return 1;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG msg;
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  msg.time = TickCount();

  Registry& registry = GetRegistry();
  // Held while queueing, so that a window destroyed meanwhile has its
  // messages dropped by RemoveWindow rather than left behind.
  std::unique_lock<std::mutex> registry_hold(registry.lock, std::defer_lock);
  std::shared_ptr<ThreadQueue> target;
  // A message without a window goes to the caller's own queue and needs no registry lock.
  if (!hwnd) {
    target = CurrentQueueReference();
  } else {
    registry_hold.lock();
    std::shared_ptr<Window> window = FindWindowLocked(registry, hwnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    target = window->owner;
  }
  // Registry lock, when held, comes before the queue lock, matching the order used by QueueHolder.
  std::lock_guard<std::mutex> hold(target->lock);
  if (!target->alive) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Example: with 10000 messages waiting, the next post fails until the owner takes one.
  if (target->posted.size() >= kPostedMessageLimit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return 0;
  }
  target->posted.push_back(msg);
  // Records the arrival for GetQueueStatus and MsgWaitForMultipleObjectsEx before waking a waiter.
  target->changed_bits |= kPostedBits;
  target->wake.notify_all();
  return 1;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ThreadQueue& own = CurrentQueue();
  auto sent = std::make_shared<SentMessage>();
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> registry_hold(registry.lock);
    std::shared_ptr<Window> window = FindWindowLocked(registry, hwnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Only cross-thread sends get a sender; same-thread sends leave it null and call the procedure
    // directly below.
    if (window->owner.get() != &own) {
      sent->hwnd = hwnd;
      sent->message = message;
      sent->wparam = wparam;
      sent->lparam = lparam;
      sent->sender = CurrentQueueReference();
      ThreadQueue& target = *window->owner;
      std::lock_guard<std::mutex> hold(target.lock);
      // A dead target gives 0 without setting the last error.
      if (!target.alive)
        return 0;
      target.sent.push_back(sent);
      target.changed_bits |= QS_SENDMESSAGE;
      target.wake.notify_all();
    }
  }
  if (!sent->sender)
    return CallWindowProcedure(hwnd, message, wparam, lparam);

  // Run what is sent to this thread while waiting for the answer.
  std::unique_lock<std::mutex> hold(own.lock);
  // Both the answer and messages sent to this thread notify own.wake. The latter run with the lock
  // released, so two threads sending to each other both make progress.
  while (!sent->done) {
    if (!own.sent.empty()) {
      hold.unlock();
      ProcessSentMessages(own);
      hold.lock();
      continue;
    }
    own.wake.wait(hold);
  }
  return sent->result;
}

void PostQuitMessage(int exit_code) {
  ThreadQueue& queue = CurrentQueue();
  std::lock_guard<std::mutex> hold(queue.lock);
  // Sets no notify. The flag is read by this thread's next Peek or Get.
  queue.quit_posted = true;
  queue.quit_code = exit_code;
  queue.changed_bits |= kPostedBits;
}

BOOL PeekMessageW(MSG* msg, HWND filter, UINT min, UINT max, UINT remove) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ThreadQueue& queue = CurrentQueue();
  // Runs sent messages before checking the filter, so they run even when the call fails.
  ProcessSentMessages(queue);
  if (!IsValidFilter(filter))
    return 0;
  std::lock_guard<std::mutex> hold(queue.lock);
  const Clock::time_point now = Clock::now();
  UpdateTimersLocked(queue, now);
  // Cleared after the timers are updated, so timers that just came due are not reported later as
  // new.
  queue.changed_bits = 0;
  return FindMessageLocked(queue, msg, filter, min, max, (remove & PM_REMOVE) != 0, now) ? 1 : 0;
}

BOOL GetMessageW(MSG* msg, HWND filter, UINT min, UINT max) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ThreadQueue& queue = CurrentQueue();
  if (!IsValidFilter(filter))
    return -1;
  for (;;) {
    // Each pass runs sent messages first, then searches. Posts and sends notify wake, and due
    // timers end a timed wait.
    ProcessSentMessages(queue);
    std::unique_lock<std::mutex> hold(queue.lock);
    const Clock::time_point now = Clock::now();
    UpdateTimersLocked(queue, now);
    queue.changed_bits = 0;
    if (FindMessageLocked(queue, msg, filter, min, max, true, now))
      return msg->message == WM_QUIT ? 0 : 1;
    // Every arrival notifies; a timer coming due is waited for by time.
    if (const std::optional<Clock::time_point> due = NextTimerDue(queue))
      queue.wake.wait_until(hold, *due);
    else
      queue.wake.wait(hold);
  }
}

BOOL TranslateMessage(const MSG*) {
  return 0;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    // Only the procedure of a live timer runs: a posted WM_TIMER must not
    // make the thread call an address of the poster's choosing.
    const TIMERPROC proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    ThreadQueue& queue = CurrentQueue();
    // The timer is looked up by hwnd and id, and its stored procedure must equal LPARAM.
    const Timer* timer = FindTimer(queue, msg->hwnd, msg->wParam);
    if (!timer || timer->proc != proc)
      return 0;
    // The fourth argument is the current tick count, not the message's time.
    proc(msg->hwnd, WM_TIMER, msg->wParam, TickCount());
    return 0;
  }
  // A message without a window, other than a timer with a procedure, gives 0 and sets no error.
  if (!msg->hwnd)
    return 0;
  std::shared_ptr<Window> window = FindWindow(msg->hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (window->owner.get() != &CurrentQueue()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  return window->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD GetQueueStatus(UINT flags) {
  if (flags & ~kValidQueueStatusFlags) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  ThreadQueue& queue = CurrentQueue();
  std::lock_guard<std::mutex> hold(queue.lock);
  UpdateTimersLocked(queue, Clock::now());
  // Example: one posted message not yet seen, with flags QS_POSTMESSAGE, gives 0x80008; a second
  // call gives 0x80000.
  const DWORD status = ((CurrentBitsLocked(queue) & flags) << 16) | (queue.changed_bits & flags);
  // Clears only the reported bits; other new-input bits stay for later callers.
  queue.changed_bits &= ~flags;
  return status;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count,
                                  const HANDLE* handles,
                                  DWORD milliseconds,
                                  DWORD wake_mask,
                                  DWORD flags) {
  if (count != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  if (flags & ~kKnownWaitFlags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // With 0 ms the deadline is now, so one pass tests the bits and then returns WAIT_TIMEOUT.
  std::optional<Clock::time_point> deadline;
  if (milliseconds != INFINITE)
    deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  ThreadQueue& queue = CurrentQueue();
  std::unique_lock<std::mutex> hold(queue.lock);
  for (;;) {
    const Clock::time_point now = Clock::now();
    UpdateTimersLocked(queue, now);
    const DWORD bits =
        (flags & MWMO_INPUTAVAILABLE) ? CurrentBitsLocked(queue) : queue.changed_bits;
    if (bits & wake_mask)
      return WAIT_OBJECT_0 + count;
    if (deadline && now >= *deadline)
      return WAIT_TIMEOUT;
    std::optional<Clock::time_point> wake_at = deadline;
    // The wait is cut short for the next timer only when QS_TIMER is in wake_mask.
    if (wake_mask & QS_TIMER) {
      const std::optional<Clock::time_point> due = NextTimerDue(queue);
      if (due && (!wake_at || *due < *wake_at))
        wake_at = due;
    }
    if (wake_at)
      queue.wake.wait_until(hold, *wake_at);
    else
      queue.wake.wait(hold);
  }
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC timer_proc) {
  if (hwnd && !FindOwnWindow(hwnd))
    return 0;
  ThreadQueue& queue = CurrentQueue();
  // Example: elapse 0 or 5 becomes 10 ms.
  const UINT period = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard<std::mutex> hold(queue.lock);
  // An existing timer with the same hwnd and id is restarted in place and keeps its id.
  Timer* timer = FindTimer(queue, hwnd, id);
  if (!timer) {
    if (!hwnd) {
      // Example: next id 1 with thread timers 1 and 2 present picks 3. Id 0 is skipped after
      // wrapping.
      while (FindTimer(queue, nullptr, queue.next_thread_timer_id) ||
             queue.next_thread_timer_id == 0) {
        ++queue.next_thread_timer_id;
      }
      id = queue.next_thread_timer_id++;
    }
    queue.timers.emplace_back();
    timer = &queue.timers.back();
    timer->hwnd = hwnd;
    timer->id = id;
  }
  timer->period = std::chrono::milliseconds(period);
  timer->proc = timer_proc;
  // Restarting clears fired, so a WM_TIMER that was waiting is dropped and the next one comes a
  // full period from now.
  timer->due = Clock::now() + timer->period;
  timer->fired = false;
  ++timer->times_set;
  // A window timer asked for with id 0 reports 1 but is stored under 0, so KillTimer must be
  // passed 0.
  return id != 0 ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  // A thread timer (null hwnd) needs no ownership check; only the caller's own queue is searched.
  if (hwnd && !FindOwnWindow(hwnd))
    return 0;
  ThreadQueue& queue = CurrentQueue();
  std::lock_guard<std::mutex> hold(queue.lock);
  const size_t removed = std::erase_if(
      queue.timers, [&](const Timer& timer) { return timer.hwnd == hwnd && timer.id == id; });
  if (removed == 0) {
    SetLastError(ERROR_INVALID_TIMER_ID);
    return 0;
  }
  return 1;
}

// period_ms and times_set are written only when the timer exists, and must then be non-null.
BOOL GetTimerStateForTesting(HWND hwnd, UINT_PTR id, UINT* period_ms, DWORD* times_set) {
  ThreadQueue& queue = CurrentQueue();
  std::lock_guard<std::mutex> hold(queue.lock);
  const Timer* timer = FindTimer(queue, hwnd, id);
  if (!timer)
    return 0;
  *period_ms = static_cast<UINT>(timer->period.count());
  *times_set = timer->times_set;
  return 1;
}

namespace {
// Relaxed ordering is enough because the flag publishes no other data.
std::atomic<bool> g_dpi_aware{false};
}  // namespace

BOOL SetProcessDPIAware() {
  g_dpi_aware.store(true, std::memory_order_relaxed);
  return true;
}

BOOL IsProcessDPIAware() {
  return g_dpi_aware.load(std::memory_order_relaxed);
}

}  // namespace winsys
