// The environments of the thread pool's worker threads: which thread type a
// worker runs at and the word that names it, and whether the platform lets
// workers use the background and utility thread types.
//
// The single-thread runners pick one of the six environments below from their
// traits (GetEnvironmentIndexForTraits) and name their threads after it; the
// pool and the thread groups ask the two Can... questions before they create
// background and utility groups.

#ifndef BASE_TASK_THREAD_POOL_ENVIRONMENT_CONFIG_H_
#define BASE_TASK_THREAD_POOL_ENVIRONMENT_CONFIG_H_

#include <stddef.h>

#include "base/task/task_traits.h"
#include "base/threading/platform_thread.h"

namespace base::internal {

// Index into kEnvironmentParams.
enum EnvironmentType : size_t {
  FOREGROUND = 0,
  FOREGROUND_BLOCKING = 1,
  UTILITY = 2,
  UTILITY_BLOCKING = 3,
  BACKGROUND = 4,
  BACKGROUND_BLOCKING = 5,
  ENVIRONMENT_COUNT = 6,
};

struct EnvironmentParams {
  // The word in thread names ("Foreground" gives
  // "ThreadPoolSingleThreadForeground0").
  const char* name_suffix;
  ThreadType thread_type;
};

inline constexpr EnvironmentParams kEnvironmentParams[ENVIRONMENT_COUNT] = {
    {"Foreground", ThreadType::kDefault},    {"ForegroundBlocking", ThreadType::kDefault},
    {"Utility", ThreadType::kUtility},       {"UtilityBlocking", ThreadType::kUtility},
    {"Background", ThreadType::kBackground}, {"BackgroundBlocking", ThreadType::kBackground},
};

// Whether workers may run at the background thread type: true when the
// process command line has the switch "enable-background-thread-pool", else
// whether a thread may move between the background and default types (always
// here). Computed once per process; any thread.
bool CanUseBackgroundThreadTypeForWorkerThread();

// Whether workers may run at the utility thread type: whether a thread may
// move between the utility and default types (always here). Computed once per
// process; any thread.
bool CanUseUtilityThreadTypeForWorkerThread();

// The environment of a worker that runs tasks with `traits`:
// - best effort with thread policy PREFER_BACKGROUND, when background workers
//   are possible: BACKGROUND;
// - else, at most USER_VISIBLE with PREFER_BACKGROUND and
//   `use_utility_environments`: UTILITY;
// - else FOREGROUND;
// each in its _BLOCKING form when the traits have MayBlock or
// WithBaseSyncPrimitives.
EnvironmentType GetEnvironmentIndexForTraits(const TaskTraits& traits,
                                             bool use_utility_environments);

}  // namespace base::internal

#endif  // BASE_TASK_THREAD_POOL_ENVIRONMENT_CONFIG_H_
