// Blocking-call scopes: a thread that is about to block (a file read, a wait,
// a join) opens one for the duration.
//
// On a thread-pool worker the scope tells the worker's BlockingObserver, so
// the pool may run another worker meanwhile; on every thread it writes a
// trace slice. Scopes nest: only the outermost reports the start and the
// end, and a will-block scope inside a may-block one reports an upgrade.
// The end of a scope keeps the thread's errno and Windows last error as the
// blocking call left them. A scope must end on the thread that opened it,
// in reverse order of opening.

#ifndef BASE_THREADING_SCOPED_BLOCKING_CALL_H_
#define BASE_THREADING_SCOPED_BLOCKING_CALL_H_

#include <cstdint>

#include "base/functional/location.h"
#include "base/trace_event/trace_event.h"

namespace base {

enum class BlockingType : int32_t {
  // The call may block; the pool decides later whether to compensate.
  kMayBlock = 0,
  // The call will block; the pool compensates at once.
  kWillBlock = 1,
};

// What a thread-pool worker's group learns about its blocking calls. Called
// on the blocking thread, only by its outermost scope (and an upgrade).
class BlockingObserver {
 public:
  virtual void BlockingStarted(BlockingType blocking_type) = 0;
  virtual void BlockingTypeUpgraded() = 0;
  virtual void BlockingEnded() = 0;

 protected:
  virtual ~BlockingObserver() = default;
};

// Sets (null clears) the calling thread's observer. It must outlive every
// scope opened while it is set.
void SetBlockingObserverForCurrentThread(BlockingObserver* observer);

// The calling thread's observer, or null.
BlockingObserver* GetBlockingObserverForCurrentThread();

namespace internal {

// The common core of both scope kinds.
class UncheckedScopedBlockingCall {
 public:
  explicit UncheckedScopedBlockingCall(BlockingType blocking_type);
  UncheckedScopedBlockingCall(const UncheckedScopedBlockingCall&) = delete;
  UncheckedScopedBlockingCall& operator=(const UncheckedScopedBlockingCall&) = delete;
  ~UncheckedScopedBlockingCall();

 private:
  BlockingObserver* const blocking_observer_;
  UncheckedScopedBlockingCall* const previous_scope_;
  const bool is_will_block_;
};

}  // namespace internal

// For blocking work: files, processes, registry, network.
class ScopedBlockingCall {
 public:
  ScopedBlockingCall(const Location& from_here, BlockingType blocking_type);
  ScopedBlockingCall(const ScopedBlockingCall&) = delete;
  ScopedBlockingCall& operator=(const ScopedBlockingCall&) = delete;
  ~ScopedBlockingCall();

 private:
  internal::UncheckedScopedBlockingCall core_;
  trace_event::internal::ScopedTraceSlice slice_;
};

// The same, opened by the waits of the synchronisation primitives and joins.
class ScopedBlockingCallWithBaseSyncPrimitives {
 public:
  ScopedBlockingCallWithBaseSyncPrimitives(const Location& from_here, BlockingType blocking_type);
  ScopedBlockingCallWithBaseSyncPrimitives(const ScopedBlockingCallWithBaseSyncPrimitives&) =
      delete;
  ScopedBlockingCallWithBaseSyncPrimitives& operator=(
      const ScopedBlockingCallWithBaseSyncPrimitives&) = delete;
  ~ScopedBlockingCallWithBaseSyncPrimitives();

 private:
  internal::UncheckedScopedBlockingCall core_;
  trace_event::internal::ScopedTraceSlice slice_;
};

// Marks waits on synchronisation primitives made outside a blocking scope
// as intended (an idle thread's own wake-up wait); writes a trace slice and
// exempts the current hang-watch scope.
class ScopedAllowBaseSyncPrimitivesOutsideBlockingScope {
 public:
  explicit ScopedAllowBaseSyncPrimitivesOutsideBlockingScope(const Location& from_here);
  ScopedAllowBaseSyncPrimitivesOutsideBlockingScope(
      const ScopedAllowBaseSyncPrimitivesOutsideBlockingScope&) = delete;
  ScopedAllowBaseSyncPrimitivesOutsideBlockingScope& operator=(
      const ScopedAllowBaseSyncPrimitivesOutsideBlockingScope&) = delete;
  ~ScopedAllowBaseSyncPrimitivesOutsideBlockingScope();

 private:
  trace_event::internal::ScopedTraceSlice slice_;
};

}  // namespace base

#endif  // BASE_THREADING_SCOPED_BLOCKING_CALL_H_
