// Process: the owner of one handle to a child or foreign process (or the
// stand-in for the current process), with waiting, termination and the
// facts read through the handle.
//
// The current process is represented by a flag alone: its handle stays
// null and every operation uses the current-process pseudo handle. A
// Process is move-only and closes its handle when destroyed.

#ifndef BASE_PROCESS_PROCESS_H_
#define BASE_PROCESS_PROCESS_H_

#include "base/process/process_handle.h"
#include "base/time/time.h"
#include "base/win/scoped_handle.h"

namespace base {

class Process {
 public:
  // An invalid object.
  Process() = default;
  // Owns `handle` (null gives an invalid object). The current-process
  // pseudo handle is a broken invariant and stops the process: use
  // Current() instead. Keeps the thread's last error.
  explicit Process(ProcessHandle handle);
  // The source is left empty (no handle, not the current process).
  Process(Process&& other);
  Process& operator=(Process&& other);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // The object standing for the current process.
  static Process Current();

  // Opens `pid` with SYNCHRONIZE, PROCESS_QUERY_INFORMATION and
  // PROCESS_TERMINATE; invalid when it cannot be opened.
  static Process Open(ProcessId pid);

  // Whether the object holds a handle or stands for the current process.
  bool IsValid() const;

  // The handle; the pseudo handle for the current process.
  ProcessHandle Handle() const;

  // A new object on a duplicate of the handle (same access, not
  // inheritable); Current() for the current process; invalid when the
  // handle is invalid or cannot be duplicated.
  Process Duplicate() const;

  ProcessId Pid() const;

  // When the process was created; the null Time when it cannot be read.
  Time CreationTime() const;

  // Closes the handle; the object becomes invalid.
  void Close();

  // Ends the process with `exit_code`. On success, with `wait`, waits up to
  // 60 s for it to end (the outcome of that wait does not matter) and
  // returns true. When the termination fails, waits up to 60 s for the
  // process to end by itself and returns whether it did.
  bool Terminate(int exit_code, bool wait) const;

  // Waits up to `timeout` (whole milliseconds, truncated; one of 2^32 ms or
  // more waits without limit and a negative one only polls) for the process
  // to exit; then stores its exit code in `exit_code` (when given) and
  // returns true. False on timeout or failure, leaving `exit_code` alone.
  bool WaitForExitWithTimeout(TimeDelta timeout, int* exit_code) const;

  // The same without a time limit.
  bool WaitForExit(int* exit_code) const;

 private:
  win::ScopedHandle process_;
  bool is_current_process_ = false;
};

}  // namespace base

#endif  // BASE_PROCESS_PROCESS_H_
