// ThreadPoolInstance: the process-wide pool of worker threads on which every
// subsystem runs background work.
//
// The embedder creates it (Create), starts it with its sizing (Start), and at
// exit shuts it down (Shutdown: block-shutdown work is awaited, other work is
// dropped), joins it (Join: no pool thread is left) and destroys it
// (Set(nullptr)). Work reaches it through the ThreadPool posting functions
// (thread_pool.h).

#ifndef BASE_TASK_THREAD_POOL_THREAD_POOL_INSTANCE_H_
#define BASE_TASK_THREAD_POOL_THREAD_POOL_INSTANCE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string_view>

#include "base/functional/callback.h"
#include "base/functional/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/task/single_thread_task_runner_thread_mode.h"
#include "base/task/task_runner.h"
#include "base/task/task_traits.h"
#include "base/time/time.h"

namespace base {

class WorkerThreadObserver;

class ThreadPoolInstance {
 public:
  struct InitParams {
    enum class CommonThreadPoolEnvironment : int32_t {
      DEFAULT = 0,
      // Workers enter the multithreaded COM apartment.
      COM_MTA = 1,
    };

    // Utility maximum: max(2, the least efficient core class's logical
    // processors capped at `max_num_foreground_threads`, or half of it on a
    // processor with one core class); default environment; reclaim after 30 s.
    explicit InitParams(size_t max_num_foreground_threads);

    size_t max_num_foreground_threads;
    size_t max_num_utility_threads;
    CommonThreadPoolEnvironment common_thread_pool_environment =
        CommonThreadPoolEnvironment::DEFAULT;
    TimeDelta suggested_reclaim_time = TimeDelta::Seconds(30);
  };

  // The sizing of the setup program on a machine with `num_processors`
  // logical processors: 3 foreground tasks below 5 processors, else one
  // fewer than the processors; workers in the COM multithreaded apartment.
  static InitParams SetupProgramInitParams(int num_processors);

  virtual ~ThreadPoolInstance();

  // Builds a new pool named `name` (not started), destroys the current one
  // and makes the new one current.
  static void Create(std::string_view name);
  // The current pool, or null.
  static ThreadPoolInstance* Get();
  // Destroys the current pool and makes `instance` (may be null) current.
  static void Set(std::unique_ptr<ThreadPoolInstance> instance);
  // Shuts the current pool down, joins it and destroys it, as a program does
  // before it exits; nothing without a current pool.
  static void ShutDownJoinAndClear();

  // Starts the service thread, the delayed task manager, the single-thread
  // runners and the groups. Tasks posted before run from now on.
  virtual void Start(const InitParams& init_params,
                     WorkerThreadObserver* worker_thread_observer = nullptr) = 0;
  virtual bool WasStarted() const = 0;
  // Runs or waits for block-shutdown work and refuses other work; returns
  // when no blocking work is left.
  virtual void Shutdown() = 0;
  // Blocks until no task source is incomplete (or shutdown completed).
  virtual void FlushForTesting() = 0;
  // Runs `flush_callback` once no task source is incomplete.
  virtual void FlushAsyncForTesting(OneShotClosure flush_callback) = 0;
  // Joins every pool thread (the service thread first).
  virtual void Join() = 0;
  // While the calling thread's count is above 0, block-shutdown tasks it
  // posts after shutdown started are refused.
  virtual void BeginDroppingLateBlockShutdownTasks() = 0;
  virtual void EndDroppingLateBlockShutdownTasks() = 0;
  // The initial maximum of tasks of the group that `traits` select.
  virtual size_t GetMaxConcurrentNonBlockedTasks(const TaskTraits& traits) const = 0;
  // While a fence is up nothing runs; while a best-effort fence is up best
  // effort work waits.
  virtual void BeginFence() = 0;
  virtual void EndFence() = 0;
  virtual void BeginBestEffortFence() = 0;
  virtual void EndBestEffortFence() = 0;

  // The posting interface used by the ThreadPool functions.
  virtual bool PostDelayedTask(const Location& from_here,
                               const TaskTraits& traits,
                               OneShotClosure task,
                               TimeDelta delay) = 0;
  virtual scoped_refptr<SequencedTaskRunner> CreateSequencedTaskRunner(
      const TaskTraits& traits) = 0;
  virtual scoped_refptr<SingleThreadTaskRunner> CreateSingleThreadTaskRunner(
      const TaskTraits& traits,
      SingleThreadTaskRunnerThreadMode thread_mode) = 0;

 protected:
  ThreadPoolInstance() = default;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_THREAD_POOL_INSTANCE_H_
