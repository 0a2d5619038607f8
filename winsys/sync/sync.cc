#include "winsys/sync/sync.h"

#include <time.h>

#include <atomic>
#include <memory>
#include <utility>

#include "winsys/handles/kernel_object.h"
#include "winsys/sync/named_objects.h"

namespace winsys {
namespace {

class Event : public WaitableObject {
 public:
  Event(bool manual_reset, bool signaled) : manual_reset_(manual_reset), signaled_(signaled) {}

  bool IsSignaledLocked() const override { return signaled_.load(std::memory_order_relaxed); }
  void AcquireLocked() override {
    if (!manual_reset_)
      signaled_.store(false, std::memory_order_release);
  }
  // The state changes only under the lock, so one read answers for a signaled
  // manual event and for an unsignaled one.
  AcquireResult PeekWithoutLock() const override {
    if (!signaled())
      return AcquireResult::kNotSignaled;
    return manual_reset_ ? AcquireResult::kAcquired : AcquireResult::kUnknown;
  }

  void SetLocked(bool signaled) {
    signaled_.store(signaled, std::memory_order_release);
    if (signaled)
      NotifyWaitersLocked();
  }

  // Read without the lock: setting a signaled event or resetting an
  // unsignaled one changes nothing, and needs no lock (a thread's own
  // wake-up event is reset on every pass).
  bool signaled() const { return signaled_.load(std::memory_order_acquire); }

  BOOL Set() {
    if (signaled())
      return 1;
    ObjectHold hold(*this);
    SetLocked(true);
    return 1;
  }

  BOOL Reset() {
    if (!signaled())
      return 1;
    ObjectHold hold(*this);
    SetLocked(false);
    return 1;
  }

 private:
  const bool manual_reset_;
  std::atomic<bool> signaled_;
};

class Semaphore : public WaitableObject {
 public:
  Semaphore(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}

  bool IsSignaledLocked() const override { return count_ > 0; }
  void AcquireLocked() override { --count_; }

  bool ReleaseLocked(LONG release_count, LONG* previous_count) {
    if (release_count > maximum_ - count_)
      return false;
    if (previous_count)
      *previous_count = count_;
    count_ += release_count;
    NotifyWaitersLocked();
    return true;
  }

 private:
  LONG count_;  // Object lock.
  const LONG maximum_;
};

template <typename Kind>
std::shared_ptr<Kind> Reference(HANDLE handle) {
  std::shared_ptr<Kind> object = std::dynamic_pointer_cast<Kind>(ReferenceObjectByHandle(handle));
  if (!object)
    SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

timespec DeadlineAfter(DWORD milliseconds) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  return deadline;
}

bool Passed(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The objects of one wait: in the caller's order, and once each in address
// order, the order their locks are taken in (so that two waits for
// overlapping sets cannot deadlock).
class WaitSet {
 public:
  WaitSet(WaitableObject* const* objects, size_t count) : objects_(objects), count_(count) {
    for (size_t i = 0; i < count; ++i) {
      WaitableObject* object = objects[i];
      size_t at = unique_count_;
      while (at > 0 && unique_[at - 1] > object)
        --at;
      if (at > 0 && unique_[at - 1] == object)
        continue;
      for (size_t j = unique_count_; j > at; --j)
        unique_[j] = unique_[j - 1];
      unique_[at] = object;
      ++unique_count_;
    }
  }

  size_t count() const { return count_; }
  WaitableObject* operator[](size_t i) const { return objects_[i]; }
  size_t unique_count() const { return unique_count_; }
  WaitableObject* unique(size_t i) const { return unique_[i]; }

  void LockAll() {
    for (size_t i = 0; i < unique_count_; ++i)
      unique_[i]->Lock();
  }
  void UnlockAll() {
    for (size_t i = unique_count_; i > 0; --i)
      unique_[i - 1]->Unlock();
  }

 private:
  WaitableObject* const* const objects_;
  const size_t count_;
  WaitableObject* unique_[MAXIMUM_WAIT_OBJECTS];
  size_t unique_count_ = 0;
};

// The wait result when the wait is satisfied now, taking the signals;
// WAIT_TIMEOUT otherwise. Every object's lock held.
DWORD TrySatisfyLocked(const WaitSet& objects, bool wait_all) {
  using AcquireResult = WaitableObject::AcquireResult;
  if (wait_all) {
    for (size_t i = 0; i < objects.count(); ++i) {
      if (!objects[i]->IsSignaledLocked())
        return WAIT_TIMEOUT;
    }
    // Other processes may still take a shared object meanwhile: take those
    // first and give them back if one is gone; the others cannot change
    // under their locks.
    DWORD result = WAIT_OBJECT_0;
    WaitableObject* taken[MAXIMUM_WAIT_OBJECTS];
    size_t taken_count = 0;
    for (bool shared : {true, false}) {
      for (size_t i = 0; i < objects.count(); ++i) {
        if (objects[i]->ChangesOutsideProcess() != shared)
          continue;
        const AcquireResult taken_now = objects[i]->TryAcquireLocked();
        if (taken_now == AcquireResult::kNotSignaled) {
          for (size_t j = 0; j < taken_count; ++j)
            taken[j]->UndoAcquireLocked();
          return WAIT_TIMEOUT;
        }
        if (taken_now == AcquireResult::kAbandoned && result == WAIT_OBJECT_0)
          result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
        taken[taken_count++] = objects[i];
      }
    }
    return result;
  }
  for (size_t i = 0; i < objects.count(); ++i) {
    switch (objects[i]->TryAcquireLocked()) {
      case AcquireResult::kAcquired:
        return WAIT_OBJECT_0 + static_cast<DWORD>(i);
      case AcquireResult::kAbandoned:
        return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
      case AcquireResult::kNotSignaled:
      case AcquireResult::kUnknown:
        break;
    }
  }
  return WAIT_TIMEOUT;
}

// The result of a wait for `object` alone when one look at its state, without
// the lock, answers it; WAIT_FAILED when only a full wait can tell.
DWORD AnswerWithoutLock(const WaitableObject& object, DWORD milliseconds) {
  switch (object.PeekWithoutLock()) {
    case WaitableObject::AcquireResult::kAcquired:
      return WAIT_OBJECT_0;
    case WaitableObject::AcquireResult::kNotSignaled:
      return milliseconds == 0 ? WAIT_TIMEOUT : WAIT_FAILED;
    default:
      return WAIT_FAILED;
  }
}

DWORD Wait(WaitableObject* const* object_list, size_t count, bool wait_all, DWORD milliseconds) {
  if (count == 1) {
    if (const DWORD result = AnswerWithoutLock(*object_list[0], milliseconds); result != WAIT_FAILED)
      return result;
  }
  // Read before taking the locks so time spent waiting for them counts.
  timespec deadline = {};
  if (milliseconds != 0 && milliseconds != INFINITE)
    deadline = DeadlineAfter(milliseconds);
  WaitSet objects(object_list, count);
  objects.LockAll();
  DWORD result = TrySatisfyLocked(objects, wait_all);
  if (result != WAIT_TIMEOUT || milliseconds == 0) {
    objects.UnlockAll();
    return result;
  }
  bool poll = false;
  for (size_t i = 0; i < objects.unique_count(); ++i)
    poll = poll || objects.unique(i)->ChangesOutsideProcess();
  Waiter waiter;
  WaitBlock blocks[MAXIMUM_WAIT_OBJECTS];
  for (size_t i = 0; i < objects.unique_count(); ++i) {
    blocks[i].waiter = &waiter;
    objects.unique(i)->AddWaitLocked(&blocks[i]);
  }
  // Polls start fast (a released mutex is taken at once) and back off.
  DWORD poll_milliseconds = 1;
  for (;;) {
    waiter.Arm();
    objects.UnlockAll();
    if (poll) {
      timespec wake = DeadlineAfter(poll_milliseconds);
      if (milliseconds != INFINITE && Before(deadline, wake))
        wake = deadline;
      poll_milliseconds = poll_milliseconds < 8 ? poll_milliseconds * 2 : 8;
      waiter.Sleep(&wake);
    } else {
      waiter.Sleep(milliseconds == INFINITE ? nullptr : &deadline);
    }
    objects.LockAll();
    result = TrySatisfyLocked(objects, wait_all);
    if (result != WAIT_TIMEOUT || (milliseconds != INFINITE && Passed(deadline)))
      break;
  }
  for (size_t i = 0; i < objects.unique_count(); ++i)
    objects.unique(i)->RemoveWaitLocked(&blocks[i]);
  objects.UnlockAll();
  return result;
}

}  // namespace

HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes,
                    BOOL manual_reset,
                    BOOL initial_state,
                    const char16_t* name) {
  if (name && *name)
    return internal::CreateNamedEvent(attributes, manual_reset, initial_state, name);
  return CreateHandleForObject(std::make_shared<Event>(manual_reset != 0, initial_state != 0));
}

namespace {

// Whether `event` names an unnamed event already in `signaled` state, so
// that setting or resetting it changes nothing.
bool AlreadyInState(HANDLE event, bool signaled) {
  ObjectPeek peek(event);
  auto* unnamed = dynamic_cast<Event*>(peek.get());
  return unnamed && unnamed->signaled() == signaled;
}

}  // namespace

BOOL SetEvent(HANDLE event) {
  if (AlreadyInState(event, true))
    return 1;
  // One look-up for an unnamed event; a named one goes its own way.
  const std::shared_ptr<KernelObject> object = ReferenceObjectByHandle(event);
  if (auto* unnamed = dynamic_cast<Event*>(object.get()))
    return unnamed->Set();
  if (BOOL result; object && internal::SetNamedEventState(event, true, &result))
    return result;
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

BOOL ResetEvent(HANDLE event) {
  if (AlreadyInState(event, false))
    return 1;
  const std::shared_ptr<KernelObject> object = ReferenceObjectByHandle(event);
  if (auto* unnamed = dynamic_cast<Event*>(object.get()))
    return unnamed->Reset();
  if (BOOL result; object && internal::SetNamedEventState(event, false, &result))
    return result;
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* attributes,
                        LONG initial_count,
                        LONG maximum_count,
                        const char16_t* name) {
  if (name || maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateHandleForObject(std::make_shared<Semaphore>(initial_count, maximum_count));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
  std::shared_ptr<Semaphore> object = Reference<Semaphore>(semaphore);
  if (!object)
    return 0;
  if (release_count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ObjectHold hold(*object);
  if (!object->ReleaseLocked(release_count, previous_count)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return 0;
  }
  return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  {
    // Most waits are answered by one look at the state; then threads waiting
    // on one handle at once write nothing they share.
    ObjectPeek peek(handle);
    if (WaitableObject* waitable = peek.get() ? peek.get()->AsWaitable() : nullptr) {
      if (const DWORD result = AnswerWithoutLock(*waitable, milliseconds); result != WAIT_FAILED)
        return result;
    }
  }
  // WaitForMultipleObjects for one handle, without its arrays.
  const std::shared_ptr<KernelObject> reference = ReferenceObjectByHandle(handle);
  WaitableObject* waitable = reference ? reference->AsWaitable() : nullptr;
  if (!waitable) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return Wait(&waitable, 1, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count,
                             const HANDLE* handles,
                             BOOL wait_all,
                             DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The references keep the objects alive for the wait, even when another
  // thread closes the handles meanwhile.
  std::shared_ptr<KernelObject> references[MAXIMUM_WAIT_OBJECTS];
  WaitableObject* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    references[i] = ReferenceObjectByHandle(handles[i]);
    WaitableObject* waitable = references[i] ? references[i]->AsWaitable() : nullptr;
    if (!waitable) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (wait_all) {
      for (DWORD j = 0; j < i; ++j) {
        if (objects[j] == waitable) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    objects[i] = waitable;
  }
  return Wait(objects, count, wait_all != 0, milliseconds);
}

EventReference::EventReference(HANDLE event) : handle_(event) {
  std::shared_ptr<KernelObject> object = ReferenceObjectByHandle(event);
  if (dynamic_cast<Event*>(object.get()))
    object_ = std::move(object);
}

EventReference::EventReference(EventReference&&) noexcept = default;
EventReference& EventReference::operator=(EventReference&&) noexcept = default;
EventReference::~EventReference() = default;

BOOL EventReference::Set() const {
  if (!object_)
    return SetEvent(handle_);
  // A waiter this wakes may destroy the event, and this reference with it,
  // before the setter has let go of the object's lock: the setter keeps the
  // object alive until it is done.
  const std::shared_ptr<KernelObject> hold = object_;
  return static_cast<Event*>(hold.get())->Set();
}

BOOL EventReference::Reset() const {
  if (!object_)
    return ResetEvent(handle_);
  return static_cast<Event*>(object_.get())->Reset();
}

DWORD EventReference::Wait(DWORD milliseconds) const {
  if (!object_)
    return WaitForSingleObject(handle_, milliseconds);
  WaitableObject* object = static_cast<Event*>(object_.get());
  return winsys::Wait(&object, 1, false, milliseconds);
}

}  // namespace winsys
