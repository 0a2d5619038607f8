// AssociatedThreadId: the thread (id and sequence token) a sequence manager,
// its controller and its queues are bound to; shared by reference count,
// unbound until the manager binds to its thread.

#ifndef BASE_TASK_SEQUENCE_MANAGER_ASSOCIATED_THREAD_ID_H_
#define BASE_TASK_SEQUENCE_MANAGER_ASSOCIATED_THREAD_ID_H_

#include <atomic>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/task/sequence_token.h"
#include "base/threading/platform_thread.h"

namespace base::sequence_manager::internal {

// PlatformThread::CurrentId(); the id is read from the system once per thread.
inline PlatformThreadId CurrentThreadIdCached() {
  return PlatformThread::CurrentId();
}

class AssociatedThreadId : public AtomicRefCounted<AssociatedThreadId> {
 public:
  static scoped_refptr<AssociatedThreadId> CreateUnbound() {
    return scoped_refptr<AssociatedThreadId>(new AssociatedThreadId());
  }
  static scoped_refptr<AssociatedThreadId> CreateBound() {
    scoped_refptr<AssociatedThreadId> id(new AssociatedThreadId());
    id->BindToCurrentThread();
    return id;
  }

  // Records the calling thread's id and sequence token.
  void BindToCurrentThread() {
    sequence_token_ = SequenceToken::GetForCurrentThread().ToInternalValue();
    thread_id_.store(PlatformThread::CurrentId(), std::memory_order_release);
  }

  // 0 until bound.
  PlatformThreadId GetBoundThreadId() const { return thread_id_.load(std::memory_order_acquire); }
  bool IsBound() const { return GetBoundThreadId() != 0; }
  // Whether the calling thread is the bound one.
  bool IsBoundToCurrentThread() const { return GetBoundThreadId() == CurrentThreadIdCached(); }
  int32_t sequence_token() const { return sequence_token_; }

 private:
  friend class AtomicRefCounted<AssociatedThreadId>;
  AssociatedThreadId() = default;
  ~AssociatedThreadId() = default;

  std::atomic<PlatformThreadId> thread_id_{0};
  int32_t sequence_token_ = -1;
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_ASSOCIATED_THREAD_ID_H_
