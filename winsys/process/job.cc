/*
 * Implements job objects as sets of pids. A JobObject behind a handle records each process
 * assigned to it, and a process-wide set records every pid assigned to any job. ProcessIdFor turns
 * a process handle into a pid and checks the access that assignment needs. IsProcessInJob answers
 * from one job's set or, with a null job, from the process-wide set. Pids are only ever added,
 * never removed.
 */
#include "winsys/process/job.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "winsys/handles/kernel_object.h"
#include "winsys/process/process.h"
#include "winsys/process/process_internal.h"

namespace winsys {
namespace {

using process_internal::Fail;

class JobObject : public KernelObject {
 public:
  // Adding a pid twice leaves a single entry, so repeated assignment is not an error.
  void Add(pid_t pid) {
    std::lock_guard<std::mutex> hold(lock_);
    members_.insert(pid);
  }
  bool Has(pid_t pid) {
    std::lock_guard<std::mutex> hold(lock_);
    return members_.count(pid) != 0;
  }

 private:
  std::mutex lock_;
  std::set<pid_t> members_;
};

// Every job that has members, for IsProcessInJob with a null job.
std::mutex g_jobs_lock;
std::set<pid_t>& ProcessesInJobs() {
  // Allocated once and never freed, so it survives static destruction; it is read and changed only
  // under g_jobs_lock.
  static auto* const processes = new std::set<pid_t>;
  return *processes;
}

// The pid behind `process` when the handle has `access` (all bits).
bool ProcessIdFor(HANDLE process, DWORD access, pid_t* pid) {
  // The current-process pseudo-handle maps straight to getpid, with no access check.
  if (process == GetCurrentProcess()) {
    *pid = getpid();
    return true;
  }
  std::shared_ptr<process_internal::ProcessObject> object =
      process_internal::ProcessFromHandle(process, 0);
  if (!object)
    return false;
  // Each right is checked on its own, so lacking either PROCESS_SET_QUOTA or PROCESS_TERMINATE
  // fails the call without an error set here.
  if (access && !process_internal::ProcessFromHandle(process, access & PROCESS_SET_QUOTA))
    return false;
  if (access && !process_internal::ProcessFromHandle(process, access & PROCESS_TERMINATE))
    return false;
  DWORD code;
  bool known;
  // Only callers that ask for access are refused when GetExitState reports true. IsProcessInJob
  // passes 0 and still gets the pid.
  if (access && object->GetExitState(&code, &known))
    return Fail(ERROR_ACCESS_DENIED);
  *pid = object->pid();
  return true;
}

}  // namespace

HANDLE CreateJobObjectW(SECURITY_ATTRIBUTES* attributes, const char16_t* name) {
  // A named job is refused; the security attributes are not read.
  if (name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return CreateHandleForObject(std::make_shared<JobObject>());
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
  auto object = std::dynamic_pointer_cast<JobObject>(ReferenceObjectByHandle(job));
  if (!object)
    return Fail(ERROR_INVALID_HANDLE);
  pid_t pid = 0;
  if (!ProcessIdFor(process, PROCESS_SET_QUOTA | PROCESS_TERMINATE, &pid))
    return false;
  // The job's own set and the process-wide set are each locked separately, one after the other.
  object->Add(pid);
  std::lock_guard<std::mutex> hold(g_jobs_lock);
  ProcessesInJobs().insert(pid);
  return true;
}

BOOL IsProcessInJob(HANDLE process, HANDLE job, BOOL* result) {
  if (!result)
    return Fail(ERROR_INVALID_PARAMETER);
  pid_t pid = 0;
  if (!ProcessIdFor(process, 0, &pid))
    return false;
  // A null job asks about membership in any job at all.
  if (!job) {
    std::lock_guard<std::mutex> hold(g_jobs_lock);
    *result = ProcessesInJobs().count(pid) != 0;
    return true;
  }
  auto object = std::dynamic_pointer_cast<JobObject>(ReferenceObjectByHandle(job));
  if (!object)
    return Fail(ERROR_INVALID_HANDLE);
  *result = object->Has(pid);
  return true;
}

}  // namespace winsys
