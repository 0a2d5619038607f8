/*
 * Holds the process and thread handles from a PROCESS_INFORMATION record, together with the two
 * ids. Set replaces whatever was held before. Each Take call hands one handle to the caller and
 * clears its id, so IsValid stays true until both halves are gone.
 */
#include "base/process/scoped_process_information.h"

namespace base {

ScopedProcessInformation::ScopedProcessInformation() = default;

ScopedProcessInformation::ScopedProcessInformation(const winsys::PROCESS_INFORMATION& info) {
  Set(info);
}

ScopedProcessInformation::~ScopedProcessInformation() {
  Close();
}

bool ScopedProcessInformation::IsValid() const {
  // Holding any single part counts, so after TakeProcessHandle the object stays valid while the
  // thread half remains.
  return process_id_ || process_handle_.is_valid() || thread_id_ || thread_handle_.is_valid();
}

void ScopedProcessInformation::Close() {
  process_handle_.Close();
  thread_handle_.Close();
  process_id_ = 0;
  thread_id_ = 0;
}

void ScopedProcessInformation::Set(const winsys::PROCESS_INFORMATION& info) {
  // The handles held before are closed first, so replacing them does not leave them open.
  if (IsValid())
    Close();
  process_handle_.Set(info.hProcess);
  thread_handle_.Set(info.hThread);
  process_id_ = info.dwProcessId;
  thread_id_ = info.dwThreadId;
}

winsys::HANDLE ScopedProcessInformation::TakeProcessHandle() {
  // The id is cleared along with the handle, so once both handles are taken IsValid returns false.
  process_id_ = 0;
  return process_handle_.Take();
}

winsys::HANDLE ScopedProcessInformation::TakeThreadHandle() {
  thread_id_ = 0;
  return thread_handle_.Take();
}

}  // namespace base
