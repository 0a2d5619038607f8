// The objects behind handles, for the winsys libraries that define object
// kinds and waits. Callers outside winsys use handles only.
//
// Every object kind derives from KernelObject. Kinds that a thread can wait
// for derive from WaitableObject: their signal state is read and changed only
// under the process-wide dispatcher lock, and a wait sleeps on a Waiter of its
// own that the objects it waits for wake when they become signaled. One lock
// for all objects keeps a wait for several objects atomic.

#ifndef WINSYS_HANDLES_KERNEL_OBJECT_H_
#define WINSYS_HANDLES_KERNEL_OBJECT_H_

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "winsys/handles/handles.h"

namespace winsys {

class WaitableObject;

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  // Null for kinds that cannot be waited for.
  virtual WaitableObject* AsWaitable() { return nullptr; }
};

// Enters `object` into the handle table and returns its new handle.
HANDLE CreateHandleForObject(std::shared_ptr<KernelObject> object);

// Enters `object` at the handle value `value` with the handle `flags`, for
// a child re-creating the handles it inherited. False when the value is null,
// a pseudo handle, not a multiple of 4, or already open. Later handles get
// values above it.
bool CreateHandleForObjectAt(HANDLE value, std::shared_ptr<KernelObject> object, DWORD flags);

// The open handles marked HANDLE_FLAG_INHERIT, with their objects.
std::vector<std::pair<HANDLE, std::shared_ptr<KernelObject>>> ListInheritableHandles();

// The object that `handle` names, with the pseudo handle of the current
// thread resolved to the calling thread's object; null (and the last error
// ERROR_INVALID_HANDLE) for anything else that is not an open handle. The
// current-process pseudo handle names no object here.
std::shared_ptr<KernelObject> ReferenceObjectByHandle(HANDLE handle);

// The lock under which every waitable object's state changes.
pthread_mutex_t* DispatcherLock();

// Holds the dispatcher lock for a scope.
class DispatcherHold {
 public:
  DispatcherHold() { pthread_mutex_lock(DispatcherLock()); }
  ~DispatcherHold() { pthread_mutex_unlock(DispatcherLock()); }
  DispatcherHold(const DispatcherHold&) = delete;
  DispatcherHold& operator=(const DispatcherHold&) = delete;
};

// One waiting thread. Objects notify it under the dispatcher lock; it then
// re-checks what it waits for.
struct Waiter {
  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  pthread_cond_t cond;  // On the monotonic clock.
};

class WaitableObject : public KernelObject {
 public:
  WaitableObject* AsWaitable() override { return this; }

  // Whether a wait on this object would be satisfied now. Dispatcher lock held.
  virtual bool IsSignaledLocked() const = 0;
  // Takes the signal for a satisfied wait (an automatic-reset event resets,
  // a semaphore counts down). Dispatcher lock held.
  virtual void AcquireLocked() {}

  enum class AcquireResult { kAcquired, kAbandoned, kNotSignaled };
  // Takes the signal in one step when the object is signaled now; kAbandoned
  // for a mutex taken from an owner that ended without releasing it. Objects
  // that other processes change override it, since their state can change
  // between IsSignaledLocked and AcquireLocked. Dispatcher lock held.
  virtual AcquireResult TryAcquireLocked() {
    if (!IsSignaledLocked())
      return AcquireResult::kNotSignaled;
    AcquireLocked();
    return AcquireResult::kAcquired;
  }
  // Gives back what TryAcquireLocked took, for a wait for all that cannot be
  // satisfied after all. Dispatcher lock held.
  virtual void UndoAcquireLocked() {}
  // Whether other processes change the object's state; waits then look
  // again every few milliseconds, since those changes wake no waiter here.
  virtual bool ChangesOutsideProcess() const { return false; }

  // Dispatcher lock held.
  void AddWaiterLocked(Waiter* waiter);
  void RemoveWaiterLocked(Waiter* waiter);
  // Wakes every waiter; call after the object became signaled. Dispatcher
  // lock held.
  void NotifyWaitersLocked();

  // How many waits sleep on the object now; takes the dispatcher lock.
  size_t WaiterCountForTesting();

 private:
  std::vector<Waiter*> waiters_;
};

// A handle's view of an object that several handles share: the object and
// the access this handle was opened with. A wait sees the object only
// through a handle opened with SYNCHRONIZE.
template <typename Object>
class AccessHandle : public KernelObject {
 public:
  static constexpr DWORD kSynchronizeAccess = 0x00100000;

  AccessHandle(std::shared_ptr<Object> object, DWORD access)
      : object_(std::move(object)), access_(access) {}

  WaitableObject* AsWaitable() override {
    return (access_ & kSynchronizeAccess) ? object_.get() : nullptr;
  }

  const std::shared_ptr<Object>& object() const { return object_; }
  DWORD access() const { return access_; }

 private:
  const std::shared_ptr<Object> object_;
  const DWORD access_;
};

// A thread, signaled once it has ended.
class ThreadObject : public WaitableObject {
 public:
  ThreadObject();
  ~ThreadObject() override;

  bool IsSignaledLocked() const override { return exited_; }

  // The thread's kernel id (gettid), once it has started.
  pid_t WaitForThreadId();
  void PublishThreadId(pid_t tid);
  // Marks the thread ended and wakes its waiters.
  void MarkExited();

  // The platform-style priority kept for the thread, and its background
  // mode. The scheduling values applied to the real thread follow them
  // where the system allows; these records are what is read back.
  std::atomic<int> priority{0};
  std::atomic<bool> background_mode{false};
  // Whether the thread asked to be throttled for efficiency.
  std::atomic<bool> power_throttled{false};

 private:
  pid_t tid_ = 0;        // Dispatcher lock.
  bool exited_ = false;  // Dispatcher lock.
};

// The calling thread's object: the one a thread started by CreateThread
// runs with, made on first use for any other thread (such as the main
// thread), and then signaled when that thread ends.
std::shared_ptr<ThreadObject> CurrentThreadObject();

// Makes `object` the calling thread's object. The thread start routine of
// CreateThread calls it first.
void SetCurrentThreadObject(std::shared_ptr<ThreadObject> object);

}  // namespace winsys

#endif  // WINSYS_HANDLES_KERNEL_OBJECT_H_
