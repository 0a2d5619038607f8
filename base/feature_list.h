// Features: named switches with built-in defaults, and their typed parameters.
//
// Code asks FeatureList::IsEnabled before taking a behaviour that can be
// switched, and reads tuning values through FeatureParam::Get. A feature list
// that could override states or supply parameter values is never created in
// this program, so every feature keeps its default state and every parameter
// its default value: the defaults in base/features.h are fixed behaviour.
// Everything here is constant data, safe to read from any thread.

#ifndef BASE_FEATURE_LIST_H_
#define BASE_FEATURE_LIST_H_

#include <stdint.h>

#include "base/time/time.h"

namespace base {

enum FeatureState : int32_t {
  FEATURE_DISABLED_BY_DEFAULT = 0,
  FEATURE_ENABLED_BY_DEFAULT = 1,
};

// One switch; defined once as constant static data.
struct Feature {
  const char* const name;
  const FeatureState default_state;
};

// The override record through which a feature list would supply parameter
// values for a feature.
class FieldTrial;

class FeatureList {
 public:
  // No feature list is ever created.
  FeatureList() = delete;

  // The process-wide feature list: always null.
  static FeatureList* GetInstance();

  // The feature's default state, since no list overrides it.
  static bool IsEnabled(const Feature& feature);

  // The override record that would supply the feature's parameter values:
  // always null, since there is no list.
  static FieldTrial* GetOverrideTrial(const Feature& feature);
};

// A typed parameter of a feature (a signed 32-bit integer or a TimeDelta);
// defined once as constant static data.
template <typename T>
struct FeatureParam {
  // The value text that the feature's override trial supplies for the
  // parameter, read as T (a decimal integer, or a duration such as "1.5s");
  // the default when there is no text (always, since no feature list
  // exists) or when it does not parse (then reported as invalid). Defined in
  // base/field_trial (link base_field_trial to call it).
  T Get() const;

  const Feature* const feature;
  const char* const name;
  const T default_value;
};

template <>
int FeatureParam<int>::Get() const;
template <>
TimeDelta FeatureParam<TimeDelta>::Get() const;

}  // namespace base

#endif  // BASE_FEATURE_LIST_H_
