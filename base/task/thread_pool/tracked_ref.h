// TrackedRef<T> and TrackedRefFactory<T>: references whose owner waits for
// them before it goes away.
//
// An object that other threads point to (the task tracker, a thread group,
// the pool in its group-delegate role) owns a TrackedRefFactory<T> and hands
// out TrackedRef<T>s. The factory's destructor blocks until every TrackedRef
// it handed out has been released; declare the factory last among the owner's
// members, so that it is destroyed (and waits) first, while the rest of the
// owner is still intact.
//
// This is not ownership: a TrackedRef does not keep its object alive, it only
// makes the object's destruction wait. Holders must release their references
// in bounded time (a worker thread when it exits, a group when it is
// destroyed), or the owner's destruction never returns.
//
// TrackedRefs may be copied, moved and released on any thread.

#ifndef BASE_TASK_THREAD_POOL_TRACKED_REF_H_
#define BASE_TASK_THREAD_POOL_TRACKED_REF_H_

#include <stdint.h>

#include <atomic>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/synchronization/waitable_event.h"

namespace base::internal {

template <class T>
class TrackedRefFactory;

template <class T>
class TrackedRef {
 public:
  // Copying takes one more tracked reference.
  TrackedRef(const TrackedRef& other) : ptr_(other.ptr_), factory_(other.factory_) {
    if (factory_)
      factory_->AddRef();
  }
  // Moving leaves `other` empty.
  TrackedRef(TrackedRef&& other)
      : ptr_(std::exchange(other.ptr_, nullptr)),
        factory_(std::exchange(other.factory_, nullptr)) {}
  // Reassigning would need its own release order; holders keep one each.
  TrackedRef& operator=(const TrackedRef&) = delete;
  TrackedRef& operator=(TrackedRef&&) = delete;

  // Releases the reference; the last release lets the owner's destruction
  // proceed.
  ~TrackedRef() {
    if (factory_)
      factory_->Release();
  }

  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  bool operator==(const void* other) const { return ptr_ == other; }

 private:
  friend class TrackedRefFactory<T>;

  // Adopts a count already taken by the factory.
  TrackedRef(T* ptr, TrackedRefFactory<T>* factory) : ptr_(ptr), factory_(factory) {}

  T* ptr_;
  TrackedRefFactory<T>* factory_;
};

template <class T>
class TrackedRefFactory {
 public:
  // `ptr` is the owner (not null); the factory outlives no reference.
  explicit TrackedRefFactory(T* ptr) : ptr_(ptr) { CHECK(ptr_); }
  TrackedRefFactory(const TrackedRefFactory&) = delete;
  TrackedRefFactory& operator=(const TrackedRefFactory&) = delete;

  // Drops the factory's own count and waits until every handed-out
  // reference has been released.
  ~TrackedRefFactory() {
    Release();
    // The last release touches nothing of the factory after the signal, so
    // the factory may go as soon as the wait returns.
    ready_to_destroy_.Wait();
  }

  // A new tracked reference. Not after the factory's destruction began.
  TrackedRef<T> GetTrackedRef() {
    AddRef();
    return TrackedRef<T>(ptr_, this);
  }

  // Whether references other than the factory's own are alive (for tests).
  bool HasLiveTrackedRefsForTesting() const {
    return live_tracked_refs_.load(std::memory_order_acquire) > 1;
  }

 private:
  friend class TrackedRef<T>;

  void AddRef() {
    // A reference made after the count reached 0 could not be waited for.
    const int32_t previous = live_tracked_refs_.fetch_add(1, std::memory_order_relaxed);
    CHECK(previous > 0);
  }

  void Release() {
    if (live_tracked_refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      ready_to_destroy_.Signal();
  }

  T* const ptr_;
  // Handed-out references plus the factory's own, dropped on destruction.
  std::atomic<int32_t> live_tracked_refs_{1};
  // Made with the factory rather than when it is destroyed, so that the
  // last release can never find it missing.
  WaitableEvent ready_to_destroy_{WaitableEvent::ResetPolicy::kManual,
                                  WaitableEvent::InitialState::kNotSignaled};
};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_TRACKED_REF_H_
