/*
 * Builds the ordered list of policy sources and answers each policy query by asking every source
 * in that order. CreatePolicyManagerVector fixes the order, the constructor moves active sources
 * to the front, and QueryPolicy runs one getter on each source, passes the answer through an
 * optional filter and feeds it to PolicyStatus::AddPolicyIfNeeded, which keeps the winner and the
 * first disagreement. Helpers filter download preferences and proxy modes, turn periods into
 * minutes, and strip credentials from proxy text before it is logged.
 */
#include "updater/policy/service.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <string_view>
#include <utility>

#include "base/logging/logging.h"
#include "base/strings/string_util.h"
#include "base/strings/stringprintf.h"
#include "updater/device_management/dm_policy_manager.h"
#include "updater/policy/win/group_policy_manager.h"

namespace updater {
namespace {

// `text` (a proxy server list or a PAC address) without any user name and
// password before a host: the dump goes to the log.
std::string WithoutCredentials(std::string_view text) {
  // Each ';'-separated segment is copied without the text from its authority start through the
  // last '@' before the path: "http=u:p@h:80;https=h2" becomes "http=h:80;https=h2", the authority
  // starting at 5 after '=' and the '@' sitting at 8.
  std::string result;
  size_t segment_start = 0;
  // Using <= gives one pass over an empty text and one over the piece after a trailing ';', so
  // separators survive: "a;" comes back as "a;".
  while (segment_start <= text.size()) {
    size_t segment_end = text.find(';', segment_start);
    if (segment_end == std::string_view::npos)
      segment_end = text.size();
    std::string_view segment = text.substr(segment_start, segment_end - segment_start);
    // The authority starts after "scheme://", or after "scheme=" in a list.
    size_t authority = segment.find("://");
    if (authority != std::string_view::npos) {
      authority += 3;
    } else {
      const size_t equals = segment.find('=');
      // An '=' counts only before any '/', so in "h/a=b" it belongs to a path and the authority
      // starts at 0; with neither character both finds give npos, the test fails and the start is
      // also 0.
      authority = equals < segment.find('/') ? equals + 1 : 0;
    }
    const size_t path = segment.find_first_of("/?#", authority);
    // Searching only before the path keeps an '@' in a path or query, and taking the last '@' also
    // drops a user part that itself holds '@'.
    const size_t at = segment.substr(0, path).rfind('@');
    // An '@' before the authority start, as in "a@b=h", lies in the scheme part, so the segment is
    // kept whole.
    if (at != std::string_view::npos && at >= authority)
      result.append(segment.substr(0, authority)).append(segment.substr(at + 1));
    else
      result.append(segment);
    if (segment_end < text.size())
      result.push_back(';');
    segment_start = segment_end + 1;
  }
  return result;
}

// Filters a source's answer before it takes part in the merge.
std::optional<std::string> CacheableOnly(std::optional<std::string> preference) {
  // The case-insensitive match passes the value with its letters unchanged; anything else, an
  // unset answer included, becomes none. The same rule holds for the proxy modes below.
  if (preference && base::ToLowerAscii(*preference) == "cacheable")
    return preference;
  return std::nullopt;
}

std::optional<std::string> KnownProxyModesOnly(std::optional<std::string> mode) {
  if (!mode)
    return std::nullopt;
  const std::string lower = base::ToLowerAscii(*mode);
  for (const char* known : {"direct", "system", "fixed_servers", "pac_script", "auto_detect"}) {
    if (lower == known)
      return mode;
  }
  return std::nullopt;
}

int32_t PeriodMinutes(base::TimeDelta period) {
  // Division truncates toward zero, so 90 seconds gives 1 minute and -90 seconds gives -1; periods
  // past the 32-bit range of minutes clamp to its ends instead of wrapping.
  const int64_t minutes = period.InMicroseconds() / 60'000'000;
  return static_cast<int32_t>(std::clamp<int64_t>(minutes, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::optional<int> PeriodToMinutes(std::optional<base::TimeDelta> period) {
  if (!period)
    return std::nullopt;
  return PeriodMinutes(*period);
}

}  // namespace

PolicyManagerVector CreatePolicyManagerVector(
    bool should_take_policy_critical_section,
    base::scoped_refptr<BuiltInConstants> built_in_constants,
    base::scoped_refptr<PolicyManagerInterface> dm_policy_manager) {
  // Order trace: with a device-management source and the override on, the list goes [dm], [dm,
  // group], [dictionary, dm, group], then the defaults last; with it off or unset, group policy
  // goes in front of dm instead. A null dm_policy_manager is skipped.
  PolicyManagerVector managers;
  if (dm_policy_manager)
    managers.push_back(std::move(dm_policy_manager));
  auto dictionary_manager =
      base::MakeRefCounted<PolicyManager>(built_in_constants->DictionaryPolicies());
  auto group_policy_manager = base::MakeRefCounted<GroupPolicyManager>(
      should_take_policy_critical_section, built_in_constants->IsMachineManagedOverride());

  // Group policy's own answer about the override wins; the dictionary is asked only when group
  // policy sets nothing, and the device-management source is never asked here. Unset counts as
  // false.
  std::optional<bool> cloud_overrides = group_policy_manager->CloudPolicyOverridesPlatformPolicy();
  if (!cloud_overrides)
    cloud_overrides = dictionary_manager->CloudPolicyOverridesPlatformPolicy();
  if (cloud_overrides.value_or(false)) {
    VLOG(1) << "CreatePolicyManagerVector: CloudPolicyOverridesPlatformPolicy=1";
    managers.push_back(std::move(group_policy_manager));
  } else {
    managers.insert(managers.begin(), std::move(group_policy_manager));
  }
  managers.insert(managers.begin(), std::move(dictionary_manager));
  managers.push_back(CreateDefaultValuesPolicyManager());
  return managers;
}

namespace {

// stable_partition moves active sources ahead of inactive ones and keeps each group's order:
// [dictionary (inactive), group, dm, defaults] becomes [group, dm, defaults, dictionary]. The
// defaults are active, so every inactive source ends up after them.
PolicyManagerVector SortedByActivity(PolicyManagerVector managers) {
  std::stable_partition(managers.begin(), managers.end(),
                        [](const auto& manager) { return manager->HasActivePolicies(); });
  return managers;
}

}  // namespace

// Creates the device-management source with the same machine-managed override that group policy
// gets, then delegates.
PolicyService::PolicyService(base::scoped_refptr<BuiltInConstants> built_in_constants)
    : PolicyService(built_in_constants,
                    CreateDMPolicyManager(built_in_constants->IsMachineManagedOverride())) {}

// policy_managers_ is declared before built_in_constants_, so it is initialised first, while
// `built_in_constants` still holds its pointer; swapping the declarations would hand the vector
// builder a moved-from pointer.
PolicyService::PolicyService(base::scoped_refptr<BuiltInConstants> built_in_constants,
                             base::scoped_refptr<PolicyManagerInterface> dm_policy_manager)
    : policy_managers_(SortedByActivity(
          CreatePolicyManagerVector(false, built_in_constants, std::move(dm_policy_manager)))),
      built_in_constants_(std::move(built_in_constants)) {
  // The dump runs every query over every source, so it is built only when level 1 logging is on.
  if (VLOG_IS_ON(1))
    VLOG(1) << "Current effective policies:\n" << GetAllPoliciesAsString();
}

PolicyService::~PolicyService() = default;

template <typename T, typename Query, typename Filter>
PolicyStatus<T> PolicyService::QueryPolicy(Query query, Filter filter) const {
  PolicyStatus<T> status;
  // Every source is asked even after a conflict is recorded; AddPolicyIfNeeded then ignores the
  // answer. For sources [group (active, 120), defaults (active, 60), dictionary (inactive, 30)]
  // the effective period is 120 from group and the conflict 60; if group sets nothing, the
  // defaults win with 60 and the dictionary's 30 is the conflict.
  for (const auto& manager : policy_managers_) {
    // The filter runs before the merge, so an answer it rejects neither decides nor conflicts.
    const auto answer = filter(query(*manager));
    if (answer)
      status.AddPolicyIfNeeded(manager->HasActivePolicies(), manager->GetSourceName(), *answer);
  }
  return status;
}

template <typename T, typename Query>
PolicyStatus<T> PolicyService::QueryPolicy(Query query) const {
  return QueryPolicy<T>(query, [](auto answer) { return answer; });
}

PolicyStatus<base::TimeDelta> PolicyService::GetLastCheckPeriod() const {
  return QueryPolicy<base::TimeDelta>(
      [](const PolicyManagerInterface& m) { return m.GetLastCheckPeriod(); });
}

PolicyStatus<int> PolicyService::GetLastCheckPeriodMinutes() const {
  return QueryPolicy<int>([](const PolicyManagerInterface& m) { return m.GetLastCheckPeriod(); },
                          &PeriodToMinutes);
}

PolicyStatus<UpdatesSuppressedTimes> PolicyService::GetUpdatesSuppressedTimes() const {
  return QueryPolicy<UpdatesSuppressedTimes>(
      [](const PolicyManagerInterface& m) { return m.GetUpdatesSuppressedTimes(); });
}

PolicyStatus<std::string> PolicyService::GetDownloadPreference() const {
  return QueryPolicy<std::string>(
      [](const PolicyManagerInterface& m) { return m.GetDownloadPreference(); }, &CacheableOnly);
}

PolicyStatus<int> PolicyService::GetPackageCacheSizeLimitMBytes() const {
  return QueryPolicy<int>(
      [](const PolicyManagerInterface& m) { return m.GetPackageCacheSizeLimitMBytes(); });
}

PolicyStatus<int> PolicyService::GetPackageCacheExpirationTimeDays() const {
  return QueryPolicy<int>(
      [](const PolicyManagerInterface& m) { return m.GetPackageCacheExpirationTimeDays(); });
}

PolicyStatus<int> PolicyService::GetPolicyForAppInstalls(const std::string& app_id) const {
  // The lambda holds `app_id` by reference and runs only inside this QueryPolicy call, while the
  // caller's string is alive.
  return QueryPolicy<int>([&app_id](const PolicyManagerInterface& m) {
    return m.GetEffectivePolicyForAppInstalls(app_id);
  });
}

PolicyStatus<int> PolicyService::GetPolicyForAppUpdates(const std::string& app_id) const {
  return QueryPolicy<int>([&app_id](const PolicyManagerInterface& m) {
    return m.GetEffectivePolicyForAppUpdates(app_id);
  });
}

PolicyStatus<std::string> PolicyService::GetTargetVersionPrefix(const std::string& app_id) const {
  return QueryPolicy<std::string>(
      [&app_id](const PolicyManagerInterface& m) { return m.GetTargetVersionPrefix(app_id); });
}

PolicyStatus<bool> PolicyService::IsRollbackToTargetVersionAllowed(
    const std::string& app_id) const {
  return QueryPolicy<bool>([&app_id](const PolicyManagerInterface& m) {
    return m.IsRollbackToTargetVersionAllowed(app_id);
  });
}

PolicyStatus<std::string> PolicyService::GetTargetChannel(const std::string& app_id) const {
  return QueryPolicy<std::string>(
      [&app_id](const PolicyManagerInterface& m) { return m.GetTargetChannel(app_id); });
}

PolicyStatus<std::string> PolicyService::GetProxyMode() const {
  return QueryPolicy<std::string>([](const PolicyManagerInterface& m) { return m.GetProxyMode(); },
                                  &KnownProxyModesOnly);
}

PolicyStatus<std::string> PolicyService::GetProxyPacUrl() const {
  return QueryPolicy<std::string>(
      [](const PolicyManagerInterface& m) { return m.GetProxyPacUrl(); });
}

PolicyStatus<std::string> PolicyService::GetProxyServer() const {
  return QueryPolicy<std::string>(
      [](const PolicyManagerInterface& m) { return m.GetProxyServer(); });
}

PolicyStatus<std::vector<std::string>> PolicyService::GetForceInstallApps() const {
  // Vectors compare element by element, so two sources listing the same apps in a different order
  // count as a conflict.
  return QueryPolicy<std::vector<std::string>>(
      [](const PolicyManagerInterface& m) { return m.GetForceInstallApps(); });
}

PolicyStatus<bool> PolicyService::GetCloudPolicyOverridesPlatformPolicy() const {
  return QueryPolicy<bool>(
      [](const PolicyManagerInterface& m) { return m.CloudPolicyOverridesPlatformPolicy(); });
}

std::set<std::string> PolicyService::GetAppsWithPolicy() const {
  // The set merges and de-duplicates ids from every source, active or not, skipping sources that
  // answer none.
  std::set<std::string> apps;
  for (const auto& manager : policy_managers_) {
    if (std::optional<std::vector<std::string>> ids = manager->GetAppsWithPolicy())
      apps.insert(ids->begin(), ids->end());
  }
  return apps;
}

bool PolicyService::AreUpdatesSuppressedNow(base::Time now) const {
  const PolicyStatus<UpdatesSuppressedTimes> window = GetUpdatesSuppressedTimes();
  // Only the effective window counts, and one that fails IsValid never suppresses.
  if (!window || !window.policy().IsValid())
    return false;
  base::Time::Exploded local;
  // The window is compared against the local hour and minute, while the log below prints `now` in
  // UTC.
  now.Explode(/*is_local=*/true, &local);
  const bool suppressed = window.policy().Contains(local.hour, local.minute);
  std::ostringstream now_text;
  base::FormatTimeUtc(now_text, now);
  // Shown by default: verbose level 0.
  VLOG(0) << "AreUpdatesSuppressedNow: Updates are " << (suppressed ? "" : "not ")
          << "suppressed: now=" << now_text.str()
          << ": UpdatesSuppressedTimes: start_hour_:" << window.policy().start_hour_
          << ": start_minute_:" << window.policy().start_minute_
          << ": duration_minute_:" << window.policy().duration_minute_;
  return suppressed;
}

std::vector<std::string> PolicyService::GetSourceNamesForTesting() const {
  std::vector<std::string> names;
  for (const auto& manager : policy_managers_)
    names.push_back(manager->GetSourceName());
  return names;
}

// Each global policy with an effective value adds one line such as "LastCheckPeriod = 60
// (Default)", then each app adds a quoted block of its per-app lines indented two spaces further;
// conflicts are not shown.
std::string PolicyService::GetAllPoliciesAsString() const {
  std::vector<std::string> lines;
  auto add = [&lines](const auto& status, auto format_line) {
    if (status)
      lines.push_back(format_line(status.policy(), status.source().c_str()));
  };
  add(GetCloudPolicyOverridesPlatformPolicy(), [](bool value, const char* source) {
    return base::FormatString("CloudPolicyOverridesPlatformPolicy = %d (%s)", value, source);
  });
  add(GetLastCheckPeriod(), [](base::TimeDelta period, const char* source) {
    return base::FormatString("LastCheckPeriod = %d (%s)", PeriodMinutes(period), source);
  });
  add(GetUpdatesSuppressedTimes(), [](const UpdatesSuppressedTimes& window, const char* source) {
    return base::FormatString(
        "UpdatesSuppressed = {StartHour: %d, StartMinute: %d, Duration: %d} (%s)",
        window.start_hour_, window.start_minute_, window.duration_minute_, source);
  });
  add(GetDownloadPreference(), [](const std::string& preference, const char* source) {
    return base::FormatString("DownloadPreference = %s (%s)", preference.c_str(), source);
  });
  add(GetPackageCacheSizeLimitMBytes(), [](int limit, const char* source) {
    return base::FormatString("PackageCacheSizeLimit = %d MB (%s)", limit, source);
  });
  add(GetPackageCacheExpirationTimeDays(), [](int days, const char* source) {
    return base::FormatString("PackageCacheExpires = %d days (%s)", days, source);
  });
  add(GetProxyMode(), [](const std::string& mode, const char* source) {
    return base::FormatString("ProxyMode = %s (%s)", mode.c_str(), source);
  });
  add(GetProxyPacUrl(), [](const std::string& url, const char* source) {
    // The PAC address and the server list go through WithoutCredentials because this text is
    // logged.
    return base::FormatString("ProxyPacURL = %s (%s)", WithoutCredentials(url).c_str(), source);
  });
  add(GetProxyServer(), [](const std::string& server, const char* source) {
    return base::FormatString("ProxyServer = %s (%s)", WithoutCredentials(server).c_str(), source);
  });
  // Ids come from active and inactive sources alike, so an app gets a block even when only an
  // inactive source names it.
  for (const std::string& app_id : GetAppsWithPolicy()) {
    std::vector<std::string> app_lines;
    auto add_app = [&app_lines](const auto& status, auto format_line) {
      if (status)
        app_lines.push_back(format_line(status.policy(), status.source().c_str()));
    };
    add_app(GetPolicyForAppInstalls(app_id), [](int policy, const char* source) {
      return base::FormatString("Install = %d (%s)", policy, source);
    });
    add_app(GetPolicyForAppUpdates(app_id), [](int policy, const char* source) {
      return base::FormatString("Update = %d (%s)", policy, source);
    });
    add_app(GetTargetChannel(app_id), [](const std::string& channel, const char* source) {
      return base::FormatString("TargetChannel = %s (%s)", channel.c_str(), source);
    });
    add_app(GetTargetVersionPrefix(app_id), [](const std::string& prefix, const char* source) {
      return base::FormatString("TargetVersionPrefix = %s (%s)", prefix.c_str(), source);
    });
    add_app(IsRollbackToTargetVersionAllowed(app_id), [](bool allowed, const char* source) {
      return base::FormatString("RollbackToTargetVersionAllowed = %d (%s)", allowed, source);
    });
    lines.push_back(base::FormatString("\"%s\": {\n    %s\n  }", app_id.c_str(),
                                       base::JoinStrings(app_lines, "\n    ").c_str()));
  }
  return base::FormatString("{\n  %s\n}\n", base::JoinStrings(lines, "\n  ").c_str());
}

std::optional<PolicyProxyConfig> PolicyService::GetProxyConfiguration(
    base::scoped_refptr<PolicyService> policy_service) {
  // GetProxyMode has already dropped unknown modes, so an unset or unknown mode and "system" all
  // give no configuration.
  const PolicyStatus<std::string> mode = policy_service->GetProxyMode();
  if (!mode || mode.policy() == "system")
    return std::nullopt;
  VLOG(2) << "Using policy proxy " << mode.policy();

  PolicyProxyConfig config;
  bool valid = false;
  // Only these three modes build a config; any other mode that passed the filter, such as
  // "direct", leaves `valid` false and ends in the invalid-configuration log.
  if (mode.policy() == "fixed_servers") {
    const PolicyStatus<std::string> server = policy_service->GetProxyServer();
    if (server) {
      config.proxy_server = server.policy();
      valid = true;
    } else {
      VLOG(1) << "Fixed server mode proxy has no URL specified.";
    }
  } else if (mode.policy() == "pac_script") {
    const PolicyStatus<std::string> pac_url = policy_service->GetProxyPacUrl();
    if (pac_url) {
      config.proxy_pac_url = pac_url.policy();
      valid = true;
    } else {
      VLOG(1) << "PAC proxy policy has no PAC URL specified.";
    }
  } else if (mode.policy() == "auto_detect") {
    config.auto_detect = true;
    valid = true;
  }
  if (!valid) {
    VLOG(1) << "Configuration set by policy was invalid.";
    return std::nullopt;
  }
  return config;
}

}  // namespace updater
