/*
 * Table test checking that GetEnvironmentIndexForTraits turns priority, thread policy, the
 * blocking traits and the utility flag into the expected environment.
 */
#include "base/task/thread_pool/environment_config.h"

#include <string>

#include "gtest/gtest.h"

namespace base::internal {
namespace {

TEST(EnvironmentConfigTest, EnvironmentFromTraits) {
  struct Case {
    const char* name;
    TaskTraits traits;
    bool use_utility;
    EnvironmentType expected;
  };
  // The best-effort rows without a policy land in BACKGROUND, so default traits must prefer
  // background and background workers are allowed here. The MUST_USE_FOREGROUND rows show that the
  // policy alone sends a task back to FOREGROUND, whatever its priority or the utility flag.
  const Case kCases[] = {
      {"default", {}, false, FOREGROUND},
      {"may block", {MayBlock()}, false, FOREGROUND_BLOCKING},
      {"sync primitives", {WithBaseSyncPrimitives()}, false, FOREGROUND_BLOCKING},
      {"best effort", {TaskPriority::BEST_EFFORT}, false, BACKGROUND},
      {"best effort blocking", {TaskPriority::BEST_EFFORT, MayBlock()}, false, BACKGROUND_BLOCKING},
      {"best effort in foreground",
       {TaskPriority::BEST_EFFORT, ThreadPolicy::MUST_USE_FOREGROUND},
       false,
       FOREGROUND},
      {"user visible without utility", {TaskPriority::USER_VISIBLE}, false, FOREGROUND},
      {"user visible", {TaskPriority::USER_VISIBLE}, true, UTILITY},
      {"user visible blocking",
       {TaskPriority::USER_VISIBLE, WithBaseSyncPrimitives()},
       true,
       UTILITY_BLOCKING},
      {"user visible in foreground",
       {TaskPriority::USER_VISIBLE, ThreadPolicy::MUST_USE_FOREGROUND},
       true,
       FOREGROUND},
      {"user blocking with utility",
       {TaskPriority::USER_BLOCKING, MayBlock()},
       true,
       FOREGROUND_BLOCKING},
      {"best effort with utility", {TaskPriority::BEST_EFFORT}, true, BACKGROUND},
      {"best effort in foreground with utility",
       {TaskPriority::BEST_EFFORT, ThreadPolicy::MUST_USE_FOREGROUND, MayBlock()},
       true,
       FOREGROUND_BLOCKING},
  };
  for (const Case& c : kCases) {
    const EnvironmentType environment = GetEnvironmentIndexForTraits(c.traits, c.use_utility);
    // Printing the suffix of the environment actually returned makes a failure name what came out
    // rather than a bare index.
    EXPECT_EQ(c.expected, environment)
        << c.name << ": got " << kEnvironmentParams[environment].name_suffix;
  }
}

}  // namespace
}  // namespace base::internal
