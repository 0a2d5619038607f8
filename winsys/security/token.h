// Access tokens: who a process runs as, its groups, and whether it is an
// elevated administrator.
//
// A process's identity comes from its effective uid and gid: the user SID is
// "S-1-22-1-<uid>", the primary group "S-1-22-2-<gid>". Effective uid 0 makes
// an elevated administrator (member of "S-1-5-32-544"), unless the
// environment holds WINSYS_NON_ADMIN=1: then the token is a standard user's
// (no administrators group, not elevated) that a "runas" launch can still
// elevate, like a split token. Every token holds Everyone ("S-1-1-0") and
// Authenticated Users ("S-1-5-11").
//
// Tokens are kernel objects (closed with CloseHandle). A token handle carries
// the access it was opened with; queries need TOKEN_QUERY and duplication
// TOKEN_DUPLICATE (ERROR_ACCESS_DENIED otherwise). A token's identity never
// changes once made. Privileges, restricted tokens and logon sessions are
// not modelled.

#ifndef WINSYS_SECURITY_TOKEN_H_
#define WINSYS_SECURITY_TOKEN_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"
#include "winsys/handles/handles.h"
#include "winsys/security/sid.h"

namespace winsys {

inline constexpr DWORD ERROR_BAD_LENGTH = 24;
inline constexpr DWORD ERROR_NO_TOKEN = 1008;
inline constexpr DWORD ERROR_NO_IMPERSONATION_TOKEN = 1309;
inline constexpr DWORD ERROR_BAD_IMPERSONATION_LEVEL = 1346;

// Token access rights.
inline constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
inline constexpr DWORD TOKEN_DUPLICATE = 0x0002;
inline constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr DWORD TOKEN_ADJUST_GROUPS = 0x0040;
inline constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
inline constexpr DWORD TOKEN_ADJUST_SESSIONID = 0x0100;
inline constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;
inline constexpr DWORD MAXIMUM_ALLOWED = 0x02000000;

// Group attributes.
inline constexpr DWORD SE_GROUP_MANDATORY = 0x00000001;
inline constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x00000002;
inline constexpr DWORD SE_GROUP_ENABLED = 0x00000004;
inline constexpr DWORD SE_GROUP_OWNER = 0x00000008;
inline constexpr DWORD SE_GROUP_USE_FOR_DENY_ONLY = 0x00000010;
inline constexpr DWORD SE_GROUP_INTEGRITY = 0x00000020;
inline constexpr DWORD SE_GROUP_INTEGRITY_ENABLED = 0x00000040;

enum TOKEN_INFORMATION_CLASS : int {
  TokenUser = 1,
  TokenGroups = 2,
  TokenOwner = 4,
  TokenPrimaryGroup = 5,
  TokenType = 8,
  TokenImpersonationLevel = 9,
  TokenElevationType = 18,
  TokenElevation = 20,
  TokenIntegrityLevel = 25,
};

enum TOKEN_TYPE : int { TokenPrimary = 1, TokenImpersonation = 2 };

enum SECURITY_IMPERSONATION_LEVEL : int {
  SecurityAnonymous = 0,
  SecurityIdentification = 1,
  SecurityImpersonation = 2,
  SecurityDelegation = 3,
};

enum TOKEN_ELEVATION_TYPE : int {
  TokenElevationTypeDefault = 1,
  TokenElevationTypeFull = 2,
  TokenElevationTypeLimited = 3,
};

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};

struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

// `Groups` holds `GroupCount` entries (declared with one, allocated with all).
struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};

struct TOKEN_OWNER {
  PSID Owner;
};

struct TOKEN_PRIMARY_GROUP {
  PSID PrimaryGroup;
};

struct TOKEN_ELEVATION {
  DWORD TokenIsElevated;
};

struct TOKEN_MANDATORY_LABEL {
  SID_AND_ATTRIBUTES Label;
};

struct SECURITY_ATTRIBUTES;

// Who a token stands for. For the stand-in's own libraries (process
// creation under another token, "runas"); callers outside winsys use the
// calls below.
struct TokenIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  bool elevated = false;
  bool administrator = false;
  // "S-1-22-1-<uid>".
  std::u16string user_sid;
  // Enabled groups in token order: "S-1-1-0", "S-1-22-2-<gid>",
  // "S-1-5-32-544" (administrators only), "S-1-5-11".
  std::vector<std::u16string> group_sids;
};

// The identity of an account: administrator and elevated when `uid` is 0
// and `non_admin` is false.
TokenIdentity MakeTokenIdentity(uid_t uid, gid_t gid, bool non_admin);

// The calling process's identity, read now from its effective ids and from
// WINSYS_NON_ADMIN.
TokenIdentity CurrentProcessIdentity();

// The identity of another running process, read from /proc (effective ids
// and its environment's WINSYS_NON_ADMIN). False (last error set) when the
// process does not exist or cannot be read.
bool GetProcessIdentity(pid_t pid, TokenIdentity* out);

// The identity behind a token handle (pseudo handles included). False with
// ERROR_INVALID_HANDLE for anything else. Needs no particular access.
bool GetTokenIdentity(HANDLE token, TokenIdentity* out);

// A new primary token handle (TOKEN_ALL_ACCESS) for `identity`; for the
// stand-in's own libraries and tests.
HANDLE CreateTokenForIdentity(const TokenIdentity& identity);

// Teaches OpenProcessToken the process behind a process handle that is not
// the current-process pseudo handle: the resolver gives its pid, or 0 when
// the handle names no process. The process library installs it. Null removes
// it.
using ProcessIdResolver = pid_t (*)(HANDLE process);
void SetProcessIdResolver(ProcessIdResolver resolver);

// Pseudo handles of the calling process's token, of the thread's
// impersonation token, and of the thread's effective token (impersonation
// token if any, else the process's). They carry TOKEN_QUERY (and
// TOKEN_QUERY_SOURCE) only and need not be closed.
HANDLE GetCurrentProcessToken();
HANDLE GetCurrentThreadToken();
HANDLE GetCurrentThreadEffectiveToken();

// Opens the primary token of a process: the current-process pseudo handle,
// or a process handle that the installed resolver knows. The new handle has
// `desired_access` (MAXIMUM_ALLOWED gives TOKEN_ALL_ACCESS). Errors:
// ERROR_INVALID_PARAMETER for a null `token`, ERROR_INVALID_HANDLE for an
// unknown process handle.
BOOL OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token);

// Opens the impersonation token of a thread (the calling thread's only:
// GetCurrentThread() or its real handle is not told apart here). Fails with
// ERROR_NO_TOKEN while the thread is not impersonating. `open_as_self` does
// not matter here.
BOOL OpenThreadToken(HANDLE thread, DWORD desired_access, BOOL open_as_self, HANDLE* token);

// Makes the calling thread impersonate `token` (an impersonation token at
// SecurityImpersonation or above, or a primary token, which is duplicated)
// or, with a null token, stop impersonating. `thread` must be null or the
// current thread's pseudo handle.
BOOL SetThreadToken(HANDLE* thread, HANDLE token);
BOOL ImpersonateLoggedOnUser(HANDLE token);
BOOL RevertToSelf();

// Copies the facts a token holds into `info` (`length` bytes), with SIDs
// placed after the structure in the same buffer. `*return_length` receives
// the bytes needed; a buffer that is too small fails with
// ERROR_INSUFFICIENT_BUFFER (variable-size classes) or ERROR_BAD_LENGTH
// (fixed-size classes). Classes: TokenUser (TOKEN_USER), TokenGroups
// (TOKEN_GROUPS), TokenOwner, TokenPrimaryGroup, TokenType (TOKEN_TYPE as a
// DWORD), TokenImpersonationLevel (impersonation tokens only, else
// ERROR_INVALID_PARAMETER), TokenElevationType (DWORD: full for an elevated
// administrator, limited for a non-administrator token of uid 0 that could
// be elevated, default otherwise), TokenElevation (TOKEN_ELEVATION),
// TokenIntegrityLevel (TOKEN_MANDATORY_LABEL: high "S-1-16-12288" when
// elevated, medium "S-1-16-8192" otherwise). Other classes:
// ERROR_INVALID_PARAMETER.
BOOL GetTokenInformation(HANDLE token,
                         TOKEN_INFORMATION_CLASS information_class,
                         void* information,
                         DWORD length,
                         DWORD* return_length);

// A new token with the identity of `existing` (which needs TOKEN_DUPLICATE),
// of the given type and impersonation level (ignored for primary tokens),
// with `desired_access` (0 gives the source handle's access). Attributes
// are ignored.
BOOL DuplicateTokenEx(HANDLE existing,
                      DWORD desired_access,
                      SECURITY_ATTRIBUTES* attributes,
                      SECURITY_IMPERSONATION_LEVEL impersonation_level,
                      TOKEN_TYPE token_type,
                      HANDLE* new_token);

// Whether `sid` is the user or an enabled group of the token. A null token
// means the calling thread's impersonation token, else the process's token.
// A non-null token must be an impersonation token
// (ERROR_NO_IMPERSONATION_TOKEN) at SecurityIdentification or above
// (ERROR_BAD_IMPERSONATION_LEVEL) with TOKEN_QUERY.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* is_member);

// The shell's administrator test: whether the calling thread's effective
// token holds the administrators group.
BOOL IsUserAnAdmin();

namespace internal {

// The SIDs of Linux users and groups: the prefix, then the decimal id.
inline constexpr std::u16string_view kLinuxUserSidPrefix = u"S-1-22-1-";
inline constexpr std::u16string_view kLinuxGroupSidPrefix = u"S-1-22-2-";

// "S-1-22-1-<uid>" and "S-1-22-2-<gid>".
std::u16string LinuxUserSid(uid_t uid);
std::u16string LinuxGroupSid(gid_t gid);

}  // namespace internal

}  // namespace winsys

#endif  // WINSYS_SECURITY_TOKEN_H_
