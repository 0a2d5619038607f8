// The group-policy critical sections: while a process holds one, group
// policy is not being applied, so the policy it reads is consistent.
//
// Each section is a named mutex shared by every process of the machine: the
// machine section lives in the global namespace, a user's in the session's.
// Holding is per thread (the thread that entered must leave), as for any
// mutex; a holder that ends without leaving hands the section on.

#ifndef WINSYS_USERENV_USERENV_H_
#define WINSYS_USERENV_USERENV_H_

#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"

namespace winsys {

// The names of the two sections' mutexes.
inline constexpr char16_t kMachinePolicySectionName[] = u"Global\\MachinePolicyCriticalSection";
inline constexpr char16_t kUserPolicySectionName[] = u"Local\\UserPolicyCriticalSection";

// How long EnterCriticalPolicySection waits for another holder: 10 minutes.
inline constexpr DWORD kPolicySectionTimeoutMs = 10 * 60 * 1000;

// Waits until the calling thread holds the machine section (`machine`
// TRUE) or the user's, and returns the handle to pass to
// LeaveCriticalPolicySection. Null on failure: WAIT_TIMEOUT (258) when
// another holder kept it for the whole timeout, or the error of opening the
// section (ERROR_ACCESS_DENIED when the section was made by a user whose
// objects this process may not use).
HANDLE EnterCriticalPolicySection(BOOL machine);

// Leaves the section entered on this thread and closes `section`. FALSE with
// ERROR_INVALID_HANDLE for a null handle, ERROR_NOT_OWNER when this thread
// does not hold it.
BOOL LeaveCriticalPolicySection(HANDLE section);

}  // namespace winsys

#endif  // WINSYS_USERENV_USERENV_H_
