// Where the updater keeps its registry data, and the updater's Windows
// services: app key names, the registry root and view of an install scope,
// single value writes and deletes, and finding and removing the services.
//
// Every updater key is opened in the 32-bit registry view (KEY_WOW64_32KEY),
// under HKEY_LOCAL_MACHINE for the system scope and HKEY_CURRENT_USER
// otherwise. Key paths are relative to that root:
//   Software\VorelMini\Update\                          updater key
//   Software\VorelMini\Update\Clients\<app id>          app registration
//   Software\VorelMini\Update\ClientState\<app id>      app state ("ap")
//   Software\VorelMini\Update\ClientStateMedium\<app id>  (machine only;
//                                                       "eulaaccepted")
//   <app state>\cohort, <app registration>\Commands\<command id>
// Failures are results (false, an empty text); nothing here stops the process
// except Wow6432 of a zero mask.

#ifndef UPDATER_UTIL_REGISTRY_UTIL_H_
#define UPDATER_UTIL_REGISTRY_UTIL_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/util/util.h"
#include "winsys/registry/registry.h"

namespace updater {

inline constexpr char16_t UPDATER_KEY[] = u"Software\\VorelMini\\Update\\";
inline constexpr char16_t CLIENTS_KEY[] = u"Software\\VorelMini\\Update\\Clients\\";
inline constexpr char16_t CLIENT_STATE_KEY[] = u"Software\\VorelMini\\Update\\ClientState\\";
inline constexpr char16_t CLIENT_STATE_MEDIUM_KEY[] =
    u"Software\\VorelMini\\Update\\ClientStateMedium\\";
// The per-user start-up entries (under HKEY_CURRENT_USER).
inline constexpr char16_t REGSTR_PATH_RUN[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// One key per Windows service, under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kRegKeyServices[] = u"SYSTEM\\CurrentControlSet\\Services";

inline constexpr char16_t kRegKeyCommands[] = u"Commands";
inline constexpr char16_t kRegKeyCohort[] = u"cohort";
inline constexpr char16_t kRegValueAP[] = u"ap";
inline constexpr char16_t kRegValueEulaAccepted[] = u"eulaaccepted";
inline constexpr char16_t kRegValueServiceDisplayName[] = u"DisplayName";

// The app registration key of `app_id`; an 8-bit id is widened unit by unit.
std::u16string GetAppClientsKey(std::string_view app_id);
std::u16string GetAppClientsKey(std::u16string_view app_id);

// The app state key of `app_id`.
std::u16string GetAppClientStateKey(std::string_view app_id);
std::u16string GetAppClientStateKey(std::u16string_view app_id);

// The app state key followed by "\cohort".
std::u16string GetAppCohortKey(std::string_view app_id);

// The app registration key followed by "\Commands\" and `command_id`.
std::u16string GetAppCommandKey(std::string_view app_id, std::string_view command_id);

// `access` with KEY_WOW64_32KEY added. A zero `access` stops the process.
winsys::REGSAM Wow6432(winsys::REGSAM access);

// HKEY_LOCAL_MACHINE for the system scope, HKEY_CURRENT_USER for any other.
winsys::HKEY UpdaterScopeToHKeyRoot(UpdaterScope scope);

// The "ap" text of the app's state under the scope's root (UTF-8); empty when
// the key or value cannot be read.
std::string ReadApFromClientState(UpdaterScope scope, std::string_view app_id);

// Whether some app of `app_ids` has "eulaaccepted" = 1 in its machine-wide
// medium app state. False for an empty list.
bool EulaAccepted(const std::vector<std::string>& app_ids);

// Creates or opens `key` below `root` and writes `value` as REG_SZ text to
// the value `name`. Failures are logged at verbose level 1 and give false.
bool SetRegistryKey(winsys::HKEY root,
                    std::u16string_view key,
                    std::u16string_view name,
                    std::u16string_view value);

// Deletes the value `name` of `key` below `root`. True when it is gone: also
// when the key or the value does not exist. False when the key cannot be
// probed for another reason (it may still hold the value) or the deletion
// fails.
bool DeleteRegValue(winsys::HKEY root, std::u16string_view key, std::u16string_view name);

// Calls `callback` with each value name of the user's start-up key that
// starts with `prefix` (case-sensitive), in the registry's order.
void ForEachRegistryRunValueWithPrefix(std::u16string_view prefix,
                                       const std::function<void(const std::u16string&)>& callback);

// Calls `callback` with each installed service whose name starts with
// `service_name_prefix` and, unless `display_name_prefix` is empty, whose
// "DisplayName" starts with `display_name_prefix` (both case-sensitive); a
// service whose display name cannot be read is skipped then. The callback
// may delete the service it is given.
void ForEachServiceWithPrefix(std::u16string_view service_name_prefix,
                              std::u16string_view display_name_prefix,
                              const std::function<void(const std::u16string&)>& callback);

// Deletes the service `service_name` (a service that is not installed counts
// as deleted, one already marked for deletion too) and then the value of that
// name in the machine's updater key. True when both succeeded. Needs an
// administrator.
bool DeleteService(std::u16string_view service_name);

// "VorelMini InternalService 2.0.0.7" or "VorelMini Service 2.0.0.7".
std::u16string GetServiceDisplayName(bool is_internal_service);

// The display name without blanks, tabs and line breaks:
// "VorelMiniInternalService2.0.0.7" or "VorelMiniService2.0.0.7".
std::u16string GetServiceName(bool is_internal_service);

}  // namespace updater

#endif  // UPDATER_UTIL_REGISTRY_UTIL_H_
