#include "base/process/process_handle.h"

#include "base/check.h"
#include "winsys/process/process.h"

namespace base {

ProcessId GetProcId(ProcessHandle process) {
  if (!process)
    return 0;
  const ProcessId id = winsys::GetProcessId(process);
  // A handle nobody handed out means its owner lost track of it.
  if (id == 0)
    CHECK(winsys::GetLastError() != winsys::ERROR_INVALID_HANDLE);
  return id;
}

ProcessId GetCurrentProcId() {
  return winsys::GetCurrentProcessId();
}

ProcessHandle GetCurrentProcessHandle() {
  return winsys::GetCurrentProcess();
}

}  // namespace base
