/*
 * Maps the process calls onto Linux pidfds and /proc. Each opened or started process becomes one
 * shared ProcessObject. WatchProcess registers it with a detached watcher thread that sleeps in
 * epoll on the pidfds. When a pidfd turns readable, that thread runs OnExited, which reaps a child
 * or reads a zombie's /proc record, stores the exit code and times under the object's lock, and
 * wakes waiters. Handles are AccessHandle views that pair the object with the access it was opened
 * with, and ProcessFromHandle checks that access. A map of unreaped children by pid lets
 * OpenProcess of a child share the object that will hold its exit code.
 */
#include "winsys/process/process.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "winsys/base/eintr.h"
#include "winsys/base/file_time.h"
#include "winsys/process/exit.h"
#include "winsys/process/process_internal.h"
#include "winsys/security/token.h"

extern char** environ;

namespace winsys {
namespace process_internal {
namespace {

// A handle may read a process's facts with either of these.
constexpr DWORD kQueryAccess = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;

int PidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

uint64_t NowAsFileTime() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return TimespecToFileTimeValue(now);
}

// Example: 1 s and 500000 µs give 10000000 + 5000000 = 15000000 units of 100 ns.
uint64_t TimevalTo100ns(const timeval& tv) {
  return static_cast<uint64_t>(tv.tv_sec) * 10000000ull + static_cast<uint64_t>(tv.tv_usec) * 10;
}

// Scales by whole 100 ns units per tick. At 100 ticks a second that is 100000 each, so 250 ticks
// give 25000000 (2.5 s). The tick rate is read once and cached.
uint64_t TicksTo100ns(uint64_t ticks) {
  static const long ticks_per_second = sysconf(_SC_CLK_TCK);
  return ticks * (10000000ull / static_cast<uint64_t>(ticks_per_second));
}

// The wall time of a process start given in clock ticks since boot.
uint64_t StartTicksToFileTime(uint64_t start_ticks) {
  timespec now, boot;
  clock_gettime(CLOCK_REALTIME, &now);
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const uint64_t now_ft = TimespecToFileTimeValue(now);
  const uint64_t since_boot =
      static_cast<uint64_t>(boot.tv_sec) * 10000000ull + static_cast<uint64_t>(boot.tv_nsec) / 100;
  return now_ft - since_boot + TicksTo100ns(start_ticks);
}

// Watches pidfds on one epoll set from a thread of its own.
class Watcher {
 public:
  // The new thread inherits the signal mask in force when it is created. All signals are blocked
  // around its creation, and the caller's own mask is put back right afterwards.
  Watcher() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {
    // The thread must not take signals meant for the program's own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread([this] { Run(); }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  // Children are held strongly, so a child whose handles are all closed is still reaped. Other
  // processes are held weakly, so they add no lifetime. The entry is stored before epoll_ctl under
  // the same lock that Run takes, so an event that fires at once still finds its entry.
  void Watch(const std::shared_ptr<ProcessObject>& process) {
    std::lock_guard<std::mutex> hold(lock_);
    const uint64_t key = ++next_key_;
    Entry entry;
    entry.fd = process->pidfd();
    if (process->is_child())
      entry.strong = process;
    else
      entry.weak = process;
    process->watch_key = key;
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = key;
    entries_.emplace(key, std::move(entry));
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, process->pidfd(), &event) != 0) {
      // Cannot happen for a valid pidfd; treat the process as gone.
      entries_.erase(key);
      process->watch_key = 0;
    }
  }

  // A key that Run has already removed, because the process exited first, is simply ignored.
  void Unwatch(uint64_t key) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end())
      return;
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    entries_.erase(it);
  }

 private:
  struct Entry {
    int fd = -1;
    std::shared_ptr<ProcessObject> strong;
    std::weak_ptr<ProcessObject> weak;
  };

  // Each entry is removed as its event arrives, so a pidfd reports at most once. OnExited runs
  // outside lock_ because it takes the object's own lock and wakes waiters. A weak entry whose
  // object is already gone is dropped without a call.
  void Run() {
    epoll_event events[16];
    for (;;) {
      const int count = HandleEintr([&] { return epoll_wait(epoll_fd_, events, 16, -1); });
      if (count < 0)
        return;
      for (int i = 0; i < count; ++i) {
        std::shared_ptr<ProcessObject> process;
        {
          std::lock_guard<std::mutex> hold(lock_);
          auto it = entries_.find(events[i].data.u64);
          if (it == entries_.end())
            continue;
          process = it->second.strong ? it->second.strong : it->second.weak.lock();
          epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
          entries_.erase(it);
          if (process)
            process->watch_key = 0;
        }
        if (process)
          process->OnExited();
      }
    }
  }

  const int epoll_fd_;
  std::mutex lock_;
  uint64_t next_key_ = 0;
  std::unordered_map<uint64_t, Entry> entries_;
};

// Built on first use, which also starts the watcher thread.
Watcher& GetWatcher() {
  // Never destroyed: its thread runs until the process ends.
  static Watcher* const watcher = new Watcher;
  return *watcher;
}

// Our children by pid while they have not been reaped, so that OpenProcess
// of a child shares its object (and its exit code).
std::mutex g_children_lock;
// Holds weak pointers so that the map never keeps an object alive. Reads and writes take
// g_children_lock.
std::unordered_map<pid_t, std::weak_ptr<ProcessObject>>& Children() {
  static auto* const children = new std::unordered_map<pid_t, std::weak_ptr<ProcessObject>>;
  return *children;
}

// A handle's view of a process: the access it was opened with.
using ProcessHandleObject = AccessHandle<ProcessObject>;

// The main thread of a started process: signaled with the process.
class MainThreadObject : public KernelObject {
 public:
  // Waiting on this object waits on the process, and the process object is kept alive as long as
  // this one is.
  explicit MainThreadObject(std::shared_ptr<ProcessObject> process)
      : process_(std::move(process)) {}
  WaitableObject* AsWaitable() override { return process_.get(); }

 private:
  const std::shared_ptr<ProcessObject> process_;
};

// Registered with the security code as its way to turn a process handle into a pid. A handle that
// is not a process's gives 0.
pid_t ResolveProcessId(HANDLE process) {
  std::shared_ptr<ProcessObject> object = ProcessFromHandle(process, 0);
  return object ? object->pid() : 0;
}

// Called from WatchProcess, so the resolver is installed by the first process opened or started.
// call_once makes repeated calls harmless.
void InstallTokenResolver() {
  static std::once_flag once;
  std::call_once(once, [] { SetProcessIdResolver(&ResolveProcessId); });
}

}  // namespace

// Returns the stat fields that follow the command name, so index 0 is field 3. Returns empty when
// the file cannot be opened, usually because the process is gone. At most 2047 bytes are read. For
// "7 (a) b) S 1 …" the name is "a) b" and the fields start at "S".
std::vector<std::string> ReadStatFields(pid_t pid, std::string* command_name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* file = fopen(path.c_str(), "re");
  if (!file)
    return {};
  char buffer[2048];
  const size_t length = fread(buffer, 1, sizeof(buffer) - 1, file);
  fclose(file);
  buffer[length] = '\0';
  // The command name stands in parentheses and may hold ")" itself: the
  // fields start after the last one.
  const char* open = strchr(buffer, '(');
  const char* close = strrchr(buffer, ')');
  if (!open || !close || close < open)
    return {};
  if (command_name)
    command_name->assign(open + 1, close);
  std::vector<std::string> fields;
  const char* p = close + 1;
  while (*p) {
    while (*p == ' ' || *p == '\n')
      ++p;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\n')
      ++p;
    if (p > start)
      fields.emplace_back(start, p);
  }
  return fields;
}

// `number` is the 1-based field number of the stat line, counting pid and name. Field 22 is at
// index 19 and needs at least 20 fields; numbers below 3 or past the end give nullopt.
std::optional<uint64_t> StatField(const std::vector<std::string>& fields, size_t number) {
  if (number < 3 || fields.size() < number - 2)
    return std::nullopt;
  return strtoull(fields[number - 3].c_str(), nullptr, 10);
}

// readlink adds no NUL, so the length it returns bounds the string. The kernel appends "
// (deleted)" to the target of an executable that has been unlinked, and that suffix is stripped
// here.
std::optional<std::string> ReadExecutablePath(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[4096];
  const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
  if (length <= 0)
    return std::nullopt;
  std::string path(target, static_cast<size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted))
    path.resize(path.size() - kDeleted.size());
  return path;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry)
    entries.emplace_back(*entry);
  return entries;
}

// The block is a run of NUL-terminated entries ended by an empty one. Each std::u16string stops at
// its NUL, and the pointer skips the entry plus that NUL. A null block gives no entries.
std::vector<std::u16string> SplitEnvironmentBlock(const char16_t* block) {
  std::vector<std::u16string> entries;
  if (!block)
    return entries;
  while (*block) {
    std::u16string entry(block);
    block += entry.size() + 1;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The match is case-sensitive on the exact "name=" prefix. For "PATH", "PATH=x" is removed, but
// "PATHX=1" and a bare "PATH" are kept.
void RemoveVariable(std::vector<std::string>* entries, std::string_view name) {
  std::erase_if(*entries, [name](const std::string& entry) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  });
}

// The start ticks from field 22 tell this process apart from a later one that reuses its pid. When
// stat cannot be read, neither start_ticks_ nor creation_time_ is set here.
ProcessObject::ProcessObject(pid_t pid, int pidfd, bool is_child, int exit_pipe)
    : pid_(pid), pidfd_(pidfd), is_child_(is_child), exit_pipe_(exit_pipe) {
  const std::vector<std::string> fields = ReadStatFields(pid);
  if (std::optional<uint64_t> start = StatField(fields, 22)) {
    start_ticks_ = *start;
    creation_time_ = StartTicksToFileTime(*start);
  }
}

// The children entry is erased only when it has expired. If OpenProcess had put a newer live
// object under the same pid, that entry stays.
ProcessObject::~ProcessObject() {
  if (is_child_) {
    std::lock_guard<std::mutex> hold(g_children_lock);
    auto it = Children().find(pid_);
    if (it != Children().end() && it->second.expired())
      Children().erase(it);
  }
  if (watch_key)
    GetWatcher().Unwatch(watch_key);
  if (pidfd_ >= 0)
    close(pidfd_);
  if (exit_pipe_ >= 0)
    close(exit_pipe_);
}

// Returns whether the process has exited. `*known` is false when OnExited could not learn the exit
// code.
bool ProcessObject::GetExitState(DWORD* code, bool* known) {
  ObjectHold hold(*this);
  *code = exit_code_;
  *known = code_known_;
  return exited_;
}

// After exit, gives the figures OnExited stored. While the process runs, reads them live from stat
// fields 14 and 15. A start time that does not match means the pid now names another process or
// none, and zeros are returned.
void ProcessObject::GetTimes(uint64_t* exit_time, uint64_t* kernel_time, uint64_t* user_time) {
  {
    ObjectHold hold(*this);
    if (exited_) {
      *exit_time = exit_time_;
      *kernel_time = kernel_time_;
      *user_time = user_time_;
      return;
    }
  }
  *exit_time = 0;
  *kernel_time = 0;
  *user_time = 0;
  const std::vector<std::string> fields = ReadStatFields(pid_);
  if (StatField(fields, 22).value_or(0) != start_ticks_)
    return;
  *user_time = TicksTo100ns(StatField(fields, 14).value_or(0));
  *kernel_time = TicksTo100ns(StatField(fields, 15).value_or(0));
}

// The code is stored before the signal is sent because the watcher may run OnExited as soon as the
// process dies. When Terminate is called again, the first code is kept. ESRCH means the process is
// already gone, which is reported like an exited process.
bool ProcessObject::Terminate(DWORD code) {
  {
    ObjectHold hold(*this);
    if (exited_)
      return Fail(ERROR_ACCESS_DENIED);
    if (!terminate_code_)
      terminate_code_ = code;
  }
  if (PidfdSendSignal(pidfd_, SIGKILL) != 0) {
    const int error = errno;
    ObjectHold hold(*this);
    if (!exited_)
      terminate_code_.reset();
    return Fail(error == ESRCH ? ERROR_ACCESS_DENIED : ErrorFromErrno(error));
  }
  return true;
}

void ProcessObject::SetMitigationPolicy(const uint64_t policy[2]) {
  has_policy_ = true;
  policy_[0] = policy[0];
  policy_[1] = policy[1];
}

bool ProcessObject::GetMitigationPolicy(uint64_t policy[2]) const {
  if (!has_policy_)
    return false;
  policy[0] = policy_[0];
  policy[1] = policy_[1];
  return true;
}

// Runs once, on the watcher thread. A child is reaped with wait4, which does not block long
// because its pidfd is already readable. Any other process is read from /proc. The results are
// published under the object lock, and waiters are woken last.
void ProcessObject::OnExited() {
  bool known = false;
  DWORD code = 0;
  uint64_t kernel_time = 0;
  uint64_t user_time = 0;
  int status = 0;
  bool killed = false;
  if (is_child_) {
    rusage usage = {};
    const pid_t reaped = HandleEintr([&] { return wait4(pid_, &status, 0, &usage); });
    // Reaped by someone else (or SIGCHLD ignored): only a kill of ours
    // tells how it ended.
    killed = reaped != pid_;
    if (reaped == pid_) {
      kernel_time = TimevalTo100ns(usage.ru_stime);
      user_time = TimevalTo100ns(usage.ru_utime);
      if (WIFEXITED(status)) {
        known = true;
        code = static_cast<DWORD>(WEXITSTATUS(status));
        // The last record of this very process whose low byte agrees with
        // the status: a later exit path (a sanitizer's, say) may have
        // changed the status after the record was written.
        ExitRecord record;
        // Drains every record and keeps the last one that matches. A full code of 1000000 has low
        // byte 64, so it is taken when WEXITSTATUS is 64. When no record matches, the 8-bit status
        // stays.
        while (read(exit_pipe_, &record, sizeof(record)) == sizeof(record)) {
          if (record.pid == static_cast<uint32_t>(pid_) &&
              (record.code & 0xFF) == static_cast<DWORD>(WEXITSTATUS(status))) {
            code = record.code;
          }
        }
      } else if (WIFSIGNALED(status)) {
        known = true;
        killed = WTERMSIG(status) == SIGKILL;
        code = ExitCodeForSignal(WTERMSIG(status));
      }
    }
  } else {
    // Still a zombie, with luck: read what its parent will reap.
    const std::vector<std::string> fields = ReadStatFields(pid_);
    // Field 52 holds the exit status in wait form, and it is read only while the start time still
    // matches.
    if (!fields.empty() && StatField(fields, 22).value_or(0) == start_ticks_) {
      if (std::optional<uint64_t> raw = StatField(fields, 52)) {
        status = static_cast<int>(*raw);
        known = true;
        if (WIFSIGNALED(status)) {
          killed = WTERMSIG(status) == SIGKILL;
          code = ExitCodeForSignal(WTERMSIG(status));
        } else {
          code = static_cast<DWORD>(WEXITSTATUS(status));
        }
      }
      user_time = TicksTo100ns(StatField(fields, 14).value_or(0));
      kernel_time = TicksTo100ns(StatField(fields, 15).value_or(0));
    } else {
      // Gone already: only a kill of ours tells how it ended.
      killed = true;
    }
  }
  ObjectHold hold(*this);
  // A process we killed reports the code given to Terminate, whatever its status says.
  if (terminate_code_ && killed) {
    code = *terminate_code_;
    known = true;
  }
  exited_ = true;
  code_known_ = known;
  exit_code_ = code;
  exit_time_ = NowAsFileTime();
  kernel_time_ = kernel_time;
  user_time_ = user_time;
  NotifyWaitersLocked();
}

// The child is added to the map before it is watched, so OpenProcess of its pid finds the shared
// object from the start. A later object for the same pid replaces the earlier one.
void WatchProcess(const std::shared_ptr<ProcessObject>& process) {
  InstallTokenResolver();
  if (process->is_child()) {
    std::lock_guard<std::mutex> hold(g_children_lock);
    Children()[process->pid()] = process;
  }
  GetWatcher().Watch(process);
}

HANDLE CreateProcessHandle(std::shared_ptr<ProcessObject> process, DWORD access, bool inherit) {
  HANDLE handle =
      CreateHandleForObject(std::make_shared<ProcessHandleObject>(std::move(process), access));
  if (inherit)
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

// The pseudo handle gives null with ERROR_SUCCESS, so callers test for it first. A required_access
// of 0 skips the access check; otherwise any one of the required bits is enough, which is how
// kQueryAccess accepts either query right.
std::shared_ptr<ProcessObject> ProcessFromHandle(HANDLE handle, DWORD required_access) {
  if (handle == GetCurrentProcess()) {
    SetLastError(ERROR_SUCCESS);
    return nullptr;
  }
  std::shared_ptr<KernelObject> object = ReferenceObjectByHandle(handle);
  auto* view = dynamic_cast<ProcessHandleObject*>(object.get());
  if (!view) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (required_access && !(view->access() & required_access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return view->object();
}

// Finds the pid from the "Pid:" line of the descriptor's fdinfo. Without such a line pid stays 0
// and nothing is adopted. The new object takes over the pidfd and closes it when destroyed.
std::shared_ptr<KernelObject> AdoptProcessDescriptor(int pidfd, DWORD access) {
  const std::string path = "/proc/self/fdinfo/" + std::to_string(pidfd);
  FILE* file = fopen(path.c_str(), "re");
  if (!file)
    return nullptr;
  char line[256];
  pid_t pid = 0;
  while (fgets(line, sizeof(line), file)) {
    if (strncmp(line, "Pid:", 4) == 0)
      pid = static_cast<pid_t>(strtol(line + 4, nullptr, 10));
  }
  fclose(file);
  if (pid == 0)
    return nullptr;
  // A pid of -1 means the process has been reaped: it is signaled at once.
  auto process = std::make_shared<ProcessObject>(pid, pidfd, false, -1);
  WatchProcess(process);
  return std::make_shared<ProcessHandleObject>(std::move(process), access);
}

// Process handles are passed as their pidfd (kind 'p') and file handles as their descriptor (kind
// 'f'). Any other object gives false. A process object without a pidfd gives false as well.
bool DescribeInheritableHandle(HANDLE value,
                               std::shared_ptr<KernelObject> object,
                               InheritableHandle* out) {
  if (!object)
    return false;
  out->value = value;
  if (auto* view = dynamic_cast<ProcessHandleObject*>(object.get())) {
    out->fd = view->object()->pidfd();
    out->kind = 'p';
    out->access = view->access();
    out->object = std::move(object);
    return out->fd >= 0;
  }
  const int fd = FileDescriptorForHandle(value);
  if (fd < 0)
    return false;
  out->fd = fd;
  out->kind = 'f';
  out->access = FileAccessForHandle(value);
  out->object = std::move(object);
  return true;
}

void FillProcessInformation(const std::shared_ptr<ProcessObject>& process,
                            PROCESS_INFORMATION* info) {
  info->hProcess = CreateProcessHandle(process, PROCESS_ALL_ACCESS, false);
  info->hThread = CreateHandleForObject(std::make_shared<MainThreadObject>(process));
  info->dwProcessId = static_cast<DWORD>(process->pid());
  // The main thread of a Linux process has a thread id equal to its pid.
  info->dwThreadId = static_cast<DWORD>(process->pid());
}

}  // namespace process_internal

using process_internal::Fail;
using process_internal::ProcessFromHandle;
using process_internal::ProcessObject;

DWORD ExitCodeForSignal(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
      // SIGBUS reports the same code as SIGSEGV, and every signal not listed gets the default
      // code.
      return 0xC0000005;
    case SIGILL:
      return 0xC000001D;
    case SIGFPE:
      return 0xC0000094;
    case SIGABRT:
      return 0xC0000409;
    case SIGTRAP:
      return 0x80000003;
    default:
      return 0x40010004;
  }
}

HANDLE OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id) {
  const pid_t pid = static_cast<pid_t>(process_id);
  if (pid <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<ProcessObject> process;
  DWORD code = 0;
  bool known = false;
  {
    std::lock_guard<std::mutex> hold(process_internal::g_children_lock);
    auto it = process_internal::Children().find(pid);
    if (it != process_internal::Children().end())
      process = it->second.lock();
  }
  // An exited child keeps its id for as long as handles name it, as on the
  // platform; but the system may have given the id to a new process since.
  if (process && process->GetExitState(&code, &known)) {
    const std::optional<uint64_t> start =
        process_internal::StatField(process_internal::ReadStatFields(pid), 22);
    if (start && *start != process->start_ticks())
      process.reset();
  }
  if (!process) {
    const int pidfd = process_internal::PidfdOpen(pid);
    if (pidfd < 0) {
      // ESRCH is returned for an id with no process. EINVAL is returned for an id that is a thread
      // but not a process's main thread.
      SetLastError(errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER
                                                     : ErrorFromErrno(errno));
      return nullptr;
    }
    fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    // Signal 0 delivers nothing; it only tests permission. So a caller that asks for
    // PROCESS_TERMINATE but may not signal the process fails here, and not later in
    // TerminateProcess.
    if ((desired_access & PROCESS_TERMINATE) && process_internal::PidfdSendSignal(pidfd, 0) != 0 &&
        errno == EPERM) {
      close(pidfd);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    process = std::make_shared<ProcessObject>(pid, pidfd, false, -1);
    process_internal::WatchProcess(process);
  }
  return process_internal::CreateProcessHandle(std::move(process), desired_access,
                                               inherit_handle != 0);
}

DWORD GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess())
    return GetCurrentProcessId();
  std::shared_ptr<ProcessObject> object = ProcessFromHandle(process, 0);
  return object ? static_cast<DWORD>(object->pid()) : 0;
}

DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code) {
  if (!exit_code)
    return Fail(ERROR_INVALID_PARAMETER);
  if (process == GetCurrentProcess()) {
    *exit_code = STILL_ACTIVE;
    return true;
  }
  std::shared_ptr<ProcessObject> object =
      ProcessFromHandle(process, process_internal::kQueryAccess);
  if (!object)
    return false;
  DWORD code = 0;
  bool known = false;
  if (!object->GetExitState(&code, &known)) {
    *exit_code = STILL_ACTIVE;
    return true;
  }
  // The process has exited but its exit code could not be learned: it was neither our child nor
  // still a zombie, and we did not kill it.
  if (!known)
    return Fail(ERROR_ACCESS_DENIED);
  *exit_code = code;
  return true;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  if (process == GetCurrentProcess())
    ExitProcess(exit_code);
  std::shared_ptr<ProcessObject> object = ProcessFromHandle(process, PROCESS_TERMINATE);
  if (!object)
    return false;
  return object->Terminate(exit_code);
}

BOOL GetProcessTimes(HANDLE process,
                     FILETIME* creation_time,
                     FILETIME* exit_time,
                     FILETIME* kernel_time,
                     FILETIME* user_time) {
  if (!creation_time || !exit_time || !kernel_time || !user_time)
    return Fail(ERROR_INVALID_PARAMETER);
  uint64_t values[4] = {0, 0, 0, 0};
  if (process == GetCurrentProcess()) {
    // A temporary object that is never watched. Its pidfd of -1 means nothing is closed. Because
    // it has not exited, GetTimes reads the current figures from /proc.
    auto self = std::make_shared<ProcessObject>(getpid(), -1, false, -1);
    values[0] = self->creation_time();
    self->GetTimes(&values[1], &values[2], &values[3]);
  } else {
    std::shared_ptr<ProcessObject> object =
        ProcessFromHandle(process, process_internal::kQueryAccess);
    if (!object)
      return false;
    // A creation time of 0 means stat was unreadable when the object was built.
    if (object->creation_time() == 0)
      return Fail(ERROR_ACCESS_DENIED);
    values[0] = object->creation_time();
    object->GetTimes(&values[1], &values[2], &values[3]);
  }
  FILETIME* const outs[4] = {creation_time, exit_time, kernel_time, user_time};
  for (int i = 0; i < 4; ++i)
    *outs[i] = Uint64ToFileTime(values[i]);
  return true;
}

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, char16_t* buffer, DWORD* size) {
  if (flags != 0 || !buffer || !size)
    return Fail(ERROR_INVALID_PARAMETER);
  pid_t pid = getpid();
  if (process != GetCurrentProcess()) {
    std::shared_ptr<ProcessObject> object =
        ProcessFromHandle(process, process_internal::kQueryAccess);
    if (!object)
      return false;
    DWORD code;
    bool known;
    // After exit the pid may already name another program, so no path is given.
    if (object->GetExitState(&code, &known))
      return Fail(ERROR_ACCESS_DENIED);
    pid = object->pid();
  }
  const std::optional<std::string> path = process_internal::ReadExecutablePath(pid);
  if (!path)
    return Fail(ERROR_ACCESS_DENIED);
  const std::u16string name = FromLinuxPath(*path);
  // The buffer must hold the name plus its NUL: a 5-unit name needs *size of at least 6. On
  // success *size is the length without the NUL; on failure it is left unchanged.
  if (name.size() + 1 > *size)
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = u'\0';
  *size = static_cast<DWORD>(name.size());
  return true;
}

bool GetProcessMitigationPolicyForTesting(HANDLE process, uint64_t policy[2]) {
  std::shared_ptr<ProcessObject> object = ProcessFromHandle(process, 0);
  return object && object->GetMitigationPolicy(policy);
}

BOOL CreatePipe(HANDLE* read_pipe,
                HANDLE* write_pipe,
                SECURITY_ATTRIBUTES* pipe_attributes,
                DWORD size) {
  if (!read_pipe || !write_pipe)
    return Fail(ERROR_INVALID_PARAMETER);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return Fail(ErrorFromErrno(errno));
  // The size hint is capped at 1 MiB. If F_SETPIPE_SZ fails, the pipe keeps its default size and
  // the call still succeeds.
  if (size > 0)
    fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::min<DWORD>(size, 1 << 20)));
  *read_pipe = CreateHandleForObject(CreateFileObjectForDescriptor(fds[0], GENERIC_READ));
  *write_pipe = CreateHandleForObject(CreateFileObjectForDescriptor(fds[1], GENERIC_WRITE));
  return true;
}

BOOL SetProcessWorkingSetSize(HANDLE process, size_t minimum_size, size_t maximum_size) {
  // The pseudo handle, or any process handle that names this process, passes. Any other handle,
  // including an invalid one, gives an id other than ours.
  if (GetProcessId(process) != GetCurrentProcessId()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (minimum_size == static_cast<size_t>(-1) && maximum_size == static_cast<size_t>(-1))
    malloc_trim(0);
  return true;
}

}  // namespace winsys
