// Who is asking and who is at the desktop: whether the client of the COM
// call being served is an administrator, and a primary token of the user
// logged on at the machine's desktop, with which a service can start work as
// that user.
//
// The logged-on user is the user of the desktop shell ("EXPLORER.EXE") of
// the active logon session: the console's session when it is active, else
// the first active session. On this system the sessions and the session of
// each process come from the logon-session layer (winsys/wts/wts.h): with
// no session table the machine's desktop belongs to the real user of the
// calling process unless that is root, and root alone sees nobody logged on.

#ifndef UPDATER_UTIL_USER_TOKENS_H_
#define UPDATER_UTIL_USER_TOKENS_H_

#include "base/win/scoped_handle.h"
#include "updater/util/hresult_or.h"

namespace updater {

// Whether the client of the COM call that the calling thread serves is in
// the Administrators group; outside a call, whether the process's own user
// is (the shell's administrator test). The error of impersonating the
// client, of opening its token (logged) or of the membership check (logged)
// is returned; the impersonation always ends before this returns.
HResultOr<bool> IsCOMCallerAdmin();

// A primary token (TOKEN_ASSIGN_PRIMARY, TOKEN_DUPLICATE, TOKEN_IMPERSONATE,
// TOKEN_QUERY) of the user of the first desktop shell process of the active
// logon session. E_UNEXPECTED when no session is active or no desktop shell
// runs in it; the HRESULT of the last error when that process or its token
// cannot be opened or duplicated.
HResultOr<base::win::ScopedHandle> GetLoggedOnUserToken();

}  // namespace updater

#endif  // UPDATER_UTIL_USER_TOKENS_H_
