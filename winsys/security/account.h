// Account names of SIDs: which user or group a SID stands for, as the
// account database of the machine knows it.
//
// The SIDs of Linux users ("S-1-22-1-<uid>") and groups ("S-1-22-2-<gid>")
// map to their names in the "Unix User" and "Unix Group" domains; the
// well-known SIDs that tokens hold map to their platform names (LocalSystem
// is "SYSTEM" of "NT AUTHORITY", "S-1-5-32-544" is "Administrators" of
// "BUILTIN", "S-1-1-0" is "Everyone" of no domain, "S-1-5-11" is
// "Authenticated Users" of "NT AUTHORITY").

#ifndef WINSYS_SECURITY_ACCOUNT_H_
#define WINSYS_SECURITY_ACCOUNT_H_

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"

namespace winsys {

inline constexpr DWORD ERROR_NONE_MAPPED = 1332;

enum SID_NAME_USE : int {
  SidTypeUser = 1,
  SidTypeGroup = 2,
  SidTypeDomain = 3,
  SidTypeAlias = 4,
  SidTypeWellKnownGroup = 5,
};

// The account name and domain of `sid` on this machine (`system_name` must
// be null), NUL-terminated. `*name_size` and `*domain_size` hold the buffer
// sizes in characters; when either is too small both receive the sizes
// needed (with the NUL) and the call fails with ERROR_INSUFFICIENT_BUFFER.
// On success they hold the lengths without the NUL. ERROR_NONE_MAPPED for a
// SID no account has, ERROR_INVALID_SID for an invalid one,
// ERROR_INVALID_PARAMETER for a remote system or null sizes.
BOOL LookupAccountSidW(const char16_t* system_name,
                       const void* sid,
                       char16_t* name,
                       DWORD* name_size,
                       char16_t* domain,
                       DWORD* domain_size,
                       SID_NAME_USE* use);

}  // namespace winsys

#endif  // WINSYS_SECURITY_ACCOUNT_H_
