#include "base/win/message_window.h"

#include <atomic>
#include <map>
#include <new>
#include <utility>

#include "base/immediate_crash.h"
#include "base/lazy_creation.h"
#include "base/logging/logging.h"
#include "base/threading/thread_local_storage.h"
#include "winsys/resources/resources.h"

namespace base::win {
namespace {

using winsys::ATOM;
using winsys::HINSTANCE;
using winsys::HWND;

constexpr char16_t kMessageWindowClassName[] = u"Trovik_MessageWindow";

// Where the two failures are reported from.
constexpr char kReportFile[] = "base/win/message_window";
constexpr int kRegisterFailedLine = 123;
constexpr int kCreateFailedLine = 179;

// This module's base address, the instance the class is registered for.
HINSTANCE CurrentModule() {
  winsys::HMODULE module = nullptr;
  if (!winsys::GetModuleHandleExW(winsys::GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                      winsys::GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<const char16_t*>(&CurrentModule), &module)) {
    return nullptr;
  }
  return module;
}

// The shared window class, registered for the process's first window.
class WindowClass {
 public:
  explicit WindowClass(winsys::WNDPROC window_proc) : instance_(CurrentModule()) {
    winsys::WNDCLASSEXW window_class;
    window_class.cbSize = sizeof(window_class);
    window_class.style = 0;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance_;
    window_class.lpszClassName = kMessageWindowClassName;
    atom_ = winsys::RegisterClassExW(&window_class);
    if (atom_ == 0) {
      if (ShouldLogAtSeverity(LOGGING_ERROR)) {
        SystemErrorLogMessage(kReportFile, kRegisterFailedLine, LOGGING_ERROR,
                              GetLastSystemErrorCode())
                .stream()
            << "Failed to register the window class for a message-only window";
      }
      IMMEDIATE_CRASH();
    }
  }

  WindowClass(const WindowClass&) = delete;
  WindowClass& operator=(const WindowClass&) = delete;

  ~WindowClass() { winsys::UnregisterClassW(winsys::MAKEINTATOM(atom_), instance_); }

  ATOM atom() const { return atom_; }
  HINSTANCE instance() const { return instance_; }

 private:
  ATOM atom_ = 0;
  const HINSTANCE instance_;
};

std::atomic<uintptr_t> g_window_class_state{0};
alignas(WindowClass) unsigned char g_window_class_storage[sizeof(WindowClass)];

void DestroyWindowClass(void* window_class) {
  static_cast<WindowClass*>(window_class)->~WindowClass();
}

WindowClass* GetWindowClass(winsys::WNDPROC window_proc) {
  uintptr_t value = g_window_class_state.load(std::memory_order_acquire);
  if (value < 2) {
    if (ClaimLazyCreation(&g_window_class_state)) {
      auto* window_class = new (g_window_class_storage) WindowClass(window_proc);
      CompleteLazyCreation(&g_window_class_state, window_class, &DestroyWindowClass, window_class);
    }
    value = g_window_class_state.load(std::memory_order_acquire);
  }
  return reinterpret_cast<WindowClass*>(value);
}

// The calling thread's windows; a window's messages arrive on its own
// thread only, so the map needs no lock.
using WindowMap = std::map<HWND, MessageWindow*>;

void DeleteWindowMap(void* map) {
  delete static_cast<WindowMap*>(map);
}

TlsSlot& WindowMapSlot() {
  static TlsSlot slot(&DeleteWindowMap);
  return slot;
}

WindowMap& ThreadWindowMap() {
  auto* map = static_cast<WindowMap*>(WindowMapSlot().Get());
  if (!map) {
    map = new WindowMap;
    WindowMapSlot().Set(map);
  }
  return *map;
}

}  // namespace

MessageWindow::MessageWindow() = default;

MessageWindow::~MessageWindow() {
  if (window_) {
    const HWND window = window_;
    winsys::DestroyWindow(window);
    // Still set when the window was already being destroyed (this object is
    // deleted from its own WM_DESTROY) or could not be destroyed: the map
    // must not keep a pointer to this object either way.
    if (window_) {
      WindowMap& map = ThreadWindowMap();
      auto it = map.find(window);
      if (it != map.end() && it->second == this)
        map.erase(it);
      window_ = nullptr;
    }
  }
}

bool MessageWindow::Create(MessageCallback message_callback) {
  message_callback_ = std::move(message_callback);
  const WindowClass* window_class = GetWindowClass(&WindowProc);
  window_ = winsys::CreateWindowExW(0, winsys::MAKEINTATOM(window_class->atom()),
                                    /*window_name=*/nullptr, 0, 0, 0, 0, 0, winsys::HWND_MESSAGE,
                                    nullptr, window_class->instance(), this);
  if (!window_) {
    if (ShouldLogAtSeverity(LOGGING_ERROR)) {
      SystemErrorLogMessage(kReportFile, kCreateFailedLine, LOGGING_ERROR, GetLastSystemErrorCode())
              .stream()
          << "Failed to create a message-only window";
    }
    return false;
  }
  return true;
}

// static
winsys::LRESULT MessageWindow::WindowProc(HWND hwnd,
                                          winsys::UINT message,
                                          winsys::WPARAM wparam,
                                          winsys::LPARAM lparam) {
  WindowMap& map = ThreadWindowMap();
  auto it = map.find(hwnd);
  MessageWindow* self = it != map.end() ? it->second : nullptr;

  if (!self && message == winsys::WM_CREATE) {
    const auto* create = reinterpret_cast<const winsys::CREATESTRUCTW*>(lparam);
    self = static_cast<MessageWindow*>(create->lpCreateParams);
    self->window_ = hwnd;
    map.emplace(hwnd, self);
  }

  // Before WM_CREATE the window has no MessageWindow yet.
  if (!self)
    return winsys::DefWindowProcW(hwnd, message, wparam, lparam);

  // The copy keeps the callback alive should it destroy `self`.
  const MessageCallback callback = self->message_callback_;
  winsys::LRESULT message_result = 0;
  if (!callback.Run(message, wparam, lparam, &message_result))
    message_result = winsys::DefWindowProcW(hwnd, message, wparam, lparam);

  if (message == winsys::WM_DESTROY) {
    // Looked up again: the callback may have deleted `self`, whose
    // destructor then removed the entry already.
    auto entry = map.find(hwnd);
    if (entry != map.end()) {
      entry->second->window_ = nullptr;
      map.erase(entry);
    }
  }
  return message_result;
}

// static
size_t MessageWindow::ThreadWindowCountForTesting() {
  return ThreadWindowMap().size();
}

}  // namespace base::win
