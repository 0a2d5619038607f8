#include "winsys/sync/sync.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <vector>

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

  void SetLocked(bool signaled) {
    signaled_.store(signaled, std::memory_order_release);
    if (signaled)
      NotifyWaitersLocked();
  }

  // Read without the dispatcher lock: setting a signaled event or resetting
  // an unsignaled one changes nothing, and needs no lock (a thread's own
  // wake-up event is reset on every pass).
  bool signaled() const { return signaled_.load(std::memory_order_acquire); }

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
  LONG count_;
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

// The wait result when the wait is satisfied now, taking the signals;
// WAIT_TIMEOUT otherwise. Dispatcher lock held.
DWORD TrySatisfyLocked(const std::vector<WaitableObject*>& objects, bool wait_all) {
  using AcquireResult = WaitableObject::AcquireResult;
  if (wait_all) {
    for (WaitableObject* object : objects) {
      if (!object->IsSignaledLocked())
        return WAIT_TIMEOUT;
    }
    // Other processes may still take a shared object meanwhile: take those
    // first and give them back if one is gone; the others cannot change
    // under the lock.
    DWORD result = WAIT_OBJECT_0;
    std::vector<WaitableObject*> taken;
    for (bool shared : {true, false}) {
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->ChangesOutsideProcess() != shared)
          continue;
        const AcquireResult taken_now = objects[i]->TryAcquireLocked();
        if (taken_now == AcquireResult::kNotSignaled) {
          for (WaitableObject* object : taken)
            object->UndoAcquireLocked();
          return WAIT_TIMEOUT;
        }
        if (taken_now == AcquireResult::kAbandoned && result == WAIT_OBJECT_0)
          result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
        taken.push_back(objects[i]);
      }
    }
    return result;
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    switch (objects[i]->TryAcquireLocked()) {
      case AcquireResult::kAcquired:
        return WAIT_OBJECT_0 + static_cast<DWORD>(i);
      case AcquireResult::kAbandoned:
        return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
      case AcquireResult::kNotSignaled:
        break;
    }
  }
  return WAIT_TIMEOUT;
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

DWORD Wait(const std::vector<WaitableObject*>& objects, bool wait_all, DWORD milliseconds) {
  // Read before taking the lock so time spent waiting for it counts.
  const timespec deadline = DeadlineAfter(milliseconds == INFINITE ? 0 : milliseconds);
  DispatcherHold hold;
  DWORD result = TrySatisfyLocked(objects, wait_all);
  if (result != WAIT_TIMEOUT || milliseconds == 0)
    return result;
  bool poll = false;
  for (WaitableObject* object : objects)
    poll = poll || object->ChangesOutsideProcess();
  Waiter waiter;
  for (WaitableObject* object : objects)
    object->AddWaiterLocked(&waiter);
  // Polls start fast (a released mutex is taken at once) and back off.
  DWORD poll_milliseconds = 1;
  for (;;) {
    int error = 0;
    if (poll) {
      timespec wake = DeadlineAfter(poll_milliseconds);
      if (milliseconds != INFINITE && Before(deadline, wake))
        wake = deadline;
      poll_milliseconds = poll_milliseconds < 8 ? poll_milliseconds * 2 : 8;
      error = pthread_cond_timedwait(&waiter.cond, DispatcherLock(), &wake);
      if (error == ETIMEDOUT && (milliseconds == INFINITE || !Passed(deadline)))
        error = 0;
    } else if (milliseconds == INFINITE) {
      pthread_cond_wait(&waiter.cond, DispatcherLock());
    } else {
      error = pthread_cond_timedwait(&waiter.cond, DispatcherLock(), &deadline);
    }
    result = TrySatisfyLocked(objects, wait_all);
    if (result != WAIT_TIMEOUT || error == ETIMEDOUT)
      break;
  }
  for (WaitableObject* object : objects)
    object->RemoveWaiterLocked(&waiter);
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

BOOL SetEvent(HANDLE event) {
  if (BOOL result; internal::SetNamedEventState(event, true, &result))
    return result;
  std::shared_ptr<Event> object = Reference<Event>(event);
  if (!object)
    return 0;
  if (object->signaled())
    return 1;
  DispatcherHold hold;
  object->SetLocked(true);
  return 1;
}

BOOL ResetEvent(HANDLE event) {
  if (BOOL result; internal::SetNamedEventState(event, false, &result))
    return result;
  std::shared_ptr<Event> object = Reference<Event>(event);
  if (!object)
    return 0;
  if (!object->signaled())
    return 1;
  DispatcherHold hold;
  object->SetLocked(false);
  return 1;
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
  DispatcherHold hold;
  if (!object->ReleaseLocked(release_count, previous_count)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return 0;
  }
  return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, 0, milliseconds);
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
  std::vector<std::shared_ptr<KernelObject>> references;
  std::vector<WaitableObject*> objects;
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<KernelObject> object = ReferenceObjectByHandle(handles[i]);
    WaitableObject* waitable = object ? object->AsWaitable() : nullptr;
    if (!waitable) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (wait_all) {
      for (WaitableObject* seen : objects) {
        if (seen == waitable) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    objects.push_back(waitable);
    references.push_back(std::move(object));
  }
  return Wait(objects, wait_all != 0, milliseconds);
}

}  // namespace winsys
