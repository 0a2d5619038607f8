/*
 * Pins down that features behave as their built-in defaults. For each listed feature it checks the
 * exact name, the enabled state and that there is no override trial. For the two parameters it
 * checks the owning feature, the name and the value that Get returns.
 */
#include "base/feature_list.h"

#include <string>

#include "base/features.h"
#include "base/time/time.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(FeatureListTest, EveryFeatureKeepsItsDefault) {
  struct Case {
    const Feature& feature;
    const char* name;
    bool enabled;
  };
  // These expected states must match base/features.cc entry by entry. Changing a default there
  // without changing it here makes this test fail.
  const Case kCases[] = {
      {features::kEnforceNoExecutableFileHandles, "EnforceNoExecutableFileHandles", true},
      {features::kNotReachedIsFatal, "NotReachedIsFatal", false},
      {features::kJsonNegativeZero, "JsonNegativeZero", true},
      {features::kUseIDNA2008NonTransitional, "UseIDNA2008NonTransitional", true},
      {features::kStandardCompliantNonSpecialSchemeURLParsing,
       "StandardCompliantNonSpecialSchemeURLParsing", false},
      {features::kUseUtilityThreadGroup, "UseUtilityThreadGroup", false},
      {features::kNoWorkerThreadReclaim, "NoWorkerThreadReclaim", true},
      {features::kDelayFirstWorkerWake, "DelayFirstWorkerWake", true},
      {features::kThreadGroupSemaphore, "ThreadGroupSemaphore", false},
      {features::kAddTaskLeeway, "AddTaskLeeway", true},
  };
  // No list exists, so IsEnabled can only return default_state.
  EXPECT_EQ(nullptr, FeatureList::GetInstance());
  for (const Case& c : kCases) {
    EXPECT_EQ(std::string(c.name), c.feature.name);
    EXPECT_EQ(c.enabled, FeatureList::IsEnabled(c.feature)) << c.name;
    EXPECT_EQ(nullptr, FeatureList::GetOverrideTrial(c.feature)) << c.name;
  }
}

TEST(FeatureListTest, ParametersReadTheirDefaults) {
  // The parameter points at the very Feature object, so the comparison is by address, not by name.
  EXPECT_EQ(&features::kAddTaskLeeway, features::kMaxPreciseDelay.feature);
  EXPECT_EQ(std::string("max_precise_delay"), features::kMaxPreciseDelay.name);
  // The default of 36 ms is 36 × 1000 = 36000 µs. Get returns it because GetOverrideTrial is null,
  // so no value text exists.
  EXPECT_EQ(36000, features::kMaxPreciseDelay.Get().InMicroseconds());

  EXPECT_EQ(&features::kThreadGroupSemaphore, features::kMaxNumWorkersCreated.feature);
  EXPECT_EQ(std::string("max_num_workers_created"), features::kMaxNumWorkersCreated.name);
  // kThreadGroupSemaphore is disabled, so the value lookup returns empty before it would look for
  // a trial, and Get falls back to 2.
  EXPECT_EQ(2, features::kMaxNumWorkersCreated.Get());
}

}  // namespace
}  // namespace base
