/*
 * Implements Process: it owns one handle through a scoped handle, or stands for the current
 * process by a flag while that handle stays null. Every query, wait and termination goes through
 * Handle(), which returns the pseudo handle in the flag case. Moves carry both the handle and the
 * flag over and clear them in the source.
 */
#include "base/process/process.h"

#include <cstdint>
#include <utility>

#include "base/check.h"
#include "base/process/wait_internal.h"
#include "base/trace_event/trace_event.h"
#include "winsys/process/process.h"
#include "winsys/sync/sync.h"

namespace base {
namespace {

// The limit for both waits in Terminate, 60 000 ms.
constexpr winsys::DWORD kTerminateWaitMs = 60 * 1000;

}  // namespace

Process::Process(ProcessHandle handle) {
  // The current process is represented only through Current(), which sets the flag instead of
  // storing a handle.
  CHECK(handle != winsys::GetCurrentProcess());
  process_.Set(handle);
}

Process::Process(Process&& other)
    : process_(std::move(other.process_)),
      is_current_process_(std::exchange(other.is_current_process_, false)) {}

Process& Process::operator=(Process&& other) {
  if (this != &other) {
    process_ = std::move(other.process_);
    is_current_process_ = std::exchange(other.is_current_process_, false);
  }
  return *this;
}

Process::~Process() = default;

// static
Process Process::Current() {
  Process process;
  process.is_current_process_ = true;
  return process;
}

// static
Process Process::Open(ProcessId pid) {
  return Process(winsys::OpenProcess(
      winsys::SYNCHRONIZE | winsys::PROCESS_QUERY_INFORMATION | winsys::PROCESS_TERMINATE, 0, pid));
}

bool Process::IsValid() const {
  return process_.is_valid() || is_current_process_;
}

ProcessHandle Process::Handle() const {
  return is_current_process_ ? winsys::GetCurrentProcess() : process_.get();
}

Process Process::Duplicate() const {
  if (is_current_process_)
    return Current();
  if (!process_.is_valid())
    return Process();
  winsys::HANDLE copy = nullptr;
  // Duplicated within this process, keeping the same access, with inheritance off.
  if (!winsys::DuplicateHandle(winsys::GetCurrentProcess(), process_.get(),
                               winsys::GetCurrentProcess(), &copy, 0, 0,
                               winsys::DUPLICATE_SAME_ACCESS)) {
    return Process();
  }
  return Process(copy);
}

ProcessId Process::Pid() const {
  return GetProcId(Handle());
}

Time Process::CreationTime() const {
  winsys::FILETIME creation, exit, kernel, user;
  if (!winsys::GetProcessTimes(Handle(), &creation, &exit, &kernel, &user))
    return Time();
  // FILETIME splits one 64-bit count into two halves; a high part of 1 and a low part of 2 give
  // 0x100000002.
  return Time::FromFileTime((uint64_t{creation.dwHighDateTime} << 32) | creation.dwLowDateTime);
}

void Process::Close() {
  // Clearing the flag as well makes Close on Current() give an invalid object.
  is_current_process_ = false;
  process_.Close();
}

bool Process::Terminate(int exit_code, bool wait) const {
  if (winsys::TerminateProcess(Handle(), static_cast<winsys::UINT>(exit_code))) {
    if (wait)
      winsys::WaitForSingleObject(Handle(), kTerminateWaitMs);
    return true;
  }
  // It may be ending by itself (or have ended already).
  if (winsys::WaitForSingleObject(Handle(), kTerminateWaitMs) != winsys::WAIT_OBJECT_0)
    return false;
  winsys::DWORD code = 0;
  winsys::GetExitCodeProcess(Handle(), &code);
  return true;
}

bool Process::WaitForExitWithTimeout(TimeDelta timeout, int* exit_code) const {
  TRACE_EVENT("base", "Process::WaitForExitWithTimeout");
  const winsys::DWORD limit = internal::ToWaitMilliseconds(timeout.InMilliseconds());
  if (winsys::WaitForSingleObject(Handle(), limit) != winsys::WAIT_OBJECT_0)
    return false;
  winsys::DWORD code = 0;
  // The exit code is read only after the handle was signalled, so it is the final code.
  if (!winsys::GetExitCodeProcess(Handle(), &code))
    return false;
  if (exit_code)
    *exit_code = static_cast<int>(code);
  return true;
}

bool Process::WaitForExit(int* exit_code) const {
  // TimeDelta::Max is far above 2^32 ms, which the conversion turns into an unlimited wait.
  return WaitForExitWithTimeout(TimeDelta::Max(), exit_code);
}

}  // namespace base
