/*
 * Tracks the manager thread's idleness and grants other threads a one-at-a-time right to run its
 * work while it is idle, all in one atomic bit word. The manager thread clears the idle bit before
 * working and waits on the condition variable while an authorization holds the active bit. The
 * lock guards only the clearing of that bit and the waiting.
 */
#include "base/task/sequence_manager/work_tracker.h"

#include <utility>

#include "base/check.h"
#include "base/threading/scoped_blocking_call.h"

namespace base::sequence_manager::internal {

SyncWorkAuthorization::SyncWorkAuthorization(SyncWorkAuthorization&& other)
    : tracker_(std::exchange(other.tracker_, nullptr)) {}

SyncWorkAuthorization::~SyncWorkAuthorization() {
  if (!tracker_)
    return;
  {
    // Clearing under the lock that WaitNoSyncWork holds between its check and its Wait, so the
    // clear and its Signal cannot fall into that gap.
    AutoLock lock(tracker_->active_sync_work_lock_);
    tracker_->state_.fetch_and(~WorkTracker::kActiveSyncWork);
  }
  tracker_->active_sync_work_cv_.Signal();
}

WorkTracker::WorkTracker() = default;
WorkTracker::~WorkTracker() = default;

void WorkTracker::SetRunTaskSynchronouslyAllowed(bool allowed) {
  if (allowed) {
    state_.fetch_or(kSyncWorkSupported);
    return;
  }
  // No new authorization can start once the supported bit is gone; this waits only for one granted
  // before.
  const uint32_t previous = state_.fetch_and(~kSyncWorkSupported);
  if (previous & kActiveSyncWork)
    WaitNoSyncWork();
}

void WorkTracker::WaitNoSyncWork() {
  ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(
      Location("WaitNoSyncWork", "base\\task\\sequence_manager\\work_tracker", 73));
  AutoLock lock(active_sync_work_lock_);
  while (state_.load() & kActiveSyncWork)
    active_sync_work_cv_.Wait();
}

void WorkTracker::WillRequestReloadImmediateWorkQueue() {
  const uint32_t previous = state_.fetch_or(kImmediateWorkQueueNeedsReload);
  (void)previous;
}

void WorkTracker::OnBeginWork() {
  // Synchronous work starts only from the idle state: when neither bit is
  // set, nothing can change that needs the read-modify-write.
  if ((state_.load() & (kIdle | kActiveSyncWork)) == 0)
    return;
  // Clearing idle first blocks new authorizations, which need it, before waiting for one already
  // running.
  const uint32_t previous = state_.fetch_and(~kIdle);
  if (previous & kActiveSyncWork)
    WaitNoSyncWork();
}

void WorkTracker::WillReloadImmediateWorkQueues() {
  // Both bits already clear: a bit set after this load is as good as one set
  // after the clearing.
  if ((state_.load() & (kImmediateWorkQueueNeedsReload | kIdle)) == 0)
    return;
  state_.fetch_and(~(kImmediateWorkQueueNeedsReload | kIdle));
}

void WorkTracker::OnIdle() {
  state_.fetch_or(kIdle);
}

void WorkTracker::AssertNotIdle() const {
  CHECK(!(state_.load() & kIdle));
}

SyncWorkAuthorization WorkTracker::TryAcquireSyncWorkAuthorization() {
  // Succeeds only on exactly these two bits: state 8|2 becomes 14, while 8|2|1, with a reload
  // requested, or any state with the active bit fails.
  uint32_t expected = kSyncWorkSupported | kIdle;
  if (state_.compare_exchange_strong(expected, expected | kActiveSyncWork))
    return SyncWorkAuthorization(this);
  return SyncWorkAuthorization(nullptr);
}

}  // namespace base::sequence_manager::internal
