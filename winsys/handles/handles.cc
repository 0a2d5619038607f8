#include "winsys/handles/handles.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "winsys/handles/kernel_object.h"

namespace winsys {
namespace {

HANDLE const kCurrentProcessPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Values are never reused, so a handle closed twice is always caught.
class HandleTable {
 public:
  HANDLE Insert(std::shared_ptr<KernelObject> object, DWORD flags = 0) {
    std::lock_guard<std::mutex> hold(lock_);
    next_value_ += 4;
    objects_.emplace(next_value_, Entry{std::move(object), flags});
    return reinterpret_cast<HANDLE>(next_value_);
  }

  // Enters `object` at `value`; later values of Insert lie above it.
  bool InsertAt(uintptr_t value, std::shared_ptr<KernelObject> object, DWORD flags) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!objects_.emplace(value, Entry{std::move(object), flags}).second)
      return false;
    next_value_ = std::max(next_value_, value);
    return true;
  }

  std::shared_ptr<KernelObject> Find(HANDLE handle) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    return it == objects_.end() ? nullptr : it->second.object;
  }

  // The removed object, released by the caller outside the table's lock
  // (its destructor may close handles of its own).
  std::shared_ptr<KernelObject> Remove(HANDLE handle) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == objects_.end())
      return nullptr;
    std::shared_ptr<KernelObject> object = std::move(it->second.object);
    objects_.erase(it);
    return object;
  }

  bool GetFlags(HANDLE handle, DWORD* flags) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == objects_.end())
      return false;
    *flags = it->second.flags;
    return true;
  }

  bool SetFlags(HANDLE handle, DWORD mask, DWORD flags) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == objects_.end())
      return false;
    it->second.flags = (it->second.flags & ~mask) | (flags & mask);
    return true;
  }

  std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> ListWithFlag(DWORD flag) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> handles;
    for (const auto& [value, entry] : objects_) {
      if (entry.flags & flag)
        handles.emplace_back(reinterpret_cast<HANDLE>(value), entry.object);
    }
    return handles;
  }

  int Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(objects_.size());
  }

 private:
  struct Entry {
    std::shared_ptr<KernelObject> object;
    DWORD flags = 0;
  };

  std::mutex lock_;
  uintptr_t next_value_ = 0;
  std::unordered_map<uintptr_t, Entry> objects_;
};

HandleTable& Table() {
  // Never destroyed: threads may close handles while the process exits.
  static HandleTable* const table = new HandleTable;
  return *table;
}

std::atomic<CloseHandleHook> g_close_hook{nullptr};

bool IsPseudoHandle(HANDLE handle) {
  return handle == kCurrentProcessPseudoHandle || handle == kCurrentThreadPseudoHandle;
}

void RunCloseHook(HANDLE handle, CloseOperation operation) {
  if (CloseHandleHook hook = g_close_hook.load(std::memory_order_acquire))
    hook(handle, operation);
}

pid_t CurrentTid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// Holds the calling thread's object; marks it ended when the thread's
// per-thread variables are destroyed, for threads not started by
// CreateThread (whose start routine marks it earlier).
struct CurrentThreadHolder {
  ~CurrentThreadHolder() {
    if (object)
      object->MarkExited();
  }
  std::shared_ptr<ThreadObject> object;
};

thread_local CurrentThreadHolder t_current_thread;

}  // namespace

HANDLE GetCurrentProcess() {
  return kCurrentProcessPseudoHandle;
}

HANDLE GetCurrentThread() {
  return kCurrentThreadPseudoHandle;
}

BOOL CloseHandle(HANDLE handle) {
  if (IsPseudoHandle(handle))
    return 1;
  RunCloseHook(handle, CloseOperation::kCloseHandle);
  std::shared_ptr<KernelObject> object = Table().Remove(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

BOOL DuplicateHandle(HANDLE source_process,
                     HANDLE source_handle,
                     HANDLE target_process,
                     HANDLE* target_handle,
                     DWORD desired_access,
                     BOOL inherit_handle,
                     DWORD options) {
  const bool close_source = (options & DUPLICATE_CLOSE_SOURCE) != 0;
  if (source_process != kCurrentProcessPseudoHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::shared_ptr<KernelObject> object = ReferenceObjectByHandle(source_handle);
  if (close_source && !IsPseudoHandle(source_handle)) {
    RunCloseHook(source_handle, CloseOperation::kDuplicateHandleCloseSource);
    Table().Remove(source_handle);
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (target_process != kCurrentProcessPseudoHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!target_handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *target_handle = Table().Insert(std::move(object), inherit_handle ? HANDLE_FLAG_INHERIT : 0);
  return 1;
}

void SetCloseHandleHook(CloseHandleHook hook) {
  g_close_hook.store(hook, std::memory_order_release);
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
  if (mask & ~HANDLE_FLAG_INHERIT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  if (IsPseudoHandle(handle) || !Table().SetFlags(handle, mask, flags)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

BOOL GetHandleInformation(HANDLE handle, DWORD* flags) {
  if (!flags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (IsPseudoHandle(handle) || !Table().GetFlags(handle, flags)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

int GetOpenHandleCountForTesting() {
  return Table().Count();
}

HANDLE CreateHandleForObject(std::shared_ptr<KernelObject> object) {
  return Table().Insert(std::move(object));
}

bool CreateHandleForObjectAt(HANDLE value, std::shared_ptr<KernelObject> object, DWORD flags) {
  const uintptr_t number = reinterpret_cast<uintptr_t>(value);
  if (number == 0 || number % 4 != 0 || IsPseudoHandle(value) || !object)
    return false;
  return Table().InsertAt(number, std::move(object), flags);
}

std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> ListInheritableHandles() {
  return Table().ListWithFlag(HANDLE_FLAG_INHERIT);
}

std::shared_ptr<KernelObject> ReferenceObjectByHandle(HANDLE handle) {
  if (handle == kCurrentThreadPseudoHandle)
    return CurrentThreadObject();
  std::shared_ptr<KernelObject> object =
      handle == kCurrentProcessPseudoHandle ? nullptr : Table().Find(handle);
  if (!object)
    SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

pthread_mutex_t* DispatcherLock() {
  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  return &lock;
}

Waiter::Waiter() {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&cond, &attributes);
  pthread_condattr_destroy(&attributes);
}

Waiter::~Waiter() {
  pthread_cond_destroy(&cond);
}

void WaitableObject::AddWaiterLocked(Waiter* waiter) {
  waiters_.push_back(waiter);
}

void WaitableObject::RemoveWaiterLocked(Waiter* waiter) {
  auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
  if (it != waiters_.end())
    waiters_.erase(it);
}

void WaitableObject::NotifyWaitersLocked() {
  for (Waiter* waiter : waiters_)
    pthread_cond_signal(&waiter->cond);
}

size_t WaitableObject::WaiterCountForTesting() {
  pthread_mutex_lock(DispatcherLock());
  const size_t count = waiters_.size();
  pthread_mutex_unlock(DispatcherLock());
  return count;
}

ThreadObject::ThreadObject() = default;
ThreadObject::~ThreadObject() = default;

pid_t ThreadObject::WaitForThreadId() {
  pthread_mutex_lock(DispatcherLock());
  if (tid_ == 0) {
    Waiter waiter;
    AddWaiterLocked(&waiter);
    while (tid_ == 0)
      pthread_cond_wait(&waiter.cond, DispatcherLock());
    RemoveWaiterLocked(&waiter);
  }
  const pid_t tid = tid_;
  pthread_mutex_unlock(DispatcherLock());
  return tid;
}

void ThreadObject::PublishThreadId(pid_t tid) {
  pthread_mutex_lock(DispatcherLock());
  tid_ = tid;
  NotifyWaitersLocked();
  pthread_mutex_unlock(DispatcherLock());
}

void ThreadObject::MarkExited() {
  pthread_mutex_lock(DispatcherLock());
  exited_ = true;
  NotifyWaitersLocked();
  pthread_mutex_unlock(DispatcherLock());
}

std::shared_ptr<ThreadObject> CurrentThreadObject() {
  if (!t_current_thread.object) {
    auto object = std::make_shared<ThreadObject>();
    object->PublishThreadId(CurrentTid());
    t_current_thread.object = std::move(object);
  }
  return t_current_thread.object;
}

void SetCurrentThreadObject(std::shared_ptr<ThreadObject> object) {
  t_current_thread.object = std::move(object);
}

}  // namespace winsys
