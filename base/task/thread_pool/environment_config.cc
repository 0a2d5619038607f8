/*
 * Maps a task's traits to one of the six worker environments and says whether workers may use the
 * background and utility thread types. Each of those two platform answers is computed once per
 * process and kept in a function-local static.
 */
#include "base/task/thread_pool/environment_config.h"

#include "base/command_line.h"

namespace base::internal {

namespace {

constexpr char kEnableBackgroundThreadPoolSwitch[] = "enable-background-thread-pool";

// Every thread type may be entered and left again on this platform, so a
// worker can always be moved back to the default type (at shutdown, say).
bool CanChangeBetweenThreadTypeAndDefault(ThreadType /*thread_type*/) {
  return true;
}

}  // namespace

bool CanUseBackgroundThreadTypeForWorkerThread() {
  // The lambda runs only on the first call, so a switch added to the command line after that call
  // is never seen.
  static const bool can_use = [] {
    const CommandLine* command_line = CommandLine::ForCurrentProcess();
    if (command_line && command_line->HasSwitch(kEnableBackgroundThreadPoolSwitch))
      return true;
    // Without the switch, the answer falls back to the platform check, which answers true here; so
    // the switch only matters where that check is false.
    return CanChangeBetweenThreadTypeAndDefault(ThreadType::kBackground);
  }();
  return can_use;
}

bool CanUseUtilityThreadTypeForWorkerThread() {
  static const bool can_use = CanChangeBetweenThreadTypeAndDefault(ThreadType::kUtility);
  return can_use;
}

EnvironmentType GetEnvironmentIndexForTraits(const TaskTraits& traits,
                                             bool use_utility_environments) {
  // Either trait makes the task blocking; that only picks the _BLOCKING form of whichever
  // environment the priority checks choose.
  const bool is_blocking = traits.may_block() || traits.with_base_sync_primitives();
  const bool prefers_background = traits.thread_policy() == ThreadPolicy::PREFER_BACKGROUND;

  if (traits.priority() == TaskPriority::BEST_EFFORT && prefers_background &&
      CanUseBackgroundThreadTypeForWorkerThread()) {
    return is_blocking ? BACKGROUND_BLOCKING : BACKGROUND;
  }
  // A best-effort task that missed the first branch can still reach UTILITY here, since only
  // priorities at or below USER_VISIBLE qualify; USER_BLOCKING never does.
  if (traits.priority() <= TaskPriority::USER_VISIBLE && prefers_background &&
      use_utility_environments) {
    return is_blocking ? UTILITY_BLOCKING : UTILITY;
  }
  return is_blocking ? FOREGROUND_BLOCKING : FOREGROUND;
}

}  // namespace base::internal
