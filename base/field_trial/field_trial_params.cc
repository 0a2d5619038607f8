/*
 * Reads feature parameters. FeatureParam::Get calls the integer or duration reader. That reader
 * fetches the value text (empty unless the feature is enabled, has an override trial and that
 * trial's parameters hold the name), then parses it. Text that does not parse is reported through
 * LogInvalidValue, and the built-in default is returned. Empty text returns the default without
 * any report.
 */
#include "base/field_trial/field_trial_params.h"

#include <openssl/sha.h>

#include <map>

#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/field_trial/field_trial.h"
#include "base/functional/location.h"
#include "base/logging/logging.h"
#include "base/metrics/histogram.h"
#include "base/strings/number_conversions.h"

namespace base {

namespace {

// Where the report says it comes from, wherever this file was built.
constexpr char kReportFile[] = "base\\metrics\\field_trial_params.cc";
constexpr int kReportLine = 46;
constexpr int kDumpLine = 51;
constexpr size_t kCrashKeySize = 32;

}  // namespace

// Little-endian over the first four SHA-1 bytes: digest bytes 12 34 56 78 give 0x78563412.
uint32_t HashFieldTrialName(const std::string& trial_name) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(trial_name.data()), trial_name.size(), digest);
  return static_cast<uint32_t>(digest[0]) | (static_cast<uint32_t>(digest[1]) << 8) |
         (static_cast<uint32_t>(digest[2]) << 16) | (static_cast<uint32_t>(digest[3]) << 24);
}

// Each early return yields empty text, so a parameter whose value is the empty string cannot be
// told apart from a missing one.
std::string GetFieldTrialParamValueByFeature(const Feature& feature, const std::string& name) {
  if (!FeatureList::IsEnabled(feature))
    return std::string();
  FieldTrial* trial = FeatureList::GetOverrideTrial(feature);
  if (!trial)
    return std::string();
  FieldTrialParamAssociator::Params params;
  if (!FieldTrialParamAssociator::GetInstance()->GetFieldTrialParams(trial, &params))
    return std::string();
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

void LogInvalidValue(const Feature& feature,
                     const char* type_words,
                     const std::string& name,
                     const std::string& value,
                     const std::string& default_value) {
  // Without an override trial there is no name to hash.
  if (FieldTrial* trial = FeatureList::GetOverrideTrial(feature)) {
    // The cast turns hashes of 2^31 or more into negative samples.
    RecordHistogramSparse("Variations.FieldTriamParamsLogInvalidValue",
                          static_cast<int>(HashFieldTrialName(trial->trial_name())));
  }

  // Function-local statics, so each key is allocated once, on the first report.
  static debug::CrashKeyString* const feature_key =
      debug::AllocateCrashKey("FieldTrialParams-feature_name", kCrashKeySize);
  static debug::CrashKeyString* const name_key =
      debug::AllocateCrashKey("FieldTrialParams-param_name", kCrashKeySize);
  static debug::CrashKeyString* const value_key =
      debug::AllocateCrashKey("FieldTrialParams-value", kCrashKeySize);
  static debug::CrashKeyString* const default_key =
      debug::AllocateCrashKey("FieldTrialParams-default", kCrashKeySize);
  // The scoped keys stay set until the function returns, so they cover the dump request below.
  debug::ScopedCrashKey scoped_feature(feature_key, feature.name);
  debug::ScopedCrashKey scoped_name(name_key, name);
  debug::ScopedCrashKey scoped_value(value_key, value);
  debug::ScopedCrashKey scoped_default(default_key, default_value);

  // The ERROR message is only formatted when that severity would be logged.
  if (ShouldLogAtSeverity(LOGGING_ERROR)) {
    LogMessage(kReportFile, kReportLine, LOGGING_ERROR).stream()
        << "Failed to parse field trial param " << name << " with string value " << value
        << " under feature " << feature.name << " into " << type_words
        << ". Falling back to default value of " << default_value;
  }

  // The second argument is 86,400,000,000 µs, that is 24 hours.
  debug::DumpWithoutCrashing(Location("LogInvalidValue", kReportFile, kDumpLine),
                             TimeDelta::Microseconds(86'400'000'000));
}

namespace internal {

// Any text that DecimalToInt rejects falls back to the default. Only non-empty text is reported,
// with the default given in decimal, for example "2".
int IntParamFromText(const Feature& feature,
                     const std::string& name,
                     const std::string& text,
                     int default_value) {
  int32_t value = 0;
  if (DecimalToInt(text, &value))
    return value;
  if (!text.empty())
    LogInvalidValue(feature, "an int", name, text, FormatDecimal(default_value));
  return default_value;
}

// Empty text is tested before parsing, so ParseTimeDelta never sees it. The default is reported in
// seconds, so 36 ms appears as 0.036 followed by " s".
TimeDelta TimeDeltaParamFromText(const Feature& feature,
                                 const std::string& name,
                                 const std::string& text,
                                 TimeDelta default_value) {
  if (text.empty())
    return default_value;
  if (std::optional<TimeDelta> value = ParseTimeDelta(text))
    return *value;
  LogInvalidValue(feature, "a base::TimeDelta", name, text,
                  FormatDecimal(default_value.InSecondsF()) + " s");
  return default_value;
}

}  // namespace internal

int GetFieldTrialParamByFeatureAsInt(const Feature& feature,
                                     const std::string& name,
                                     int default_value) {
  return internal::IntParamFromText(feature, name, GetFieldTrialParamValueByFeature(feature, name),
                                    default_value);
}

TimeDelta GetFieldTrialParamByFeatureAsTimeDelta(const Feature& feature,
                                                 const std::string& name,
                                                 TimeDelta default_value) {
  return internal::TimeDeltaParamFromText(
      feature, name, GetFieldTrialParamValueByFeature(feature, name), default_value);
}

// Dereferences `feature`, so each parameter must be defined with a non-null feature pointer.
template <>
int FeatureParam<int>::Get() const {
  return GetFieldTrialParamByFeatureAsInt(*feature, name, default_value);
}

template <>
TimeDelta FeatureParam<TimeDelta>::Get() const {
  return GetFieldTrialParamByFeatureAsTimeDelta(*feature, name, default_value);
}

}  // namespace base
