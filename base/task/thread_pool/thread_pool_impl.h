// ThreadPoolImpl: the thread pool instance. It owns the task tracker, the
// service thread with its delayed task manager, the single-thread runner
// manager and the foreground and background worker groups (a utility group
// only behind a disabled feature), chooses each task source's group from its
// traits, applies the can-run policy (fences, "disable-best-effort-tasks")
// and shuts down honouring every task's shutdown behaviour.

#ifndef BASE_TASK_THREAD_POOL_THREAD_POOL_IMPL_H_
#define BASE_TASK_THREAD_POOL_THREAD_POOL_IMPL_H_

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/task/thread_pool/delayed_task_manager.h"
#include "base/task/thread_pool/pooled_single_thread_task_runner_manager.h"
#include "base/task/thread_pool/pooled_task_runner_delegate.h"
#include "base/task/thread_pool/service_thread.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_group.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_pool/tracked_ref.h"

namespace base::internal {

class ThreadPoolImpl : public ThreadPoolInstance,
                       public ThreadGroup::Delegate,
                       public PooledTaskRunnerDelegate {
 public:
  // `histogram_label` prefixes the groups' labels ("installer" gives
  // "installer.Foreground").
  explicit ThreadPoolImpl(std::string_view histogram_label);
  ThreadPoolImpl(const ThreadPoolImpl&) = delete;
  ThreadPoolImpl& operator=(const ThreadPoolImpl&) = delete;
  ~ThreadPoolImpl() override;

  // ThreadPoolInstance:
  void Start(const InitParams& init_params,
             WorkerThreadObserver* worker_thread_observer = nullptr) override;
  bool WasStarted() const override;
  void Shutdown() override;
  void FlushForTesting() override;
  void FlushAsyncForTesting(OneShotClosure flush_callback) override;
  void Join() override;
  void BeginDroppingLateBlockShutdownTasks() override;
  void EndDroppingLateBlockShutdownTasks() override;
  size_t GetMaxConcurrentNonBlockedTasks(const TaskTraits& traits) const override;
  void BeginFence() override;
  void EndFence() override;
  void BeginBestEffortFence() override;
  void EndBestEffortFence() override;
  bool PostDelayedTask(const Location& from_here,
                       const TaskTraits& traits,
                       OneShotClosure task,
                       TimeDelta delay) override;
  scoped_refptr<SequencedTaskRunner> CreateSequencedTaskRunner(const TaskTraits& traits) override;
  scoped_refptr<SingleThreadTaskRunner> CreateSingleThreadTaskRunner(
      const TaskTraits& traits,
      SingleThreadTaskRunnerThreadMode thread_mode) override;

  // ThreadGroup::Delegate:
  ThreadGroup* GetThreadGroupForTraits(const TaskTraits& traits) override;

  // PooledTaskRunnerDelegate:
  bool ShouldYield(const TaskSource* task_source) override;
  bool PostTaskWithSequence(Task task, const scoped_refptr<Sequence>& sequence) override;
  void UpdatePriority(scoped_refptr<TaskSource> task_source, TaskPriority priority) override;

  TaskTracker* task_tracker_for_testing() { return &task_tracker_; }
  ThreadGroup* foreground_thread_group_for_testing() { return foreground_thread_group_.get(); }
  ThreadGroup* background_thread_group_for_testing() { return background_thread_group_.get(); }

 private:
  bool PostTaskWithSequenceNow(Task task, const scoped_refptr<Sequence>& sequence);
  void UpdateCanRunPolicy();
  ThreadGroup* GetThreadGroupForPriority(TaskPriority priority, ThreadPolicy thread_policy);

  const std::string histogram_label_;
  TaskTracker task_tracker_;
  ServiceThread service_thread_;
  DelayedTaskManager delayed_task_manager_;
  PooledSingleThreadTaskRunnerManager single_thread_task_runner_manager_;
  std::unique_ptr<ThreadGroup> foreground_thread_group_;
  std::unique_ptr<ThreadGroup> utility_thread_group_;
  std::unique_ptr<ThreadGroup> background_thread_group_;
  bool started_ = false;
  // Cleared by Join and by destruction: the groups may be gone, so every
  // later post is refused (kept by the tracker until destroyed).
  std::atomic<bool> accepts_posts_{true};
  const bool has_disable_best_effort_switch_;
  int num_fences_ = 0;
  int num_best_effort_fences_ = 0;
  // Declared last: destroyed first, it waits until every group and worker
  // has released its reference to this pool.
  TrackedRefFactory<ThreadGroup::Delegate> tracked_ref_factory_;
};

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_THREAD_POOL_IMPL_H_
