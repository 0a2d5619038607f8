// Waiting for and ending every process of a given executable name: the
// processes are found with NamedProcessIterator, narrowed by an optional
// ProcessFilter.

#ifndef BASE_PROCESS_KILL_H_
#define BASE_PROCESS_KILL_H_

#include <string>

#include "base/process/process_iterator.h"
#include "base/time/time.h"

namespace base {

// Waits until every matching process has exited, all of them within `wait`
// in total (whole milliseconds; each process gets what is left, and is only
// polled once nothing is). True only when every one was seen to exit; a
// process that cannot be opened counts as not exited.
bool WaitForProcessesToExit(const std::u16string& executable_name,
                            TimeDelta wait,
                            const ProcessFilter* filter);

// Ends every matching process with `exit_code` and waits for each (see
// Process::Terminate). True only when every one could be opened and ended.
bool KillProcesses(const std::u16string& executable_name,
                   int exit_code,
                   const ProcessFilter* filter);

// WaitForProcessesToExit, then KillProcesses for those left when the wait
// failed. Returns whether the processes ended by themselves.
bool CleanupProcesses(const std::u16string& executable_name,
                      TimeDelta wait,
                      int exit_code,
                      const ProcessFilter* filter);

}  // namespace base

#endif  // BASE_PROCESS_KILL_H_
