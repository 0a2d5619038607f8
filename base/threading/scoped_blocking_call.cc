/*
 * Implements the blocking-call scopes. Each scope's core captures the thread's observer and the
 * current innermost scope from thread-local state, which makes a per-thread stack linked through
 * previous_scope_. Only a scope with no previous scope reports the start and the end. A nested
 * will-block scope reports an upgrade only when the scope below it is not already will-block. The
 * public scopes wrap that core with a trace slice that is begun only when the "base" category is
 * enabled, and the allowing scope also exempts the current hang-watch scope.
 */
#include "base/threading/scoped_blocking_call.h"

#include "base/logging/logging.h"
#include "base/threading/hang_watcher.h"

namespace base {
namespace {

// Read once by each scope's constructor, so changing it while a scope is open does not change
// which observer that scope reports its end to.
thread_local BlockingObserver* t_blocking_observer = nullptr;
// Top of the calling thread's scope stack; null when no scope is open.
thread_local internal::UncheckedScopedBlockingCall* t_innermost_scope = nullptr;

}  // namespace

void SetBlockingObserverForCurrentThread(BlockingObserver* observer) {
  t_blocking_observer = observer;
}

BlockingObserver* GetBlockingObserverForCurrentThread() {
  return t_blocking_observer;
}

namespace internal {

// is_will_block_ is inherited: once any scope below is will-block, every deeper scope is too. For
// example, with may, then will, then will: the first is false, the second becomes true with a
// false previous and upgrades, and the third sees a true previous and reports nothing.
UncheckedScopedBlockingCall::UncheckedScopedBlockingCall(BlockingType blocking_type)
    : blocking_observer_(t_blocking_observer),
      previous_scope_(t_innermost_scope),
      is_will_block_(blocking_type == BlockingType::kWillBlock ||
                     (previous_scope_ && previous_scope_->is_will_block_)) {
  // Pushed before the observer check, so nesting is tracked even on threads without an observer.
  t_innermost_scope = this;
  if (!blocking_observer_)
    return;
  if (!previous_scope_)
    blocking_observer_->BlockingStarted(blocking_type);
  else if (blocking_type == BlockingType::kWillBlock && !previous_scope_->is_will_block_)
    blocking_observer_->BlockingTypeUpgraded();
}

UncheckedScopedBlockingCall::~UncheckedScopedBlockingCall() {
  {
    // The code after the scope sees the error of the blocking call, not one
    // the observer made.
    ScopedClearLastError keep_errors;
    // Uses the observer captured at construction, and only the outermost scope reports the end.
    if (blocking_observer_ && !previous_scope_)
      blocking_observer_->BlockingEnded();
  }
  // Pops this scope. It relies on scopes ending in reverse order on the opening thread, so
  // previous_scope_ is the right top.
  t_innermost_scope = previous_scope_;
}

}  // namespace internal

// core_ is declared before slice_, so the observer hears the start before the slice begins, and at
// destruction the slice ends before the core reports the end.
ScopedBlockingCall::ScopedBlockingCall(const Location& from_here, BlockingType blocking_type)
    : core_(blocking_type) {
  if (TRACE_EVENT_CATEGORY_ENABLED("base")) [[unlikely]] {
    slice_.Begin(trace_event::CategoryIndex("base"), "ScopedBlockingCall",
                 trace_event::InternedSourceLocation(from_here));
  }
}

ScopedBlockingCall::~ScopedBlockingCall() = default;

ScopedBlockingCallWithBaseSyncPrimitives::ScopedBlockingCallWithBaseSyncPrimitives(
    const Location& from_here,
    BlockingType blocking_type)
    : core_(blocking_type) {
  if (TRACE_EVENT_CATEGORY_ENABLED("base")) [[unlikely]] {
    // Unlike the other two scopes, this one writes the location inline into the event instead of
    // interning it.
    slice_.Begin(trace_event::CategoryIndex("base"), "ScopedBlockingCallWithBaseSyncPrimitives",
                 trace_event::InlineSourceLocation(from_here));
  }
}

ScopedBlockingCallWithBaseSyncPrimitives::~ScopedBlockingCallWithBaseSyncPrimitives() = default;

ScopedAllowBaseSyncPrimitivesOutsideBlockingScope::
    ScopedAllowBaseSyncPrimitivesOutsideBlockingScope(const Location& from_here) {
  if (TRACE_EVENT_CATEGORY_ENABLED("base")) [[unlikely]] {
    slice_.Begin(trace_event::CategoryIndex("base"),
                 "ScopedAllowBaseSyncPrimitivesOutsideBlockingScope",
                 trace_event::InternedSourceLocation(from_here));
  }
  // Called on every construction, whether tracing is on or off.
  HangWatcher::SetIgnoreCurrentHangWatchScope();
}

ScopedAllowBaseSyncPrimitivesOutsideBlockingScope::
    ~ScopedAllowBaseSyncPrimitivesOutsideBlockingScope() = default;

}  // namespace base
