/*
 * Enters and leaves the group-policy sections through a named mutex: entering creates or opens the
 * mutex and waits on it, and leaving releases it and closes the handle that entering returned.
 */
#include "winsys/userenv/userenv.h"

#include "winsys/handles/handles.h"
#include "winsys/sync/named_objects.h"
#include "winsys/sync/sync.h"

namespace winsys {

HANDLE EnterCriticalPolicySection(BOOL machine) {
  HANDLE section =
      CreateMutexW(nullptr, 0, machine ? kMachinePolicySectionName : kUserPolicySectionName);
  if (!section)
    return nullptr;
  const DWORD waited = WaitForSingleObject(section, kPolicySectionTimeoutMs);
  // An abandoned section is held now: its last holder ended.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED_0)
    return section;
  // On timeout the wait's result is the error, not GetLastError. The error is set again after
  // CloseHandle, since closing could change it.
  const DWORD error = waited == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
  CloseHandle(section);
  SetLastError(error);
  return nullptr;
}

BOOL LeaveCriticalPolicySection(HANDLE section) {
  if (!section) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!ReleaseMutex(section))
    return 0;
  CloseHandle(section);
  return 1;
}

}  // namespace winsys
