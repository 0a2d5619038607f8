// Logon sessions (the Terminal Services calls): which sessions exist, which
// one owns the console, their connect states, and the session a process
// runs in.
//
// Session 0 is the services' session: it always exists, has no user and is
// disconnected (no desktop). The desktop sessions come from the session
// table, the file "sessions" in the machine root (winsys/base/system_root.h):
// one session a line, "<id> <uid> <state> [console]", where the state is
// active, connected, disconnected, idle, listen or down and "console" marks
// the session attached to the console; "#" starts a comment line. Without
// that file the machine has one desktop session, 1, active on the console,
// of the real user of the calling process, unless that user is root: then
// there is no desktop session at all (a service's view of a machine nobody
// is logged on to).
//
// A process runs in the session named by WINSYS_SESSION_ID in its
// environment (a stand-in setting, read from /proc for other processes);
// otherwise in the desktop session of the process's real user (the
// console's when the user has several, else the lowest id); otherwise in
// session 0.

#ifndef WINSYS_WTS_WTS_H_
#define WINSYS_WTS_WTS_H_

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"
#include "winsys/handles/handles.h"

namespace winsys {

// The local machine, the only server here.
inline HANDLE const WTS_CURRENT_SERVER_HANDLE = nullptr;

enum WTS_CONNECTSTATE_CLASS : int {
  WTSActive = 0,
  WTSConnected = 1,
  WTSConnectQuery = 2,
  WTSShadow = 3,
  WTSDisconnected = 4,
  WTSIdle = 5,
  WTSListen = 6,
  WTSReset = 7,
  WTSDown = 8,
  WTSInit = 9,
};

enum WTS_INFO_CLASS : int {
  WTSUserName = 5,
  WTSConnectState = 8,
};

struct WTS_SESSION_INFOW {
  DWORD SessionId;
  char16_t* pWinStationName;
  WTS_CONNECTSTATE_CLASS State;
};

// The session attached to the console, or 0xFFFFFFFF when none is.
DWORD WTSGetActiveConsoleSessionId();

// Facts about `session_id` into a new buffer (free with WTSFreeMemory):
// WTSConnectState gives a WTS_CONNECTSTATE_CLASS value (4 bytes),
// WTSUserName the user's account name as UTF-16 text with its NUL (empty
// for session 0 and a user without an account name). `*bytes` gets the
// buffer's size. Errors: ERROR_INVALID_HANDLE for a server other than
// WTS_CURRENT_SERVER_HANDLE, ERROR_INVALID_PARAMETER for a null output, an
// unknown session or another class.
BOOL WTSQuerySessionInformationW(HANDLE server,
                                 DWORD session_id,
                                 WTS_INFO_CLASS info_class,
                                 char16_t** buffer,
                                 DWORD* bytes);

// Every session in id order into a new array (free with WTSFreeMemory), with
// its window-station name ("Services", "Console" for the console session,
// else "RDP-Tcp#<id>") and state. `reserved` must be 0 and `version` 1
// (ERROR_INVALID_PARAMETER).
BOOL WTSEnumerateSessionsW(HANDLE server,
                           DWORD reserved,
                           DWORD version,
                           WTS_SESSION_INFOW** sessions,
                           DWORD* count);

// Releases a buffer of the calls above; null is allowed.
void WTSFreeMemory(void* memory);

// The session `process_id` runs in (see above). ERROR_INVALID_PARAMETER for
// a null output or a process that does not exist.
BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session_id);

}  // namespace winsys

#endif  // WINSYS_WTS_WTS_H_
