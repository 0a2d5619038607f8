/*
 * Answers feature queries with no list behind them: there is no instance and no override trial,
 * and each feature reports its default state.
 */
#include "base/feature_list.h"

namespace base {

FeatureList* FeatureList::GetInstance() {
  return nullptr;
}

bool FeatureList::IsEnabled(const Feature& feature) {
  return feature.default_state == FEATURE_ENABLED_BY_DEFAULT;
}

FieldTrial* FeatureList::GetOverrideTrial(const Feature& feature) {
  return nullptr;
}

}  // namespace base
