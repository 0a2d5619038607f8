/*
 * Gives DefaultBuiltInConstants its fixed answers: both endpoint URLs are built on each call by
 * joining a build-time origin macro with a fixed path, the other getters return literals, and
 * CreateBuiltInConstants returns a new provider that holds no next provider.
 */
#include "updater/util/built_in_constants.h"

#include <string>
#include <utility>

namespace updater {
namespace {

// The endpoint hosts are chosen by the deployment at build time.
#ifndef KV_CRASH_UPLOAD_ORIGIN
#define KV_CRASH_UPLOAD_ORIGIN "https://crash.example.com"
#endif
#ifndef KV_APP_LOGO_ORIGIN
#define KV_APP_LOGO_ORIGIN "https://dl.example.com"
#endif

// Each path starts with a slash, so an origin set at build time must end without one, or the
// joined URL gets a double slash.
constexpr char kCrashUploadPath[] = "/monitor/crash/collect/";
constexpr char kAppLogoPath[] = "/update2/installers/icons/";

}  // namespace

BuiltInConstants::BuiltInConstants(base::scoped_refptr<BuiltInConstants> next_provider)
    : next_provider_(std::move(next_provider)) {}

BuiltInConstants::~BuiltInConstants() = default;

DefaultBuiltInConstants::DefaultBuiltInConstants(
    base::scoped_refptr<BuiltInConstants> next_provider)
    : BuiltInConstants(std::move(next_provider)) {}

DefaultBuiltInConstants::~DefaultBuiltInConstants() = default;

std::vector<url::Url> DefaultBuiltInConstants::UpdateUrls() const {
  // The vector always holds exactly one element, an empty text that does not parse into a valid
  // URL, as the unit test checks.
  return {url::Url("")};
}

url::Url DefaultBuiltInConstants::CrashUploadUrl() const {
  // With the fallback origin the result is that origin followed directly by kCrashUploadPath;
  // AppLogoUrl joins its two pieces the same way.
  return url::Url(std::string(KV_CRASH_UPLOAD_ORIGIN) + kCrashUploadPath);
}

url::Url DefaultBuiltInConstants::SecondaryUrl() const {
  return url::Url("");
}

url::Url DefaultBuiltInConstants::AppLogoUrl() const {
  return url::Url(std::string(KV_APP_LOGO_ORIGIN) + kAppLogoPath);
}

bool DefaultBuiltInConstants::UpdateSwitch() const {
  return true;
}

base::TimeDelta DefaultBuiltInConstants::InitialDelay() const {
  return base::TimeDelta::Seconds(60);
}

base::TimeDelta DefaultBuiltInConstants::ShortDelay() const {
  return base::TimeDelta::Seconds(10);
}

int32_t DefaultBuiltInConstants::IntegerSetting() const {
  return 2;
}

base::ValueDictionary DefaultBuiltInConstants::DictionaryPolicies() const {
  return base::ValueDictionary();
}

base::TimeDelta DefaultBuiltInConstants::MediumDelay() const {
  return base::TimeDelta::Seconds(120);
}

base::TimeDelta DefaultBuiltInConstants::ServerFirstTaskDelay() const {
  return base::TimeDelta::Seconds(300);
}

std::optional<bool> DefaultBuiltInConstants::IsMachineManagedOverride() const {
  return std::nullopt;
}

bool DefaultBuiltInConstants::DiffUpdatesEnabled() const {
  return false;
}

// No argument is passed, so next_provider stays null and the caller receives the only reference.
base::scoped_refptr<BuiltInConstants> CreateBuiltInConstants() {
  return base::MakeRefCounted<DefaultBuiltInConstants>();
}

}  // namespace updater
