// The process library's shared internals: the process object, the launch
// that every way of starting a program goes through, the variables through
// which a parent of ours talks to its child, and the reading of /proc. Not
// for callers outside winsys/process.

#ifndef WINSYS_PROCESS_PROCESS_INTERNAL_H_
#define WINSYS_PROCESS_PROCESS_INTERNAL_H_

#include <errno.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winsys/base/eintr.h"
#include "winsys/handles/kernel_object.h"
#include "winsys/process/process.h"

namespace winsys::process_internal {

// "<fd>:<pid>": the descriptor a child of ours writes its exit record to,
// meant for the process `pid` only.
inline constexpr char kExitCodeFdVariable[] = "WINSYS_EXIT_CODE_FD";
// "<pid>;<fd>:<handle>:<kind>:<access>;..." (hexadecimal handle and access,
// kind "f" for a file or pipe end, "p" for a process): the handles the
// process `pid` inherited and the descriptors that carry them.
inline constexpr char kInheritedHandlesVariable[] = "WINSYS_INHERITED_HANDLES";
// The token test setting (winsys/security/token.h).
inline constexpr char kNonAdminVariable[] = "WINSYS_NON_ADMIN";

// What a child of ours writes when it exits; one write, so records never
// interleave.
struct ExitRecord {
  uint32_t pid;
  uint32_t code;
};

// Sets the last error to `error` and returns false.
inline bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// The fields of /proc/<pid>/stat after the command name (field 3, the state,
// is element 0), and the command name itself into `command_name` when given.
// Empty when the file cannot be read.
std::vector<std::string> ReadStatFields(pid_t pid, std::string* command_name = nullptr);

// A /proc/<pid>/stat field by its number in proc(5) (1-based; >= 3).
std::optional<uint64_t> StatField(const std::vector<std::string>& fields, size_t number);

// The host path of the executable of `pid` (without the " (deleted)" mark of
// one that was removed); nothing when it cannot be read.
std::optional<std::string> ReadExecutablePath(pid_t pid);

// The calling process's environment as "name=value" entries.
std::vector<std::string> CurrentEnvironment();

// The entries of a UTF-16 environment block; an entry holding a NUL before
// the block's end is not possible by construction.
std::vector<std::u16string> SplitEnvironmentBlock(const char16_t* block);

// Removes every entry named `name` (exactly) from `entries`.
void RemoveVariable(std::vector<std::string>* entries, std::string_view name);

class ProcessObject : public WaitableObject {
 public:
  // Takes over `pidfd`. `exit_pipe` (a child's only; -1 otherwise) is the
  // read end of the pipe that the child's exit record arrives on.
  ProcessObject(pid_t pid, int pidfd, bool is_child, int exit_pipe);
  ~ProcessObject() override;

  bool IsSignaledLocked() const override { return exited_; }

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_; }
  bool is_child() const { return is_child_; }
  // The creation time as a FILETIME value; 0 when it could not be read.
  uint64_t creation_time() const { return creation_time_; }
  // The start time in clock ticks since boot (0 when unknown).
  uint64_t start_ticks() const { return start_ticks_; }

  // Whether the process has exited; then `*code` is its exit code, and
  // `*known` tells whether it could be learned. Takes the object's lock.
  bool GetExitState(DWORD* code, bool* known);
  // The exit time (FILETIME value) and the times used, in 100-ns units.
  void GetTimes(uint64_t* exit_time, uint64_t* kernel_time, uint64_t* user_time);

  // Records `code` as the exit code and sends SIGKILL. False with the last
  // error set when the process has exited or cannot be signalled.
  bool Terminate(DWORD code);

  void SetMitigationPolicy(const uint64_t policy[2]);
  bool GetMitigationPolicy(uint64_t policy[2]) const;

  // Called by the watcher once the process has exited: reaps a child,
  // learns the exit code and signals the waiters.
  void OnExited();

  // The watcher's key for this process, 0 when not watched.
  uint64_t watch_key = 0;

 private:
  const pid_t pid_;
  const int pidfd_;
  const bool is_child_;
  const int exit_pipe_;
  uint64_t creation_time_ = 0;
  uint64_t start_ticks_ = 0;  // Start time in clock ticks since boot.
  bool has_policy_ = false;
  uint64_t policy_[2] = {0, 0};

  // Object lock.
  bool exited_ = false;
  bool code_known_ = false;
  DWORD exit_code_ = 0;
  std::optional<DWORD> terminate_code_;
  uint64_t exit_time_ = 0;
  uint64_t kernel_time_ = 0;
  uint64_t user_time_ = 0;
};

// Starts watching `process` for its exit. A child is kept alive until it
// has been reaped; any other process only while handles name it.
void WatchProcess(const std::shared_ptr<ProcessObject>& process);

// A new handle to `process` with `access`.
HANDLE CreateProcessHandle(std::shared_ptr<ProcessObject> process, DWORD access, bool inherit);

// The process behind `handle` when the handle carries `required_access`
// (any one of its bits; 0 asks for none). Null with the last error set:
// ERROR_INVALID_HANDLE, or ERROR_ACCESS_DENIED. The current-process pseudo
// handle gives null with ERROR_SUCCESS: callers handle it themselves.
std::shared_ptr<ProcessObject> ProcessFromHandle(HANDLE handle, DWORD required_access);

// The object of a process handle with `access` for a pidfd that this
// process inherited (the process is not its child). Null when `pidfd` is
// not a pidfd.
std::shared_ptr<KernelObject> AdoptProcessDescriptor(int pidfd, DWORD access);

// The descriptor and access of a handle that a child can inherit: a file
// or pipe end ('f') or a process ('p'). False for other kinds.
struct InheritableHandle {
  HANDLE value = nullptr;
  std::shared_ptr<KernelObject> object;  // Keeps `fd` open.
  int fd = -1;
  char kind = 0;
  DWORD access = 0;
};
bool DescribeInheritableHandle(HANDLE value,
                               std::shared_ptr<KernelObject> object,
                               InheritableHandle* out);

enum class NonAdminSetting { kKeep, kSet, kRemove };

// Everything a launch needs, already checked by the caller.
struct LaunchRequest {
  std::u16string application_name;  // Empty: the first item of the command line.
  std::u16string command_line;
  std::optional<std::u16string> current_directory;
  // Null: the caller's environment.
  std::optional<std::vector<std::string>> environment;
  NonAdminSetting non_admin = NonAdminSetting::kKeep;
  bool use_std_handles = false;
  HANDLE std_handles[3] = {nullptr, nullptr, nullptr};
  std::vector<InheritableHandle> inherited;
  bool change_identity = false;
  uid_t uid = 0;
  gid_t gid = 0;
  bool has_policy = false;
  uint64_t policy[2] = {0, 0};
};

// Starts the program; the new process, or null with the last error set.
std::shared_ptr<ProcessObject> Launch(const LaunchRequest& request);

// Fills `info` with new handles to `process` and its main thread.
void FillProcessInformation(const std::shared_ptr<ProcessObject>& process,
                            PROCESS_INFORMATION* info);

}  // namespace winsys::process_internal

#endif  // WINSYS_PROCESS_PROCESS_INTERNAL_H_
