// SingleThreadTaskRunnerThreadMode: whether a single-thread runner of the
// thread pool gets a thread of its own or shares one with other runners of
// the same kind.

#ifndef BASE_TASK_SINGLE_THREAD_TASK_RUNNER_THREAD_MODE_H_
#define BASE_TASK_SINGLE_THREAD_TASK_RUNNER_THREAD_MODE_H_

#include <stdint.h>

namespace base {

enum class SingleThreadTaskRunnerThreadMode : int32_t {
  // One thread serves every shared runner with the same environment and the
  // same continue-on-shutdown choice; it lives until the pool is joined.
  SHARED = 0,
  // A thread for this runner alone; it ends when the runner goes away.
  DEDICATED = 1,
};

}  // namespace base

#endif  // BASE_TASK_SINGLE_THREAD_TASK_RUNNER_THREAD_MODE_H_
