// The service control manager: connecting to it, opening an installed
// service and deleting it.
//
// The installed services are kept in the registry stand-in as the platform
// keeps them: one key per service below
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services, named by the service
// name (case-insensitive) and holding its settings ("DisplayName",
// "ImagePath", "Type", "Start", ...). Nothing runs services here; only what
// the system calls is provided.
//
// Deletion: DeleteService marks the service ("DeleteFlag" = 1 in its key);
// its key is removed with everything below it when the last handle of this
// process to it is closed, so a caller that closes its handle removes it.
// A second DeleteService of a marked service fails with
// ERROR_SERVICE_MARKED_FOR_DELETE. Handles held by other processes are not
// counted: a service marked elsewhere goes when this process's last handle
// to it closes.
//
// Access: connecting, enumerating and querying are open to every user; any
// other right (SC_MANAGER_CREATE_SERVICE, DELETE, starting, stopping,
// changing) needs an administrator's token (ERROR_ACCESS_DENIED otherwise).

#ifndef WINSYS_SERVICES_SERVICES_H_
#define WINSYS_SERVICES_SERVICES_H_

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"

namespace winsys {

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

// Rights on the service control manager.
inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_LOCK = 0x0008;
inline constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
inline constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

// Rights on a service (DELETE is the standard right, 0x10000).
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr DWORD ERROR_DATABASE_DOES_NOT_EXIST = 1065;
inline constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

// The registry key (below HKEY_LOCAL_MACHINE) that holds one key per service.
inline constexpr char16_t kServicesKeyPath[] = u"SYSTEM\\CurrentControlSet\\Services";

// Connects to the local manager; `machine_name` must be null or empty
// (RPC_S_SERVER_UNAVAILABLE otherwise) and `database_name` null or
// "ServicesActive" (ERROR_DATABASE_DOES_NOT_EXIST otherwise).
SC_HANDLE OpenSCManagerW(const char16_t* machine_name,
                         const char16_t* database_name,
                         DWORD desired_access);

// Opens the installed service `service_name` through a manager handle that
// has SC_MANAGER_CONNECT. ERROR_INVALID_HANDLE for a handle that is no
// manager, ERROR_INVALID_NAME for a null, empty or over-long (above 256
// units) name or one holding "/" or "\", ERROR_SERVICE_DOES_NOT_EXIST when
// it is not installed.
SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* service_name, DWORD desired_access);

// Marks the service for deletion (see above). The handle needs DELETE
// (ERROR_ACCESS_DENIED); ERROR_SERVICE_MARKED_FOR_DELETE when it is marked
// already, ERROR_SERVICE_DOES_NOT_EXIST when its key is gone.
BOOL DeleteService(SC_HANDLE service);

// Closes a manager or service handle. ERROR_INVALID_HANDLE for anything
// else.
BOOL CloseServiceHandle(SC_HANDLE handle);

}  // namespace winsys

#endif  // WINSYS_SERVICES_SERVICES_H_
