// The objects behind handles, for the winsys libraries that define object
// kinds and waits. Callers outside winsys use handles only.
//
// Every object kind derives from KernelObject. Kinds that a thread can wait
// for derive from WaitableObject: each has a lock of its own, under which its
// signal state is read and changed, and a list of the waits sleeping on it,
// which it wakes when it becomes signaled. A wait for several objects holds
// all their locks (taken in address order) while it looks at them, so that
// it stays atomic; a wait or signal on one object touches only that object.

#ifndef WINSYS_HANDLES_KERNEL_OBJECT_H_
#define WINSYS_HANDLES_KERNEL_OBJECT_H_

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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

// A brief look at the object that `handle` names, taking neither a
// reference nor a lock, so that threads looking at one object at once do not
// meet on a written cache line. The object stays alive until the peek ends;
// meanwhile the thread must not block, wait or close handles (a close of the
// handle waits for the peek to end). Finds waitable objects only, and not
// always: null means "ask ReferenceObjectByHandle", not "no such handle".
// One peek at a time per thread.
class ObjectPeek {
 public:
  explicit ObjectPeek(HANDLE handle);
  ~ObjectPeek();
  ObjectPeek(const ObjectPeek&) = delete;
  ObjectPeek& operator=(const ObjectPeek&) = delete;

  KernelObject* get() const { return object_; }

 private:
  KernelObject* object_ = nullptr;
  std::atomic<KernelObject*>* hazard_ = nullptr;
};

// One waiting thread. Objects wake it when they become signaled; it then
// takes their locks again and re-checks what it waits for. Lives on the
// waiting thread's stack.
class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Makes the next Sleep wait for a Wake. Call with the locks of the objects
  // waited for held, after finding them not signaled: a signal after that
  // point cannot be missed.
  void Arm() { state_.store(kArmed, std::memory_order_relaxed); }
  // Sleeps, without any object lock held, until Wake was called since Arm
  // or `deadline` (on the monotonic clock; null: no limit) passes. May return
  // early; the caller re-checks.
  void Sleep(const timespec* deadline);
  // Called with the lock of an object the waiter is registered with held
  // (which keeps the waiter alive). A sleeping waiter's system call to wake
  // it waits for the next WaitableObject::Unlock on this thread.
  void Wake();

 private:
  static constexpr uint32_t kArmed = 0;
  static constexpr uint32_t kWoken = 1;
  static constexpr uint32_t kSleeping = 2;
  std::atomic<uint32_t> state_{kArmed};
};

// Links a Waiter into one object's list of waits; one per object of a wait,
// on the waiting thread's stack.
struct WaitBlock {
  Waiter* waiter = nullptr;
  WaitBlock* previous = nullptr;
  WaitBlock* next = nullptr;
};

class WaitableObject : public KernelObject {
 public:
  WaitableObject* AsWaitable() override { return this; }

  // The object's lock: held to read or change its state (the ...Locked
  // calls below, and those of the kinds) and its list of waits.
  void Lock() { lock_.lock(); }
  // Also wakes the sleeping waiters that notifications under the lock
  // chose, now that they no longer find the lock taken.
  void Unlock();

  // Whether a wait on this object would be satisfied now. Object lock held.
  virtual bool IsSignaledLocked() const = 0;
  // Takes the signal for a satisfied wait (an automatic-reset event resets,
  // a semaphore counts down). Object lock held.
  virtual void AcquireLocked() {}

  enum class AcquireResult { kAcquired, kAbandoned, kNotSignaled, kUnknown };
  // Takes the signal in one step when the object is signaled now; kAbandoned
  // for a mutex taken from an owner that ended without releasing it. Objects
  // that other processes change override it, since their state can change
  // between IsSignaledLocked and AcquireLocked. Object lock held.
  virtual AcquireResult TryAcquireLocked() {
    if (!IsSignaledLocked())
      return AcquireResult::kNotSignaled;
    AcquireLocked();
    return AcquireResult::kAcquired;
  }
  // For a wait on this object alone, the answer that needs neither the lock
  // nor a change of state: kAcquired when a wait would be satisfied without
  // taking anything (a signaled manual-reset event), kNotSignaled when it
  // would not be satisfied now; kUnknown (the default) when only
  // TryAcquireLocked can tell. Only for kinds whose state changes under
  // their lock alone.
  virtual AcquireResult PeekWithoutLock() const { return AcquireResult::kUnknown; }
  // Gives back what TryAcquireLocked took, for a wait for all that cannot be
  // satisfied after all. Object lock held.
  virtual void UndoAcquireLocked() {}
  // Whether other processes change the object's state; waits then look
  // again every few milliseconds, since those changes wake no waiter here.
  virtual bool ChangesOutsideProcess() const { return false; }

  // Object lock held.
  void AddWaitLocked(WaitBlock* block);
  void RemoveWaitLocked(WaitBlock* block);
  // Wakes every waiter; call after the object became signaled. Object lock
  // held.
  void NotifyWaitersLocked();

  // How many waits sleep on the object now; takes the object's lock.
  size_t WaiterCountForTesting();

 private:
  std::mutex lock_;
  WaitBlock* waits_ = nullptr;  // Object lock.
};

// Holds one object's lock for a scope.
class ObjectHold {
 public:
  explicit ObjectHold(WaitableObject& object) : object_(object) { object_.Lock(); }
  ~ObjectHold() { object_.Unlock(); }
  ObjectHold(const ObjectHold&) = delete;
  ObjectHold& operator=(const ObjectHold&) = delete;

 private:
  WaitableObject& object_;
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
  pid_t tid_ = 0;        // Object lock.
  bool exited_ = false;  // Object lock.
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
