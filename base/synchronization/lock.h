// Lock and AutoLock: the exclusive lock that guards the system's small shared tables.
//
// No owner tracking and no recursion: acquiring a lock the thread already holds
// deadlocks. An uncontended acquisition costs one atomic operation, since the
// non-blocking attempt comes first. A Lock must not be destroyed while held.

#ifndef BASE_SYNCHRONIZATION_LOCK_H_
#define BASE_SYNCHRONIZATION_LOCK_H_

#include <pthread.h>

namespace base {

class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock() { pthread_mutex_destroy(&mutex_); }

  void Acquire() {
    if (pthread_mutex_trylock(&mutex_) != 0)
      pthread_mutex_lock(&mutex_);
  }
  void Release() { pthread_mutex_unlock(&mutex_); }

  // For the condition variable bound to this lock.
  pthread_mutex_t* native_handle() { return &mutex_; }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

class AutoLock {
 public:
  explicit AutoLock(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;
  ~AutoLock() { lock_.Release(); }

 private:
  Lock& lock_;
};

}  // namespace base

#endif  // BASE_SYNCHRONIZATION_LOCK_H_
