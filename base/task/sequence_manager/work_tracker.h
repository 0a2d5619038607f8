// WorkTracker: whether the sequence manager's thread is idle, and the
// authorization that lets another thread run one of its tasks synchronously
// (RunOrPostTask) while the thread is idle. One atomic word: 8 synchronous
// work allowed, 4 synchronous work in progress, 2 idle, 1 immediate work
// queue reload requested.

#ifndef BASE_TASK_SEQUENCE_MANAGER_WORK_TRACKER_H_
#define BASE_TASK_SEQUENCE_MANAGER_WORK_TRACKER_H_

#include <stdint.h>

#include <atomic>

#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"

namespace base::sequence_manager::internal {

class WorkTracker;

// Held while a task runs synchronously on another thread; releasing it lets
// the manager's thread go on.
class SyncWorkAuthorization {
 public:
  SyncWorkAuthorization(SyncWorkAuthorization&& other);
  SyncWorkAuthorization& operator=(SyncWorkAuthorization&&) = delete;
  ~SyncWorkAuthorization();

  bool IsValid() const { return tracker_ != nullptr; }

 private:
  friend class WorkTracker;
  explicit SyncWorkAuthorization(WorkTracker* tracker) : tracker_(tracker) {}
  WorkTracker* tracker_;
};

class WorkTracker {
 public:
  static constexpr uint32_t kImmediateWorkQueueNeedsReload = 1;
  static constexpr uint32_t kIdle = 2;
  static constexpr uint32_t kActiveSyncWork = 4;
  static constexpr uint32_t kSyncWorkSupported = 8;

  WorkTracker();
  WorkTracker(const WorkTracker&) = delete;
  WorkTracker& operator=(const WorkTracker&) = delete;
  ~WorkTracker();

  // Allows synchronous work (true); forbids it and waits for a running one
  // (false).
  void SetRunTaskSynchronouslyAllowed(bool allowed);
  // A work item begins (or work became available): no longer idle; waits
  // while a synchronous task runs elsewhere.
  void WillRequestReloadImmediateWorkQueue();
  void OnBeginWork();
  // Clears "idle" and "reload requested" before queues are reloaded.
  void WillReloadImmediateWorkQueues();
  void OnIdle();
  // Stops the process when the thread is marked idle.
  void AssertNotIdle() const;
  // Granted only when synchronous work is allowed and the thread is idle.
  SyncWorkAuthorization TryAcquireSyncWorkAuthorization();

  uint32_t state_for_testing() const { return state_.load(); }

 private:
  friend class SyncWorkAuthorization;
  void WaitNoSyncWork();

  std::atomic<uint32_t> state_{kIdle};
  Lock active_sync_work_lock_;
  ConditionVariable active_sync_work_cv_{&active_sync_work_lock_};
};

}  // namespace base::sequence_manager::internal

#endif  // BASE_TASK_SEQUENCE_MANAGER_WORK_TRACKER_H_
