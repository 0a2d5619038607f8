/*
 * Finds processes by executable name and waits for or ends them one at a time, in enumeration
 * order. WaitForProcessesToExit spreads one time budget across all matches, and KillProcesses
 * opens and terminates each match. CleanupProcesses runs the wait and falls back to killing. The
 * kill enumerates again, so only processes still present are ended.
 */
#include "base/process/kill.h"

#include <algorithm>
#include <cstdint>

#include "base/process/process.h"
#include "base/process/wait_internal.h"
#include "winsys/process/process.h"
#include "winsys/sync/sync.h"

namespace base {

bool WaitForProcessesToExit(const std::u16string& executable_name,
                            TimeDelta wait,
                            const ProcessFilter* filter) {
  bool result = true;
  const TimeTicks start = TimeTicks::Now();
  const int64_t wait_ms = wait.InMilliseconds();
  NamedProcessIterator iter(executable_name, filter);
  while (const ProcessEntry* entry = iter.NextProcessEntry()) {
    const int64_t elapsed_ms = (TimeTicks::Now() - start).InMilliseconds();
    // For example, a 1000 ms wait with 300 ms spent on earlier processes leaves 700 ms for this
    // one. Max and min waits skip the subtraction.
    const int64_t remaining_ms = wait.is_max() ? wait_ms : wait.is_min() ? 0 : wait_ms - elapsed_ms;
    const winsys::DWORD remaining = internal::ToWaitMilliseconds(remaining_ms);
    winsys::HANDLE process = winsys::OpenProcess(winsys::SYNCHRONIZE, 0, entry->th32ProcessID);
    const winsys::DWORD wait_result = winsys::WaitForSingleObject(process, remaining);
    if (process)
      winsys::CloseHandle(process);
    // The wait has already run, so one failure does not stop the remaining processes from being
    // waited on.
    result = result && wait_result == winsys::WAIT_OBJECT_0;
  }
  return result;
}

bool KillProcesses(const std::u16string& executable_name,
                   int exit_code,
                   const ProcessFilter* filter) {
  bool result = true;
  NamedProcessIterator iter(executable_name, filter);
  while (const ProcessEntry* entry = iter.NextProcessEntry()) {
    Process process = Process::Open(entry->th32ProcessID);
    // Failures are recorded and the loop goes on, so every match is still tried.
    if (!process.IsValid()) {
      result = false;
      continue;
    }
    if (!process.Terminate(exit_code, true))
      result = false;
  }
  return result;
}

bool CleanupProcesses(const std::u16string& executable_name,
                      TimeDelta wait,
                      int exit_code,
                      const ProcessFilter* filter) {
  const bool exited_cleanly = WaitForProcessesToExit(executable_name, wait, filter);
  if (!exited_cleanly)
    KillProcesses(executable_name, exit_code, filter);
  // The KillProcesses result is not reported; the return value says only whether the wait
  // succeeded.
  return exited_cleanly;
}

}  // namespace base
