// Feature parameters: the value text an experiment supplies for a feature's
// named parameter, and its reading as an integer or a duration with a
// fallback to the built-in default.
//
// With no feature list installed (always, in this system) no text exists and
// every parameter reads its default. A text that does not parse is reported
// (an ERROR line, crash keys, a sparse-histogram sample and a throttled dump
// request) and the default is used.

#ifndef BASE_FIELD_TRIAL_FIELD_TRIAL_PARAMS_H_
#define BASE_FIELD_TRIAL_FIELD_TRIAL_PARAMS_H_

#include <cstdint>
#include <string>

#include "base/feature_list.h"
#include "base/time/time.h"

namespace base {

// The value text of parameter `name` of an enabled feature whose override
// trial supplies it; empty otherwise.
std::string GetFieldTrialParamValueByFeature(const Feature& feature, const std::string& name);

// The parameter as a 32-bit decimal integer, else `default_value`.
int GetFieldTrialParamByFeatureAsInt(const Feature& feature,
                                     const std::string& name,
                                     int default_value);

// The parameter as a duration ("1h30m", "1.5s", "inf"), else `default_value`.
TimeDelta GetFieldTrialParamByFeatureAsTimeDelta(const Feature& feature,
                                                 const std::string& name,
                                                 TimeDelta default_value);

// Reports a value text that did not parse as `type_words` ("an int").
void LogInvalidValue(const Feature& feature,
                     const char* type_words,
                     const std::string& name,
                     const std::string& value,
                     const std::string& default_value);

// The 32-bit name hash of a trial: the first 4 bytes of the SHA-1 digest of
// its name, little-endian.
uint32_t HashFieldTrialName(const std::string& trial_name);

namespace internal {
// The parsing steps of the two readers above, given the value text.
int IntParamFromText(const Feature& feature,
                     const std::string& name,
                     const std::string& text,
                     int default_value);
TimeDelta TimeDeltaParamFromText(const Feature& feature,
                                 const std::string& name,
                                 const std::string& text,
                                 TimeDelta default_value);
}  // namespace internal

}  // namespace base

#endif  // BASE_FIELD_TRIAL_FIELD_TRIAL_PARAMS_H_
