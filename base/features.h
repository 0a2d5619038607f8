// The features and feature parameters of the foundation library and of task
// scheduling and threads, with their built-in defaults.

#ifndef BASE_FEATURES_H_
#define BASE_FEATURES_H_

#include "base/feature_list.h"
#include "base/time/time.h"

namespace base::features {

// Enabled; consulted when files are opened.
extern const Feature kEnforceNoExecutableFileHandles;
// Disabled; when enabled, not-reached reports would be fatal.
extern const Feature kNotReachedIsFatal;
// Enabled; consulted by the JSON reader.
extern const Feature kJsonNegativeZero;
// Enabled; consulted when URL canonicalisation converts host names.
extern const Feature kUseIDNA2008NonTransitional;
// Disabled; consulted by URL parsing.
extern const Feature kStandardCompliantNonSpecialSchemeURLParsing;
// Disabled; when enabled, the thread pool would create a utility worker group.
extern const Feature kUseUtilityThreadGroup;
// Enabled; consulted by the worker threads of the thread groups.
extern const Feature kNoWorkerThreadReclaim;
// Enabled; consulted when workers are woken.
extern const Feature kDelayFirstWorkerWake;
// Disabled; consulted when the thread pool is created.
extern const Feature kThreadGroupSemaphore;
// Enabled; delayed-task leeway reads its parameter kMaxPreciseDelay.
extern const Feature kAddTaskLeeway;

// "max_precise_delay" of kAddTaskLeeway: 36 ms.
extern const FeatureParam<TimeDelta> kMaxPreciseDelay;
// "max_num_workers_created" of kThreadGroupSemaphore: 2.
extern const FeatureParam<int> kMaxNumWorkersCreated;

}  // namespace base::features

#endif  // BASE_FEATURES_H_
