// Starting programs: the attribute list, the checks of CreateProcessW and
// CreateProcessAsUserW, and the fork and exec that every start goes through.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "winsys/base/command_line_text.h"
#include "winsys/base/text_util.h"
#include "winsys/process/process.h"
#include "winsys/process/process_internal.h"
#include "winsys/security/token.h"

namespace winsys {

// Header of a caller-allocated attribute list. It is 16 bytes, so the AttributeEntry array that
// Entries finds right after it starts on an 8-byte boundary.
struct PROC_THREAD_ATTRIBUTE_LIST {
  uint32_t magic;
  DWORD capacity;
  DWORD count;
  DWORD reserved;  // The entries that follow are 8-byte aligned.
};

namespace process_internal {
namespace {

// Set by InitializeProcThreadAttributeList and cleared by DeleteProcThreadAttributeList.
// UpdateProcThreadAttribute and CreateProcessCommon refuse any list that lacks it.
constexpr uint32_t kAttributeListMagic = 0x4B564154;

// One attribute: its id, the caller's pointer to the value (not a copy) and the value's size in
// bytes.
struct AttributeEntry {
  uintptr_t attribute;
  void* value;
  size_t size;
};

AttributeEntry* Entries(PROC_THREAD_ATTRIBUTE_LIST* list) {
  return reinterpret_cast<AttributeEntry*>(reinterpret_cast<char*>(list) +
                                           sizeof(PROC_THREAD_ATTRIBUTE_LIST));
}

// With 8-byte pointers and sizes, 2 entries need 16 + 2 * 24 = 64 bytes.
size_t AttributeListSize(DWORD count) {
  return sizeof(PROC_THREAD_ATTRIBUTE_LIST) + count * sizeof(AttributeEntry);
}

// The comparison ignores case, so "TOOL.EXE" matches too.
bool EndsWithExe(std::string_view path) {
  if (path.size() < 4)
    return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// The program to run, or nothing with `*error` set.
std::optional<std::string> ResolveProgram(std::u16string_view program, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  if (program.empty())
    return std::nullopt;
  // A slash, a backslash or a drive letter ("C:...") makes the name a path; a bare name is
  // searched for in folders.
  const bool has_folder = program.find_first_of(u"/\\") != std::u16string_view::npos ||
                          (program.size() >= 2 && program[1] == u':');
  std::vector<std::string> candidates;
  if (has_folder) {
    std::optional<std::string> path = ToLinuxPath(program);
    if (!path) {
      *error = GetLastError() == ERROR_INVALID_NAME ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND;
      return std::nullopt;
    }
    candidates.push_back(*path);
  } else {
    const std::string name = Utf16ToUtf8(program);
    std::vector<std::string> folders;
    char cwd[4096];
    // The current folder is searched before any PATH folder; an over-long cwd is simply left out.
    if (getcwd(cwd, sizeof(cwd)))
      folders.emplace_back(cwd);
    const char* path_variable = getenv("PATH");
    std::string_view rest = path_variable ? path_variable : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      std::string_view folder = rest.substr(0, colon);
      // Empty PATH fields, as in "a::b", are skipped and do not mean the current folder.
      if (!folder.empty())
        folders.emplace_back(folder);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    for (const std::string& folder : folders)
      candidates.push_back(folder + "/" + name);
  }
  // Executables here carry no ".exe": "x.exe" may be "x".
  const size_t count = candidates.size();
  // The loop stops at the original count, so added names are not checked again. The stripped names
  // come after every exact name: "tool.exe" with cwd /w and PATH /usr/bin is tried as /w/tool.exe,
  // /usr/bin/tool.exe, /w/tool, then /usr/bin/tool.
  for (size_t i = 0; i < count; ++i) {
    if (EndsWithExe(candidates[i]))
      candidates.push_back(candidates[i].substr(0, candidates[i].size() - 4));
  }
  std::optional<DWORD> not_runnable;
  for (const std::string& candidate : candidates) {
    struct stat info;
    if (stat(candidate.c_str(), &info) != 0)
      continue;
    // An existing file that is not regular or not executable is noted, but the search goes on.
    // ERROR_ACCESS_DENIED results only if no later candidate runs.
    if (!S_ISREG(info.st_mode) || access(candidate.c_str(), X_OK) != 0) {
      if (!not_runnable)
        not_runnable = ERROR_ACCESS_DENIED;
      continue;
    }
    return candidate;
  }
  if (not_runnable) {
    *error = *not_runnable;
    return std::nullopt;
  }
  // For an explicit path that does not exist, the error separates a missing file in an existing
  // folder from a missing folder; for "/x" the folder checked is "/".
  if (has_folder) {
    const std::string& path = candidates.front();
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat info;
    *error = stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                       : ERROR_PATH_NOT_FOUND;
  }
  // A bare name found nowhere keeps ERROR_FILE_NOT_FOUND from the start.
  return std::nullopt;
}

// Where the child failed before its program ran.
enum ChildStage : int { kStageIdentity = 1, kStageFolder = 2, kStageExec = 3 };

// Sent from child to parent over the error pipe: the stage reached and errno at that point.
struct ChildFailure {
  int stage;
  int error;
};

// Everything the child needs is prepared in the parent before fork. The child then only follows
// pointers and makes system calls.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  // Each slot points at a ten-digit placeholder inside an environment string; the second is null
  // when no handles are inherited.
  char* pid_slots[2];
  size_t fd_count;
  const int* sources;
  const int* targets;
  int highest_target;
  const char* folder;
  bool change_identity;
  uid_t uid;
  gid_t gid;
  int error_fd;
};

constexpr int kPidDigits = 10;

// Fills ten characters from the right, zero-padded, so pid 4321 writes "0000004321". It writes the
// child's copy of the memory, so the parent's strings keep the placeholder.
void WritePid(char* slot, pid_t pid) {
  if (!slot)
    return;
  unsigned value = static_cast<unsigned>(pid);
  for (int i = kPidDigits - 1; i >= 0; --i) {
    slot[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// errno is captured before write can change it. Status 127 marks a child whose program never ran.
[[noreturn]] void ReportChildFailure(int error_fd, int stage) {
  const ChildFailure failure = {stage, errno};
  [[maybe_unused]] ssize_t ignored = write(error_fd, &failure, sizeof(failure));
  _exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void RunChild(const ChildPlan& plan) {
  const pid_t pid = getpid();
  WritePid(plan.pid_slots[0], pid);
  WritePid(plan.pid_slots[1], pid);

  sigset_t none;
  sigemptyset(&none);
  // A blocked mask and ignored dispositions survive exec, so both are reset to give the program a
  // default start.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP)
      continue;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
  }

  const int base = plan.highest_target + 1;
  // The error descriptor is moved to at least highest_target + 1, so no dup2 below lands on it.
  // Close-on-exec means a successful exec closes it and the parent reads end of file.
  const int error_fd = fcntl(plan.error_fd, F_DUPFD_CLOEXEC, base);
  if (error_fd < 0)
    _exit(127);

  if (plan.change_identity) {
    // Groups and gid are set before setuid, since after giving up root the process could no longer
    // change them.
    if (setgroups(1, &plan.gid) != 0 || setgid(plan.gid) != 0 || setuid(plan.uid) != 0)
      ReportChildFailure(error_fd, kStageIdentity);
  }

  // Every source is copied above the targets first, so that placing one
  // never overwrites another still to be placed.
  int temporary[64];
  // The 64 slots hold three standard descriptors, the exit pipe and up to 60 handles, a limit
  // Launch enforces. For example, with sources {5, 3} and targets {3, 4}, moving 5 onto 3 first
  // would lose the source meant for 4.
  for (size_t i = 0; i < plan.fd_count; ++i) {
    temporary[i] = fcntl(plan.sources[i], F_DUPFD_CLOEXEC, base);
    if (temporary[i] < 0)
      ReportChildFailure(error_fd, kStageExec);
  }
  for (size_t i = 0; i < plan.fd_count; ++i) {
    // dup2 gives the target no close-on-exec flag, so the targets survive exec while the
    // temporaries do not.
    if (dup2(temporary[i], plan.targets[i]) < 0)
      ReportChildFailure(error_fd, kStageExec);
  }
  // Nothing else reaches the program.
  syscall(SYS_close_range, static_cast<unsigned>(base), ~0u,
          static_cast<unsigned>(CLOSE_RANGE_CLOEXEC));

  // CLOSE_RANGE_CLOEXEC only marks descriptors from base upward instead of closing them. The error
  // descriptor therefore still works for the chdir and exec failures below.
  if (plan.folder && chdir(plan.folder) != 0)
    ReportChildFailure(error_fd, kStageFolder);
  execve(plan.path, plan.argv, plan.envp);
  // execve returns only when it fails.
  ReportChildFailure(error_fd, kStageExec);
}

// Only a file that is no program has an error of its own; the rest read as
// for any file.
DWORD ErrorForExec(int error) {
  return error == ENOEXEC || error == ELIBBAD ? ERROR_BAD_EXE_FORMAT : ErrorFromErrno(error);
}

// Owns one descriptor. Reset closes the current one before taking another, and release hands it
// over without closing it.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { Reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string Hex(uint64_t value) {
  char buffer[32];
  // Lowercase hex without a prefix, the form exit.cc parses with base 16; for example, 420 gives
  // "1a4".
  snprintf(buffer, sizeof(buffer), "%llx", static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace

std::shared_ptr<ProcessObject> Launch(const LaunchRequest& request) {
  std::vector<std::u16string> arguments;
  if (!request.command_line.empty())
    arguments = CommandLineToArgvW(request.command_line);
  // With no usable command line, the program name alone becomes argv.
  if (arguments.empty() || (arguments.size() == 1 && arguments[0].empty()))
    arguments = {request.application_name};
  // A non-empty application_name decides what runs; otherwise the first argument does.
  const std::u16string& program =
      request.application_name.empty() ? arguments[0] : request.application_name;
  DWORD error = 0;
  std::optional<std::string> path = ResolveProgram(program, &error);
  if (!path) {
    SetLastError(error);
    return nullptr;
  }

  std::optional<std::string> folder;
  if (request.current_directory) {
    folder = ToLinuxPath(*request.current_directory);
    struct stat info;
    // A folder that does not convert, does not exist or is not a directory all give
    // ERROR_DIRECTORY.
    if (!folder || stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return nullptr;
    }
  }

  std::vector<std::string> environment =
      request.environment ? *request.environment : CurrentEnvironment();
  // Both channel variables are rebuilt below for this child, so copies in the given environment
  // are dropped first.
  RemoveVariable(&environment, kExitCodeFdVariable);
  RemoveVariable(&environment, kInheritedHandlesVariable);
  // kKeep leaves the variable alone and kRemove drops it. kSet drops it and then adds NAME=1, so a
  // single copy remains.
  if (request.non_admin != NonAdminSetting::kKeep)
    RemoveVariable(&environment, kNonAdminVariable);
  if (request.non_admin == NonAdminSetting::kSet)
    environment.push_back(std::string(kNonAdminVariable) + "=1");

  // Descriptors: the standard ones, the exit channel at 3, then the handles.
  std::vector<int> sources;
  std::vector<int> targets;
  ScopedFd null_device;
  // A standard handle that references no object or has no descriptor gets /dev/null, opened once
  // and shared by all three.
  if (request.use_std_handles) {
    for (int i = 0; i < 3; ++i) {
      std::shared_ptr<KernelObject> hold = ReferenceObjectByHandle(request.std_handles[i]);
      int fd = hold ? FileDescriptorForHandle(request.std_handles[i]) : -1;
      if (fd < 0) {
        if (null_device.get() < 0)
          null_device.Reset(open("/dev/null", O_RDWR | O_CLOEXEC));
        fd = null_device.get();
      }
      sources.push_back(fd);
      targets.push_back(i);
    }
  }
  int exit_pipe[2];
  // Both ends are close-on-exec; the child gets the write end at fd 3 only through dup2 in
  // RunChild.
  if (pipe2(exit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  ScopedFd exit_read(exit_pipe[0]);
  ScopedFd exit_write(exit_pipe[1]);
  sources.push_back(exit_write.get());
  targets.push_back(3);

  const std::string pid_placeholder(kPidDigits, '0');
  // The pid is unknown before fork, so ten zeros hold its place and the child writes its own pid
  // into them.
  environment.push_back(std::string(kExitCodeFdVariable) + "=3:" + pid_placeholder);
  const size_t exit_variable = environment.size() - 1;
  std::optional<size_t> handles_variable;
  if (!request.inherited.empty()) {
    // More than 60 handles, together with fds 0 to 3, would overflow the child's 64 descriptor
    // slots.
    if (request.inherited.size() > 60) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return nullptr;
    }
    std::string text = std::string(kInheritedHandlesVariable) + "=" + pid_placeholder;
    // Handles go to fds 4, 5 and on in list order, each adding an item such as ";4:1a4:f:120089"
    // for handle 0x1a4 of kind "f" with access 0x120089.
    int next = 4;
    for (const InheritableHandle& handle : request.inherited) {
      sources.push_back(handle.fd);
      targets.push_back(next);
      text += ";" + std::to_string(next) + ":" + Hex(reinterpret_cast<uintptr_t>(handle.value)) +
              ":" + handle.kind + ":" + Hex(handle.access);
      ++next;
    }
    environment.push_back(std::move(text));
    handles_variable = environment.size() - 1;
  }

  std::vector<std::string> argv_text;
  for (const std::u16string& argument : arguments)
    argv_text.push_back(Utf16ToUtf8(argument));
  std::vector<char*> argv;
  for (std::string& argument : argv_text)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  // argv and envp point into argv_text and environment, which are not changed afterwards, so the
  // pointers stay valid through fork and exec.
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  ChildPlan plan = {};
  plan.path = path->c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  // The exit placeholder is the last ten characters of its entry; the handle placeholder starts
  // right after the variable name and '='.
  plan.pid_slots[0] =
      environment[exit_variable].data() + environment[exit_variable].size() - kPidDigits;
  plan.pid_slots[1] = handles_variable ? environment[*handles_variable].data() +
                                             std::strlen(kInheritedHandlesVariable) + 1
                                       : nullptr;
  plan.fd_count = sources.size();
  plan.sources = sources.data();
  plan.targets = targets.data();
  // targets always holds 3, so it is never empty here.
  plan.highest_target = *std::max_element(targets.begin(), targets.end());
  plan.folder = folder ? folder->c_str() : nullptr;
  plan.change_identity = request.change_identity;
  plan.uid = request.uid;
  plan.gid = request.gid;

  int error_pipe[2];
  // With close-on-exec on both ends, a successful exec closes the child's copy and the read below
  // sees end of file.
  if (pipe2(error_pipe, O_CLOEXEC) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  ScopedFd error_read(error_pipe[0]);
  ScopedFd error_write(error_pipe[1]);
  plan.error_fd = error_write.get();

  const pid_t pid = fork();
  if (pid == 0)
    RunChild(plan);
  if (pid < 0) {
    SetLastError(errno == EAGAIN || errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                                                    : ErrorFromErrno(errno));
    return nullptr;
  }
  // The parent's write ends are closed so that only the child holds them. Otherwise the read below
  // would wait on the parent's own copies.
  exit_write.Reset();
  error_write.Reset();
  null_device.Reset();

  ChildFailure failure;
  const ssize_t got =
      HandleEintr([&] { return read(error_read.get(), &failure, sizeof(failure)); });
  // A full record means the child failed before its program ran; the child is reaped and the stage
  // picks the error. Zero bytes means exec succeeded.
  if (got == sizeof(failure)) {
    int status;
    HandleEintr([&] { return waitpid(pid, &status, 0); });
    switch (failure.stage) {
      case kStageIdentity:
        SetLastError(ERROR_ACCESS_DENIED);
        break;
      case kStageFolder:
        SetLastError(ERROR_DIRECTORY);
        break;
      default:
        SetLastError(ErrorForExec(failure.error));
        break;
    }
    return nullptr;
  }

  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // If pidfd_open fails, the child is killed and reaped so that no untracked process is left
  // behind.
  if (pidfd < 0) {
    const int saved = errno;
    kill(pid, SIGKILL);
    int status;
    HandleEintr([&] { return waitpid(pid, &status, 0); });
    SetLastError(ErrorFromErrno(saved));
    return nullptr;
  }
  fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  // release hands the exit pipe's read end to the ProcessObject, so exit_read no longer closes it.
  auto process = std::make_shared<ProcessObject>(pid, pidfd, true, exit_read.release());
  if (request.has_policy)
    process->SetMitigationPolicy(request.policy);
  WatchProcess(process);
  return process;
}

namespace {

BOOL CreateProcessCommon(const TokenIdentity* identity,
                         const char16_t* application_name,
                         char16_t* command_line,
                         BOOL inherit_handles,
                         DWORD creation_flags,
                         void* environment,
                         const char16_t* current_directory,
                         STARTUPINFOW* startup_info,
                         PROCESS_INFORMATION* process_information) {
  if (!startup_info || !process_information)
    return Fail(ERROR_INVALID_PARAMETER);
  // Suspended and debugged starts are refused.
  if (creation_flags & (CREATE_SUSPENDED | DEBUG_PROCESS))
    return Fail(ERROR_NOT_SUPPORTED);
  // At least one of the two names must be non-empty.
  if ((!application_name || !*application_name) && (!command_line || !*command_line))
    return Fail(ERROR_INVALID_PARAMETER);

  LaunchRequest request;
  if (application_name)
    request.application_name = application_name;
  if (command_line)
    request.command_line = command_line;
  if (current_directory)
    request.current_directory = std::u16string(current_directory);

  if (environment) {
    std::vector<std::string> entries;
    if (creation_flags & CREATE_UNICODE_ENVIRONMENT) {
      for (const std::u16string& entry :
           SplitEnvironmentBlock(static_cast<const char16_t*>(environment)))
        entries.push_back(Utf16ToUtf8(entry));
    } else {
      // An ANSI block is walked up to its empty entry, so "A=1\0B=2\0\0" gives A=1 and B=2.
      for (const char* p = static_cast<const char*>(environment); *p; p += strlen(p) + 1)
        entries.emplace_back(p);
    }
    request.environment = std::move(entries);
  }

  const std::vector<HANDLE>* handle_list = nullptr;
  std::vector<HANDLE> listed;
  if (creation_flags & EXTENDED_STARTUPINFO_PRESENT) {
    // The extended fields are read only when cb shows they are present.
    if (startup_info->cb < sizeof(STARTUPINFOEXW))
      return Fail(ERROR_INVALID_PARAMETER);
    PROC_THREAD_ATTRIBUTE_LIST* list =
        reinterpret_cast<STARTUPINFOEXW*>(startup_info)->lpAttributeList;
    if (list) {
      if (list->magic != kAttributeListMagic)
        return Fail(ERROR_INVALID_PARAMETER);
      for (DWORD i = 0; i < list->count; ++i) {
        const AttributeEntry& entry = Entries(list)[i];
        if (entry.attribute == PROC_THREAD_ATTRIBUTE_HANDLE_LIST) {
          const HANDLE* handles = static_cast<const HANDLE*>(entry.value);
          // The handle count is the byte size divided by the handle size, which
          // UpdateProcThreadAttribute required to divide evenly.
          listed.assign(handles, handles + entry.size / sizeof(HANDLE));
          handle_list = &listed;
        } else if (entry.attribute == PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY) {
          request.has_policy = true;
          // UpdateProcThreadAttribute limited this size to 8 or 16 bytes.
          std::memcpy(request.policy, entry.value, entry.size);
        }
      }
    }
  }

  // Without inherit_handles no handle is passed, even when a handle list is given.
  if (inherit_handles) {
    if (handle_list) {
      // A repeated handle is skipped. Any listed handle that is not marked inheritable, or cannot
      // be described, fails the whole call.
      for (HANDLE handle : *handle_list) {
        const bool seen = std::any_of(request.inherited.begin(), request.inherited.end(),
                                      [handle](const auto& h) { return h.value == handle; });
        if (seen)
          continue;
        DWORD flags = 0;
        if (!GetHandleInformation(handle, &flags) || !(flags & HANDLE_FLAG_INHERIT))
          return Fail(ERROR_INVALID_PARAMETER);
        InheritableHandle described;
        if (!DescribeInheritableHandle(handle, ReferenceObjectByHandle(handle), &described))
          return Fail(ERROR_NOT_SUPPORTED);
        request.inherited.push_back(std::move(described));
      }
    } else {
      // Without a list, every inheritable handle is passed, and those that cannot be described are
      // left out without error.
      for (auto& [handle, object] : ListInheritableHandles()) {
        InheritableHandle described;
        if (DescribeInheritableHandle(handle, std::move(object), &described))
          request.inherited.push_back(std::move(described));
      }
    }
  }

  // Without STARTF_USESTDHANDLES, fds 0 to 2 are not redirected and stay as the child gets them
  // from fork.
  if (startup_info->dwFlags & STARTF_USESTDHANDLES) {
    request.use_std_handles = true;
    request.std_handles[0] = startup_info->hStdInput;
    request.std_handles[1] = startup_info->hStdOutput;
    request.std_handles[2] = startup_info->hStdError;
  }

  if (identity) {
    // The identity changes only when uid or gid differs from the effective ones, and that requires
    // an effective uid of 0.
    request.change_identity = identity->uid != geteuid() || identity->gid != getegid();
    if (request.change_identity && geteuid() != 0)
      return Fail(ERROR_PRIVILEGE_NOT_HELD);
    request.uid = identity->uid;
    request.gid = identity->gid;
    // The token's administrator flag decides whether the non-admin variable is removed or set to
    // 1.
    request.non_admin = identity->administrator ? NonAdminSetting::kRemove : NonAdminSetting::kSet;
  }

  std::shared_ptr<ProcessObject> process = Launch(request);
  if (!process)
    return false;
  FillProcessInformation(process, process_information);
  // Success clears the last error.
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace
}  // namespace process_internal

using process_internal::AttributeEntry;
using process_internal::AttributeListSize;
using process_internal::Entries;
using process_internal::Fail;
using process_internal::kAttributeListMagic;

BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list,
                                       DWORD attribute_count,
                                       DWORD flags,
                                       size_t* size) {
  // flags must be 0, and at most 64 attributes are allowed.
  if (flags != 0 || !size || attribute_count > 64)
    return Fail(ERROR_INVALID_PARAMETER);
  const size_t needed = AttributeListSize(attribute_count);
  // A null list or a size that is too small is the size query: the needed size is written back and
  // the call fails with ERROR_INSUFFICIENT_BUFFER.
  if (!list || *size < needed) {
    *size = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  list->magic = kAttributeListMagic;
  list->capacity = attribute_count;
  list->count = 0;
  return true;
}

BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list,
                               DWORD flags,
                               uintptr_t attribute,
                               void* value,
                               size_t size,
                               void* previous_value,
                               size_t* return_size) {
  // previous_value and return_size are not supported and must be null.
  if (!list || list->magic != kAttributeListMagic || flags != 0 || previous_value || return_size ||
      !value)
    return Fail(ERROR_INVALID_PARAMETER);
  if (attribute == PROC_THREAD_ATTRIBUTE_HANDLE_LIST) {
    if (size == 0 || size % sizeof(HANDLE) != 0)
      return Fail(ERROR_INVALID_PARAMETER);
  } else if (attribute == PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY) {
    if (size != 8 && size != 16)
      return Fail(ERROR_INVALID_PARAMETER);
  } else {
    return Fail(ERROR_NOT_SUPPORTED);
  }
  AttributeEntry* entries = Entries(list);
  // Each attribute may appear only once in a list.
  for (DWORD i = 0; i < list->count; ++i) {
    if (entries[i].attribute == attribute)
      return Fail(ERROR_INVALID_PARAMETER);
  }
  // Adding more attributes than the count given at initialisation fails with ERROR_GEN_FAILURE.
  if (list->count >= list->capacity)
    return Fail(ERROR_GEN_FAILURE);
  // Only the pointer is stored; CreateProcessCommon reads through it later, so the value has to
  // stay valid until then.
  entries[list->count++] = {attribute, value, size};
  return true;
}

void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) {
  // With the magic cleared, later UpdateProcThreadAttribute or CreateProcess calls reject the
  // list.
  if (list && list->magic == kAttributeListMagic)
    list->magic = 0;
}

BOOL CreateProcessW(const char16_t* application_name,
                    char16_t* command_line,
                    SECURITY_ATTRIBUTES* process_attributes,
                    SECURITY_ATTRIBUTES* thread_attributes,
                    BOOL inherit_handles,
                    DWORD creation_flags,
                    void* environment,
                    const char16_t* current_directory,
                    STARTUPINFOW* startup_info,
                    PROCESS_INFORMATION* process_information) {
  // The security attributes are not used, and a null identity leaves the child with this process's
  // uid and gid.
  return process_internal::CreateProcessCommon(
      nullptr, application_name, command_line, inherit_handles, creation_flags, environment,
      current_directory, startup_info, process_information);
}

BOOL CreateProcessAsUserW(HANDLE token,
                          const char16_t* application_name,
                          char16_t* command_line,
                          SECURITY_ATTRIBUTES* process_attributes,
                          SECURITY_ATTRIBUTES* thread_attributes,
                          BOOL inherit_handles,
                          DWORD creation_flags,
                          void* environment,
                          const char16_t* current_directory,
                          STARTUPINFOW* startup_info,
                          PROCESS_INFORMATION* process_information) {
  TokenIdentity identity;
  // A handle that yields no token identity gives ERROR_INVALID_HANDLE before any other check.
  if (!GetTokenIdentity(token, &identity))
    return Fail(ERROR_INVALID_HANDLE);
  return process_internal::CreateProcessCommon(
      &identity, application_name, command_line, inherit_handles, creation_flags, environment,
      current_directory, startup_info, process_information);
}

}  // namespace winsys
