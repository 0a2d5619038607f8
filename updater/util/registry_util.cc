/*
 * Builds the updater's registry key paths from app ids, and reads, writes and deletes single
 * values through the 32-bit registry view. The key builders only concatenate: each base key from
 * the header already ends in a backslash, so an id is appended directly. The readers turn any open
 * or read failure into an absent value, and the writers give false after verbose logging. Service
 * lookup walks the machine's Services key, and DeleteService removes a service through the service
 * control manager before removing its value in the updater key.
 */
#include "updater/util/registry_util.h"

#include <utility>

#include "base/check.h"
#include "base/logging/logging.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_ostream_operators.h"
#include "base/strings/utf_string_conversions.h"
#include "base/win/registry.h"
#include "updater/util/win_util.h"
#include "winsys/services/services.h"

namespace updater {
namespace {

using base::operator<<;
using base::win::RegKey;

// The characters a service name drops from its display name.
constexpr char16_t kServiceNameBlanks[] = u" \t\n\r\v\f";

// Widens an 8-bit id unit by unit.
std::u16string Widen(std::string_view text) {
  // Each byte becomes one UTF-16 unit. Going through unsigned char keeps bytes of 0x80 and above
  // from sign-extending, so byte 0xE9 becomes U+00E9 and ASCII ids come out unchanged.
  std::u16string wide;
  wide.reserve(text.size());
  for (char c : text)
    wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

// An empty id leaves the base key with its trailing backslash, for example "...\Clients\".
std::u16string Concat(std::u16string_view a, std::u16string_view b) {
  std::u16string text(a);
  text.append(b);
  return text;
}

}  // namespace

std::u16string GetAppClientsKey(std::string_view app_id) {
  return GetAppClientsKey(Widen(app_id));
}

std::u16string GetAppClientsKey(std::u16string_view app_id) {
  return Concat(CLIENTS_KEY, app_id);
}

std::u16string GetAppClientStateKey(std::string_view app_id) {
  return GetAppClientStateKey(Widen(app_id));
}

std::u16string GetAppClientStateKey(std::u16string_view app_id) {
  return Concat(CLIENT_STATE_KEY, app_id);
}

std::u16string GetAppCohortKey(std::string_view app_id) {
  // For "{X}" this gives Software\VorelMini\Update\ClientState\{X}\cohort.
  return GetAppClientStateKey(app_id) + u"\\" + kRegKeyCohort;
}

std::u16string GetAppCommandKey(std::string_view app_id, std::string_view command_id) {
  // For app "{X}" and command "cmd" this gives ...\Clients\{X}\Commands\cmd; the command id is
  // widened like the app id.
  return GetAppClientsKey(app_id) + u"\\" + kRegKeyCommands + u"\\" + Widen(command_id);
}

winsys::REGSAM Wow6432(winsys::REGSAM access) {
  // OR-ing in the flag leaves a mask that already holds KEY_WOW64_32KEY unchanged.
  CHECK(access != 0);
  return access | winsys::KEY_WOW64_32KEY;
}

winsys::HKEY UpdaterScopeToHKeyRoot(UpdaterScope scope) {
  return IsSystemScope(scope) ? winsys::HKEY_LOCAL_MACHINE : winsys::HKEY_CURRENT_USER;
}

std::string ReadApFromClientState(UpdaterScope scope, std::string_view app_id) {
  RegKey key;
  std::u16string ap;
  // Open and read are chained, so a missing key, a missing value or a value that is not text all
  // give the empty result.
  if (key.Open(UpdaterScopeToHKeyRoot(scope), GetAppClientStateKey(app_id).c_str(),
               Wow6432(winsys::KEY_READ)) != winsys::ERROR_SUCCESS ||
      key.ReadValue(kRegValueAP, &ap) != winsys::ERROR_SUCCESS) {
    return std::string();
  }
  // UTF-8 keeps a non-ASCII ap intact where the low bytes would garble it.
  return base::WideToUtf8(ap);
}

bool EulaAccepted(const std::vector<std::string>& app_ids) {
  for (const std::string& app_id : app_ids) {
    RegKey key;
    winsys::DWORD accepted = 0;
    // This always reads the machine root, whatever the caller's scope, and only the exact DWORD 1
    // counts. A value of 0 or 2, or an unreadable value, moves on to the next id; the first match
    // ends the loop.
    if (key.Open(winsys::HKEY_LOCAL_MACHINE, Concat(CLIENT_STATE_MEDIUM_KEY, Widen(app_id)).c_str(),
                 Wow6432(winsys::KEY_READ)) == winsys::ERROR_SUCCESS &&
        key.ReadValueDW(kRegValueEulaAccepted, &accepted) == winsys::ERROR_SUCCESS &&
        accepted == 1) {
      return true;
    }
  }
  return false;
}

bool SetRegistryKey(winsys::HKEY root,
                    std::u16string_view key,
                    std::u16string_view name,
                    std::u16string_view value) {
  // Owned copies provide the NUL-terminated pointers that RegKey takes, since the views need not
  // be terminated.
  const std::u16string key_path(key);
  const std::u16string value_name(name);
  const std::u16string value_text(value);
  RegKey rkey;
  // Create opens an existing key or makes it. A failure here, such as access denied directly below
  // HKEY_USERS, skips the write.
  winsys::LONG result = rkey.Create(root, key_path.c_str(), Wow6432(winsys::KEY_WRITE));
  if (result != winsys::ERROR_SUCCESS) {
    VLOG(1) << "Failed to open (" << root << ") " << key_path << ": " << result;
    return false;
  }
  result = rkey.WriteValue(value_name.c_str(), value_text.c_str());
  if (result != winsys::ERROR_SUCCESS) {
    VLOG(1) << "Failed to write (" << root << ") " << key_path << " @ " << value_name << ": "
            << result;
    return false;
  }
  return true;
}

bool DeleteRegValue(winsys::HKEY root, std::u16string_view key, std::u16string_view name) {
  const std::u16string key_path(key);
  const std::u16string value_name(name);
  {
    // The probe needs only query access and is closed when this block ends. Only a missing key
    // ends early as success, so the write-access open below runs only for a key that exists.
    RegKey probe;
    const winsys::LONG result =
        probe.Open(root, key_path.c_str(), Wow6432(winsys::KEY_QUERY_VALUE));
    if (result == static_cast<winsys::LONG>(winsys::ERROR_FILE_NOT_FOUND))
      return true;
    // A key that exists but cannot be probed may still hold the value.
    if (result != winsys::ERROR_SUCCESS)
      return false;
  }
  RegKey rkey;
  if (rkey.Open(root, key_path.c_str(), Wow6432(winsys::KEY_WRITE)) != winsys::ERROR_SUCCESS)
    return false;
  // A value that is already gone counts as deleted, so repeated calls keep returning true.
  const winsys::LONG result = rkey.DeleteValue(value_name.c_str());
  return result == winsys::ERROR_SUCCESS ||
         result == static_cast<winsys::LONG>(winsys::ERROR_FILE_NOT_FOUND);
}

void ForEachRegistryRunValueWithPrefix(std::u16string_view prefix,
                                       const std::function<void(const std::u16string&)>& callback) {
  // Names are read from the 32-bit view of the user's start-up key, and the prefix match is
  // case-sensitive.
  for (base::win::RegistryValueIterator it(winsys::HKEY_CURRENT_USER, REGSTR_PATH_RUN,
                                           winsys::KEY_WOW64_32KEY);
       it.Valid(); it.Advance()) {
    const std::u16string name(it.Name());
    if (base::StartsWith(name, prefix))
      callback(name);
  }
}

void ForEachServiceWithPrefix(std::u16string_view service_name_prefix,
                              std::u16string_view display_name_prefix,
                              const std::function<void(const std::u16string&)>& callback) {
  for (base::win::RegistryKeyIterator it(winsys::HKEY_LOCAL_MACHINE, kRegKeyServices,
                                         winsys::KEY_WOW64_32KEY);
       it.Valid(); it.Advance()) {
    const std::u16string service_name(it.Name());
    if (!base::StartsWith(service_name, service_name_prefix))
      continue;
    // With no display prefix, the service's own key is never opened.
    if (display_name_prefix.empty()) {
      callback(service_name);
      continue;
    }
    RegKey key;
    std::u16string display_name;
    if (key.Open(winsys::HKEY_LOCAL_MACHINE,
                 (std::u16string(kRegKeyServices) + u"\\" + service_name).c_str(),
                 Wow6432(winsys::KEY_READ)) != winsys::ERROR_SUCCESS ||
        key.ReadValue(kRegValueServiceDisplayName, &display_name) != winsys::ERROR_SUCCESS) {
      continue;
    }
    const bool matches = base::StartsWith(display_name, display_name_prefix);
    VLOG(1) << "ForEachServiceWithPrefix: " << service_name << " matches: " << service_name_prefix
            << ": " << display_name << ": " << matches << ": " << display_name_prefix;
    if (matches)
      callback(service_name);
  }
}

bool DeleteService(std::u16string_view service_name) {
  const std::u16string name(service_name);
  // If the manager cannot be opened, the function returns false and leaves the updater key
  // untouched.
  ScopedScHandle scm(winsys::OpenSCManagerW(
      nullptr, nullptr, winsys::SC_MANAGER_CONNECT | winsys::SC_MANAGER_CREATE_SERVICE));
  if (!scm.IsValid())
    return false;

  bool service_deleted = true;
  ScopedScHandle service(winsys::OpenServiceW(scm.Get(), name.c_str(), winsys::DELETE));
  if (service.IsValid()) {
    // A failed delete still counts when the service is already marked for deletion, as it is while
    // another handle holds it.
    if (!winsys::DeleteService(service.Get()))
      service_deleted = winsys::GetLastError() == winsys::ERROR_SERVICE_MARKED_FOR_DELETE;
  } else {
    // Only a service that is not installed is gone; any other failure to
    // open it leaves it in place.
    service_deleted = winsys::GetLastError() == winsys::ERROR_SERVICE_DOES_NOT_EXIST;
  }

  // This runs whether or not the service went. A failure here outweighs service_deleted.
  if (!DeleteRegValue(winsys::HKEY_LOCAL_MACHINE, UPDATER_KEY, name))
    return false;
  VLOG(1) << "DeleteService: " << name << ": " << service_deleted;
  return service_deleted;
}

std::u16string GetServiceDisplayName(bool is_internal_service) {
  return std::u16string(u"VorelMini ") + (is_internal_service ? u"InternalService" : u"Service") +
         u" " + base::AsciiToWide(GetUpdaterVersion().GetString());
}

std::u16string GetServiceName(bool is_internal_service) {
  std::u16string name;
  // Every character of kServiceNameBlanks is dropped; a display name without any of them comes out
  // unchanged.
  base::RemoveCharacters(GetServiceDisplayName(is_internal_service), kServiceNameBlanks, &name);
  return name;
}

}  // namespace updater
