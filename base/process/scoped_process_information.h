// ScopedProcessInformation: owns the process and thread handles that
// process creation returns, and keeps the two ids.

#ifndef BASE_PROCESS_SCOPED_PROCESS_INFORMATION_H_
#define BASE_PROCESS_SCOPED_PROCESS_INFORMATION_H_

#include "base/win/scoped_handle.h"
#include "winsys/process/process.h"

namespace base {

class ScopedProcessInformation {
 public:
  ScopedProcessInformation();
  // Takes over the handles of `info`.
  explicit ScopedProcessInformation(const winsys::PROCESS_INFORMATION& info);
  ScopedProcessInformation(const ScopedProcessInformation&) = delete;
  ScopedProcessInformation& operator=(const ScopedProcessInformation&) = delete;
  // Closes whatever it still holds.
  ~ScopedProcessInformation();

  // Whether it holds a process id, a thread id or either handle.
  bool IsValid() const;

  // Closes both handles and clears the ids.
  void Close();

  // Closes what it holds and takes over the handles of `info`.
  void Set(const winsys::PROCESS_INFORMATION& info);

  // Hands the process handle to the caller and clears the process id.
  [[nodiscard]] winsys::HANDLE TakeProcessHandle();
  // Hands the thread handle to the caller and clears the thread id.
  [[nodiscard]] winsys::HANDLE TakeThreadHandle();

  winsys::DWORD process_id() const { return process_id_; }
  winsys::DWORD thread_id() const { return thread_id_; }
  winsys::HANDLE process_handle() const { return process_handle_.get(); }
  winsys::HANDLE thread_handle() const { return thread_handle_.get(); }

 private:
  win::ScopedHandle process_handle_;
  win::ScopedHandle thread_handle_;
  winsys::DWORD process_id_ = 0;
  winsys::DWORD thread_id_ = 0;
};

}  // namespace base

#endif  // BASE_PROCESS_SCOPED_PROCESS_INFORMATION_H_
