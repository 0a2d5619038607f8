/*
 * Defines each feature and feature parameter as a constant object with its name and default.
 * `constinit` makes the compiler initialise them as constants, so code that runs during dynamic
 * static initialisation, in any translation unit, already sees the names and states. The name
 * strings must match what base/feature_list_unittest.cc expects.
 */
#include "base/features.h"

namespace base::features {

constinit const Feature kEnforceNoExecutableFileHandles{"EnforceNoExecutableFileHandles",
                                                        FEATURE_ENABLED_BY_DEFAULT};
constinit const Feature kNotReachedIsFatal{"NotReachedIsFatal", FEATURE_DISABLED_BY_DEFAULT};
constinit const Feature kJsonNegativeZero{"JsonNegativeZero", FEATURE_ENABLED_BY_DEFAULT};
constinit const Feature kUseIDNA2008NonTransitional{"UseIDNA2008NonTransitional",
                                                    FEATURE_ENABLED_BY_DEFAULT};
constinit const Feature kStandardCompliantNonSpecialSchemeURLParsing{
    "StandardCompliantNonSpecialSchemeURLParsing", FEATURE_DISABLED_BY_DEFAULT};
constinit const Feature kUseUtilityThreadGroup{"UseUtilityThreadGroup",
                                               FEATURE_DISABLED_BY_DEFAULT};
constinit const Feature kNoWorkerThreadReclaim{"NoWorkerThreadReclaim", FEATURE_ENABLED_BY_DEFAULT};
constinit const Feature kDelayFirstWorkerWake{"DelayFirstWorkerWake", FEATURE_ENABLED_BY_DEFAULT};
constinit const Feature kThreadGroupSemaphore{"ThreadGroupSemaphore", FEATURE_DISABLED_BY_DEFAULT};
constinit const Feature kAddTaskLeeway{"AddTaskLeeway", FEATURE_ENABLED_BY_DEFAULT};

// The parameter points at kAddTaskLeeway. Because that feature is enabled, a value text would only
// come from its override trial, so Get returns 36 ms.
constinit const FeatureParam<TimeDelta> kMaxPreciseDelay{&kAddTaskLeeway, "max_precise_delay",
                                                         TimeDelta::Milliseconds(36)};
// The owner kThreadGroupSemaphore is disabled by default. GetFieldTrialParamValueByFeature returns
// empty for a disabled feature before any trial lookup, so this parameter reads 2 even if a trial
// supplied text.
constinit const FeatureParam<int> kMaxNumWorkersCreated{&kThreadGroupSemaphore,
                                                        "max_num_workers_created", 2};

}  // namespace base::features
