/*
 * Manages services as registry keys below kServicesKeyPath; deleting a service writes a DeleteFlag
 * value of 1 into its key. One process-wide Manager, guarded by its mutex, holds the set of live
 * handles, which each call checks before using a pointer. It also holds a per-service record of
 * open handles and the deletion mark, keyed by the case-folded name. Rights beyond those every
 * user holds need administration. The key tree itself is removed only when this process closes its
 * last handle to a marked service.
 */
#include "winsys/services/services.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "winsys/registry/registry.h"
#include "winsys/security/acl.h"
#include "winsys/security/token.h"

// One type serves both manager and service handles: is_manager tells them apart, and access keeps
// the rights asked for at open, which later calls test.
struct winsys::SC_HANDLE__ {
  bool is_manager = false;
  DWORD access = 0;
  // The service's name as given, and its key for the open-handle count.
  std::u16string service_name;
  std::u16string count_key;
};

namespace winsys {
namespace {

constexpr size_t kMaxServiceNameLength = 256;
constexpr char16_t kDeleteFlagValue[] = u"DeleteFlag";

// Rights every user holds.
constexpr DWORD kManagerUserRights =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
constexpr DWORD kServiceUserRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                     READ_CONTROL;

// Counts this process's open handles to one service and remembers a deletion mark once seen here
// or in the registry.
struct ServiceState {
  int open_handles = 0;
  bool marked = false;
};

struct Manager {
  std::mutex lock;
  std::set<SC_HANDLE> handles;
  std::map<std::u16string, ServiceState> services;
};

Manager& GetManager() {
  static Manager* const manager = new Manager;
  return *manager;
}

std::u16string ServiceKeyPath(std::u16string_view name) {
  return std::u16string(kServicesKeyPath) + u"\\" + std::u16string(name);
}

// Service names compare without case.
std::u16string CountKey(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& c : key) {
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return key;
}

// Deletes the key `path` below HKEY_LOCAL_MACHINE with everything below it.
LONG DeleteKeyTree(const std::u16string& path) {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (result != ERROR_SUCCESS)
    return result;
  // Child names are gathered and the key closed before any deletion, so removals do not shift
  // enumeration indices. Children are deleted depth first, so the parent is empty when it is
  // removed.
  std::vector<std::u16string> children;
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    DWORD name_size = 256;
    result = RegEnumKeyExW(key, index, name, &name_size, nullptr, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS)
      break;
    children.emplace_back(name, name_size);
  }
  RegCloseKey(key);
  // Enumeration ends with ERROR_NO_MORE_ITEMS; any other code stops before anything is deleted.
  if (result != static_cast<LONG>(ERROR_NO_MORE_ITEMS))
    return result;
  for (const std::u16string& child : children) {
    result = DeleteKeyTree(path + u"\\" + child);
    if (result != ERROR_SUCCESS)
      return result;
  }
  return RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, 0);
}

bool IsValidServiceName(const char16_t* name) {
  if (!name || !*name)
    return false;
  const std::u16string_view text(name);
  // Allows at most 256 characters and no slash or backslash, so the name stays a single key below
  // the services key; a name like a\b is refused.
  return text.size() <= kMaxServiceNameLength && text.find_first_of(u"/\\") == text.npos;
}

// Whether the open service key carries the deletion mark.
bool IsMarkedInRegistry(HKEY key) {
  DWORD flag = 0;
  DWORD size = sizeof(flag);
  DWORD type = 0;
  // Only a REG_DWORD of exactly 4 bytes equal to 1 counts; a missing value, another type or
  // another number leaves the service unmarked.
  return RegQueryValueExW(key, kDeleteFlagValue, nullptr, &type, reinterpret_cast<BYTE*>(&flag),
                          &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof(flag) && flag == 1;
}

bool HasAdministratorsRights() {
  return IsUserAnAdmin() != 0;
}

}  // namespace

SC_HANDLE OpenSCManagerW(const char16_t* machine_name,
                         const char16_t* database_name,
                         DWORD desired_access) {
  if (machine_name && *machine_name) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (database_name && std::u16string_view(database_name) != u"ServicesActive") {
    SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  // Any bit outside kManagerUserRights, for example SC_MANAGER_CONNECT plus DELETE, needs
  // administration; the user rights alone need none.
  if ((desired_access & ~kManagerUserRights) != 0 && !HasAdministratorsRights()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* handle = new SC_HANDLE__;
  handle->is_manager = true;
  handle->access = desired_access;
  Manager& manager = GetManager();
  std::lock_guard<std::mutex> lock(manager.lock);
  manager.handles.insert(handle);
  return handle;
}

SC_HANDLE OpenServiceW(SC_HANDLE manager_handle,
                       const char16_t* service_name,
                       DWORD desired_access) {
  Manager& manager = GetManager();
  std::lock_guard<std::mutex> lock(manager.lock);
  // Checks run in this order: live manager handle, connect right, name, existence, then rights. So
  // a non-admin asking too much of a missing service gets ERROR_SERVICE_DOES_NOT_EXIST.
  if (!manager.handles.count(manager_handle) || !manager_handle->is_manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!(manager_handle->access & SC_MANAGER_CONNECT)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!IsValidServiceName(service_name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  HKEY key = nullptr;
  const LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKeyPath(service_name).c_str(), 0,
                                    KEY_QUERY_VALUE, &key);
  if (result == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  if (result != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(result));
    return nullptr;
  }
  const bool marked = IsMarkedInRegistry(key);
  RegCloseKey(key);
  if ((desired_access & ~kServiceUserRights) != 0 && !HasAdministratorsRights()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* handle = new SC_HANDLE__;
  handle->access = desired_access;
  handle->service_name = service_name;
  handle->count_key = CountKey(service_name);
  // operator[] creates the record at zero for the first handle.
  ServiceState& state = manager.services[handle->count_key];
  ++state.open_handles;
  // A service marked by a process that is gone goes when this process's
  // last handle to it closes.
  state.marked = state.marked || marked;
  manager.handles.insert(handle);
  return handle;
}

BOOL DeleteService(SC_HANDLE service) {
  Manager& manager = GetManager();
  std::lock_guard<std::mutex> lock(manager.lock);
  // Only a live service handle opened with DELETE may mark. The mark is checked first in this
  // process, then in the registry for other processes.
  if (!manager.handles.count(service) || service->is_manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!(service->access & DELETE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  ServiceState& state = manager.services[service->count_key];
  if (state.marked) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return false;
  }
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKeyPath(service->service_name).c_str(), 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
  if (result != ERROR_SUCCESS) {
    SetLastError(result == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? ERROR_SERVICE_DOES_NOT_EXIST
                                                                   : static_cast<DWORD>(result));
    return false;
  }
  // Another process may have marked it.
  if (IsMarkedInRegistry(key)) {
    RegCloseKey(key);
    state.marked = true;
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return false;
  }
  // Writing the flag only marks the service; the key stays until this process's last handle
  // closes.
  const DWORD flag = 1;
  result = RegSetValueExW(key, kDeleteFlagValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flag),
                          sizeof(flag));
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(result));
    return false;
  }
  // Any later DeleteService on this service now fails with ERROR_SERVICE_MARKED_FOR_DELETE.
  state.marked = true;
  return true;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  Manager& manager = GetManager();
  std::lock_guard<std::mutex> lock(manager.lock);
  // Erasing from the set both validates and retires the pointer, so a second close of the same
  // handle fails with ERROR_INVALID_HANDLE.
  if (!manager.handles.erase(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!handle->is_manager) {
    auto it = manager.services.find(handle->count_key);
    if (it != manager.services.end() && --it->second.open_handles == 0) {
      // The last handle of a marked service takes the service with it; a
      // failure leaves the marked key for a later attempt.
      if (it->second.marked)
        DeleteKeyTree(ServiceKeyPath(handle->service_name));
      // Dropping the record means the next open re-reads the mark from the registry.
      manager.services.erase(it);
    }
  }
  delete handle;
  return true;
}

}  // namespace winsys
